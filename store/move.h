// Moving a record to another name, and so to another slot, such that a
// crash at any moment leaves it readable under one of its names.
#pragma once

#include <string_view>

// How a move went, and the errno of the step that failed, when one did.
struct MoveStatus {
  enum Code {
    kOk,
    kUnreadable,  // a field of the record does not read under gKey; nothing written
    kKeyError,    // the key does not fit DES; nothing moved
    kFsError,     // writing under the new name failed; the record stays where it was
    kOldLeft,     // written under the new name, but not known to be on disk or the
                  // old slot could not be removed: the record is under both names
  };
  MoveStatus(Code c, int e = 0) : code(c), error(e) {}
  bool operator==(Code c) const { return code == c; }
  Code code;
  int error;
};

// Moves every field of the record named `from` to the slot of `to`. Every
// other field is written and flushed first and the name `to` last, so the
// new slot holds no record until it holds all of it; only then is the old
// slot removed, its name first. A slot folder of `to` that holds no name
// (a move cut short) is cleared first. The caller makes sure that `from`
// is a record and that no record is named `to`.
MoveStatus MoveRecord(std::string_view from, std::string_view to);

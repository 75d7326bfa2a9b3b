// Moving a record to another name, and so to another slot, such that a
// crash at any moment leaves it readable under one of its names.
#pragma once

#include <string_view>

#include "store/record.h"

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

// Every field but the name.
FieldSet AllButName();

// True when the slot `slot` is a folder without a name whose fields of
// `which` are each absent or read under gKey to the value `whole` has: what
// a write of `whole` cut short may leave, which writing `whole` there
// completes without taking in anything else.
bool IsRestOf(std::string_view slot, const Record& whole, FieldSet which);

// True when a and b hold the same fields with the same values, names aside.
bool SameFields(const Record& a, const Record& b);

// Moves every field of the record named `from` to the slot of `to`. Every
// other field is written and flushed first and the name `to` last, so the
// new slot holds no record until it holds all of it; only then is the old
// slot removed, its name first. A run cut short is finished by running it
// again: a slot folder of `to` that holds a rest of the record (IsRestOf)
// is cleared first, and one that holds it whole already (SameFields) is
// kept. The caller makes sure that `from` is a record and that the slot of
// `to` holds nothing else.
MoveStatus MoveRecord(std::string_view from, std::string_view to);

// The record store: the folder "bin" in the working directory holds one
// slot folder per record, and each slot folder one file per field,
// named after the slot with the field's extension.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/secret.h"
#include "store/layout.h"

enum class StoreState { kExists, kCreated, kFailed };

// Makes sure the store folder exists (a link to a folder counts), creating
// it with mode 0700 when it is missing.
StoreState BaseContur();

// The slot of a record name: MD5 of its UTF-8 bytes, 32 lower-case hex digits.
std::string mdfive(std::string_view Str);

// Path of a slot's folder: bin/<slot>.
std::string SlotPath(std::string_view slot);

// Path of a slot's field file: bin/<slot>/<slot><ext>.
std::string FieldPath(std::string_view slot, std::string_view ext);

// Appends FieldPath(slot, ext) to path, for readers that reuse one buffer.
void AppendFieldPath(std::string& path, std::string_view slot, std::string_view ext);

enum class FieldState { kAbsent, kUnreadable, kRead };

// A record's fields, per field of kFields in its order: what reading it
// found, and the value (empty when absent or unreadable).
struct Record {
  std::array<FieldState, kFields.size()> states{};
  std::array<Secret, kFields.size()> values;

  const Secret& value(std::string_view field) const { return values[FieldIndex(field)]; }
  FieldState state(std::string_view field) const { return states[FieldIndex(field)]; }
};

// Reads field `field` of the slot `slot` into value, trimmed. kUnreadable
// when something is at the field file's path but does not read and decrypt
// to UTF-8 under gKey; value is then empty, as for kAbsent. `field` must be
// a key of kFields. With read_error, a kUnreadable field also says why: the
// errno of an open or read that failed whatever lies at the path (EMFILE,
// EIO, EACCES...), else 0 (it does not decrypt, or is a folder, a FIFO, a
// link loop or too large).
FieldState ReadField(std::string_view slot, std::string_view field, Secret& value,
                     int* read_error = nullptr);

// Decrypts the bytes of a field file under gKey into value, trimmed. False,
// value empty, when they do not decrypt to UTF-8.
bool DecodeField(std::string_view bytes, Secret& value);

// Reads field `aMode` of the slot `aStr`, trimmed. Never fails: a missing,
// unreadable or undecryptable field reads as "". `aMode` must be a key of
// kFields.
Secret GetInfo(std::string_view aStr, std::string_view aMode);

// How a save went, and with kFsError the errno of the step that failed.
struct SaveStatus {
  enum Code {
    kOk,
    kNotFlushed,  // the value is in place, but flushing its folder to disk failed
    kKeyError,    // the key does not fit DES
    kFsError,     // the value was not written; the old one stays
  };
  SaveStatus(Code c, int e = 0) : code(c), error(e) {}
  bool operator==(Code c) const { return code == c; }
  Code code;
  int error;
};

// True when the value was written: kOk or kNotFlushed.
bool Saved(SaveStatus status);

// The tag a failed save is reported with: "key" or "filesystem".
std::string_view SaveErrorTag(SaveStatus status);

// Writes `aVal` as field `aMode` of the record named `Slot` (a name, not a
// slot), creating its slot folder when needed. The field file is replaced
// atomically and flushed to disk: on failure the old value stays intact.
// `aMode` must be a key of kFields.
SaveStatus SavePswd(std::string_view Slot, std::string_view aMode, std::string_view aVal);

// Lists every entry of the store folder but "." and "..", in the order the
// file system returns them. False when the folder cannot be read, errno
// saying why (ENOENT: there is no store yet).
bool EnumerateSlots(std::vector<std::string>& out);

// Calls visit with each entry of the store folder as EnumerateSlots lists
// them, until it returns false; for a walk that may stop early without
// listing a large store whole. False when the folder cannot be read.
bool VisitSlots(const std::function<bool(std::string_view slot)>& visit);

// The slots of EnumerateSlots in master-list order, with the names read
// under gKey: sorted by name in byte order, equal names in enumeration order.
bool SortedSlots(std::vector<std::string>& slots, std::vector<Secret>& names);

// One entry of the store folder, as WalkRecords yields it, with the fields
// of a slot folder.
struct StoredRecord : Record {
  std::string_view slot;
  std::string_view name;  // read when the slots were sorted
  bool folder = false;    // false: not a slot folder, and no field was read
  bool linked = false;    // a link to a folder, read through as the console reads it
  std::size_t number = 0, count = 0;  // its master-list number, from 1, of count entries
};

// Calls visit for every entry of the store folder, in master-list order,
// with the fields of each slot folder (or link to a folder) read under gKey. False when the store
// folder cannot be read.
bool WalkRecords(const std::function<void(const StoredRecord&)>& visit);

enum class SlotKind { kNone, kFolder, kOther };

// What the store folder holds under the name `slot`: nothing, a folder (not
// a link), or anything else.
SlotKind KindOfSlot(std::string_view slot);

// True when `entry` can be a slot: 32 lower-case hexadecimal digits.
bool IsSlotName(std::string_view entry);

// True when `entry`, inside the slot folder of `slot`, is a temporary file
// of one of its field files.
bool IsFieldTempFile(std::string_view slot, std::string_view entry);


// An entry that the store neither removes nor copies as part of a record:
// its path (bin/<slot>/<entry>, or bin/<entry>) and what it is.
struct Stranger {
  std::string path;
  std::string_view what;  // "a folder", "a mount point", "a FIFO"...
};

// What a link in the store folder that leads to a folder is called: a
// record the console reads through it, which delete and rekey refuse.
inline constexpr std::string_view kLinkToFolder = "a link to a folder";

// True when the store folder holds a link to a folder under the name `slot`.
bool LinksToFolder(std::string_view slot);

// What an entry of a slot folder is when it is not a file or a link, the
// only entries the store removes or copies as part of a record: "a mount
// point", "a folder", "a FIFO", "a socket" or "a device"; else empty.
std::string_view StrangerKind(const EntryKind& kind);

// Removes the slot folder with the files and links (as links) inside it,
// the name file last. Fails, removing nothing, when `slot` is not a slot
// name (a user's own folder that happens to lie in the store folder), when
// its entry is not a folder, is a link or a mount point, or when it holds a
// stranger (errno ENOTEMPTY; named in stranger when given); nothing is
// walked into. Stops at the first entry that cannot be removed, errno
// saying why.
bool RemoveSlot(std::string_view slot, Stranger* stranger = nullptr);

// The temporary files (see kTempPrefix) that killed saves left in the slot
// folder of `slot`, in the order the file system returns them; with
// strangers, also what the folder holds that is neither a file nor a link.
std::vector<std::string> LeftoverTempFiles(std::string_view slot,
                                           std::vector<Stranger>* strangers = nullptr);

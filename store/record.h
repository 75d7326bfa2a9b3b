// Whole records: reading one, finding one by its name, and writing one in
// the order that keeps it whole. Every command that reads or writes a
// record as a whole goes through here, over GetInfo and SavePswd.
#pragma once

#include <bitset>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "store/layout.h"
#include "store/store.h"

// A choice of fields, one bit per field of kFields in its order.
using FieldSet = std::bitset<kFields.size()>;

// The set of the fields named, keys of kFields.
FieldSet FieldsOf(std::initializer_list<std::string_view> fields);

// True for the fields a user gives values to: every field but the name,
// which is the record's own name, and the time stamp, which every save sets.
bool IsUserField(std::string_view field);

// Reads every field of the slot `slot` under gKey.
void LoadRecord(std::string_view slot, Record& record);

// Writes one value: SavePswd, or a batch of such writes.
using FieldWriter = std::function<SaveStatus(std::string_view field, std::string_view value)>;

// Writes the record named `name` through write, in the one order that
// keeps a record whole at every moment: each user field in `which`, in the
// order of kFields; then the time stamp, the record's own when `which`
// holds "time", else the time now; then the name last, so that the record
// counts as stored only once the rest is. Stops at the first write that
// fails and returns its status; else kNotFlushed when a write was not
// flushed, else kOk.
SaveStatus WriteInOrder(std::string_view name, const Record& record, FieldSet which,
                        const FieldWriter& write);

// WriteInOrder through SavePswd.
SaveStatus SaveRecord(std::string_view name, const Record& record, FieldSet which);

// What the slot of a name holds.
enum class SlotHolds {
  kNothing,     // no slot folder: the name is free
  kThisName,    // the record of this very name (which reads back trimmed)
  kOtherName,   // a record of another name, whose digest is not the slot
  kNameless,    // a rest without a name (a save or move cut short), or not a folder
  kUnreadable,  // a name that does not read under gKey
  kReadError,   // a name file whose reading failed (error), which says nothing of the key
};

struct Found {
  SlotHolds holds;
  std::string slot;  // mdfive of the name
  int error = 0;     // with kReadError, the errno of the failed open or read
};

// Looks up the record named exactly `name` through the digest of the name:
// the cost is that of one record however large the store.
Found FindRecord(std::string_view name);

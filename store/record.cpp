/*
 * Handles whole records: LoadRecord reads every field of a slot, and WriteInOrder writes the name
 * last. FindRecord reads the name file in the slot chosen by a name's digest to say what that slot
 * holds.
 */
#include "store/record.h"

#include <ctime>

#include "base/text.h"
#include "store/stamp.h"

FieldSet FieldsOf(std::initializer_list<std::string_view> fields) {
  FieldSet set;
  for (std::string_view f : fields) set.set(FieldIndex(f));
  return set;
}

bool IsUserField(std::string_view field) { return field != "name" && field != "time"; }

void LoadRecord(std::string_view slot, Record& record) {
  for (std::size_t f = 0; f < kFields.size(); ++f)
    record.states[f] = ReadField(slot, kFields[f].key, record.values[f]);
}

SaveStatus WriteInOrder(std::string_view name, const Record& record, FieldSet which,
                        const FieldWriter& write) {
  bool flushed = true;
  const auto failed = [&](const SaveStatus& s) {
    // A write that is saved but not flushed lets the run continue and makes the result
    // kNotFlushed. A status that Saved rejects stops the run at once.
    flushed = flushed && s == SaveStatus::kOk;
    return !Saved(s);
  };
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (!which[f] || !IsUserField(kFields[f].key)) continue;
    if (const SaveStatus s = write(kFields[f].key, record.values[f]); failed(s)) return s;
  }
  const bool own_stamp = which[FieldIndex("time")];
  // The clock is read only when the record's own stamp is not written, so a copied record keeps
  // its time.
  const std::string now = own_stamp ? std::string() : StampNow();
  const std::string_view stamp = own_stamp ? std::string_view(record.value("time")) : now;
  if (const SaveStatus s = write("time", stamp); failed(s)) return s;
  if (const SaveStatus s = write("name", name); failed(s)) return s;
  return flushed ? SaveStatus::kOk : SaveStatus::kNotFlushed;
}

SaveStatus SaveRecord(std::string_view name, const Record& record, FieldSet which) {
  return WriteInOrder(name, record, which, [name](std::string_view field, std::string_view value) {
    return SavePswd(name, field, value);
  });
}

Found FindRecord(std::string_view name) {
  Found found{SlotHolds::kNothing, mdfive(name)};
  switch (KindOfSlot(found.slot)) {
    case SlotKind::kNone:
      return found;
    case SlotKind::kOther:
      found.holds = SlotHolds::kNameless;
      return found;
    case SlotKind::kFolder:
      break;
  }
  Secret stored;
  switch (ReadField(found.slot, "name", stored, &found.error)) {
    case FieldState::kRead:
      // The stored name reads back trimmed, as `name` would.
      found.holds = stored == TrimSpace(name) ? SlotHolds::kThisName : SlotHolds::kOtherName;
      break;
    case FieldState::kUnreadable:
      // A nonzero error means the open or read failed, which says nothing about the key, unlike a
      // name that does not decrypt.
      found.holds = found.error != 0 ? SlotHolds::kReadError : SlotHolds::kUnreadable;
      break;
    case FieldState::kAbsent:
      found.holds = SlotHolds::kNameless;
      break;
  }
  return found;
}

#include "store/move.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/files.h"
#include "store/layout.h"
#include "store/record.h"
#include "store/store.h"

FieldSet AllButName() { return FieldSet().set().reset(FieldIndex("name")); }

bool IsRestOf(std::string_view slot, const Record& whole, FieldSet which) {
  if (KindOfSlot(slot) != SlotKind::kFolder) return false;
  Record rest;
  LoadRecord(slot, rest);
  if (rest.state("name") != FieldState::kAbsent) return false;
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (!which[f] || rest.states[f] == FieldState::kAbsent) continue;
    if (rest.states[f] != FieldState::kRead || whole.states[f] != FieldState::kRead ||
        rest.values[f] != whole.values[f])
      return false;
  }
  return true;
}

bool SameFields(const Record& a, const Record& b) {
  for (std::size_t f = 0; f < kFields.size(); ++f)
    if (kFields[f].key != "name" && (a.states[f] != b.states[f] || a.values[f] != b.values[f]))
      return false;
  return true;
}

MoveStatus MoveRecord(std::string_view from, std::string_view to) {
  const std::string old_slot = mdfive(from), new_slot = mdfive(to);
  Record record;
  LoadRecord(old_slot, record);
  FieldSet present;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (record.states[i] == FieldState::kUnreadable) return MoveStatus::kUnreadable;
    present[i] = record.states[i] == FieldState::kRead;
  }
  if (FindRecord(to).holds != SlotHolds::kThisName) {
    if (KindOfSlot(new_slot) != SlotKind::kNone && !RemoveSlot(new_slot))
      return {MoveStatus::kFsError, errno};
    // The old slot goes only once the new one is on disk for certain.
    const SaveStatus saved = SaveRecord(to, record, present);
    if (saved == SaveStatus::kKeyError) return MoveStatus::kKeyError;
    if (saved == SaveStatus::kFsError) return {MoveStatus::kFsError, saved.error};
    if (saved == SaveStatus::kNotFlushed) return MoveStatus::kOldLeft;
  } else if (!SyncFolder(SlotPath(new_slot).c_str())) {
    // Written whole by a run cut short, perhaps before it was flushed.
    return {MoveStatus::kOldLeft, errno};
  }
  // The old name goes first: a removal cut short leaves a nameless rest,
  // never a record with some of its fields.
  const std::string old_name = FieldPath(old_slot, FieldOf("name").ext);
  if (unlink(old_name.c_str()) != 0 && errno != ENOENT) return {MoveStatus::kOldLeft, errno};
  return RemoveSlot(old_slot) ? MoveStatus::kOk : MoveStatus{MoveStatus::kOldLeft, errno};
}

#include "store/move.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "store/layout.h"
#include "store/record.h"
#include "store/store.h"

MoveStatus MoveRecord(std::string_view from, std::string_view to) {
  const std::string old_slot = mdfive(from), new_slot = mdfive(to);
  Record record;
  LoadRecord(old_slot, record);
  FieldSet present;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (record.states[i] == FieldState::kUnreadable) return MoveStatus::kUnreadable;
    present[i] = record.states[i] == FieldState::kRead;
  }
  if (KindOfSlot(new_slot) != SlotKind::kNone && !RemoveSlot(new_slot))
    return {MoveStatus::kFsError, errno};
  // The old slot goes only once the new one is on disk for certain.
  const SaveStatus saved = SaveRecord(to, record, present);
  if (saved == SaveStatus::kKeyError) return MoveStatus::kKeyError;
  if (saved == SaveStatus::kFsError) return {MoveStatus::kFsError, saved.error};
  if (saved == SaveStatus::kNotFlushed) return MoveStatus::kOldLeft;
  // The old name goes first: a removal cut short leaves a nameless rest,
  // never a record with some of its fields.
  const std::string old_name = FieldPath(old_slot, FieldOf("name").ext);
  if (unlink(old_name.c_str()) != 0 && errno != ENOENT) return {MoveStatus::kOldLeft, errno};
  return RemoveSlot(old_slot) ? MoveStatus::kOk : MoveStatus{MoveStatus::kOldLeft, errno};
}

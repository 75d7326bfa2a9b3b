#include "store/move.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "store/layout.h"
#include "store/store.h"

namespace {

MoveStatus Failed(SaveStatus status) {
  return status == SaveStatus::kKeyError ? MoveStatus::kKeyError : MoveStatus::kFsError;
}

}  // namespace

MoveStatus MoveRecord(std::string_view from, std::string_view to) {
  const std::string old_slot = mdfive(from), new_slot = mdfive(to);
  std::array<Secret, kFields.size()> values;
  std::array<FieldState, kFields.size()> states{};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    states[i] = ReadField(old_slot, kFields[i].key, values[i]);
    if (states[i] == FieldState::kUnreadable) return MoveStatus::kUnreadable;
  }
  if (KindOfSlot(new_slot) != SlotKind::kNone && !RemoveSlot(new_slot)) return MoveStatus::kFsError;
  // The old slot goes only once the new one is on disk for certain.
  bool flushed = true;
  const auto save = [&](std::string_view field, std::string_view value) {
    const SaveStatus s = SavePswd(to, field, value);
    flushed = flushed && s == SaveStatus::kOk;
    return s;
  };
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (states[i] != FieldState::kRead || kFields[i].key == "name") continue;
    if (const SaveStatus s = save(kFields[i].key, values[i]); !Saved(s)) return Failed(s);
  }
  if (const SaveStatus s = save("name", to); !Saved(s)) return Failed(s);
  if (!flushed) return MoveStatus::kOldLeft;
  // The old name goes first: a removal cut short leaves a nameless rest,
  // never a record with some of its fields.
  const std::string old_name = FieldPath(old_slot, FieldOf("name").ext);
  if (unlink(old_name.c_str()) != 0 && errno != ENOENT) return MoveStatus::kOldLeft;
  return RemoveSlot(old_slot) ? MoveStatus::kOk : MoveStatus::kOldLeft;
}

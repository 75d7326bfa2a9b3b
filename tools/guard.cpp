#include "tools/guard.h"

#include <string>
#include <vector>

#include "store/store.h"
#include "tools/report.h"

bool KeyMayWrite(bool every_name, bool allow_mixed) {
  std::vector<std::string> slots;
  if (!EnumerateSlots(slots)) return true;  // no store yet: nothing to mix with
  std::size_t read = 0, unread = 0;
  Secret name;
  for (const std::string& slot : slots) {
    if (KindOfSlot(slot) != SlotKind::kFolder) continue;
    switch (ReadField(slot, "name", name)) {
      case FieldState::kRead:
        if (!every_name) return true;
        ++read;
        break;
      case FieldState::kUnreadable:
        ++unread;
        break;
      case FieldState::kAbsent:
        break;
    }
  }
  if (unread == 0) return true;
  if (read == 0) {
    Warn("the key reads no record of this store; wrong key?");
    return false;
  }
  if (allow_mixed) return true;
  Warn("the key reads " + std::to_string(read) + " of the " + std::to_string(read + unread) +
       " record names of this store; mixed keys? (--allow-mixed-keys writes anyway)");
  return false;
}

#include "tools/guard.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "store/store.h"
#include "tools/report.h"

bool KeyMayWrite(bool every_name, bool allow_mixed) {
  std::size_t read = 0, unread = 0;
  Secret name;
  const bool listed = VisitSlots([&](std::string_view entry) {
    const std::string slot(entry);
    if (KindOfSlot(slot) != SlotKind::kFolder) return true;
    switch (ReadField(slot, "name", name)) {
      case FieldState::kRead:
        ++read;
        return every_name;  // one name that reads is enough otherwise
      case FieldState::kUnreadable:
        ++unread;
        return true;
      case FieldState::kAbsent:
        return true;
    }
    return true;
  });
  // No store yet: nothing to mix with. A store that cannot be read is no
  // store to write to.
  if (!listed && errno == ENOENT) return true;
  if (!listed) {
    ReportStoreUnreadable(errno);
    return false;
  }
  if (read > 0 && !every_name) return true;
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

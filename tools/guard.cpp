#include "tools/guard.h"

#include <cerrno>
#include <string>
#include <string_view>

#include "store/store.h"
#include "tools/report.h"

bool CountNames(bool every_name, NameCount& count) {
  count = {};
  Secret name;
  return VisitSlots([&](std::string_view entry) {
    const std::string slot(entry);
    if (KindOfSlot(slot) != SlotKind::kFolder) return true;
    switch (ReadField(slot, "name", name)) {
      case FieldState::kRead:
        ++count.read;
        return every_name;  // one name that reads is enough otherwise
      case FieldState::kUnreadable:
        ++count.unread;
        return true;
      case FieldState::kAbsent:
        return true;
    }
    return true;
  });
}

bool KeyMayWrite(bool every_name, bool allow_mixed) {
  NameCount count;
  if (!CountNames(every_name, count)) {
    // No store yet: nothing to mix with. A store that cannot be read is no
    // store to write to.
    if (errno == ENOENT) return true;
    ReportStoreUnreadable(errno);
    return false;
  }
  const auto [read, unread] = count;
  if (read > 0 && !every_name) return true;
  if (unread == 0) return true;
  if (read == 0) {
    Warn(kKeyReadsNone);
    return false;
  }
  if (allow_mixed) return true;
  Warn("the key reads " + std::to_string(read) + " of the " + std::to_string(read + unread) +
       " record names of this store; mixed keys? (--allow-mixed-keys writes anyway)");
  return false;
}

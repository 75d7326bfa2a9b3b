#include "tools/guard.h"

#include <cstring>
#include <string>
#include <string_view>

#include "store/store.h"
#include "tools/report.h"

bool KeyMayWrite(bool every_name, bool allow_mixed) {
  std::size_t read = 0, unread = 0;
  Secret name;
  std::string failed;  // the name file whose reading failed, not its key
  int error = 0;
  // No store yet: nothing to mix with.
  if (!VisitSlots([&](std::string_view entry) {
        const std::string slot(entry);
        if (KindOfSlot(slot) != SlotKind::kFolder) return true;
        switch (ReadField(slot, "name", name, &error)) {
          case FieldState::kRead:
            ++read;
            return every_name;  // one name that reads is enough otherwise
          case FieldState::kUnreadable:
            if (error != 0) {
              failed = FieldPath(slot, kFields[FieldIndex("name")].ext);
              return false;
            }
            ++unread;
            return true;
          case FieldState::kAbsent:
            return true;
        }
        return true;
      }))
    return true;
  if (!failed.empty()) {
    Warn("Cannot read " + Escaped(failed) + ": " + std::strerror(error) + ".");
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

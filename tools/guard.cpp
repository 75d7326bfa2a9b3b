/*
 * Decides from CountNames whether the current key may read or write the store, and creates the
 * store folder when it is missing.
 */
#include "tools/guard.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/exit_status.h"
#include "store/key.h"
#include "store/store.h"
#include "tools/report.h"

bool ReportFailedName(const NameCount& count) {
  if (count.error == 0) return false;
  Warn("Cannot read " + Escaped(count.failed) + ": " + std::strerror(count.error) + ".");
  return true;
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
  if (ReportFailedName(count)) return false;
  const std::size_t read = count.read, unread = count.unread;
  // Without every_name the walk stops at the first name that reads, so a single readable name is
  // enough.
  if (read > 0 && !every_name) return true;
  // No unread names means every name read, or there are no named records at all.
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

int KeyMayRead() {
  NameCount count;
  // ENOENT means no store yet, which reads as empty; any other failure is reported with status 1.
  if (!CountNames(false, count)) return errno == ENOENT ? -1 : ReportStoreUnreadable(errno);
  if (ReportFailedName(count)) return kExitFailed;
  if (count.read > 0 || count.unread == 0) return -1;
  Warn(kKeyReadsNone);
  return kExitUsage;
}

bool MakeStore() {
  const StoreState state = BaseContur();
  // The warning is only for a folder just created under the built-in default key.
  if (state == StoreState::kCreated && KeyIsBuiltInDefault()) Warn(kMadeUnderBuiltInKey);
  return state != StoreState::kFailed;
}

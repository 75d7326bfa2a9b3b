#include "tools/lock.h"

#include "store/keyring.h"
#include "term/exit_status.h"
#include "tools/unlock.h"

void AddLockOptions(CLI::App& sub, LockOptions& o) {
  sub.add_flag("--all", o.all, "Every store's key, not only this store's");
}

int LockCommand(const LockOptions& o) {
  const int error = DropStoreKeys(o.all);
  return error == 0 ? kExitOk : ReportKeyringError(error, "Lock");
}

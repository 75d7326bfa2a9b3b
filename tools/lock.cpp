/*
 * Runs the lock command: DropStoreKeys takes back this store's unlocked key, or every store's with
 * --all, and a non-zero error it returns is reported through ReportKeyringError.
 */
#include "tools/lock.h"

#include "base/exit_status.h"
#include "store/keyring.h"
#include "tools/command.h"
#include "tools/unlock.h"

int LockCommand(const LockOptions& o) {
  const int error = DropStoreKeys(o.all);
  return error == 0 ? kExitOk : ReportKeyringError(error, "Lock");
}

namespace {

// Filled by CLI11 while it parses, and read by RunLock once the lock subcommand was given.
LockOptions lock_options;

void AddLockOptions(CLI::App& sub) {
  LockOptions& o = lock_options;
  sub.add_flag("--all", o.all, "Every store's key, not only this store's");
}

int RunLock() { return LockCommand(lock_options); }

}  // namespace

const ToolCommand kLockRow{"lock", "Take back the key unlock left with the kernel",
                           AddLockOptions, NeverOnStore, RunLock};

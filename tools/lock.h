// lock: takes back from the kernel the key that unlock left there.
#pragma once

struct LockOptions {
  bool all = false;  // every store's key, not only this store's
};

// Revokes this store's unlocked key (o.all: every store's), printing
// nothing. 0 also when none was unlocked; 1 when there is no key store or
// it refuses.
int LockCommand(const LockOptions& o);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kLockRow;

// lock: takes back from the kernel the key that unlock left there.
#pragma once

#include <CLI/CLI.hpp>

struct LockOptions {
  bool all = false;  // every store's key, not only this store's
};

void AddLockOptions(CLI::App& sub, LockOptions& o);

// Revokes this store's unlocked key (o.all: every store's), printing
// nothing. 0 also when none was unlocked; 1 when there is no key store or
// it refuses.
int LockCommand(const LockOptions& o);

// unlock: checks a key against the store and leaves it with the kernel's key
// store for a while, so that both programs take it without being given it
// (see store/keyring.h); --status says whether the store is unlocked.
#pragma once

#include <string>
#include <string_view>

struct UnlockOptions {
  std::string duration = "15m";  // how long the kernel keeps the key
  bool status = false;           // only say whether the store is unlocked
};

// Takes the key from KESSVALD_KEY or asks it with echo off (twice for a
// store with no record yet), refuses it when it reads none of the store's
// record names, and leaves it with the kernel for o.duration. 0 when the
// store is unlocked (with o.status: is), 1 when the key is refused, the
// store is locked (o.status) or there is no key store, 2 for a bad
// duration or a key that is not 8 bytes in UTF-8.
int UnlockCommand(const UnlockOptions& o);

// Says why a call to the kernel's key store failed, `action` being what
// could not be done; returns kExitFailed.
int ReportKeyringError(int error, std::string_view action);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kUnlockRow;

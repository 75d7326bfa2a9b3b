// Where the maintenance commands take their keys from. Keys never come from
// the command line; prompts go to standard error with echo off.
#pragma once

#include "base/secret.h"

// Shows prompt on standard error and reads the answer with echo off. False
// at the end of input or for an answer that is not UTF-8.
bool Prompt(const char* prompt, Secret& answer);

// Sets gKey (see TakeKey): the environment variable KESSVALD_KEY; when it
// is unset, KESSVALD_DEFAULT_KEY; when that is unset too, the store's
// unlocked key; without one, when standard input is a terminal, the answer
// to "Key: " (empty: the built-in default); otherwise the built-in default.
// False, once the reason is on standard error, when the key is not exactly
// 8 bytes in UTF-8.
bool TakeStoreKey();

// The key to unlock the store with: KESSVALD_KEY, blanked there, else the
// answer to "Key: "; `asked` says which. False, once the reason is on
// standard error, when none was given or it is not 8 bytes in UTF-8.
bool TakeUnlockKey(Secret& key, bool& asked);

// Asks "Repeat key: " for a key that nothing else can check. False, once
// the reason is on standard error, when the answer differs or none came.
bool RepeatKey(const Secret& key);

// The new key of a rekey: KESSVALD_NEW_KEY, or the answers to "New key: "
// and "Repeat new key: ", which must agree. False, once the reason is on
// standard error, when they differ or the key is not 8 bytes in UTF-8.
bool TakeNewKey(Secret& key);

// The kernel's key store, where `kessvald-tool unlock` leaves a store's key
// for a set time: a "user" key in the session keyring, described by the
// user, the store folder's device and inode (so two stores hold two keys)
// and the time it is given until, which only processes that possess it (those of this login
// session) may view or read, and which the kernel drops when its time is
// up. The key never passes through a file, the environment or a child.
#pragma once

#include <string_view>

#include "base/secret.h"

// True when the errno of a failed call means that there is no key store to
// be had here: a kernel built without keyrings, or a container (seccomp,
// namespaces) that forbids them.
bool KeyringMissing(int error);

// Leaves key with the kernel as the unlocked key of the store folder in the
// working directory, for `seconds`, in place of one left before. 0, or the
// errno of the step that failed; nothing is left behind then.
int HoldStoreKey(std::string_view key, unsigned seconds);

// True when the session keyring is the user's default one, which every
// process of the user that was given no session keyring of its own shares
// (a login without pam_keyinit).
bool SessionKeyringShared();

// Reads the unlocked key of the store folder in the working directory into
// key. False, key empty, when there is none: no store folder, no key store,
// a key revoked, expired, of another user or not 8 bytes long.
bool FindStoreKey(Secret& key);

// Whether the store folder in the working directory is unlocked: 0 with
// the seconds it stays so, ENOKEY when it is not, or the errno of the
// failure.
int StoreKeyTimeLeft(long& seconds);

// Revokes the unlocked key of the store folder in the working directory,
// or with `all` every store's key of the user in the session keyring. 0
// (also when there was none), or the errno of the failure.
int DropStoreKeys(bool all);

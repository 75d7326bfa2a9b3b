// The locks that keep the programs working on one store apart, each held
// until the process ends (its descriptor is never closed):
// - the working folder, exclusively: one kessvald-tool run at a time, and
//   the recovery of an interrupted rekey;
// - the store folder, shared by every console open on it and exclusively by
//   a rekey, so that no console writes under the old key while a rekey
//   runs. Other commands of the tool do not take it, and work beside a
//   console.
// Only flock is used: nothing is created or written for a lock.
#pragma once

#include <string_view>

#include "store/rekey.h"

// Takes the working folder's lock. False when another run holds it (errno
// EWOULDBLOCK) or the folder cannot be opened (errno says why).
bool LockStore();

enum class Hold {
  kHeld,
  kNoStore,  // no store folder that can be opened: nothing to hold
  kBusy,     // held the other way: a rekey runs, or (for a rekey) a console is open
  kFailed,   // errno says why
};

// What a console says when it does not start, or stops, as a rekey runs.
inline constexpr std::string_view kRekeyRuns =
    "A rekey of this store is running; start kessvald again once it has ended.";

// Takes the store folder's lock, shared or exclusive, without waiting.
Hold HoldStore(bool shared);

// What a console does before it reads the store: unless a rekey runs (the
// working folder's lock is busy while a rekey's copy or journal is there,
// or the store folder is held exclusively), brings an interrupted rekey to
// an end, under the working folder's lock (taken only when the copy or
// journal is there), and holds the store folder shared. done says what the recovery did; kFailed when it failed (done
// says how) or a lock failed (errno says why). A working folder that
// cannot be read is left as it is: no kessvald-tool works in it.
Hold OpenStoreShared(Recovery& done);

// The check every command that writes makes before it writes: the key must
// be the store's. Nothing in the store tells a right key from a wrong one
// but whether the record names decrypt.
#pragma once

#include <string_view>

#include "store/names.h"

// The refusal of a key that reads none of the store's record names.
inline constexpr std::string_view kKeyReadsNone = "the key reads no record of this store; wrong key?";

// Says on standard error which name file could not be read, and why, when
// CountNames met one; true then.
bool ReportFailedName(const NameCount& count);

// True when a command may write under gKey. False, once the reason is on
// standard error, when the store folder exists but cannot be read (no store
// yet is no reason to refuse), when a record name cannot be read (a read
// error, which says nothing of the key), when the store holds named records
// and the key reads none of their names, or (with every_name, unless
// allow_mixed) when it reads some of them but not all. Without every_name
// the walk stops at the first name that reads, so a right key costs one
// record.
bool KeyMayWrite(bool every_name, bool allow_mixed);

// -1 when a command may read the store under gKey; else the exit status,
// once the reason is on standard error: 2 when the store holds named
// records and the key reads none of their names (kKeyReadsNone), 1 when
// the store folder or a name file cannot be read. No store reads as empty.
// The walk stops at the first name that reads.
int KeyMayRead();

// Makes the store folder when it is missing, saying so on standard error
// when that is under the built-in default key. False when it cannot be
// made (errno set).
bool MakeStore();

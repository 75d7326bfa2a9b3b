// Finding one record from the shell: by the digest of its exact name, so
// that the cost stays that of one record however large the store grows.
#pragma once

#include <string>
#include <string_view>

enum class Lookup { kFound, kNone, kUnreadable, kReadError };

// Where the record named exactly `name` lives: kFound with its slot, kNone
// when no slot folder there holds that name, kUnreadable when its name does
// not read under gKey, kReadError (errno set) when reading it failed.
Lookup FindRecord(std::string_view name, std::string& slot);

// Prints the refusal for a look-up that found no record, on standard error:
// `no record named "NAME"` (with the names find suggests), that the key
// does not read it, or why it could not be read (errno, as FindRecord left
// it). Returns kExitFailed.
int ReportLookup(Lookup found, std::string_view name);

// True when a record may be named `name`: UTF-8, not empty, no space at
// either end (reading a field trims it). Else says so on standard error.
bool NameUsable(std::string_view name);

// True when `field` is a key of a field the shell may set: every field but
// the name (rename moves a record) and the time stamp (set by every save).
bool Settable(std::string_view field);

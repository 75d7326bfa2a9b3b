// Storing one value as a field of a record from the shell, as set and
// generate --save do: the checks before, then the record written whole.
#pragma once

#include <string_view>

// -1 when a record may be named `name`, the key may write and the name's
// slot holds this record, none or a rest without a name (which WriteValue
// judges); else the exit status, once the reason is on standard error.
int MayStore(std::string_view name);

// Writes value as field `field` of the record `name`, then the time stamp,
// then the name (a new record counts once it has one). A slot holding a
// rest without a name is refused unless the rest holds nothing but this
// value (and a time stamp): this write, cut short. 0 when done; else 1
// once the reason is on standard error.
int WriteValue(std::string_view name, std::string_view field, std::string_view value);

// MayStore, then WriteValue.
int StoreValue(std::string_view name, std::string_view field, std::string_view value);

// Storing one value as a field of a record from the shell, as set and
// generate --save do: the checks before, then the record written whole.
#pragma once

#include <string_view>

#include "store/record.h"

// Why a value with white space at either end is refused: the cipher fills
// values with spaces, and reading a field trims them, with the value's own.
inline constexpr std::string_view kEndSpaces =
    "has white space at an end, which the store does not keep (it reads values back trimmed)";

// -1 when a record may be named `name`, the key may write and the name's
// slot holds this record, none or a rest without a name (which WriteValue
// judges); else the exit status, once the reason is on standard error.
int MayStore(std::string_view name);

// Writes the fields `which` of record as those of the record `name`, then
// the time stamp, then the name (a new record counts once it has one),
// making the store folder first when there is none. A slot holding a rest
// without a name is refused unless the rest holds nothing but these values
// (and a time stamp): this write, cut short. 0 when done; else 1
// once the reason is on standard error.
int SaveFields(std::string_view name, const Record& record, FieldSet which);

// SaveFields of value as field `field` alone.
int WriteValue(std::string_view name, std::string_view field, std::string_view value);

// The slot index and the master list: every record of the store as one
// numbered line, sorted by name. Later commands address records through the
// index, a snapshot rebuilt only at start-up and on "list".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

// Slots in display order, their record numbers (always 1..n) and the names
// read when the index was built.
extern std::vector<std::string> gSlotArray;
extern std::vector<std::size_t> gSlotArrayNum;
extern std::vector<Secret> gSlotArrayName;

// Rebuilds the slot index from the store folder and prints the master list.
// When the folder cannot be read: prints "Store folder error [filesystem]."
// and leaves the index empty.
void GetAllLis();

// The slot whose record number is written exactly as `text` ("7", never
// "07" or " 7"), or nullptr.
const std::string* FindNumber(std::string_view text);

// The slot of record number `Str`, else the slot a record named `Str` has.
std::string Check(std::string_view Str);

// The record card: one record in full, opened by record number or name.
#pragma once

#include <string_view>

#include "base/secret.h"

// Prints an empty line, the title, the body between two rule lines (when
// the body is not empty), and an empty line.
void ShowInfo(std::string_view aTitle, std::string_view aStr);

// Shows the card of the record numbered or named `line`; prints nothing when
// there is no such record or its name cannot be read.
void ShowCard(std::string_view line);

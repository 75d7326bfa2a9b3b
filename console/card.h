// The record card: one record in full, opened by record number or name.
#pragma once

#include <string_view>

#include "store/secret.h"

// The card's body: labelled lines for the non-empty values, in card order,
// then the time stamp after an empty line.
Secret GenShowList(std::string_view slot, std::string_view name, std::string_view pswd,
                   std::string_view login, std::string_view phone, std::string_view email,
                   std::string_view site, std::string_view comment, std::string_view desc,
                   std::string_view tm);

// Prints an empty line, the title, the body between two rule lines (when
// the body is not empty), and an empty line.
void ShowInfo(std::string_view aTitle, std::string_view aStr);

// Shows the card of the record numbered or named `line`; prints nothing when
// there is no such record or its name cannot be read.
void ShowCard(std::string_view line);

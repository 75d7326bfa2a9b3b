// The two short dialogs: deleting a record by number, replacing the key.
#pragma once

#include <string_view>

// Deletes the record whose record number is written exactly as DelSlot and
// prints the outcome.
void DeleteSlot(std::string_view DelSlot);

// "delete": asks for a record number and deletes that record. False when
// input ended.
bool DeleteDialog();

// "key": asks for a new key (echo off on a terminal); an empty answer keeps
// the current one. A new key that reads no record name is said so on
// standard error. False when input ended.
bool EditKeyDialog();

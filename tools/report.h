// Lines the maintenance commands write to standard error, beside their
// output on standard output.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

// Writes line and a line feed to standard error.
void Warn(std::string_view line);

// Says that the store folder cannot be read, and why when error (an errno)
// is given; returns kExitFailed.
int ReportStoreUnreadable(int error = 0);

// Why a save failed, for the line that reports it: the system's text for
// its errno, or that the key does not fit.
std::string SaveFailure(const SaveStatus& status);

// s as it may be shown on a terminal: C0 and C1 control characters, DEL
// and bytes that are not UTF-8 as \xNN (a C1 character as its two bytes),
// everything else unchanged. For names and folder names in messages.
std::string Escaped(std::string_view s);

// name Escaped and in double quotes, as the messages show a record's name.
std::string Quoted(std::string_view name);

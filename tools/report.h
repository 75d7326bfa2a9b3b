// Lines the maintenance commands write to standard error, beside their
// output on standard output.
#pragma once

#include <string_view>

// Writes line and a line feed to standard error.
void Warn(std::string_view line);

// Says that the store folder cannot be read; returns kExitFailed.
int ReportStoreUnreadable();

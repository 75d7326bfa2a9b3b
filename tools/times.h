// Times as other password managers write them: ISO 8601 (KeePassXC,
// Bitwarden) and milliseconds since 1970 (Firefox), read and written.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// "2024-01-15T10:20:30Z": a date, "T" (or a space), a time to the second,
// optionally a fraction of it, then "Z", an offset "+HH:MM", "+HHMM" or
// "+HH", or nothing for local time. False for anything else, or a date or
// time that does not exist.
bool ReadIsoTime(std::string_view text, timespec& when);

// when in UTC as ISO 8601, "2024-01-15T10:20:30Z", with ".ffffff" when it
// has microseconds.
std::string IsoTime(const timespec& when);

// Milliseconds since 1970-01-01 UTC, digits only, up to the year 9999.
bool ReadMillis(std::string_view text, timespec& when);

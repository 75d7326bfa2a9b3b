// The stored "time" field: when a record was last saved.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "store/store.h"

// "YYYY-MM-DD HH:MM:SS.ffffff" in local time, the year always four digits;
// without the point and the digits when the microseconds are zero.
std::string TimeStamp(const timespec& when);

// TimeStamp of the current time.
std::string StampNow();

// The moment a TimeStamp text names, read as local time. False for any
// other text, or a date or time that does not exist.
bool ReadTimeStamp(std::string_view text, timespec& when);

// The seconds since the epoch of the moment year to second of `asked` name,
// read as UTC when utc and as local time otherwise. False for a date or
// time that does not exist (the 31st of April, an hour skipped for
// daylight saving time), which mktime and timegm would move to one that does.
bool ExactSeconds(const tm& asked, bool utc, time_t& seconds);

// Writes the current time as the "time" field of the record named `name`.
SaveStatus StampRecord(std::string_view name);

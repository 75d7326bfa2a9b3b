/*
 * Formats moments as local-time text stamps and reads that text back, refusing any date or time
 * that mktime would quietly shift to another. StampNow passes the realtime clock to TimeStamp.
 * ReadTimeStamp checks the separators at fixed positions, reads each digit group with Digits, then
 * converts through ExactSeconds. StampRecord saves the current stamp as a record's "time" field.
 */
#include "store/stamp.h"

#include <cstdio>

std::string TimeStamp(const timespec& when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char text[96];
  int len = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
  // Only whole microseconds are kept: 1500 ns gives 1, while 999 ns gives 0 and so no fraction at
  // all.
  const long micros = when.tv_nsec / 1000;
  if (micros != 0) len += std::snprintf(text + len, sizeof text - len, ".%06ld", micros);
  return std::string(text, static_cast<std::size_t>(len));
}

std::string StampNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return TimeStamp(now);
}

namespace {

// The number of `digits` decimal digits at text[at]; -1 when one is not a digit.
long Digits(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long n = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

bool ExactSeconds(const tm& asked, bool utc, time_t& seconds) {
  tm got = asked;
  // With -1, mktime itself decides whether daylight saving applies at that moment.
  got.tm_isdst = -1;
  seconds = utc ? timegm(&got) : mktime(&got);
  // Normalizing changes a date that does not exist, so any field differing from the request means
  // refusal: April 31 comes back as May 1.
  return got.tm_year == asked.tm_year && got.tm_mon == asked.tm_mon &&
         got.tm_mday == asked.tm_mday && got.tm_hour == asked.tm_hour &&
         got.tm_min == asked.tm_min && got.tm_sec == asked.tm_sec;
}

bool ReadTimeStamp(std::string_view text, timespec& when) {
  // "YYYY-MM-DD HH:MM:SS" and, optionally, ".ffffff".
  if (text.size() != 19 && text.size() != 26) return false;
  if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
    return false;
  const long year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2),
             hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  long micros = 0;
  // The assignment runs only when the point is present, so micros stays zero for the 19-character
  // form.
  if (text.size() == 26 && (text[19] != '.' || (micros = Digits(text, 20, 6)) < 0)) return false;
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return false;
  tm local{};
  local.tm_year = static_cast<int>(year - 1900);
  local.tm_mon = static_cast<int>(month - 1);
  local.tm_mday = static_cast<int>(day);
  local.tm_hour = static_cast<int>(hour);
  local.tm_min = static_cast<int>(minute);
  local.tm_sec = static_cast<int>(second);
  time_t seconds;
  if (!ExactSeconds(local, false, seconds)) return false;
  when.tv_sec = seconds;
  when.tv_nsec = micros * 1000;
  return true;
}

SaveStatus StampRecord(std::string_view name) { return SavePswd(name, "time", StampNow()); }

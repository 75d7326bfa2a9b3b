/*
 * Reads and writes the time formats other password managers export. ReadIsoTime walks its text
 * from left to right with Take and Skip, each of which consumes what it matched, so any character
 * out of place stops the parse. It fills a broken-down time, has ExactSeconds turn it into seconds
 * with or without a zone, and then shifts by the offset. IsoTime writes UTC back with at most
 * microseconds, and ReadMillis splits a plain count of milliseconds into seconds and nanoseconds.
 */
#include "tools/times.h"

#include <cstdio>

#include "store/stamp.h"

namespace {

// The number of `digits` decimal digits at the start of text, which then
// loses them; -1 when text has not that many.
long long Take(std::string_view& text, std::size_t digits) {
  // Each digit is checked on its own, so a sign or a space fails. No caller asks for more than 15
  // digits, which stays far inside long long.
  if (text.size() < digits) return -1;
  long long n = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  text.remove_prefix(digits);
  return n;
}

// Drops the character c from the start of text; false when it is not there.
bool Skip(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

constexpr long long kLastMillis = 253402300799999;  // 9999-12-31 23:59:59.999 UTC

}  // namespace

bool ReadIsoTime(std::string_view text, timespec& when) {
  tm asked{};
  const long long year = Take(text, 4);
  if (year < 0 || !Skip(text, '-')) return false;
  const long long month = Take(text, 2);
  if (month < 0 || !Skip(text, '-')) return false;
  const long long day = Take(text, 2);
  if (day < 0 || !(Skip(text, 'T') || Skip(text, 't') || Skip(text, ' '))) return false;
  const long long hour = Take(text, 2);
  if (hour < 0 || !Skip(text, ':')) return false;
  const long long minute = Take(text, 2);
  if (minute < 0 || !Skip(text, ':')) return false;
  const long long second = Take(text, 2);
  if (second < 0) return false;
  long nanos = 0;
  // Either separator opens a fraction of up to nine digits, each worth a tenth of the one before.
  // For example, ".25" gives 2*100000000 + 5*10000000 = 250000000 nanoseconds.
  if (Skip(text, '.') || Skip(text, ',')) {
    std::size_t digits = 0;
    for (long scale = 100000000; !text.empty() && text.front() >= '0' && text.front() <= '9';
         scale /= 10, ++digits) {
      nanos += (text.front() - '0') * scale;
      text.remove_prefix(1);
    }
    if (digits == 0 || digits > 9) return false;
  }
  asked.tm_year = static_cast<int>(year - 1900);
  asked.tm_mon = static_cast<int>(month - 1);
  asked.tm_mday = static_cast<int>(day);
  asked.tm_hour = static_cast<int>(hour);
  asked.tm_min = static_cast<int>(minute);
  asked.tm_sec = static_cast<int>(second);
  time_t seconds;
  // Text with no zone is local time, so ExactSeconds is asked with false. A zone asks with true,
  // and the offset is taken off afterwards.
  if (text.empty()) {
    if (!ExactSeconds(asked, false, seconds)) return false;
  } else {
    long long offset = 0;
    if (!(Skip(text, 'Z') || Skip(text, 'z'))) {
      const bool east = Skip(text, '+');
      if (!east && !Skip(text, '-')) return false;
      const long long hours = Take(text, 2);
      if (hours < 0 || hours > 23) return false;
      long long minutes = 0;
      if (!text.empty()) {
        Skip(text, ':');
        minutes = Take(text, 2);
        if (minutes < 0 || minutes > 59) return false;
      }
      // East of UTC is ahead of it. So "+05:30" gives 19800, and 10:00 there becomes 04:30 UTC
      // once seconds -= offset runs.
      offset = (east ? 1 : -1) * (hours * 3600 + minutes * 60);
    }
    if (!text.empty()) return false;
    if (!ExactSeconds(asked, true, seconds)) return false;
    seconds -= offset;
  }
  when.tv_sec = seconds;
  when.tv_nsec = nanos;
  return true;
}

std::string IsoTime(const timespec& when) {
  tm utc{};
  gmtime_r(&when.tv_sec, &utc);
  char text[96];
  int len = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Nanoseconds below a microsecond are dropped. For example, 1500 prints ".000001", and 999
  // prints no fraction at all.
  const long micros = when.tv_nsec / 1000;
  if (micros != 0) len += std::snprintf(text + len, sizeof text - len, ".%06ld", micros);
  return std::string(text, static_cast<std::size_t>(len)) + "Z";
}

bool ReadMillis(std::string_view text, timespec& when) {
  if (text.empty() || text.size() > 15) return false;
  // Taking the whole text at once refuses any non-digit. For example, "1500" becomes 1 second and
  // 500000000 nanoseconds.
  const long long millis = Take(text, text.size());
  if (millis < 0 || millis > kLastMillis) return false;
  when.tv_sec = static_cast<time_t>(millis / 1000);
  when.tv_nsec = static_cast<long>(millis % 1000) * 1000000;
  return true;
}

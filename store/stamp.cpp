#include "store/stamp.h"

#include <cstdio>

std::string TimeStamp(const timespec& when) {
  tm local{};
  localtime_r(&when.tv_sec, &local);
  char text[96];
  int len = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                          local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec);
  const long micros = when.tv_nsec / 1000;
  if (micros != 0) len += std::snprintf(text + len, sizeof text - len, ".%06ld", micros);
  return std::string(text, static_cast<std::size_t>(len));
}

std::string StampNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return TimeStamp(now);
}

SaveStatus StampRecord(std::string_view name) { return SavePswd(name, "time", StampNow()); }

// kessvald_breachgen: writes a sorted breach list of about SIZE MiB to FILE,
// seeded: one upper-case hex SHA-1-like hash a line with a :COUNT, spread
// evenly over the hash space as real SHA-1s are, each line's first 64 bits
// a random step above the previous line's.
//
// Usage: kessvald_breachgen FILE SIZE_MIB SEED
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/rng.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: kessvald_breachgen FILE SIZE_MIB SEED\n", stderr);
    return 2;
  }
  const uint64_t bytes = std::strtoull(argv[2], nullptr, 10) << 20;
  Rng rng{std::strtoull(argv[3], nullptr, 10)};
  // About 46 bytes a line: 40 digits, a colon, a count of 1 to 6 digits, LF.
  const uint64_t lines = bytes / 46;
  const uint64_t step = UINT64_MAX / lines * 2;  // mean step: half of this
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::string buf;
  uint64_t top = 0;
  for (uint64_t i = 0; i < lines; ++i) {
    const uint64_t gap = rng.Next() % step + 1;
    if (top > UINT64_MAX - gap) break;
    top += gap;
    char line[64];
    const uint64_t mid = rng.Next();
    const int n = std::snprintf(line, sizeof line, "%016llX%016llX%08X:%llu\n",
                                static_cast<unsigned long long>(top),
                                static_cast<unsigned long long>(mid),
                                static_cast<unsigned>(rng.Next()),
                                static_cast<unsigned long long>(1 + rng.Next() % 10000));
    buf.append(line, static_cast<std::size_t>(n));
    if (buf.size() >= (1 << 20) || i + 1 == lines) {
      if (write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
        std::perror(argv[1]);
        return 1;
      }
      buf.clear();
    }
  }
  if (!buf.empty() && write(fd, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size())) {
    std::perror(argv[1]);
    return 1;
  }
  return close(fd) == 0 ? 0 : 1;
}

// kessvald_breachtime: the two ways to check N passwords against a breach
// list, apart from everything else audit does, so that each can be timed
// alone (bench/otp-audit runs it under kessvald_timeit). The N hashes are
// seeded and spread evenly, as the SHA-1s of distinct passwords are.
//   lookup  FindAllBreached, as audit --breached does: a few reads each
//   scan    the whole list read line by line, each line's hash looked up in
//           a set of the N, as a checker that reads the list once does
// Prints how many of the N the list holds.
//
// Usage: kessvald_breachtime lookup|scan LIST N SEED
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/rng.h"
#include "tools/breach.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: kessvald_breachtime lookup|scan LIST N SEED\n", stderr);
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const std::size_t n = std::strtoull(argv[3], nullptr, 10);
  Rng rng{std::strtoull(argv[4], nullptr, 10) ^ 0x5EED};
  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < n; ++i) {
    char h[41];
    std::snprintf(h, sizeof h, "%016llX%016llX%08X", static_cast<unsigned long long>(rng.Next()),
                  static_cast<unsigned long long>(rng.Next()), static_cast<unsigned>(rng.Next()));
    hashes.emplace_back(h);
  }
  std::size_t found = 0;
  if (mode == "scan") {
    const std::unordered_set<std::string> wanted(hashes.begin(), hashes.end());
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      found += wanted.count(line.substr(0, 40));
  } else {
    std::sort(hashes.begin(), hashes.end());
    BreachList list;
    std::string why;
    std::vector<Breach> result;
    std::vector<std::uint64_t> counts;
    if (!OpenBreachList(path, list, why) || !FindAllBreached(list, hashes, result, counts, why)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
      return 1;
    }
    for (Breach b : result) found += b == Breach::kFound;
  }
  std::printf("%zu\n", found);
  return 0;
}

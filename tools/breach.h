// An offline breach list: one SHA-1 a line in upper-case hexadecimal,
// optionally followed by ":COUNT", sorted by hash (the form in which such
// lists are downloaded). Searched in place with pread, never loaded: each
// look-up reads a few pieces of a few KiB wherever the file is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An open breach list: its descriptor and size.
struct BreachList {
  int fd = -1;
  std::uint64_t size = 0;
  BreachList() = default;
  BreachList(const BreachList&) = delete;
  BreachList& operator=(const BreachList&) = delete;
  ~BreachList();
};

// Opens path read-only and checks its first line. False, with the reason
// in why, when it cannot be read or does not begin like a breach list.
bool OpenBreachList(const std::string& path, BreachList& list, std::string& why);

enum class Breach { kAbsent, kFound, kRefused };

// Looks for hash (40 upper-case hexadecimal digits) by interpolation
// between the lines met so far, falling back to halving when that does not
// halve the range, until the range fits one read. kFound with the line's
// count (0 when it has none). kRefused, with the reason in why, when a line
// met is malformed or out of order with the others met during this search,
// or the file cannot be read.
Breach FindBreached(const BreachList& list, std::string_view hash, std::uint64_t& count,
                    std::string& why);

// Looks every hash up as FindBreached does, all searches a step at a time:
// before each round of reads, all of them are asked of the kernel
// (posix_fadvise WILLNEED), so that a file that is not cached is read with
// many reads in flight instead of one. found and counts: per hash. False,
// with the reason in why, at the first search that is refused.
bool FindAllBreached(const BreachList& list, const std::vector<std::string>& hashes,
                     std::vector<Breach>& found, std::vector<std::uint64_t>& counts,
                     std::string& why);

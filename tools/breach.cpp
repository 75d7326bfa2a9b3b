#include "tools/breach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kHash = 40;
// A line: the hash, ':', a count of up to 20 digits, maybe CR, LF.
constexpr std::size_t kMaxLine = kHash + 1 + 20 + 2;
// The range read whole, and so the most one look-up reads at once.
constexpr std::uint64_t kWindow = 8192;

struct Line {
  std::uint64_t start = 0, end = 0;  // end: the start of the next line
  std::string_view hash;
  std::uint64_t count = 0;
};

bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string At(std::uint64_t offset) { return "at byte " + std::to_string(offset); }

// Reads n bytes at offset (fewer at the end of the file).
bool ReadAt(int fd, std::uint64_t offset, std::size_t n, std::vector<char>& buf,
            std::string& why) {
  buf.resize(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      why = std::string("cannot read it: ") + std::strerror(errno);
      return false;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  buf.resize(got);
  return true;
}

// The line that starts at buf[i] (file offset base + i), when it ends inside
// buf or buf ends at the end of the file. Nothing when it runs past buf;
// false, with why, when it is malformed.
bool ParseLine(const std::vector<char>& buf, std::size_t i, std::uint64_t base, bool at_eof,
               std::optional<Line>& line, std::string& why) {
  line.reset();
  const std::string_view rest(buf.data() + i, buf.size() - i);
  const std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos && !at_eof) {
    if (rest.size() <= kMaxLine) return true;
  }
  std::string_view text = rest.substr(0, lf);
  const std::uint64_t start = base + i;
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const bool hex = text.size() >= kHash && std::all_of(text.begin(), text.begin() + kHash, UpperHex);
  Line l{start, start + (lf == std::string_view::npos ? rest.size() : lf + 1),
         text.substr(0, kHash), 0};
  bool ok = hex && text.size() <= kMaxLine;
  if (ok && text.size() > kHash) {
    const std::string_view digits = text.substr(kHash + 1);
    const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), l.count);
    ok = text[kHash] == ':' && err == std::errc() && end == digits.data() + digits.size();
  }
  if (!ok) {
    why = "the line " + At(start) + " is not an upper-case SHA-1 in hex with an optional :COUNT";
    return false;
  }
  line = l;
  return true;
}

// The first 64 bits of a hash as a number, for interpolation.
long double Value(std::string_view hash) {
  std::uint64_t v = 0;
  std::from_chars(hash.data(), hash.data() + 16, v, 16);
  return static_cast<long double>(v);
}

}  // namespace

BreachList::~BreachList() {
  if (fd >= 0) close(fd);
}

bool OpenBreachList(const std::string& path, BreachList& list, std::string& why) {
  list.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (list.fd < 0 || fstat(list.fd, &st) != 0) {
    why = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  list.size = static_cast<std::uint64_t>(st.st_size);
  // Look-ups jump about: read-ahead would fetch what they never use.
  posix_fadvise(list.fd, 0, 0, POSIX_FADV_RANDOM);
  std::vector<char> buf;
  std::optional<Line> first;
  if (!ReadAt(list.fd, 0, kMaxLine + 1, buf, why)) return false;
  if (buf.empty()) {
    why = "it is empty";
    return false;
  }
  if (!ParseLine(buf, 0, 0, buf.size() < kMaxLine + 1, first, why)) return false;
  if (first) return true;
  why = "the line at byte 0 is too long";
  return false;
}

Breach FindBreached(const BreachList& list, std::string_view hash, std::uint64_t& count,
                    std::string& why) {
  // Every line before lo is below hash, every line from hi on above it;
  // the lines between must lie between the hashes met at either end.
  std::uint64_t lo = 0, hi = list.size;
  std::string low, high;
  bool interpolate = true;
  std::vector<char> buf;
  const long double target = Value(hash);
  while (lo < hi) {
    const std::uint64_t span = hi - lo;
    // Where the hash would be if the hashes between were spread evenly.
    std::uint64_t at = lo + span / 2;
    if (interpolate) {
      const long double a = low.empty() ? 0.0L : Value(low);
      const long double b = high.empty() ? 18446744073709551616.0L : Value(high);
      const long double f = b > a ? std::clamp((target - a) / (b - a), 0.0L, 1.0L) : 0.5L;
      at = lo + static_cast<std::uint64_t>(f * static_cast<long double>(span));
    }
    const std::uint64_t n = std::min(span, kWindow);
    const std::uint64_t from = std::clamp(at > n / 2 ? at - n / 2 : 0, lo, hi - n);
    if (!ReadAt(list.fd, from, n, buf, why)) return Breach::kRefused;
    const bool at_eof = from + buf.size() >= list.size;
    // The first whole line: at the start when it is lo, else after a line feed.
    std::size_t i = 0;
    if (from != lo) {
      const auto lf = std::find(buf.begin(), buf.end(), '\n');
      if (lf - buf.begin() > static_cast<std::ptrdiff_t>(kMaxLine)) {
        why = "the line before byte " + std::to_string(from + kMaxLine) + " is too long";
        return Breach::kRefused;
      }
      i = static_cast<std::size_t>(lf - buf.begin()) + 1;
    }
    std::optional<Line> line, first, last;
    std::string previous = low;
    while (i < buf.size()) {
      if (!ParseLine(buf, i, from, at_eof, line, why)) return Breach::kRefused;
      if (!line || line->start >= hi) break;
      if ((!previous.empty() && line->hash < previous) || (!high.empty() && line->hash > high)) {
        why = "it is not sorted: the line " + At(line->start) + " is out of order";
        return Breach::kRefused;
      }
      if (line->hash == hash) {
        count = line->count;
        return Breach::kFound;
      }
      previous = line->hash;
      if (!first) first = line;
      last = line;
      i = static_cast<std::size_t>(line->end - from);
    }
    if (!first) {
      why = "the line " + At(from) + " is too long";
      return Breach::kRefused;
    }
    // The range shrinks by every line met below or above the hash.
    if (hash < first->hash) {
      hi = first->start;
      high = first->hash;
    } else if (hash > last->hash) {
      lo = last->end;
      low = last->hash;
    } else {
      return Breach::kAbsent;
    }
    interpolate = hi - lo <= span / 2;
  }
  return Breach::kAbsent;
}

#include "tools/breach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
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

// Reads n bytes at offset (fewer at the end of the file). With cached_only,
// only from the page cache: false, why empty, when that does not hold them.
bool ReadAt(int fd, std::uint64_t offset, std::size_t n, std::vector<char>& buf,
            std::string& why, bool cached_only = false) {
  buf.resize(n);
  std::size_t got = 0;
  while (got < n) {
    iovec v{buf.data() + got, n - got};
    const ssize_t r =
        preadv2(fd, &v, 1, static_cast<off_t>(offset + got), cached_only ? RWF_NOWAIT : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && cached_only && (errno == EAGAIN || errno == EOPNOTSUPP)) return false;
    if (r < 0) {
      why = std::string("cannot read it: ") + std::strerror(errno);
      return false;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
    // Part of the piece is cached, the rest is not.
    if (cached_only && got < n) return false;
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

// One look-up under way. Every line before lo is below hash, every line
// from hi on above it; the lines between must lie between the hashes met
// at either end, low and high.
struct Search {
  std::string_view hash;
  std::uint64_t lo = 0, hi = 0;
  std::string low, high;
  bool interpolate = true;
  std::optional<Breach> result;
  std::uint64_t count = 0;
};

// A search for hash over a file of size bytes.
Search Start(std::string_view hash, std::uint64_t size) {
  Search s;
  s.hash = hash;
  s.hi = size;
  if (size == 0) s.result = Breach::kAbsent;
  return s;
}

// The piece of the file the next step of s reads: where the hash would be
// if the hashes between lo and hi were spread evenly (or the middle, after
// a step that did not halve the range), at most kWindow bytes.
void NextWindow(const Search& s, std::uint64_t& from, std::uint64_t& n) {
  const std::uint64_t span = s.hi - s.lo;
  std::uint64_t at = s.lo + span / 2;
  if (s.interpolate) {
    const long double target = Value(s.hash);
    const long double a = s.low.empty() ? 0.0L : Value(s.low);
    const long double b = s.high.empty() ? 18446744073709551616.0L : Value(s.high);
    const long double f = b > a ? std::clamp((target - a) / (b - a), 0.0L, 1.0L) : 0.5L;
    at = s.lo + static_cast<std::uint64_t>(f * static_cast<long double>(span));
  }
  n = std::min(span, kWindow);
  from = std::clamp(at > n / 2 ? at - n / 2 : 0, s.lo, s.hi - n);
}

// Checks line against the hashes met on either side of it, and before it.
bool InOrder(const Search& s, const Line& line, std::string_view before, std::string& why) {
  if ((before.empty() || line.hash >= before) && (s.high.empty() || line.hash <= s.high))
    return true;
  why = "it is not sorted: the line " + At(line.start) + " is out of order";
  return false;
}

// Reads the next window of s: its first and last whole lines, and only
// when the hash lies between those two, the lines a halving search between
// them meets. s ends when it
// meets the hash, when the hash lies between two lines, or at a fault
// (why); else its range shrinks past the lines met. With cached_only, false
// (s unchanged) when the window is not in the page cache.
bool Step(const BreachList& list, Search& s, std::vector<char>& buf, std::string& why,
          bool cached_only = false) {
  std::uint64_t from, n;
  NextWindow(s, from, n);
  if (!ReadAt(list.fd, from, n, buf, why, cached_only)) {
    if (why.empty()) return false;
    s.result = Breach::kRefused;
    return true;
  }
  const auto refuse = [&](std::string reason) {
    why = std::move(reason);
    s.result = Breach::kRefused;
    return true;
  };
  const bool at_eof = from + buf.size() >= list.size;
  // The first whole line: at the start when it is lo, else after a line feed.
  std::size_t i = 0;
  if (from != s.lo) {
    const auto lf = std::find(buf.begin(), buf.end(), '\n');
    if (lf - buf.begin() > static_cast<std::ptrdiff_t>(kMaxLine))
      return refuse("the line before byte " + std::to_string(from + kMaxLine) + " is too long");
    i = static_cast<std::size_t>(lf - buf.begin()) + 1;
  }
  std::optional<Line> first, last, line;
  if (i < buf.size() && !ParseLine(buf, i, from, at_eof, first, why)) return refuse(why);
  if (!first) return refuse("the line " + At(from + i) + " is too long");
  if (!InOrder(s, *first, s.low, why)) return refuse(why);
  if (first->hash == s.hash) {
    s.count = first->count;
    s.result = Breach::kFound;
    return true;
  }
  const std::uint64_t span = s.hi - s.lo;
  if (s.hash < first->hash) {
    s.hi = first->start;
    s.high = first->hash;
  } else {
    // The last whole line: after the last line feed but one, or at the end
    // of the file.
    std::size_t end = buf.size();
    if (!at_eof || (end > 0 && buf[end - 1] == '\n')) {
      const std::string_view text(buf.data(), end);
      end = text.rfind('\n') + 1;
    }
    std::size_t j = std::string_view(buf.data(), end - 1).rfind('\n');
    j = j == std::string_view::npos || j + 1 < i ? i : j + 1;
    if (!ParseLine(buf, j, from, at_eof, last, why)) return refuse(why);
    if (!last) return refuse("the line " + At(from + j) + " is too long");
    if (!InOrder(s, *last, first->hash, why)) return refuse(why);
    if (s.hash == last->hash) {
      s.count = last->count;
      s.result = Breach::kFound;
      return true;
    }
    if (s.hash > last->hash) {
      s.lo = last->end;
      s.low = last->hash;
    } else {
      // Between the two: halved in the buffer, each line met in order with
      // those met on either side of it.
      std::size_t lo = static_cast<std::size_t>(first->end - from), hi = j;
      std::string_view below = first->hash, above = last->hash;
      while (lo < hi) {
        // The first line that starts in [mid, hi), if any.
        const std::size_t mid = lo + (hi - lo) / 2;
        const std::size_t lf = std::string_view(buf.data(), hi).find('\n', mid - 1);
        if (lf == std::string_view::npos || lf + 1 >= hi) {
          hi = mid;
          continue;
        }
        if (!ParseLine(buf, lf + 1, from, at_eof, line, why)) return refuse(why);
        if (!line) return refuse("the line " + At(from + lf + 1) + " is too long");
        if (line->hash < below || line->hash > above)
          return refuse("it is not sorted: the line " + At(line->start) + " is out of order");
        if (line->hash == s.hash) {
          s.count = line->count;
          s.result = Breach::kFound;
          return true;
        }
        if (line->hash < s.hash) {
          lo = static_cast<std::size_t>(line->end - from);
          below = line->hash;
        } else {
          hi = lf + 1;
          above = line->hash;
        }
      }
      s.result = Breach::kAbsent;
      return true;
    }
  }
  s.interpolate = s.hi - s.lo <= span / 2;
  if (s.lo >= s.hi) s.result = Breach::kAbsent;
  return true;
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
  Search s = Start(hash, list.size);
  std::vector<char> buf;
  while (!s.result) Step(list, s, buf, why);
  count = s.count;
  return *s.result;
}

bool FindAllBreached(const BreachList& list, const std::vector<std::string>& hashes,
                     std::vector<Breach>& found, std::vector<std::uint64_t>& counts,
                     std::string& why) {
  std::vector<Search> searches;
  for (const std::string& h : hashes) searches.push_back(Start(h, list.size));
  std::vector<char> buf;
  std::vector<Search*> waiting;
  for (bool going = true; going;) {
    // Each search steps on what the page cache holds; the reads the others
    // need are asked of the kernel together, so that they are in flight at
    // once, and made when all are asked.
    waiting.clear();
    for (Search& s : searches) {
      if (s.result) continue;
      if (Step(list, s, buf, why, true)) {
        if (s.result == Breach::kRefused) return false;
        continue;
      }
      std::uint64_t from, n;
      NextWindow(s, from, n);
      posix_fadvise(list.fd, static_cast<off_t>(from), static_cast<off_t>(n),
                    POSIX_FADV_WILLNEED);
      waiting.push_back(&s);
    }
    for (Search* s : waiting) {
      Step(list, *s, buf, why);
      if (s->result == Breach::kRefused) return false;
    }
    going = std::any_of(searches.begin(), searches.end(), [](const Search& s) { return !s.result; });
  }
  found.clear();
  counts.clear();
  for (const Search& s : searches) {
    found.push_back(s.result.value_or(Breach::kAbsent));
    counts.push_back(s.count);
  }
  return true;
}

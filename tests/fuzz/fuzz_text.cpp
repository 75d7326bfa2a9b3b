// The strict UTF-8 check against a plain reading of the RFC 3629 grammar,
// and TrimSpace: it returns a part of its input that is still valid, has no
// trim character at either end, and stays the same when trimmed again.
#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace {

bool In(unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// UTF8-char per RFC 3629, section 4, rule by rule.
bool ReferenceUtf8(std::string_view s) {
  auto p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0, n = s.size();
  const auto tail = [&](std::size_t k) { return i + k < n && In(p[i + k], 0x80, 0xBF); };
  while (i < n) {
    const unsigned char c = p[i];
    if (c <= 0x7F) {
      i += 1;
    } else if (In(c, 0xC2, 0xDF) && tail(1)) {
      i += 2;
    } else if (c == 0xE0 && i + 1 < n && In(p[i + 1], 0xA0, 0xBF) && tail(2)) {
      i += 3;
    } else if ((In(c, 0xE1, 0xEC) || In(c, 0xEE, 0xEF)) && tail(1) && tail(2)) {
      i += 3;
    } else if (c == 0xED && i + 1 < n && In(p[i + 1], 0x80, 0x9F) && tail(2)) {
      i += 3;
    } else if (c == 0xF0 && i + 1 < n && In(p[i + 1], 0x90, 0xBF) && tail(2) && tail(3)) {
      i += 4;
    } else if (In(c, 0xF1, 0xF3) && tail(1) && tail(2) && tail(3)) {
      i += 4;
    } else if (c == 0xF4 && i + 1 < n && In(p[i + 1], 0x80, 0x8F) && tail(2) && tail(3)) {
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);
  const bool valid = IsUtf8(s);
  if (valid != ReferenceUtf8(s)) abort();
  if (!valid) return 0;
  const std::string_view t = TrimSpace(s);
  if (t.data() < s.data() || t.data() + t.size() > s.data() + s.size()) abort();
  if (!IsUtf8(t) || TrimSpace(t) != t) abort();
  return 0;
}

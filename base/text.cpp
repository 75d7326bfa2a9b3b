/*
 * UTF-8 helpers built on a lead-byte table: Utf8Prefix validates strict UTF-8 with it, and
 * TrimSpace steps through sequences from both ends, decoding each and testing it against a fixed
 * white-space set.
 */
#include "base/text.h"

#include <cstdint>

int Utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation byte, or overlong two-byte lead
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  // F4 leads may still exceed U+10FFFF; Utf8Prefix rejects those by their second byte.
  if (lead < 0xF5) return 4;
  return 0;
}

bool StartsWithC1(std::string_view s) {
  return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xC2 &&
         static_cast<unsigned char>(s[1]) < 0xA0;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  // Only ASCII letters change; every byte of a multi-byte sequence compares exactly.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upper(s[i]) != upper(prefix[i])) return false;
  return true;
}

std::string_view SkipByteOrderMark(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

namespace {

bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 ||
         c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the valid sequence of length n at p.
char32_t Decode(const unsigned char* p, int n) {
  if (n == 1) return p[0];
  // The lead keeps 7 - n value bits: for C2 A0, n is 2, the mask 0x1F gives 0x02, and (0x02 << 6)
  // | 0x20 is U+00A0.
  char32_t c = p[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

}  // namespace

std::size_t Utf8Prefix(std::string_view s) {
  const auto begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto end = begin + s.size();
  auto p = begin;
  while (p < end) {
    if (*p < 0x80) {  // fast path for ASCII runs
      ++p;
      continue;
    }
    const int n = Utf8SequenceLength(*p);
    // A sequence cut off by the end of s stops here too, so the returned length excludes it.
    if (n == 0 || end - p < n) break;
    bool whole = true;
    for (int i = 1; i < n; ++i) whole = whole && (p[i] & 0xC0) == 0x80;
    // The second byte decides overlong forms, surrogates and the upper bound.
    if (n == 3) {
      // E0 80 to E0 9F would encode below U+0800 in three bytes, and ED A0 upward encodes the
      // surrogates U+D800 to U+DFFF.
      if (p[0] == 0xE0 && p[1] < 0xA0) whole = false;
      if (p[0] == 0xED && p[1] > 0x9F) whole = false;
    } else if (n == 4) {
      // F0 below 90 encodes below U+10000; F4 above 8F encodes above U+10FFFF.
      if (p[0] == 0xF0 && p[1] < 0x90) whole = false;
      if (p[0] == 0xF4 && p[1] > 0x8F) whole = false;
    }
    if (!whole) break;
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

bool IsUtf8(std::string_view s) { return Utf8Prefix(s) == s.size(); }

std::string_view TrimSpace(std::string_view s) {
  auto data = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const int n = Utf8SequenceLength(data[begin]);
    if (n == 0 || end - begin < static_cast<std::size_t>(n)) break;
    // Decode does not check continuation bytes, which the valid-UTF-8 precondition covers.
    if (!IsSpace(Decode(data + begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && (data[lead] & 0xC0) == 0x80) --lead;
    const int n = Utf8SequenceLength(data[lead]);
    // A stray continuation byte or cut-off sequence at the end stops trimming there.
    if (n == 0 || lead + n != end) break;
    if (!IsSpace(Decode(data + lead, n))) break;
    end = lead;
  }
  return s.substr(begin, end - begin);
}

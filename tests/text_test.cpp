// The UTF-8 rules: strict validation and the white space a read trims.
#include <gtest/gtest.h>

#include "base/text.h"
#include "tests/harness.h"

TEST(Text, StrictUtf8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {std::string("nul\0inside", 10), true},
      {"\xC3\xA9", true},              // U+00E9
      {"\xE2\x82\xAC", true},          // U+20AC
      {"\xF0\x9F\x98\x80", true},      // U+1F600
      {"\xED\x9F\xBF", true},          // U+D7FF, last before the surrogates
      {"\xEE\x80\x80", true},          // U+E000, first after them
      {"\xF4\x8F\xBF\xBF", true},      // U+10FFFF
      {"\x80", false},                 // lone continuation byte
      {"\xC0\x80", false},             // overlong NUL
      {"\xC1\xBF", false},             // overlong
      {"\xE0\x80\xAF", false},         // overlong three bytes
      {"\xF0\x80\x80\xAF", false},     // overlong four bytes
      {"\xED\xA0\x80", false},         // U+D800 surrogate
      {"\xED\xBF\xBF", false},         // U+DFFF surrogate
      {"\xF4\x90\x80\x80", false},     // above U+10FFFF
      {"\xF5\x80\x80\x80", false},     // invalid lead
      {"\xE2\x82", false},             // truncated
      {"ok\xC3", false},               // truncated at the end
      {"\xC3\x28", false},             // continuation missing
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.bytes), c.valid) << Hex(c.bytes);
}

// The valid start is what a check block by block builds on: it ends before
// an invalid byte and before a sequence the text ends in the middle of.
TEST(Text, Utf8PrefixStopsBeforeInvalidOrUnfinishedSequences) {
  struct Case {
    std::string bytes;
    std::size_t prefix;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xC3\xA9", 4},
      {"ab\xC3", 2},                 // unfinished two-byte sequence
      {"ab\xF0\x9F\x98", 2},         // unfinished four-byte sequence
      {"ab\x80" "cd", 2},            // lone continuation byte
      {"ab\xED\xA0\x80", 2},         // surrogate
      {"ab\xC3\x28", 2},             // continuation missing
      {"\xE2\x82\xACz\xFF", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Prefix(c.bytes), c.prefix) << Hex(c.bytes);
}

TEST(Text, TrimRemovesExactlyTheWhiteSpaceSet) {
  const char* removed[] = {"\t", "\n", "\v", "\f", "\r", "\x1C", "\x1F", " ",
                           "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                           "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                           "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* space : removed) {
    const std::string s = std::string(space) + "a b" + space + space;
    EXPECT_EQ(TrimSpace(s), "a b") << Hex(space);
  }
  // Not spaces: kept, at either end.
  const std::pair<std::string, std::string> kept[] = {
      {"\xE2\x80\x8B", "\xE2\x80\x8B"}, {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {std::string(1, '\0'), std::string(1, '\0')}, {"\x1B", "\x1B"},
      {"\xE2\x80\x8B ", "\xE2\x80\x8B"}};
  for (const auto& [s, trimmed] : kept) {
    EXPECT_EQ(TrimSpace(" " + s), trimmed) << Hex(s);
    EXPECT_EQ(TrimSpace(s), trimmed) << Hex(s);
  }
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

// The TOTP secrets of a comment: RFC 6238's published codes through
// liboath, every form a secret comes in, and hostile lines refused with a
// reason, in bounded time.
#include "tools/totp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// RFC 6238, appendix B: the ASCII seeds in base32, 8 digits, 30 seconds.
constexpr const char* kSeed1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// Each hash has its own seed; the loop below picks one by v.hash.
constexpr const char* kSeed256 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA";
constexpr const char* kSeed512 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY"
    "3TQOJQGEZDGNA";

// One expected code: the Unix time, the hash, and the eight digits expected at that time.
struct Vector {
  std::time_t time;
  TotpHash hash;
  const char* code;
};

TEST(Totp, GivesTheCodesOfRfc6238) {
  // Each hash is checked at six times, from 59 to 20000000000; the last is beyond 32 bits, so the
  // time must be carried as a wider value.
  const Vector vectors[] = {
      {59, TotpHash::kSha1, "94287082"},          {59, TotpHash::kSha256, "46119246"},
      {59, TotpHash::kSha512, "90693936"},        {1111111109, TotpHash::kSha1, "07081804"},
      {1111111109, TotpHash::kSha256, "68084774"}, {1111111109, TotpHash::kSha512, "25091201"},
      {1111111111, TotpHash::kSha1, "14050471"},   {1111111111, TotpHash::kSha256, "67062674"},
      {1111111111, TotpHash::kSha512, "99943326"}, {1234567890, TotpHash::kSha1, "89005924"},
      {1234567890, TotpHash::kSha256, "91819424"}, {1234567890, TotpHash::kSha512, "93441116"},
      {2000000000, TotpHash::kSha1, "69279037"},   {2000000000, TotpHash::kSha256, "90698825"},
      {2000000000, TotpHash::kSha512, "38618901"}, {20000000000, TotpHash::kSha1, "65353130"},
      {20000000000, TotpHash::kSha256, "77737706"}, {20000000000, TotpHash::kSha512, "47863826"},
  };
  for (const Vector& v : vectors) {
    Totp totp;
    // Anything other than SHA-1 and SHA-256 gets the SHA-512 seed.
    totp.secret = v.hash == TotpHash::kSha1     ? kSeed1
                  : v.hash == TotpHash::kSha256 ? kSeed256
                                                : kSeed512;
    totp.hash = v.hash;
    totp.digits = 8;
    Secret code;
    unsigned left = 0;
    std::string why;
    ASSERT_TRUE(TotpCode(totp, v.time, code, left, why)) << why;
    EXPECT_EQ(code, v.code) << "time " << v.time << ", hash " << static_cast<int>(v.hash);
    // At 1111111109, the remainder is 29, so 1 second is left; at 1234567890, the remainder is 0,
    // so a full 30 is left, never 0.
    EXPECT_EQ(left, 30 - v.time % 30);
  }
}

TEST(Totp, CountsTheSecondsLeftInItsOwnPeriod) {
  Totp totp;
  totp.secret = kSeed1;
  // With period 60, 1111111111 % 60 = 31, so 29 seconds remain; digits 6 makes the code six
  // characters long.
  totp.period = 60;
  totp.digits = 6;
  Secret code;
  unsigned left = 0;
  std::string why;
  ASSERT_TRUE(TotpCode(totp, 1111111111, code, left, why)) << why;
  EXPECT_EQ(left, 60 - 1111111111 % 60);
  EXPECT_EQ(code.size(), 6u);
}

// The defaults, SHA-1 with 6 digits every 30 seconds, are what a form without those parameters
// must yield; on success, why_or_label is the expected label.
struct Parse {
  const char* what;
  std::string text;
  std::string secret;  // empty: refused, with `why` in the reason
  TotpHash hash = TotpHash::kSha1;
  unsigned digits = 6, period = 30;
  std::string why_or_label = "";
};

// Names each parameterized case by its description in gtest's output.
void PrintTo(const Parse& p, std::ostream* os) { *os << p.what; }

class ParseTotpTest : public testing::TestWithParam<Parse> {};

TEST_P(ParseTotpTest, ReadsTheFormOrSaysWhy) {
  const Parse& p = GetParam();
  Totp totp;
  std::string why;
  const bool ok = ParseTotp(p.text, totp, why);
  // A refusal must contain the expected fragment and stay under 200 characters, even for the
  // 100000-character line.
  if (p.secret.empty()) {
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find(p.why_or_label), std::string::npos) << why;
    EXPECT_LT(why.size(), 200u);
    return;
  }
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(std::string_view(totp.secret), p.secret);
  EXPECT_EQ(totp.hash, p.hash);
  EXPECT_EQ(totp.digits, p.digits);
  EXPECT_EQ(totp.period, p.period);
  // The label is compared too, so forms without one must leave it empty.
  EXPECT_EQ(totp.label, p.why_or_label);
}

// Bare secrets come back upper-cased with spaces and padding removed; URIs decode %-escapes in the
// label and secret; the key= form takes step and size as period and digits.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseTotpTest,
    testing::Values(
        Parse{"bare base32", "JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV"},
        Parse{"bare, lower case, spaced and padded", " jbsw y3dp ehpk 3pxp jbsw== ",
              "JBRHI0BCWULT3DMSVBNY"},
        Parse{"URI with every parameter",
              "otpauth://totp/ACME%20Co:john%40example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME"
              "&algorithm=SHA256&digits=8&period=60",
              "JBFHX9CSUMMI2IFV", TotpHash::kSha256, 8, 60, "ACME Co:john@example.com"},
        Parse{"URI, scheme and algorithm in other case",
              "OTPAUTH://TOTP/x?algorithm=sha512&secret=jbakq3syrdoz7pza", "JBFHX9CSUMMI2IFV",
              TotpHash::kSha512, 6, 30, "x"},
        Parse{"URI with a padded, escaped secret",
              "otpauth://totp/?secret=JBRHI0BCWULT3DMSVBNY%3D%3D&image=x", "JBRHI0BCWULT3DMSVBNY"},
        Parse{"KeePassXC", "key=JBFHX9CSUMMI2IFV&step=45&size=7", "JBFHX9CSUMMI2IFV",
              TotpHash::kSha1, 7, 45},
        Parse{"KeePassXC, key alone", "key=JBFHX9CSUMMI2IFV", "JBFHX9CSUMMI2IFV"}));

// For refusals, the 6 and 30 are placeholders the test ignores; only the last string, which must
// appear in the reason, matters.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseTotpTest,
    testing::Values(
        Parse{"not base32", "JBSWY3DPEHPK3PX1", "", {}, 6, 30, "not base32"},
        Parse{"a length that ends inside a byte", "JBSWY3DPE", "", {}, 6, 30, "length"},
        Parse{"empty", "   ", "", {}, 6, 30, "empty"},
        Parse{"padding alone", "====", "", {}, 6, 30, "empty"},
        Parse{"HOTP", "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1", "", {}, 6, 30, "HOTP"},
        Parse{"another scheme", "otpauth://steam/x?secret=JBFHX9CSUMMI2IFV", "", {}, 6, 30,
              "not an otpauth://totp/"},
        Parse{"no parameters", "otpauth://totp/JBFHX9CSUMMI2IFV", "", {}, 6, 30, "no parameters"},
        Parse{"no secret", "otpauth://totp/x?digits=6", "", {}, 6, 30, "no secret="},
        Parse{"unknown parameter", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&encoder=steam", "",
              {}, 6, 30, "unsupported parameter \"encoder\""},
        Parse{"given twice", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&secret=GEZDGNBV", "", {},
              6, 30, "given twice"},
        Parse{"MD5", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5", "", {}, 6, 30,
              "algorithm"},
        Parse{"5 digits", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=5", "", {}, 6, 30,
              "digits"},
        Parse{"9 digits", "key=JBFHX9CSUMMI2IFV&size=9", "", {}, 6, 30, "digits"},
        Parse{"digits not a number", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=6x", "",
              {}, 6, 30, "digits"},
        Parse{"period 0", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0", "", {}, 6, 30,
              "period"},
        Parse{"period that overflows",
              "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=99999999999999999999", "", {}, 6,
              30, "period"},
        Parse{"negative step", "key=JBFHX9CSUMMI2IFV&step=-30", "", {}, 6, 30, "period"},
        Parse{"URI names in KeePassXC's form", "key=JBFHX9CSUMMI2IFV&digits=8", "", {}, 6, 30,
              "unsupported parameter"},
        Parse{"cut %-escape", "otpauth://totp/x?secret=JBFHX9CSUMMI2IFV%3", "", {}, 6, 30,
              "%-escape"},
        Parse{"bad %-escape in the label", "otpauth://totp/%zz?secret=JBFHX9CSUMMI2IFV", "", {},
              6, 30, "%-escape"},
        Parse{"NUL in the secret", std::string("JBSWY3DP\0EHPK3PXP", 17), "", {}, 6, 30,
              "not base32"},
        Parse{"a secret too long", std::string(1032, 'A'), "", {}, 6, 30, "longer than"},
        Parse{"a line too long", "otpauth://totp/" + std::string(100000, 'x') + "?secret=AA", "",
              {}, 6, 30, "longer than"}));

struct Comment {
  const char* what;
  std::string comment;
  // Line numbers count from 1, as the import's line case shows with its second line.
  std::vector<std::size_t> lines;    // of the lines found
  std::vector<bool> usable;          // each of them
};

TEST(FindTotps, FindsTheSecretLinesInOrder) {
  // A line with TOTP: in any case and with leading spaces, an otpauth URI, or key= counts as a
  // secret line, while secret: does not; a broken line is still listed, with its error set.
  const Comment cases[] = {
      {"none", "just a note\nsecret: JBFHX9CSUMMI2IFV\n", {}, {}},
      {"empty", "", {}, {}},
      {"import's line",
       "Custom: x\nTOTP: otpauth://totp/a?secret=JBFHX9CSUMMI2IFV\n",
       {2},
       {true}},
      {"three forms, one broken",
       "  totp:  JBFHX9CSUMMI2IFV\r\nnote\n otpauth://totp/a?secret=1\nkey=GEZDGNBV",
       {1, 3, 4},
       {true, false, true}},
      {"an empty TOTP line", "TOTP:\n", {1}, {false}},
  };
  for (const Comment& c : cases) {
    const std::vector<TotpLine> found = FindTotps(c.comment);
    ASSERT_EQ(found.size(), c.lines.size()) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].line, c.lines[i]) << c.what;
      EXPECT_EQ(found[i].error.empty(), c.usable[i]) << c.what << ": " << found[i].error;
    }
  }
}

TEST(FindTotps, StopsAfterItsLimitAndSurvivesAHugeComment) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "TOTP: JBFHX9CSUMMI2IFV\n";
  // 1000 secret lines yield only kMaxTotpLines entries.
  EXPECT_EQ(FindTotps(many).size(), kMaxTotpLines);
  // One long line of markers and a million short lines: read once each.
  const std::string wide = "otpauth://" + std::string(16 << 20, '?');
  ASSERT_EQ(FindTotps(wide).size(), 1u);
  EXPECT_FALSE(FindTotps(wide)[0].error.empty());
  EXPECT_TRUE(FindTotps(std::string(1 << 20, '\n')).empty());
}

TEST(TotpUri, SpellsOutEveryParameterAndReadsBack) {
  Totp totp;
  totp.secret = "JBFHX9CSUMMI2IFV";
  totp.hash = TotpHash::kSha512;
  totp.digits = 7;
  totp.period = 45;
  // The label is percent-encoded byte by byte: é becomes its two UTF-8 bytes %C3%A9, and space, &,
  // / and ? are escaped too, so parsing the URI back gives the same label and fields.
  const Secret uri = TotpUri(totp, "Café & Co/1?");
  EXPECT_EQ(uri,
            "otpauth://totp/Caf%C3%A9%20%26%20Co%2F1%3F?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512"
            "&digits=7&period=45");
  Totp back;
  std::string why;
  ASSERT_TRUE(ParseTotp(uri, back, why)) << why;
  EXPECT_EQ(back.label, "Café & Co/1?");
  EXPECT_EQ(back.secret, totp.secret);
  EXPECT_EQ(back.hash, totp.hash);
  EXPECT_EQ(back.digits, totp.digits);
  EXPECT_EQ(back.period, totp.period);
}

TEST(ReplaceTotpLine, ReplacesTheFirstSecretLineOrAddsOne) {
  const struct {
    const char* comment;
    const char* expected;
  } cases[] = {
      {"", "NEW"},
      {"a note", "a note\nNEW"},
      {"a note\n", "a note\nNEW"},
      {"a\nTOTP: AAAA\nkey=BBBB\nb", "a\nNEW\nkey=BBBB\nb"},
      {"otpauth://totp/x?secret=broken\n", "NEW\n"},
  };
  // The first secret line is replaced even when broken, and later ones are kept; with none, NEW is
  // added on a new line, reusing a final line end rather than doubling it, and an empty comment
  // becomes NEW alone.
  for (const auto& c : cases) EXPECT_EQ(std::string_view(ReplaceTotpLine(c.comment, "NEW")), c.expected) << c.comment;
}

}  // namespace

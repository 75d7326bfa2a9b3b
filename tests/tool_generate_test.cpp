// kessvald-tool generate: random passwords from the asked alphabet.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "store/stamp.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// Default generate prints 20 characters and a line feed, so out.size() is 21 and the first
// character outside alnum and symbols is that line feed, at index 20.
TEST(Generate, DrawsFromTheAskedAlphabet) {
  TempDir dir;
  const std::string alnum =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string symbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  const Outcome plain = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate"}));
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.out.size(), 21u);
  EXPECT_EQ(plain.out.find_first_not_of(alnum + symbols), 20u);
  const Outcome again = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate"}));
  // A second draw is expected to differ from the first.
  EXPECT_NE(again.out, plain.out);

  // 1000 characters use symbols, unless told not to.
  const Outcome longer = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "1000"}));
  EXPECT_EQ(longer.out.size(), 1001u);
  EXPECT_NE(longer.out.find_first_of(symbols), std::string::npos);
  const Outcome no_symbols =
      RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "1000", "--no-symbols"}));
  EXPECT_EQ(no_symbols.out.size(), 1001u);
  EXPECT_EQ(no_symbols.out.find_first_not_of(alnum), 1000u);
  // Without --save, generate writes nothing: no store folder "bin" appears in the working folder.
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

// The args go after "generate"; every character must lie in alphabet, and each set in each must
// give at least one character, so an empty each checks only the alphabet.
struct ClassCase {
  std::vector<std::string> args;
  std::string alphabet;       // every character comes from here
  std::vector<std::string> each;  // and at least one from each of these
};

class GenerateClasses : public testing::TestWithParam<ClassCase> {};

// The length equals the number of classes, e.g. 2 for digit,upper, so one character of each class
// fills the password exactly; a draw from the union alone would miss a class on some of the 40
// runs.
TEST_P(GenerateClasses, DrawsAtLeastOneOfEachChosenClass) {
  TempDir dir;
  std::vector<std::string> args = {"generate"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // Short passwords, many times: one of each class must hold every time.
  for (int i = 0; i < 40; ++i) {
    const Outcome got = RunTool(dir.path(), "", WithKeys(kA, {}, args));
    ASSERT_EQ(got.status, 0) << got.err;
    // Drops the trailing line feed before checking.
    const std::string password = got.out.substr(0, got.out.size() - 1);
    EXPECT_EQ(password.find_first_not_of(GetParam().alphabet), std::string::npos) << password;
    for (const std::string& set : GetParam().each)
      EXPECT_NE(password.find_first_of(set), std::string::npos) << password << " lacks " << set;
  }
}

const std::string kLower = "abcdefghijklmnopqrstuvwxyz", kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                  kDigit = "0123456789";

// The second case's alphabet lacks l, o, I, O, 0 and 1, which --exclude-similar leaves out, yet
// each of the three classes still appears in 3 characters; the third case checks only that all 4
// characters are symbols.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateClasses,
    testing::Values(
        ClassCase{{"--classes", "digit,upper", "--length", "2"}, kDigit + kUpper, {kDigit, kUpper}},
        ClassCase{{"--classes", "lower,upper,digit", "--length", "3", "--exclude-similar"},
                  "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789",
                  {kLower, kUpper, kDigit}},
        ClassCase{{"--classes", "symbol", "--length", "4"}, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
                  {}}));

// With no --classes the default has 4 classes, so a length of 3 is refused with status 2; an
// unknown class name is refused with status 2 too.
TEST(Generate, RefusesFewerCharactersThanClasses) {
  TempDir dir;
  const Outcome got = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "3"}));
  EXPECT_EQ(got.err, "--length must be at least the number of classes, 4\n");
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--classes", "colour"})).status, 2);
}

// The strength zxcvbn gives what was printed, in KeePassXC's words.
TEST(Generate, ShowsTheStrengthOfWhatItPrints) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    const char* word;
  } cases[] = {{{"generate", "--length", "4", "--classes", "digit"}, "poor"},
               {{"generate", "--length", "40"}, "excellent"}};
  for (const auto& c : cases) {
    const Outcome got = RunTool(dir.path(), "", WithKeys(kA, {}, c.args));
    ASSERT_EQ(got.status, 0);
    // The whole of stderr must be the one strength line, with one decimal of bits and the expected
    // word.
    EXPECT_TRUE(std::regex_match(
        got.err, std::regex("strength: [0-9]+\\.[0-9] bits \\(" + std::string(c.word) + "\\)\n")))
        << got.err;
  }
}

TEST(Generate, PassphraseFromTheShippedWordList) {
  TempDir dir;
  const Outcome got = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--words", "6"}));
  ASSERT_EQ(got.status, 0);
  // 77.5 bits is 6 words times log2 of 7776, the size of the EFF large list: 6 × 12.925 ≈ 77.55,
  // printed as 77.5.
  EXPECT_TRUE(std::regex_match(
      got.err, std::regex("entropy: 77\\.5 bits\nstrength: [0-9]+\\.[0-9] bits \\([a-z]+\\)\n")))
      << got.err;
  std::string list = "\n";  // so that every word stands between two line feeds
  list += Slurp(fs::path(KESSVALD_SOURCE_DIR) / "tools/wordlist/eff_large_wordlist.txt");
  std::size_t words = 0;
  // Splits the output at spaces and the final line feed; each word must appear as a whole line of
  // the list, and the count must be 6.
  for (std::size_t at = 0; at < got.out.size(); ++words) {
    const std::size_t end = got.out.find_first_of(" \n", at);
    const std::string word = got.out.substr(at, end - at);
    EXPECT_NE(list.find("\n" + word + "\n"), std::string::npos) << word;
    at = end + 1;
  }
  EXPECT_EQ(words, 6u);
}

TEST(Generate, SavesAsThePasswordOfARecord) {
  TempDir dir;
  timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  const Outcome saved = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--save", "Mail box"}));
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, "");
  EXPECT_EQ(saved.err, "Saved the password of \"Mail box\".\n");
  const Outcome shown = RunTool(dir.path(), "", WithKeys(kA, {}, {"show", "Mail box", "--field", "pswd", "--field", "time"}));
  // Two lines, password then time: a line feed at index 20 means a 20-character password.
  ASSERT_EQ(shown.out.find('\n'), 20u) << shown.out;
  ASSERT_TRUE(shown.out.ends_with('\n')) << shown.out;
  // Stamped: the stamp's text sorts as the time it tells.
  const std::string stamp = shown.out.substr(21, shown.out.size() - 22);
  EXPECT_LE(TimeStamp(before), stamp);
  EXPECT_LE(stamp, TimeStamp(after));

  // --force lets the record's existing password be replaced, and --print also writes the new
  // passphrase to stdout, which show must then return.
  const Outcome printed = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--save", "Mail box", "--force", "--print", "--words", "3"}));
  EXPECT_EQ(RunTool(dir.path(), "", WithKeys(kA, {}, {"show", "Mail box", "--field", "pswd"})).out, printed.out);
  // A store written under kA is refused under kB before any write.
  const Outcome wrong = RunTool(dir.path(), "", WithKeys(kB, {}, {"generate", "--save", "Mail box"}));
  EXPECT_EQ(wrong.err, "the key reads no record of this store; wrong key?\n");
  EXPECT_EQ(wrong.status, 1);
}

}  // namespace

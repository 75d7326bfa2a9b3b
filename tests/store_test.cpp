// Unit tests for the record store: cipher, text rules, layout and field access.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/cipher.h"
#include "store/key.h"
#include "store/stamp.h"
#include "store/store.h"
#include "store/text.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string Decrypt(std::string_view cipher) {
  Secret plain;
  EXPECT_TRUE(DeCoder(cipher, plain));
  return std::string(plain);
}

}  // namespace

// ---- cipher ----------------------------------------------------------------

TEST(Cipher, DesKnownAnswer) {
  SetKey(Unhex("133457799bbcdff1"));
  std::string out;
  ASSERT_TRUE(Coder(Unhex("0123456789abcdef"), out));
  EXPECT_EQ(Hex(out), "85e813540f0ab405");
}

TEST(Cipher, FillsWithSpacesToWholeBlocks) {
  SetKey("kessvald");
  struct Case {
    std::string value;
    std::size_t stored;
  } cases[] = {
      {"", 0},          {"1234567", 8},        {"12345678", 8},
      {"123456789", 16}, {"\xC3\xA9\xC3\xA9\xC3\xA9", 8},  // three 2-byte characters
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(Coder(c.value, out)) << c.value;
    EXPECT_EQ(out.size(), c.stored) << c.value;
    std::string expected = c.value;
    expected.append(c.stored - c.value.size(), ' ');
    EXPECT_EQ(Decrypt(out), expected) << c.value;
  }
}

TEST(Cipher, EncryptsBlockByBlock) {
  SetKey("kessvald");
  std::string one, two;
  ASSERT_TRUE(Coder("abcdefgh", one));
  ASSERT_TRUE(Coder("abcdefghabcdefgh", two));
  EXPECT_EQ(two, one + one);  // ECB: equal blocks, equal ciphertext
}

TEST(Cipher, KeyMustBeEightBytes) {
  std::string out;
  Secret plain;
  for (const char* key : {"", "short", "ninebytes", "\xC3\xA9" "abcdefg"}) {
    SetKey(key);
    EXPECT_FALSE(KeyFits(gKey)) << key;
    EXPECT_FALSE(Coder("value", out)) << key;
    EXPECT_FALSE(DeCoder("12345678", plain)) << key;
  }
}

TEST(Cipher, ParityBitsAreIgnored) {
  SetKey("kessvald");
  std::string out;
  ASSERT_TRUE(Coder("password", out));
  SetKey("jdrrwamd");  // every byte with its lowest bit flipped
  EXPECT_EQ(Decrypt(out), "password");
}

TEST(Cipher, DecoderRejectsBadInput) {
  SetKey("kessvald");
  std::string out;
  ASSERT_TRUE(Coder("password", out));
  Secret plain;
  EXPECT_FALSE(DeCoder(out.substr(0, 7), plain));  // not a whole block
  SetKey("otherkey");
  // Under another key the bytes decrypt to noise, which is not UTF-8 here.
  EXPECT_FALSE(DeCoder(out, plain));
  EXPECT_TRUE(plain.empty());
}

TEST(Key, GivenKeyIsTakenAsItStandsAndBlanked) {
  char given[] = "any length";
  std::string error;
  ASSERT_TRUE(TakeKey({given, sizeof given - 1}, error));
  EXPECT_EQ(gKey, "any length");
  EXPECT_EQ(std::string(given, sizeof given - 1), std::string(sizeof given - 1, '\0'));
  SetKey("");
}

TEST(Key, DefaultKeySettingMustBeEightAscii) {
  struct Case {
    const char* setting;
    bool taken;
  } cases[] = {
      {"kessvald", true}, {"kessval", false}, {"kessvalds", false}, {"kessva\xC3\xA9", false}};
  for (const Case& c : cases) {
    setenv(kDefaultKeyVariable, c.setting, 1);
    std::string error;
    EXPECT_EQ(TakeKey({}, error), c.taken) << c.setting;
    EXPECT_EQ(error, c.taken ? ""
                             : "Default key setting KESSVALD_DEFAULT_KEY must be 8 ASCII "
                               "characters.")
        << c.setting;
    if (c.taken) {
      EXPECT_EQ(gKey, c.setting);
    }
  }
  // Empty counts as unset: the built-in setting is used.
  setenv(kDefaultKeyVariable, "", 1);
  std::string error;
  EXPECT_TRUE(TakeKey({}, error));
  EXPECT_TRUE(KeyFits(gKey));
  unsetenv(kDefaultKeyVariable);
  SetKey("");
}

// ---- time stamp ------------------------------------------------------------

TEST(TimeStamp, FormatAndMicroseconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    timespec when;
    const char* text;
  } cases[] = {
      {{1655112345, 123456789}, "2022-06-13 09:25:45.123456"},
      {{1655112345, 1000}, "2022-06-13 09:25:45.000001"},
      {{1655112345, 999}, "2022-06-13 09:25:45"},  // below one microsecond
      {{1655112345, 0}, "2022-06-13 09:25:45"},
      {{0, 500000000}, "1970-01-01 00:00:00.500000"},
      {{-30690714855, 0}, "0997-06-13 09:25:45"},  // the year is always four digits
  };
  for (const Case& c : cases) EXPECT_EQ(TimeStamp(c.when), c.text);
}

TEST(TimeStamp, UsesLocalTime) {
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(TimeStamp({1655112345, 0}), "2022-06-13 11:25:45");
  setenv("TZ", "UTC", 1);
  tzset();
}

// ---- text rules ------------------------------------------------------------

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

TEST(Text, TrimRemovesExactlyTheWhiteSpaceSet) {
  const char* removed[] = {"\t", "\n", "\v", "\f", "\r", "\x1C", "\x1F", " ",
                           "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
                           "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                           "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (const char* space : removed) {
    const std::string s = std::string(space) + "a b" + space + space;
    EXPECT_EQ(TrimSpace(s), "a b") << Hex(space);
  }
  const std::string kept[] = {"\xE2\x80\x8B", "\xEF\xBB\xBF", std::string(1, '\0'), "\x1B",
                              "\xE2\x80\x8B "};
  for (const std::string& s : kept) {
    const std::string padded = " " + s;
    EXPECT_EQ(TrimSpace(padded), TrimSpace(s)) << Hex(s);
    EXPECT_FALSE(TrimSpace(s).empty()) << Hex(s);
  }
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

// ---- layout and field access -----------------------------------------------

TEST(Digest, Md5KnownAnswers) {
  EXPECT_EQ(mdfive(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(mdfive("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(mdfive("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_NE(mdfive("Bank"), mdfive("Bank "));
  EXPECT_NE(mdfive("Bank"), mdfive("bank"));
}

TEST(Layout, FieldPaths) {
  EXPECT_EQ(FieldPath("abc", ".pbn"), "bin/abc/abc.pbn");
  EXPECT_EQ(FieldPath("abc", ".pbph"), "bin/abc/abc.pbph");
}

// Runs each test in a fresh working directory with a store folder.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_.path());
    SetKey("kessvald");
    ASSERT_EQ(BaseContur(), StoreState::kCreated);
  }
  void TearDown() override { fs::current_path(old_); }

  static fs::path File(std::string_view name, std::string_view ext) {
    return FieldPath(mdfive(name), ext);
  }

  TempDir dir_;
  fs::path old_;
};

TEST_F(StoreTest, StoreFolderIsCreatedOnce) {
  EXPECT_EQ(fs::status("bin").permissions(), fs::perms::owner_all);
  EXPECT_EQ(BaseContur(), StoreState::kExists);
  fs::rename("bin", "real");
  fs::create_directory_symlink("real", "bin");
  EXPECT_EQ(BaseContur(), StoreState::kExists);
  fs::remove("bin");
  std::ofstream("bin") << "x";
  EXPECT_EQ(BaseContur(), StoreState::kFailed);
}

TEST_F(StoreTest, ValuesRoundTripTrimmed) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "  s3cret \t"), SaveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "pswd"), "s3cret");
  ASSERT_EQ(SavePswd("Bank", "site", "   "), SaveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "site"), "");
  EXPECT_TRUE(fs::exists(File("Bank", ".pbs")));
  // Stored as typed: the spaces are in the ciphertext.
  EXPECT_EQ(Decrypt(Slurp(File("Bank", ".pbp"))), "  s3cret \t      ");
}

TEST_F(StoreTest, NamesDifferingInSpaceHaveTwoSlotsButReadAlike) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Bank ", "name", "Bank "), SaveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "name"), GetInfo(mdfive("Bank "), "name"));
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  EXPECT_EQ(slots.size(), 2u);
}

TEST_F(StoreTest, OverwriteLeavesNothingOfTheLongerValue) {
  ASSERT_EQ(SavePswd("Bank", "comment", std::string(100, 'x')), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Bank", "comment", "short"), SaveStatus::kOk);
  EXPECT_EQ(fs::file_size(File("Bank", ".pbc")), 8u);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "comment"), "short");
}

TEST_F(StoreTest, FirstWriteCreatesFolderAndOneFile) {
  umask(0);
  ASSERT_EQ(SavePswd("", "phone", "555"), SaveStatus::kOk);  // the empty name has a slot too
  umask(022);
  const fs::path folder = fs::path("bin") / mdfive("");
  std::vector<fs::path> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], File("", ".pbph"));
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(entries[0]).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreTest, InvalidKeyStoresNothing) {
  SetKey("toolongkey");
  EXPECT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kKeyError);
  EXPECT_FALSE(fs::exists(fs::path("bin") / mdfive("Bank")));
}

TEST_F(StoreTest, LinkedFieldFileIsRead) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  fs::create_symlink(fs::absolute(File("Bank", ".pbn")), File("Bank", ".pbd"));
  EXPECT_EQ(GetInfo(mdfive("Bank"), "desc"), "Bank");
}

TEST_F(StoreTest, StrayFileReadsEmptyAndIsEnumerated) {
  std::ofstream("bin/stray") << "12345678";
  std::ofstream("bin/.hidden") << "";
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  EXPECT_EQ(GetInfo("stray", "name"), "");
  std::vector<std::string> slots;
  ASSERT_TRUE(EnumerateSlots(slots));
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<std::string>{".hidden", mdfive("Bank"), "stray"}));
}

TEST_F(StoreTest, EnumerationFailsWithoutStore) {
  fs::remove("bin");
  std::vector<std::string> slots{"old"};
  EXPECT_FALSE(EnumerateSlots(slots));
  EXPECT_TRUE(slots.empty());
}

TEST_F(StoreTest, FailedWriteKeepsOldValueAndLeavesNoTemporaryFile) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "old"), SaveStatus::kOk);
  const fs::path folder = fs::path("bin") / mdfive("Bank");
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const SaveStatus status = SavePswd("Bank", "pswd", "a value longer than eight bytes");
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(status, SaveStatus::kFsError);
  EXPECT_EQ(GetInfo(mdfive("Bank"), "pswd"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(StoreTest, WriteFailsWhereTheLayoutIsBlocked) {
  fs::create_directories(File("Bank", ".pbp"));  // a folder where the field file goes
  EXPECT_EQ(SavePswd("Bank", "pswd", "x"), SaveStatus::kFsError);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path("bin") / mdfive("Bank")),
                          fs::directory_iterator()),
            1);
  std::ofstream(fs::path("bin") / mdfive("Stray")) << "";  // a file where the slot folder goes
  EXPECT_EQ(SavePswd("Stray", "pswd", "x"), SaveStatus::kFsError);
}

TEST_F(StoreTest, WriteNeverFollowsALinkedSlotFolder) {
  fs::create_directory("outside");
  fs::create_directory_symlink(fs::absolute("outside"), fs::path("bin") / mdfive("Bank"));
  EXPECT_EQ(SavePswd("Bank", "pswd", "x"), SaveStatus::kFsError);
  EXPECT_TRUE(fs::is_empty("outside"));
}

TEST_F(StoreTest, RemovalDeletesTheTreeButNotWhatLinksPointTo) {
  ASSERT_EQ(SavePswd("Bank", "name", "Bank"), SaveStatus::kOk);
  const fs::path folder = fs::path("bin") / mdfive("Bank");
  fs::create_directories(folder / "sub" / "deeper");
  std::ofstream(folder / "sub" / "deeper" / "f") << "x";
  fs::create_directory("outside");
  std::ofstream("outside/keep") << "x";
  fs::create_directory_symlink(fs::absolute("outside"), folder / "link");
  EXPECT_TRUE(RemoveSlot(mdfive("Bank")));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists("outside/keep"));
  EXPECT_FALSE(RemoveSlot(mdfive("Bank")));  // already gone
}

TEST_F(StoreTest, RemovalRefusesFilesAndLinks) {
  std::ofstream("bin/stray") << "x";
  EXPECT_FALSE(RemoveSlot("stray"));
  EXPECT_TRUE(fs::exists("bin/stray"));
  fs::create_directory("outside");
  std::ofstream("outside/keep") << "x";
  fs::create_directory_symlink(fs::absolute("outside"), "bin/link");
  EXPECT_FALSE(RemoveSlot("link"));
  EXPECT_TRUE(fs::exists("bin/link"));
  EXPECT_TRUE(fs::exists("outside/keep"));
}

// kessvald-tool's command line, keys, check and generate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "store/layout.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// A store left with mixed keys by a key change in the interactive program.
class MixedStore : public testing::Test {
 protected:
  void SetUp() override {
    SaveRecord(dir_.path(), kA, "Alpha", {{"name", "Alpha"}, {"pswd", "one"}, {"site", "a.example"}});
    SaveRecord(dir_.path(), kA, "Beta", {{"name", "Beta"}, {"pswd", "two"}});
    SaveRecord(dir_.path(), kB, "Beta", {{"email", "beta@example.org"}});
    SaveRecord(dir_.path(), kB, "Gamma", {{"name", "Gamma"}, {"pswd", "three"}});
  }
  static std::string Path(std::string_view name) { return "bin/" + mdfive(name); }
  TempDir dir_;
};

TEST_F(MixedStore, CheckReportsExactlyWhatDoesNotRead) {
  const Outcome a = RunTool(dir_.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_EQ(a.out, Lines({Path("Gamma") + ": unreadable name, pswd",
                          Path("Beta") + " \"Beta\": unreadable email",
                          "Records: 3, fields read: 5, fields unreadable: 3."}));
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(a.status, 1);

  // Alpha's and Beta's names do not read under B: their order is the file
  // system's, so the lines are compared as a set.
  const Outcome b = RunTool(dir_.path(), "", WithKeys(kB, {}, {"check"}));
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = b.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(b.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "Records: 3, fields read: 3, fields unreadable: 5.");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected{Path("Alpha") + ": unreadable name, pswd, site",
                                    Path("Beta") + ": unreadable name, pswd"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(b.status, 1);
}

TEST(Check, ReportsStrayEntriesAndPassesAWholeStore) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}, {"comment", "fine"}});
  std::ofstream(dir.path() / "bin" / "notes.txt") << "stray";
  fs::create_directory_symlink(mdfive("Alpha"), dir.path() / "bin" / "zlink");
  const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  std::vector<std::string> stray{"bin/notes.txt: not a slot folder", "bin/zlink: not a slot folder"};
  const std::string summary = "Records: 1, fields read: 2, fields unreadable: 0.\n";
  ASSERT_TRUE(o.out.ends_with(summary)) << o.out;
  EXPECT_TRUE(o.out == Lines(stray) + summary ||
              o.out == Lines({stray[1], stray[0]}) + summary) << o.out;
  EXPECT_EQ(o.status, 0);
}

TEST(Check, WithoutAStoreFolder) {
  TempDir dir;
  const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_EQ(o.err, "Store folder \"bin\" cannot be read.\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

TEST(ToolKeys, RefusesKeysThatAreNotEightBytesOfUtf8) {
  TempDir dir;
  for (std::string key : {"short", "toolongkey", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8", "k\xc3\xa9y12345"}) {
    const Outcome o = RunTool(dir.path(), "", WithKeys(key, {}, {"check"}));
    EXPECT_EQ(o.err, "Key must be exactly 8 bytes in UTF-8.\n") << key;
    EXPECT_EQ(o.status, 2) << key;
  }
  // Eight bytes, one of them a two-byte character: the store reads under it.
  const std::string key = "k\xc3\xa9y1234";
  SaveRecord(dir.path(), key, "Alpha", {{"name", "Alpha"}});
  const Outcome o = RunTool(dir.path(), "", WithKeys(key, {}, {"export"}));
  EXPECT_NE(o.out.find("\"name\": \"Alpha\""), std::string::npos) << o.out;
  EXPECT_EQ(o.status, 0);
}

TEST(ToolKeys, WithoutKessvaldKeyAndNoTerminalTheDefaultSettingIsUsed) {
  TempDir dir;
  SaveRecord(dir.path(), kB, "Alpha", {{"name", "Alpha"}});
  RunOptions o;
  o.args = {"check"};
  o.env = {{"KESSVALD_DEFAULT_KEY", std::string(kB)}};
  const Outcome ok = RunTool(dir.path(), "ignored\n", o);
  EXPECT_EQ(ok.out, "Records: 1, fields read: 1, fields unreadable: 0.\n");
  EXPECT_EQ(ok.status, 0);
  o.env = {{"KESSVALD_DEFAULT_KEY", "too long default"}};
  const Outcome bad = RunTool(dir.path(), "", o);
  EXPECT_EQ(bad.err, "Default key setting KESSVALD_DEFAULT_KEY must be 8 ASCII characters.\n");
  EXPECT_EQ(bad.status, 2);
}

TEST(ToolCommandLine, UsageHelpAndFolder) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}});
  struct Case {
    std::vector<std::string> args;
    int status;
  } const cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"check", "--bogus"}, 2},
      {{"export", "--format", "xml"}, 2},
      {{"import"}, 2},
      {{"generate", "--length", "0"}, 2},
      {{"-C", "no such folder", "check"}, 2},
      {{"--help"}, 0},
      {{"rekey", "--help"}, 0},
  };
  for (const Case& c : cases) {
    const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, c.args));
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args) << o.err;
    if (c.status == 0) {
      EXPECT_NE(o.out.find("Usage:"), std::string::npos);
    } else {
      EXPECT_NE(o.err, "");
    }
  }
  const Outcome in = RunTool(dir.path().parent_path(), "",
                             WithKeys(kA, {}, {"-C", dir.path().filename().string(), "check"}));
  EXPECT_EQ(in.out, "Records: 1, fields read: 1, fields unreadable: 0.\n");
}

TEST(ToolCommandLine, OneRunAtATimeInAFolder) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}});
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const Outcome busy = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_EQ(busy.err, "Another kessvald-tool is working in this folder.\n");
  EXPECT_EQ(busy.status, 1);
  close(fd);
  EXPECT_EQ(RunTool(dir.path(), "", WithKeys(kA, {}, {"check"})).status, 0);
}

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
  EXPECT_NE(again.out, plain.out);

  // 1000 characters use symbols, unless told not to.
  const Outcome longer = RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "1000"}));
  EXPECT_EQ(longer.out.size(), 1001u);
  EXPECT_NE(longer.out.find_first_of(symbols), std::string::npos);
  const Outcome no_symbols =
      RunTool(dir.path(), "", WithKeys(kA, {}, {"generate", "--length", "1000", "--no-symbols"}));
  EXPECT_EQ(no_symbols.out.size(), 1001u);
  EXPECT_EQ(no_symbols.out.find_first_not_of(alnum), 1000u);
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

}  // namespace

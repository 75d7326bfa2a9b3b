// kessvald-tool check: which fields a key reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "store/layout.h"
#include "store/store.h"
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
  // A link to a folder reads as the console reads it: a record of its own.
  // Its fields are named by Alpha's slot, not by "zlink": it holds none of its own.
  std::vector<std::string> stray{"bin/notes.txt: not a slot folder",
                                 "bin/zlink: a link to a folder\nbin/zlink: a slot folder without fields"};
  const std::string summary = "Records: 2, fields read: 2, fields unreadable: 0.\n";
  ASSERT_TRUE(o.out.ends_with(summary)) << o.out;
  EXPECT_TRUE(o.out == Lines(stray) + summary ||
              o.out == Lines({stray[1], stray[0]}) + summary) << o.out;
  EXPECT_EQ(o.status, 0);
}

// Names from the store reach the terminal with their control characters
// escaped: a stored ESC sequence cannot rewrite the screen.
TEST(Check, EscapesControlCharactersInNames) {
  TempDir dir;
  const std::string name = "Evil\x1b]0;title\x07\xc2\x9b";
  SaveRecord(dir.path(), kA, name, {{"name", name}});
  SaveRecord(dir.path(), kB, name, {{"pswd", "other key"}});
  std::ofstream(dir.path() / "bin" / "odd\xff\x1b") << "stray";
  const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_TRUE(o.out.find("bin/" + mdfive(name) + " \"Evil\\x1b]0;title\\x07\\xc2\\x9b\": "
                         "unreadable pswd\n") != std::string::npos)
      << o.out;
  EXPECT_TRUE(o.out.find("bin/odd\\xff\\x1b: not a slot folder\n") != std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\x1b'), std::string::npos);
}

// A killed save leaves a temporary file holding a value never confirmed.
TEST(Check, ReportsTemporaryFilesOfKilledSaves) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}, {"pswd", "one"}});
  const std::string slot = mdfive("Alpha"), temp = "." + slot + ".pbp.tmp4242";
  WriteFile(dir.path() / "bin" / slot / temp, "not confirmed");
  WriteFile(dir.path() / "bin" / slot / "notes", "not a temporary file");
  const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_EQ(o.out, Lines({"bin/" + slot + "/" + temp + ": temporary file of an interrupted save",
                          "Records: 1, fields read: 2, fields unreadable: 0."}));
  EXPECT_EQ(o.status, 0);
}

// Slot folders a command looking a name up cannot see as records: one not
// named by the digest of the name it holds, a rest without a name, an
// empty one. Two have no name, so their order is the file system's.
TEST(Check, ReportsSlotFoldersThatHoldNoRecordOfTheirName) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}, {"comment", "fine"}});
  SaveRecord(dir.path(), kA, "Target", {{"name", "Mail"}});
  SaveRecord(dir.path(), kA, "Rest", {{"pswd", "left"}});
  fs::create_directory(dir.path() / "bin" / mdfive("Empty"));
  const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  const std::string rest = "bin/" + mdfive("Rest") + ": fields without a name, the rest of a write cut short\n";
  const std::string empty = "bin/" + mdfive("Empty") + ": a slot folder without fields\n";
  const std::string after = Lines({"bin/" + mdfive("Target") + " \"Mail\": the folder's name is not the digest of the record's",
                                   "Records: 4, fields read: 4, fields unreadable: 0."});
  EXPECT_TRUE(o.out == rest + empty + after || o.out == empty + rest + after) << o.out;
  EXPECT_EQ(o.status, 0);
}

TEST(Check, WithoutAStoreFolder) {
  TempDir dir;
  const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_EQ(o.err, "Store folder \"bin\" cannot be read.\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

}  // namespace

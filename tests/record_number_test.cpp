// Records given as #N, their number in the list find prints: each command
// that takes a record's name takes the number, a record named like a number
// stays reachable by its name, and a number with no record is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string out, err;
  int status;
  std::string find = "";   // find's list afterwards, when changed
  std::string input = "";  // standard input
};

// In master-list order: "#3" (a record named like a number), Alpha, Bravo,
// numbered as find numbers them.
const std::string kList = Lines({" 0001. #3", " 0002. Alpha, a.example", " 0003. Bravo"});

class RecordNumber : public testing::Test {
 protected:
  static void Fill(const fs::path& dir) {
    SaveRecord(dir, kA, "Alpha", {{"name", "Alpha"}, {"site", "a.example"}, {"pswd", "pw a"}});
    SaveRecord(dir, kA, "Bravo", {{"name", "Bravo"}, {"pswd", "pw b"}});
    SaveRecord(dir, kA, "#3", {{"name", "#3"}, {"pswd", "pw 3"}});
  }

  static Outcome Tool(const fs::path& dir, std::vector<std::string> args,
                      std::string_view input = "") {
    return RunTool(dir, input, WithKeys(kA, {}, std::move(args)));
  }
};

const std::string kNone = "no record number 4 (find lists the records with their numbers)\n";

TEST_F(RecordNumber, TakenWhereANameIs) {
  const Case cases[] = {
      {"show", {"show", "#2", "--field", "pswd"}, "pw a\n", "", 0},
      {"leading zeros as find prints them", {"show", "#0003", "--field", "pswd"}, "pw b\n", "",
       0},
      {"a record named like a number keeps its name", {"show", "#3", "--field", "pswd"},
       "pw 3\n", "", 0},
      {"and has a number too", {"show", "#1", "--field", "pswd"}, "pw 3\n", "", 0},
      {"no such number", {"show", "#4"}, "", kNone, 1},
      {"number zero", {"show", "#0"}, "",
       "no record number 0 (find lists the records with their numbers)\n", 1},
      {"not a number", {"show", "#2x"}, "", "no record named \"#2x\"\n", 1},
      {"set", {"set", "#2", "site", "--stdin"}, "", "", 0,
       Lines({" 0001. #3", " 0002. Alpha, new.example", " 0003. Bravo"}), "new.example\n"},
      {"set makes no record of a number", {"set", "#4", "pswd", "--stdin"}, "", kNone, 1, "",
       "pw\n"},
      {"rename", {"rename", "#0002", "Zulu"}, "", "", 0,
       Lines({" 0001. #3", " 0002. Bravo", " 0003. Zulu, a.example"})},
      {"delete", {"delete", "#3", "--force"}, "", "", 0,
       Lines({" 0001. Alpha, a.example", " 0002. Bravo"})},
      {"otp", {"otp", "#2"}, "", "\"Alpha\" has no TOTP secret in its comment\n", 1},
      {"generate --save", {"generate", "--save", "#4"}, "", kNone, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Fill(dir.path());
    ASSERT_EQ(Tool(dir.path(), {"find"}).out, kList);
    const Outcome got = Tool(dir.path(), c.args, c.input);
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
    EXPECT_EQ(Tool(dir.path(), {"find"}).out, c.find.empty() ? kList : c.find) << c.what;
  }
}

// The entry a number names must have a name the key reads.
TEST_F(RecordNumber, RefusedWhenTheKeyDoesNotReadTheName) {
  TempDir dir;
  Fill(dir.path());
  SaveRecord(dir.path(), kB, "Aardvark", {{"name", "Aardvark"}, {"pswd", "pw x"}});
  // A name that does not read sorts first, as the empty name.
  const Outcome got = Tool(dir.path(), {"show", "#1"});
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "record number 1 has no name that reads under the key\n");
  EXPECT_EQ(got.status, 1);
}

}  // namespace

// export and import: round trips, the recognised exports of other password
// managers, and malformed input.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/harness.h"
#include "tests/store_fixture.h"
#include "tools/csv.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kKey = "transfer";

// The store's records as export gives them in JSON, without time stamps.
json Exported(const fs::path& dir) {
  const Outcome o = RunTool(dir, "", WithKeys(kKey, {}, {"export"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "Warning: this output holds every secret of the store in clear.\n");
  json all = json::parse(o.out);
  for (json& r : all) r.erase("time");
  return all;
}

Outcome Import(const fs::path& dir, std::string_view text, std::vector<std::string> args = {}) {
  WriteFile(dir / "in.txt", text);
  args.insert(args.begin(), {"import", "in.txt"});
  return RunTool(dir, "", WithKeys(kKey, {}, args));
}

class Transfer : public testing::Test {
 protected:
  void SetUp() override {
    SaveRecord(from_.path(), kKey, "Bank",
               {{"name", "Bank"}, {"pswd", "s3cr\"et, really"}, {"site", "bank.example"},
                {"login", "jsmith"}, {"phone", "+1 555"}, {"email", "j@example.org"},
                {"comment", "two\nlines"}, {"desc", "savings"}, {"time", "2024-01-02 03:04:05"}});
    SaveRecord(from_.path(), kKey, "\xc3\x89t\xc3\xa9", {{"name", "\xc3\x89t\xc3\xa9"}, {"pswd", "x"}});
    SaveRecord(from_.path(), kKey, "Mail", {{"name", "Mail"}, {"time", "2024-05-06 07:08:09"}});
  }
  TempDir from_, to_;
};

TEST_F(Transfer, JsonRoundTripGivesTheSameRecords) {
  const json before = Exported(from_.path());
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(before[0], json::parse(R"({"slot": ")" + mdfive("Bank") + R"(", "name": "Bank",
      "pswd": "s3cr\"et, really", "site": "bank.example", "login": "jsmith", "phone": "+1 555",
      "email": "j@example.org", "comment": "two\nlines", "desc": "savings"})"));
  EXPECT_EQ(before[1]["name"], "Mail");  // master-list order: byte order of names
  EXPECT_EQ(before[2]["name"], "\xc3\x89t\xc3\xa9");

  const Outcome out = RunTool(from_.path(), "", WithKeys(kKey, {}, {"export", "--format", "json"}));
  const Outcome in = Import(to_.path(), out.out, {"--format", "json"});
  EXPECT_EQ(in.out, "Imported: 3, skipped: 0, failed: 0.\n");
  EXPECT_EQ(in.status, 0);
  EXPECT_EQ(Exported(to_.path()), before);
}

TEST_F(Transfer, CsvRoundTripGivesTheSameRecords) {
  const Outcome out = RunTool(from_.path(), "", WithKeys(kKey, {}, {"export", "--format", "csv"}));
  ASSERT_EQ(out.status, 0);
  const std::vector<CsvRow> rows = ReadCsv(out.out);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> header;
  for (const Secret& c : rows[0].cells) header.emplace_back(c);
  EXPECT_EQ(header, (std::vector<std::string>{"slot", "name", "pswd", "site", "login", "phone",
                                              "email", "comment", "desc", "time"}));
  EXPECT_EQ(rows[2].cells[9], "2024-05-06 07:08:09");
  EXPECT_EQ(rows[2].cells[2], "");  // absent: empty

  const Outcome in = Import(to_.path(), out.out);
  EXPECT_EQ(in.out, "Imported: 3, skipped: 0, failed: 0.\n");
  EXPECT_EQ(Exported(to_.path()), Exported(from_.path()));
}

TEST_F(Transfer, ExistingNamesAreSkippedUnlessOverwritten) {
  const std::string text = "name,url,username,password\nBank,new.example,,newpass\nNew,,,p\n";
  const Outcome skip = Import(from_.path(), text);
  EXPECT_EQ(skip.out, Lines({"line 2: \"Bank\" exists already; skipped.",
                             "Imported: 1, skipped: 1, failed: 0."}));
  EXPECT_EQ(skip.status, 0);
  EXPECT_EQ(Exported(from_.path())[0]["pswd"], "s3cr\"et, really");

  const Outcome over = Import(from_.path(), text, {"--overwrite"});
  EXPECT_EQ(over.out, "Imported: 2, skipped: 0, failed: 0.\n");
  const json bank = Exported(from_.path())[0];
  EXPECT_EQ(bank["pswd"], "newpass");
  EXPECT_EQ(bank["site"], "new.example");
  EXPECT_EQ(bank["login"], "jsmith");  // not given: kept, as in the record editor
}

TEST(Import, RecognisesTheExportsOfOtherPasswordManagers) {
  struct Case {
    std::string_view manager, text;
  } const cases[] = {
      {"KeePassXC",
       "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
       "\"Last Modified\",\"Created\"\n"
       "\"Root\",\"Forum\",\"me\",\"pw, 1\",\"https://forum.example\",\"note\",\"\",\"0\","
       "\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n"},
      {"Bitwarden",
       "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
       "login_password,login_totp\n"
       ",,login,Forum,note,,0,https://forum.example,me,\"pw, 1\",\n"},
      {"Chrome",
       "name,url,username,password,note\n"
       "Forum,https://forum.example,me,\"pw, 1\",note\n"},
      {"Firefox",
       "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
       "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
       "\"https://forum.example\",\"me\",\"pw, 1\",,\"https://forum.example\",\"{1}\","
       "\"1700000000000\",\"1700000000000\",\"1700000000000\"\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome o = Import(dir.path(), c.text);
    EXPECT_EQ(o.out, "Imported: 1, skipped: 0, failed: 0.\n") << c.manager;
    // Firefox names no entry: the URL is its name, and it has no notes.
    const bool firefox = c.manager == "Firefox";
    const std::string name = firefox ? "https://forum.example" : "Forum";
    json expected{{"slot", mdfive(name)}, {"name", name}, {"pswd", "pw, 1"},
                  {"site", "https://forum.example"}, {"login", "me"}};
    if (!firefox) expected["comment"] = "note";
    EXPECT_EQ(Exported(dir.path()), json::array({expected})) << c.manager;
  }
}

TEST(Import, MalformedRowsAreReportedAndTheRestGoesOn) {
  TempDir dir;
  const Outcome o = Import(dir.path(),
                           "name,url,username,password\n"
                           "One,,,1\n"
                           "Bad\"quote,,,2\n"
                           "Short,,\n"
                           "Utf,\xff,,3\n"
                           ",no name,,4\n"
                           "\n"
                           "Two,,,\"multi\nline\"\n"
                           "Open,,,\"never closed\n");
  EXPECT_EQ(o.out, Lines({"line 3: bad quoting; not imported.",
                          "line 4: 3 fields, the header has 4; not imported.",
                          "line 5: not valid UTF-8; not imported.",
                          "line 6: no name; not imported.",
                          "line 10: quoted field not closed; not imported.",
                          "Imported: 2, skipped: 0, failed: 5."}));
  EXPECT_EQ(o.status, 1);
  const json all = Exported(dir.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["name"], "One");
  EXPECT_EQ(all[1]["pswd"], "multi\nline");
}

TEST(Import, AnUnknownHeaderImportsNothing) {
  TempDir dir;
  for (std::string_view text : {"title,user,secret\nA,b,c\n", "", "\"open\n"}) {
    const Outcome o = Import(dir.path(), text);
    EXPECT_EQ(o.out, Lines({"line 1: not the header of a known export; nothing imported.",
                            "Imported: 0, skipped: 0, failed: 1."})) << text;
    EXPECT_EQ(o.status, 1);
  }
  EXPECT_EQ(Exported(dir.path()), json::array());
}

TEST(Import, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* file;
    const char* err;
  } const cases[] = {
      {"missing.csv", "Cannot read missing.csv: No such file or directory.\n"},
      {"folder", "Cannot read folder: Is a directory.\n"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunTool(dir.path(), "", WithKeys(kKey, {}, {"import", c.file}));
    EXPECT_EQ(o.out, "") << c.file;
    EXPECT_EQ(o.err, c.err) << c.file;
    EXPECT_EQ(o.status, 1) << c.file;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

TEST(Import, MalformedJson) {
  TempDir dir;
  const Outcome syntax = Import(dir.path(), "[\n{\"name\": \"A\",}\n]", {"--format", "json"});
  EXPECT_TRUE(syntax.out.starts_with("not valid JSON: parse error at line 2, column 14:"))
      << syntax.out;
  EXPECT_TRUE(syntax.out.ends_with("; nothing imported.\nImported: 0, skipped: 0, failed: 1.\n"));
  EXPECT_EQ(syntax.status, 1);

  const Outcome records = Import(
      dir.path(), R"([{"name": "A", "pswd": "1"}, 7, {"name": "B", "colour": "red"},
                     {"name": "C", "pswd": 3}, {"name": "D", "slot": "ignored"}])",
      {"--format", "json"});
  EXPECT_EQ(records.out,
            Lines({"record 2: not an object; not imported.",
                   "record 3: unknown key or a value that is not a text: \"colour\"; not imported.",
                   "record 4: unknown key or a value that is not a text: \"pswd\"; not imported.",
                   "Imported: 2, skipped: 0, failed: 3."}));
  const json all = Exported(dir.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["slot"], mdfive("D"));
}

TEST(Export, LeavesOutAndListsFieldsThatDoNotRead) {
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "mine"}});
  SaveRecord(dir.path(), "otherkey", "Bank", {{"site", "under another key"}});
  const Outcome o = RunTool(dir.path(), "", WithKeys(kKey, {}, {"export"}));
  EXPECT_EQ(o.err, Lines({"Warning: this output holds every secret of the store in clear.",
                          "bin/" + mdfive("Bank") + "/" + mdfive("Bank") +
                              ".pbs: unreadable under the key, left out"}));
  EXPECT_EQ(json::parse(o.out),
            json::parse(R"([{"slot": ")" + mdfive("Bank") + R"(", "name": "Bank", "pswd": "mine"}])"));
  EXPECT_EQ(o.status, 1);
}

}  // namespace

// kessvald-tool show, find, set, rename and delete on a small store: found,
// not found, wrong key, non-ASCII names and names with spaces; and rename
// killed at each of its write-type system calls.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <map>

#include "store/layout.h"
#include "store/stamp.h"
#include "store/store.h"
#include "tests/harness.h"
#include "tests/kill_loop.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// The right key for every record saved by this file, and a second key that reads none of them;
// several checks below depend on that difference.
constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// The card lines of Bank as show prints them, with `password` on its line.
std::string BankCard(std::string_view password) {
  // The text of show for Bank: the card puts an empty line before its time stamp. Only the
  // password line varies, so the hidden and shown cases can share this one expected card.
  return Lines({"Name: Bank", "Slot: " + mdfive("Bank"), "Site: online banking",
                "Login/User: jsmith", "Password: " + std::string(password),
                "Description: savings", "", "Date and time update: 2024-01-02 03:04:05"});
}

// One table row: a label, the tool's arguments, the key it runs under, and its expected standard
// output, standard error and exit status.
struct Case {
  const char* what;
  std::vector<std::string> args;
  std::string_view key;
  std::string out, err;
  int status;
};

// Googletest prints a parameter through PrintTo, so a failing case is reported by its label rather
// than by the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// Three records under kA: one with every searched field, one with a
// non-ASCII name, one whose name has spaces.
class Records : public testing::TestWithParam<Case> {
 protected:
  // Googletest calls SetUp afresh for each test on a new fixture, so every test starts from these
  // same three records.
  void SetUp() override {
    // Bank fills site, login and desc, the fields that find searches, so each of the find cases
    // below can match it by a different field.
    SaveRecord(dir_.path(), kA, "Bank",
               {{"name", "Bank"}, {"pswd", "pw one"}, {"site", "online banking"},
                {"login", "jsmith"}, {"desc", "savings"}, {"time", "2024-01-02 03:04:05"}});
    SaveRecord(dir_.path(), kA, "Café Ünïcode", {{"name", "Café Ünïcode"}, {"pswd", "ü"}});
    SaveRecord(dir_.path(), kA, "my mail box",
               {{"name", "my mail box"}, {"email", "Me@Example.org"}, {"pswd", "p3"}});
  }

  // Runs the tool in this test's store with the given key, feeding input to its standard input. No
  // second key is passed, since these commands do not rekey.
  Outcome Tool(std::string_view key, std::vector<std::string> args, std::string_view input = "") {
    return RunTool(dir_.path(), input, WithKeys(key, {}, std::move(args)));
  }

  // A new temporary store for each test, so a write made by one test cannot be seen by another.
  TempDir dir_;
};

// One run of a command that only reads: its whole output and status.
class Reading : public Records {};

// Compares all three outputs exactly, so an extra line on either stream fails the case. The exit
// statuses used are 0 for found, 1 for not found and 2 for a usage error.
TEST_P(Reading, PrintsWhatItFoundOrSaysWhy) {
  const Case& c = GetParam();
  const Outcome got = Tool(c.key, c.args);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
  EXPECT_EQ(got.status, c.status);
}

// A field the record lacks, such as phone, still prints an empty line, so each line of output
// keeps its place among the fields asked for.
INSTANTIATE_TEST_SUITE_P(
    Show, Reading,
    testing::Values(
        Case{"card, password hidden", {"show", "Bank"}, kA, BankCard("********"), "", 0},
        Case{"card with password", {"show", "Bank", "--show-password"}, kA, BankCard("pw one"),
             "", 0},
        Case{"fields in the order asked",
             {"show", "Bank", "--field", "pswd", "--field", "login", "--field", "phone"}, kA,
             "pw one\njsmith\n\n", "", 0},
        Case{"non-ASCII name", {"show", "Café Ünïcode", "--field", "pswd"}, kA, "ü\n", "", 0},
        Case{"name with spaces", {"show", "my mail box", "--field", "email"}, kA,
             "Me@Example.org\n", "", 0},
        Case{"other letter case, suggested", {"show", "bank"}, kA, "",
             "no record named \"bank\"\ndid you mean \"Bank\"?\n", 1},
        Case{"no such name", {"show", "Nowhere"}, kA, "", "no record named \"Nowhere\"\n", 1},
        Case{"part of a name", {"show", "box"}, kA, "",
             "no record named \"box\"\ndid you mean \"my mail box\"?\n", 1},
        Case{"in two records", {"show", "m"}, kA, "",
             "no record named \"m\"\ndid you mean \"Bank\" or \"my mail box\"?\n", 1},
        Case{"the user's words for fields",
             {"show", "Bank", "--field", "password", "--field", "user", "--field", "username",
              "--field", "url", "--field", "description", "--field", "notes"},
             kA, "pw one\njsmith\njsmith\nonline banking\nsavings\n\n", "", 0},
        Case{"unknown field", {"show", "Bank", "--field", "secret"}, kA, "",
             "--field: secret not in {name,pswd,site,login,phone,email,comment,desc,time,"
             "password,username,user,url,notes,description}\n"
             "Run with --help for more information.\n",
             2}));

// One find line: a space and a four-digit number, then the name, the site, the login in
// parentheses and the description in brackets.
const std::string kBankLine = " 0001. Bank, online banking (jsmith) [savings]";

// find numbers its lines as the master list would now.
INSTANTIATE_TEST_SUITE_P(
    Find, Reading,
    testing::Values(
        Case{"every record", {"find"}, kA,
             Lines({kBankLine, " 0002. Café Ünïcode", " 0003. my mail box"}), "", 0},
        Case{"by site, case ignored", {"find", "BANKING"}, kA, Lines({kBankLine}), "", 0},
        Case{"by login", {"find", "smit"}, kA, Lines({kBankLine}), "", 0},
        Case{"by description", {"find", "Saving"}, kA, Lines({kBankLine}), "", 0},
        Case{"by e-mail", {"find", "example.ORG"}, kA, Lines({" 0003. my mail box"}), "", 0},
        Case{"non-ASCII, case ignored", {"find", "CAFÉ ÜNÏ"}, kA, Lines({" 0002. Café Ünïcode"}),
             "", 0},
        Case{"with a space", {"find", "mail b"}, kA, Lines({" 0003. my mail box"}), "", 0},
        Case{"the password is not searched", {"find", "pw one"}, kA, "", "", 1},
        Case{"every name", {"find", "--names"}, kA,
             Lines({"Bank", "Café Ünïcode", "my mail box"}), "", 0},
        Case{"names only", {"find", "--names", "a"}, kA,
             Lines({"Bank", "Café Ünïcode", "my mail box"}), "", 0}));

// Every command that reads refuses a key that reads no record name of the
// store, rather than finding nothing or listing bare numbers.
const std::string kWrongKey = "the key reads no record of this store; wrong key?\n";

// Each command that reads, the ones with no name argument included, exits with 2 and the same
// message under the wrong key.
INSTANTIATE_TEST_SUITE_P(
    WrongKey, Reading,
    testing::Values(Case{"find", {"find", "bank"}, kB, "", kWrongKey, 2},
                    Case{"find without text", {"find"}, kB, "", kWrongKey, 2},
                    Case{"find --names", {"find", "--names"}, kB, "", kWrongKey, 2},
                    Case{"show", {"show", "Bank"}, kB, "", kWrongKey, 2},
                    Case{"show --field", {"show", "Bank", "--field", "pswd"}, kB, "", kWrongKey, 2},
                    Case{"clip", {"clip", "Bank"}, kB, "", kWrongKey, 2},
                    Case{"export", {"export"}, kB, "", kWrongKey, 2},
                    Case{"export csv", {"export", "--format", "csv"}, kB, "", kWrongKey, 2},
                    Case{"otp", {"otp", "Bank"}, kB, "", kWrongKey, 2},
                    Case{"audit", {"audit"}, kB, "", kWrongKey, 2}));

// Adds a nameless record and a stray file to show that find numbers its lines the same way the
// console's list does.
TEST_F(Records, FindNumbersAsTheMasterListDoesWithStraysAndNamelessRecords) {
  // Both have no name, so both sort first.
  SaveRecord(dir_.path(), kA, "", {{"site", "forum"}});
  // A plain file in the store folder, not a slot folder; it still takes a number in the list.
  WriteFile(dir_.path() / "bin" / "zzzz", "stray");
  // With the nameless record and the stray entry ahead of it, Bank moves from 0001 to 0003.
  const std::string line = " 0003. Bank, online banking (jsmith) [savings]\n";
  // The console's list runs first, then exit ends the session. The leading newline makes the
  // search match only a whole line.
  const Outcome list = RunKessvald(dir_.path(), "list\nexit\n", {.args = {std::string(kA)}});
  EXPECT_NE(list.out.find("\n" + line), std::string::npos) << list.out;
  EXPECT_EQ(Tool(kA, {"find", "bank"}).out, line);
}

// Brackets the set with two clock readings, so the time stamp it writes must fall between them.
TEST_F(Records, SetReplacesOneFieldAndStampsTheRecord) {
  timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  // With --stdin the new value is read from standard input, and its newline is not kept, as the
  // show that follows prints plain "jdoe".
  const Outcome set = Tool(kA, {"set", "Bank", "login", "--stdin"}, "jdoe\n");
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_EQ(set.status, 0) << set.err;
  // pswd is read back too, to show that set changed login and nothing else.
  EXPECT_EQ(Tool(kA, {"show", "Bank", "--field", "login", "--field", "pswd"}).out,
            "jdoe\npw one\n");
  // The stamp's text sorts as the time it tells.
  std::string stamp = Tool(kA, {"show", "Bank", "--field", "time"}).out;
  ASSERT_TRUE(stamp.ends_with('\n')) << stamp;
  // Drops the newline that show appends, so the stamp compares as bare text with TimeStamp's
  // result.
  stamp.pop_back();
  // Comparing strings stands in for comparing times. This works because the stamp's fields run
  // from year down to second with fixed widths.
  EXPECT_LE(TimeStamp(before), stamp);
  EXPECT_LE(stamp, TimeStamp(after));
}

TEST_F(Records, SetMakesANewRecordUnderANewName) {
  // Taking each name as a std::string lets name + "\n" below build the expected output directly.
  for (const std::string name : {"Новый счёт", "a name with spaces"}) {
    const Outcome set = Tool(kA, {"set", name, "pswd"}, "s3cret\n");
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(Tool(kA, {"show", name, "--field", "name", "--field", "pswd"}).out,
              name + "\ns3cret\n");
  }
  // The expected order is the byte order of the UTF-8 names: uppercase B and C before lowercase a
  // and m, and the Cyrillic name, whose first bytes lie above ASCII, last.
  EXPECT_EQ(Tool(kA, {"find"}).out,
            Lines({kBankLine, " 0002. Café Ünïcode", " 0003. a name with spaces",
                   " 0004. my mail box", " 0005. Новый счёт"}));
  EXPECT_EQ(Tool(kA, {"find", "--names"}).out,
            Lines({"Bank", "Café Ünïcode", "a name with spaces", "my mail box", "Новый счёт"}));
}

// The map runs its cases in the alphabetical order of their labels. None of them should write, so
// each case sees the store that SetUp left.
TEST_F(Records, SetRefuses) {
  const std::map<std::string, std::tuple<std::vector<std::string>, std::string_view, std::string,
                                         std::string, int>>
      cases = {
          {"wrong key", {{"set", "Bank", "pswd"}, kB, "x\n",
                         "the key reads no record of this store; wrong key?\n", 1}},
          {"no value", {{"set", "Bank", "pswd"}, kA, "", "no value given\n", 1}},
          {"the name field", {{"set", "Bank", "name"}, kA, "x\n", "", 2}},
          {"the time field", {{"set", "Bank", "time"}, kA, "x\n", "", 2}},
          {"space at an end", {{"set", "Bank ", "pswd"}, kA, "x\n",
                               "a record name is UTF-8 text, not empty, without space at "
                               "either end\n", 2}},
      };
  // The store's whole export, taken before the cases and compared again at the end, shows that no
  // refused set wrote anything.
  const std::string before = Tool(kA, {"export"}).out;
  for (const auto& [what, c] : cases) {
    const auto& [args, key, input, err, status] = c;
    const Outcome got = Tool(key, args, input);
    // Standard error is compared only when a message is expected or the status is not the usage
    // error.
    if (status != 2 || !err.empty()) {
      EXPECT_EQ(got.err, err) << what;
    }
    EXPECT_EQ(got.status, status) << what;
    EXPECT_EQ(got.out, "") << what;
  }
  EXPECT_EQ(Tool(kA, {"export"}).out, before);
}

TEST_F(Records, RenameMovesEveryFieldToTheNewSlot) {
  // The card with its password, taken under the old name, becomes the expected card once the name
  // and slot lines are edited.
  const std::string before = Tool(kA, {"show", "Bank", "--show-password"}).out;
  const Outcome moved = Tool(kA, {"rename", "Bank", "Bänk & Co"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.out + moved.err, "");
  EXPECT_FALSE(fs::exists(dir_.path() / "bin" / mdfive("Bank")));
  std::string expected = before;
  // The first "Bank" in the card is on its Name line.
  expected.replace(expected.find("Bank"), 4, "Bänk & Co");
  // Swaps the 32 characters starting at the old slot's text for the new slot's text.
  expected.replace(expected.find(mdfive("Bank")), 32, mdfive("Bänk & Co"));
  EXPECT_EQ(Tool(kA, {"show", "Bänk & Co", "--show-password"}).out, expected);
}

// Each refused rename must leave the export as it was, the wrong-key case included. Unlike show
// and find, rename under the wrong key exits with 1.
TEST_F(Records, RenameRefuses) {
  const std::string before = Tool(kA, {"export"}).out;
  const std::vector<Case> cases = {
      {"new name taken", {"rename", "Bank", "my mail box"}, kA, "",
       "a record named \"my mail box\" exists already\n", 1},
      {"no such record", {"rename", "Nowhere", "Else"}, kA, "",
       "no record named \"Nowhere\"\n", 1},
      {"wrong key", {"rename", "Bank", "Else"}, kB, "",
       "the key reads no record of this store; wrong key?\n", 1},
      {"empty new name", {"rename", "Bank", ""}, kA, "",
       "a record name is UTF-8 text, not empty, without space at either end\n", 2},
  };
  for (const Case& c : cases) {
    const Outcome got = Tool(c.key, c.args);
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
  }
  EXPECT_EQ(Tool(kA, {"export"}).out, before);
}

TEST_F(Records, RenameClearsWhatAMoveCutShortLeftInTheNewSlot) {
  // A nameless rest in the new slot holding only values Bank has, as a rename of Bank cut short
  // would leave. Bank's login is not in it.
  SaveRecord(dir_.path(), kA, "Else", {{"pswd", "pw one"}, {"site", "online banking"}});
  EXPECT_EQ(Tool(kA, {"rename", "Bank", "Else"}).status, 0);
  // The login, which the rest lacked, now reads under Else, so the move filled in the whole
  // record.
  EXPECT_EQ(Tool(kA, {"show", "Else", "--field", "pswd", "--field", "login"}).out, "pw one\njsmith\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "bin" / mdfive("Bank")));
}

// A slot folder that holds a record of another name, or a rest without a
// name that the write would not make whole (another write cut short,
// holding perhaps an old password), is refused by every write, naming the
// folder, and nothing changes. A rest that holds nothing but what the
// write brings is the same write cut short, and is completed.
TEST_F(Records, WritesRefuseASlotThatHoldsAnotherRecordOrARestOfOne) {
  // The shared start of both refusals: it names the slot folder by its path and the record name
  // asked for.
  const std::string folder = "the folder bin/" + mdfive("Target") + " of \"Target\" holds ";
  const std::string other = folder + "a record of another name; nothing written\n";
  const std::string rest = folder +
                           "the rest of a write cut short, without a name; delete \"Target\" "
                           "removes it; nothing written\n";
  struct Plant {
    const char* what;
    FieldValues fields;
    std::string err;
  };
  // A named record of another name, and two nameless rests whose fields a write of site, a rename
  // of Bank or a generate would not bring.
  const std::vector<Plant> plants = {
      {"another name", {{"pswd", "theirs"}, {"name", "Mail"}}, other},
      {"a rest with an old password", {{"pswd", "old secret"}, {"time", "2020-01-01 00:00:00"}}, rest},
      {"a rest with another field", {{"phone", "555"}}, rest},
  };
  // The three writes that each aim at the Target slot, with the input each one needs.
  const std::vector<std::pair<std::vector<std::string>, std::string>> writes = {
      {{"set", "Target", "site", "--stdin"}, "x.example\n"},
      {{"rename", "Bank", "Target"}, ""},
      {{"generate", "--save", "Target"}, ""},
  };
  // Nine runs, each plant paired with each write, each on a freshly planted slot.
  for (const Plant& plant : plants) {
    for (const auto& [args, input] : writes) {
      SCOPED_TRACE(std::string(plant.what) + ": " + args[0]);
      // Clears the previous plant first, so the slot holds this plant alone.
      fs::remove_all(dir_.path() / "bin" / mdfive("Target"));
      SaveRecord(dir_.path(), kA, "Target", plant.fields);
      const std::string before = Tool(kA, {"export"}).out;
      // Maps each path under bin to its bytes, with folders mapped to an empty text, so an added
      // or removed folder shows up as well as a changed file.
      const auto files = [&] {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "bin"))
          all[e.path().string()] = e.is_regular_file() ? Slurp(e.path()) : "";
        return all;
      };
      const auto kept = files();
      const Outcome o = Tool(kA, args, input);
      EXPECT_EQ(o.err, plant.err);
      EXPECT_EQ(o.status, 1);
      // Besides the export, the raw files must match, because a rest without a name does not
      // appear in an export.
      EXPECT_EQ(files(), kept);
      EXPECT_EQ(Tool(kA, {"export"}).out, before);
    }
  }

  // The same value again after a set cut short before the name: completed.
  fs::remove_all(dir_.path() / "bin" / mdfive("Target"));
  // A rest holding the very site value the set brings, with only a time stamp besides, so it reads
  // as this set cut short and is completed.
  SaveRecord(dir_.path(), kA, "Target", {{"site", "x.example"}, {"time", "2020-01-01 00:00:00"}});
  EXPECT_EQ(Tool(kA, {"set", "Target", "site", "--stdin"}, "x.example\n").status, 0);
  EXPECT_EQ(Tool(kA, {"show", "Target", "--field", "site"}).out, "x.example\n");
}

// Import takes a rest without a name as its own only when the rest holds
// nothing but what the record brings (the same import cut short); any other
// rest is skipped, named, and stays as it is.
TEST_F(Records, ImportCompletesOnlyARestOfTheSameRecord) {
  // One CSV record, Target, whose url and password become the site and pswd fields.
  WriteFile(dir_.path() / "in.csv", "name,url,username,password\nTarget,https://x.example,jsmith,pw\n");
  const auto files = [&] {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "bin"))
      all[e.path().string()] = e.is_regular_file() ? Slurp(e.path()) : "";
    return all;
  };
  // Two rests the import would not bring, an old password and a phone: each is skipped and left
  // byte for byte.
  for (const FieldValues& rest : {FieldValues{{"pswd", "old secret"}}, FieldValues{{"phone", "555"}}}) {
    fs::remove_all(dir_.path() / "bin" / mdfive("Target"));
    SaveRecord(dir_.path(), kA, "Target", rest);
    const auto kept = files();
    const Outcome o = Tool(kA, {"import", "in.csv"});
    EXPECT_EQ(o.out,
              "line 2: the folder of \"Target\" holds the rest of another write, without a name; "
              "skipped.\nImported: 0, renamed: 0, updated: 0, skipped: 1, failed: 0.\n");
    EXPECT_EQ(files(), kept);
  }

  fs::remove_all(dir_.path() / "bin" / mdfive("Target"));
  // A rest holding exactly the import's pswd and site, so it counts as the same import cut short.
  // It is completed and counted as imported, with the missing login added.
  SaveRecord(dir_.path(), kA, "Target", {{"pswd", "pw"}, {"site", "https://x.example"}});
  const Outcome o = Tool(kA, {"import", "in.csv"});
  EXPECT_EQ(o.out, "Imported: 1, renamed: 0, updated: 0, skipped: 0, failed: 0.\n");
  EXPECT_EQ(Tool(kA, {"show", "Target", "--field", "login", "--field", "pswd"}).out, "jsmith\npw\n");
}

TEST_F(Records, Delete) {
  // The cases share one store and run in order: "gone already" relies on the case before it having
  // deleted "my mail box".
  const std::vector<Case> cases = {
      {"not a terminal, no --force", {"delete", "Bank"}, kA, "",
       "delete asks first on a terminal; give --force to delete without asking\n", 1},
      {"wrong key", {"delete", "Bank", "--force"}, kB, "",
       "the key reads no record of this store; wrong key?\n", 1},
      {"other letter case", {"delete", "bank", "--force"}, kA, "",
       "no record named \"bank\"\ndid you mean \"Bank\"?\n", 1},
      {"non-ASCII name", {"delete", "Café Ünïcode", "--force"}, kA, "", "", 0},
      {"name with spaces", {"delete", "my mail box", "--force"}, kA, "", "", 0},
      {"gone already", {"delete", "my mail box", "--force"}, kA, "",
       "no record named \"my mail box\"\n", 1},
  };
  for (const Case& c : cases) {
    const Outcome got = Tool(c.key, c.args);
    EXPECT_EQ(got.out, c.out) << c.what;
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
  }
  // Only Bank remains, because the failed deletes changed nothing.
  EXPECT_EQ(Tool(kA, {"find", "--names"}).out, "Bank\n");
}

TEST_F(Records, WritesRefuseWhenTheStoreFolderIsMissing) {
  // Without the store folder, show reports a plain missing record rather than a wrong key, and set
  // writes the record anew.
  fs::remove_all(dir_.path() / "bin");
  EXPECT_EQ(Tool(kA, {"show", "Bank"}).err, "no record named \"Bank\"\n");
  EXPECT_EQ(Tool(kA, {"set", "Bank", "pswd"}, "new\n").status, 0);
  EXPECT_EQ(Tool(kA, {"show", "Bank", "--field", "pswd"}).out, "new\n");
}

// Every write-type call of a delete; every other one of a rename (with
// each call of a kind it makes rarely, and the last) unless
// KESSVALD_KILL_ALL=1, as each kill is followed by several runs.
constexpr long kKillStride = 1, kRenameKillStride = 2;

// Kills a rename at each of its write-type calls: afterwards the record
// reads whole under its old name or its new one, possibly both, never
// neither, and the rename run again finishes the move.
TEST(RenameKill, RecordIsWholeUnderOneOfItsNamesAfterSigkill) {
  // model is saved once; work is a fresh copy of it before each killed run.
  TempDir root(FastTempParent());
  const fs::path model = root.path() / "model", work = root.path() / "work";
  fs::create_directory(model);
  const FieldValues fields = {{"pswd", "pw"}, {"site", "site"}, {"login", "login"},
                              {"phone", "555"}, {"email", "a@b"}, {"comment", "c"},
                              {"desc", "d"}, {"time", "2024-01-02 03:04:05"}};
  // The name is saved with the record but is left out of fields, which lists only the fields that
  // show is asked for.
  FieldValues all = fields;
  all.emplace_back("name", "Old");
  SaveRecord(model, kA, "Old", all);
  // Asks show for every field in the order of fields, so its output can be compared whole with
  // expected.
  const auto Fields = [&](std::string_view name) {
    std::vector<std::string> args = {"show", std::string(name)};
    for (const auto& [field, value] : fields) args.insert(args.end(), {"--field", std::string(field)});
    return RunTool(work, "", WithKeys(kA, {}, args));
  };
  std::string expected;
  // Each value on its own line, in the same order as the --field arguments.
  for (const auto& [field, value] : fields) expected.append(value).push_back('\n');

  // Counts, by label, which names the record read under after each kill; the counts are printed at
  // the end.
  std::map<std::string, int> seen;
  KillLoop(
      {ToolBinary(), WithKeys(kA, {}, {"rename", "Old", "New"})}, kRenameKillStride,
      [&] {
        fs::remove_all(work);
        fs::copy(model, work, fs::copy_options::recursive);
        return work;
      },
      [&](const fs::path&, const Outcome&) {
        // A status of 0 means that name was found and read.
        const Outcome old_name = Fields("Old"), new_name = Fields("New");
        EXPECT_TRUE(old_name.status == 0 || new_name.status == 0)
            << old_name.err << new_name.err;
        if (old_name.status == 0) {
          EXPECT_EQ(old_name.out, expected);
        }
        if (new_name.status == 0) {
          EXPECT_EQ(new_name.out, expected);
        }
        // The label "new" covers every case where the old name failed; the case where both failed
        // has already failed the check above.
        ++seen[old_name.status == 0 ? (new_name.status == 0 ? "both" : "old") : "new"];
        // Whatever was left, the rename run again finishes the move: the
        // record under its new name alone, the old slot folder gone.
        const bool left = fs::exists(work / "bin" / mdfive("Old"));
        const Outcome again = RunTool(work, "", WithKeys(kA, {}, {"rename", "Old", "New"}));
        // If the old slot remains, the second rename finishes the move and exits with 0; otherwise
        // the old name is not found and it exits with 1.
        EXPECT_EQ(again.status, left ? 0 : 1) << again.err;
        EXPECT_EQ(Fields("New").out, expected);
        EXPECT_FALSE(fs::exists(work / "bin" / mdfive("Old")));
        // Only New is listed, so no second copy or nameless rest was left behind.
        EXPECT_EQ(RunTool(work, "", WithKeys(kA, {}, {"find", "--names"})).out, "New\n");
      });
  for (const auto& [what, count] : seen) std::cout << "  " << what << ": " << count << "\n";
}

// Kills a delete at each of its write-type calls: the delete run again
// removes what is left of the record, an empty slot folder included, and
// nothing else.
TEST(DeleteKill, RunAgainItRemovesWhatIsLeft) {
  // The same copy-kill-check cycle as the rename test, but a kill at every write-type call of
  // delete.
  TempDir root(FastTempParent());
  const fs::path model = root.path() / "model", work = root.path() / "work";
  fs::create_directory(model);
  SaveRecord(model, kA, "Old",
             {{"pswd", "pw"}, {"site", "site"}, {"comment", "c"}, {"name", "Old"}});
  // A second record that delete must not touch, checked by name and by password after every kill.
  SaveRecord(model, kA, "Kept", {{"pswd", "kept"}, {"name", "Kept"}});
  const std::string kept = RunTool(model, "", WithKeys(kA, {}, {"export"})).out;
  ASSERT_NE(kept.find("Kept"), std::string::npos);
  KillLoop(
      {ToolBinary(), WithKeys(kA, {}, {"delete", "Old", "--force"})}, kKillStride,
      [&] {
        fs::remove_all(work);
        fs::copy(model, work, fs::copy_options::recursive);
        return work;
      },
      [&](const fs::path&, const Outcome&) {
        // If the slot folder is gone, the delete had finished before the kill, and running it
        // again finds no record and exits with 1.
        const bool left = fs::exists(work / "bin" / mdfive("Old"));
        const Outcome again = RunTool(work, "", WithKeys(kA, {}, {"delete", "Old", "--force"}));
        EXPECT_EQ(again.status, left ? 0 : 1) << again.err;
        EXPECT_FALSE(fs::exists(work / "bin" / mdfive("Old")));
        EXPECT_EQ(RunTool(work, "", WithKeys(kA, {}, {"find", "--names"})).out, "Kept\n");
        // The other record's password still reads, so the delete wrote only inside its own slot.
        EXPECT_EQ(RunTool(work, "", WithKeys(kA, {}, {"show", "Kept", "--field", "pswd"})).out,
                  "kept\n");
      });
}

}  // namespace

// export and import: round trips, the recognised exports of other password
// managers, and malformed input.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/harness.h"
#include "tests/store_fixture.h"
#include "tools/csv.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every store in these tests is written and read under this key, except where a test uses another
// on purpose.
constexpr std::string_view kKey = "transfer";

// The store's records as export gives them in JSON, without time stamps.
json Exported(const fs::path& dir) {
  // Runs export without --format and parses stdout as JSON, so the default format must be JSON. A
  // bad status or any stderr is reported, but the parse still runs.
  const Outcome o = RunTool(dir, "", WithKeys(kKey, {}, {"export"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");  // the warning is for files and terminals
  json all = json::parse(o.out);
  // time is removed from each record so stores written at different moments compare equal; slot
  // stays.
  for (json& r : all) r.erase("time");
  return all;
}

// Writes text to in.txt in dir, replacing any earlier one. The tool runs in dir, so the relative
// name resolves there; extra args follow the file name.
Outcome Import(const fs::path& dir, std::string_view text, std::vector<std::string> args = {}) {
  WriteFile(dir / "in.txt", text);
  args.insert(args.begin(), {"import", "in.txt"});
  return RunTool(dir, "", WithKeys(kKey, {}, args));
}

class Transfer : public testing::Test {
 protected:
  // from_ gets three records. Bank has every field, with a password holding a quote and a comma
  // and a two-line comment to exercise escaping. The second record has a UTF-8 name beginning with
  // a non-ASCII byte. Mail has only a name and a time.
  void SetUp() override {
    SaveRecord(from_.path(), kKey, "Bank",
               {{"name", "Bank"}, {"pswd", "s3cr\"et, really"}, {"site", "bank.example"},
                {"login", "jsmith"}, {"phone", "+1 555"}, {"email", "j@example.org"},
                {"comment", "two\nlines"}, {"desc", "savings"}, {"time", "2024-01-02 03:04:05"}});
    SaveRecord(from_.path(), kKey, "\xc3\x89t\xc3\xa9", {{"name", "\xc3\x89t\xc3\xa9"}, {"pswd", "x"}});
    SaveRecord(from_.path(), kKey, "Mail", {{"name", "Mail"}, {"time", "2024-05-06 07:08:09"}});
  }
  // Each default-constructed TempDir is a separate folder for each test.
  TempDir from_, to_;
};

// Bank is compared whole, with its slot, every field in a fixed order and no time. Exporting as
// JSON and importing that with --format json must reproduce the same export in an empty store.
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
  EXPECT_EQ(in.out, "Imported: 3, renamed: 0, updated: 0, skipped: 0, failed: 0.\n");
  EXPECT_EQ(in.status, 0);
  EXPECT_EQ(Exported(to_.path()), before);
}

// The CSV has a header plus one row per record, 4 rows, with time last at index 9. rows[2] is
// Mail, which follows Bank in byte order. Importing the CSV back without --format must give the
// same export.
TEST_F(Transfer, CsvRoundTripGivesTheSameRecords) {
  const Outcome out = RunTool(from_.path(), "", WithKeys(kKey, {}, {"export", "--format", "csv"}));
  ASSERT_EQ(out.status, 0);
  const std::vector<CsvRow> rows = ReadCsv(out.out);
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> header;
  // Cells are Secret values, converted to std::string for the comparison.
  for (const Secret& c : rows[0].cells) header.emplace_back(c);
  EXPECT_EQ(header, (std::vector<std::string>{"slot", "name", "pswd", "site", "login", "phone",
                                              "email", "comment", "desc", "time"}));
  EXPECT_EQ(rows[2].cells[9], "2024-05-06 07:08:09");
  EXPECT_EQ(rows[2].cells[2], "");  // absent: empty

  const Outcome in = Import(to_.path(), out.out);
  EXPECT_EQ(in.out, "Imported: 3, renamed: 0, updated: 0, skipped: 0, failed: 0.\n");
  EXPECT_EQ(Exported(to_.path()), Exported(from_.path()));
}

// This header maps url to site, username to login and password to pswd. Plain import skips the
// existing Bank and adds New; --strict turns that skip into status 1.
TEST_F(Transfer, ExistingNamesAreSkippedUnlessOverwritten) {
  const std::string text = "name,url,username,password\nBank,new.example,,newpass\nNew,,,p\n";
  const Outcome skip = Import(from_.path(), text);
  EXPECT_EQ(skip.out, Lines({"line 2: \"Bank\" exists already; skipped.",
                             "Imported: 1, renamed: 0, updated: 0, skipped: 1, failed: 0."}));
  EXPECT_EQ(skip.status, 0);
  EXPECT_EQ(Exported(from_.path())[0]["pswd"], "s3cr\"et, really");
  EXPECT_EQ(Import(from_.path(), text, {"--strict"}).status, 1);  // skipping fails

  // New now exists from the first import, so both rows report updated and nothing is imported.
  const Outcome over = Import(from_.path(), text, {"--overwrite"});
  EXPECT_EQ(over.out, Lines({"line 2: \"Bank\" exists already; updated.",
                             "line 3: \"New\" exists already; updated.",
                             "Imported: 0, renamed: 0, updated: 2, skipped: 0, failed: 0."}));
  const json bank = Exported(from_.path())[0];
  EXPECT_EQ(bank["pswd"], "newpass");
  EXPECT_EQ(bank["site"], "new.example");
  EXPECT_EQ(bank["login"], "jsmith");  // not given: kept, as in the record editor
}

// Each bad row fails on its own and the rest still import. Lines are counted from the header as 1.
// A blank row produces no message. The quoted two-line password is reported at its first line,
// with its line feed removed. Two rows import, five fail, so the status is 1.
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
                          "line 8: control characters removed from pswd.",
                          "line 10: quoted field not closed; not imported.",
                          "Imported: 2, renamed: 0, updated: 0, skipped: 0, failed: 5."}));
  EXPECT_EQ(o.status, 1);
  const json all = Exported(dir.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["name"], "One");
  EXPECT_EQ(all[1]["pswd"], "multiline");  // a line feed only in a comment
}

TEST(Import, AnUnknownHeaderImportsNothing) {
  TempDir dir;
  for (std::string_view text : {"title,user,secret\nA,b,c\n", "", "\"open\n"}) {
    const Outcome o = Import(dir.path(), text);
    EXPECT_EQ(o.out, Lines({"line 1: not the header of a known export; nothing imported.",
                            "Imported: 0, renamed: 0, updated: 0, skipped: 0, failed: 1."}))
        << text;
    EXPECT_EQ(o.status, 1);
  }
  EXPECT_EQ(Exported(dir.path()), json::array());
}

// Messages carry the full path and the system's error text. The check that bin is absent shows a
// failed import creates no store.
TEST(Import, AFileThatCannotBeReadSaysWhy) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* file;
    const char* err;
  } const cases[] = {
      {"missing.csv", "No such file or directory"},
      {"folder", "Is a directory"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunTool(dir.path(), "", WithKeys(kKey, {}, {"import", c.file}));
    EXPECT_EQ(o.out, "") << c.file;
    EXPECT_EQ(o.err, "Cannot read " + (dir.path() / c.file).string() + ": " + c.err + ".\n");
    EXPECT_EQ(o.status, 1) << c.file;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

// Malformed JSON is reported only by position, so the password in the first case never appears in
// the output. A number too large to hold fails in the same way. An object of neither known shape
// and an encrypted Bitwarden export are refused outright. Each case uses its own dir.
TEST(Import, MalformedJsonTellsOnlyWhere) {
  struct Case {
    std::string_view text, said;
  } const cases[] = {
      {"[\n{\"name\": \"A\", \"pswd\": \"MySecretPassw0rd}\n]",
       "line 2, column 41: not valid JSON; nothing imported."},
      {"[1e999]", "line 1, column 7: not valid JSON; nothing imported."},
      {"{\"name\": \"A\"}", "neither our JSON export nor a Bitwarden JSON export; nothing imported."},
      {R"({"encrypted": true, "passwordProtected": true, "data": "2.xyz"})",
       "an encrypted Bitwarden export; export the vault again as unencrypted JSON; nothing "
       "imported."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome o = Import(dir.path(), c.text);
    EXPECT_EQ(o.out, Lines({std::string(c.said),
                            "Imported: 0, renamed: 0, updated: 0, skipped: 0, failed: 1."}))
        << c.text;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Exported(dir.path()), json::array());
  }
}

// Records are numbered from 1. The bare 7, the unknown key "colour" and a pswd given as a number
// each fail their own record. D's given slot is not used: its slot comes from its name.
TEST(Import, MalformedJsonRecords) {
  TempDir dir;
  const Outcome records = Import(
      dir.path(), R"([{"name": "A", "pswd": "1"}, 7, {"name": "B", "colour": "red"},
                     {"name": "C", "pswd": 3}, {"name": "D", "slot": "ignored"}])",
      {"--format", "json"});
  EXPECT_EQ(records.out,
            Lines({"record 2: not an object; not imported.",
                   "record 3: unknown key or a value that is not a text: \"colour\"; not imported.",
                   "record 4: unknown key or a value that is not a text: \"pswd\"; not imported.",
                   "Imported: 2, renamed: 0, updated: 0, skipped: 0, failed: 3."}));
  // A and D remain, and D sorts second.
  const json all = Exported(dir.path());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["slot"], mdfive("D"));
}

// The second SaveRecord writes Bank's site under otherkey. Export names that file on stderr,
// leaves the field out, still exports the fields that read, and exits 1.
TEST(Export, LeavesOutAndListsFieldsThatDoNotRead) {
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "mine"}});
  SaveRecord(dir.path(), "otherkey", "Bank", {{"site", "under another key"}});
  const Outcome o = RunTool(dir.path(), "", WithKeys(kKey, {}, {"export"}));
  EXPECT_EQ(o.err, Lines({"bin/" + mdfive("Bank") + "/" + mdfive("Bank") +
                          ".pbs: unreadable under the key, left out"}));
  EXPECT_EQ(json::parse(o.out),
            json::parse(R"([{"slot": ")" + mdfive("Bank") + R"(", "name": "Bank", "pswd": "mine"}])"));
  EXPECT_EQ(o.status, 1);
}

}  // namespace

namespace {

// One real export: the file, the report import gives, and the records then
// stored (as export gives them, without slot and time).
struct ExportCase {
  // Also names each parameterised test, through the generator below.
  const char* what;
  std::string text;
  // The lines import prints, in order, joined with Lines for comparison.
  std::vector<std::string> report;
  // The export expected afterwards, with slot removed, in the export's order of names.
  json stored;
  // Rows skipped as trash are skipped again on a second run, so this adds to that run's skip
  // count.
  std::size_t trashed = 0;  // skipped from a recycle bin or trash
};

class Exports : public testing::TestWithParam<ExportCase> {};

// Imports once and checks the report and the stored records. A second import of the same file must
// skip every row and rename, update or fail none, leaving the store as it was.
TEST_P(Exports, EveryRowIsAccountedFor) {
  const ExportCase& c = GetParam();
  TempDir dir;
  const Outcome o = Import(dir.path(), c.text);
  EXPECT_EQ(o.out, Lines(c.report));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  json stored = Exported(dir.path());
  for (json& r : stored) r.erase("slot");
  EXPECT_EQ(stored, c.stored);

  // A second run of the same file adds nothing: renamed rows find
  // themselves, the rest exists already.
  const Outcome again = Import(dir.path(), c.text);
  // For example, KeePassXC stores 2 records and has 1 recycle-bin row, so the second run must end
  // "skipped: 3".
  EXPECT_TRUE(again.out.ends_with("Imported: 0, renamed: 0, updated: 0, skipped: " +
                                  std::to_string(c.stored.size() + c.trashed) + ", failed: 0.\n"))
      << again.out;
  json after = Exported(dir.path());
  for (json& r : after) r.erase("slot");
  EXPECT_EQ(after, c.stored);
}

// In KeePassXC, Group without its leading Root becomes desc and TOTP is appended to the comment. A
// second Mail is renamed after its user name, and the Recycle Bin row is skipped. Chrome's third
// row has no user name, so it is numbered (2). Bitwarden folders become desc, and extra URIs,
// fields and TOTP join the comment. Cards and identities keep their non-null details as comment
// lines. Columns no field takes are listed once.
INSTANTIATE_TEST_SUITE_P(
    Real, Exports,
    testing::Values(
        ExportCase{
            "KeePassXC",
            "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
            "\"Last Modified\",\"Created\"\n"
            "\"Root/Work/Mail\",\"Mail\",\"me\",\"pw, 1\",\"https://mail.example\",\"note\","
            "\"otpauth://totp/x?secret=ABC\",\"0\",\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n"
            "\"Root\",\"Mail\",\"you\",\"pw2\",\"\",\"\",\"\",\"0\",\"\",\"\"\n"
            "\"Root/Recycle Bin\",\"Old\",\"me\",\"gone\",\"\",\"\",\"\",\"0\",\"\",\"\"\n",
            {"line 3: \"Mail\" is used by line 2; renamed \"Mail (you)\".",
             "line 4: \"Old\" is in the recycle bin; skipped.",
             "No field takes \"Icon\", \"Created\"; not imported.",
             "Imported: 2, renamed: 1, updated: 0, skipped: 1, failed: 0."},
            json::parse(R"j([
              {"name": "Mail", "pswd": "pw, 1", "site": "https://mail.example", "login": "me",
               "comment": "note\nTOTP: otpauth://totp/x?secret=ABC", "desc": "Work/Mail"},
              {"name": "Mail (you)", "pswd": "pw2", "login": "you"}])j"),
            1},
        ExportCase{
            "Bitwarden CSV",
            "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
            "login_password,login_totp\n"
            "Work,1,login,Forum,note,\"PIN: 1234\nQuestion: blue\",0,https://forum.example,me,"
            "\"pw, 1\",JBSWY3DP\n"
            ",,note,Wifi,\"SSID home\",,0,,,,\n",
            {"line 4: a secure note, not a login; imported with its name and notes.",
             "No field takes \"favorite\", \"reprompt\"; not imported.",
             "Imported: 2, renamed: 0, updated: 0, skipped: 0, failed: 0."},
            json::parse(R"j([
              {"name": "Forum", "pswd": "pw, 1", "site": "https://forum.example", "login": "me",
               "comment": "note\nPIN: 1234\nQuestion: blue\nTOTP: JBSWY3DP", "desc": "Work"},
              {"name": "Wifi", "comment": "SSID home"}])j")},
        ExportCase{
            "Bitwarden JSON",
            R"({"encrypted": false,
                "folders": [{"id": "f1", "name": "Work"}],
                "items": [
                  {"id": "i1", "folderId": "f1", "type": 1, "name": "Forum", "notes": "note",
                   "favorite": false, "fields": [{"name": "PIN", "value": "1234", "type": 1}],
                   "login": {"uris": [{"match": null, "uri": "https://forum.example"},
                                      {"match": null, "uri": "https://m.forum.example"}],
                             "username": "me", "password": "pw, 1", "totp": "JBSWY3DP"},
                   "collectionIds": null},
                  {"id": "i2", "folderId": null, "type": 3, "name": "Visa", "notes": null,
                   "card": {"cardholderName": "J Smith", "brand": "Visa",
                            "number": "4111111111111111", "expMonth": "1", "expYear": "2030",
                            "code": "123"}},
                  {"id": "i3", "type": 4, "name": "Me", "notes": "",
                   "identity": {"title": "Mr", "firstName": "John", "lastName": null}},
                  {"id": "i4", "type": 1, "name": "Gone", "deletedDate": "2024-01-01",
                   "login": {"username": "x", "password": "y"}}]})",
            {"record 2: a card, not a login; imported with its name, notes and details.",
             "record 3: an identity, not a login; imported with its name, notes and details.",
             "record 4: \"Gone\" is in the trash; skipped.",
             "No field takes \"id\", \"favorite\"; not imported.",
             "Imported: 3, renamed: 0, updated: 0, skipped: 1, failed: 0."},
            json::parse(R"j([
              {"name": "Forum", "pswd": "pw, 1", "site": "https://forum.example", "login": "me",
               "comment": "note\nPIN: 1234\nTOTP: JBSWY3DP\nURI: https://m.forum.example",
               "desc": "Work"},
              {"name": "Me", "comment": "title: Mr\nfirstName: John"},
              {"name": "Visa", "comment": "cardholderName: J Smith\nbrand: Visa\nnumber: 4111111111111111\nexpMonth: 1\nexpYear: 2030\ncode: 123"}])j"),
            1},
        ExportCase{
            "Chrome",
            "name,url,username,password,note\n"
            "accounts.google.com,https://accounts.google.com/,ann@gmail.com,pw1,\n"
            "accounts.google.com,https://accounts.google.com/,bob@gmail.com,pw2,\n"
            "accounts.google.com,https://accounts.google.com/,,pw3,\n",
            {"line 3: \"accounts.google.com\" is used by line 2; renamed "
             "\"accounts.google.com (bob@gmail.com)\".",
             "line 4: \"accounts.google.com\" is used by line 2; renamed \"accounts.google.com (2)\".",
             "Imported: 3, renamed: 2, updated: 0, skipped: 0, failed: 0."},
            json::parse(R"j([
              {"name": "accounts.google.com", "pswd": "pw1", "site": "https://accounts.google.com/",
               "login": "ann@gmail.com"},
              {"name": "accounts.google.com (2)", "pswd": "pw3", "site": "https://accounts.google.com/"},
              {"name": "accounts.google.com (bob@gmail.com)", "pswd": "pw2",
               "site": "https://accounts.google.com/", "login": "bob@gmail.com"}])j")},
        ExportCase{
            "Firefox",
            "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
            "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
            "\"https://forum.example\",\"me\",\"pw1\",,\"https://forum.example\",\"{1}\","
            "\"1700000000000\",\"1700000000000\",\"1700000000000\"\n"
            "\"https://forum.example\",\"you\",\"pw2\",,\"https://forum.example\",\"{2}\","
            "\"1700000000000\",\"1700000000000\",\"1700000000000\"\n",
            {"line 3: \"https://forum.example\" is used by line 2; renamed "
             "\"https://forum.example (you)\".",
             "No field takes \"httpRealm\", \"formActionOrigin\", \"guid\", \"timeCreated\"; "
             "not imported.",
             "Imported: 2, renamed: 1, updated: 0, skipped: 0, failed: 0."},
            json::parse(R"j([
              {"name": "https://forum.example", "pswd": "pw1", "site": "https://forum.example",
               "login": "me"},
              {"name": "https://forum.example (you)", "pswd": "pw2",
               "site": "https://forum.example", "login": "you"}])j")},
        ExportCase{
            "control characters and a byte order mark",
            "\xEF\xBB\xBFname,url,username,password,note\n"
            "\"Bank\x1b]0;pwned\x07\",bank.example,me,\"p\x1b[2Jw\",\"one\r\ntwo\x1b[31m\xc2\x9b\"\n",
            {"line 2: control characters removed from name, pswd, comment.",
             "Imported: 1, renamed: 0, updated: 0, skipped: 0, failed: 0."},
            json::parse(R"j([{"name": "Bank]0;pwned", "pswd": "p[2Jw", "site": "bank.example",
                             "login": "me", "comment": "one\ntwo[31m"}])j")}),
    [](const testing::TestParamInfo<ExportCase>& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_': "Bitwarden CSV" gives "Bitwarden_CSV".
      std::string name = info.param.what;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

}  // namespace

namespace {

// Import writes nothing under a key that reads no name of the store, nor,
// unless allowed, under one that reads only some.
TEST(Import, RefusesAWrongOrMixedKey) {
  // Bank is written under kKey and Mail under otherkey, so wrongkey reads neither name and kKey
  // reads 1 of the 2.
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}});
  SaveRecord(dir.path(), "otherkey", "Mail", {{"name", "Mail"}});
  const std::string text = "name,url,username,password\nNew,,,p\n";
  // Counts every entry under bin, folders included, so any slot or file a refused import wrote
  // would raise the count.
  const auto files = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir.path() / "bin")) ++n;
    return n;
  };
  const std::size_t before = files();
  WriteFile(dir.path() / "in.csv", text);
  // wrongkey is refused with nothing on stdout.
  const Outcome wrong = RunTool(dir.path(), "", WithKeys("wrongkey", {}, {"import", "in.csv"}));
  EXPECT_EQ(wrong.err, "the key reads no record of this store; wrong key?\n");
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.status, 1);
  // kKey reads only Bank, so this mixed store is refused. The count check then shows neither
  // refused run wrote anything.
  const Outcome mixed = Import(dir.path(), text);
  EXPECT_EQ(mixed.err, "the key reads 1 of the 2 record names of this store; mixed keys? "
                       "(--allow-mixed-keys writes anyway)\n");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(files(), before);
  // The flag lets the same import write New under kKey.
  const Outcome allowed = Import(dir.path(), text, {"--allow-mixed-keys"});
  EXPECT_EQ(allowed.out, "Imported: 1, renamed: 0, updated: 0, skipped: 0, failed: 0.\n");
  EXPECT_EQ(allowed.status, 0);
}

// With -C, a relative FILE is still where the user stood, and the messages
// name it whole.
TEST(Import, PathsAreTheCallersNotTheStores) {
  // The file sits in root while -C moves the tool into root/store. The relative in.csv still
  // resolves against root, where the tool was started.
  TempDir root;
  fs::create_directory(root.path() / "store");
  WriteFile(root.path() / "in.csv", "name,url,username,password\nNew,,,p\n");
  const Outcome o =
      RunTool(root.path(), "", WithKeys(kKey, {}, {"-C", "store", "import", "in.csv"}));
  EXPECT_EQ(o.out, "Imported: 1, renamed: 0, updated: 0, skipped: 0, failed: 0.\n");
  EXPECT_EQ(Exported(root.path() / "store").size(), 1u);
  // The message names the normalised full path root/x.csv rather than the text as given.
  const Outcome missing =
      RunTool(root.path(), "", WithKeys(kKey, {}, {"-C", "store", "import", "gone/../x.csv"}));
  EXPECT_EQ(missing.err,
            "Cannot read " + (root.path() / "x.csv").string() + ": No such file or directory.\n");
}

// --output writes the same bytes stdout would, into a file readable and writable by the owner
// only, and warns on stderr instead of printing.
TEST(Export, ToAFileOfItsOwn) {
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "mine"}});
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "export");
    return RunTool(dir.path(), "", WithKeys(kKey, {}, args));
  };
  const fs::path out = dir.path() / "out.csv";
  const Outcome first = run({"--format", "csv", "--output", "out.csv"});
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "Warning: this output holds every secret of the store in clear.\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  const std::string csv = Slurp(out);
  EXPECT_EQ(csv, RunTool(dir.path(), "", WithKeys(kKey, {}, {"export", "--format", "csv"})).out);

  // An existing file with looser permissions is not replaced without --force. With --force the
  // file gets the export, and its permissions return to owner-only instead of keeping the old
  // mode.
  WriteFile(out, "mine");
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const Outcome again = run({"--format", "csv", "--output", "out.csv"});
  EXPECT_EQ(again.err, "Cannot write " + out.string() + ": File exists (--force replaces it).\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(Slurp(out), "mine");
  const Outcome forced = run({"--format", "csv", "--output", "out.csv", "--force"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(Slurp(out), csv);
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Nothing to hide in an empty store: no warning.
  TempDir empty;
  // bin exists but holds no records, so export writes an empty JSON array without the warning.
  fs::create_directory(empty.path() / "bin");
  const Outcome none =
      RunTool(empty.path(), "", WithKeys(kKey, {}, {"export", "--output", "none.json"}));
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(Slurp(empty.path() / "none.json"), "[]\n");
}

// A folder name that is not UTF-8 is written escaped, and the export goes on.
TEST(Export, AFolderNameThatIsNotUtf8) {
  // The stray folder is a slot with no readable record. Export still lists it, with its non-UTF-8
  // bytes written as \x escapes, and exits 0.
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}});
  fs::create_directory(dir.path() / "bin" / "bad\xff\x1b");
  const Outcome o = RunTool(dir.path(), "", WithKeys(kKey, {}, {"export"}));
  EXPECT_EQ(o.status, 0) << o.err;
  const json all = json::parse(o.out);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["slot"], "bad\\xff\\x1b");
  EXPECT_EQ(all[1]["name"], "Bank");
}

}  // namespace

namespace {

// Kills export --output at every write-type system call in turn (strace
// delivers SIGKILL on entry to the N-th call of each kind, counted per kind),
// with and without a file to replace: no file holding a secret in clear
// survives but the output, whole, and the file it replaces stays as it was
// until then.
TEST(ExportKill, NothingInClearOutlivesIt) {
  // The kills are injected through strace, so the test is skipped when it is absent.
  if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "no strace";
  constexpr std::string_view kSecret = "s3cr3t-in-clear";
  // Runs twice: first with no out.json, then over an old out.json that --force must replace.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--force over a file" : "a new file");
    TempDir dir;
    for (const char* name : {"Bank", "Mail", "Shop"})
      SaveRecord(dir.path(), kKey, name, {{"name", name}, {"pswd", kSecret}});
    std::vector<std::string> args{"export", "--output", "out.json"};
    if (replace) args.push_back("--force");
    // The stdout export is the reference the finished file must match byte for byte.
    const std::string whole = RunTool(dir.path(), "", WithKeys(kKey, {}, {"export"})).out;
    int kills = 0;
    // For each kind of call, n counts up from 1 and strace kills the tool on the n-th call of that
    // kind. The loop moves on at the first n the tool survives, meaning it makes fewer than n such
    // calls.
    for (const char* call : {"write", "fsync", "linkat", "unlinkat", "renameat", "renameat2"}) {
      for (int n = 1;; ++n) {
        const std::string at = std::string(call) + " " + std::to_string(n);
        fs::remove(dir.path() / "out.json");
        if (replace) WriteFile(dir.path() / "out.json", "old");
        // strace's own options come first: follow children, discard the trace, trace only this
        // call, and send SIGKILL at the n-th. Then come the tool binary and its export arguments;
        // WithKeys still supplies the key.
        RunOptions o = WithKeys(kKey);
        o.args = {"-f", "-o", "/dev/null", "-e", std::string("trace=") + call,
                  "-e", std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n),
                  ToolBinary().string()};
        o.args.insert(o.args.end(), args.begin(), args.end());
        const int status = RunIn("/usr/bin/strace", dir.path(), "", o).status;
        // After each run the folder may hold only bin and out.json, so any leftover file fails the
        // name check. A file holding the secret must be the whole export; an out.json without it
        // must still be the old one.
        for (const auto& e : fs::directory_iterator(dir.path())) {
          if (e.path().filename() == "bin") continue;
          EXPECT_EQ(e.path().filename(), "out.json") << at;
          const std::string text = Slurp(e.path());
          if (text.find(kSecret) != std::string::npos) {
            EXPECT_EQ(text, whole) << at;
          } else if (e.path().filename() == "out.json") {
            EXPECT_EQ(text, "old") << at;
          }
        }
        // 128 + SIGKILL is the status of a child killed by SIGKILL. Any other status means the
        // n-th call never came, so the run must have succeeded and written the whole export.
        if (status != 128 + SIGKILL) {
          EXPECT_EQ(status, 0) << at;
          EXPECT_EQ(Slurp(dir.path() / "out.json"), whole) << at;
          break;
        }
        ++kills;
      }
    }
    // The writes, the flush, the link that names the file, the removal of
    // the file replaced, the warning.
    EXPECT_GE(kills, replace ? 5 : 4);
  }
}

}  // namespace

// import and export between stores and other password managers: values
// with spaces at their ends, the times the sources give, standard input,
// and round trips through the exports KeePassXC and Bitwarden read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "store/stamp.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"
#include "tools/csv.h"
#include "tools/times.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Key handed to every tool run in this file through WithKeys.
constexpr std::string_view kKey = "interkey";
// Central European time, spelt out so that no time zone data is needed.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Builds the options for one tool run with the file's key, and with TZ set to kZone in the child's
// environment, so the local times the tool writes and reads are Central European whatever zone the
// host uses.
RunOptions Tool(std::vector<std::string> args) {
  RunOptions o = WithKeys(kKey, {}, std::move(args));
  o.env.emplace_back("TZ", kZone);
  return o;
}

// Every record as export gives it in JSON; without their time stamps
// unless asked.
json Exported(const fs::path& dir, bool stamps = false) {
  // Export with no --format gives JSON, the form every expectation in this file is written in.
  const Outcome o = RunTool(dir, "", Tool({"export"}));
  EXPECT_EQ(o.status, 0) << o.err;
  json all = json::parse(o.out);
  // "slot" is always dropped, since the tests compare records by name and fields; "time" is
  // dropped too unless stamps is set, because an import from a source without times stamps records
  // with the moment it ran.
  for (json& r : all) {
    r.erase("slot");
    if (!stamps) r.erase("time");
  }
  return all;
}

// Imports text from a file, or with pipe from standard input.
Outcome Import(const fs::path& dir, std::string_view text, bool pipe) {
  // "-" as the file makes the tool read the text from standard input.
  if (pipe) return RunTool(dir, text, Tool({"import", "-"}));
  // Otherwise the text goes to in.txt inside the store folder and is named by a relative path,
  // taken from the folder the run starts in.
  WriteFile(dir / "in.txt", text);
  return RunTool(dir, "", Tool({"import", "in.txt"}));
}

// Puts the test process itself into kZone, so TimeStamp and mktime here agree with the tool's
// local times; TearDown puts back whatever TZ was before.
class InTheZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // old_ and had_ are kept apart so TearDown can tell an unset TZ from one set to an empty
    // string, and restore exactly that.
    old_ = old == nullptr ? "" : old;
    had_ = old != nullptr;
    setenv("TZ", kZone, 1);
    // tzset makes the C library read the new TZ now rather than keep the zone it loaded earlier.
    tzset();
  }
  void TearDown() override {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Needed again so that later tests do not run with kZone still cached after TZ is restored.
    tzset();
  }
  std::string old_;
  bool had_ = false;
};

// A value with spaces at its ends, which the store cannot keep, is stored
// trimmed and listed; a name is trimmed before its slot is computed, so that
// commands reach the record by the name it lists; a name of spaces only is
// not imported. The same from a file and from a pipe.
struct SpacesCase {
  // Label that also names the generated test once each character that is not a letter or digit
  // becomes '_'.
  const char* what;
  // Text given to import, exactly as written to the file or the pipe.
  std::string text;
  // Lines import must print, in order, with the counts last.
  std::vector<std::string> report;
  // What export must give afterwards, without slot and time.
  json stored;
  std::vector<std::string> reach;  // names show must find
};

// Each case runs twice; the bool chooses a pipe on standard input over a file.
class Spaces : public testing::TestWithParam<std::tuple<SpacesCase, bool>> {};

TEST_P(Spaces, AreTrimmedListedAndReachable) {
  const auto& [c, pipe] = GetParam();
  TempDir dir;
  const Outcome o = Import(dir.path(), c.text, pipe);
  // The whole report goes to standard output and nothing to standard error, even for the record
  // that is not imported.
  EXPECT_EQ(o.out, Lines(c.report));
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(Exported(dir.path()), c.stored);
  // Each listed name must reach its record through show, which proves the slot came from the
  // trimmed name: "Spotify" finds the record imported as " Spotify ".
  for (const std::string& name : c.reach) {
    const Outcome shown = RunTool(dir.path(), "", Tool({"show", name, "--field", "name"}));
    EXPECT_EQ(shown.out, name + "\n") << name;
    EXPECT_EQ(shown.status, 0) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Spaces,
    testing::Combine(
        testing::Values(
            SpacesCase{
                "Chrome CSV",
                "name,url,username,password,note\n"
                "\" Spotify \",spotify.example,\"me \",\"  two spaces  \",\"note\n\"\n"
                "Plain,,,p,\n"
                "\"   \",,,lost,\n"
                "\"Spotify\xc2\xa0\",,you,other,\n",
                {"line 2: spaces at the ends removed from name, pswd, login, comment of "
                 "\"Spotify\".",
                 "line 5: a name of spaces only; not imported.",
                 "line 6: spaces at the ends removed from name of \"Spotify\".",
                 "line 6: \"Spotify\" is used by line 2; renamed \"Spotify (you)\".",
                 "Imported: 3, renamed: 1, updated: 0, skipped: 0, failed: 1."},
                json::parse(R"j([
                  {"name": "Plain", "pswd": "p"},
                  {"name": "Spotify", "pswd": "two spaces", "site": "spotify.example",
                   "login": "me", "comment": "note"},
                  {"name": "Spotify (you)", "pswd": "other", "login": "you"}])j"),
                {"Spotify", "Spotify (you)", "Plain"}},
            SpacesCase{
                "our JSON",
                R"j([{"name": "Bank ", "pswd": " pin", "desc": "\u2003savings"},
                     {"name": "\u3000", "pswd": "x"}, {"name": "Kept", "pswd": "in side"}])j",
                {"record 1: spaces at the ends removed from name, pswd, desc of \"Bank\".",
                 "record 2: a name of spaces only; not imported.",
                 "Imported: 2, renamed: 0, updated: 0, skipped: 0, failed: 1."},
                json::parse(R"j([{"name": "Bank", "pswd": "pin", "desc": "savings"},
                                 {"name": "Kept", "pswd": "in side"}])j"),
                {"Bank", "Kept"}},
            SpacesCase{
                "Bitwarden JSON",
                R"j({"encrypted": false, "items": [
                      {"type": 1, "name": "\u00a0Mail", "notes": "\nhello\n",
                       "login": {"username": " me", "password": "pw "}}]})j",
                {"record 1: spaces at the ends removed from name, pswd, login, comment of "
                 "\"Mail\".",
                 "Imported: 1, renamed: 0, updated: 0, skipped: 0, failed: 0."},
                json::parse(R"j([{"name": "Mail", "pswd": "pw", "login": "me",
                                  "comment": "hello"}])j"),
                {"Mail"}}),
        testing::Bool()),
    [](const auto& info) {
      // Gives names such as "Chrome_CSV_piped" or "our_JSON_file", because gtest test names may
      // hold only letters, digits and '_'.
      std::string name = std::get<0>(info.param).what;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name + (std::get<1>(info.param) ? "_piped" : "_file");
    });

// Each source's own time becomes the record's stamp, in the store's local
// time; where it has none, or one that does not read, the time of import.
struct StampCase {
  // Label that also names the test, as at the generator below.
  const char* what;
  std::string text;
  std::string stamp;  // empty: the time of import
  std::string note = {};  // listed before the counts
};

// Stamps also runs the test process in kZone, so TimeStamp below gives local times that compare
// with the tool's.
class Stamps : public InTheZone, public testing::WithParamInterface<StampCase> {};

TEST_P(Stamps, ComeFromTheSource) {
  const StampCase& c = GetParam();
  TempDir dir;
  timespec before{}, after{};
  // before and after bracket the import; a stamp taken at import time must fall between them.
  clock_gettime(CLOCK_REALTIME, &before);
  const Outcome o = Import(dir.path(), c.text, false);
  clock_gettime(CLOCK_REALTIME, &after);
  std::vector<std::string> report;
  // Only some sources print a note before the counts; every case imports exactly one record.
  if (!c.note.empty()) report.push_back(c.note);
  report.push_back("Imported: 1, renamed: 0, updated: 0, skipped: 0, failed: 0.");
  EXPECT_EQ(o.out, Lines(report));
  const json all = Exported(dir.path(), true);
  ASSERT_EQ(all.size(), 1u);
  const std::string stamp = all[0]["time"];
  // An empty expected stamp covers Chrome and Bitwarden CSV, which carry no time, and the three
  // cases whose time does not read: "yesterday", 30 February and month 13.
  if (c.stamp.empty()) {
    // Stamps are compared as strings. Their fields have fixed widths from year to second, so
    // string order is time order. Cutting before to its whole second keeps the lower bound true
    // whatever fraction the import's stamp carries.
    EXPECT_LE(TimeStamp({before.tv_sec, 0}), stamp);
    EXPECT_LE(stamp, TimeStamp(after));
  } else {
    EXPECT_EQ(stamp, c.stamp);
  }
}

// kZone is UTC+1 in winter and UTC+2 from the last Sunday of March to the last Sunday of October.
// So 10:00Z on 1 January gives 11:00. 10:00+02:00 on 1 July is 08:00Z, which is 10:00 local.
// Bitwarden's 10:20:30.123Z in July gives 12:20:30 with the fraction padded to six digits. Firefox
// gives milliseconds since 1970: 1700000000000 is 2023-11-14 22:13:20 UTC, or 23:13:20 local.
// timePasswordChanged wins over timeLastUsed, which is taken only when the first is empty.
INSTANTIATE_TEST_SUITE_P(
    Sources, Stamps,
    testing::Values(
        StampCase{"our CSV",
                  "slot,name,pswd,site,login,phone,email,comment,desc,time\n"
                  "x,Bank,p,,,,,,,2024-01-02 03:04:05.123456\n",
                  "2024-01-02 03:04:05.123456"},
        StampCase{"our JSON", R"([{"name": "Bank", "time": "2023-07-01 12:00:00"}])",
                  "2023-07-01 12:00:00"},
        StampCase{"KeePassXC in UTC",
                  "Title,Username,Password,URL,Notes,Last Modified\n"
                  "Bank,me,p,,,2024-01-01T10:00:00Z\n",
                  "2024-01-01 11:00:00"},
        StampCase{"KeePassXC with an offset",
                  "Title,Username,Password,URL,Notes,Last Modified\n"
                  "Bank,me,p,,,2024-07-01T10:00:00+02:00\n",
                  "2024-07-01 10:00:00"},
        StampCase{"Bitwarden JSON",
                  R"({"encrypted": false, "items": [{"type": 1, "name": "Bank",
                      "revisionDate": "2024-07-15T10:20:30.123Z"}]})",
                  "2024-07-15 12:20:30.123000"},
        StampCase{"Firefox, password changed",
                  "url,username,password,timePasswordChanged,timeLastUsed\n"
                  "https://bank.example,me,p,1700000000000,1710000000000\n",
                  "2023-11-14 23:13:20"},
        StampCase{"Firefox, last used only",
                  "url,username,password,timePasswordChanged,timeLastUsed\n"
                  "https://bank.example,me,p,,1700000000500\n",
                  "2023-11-14 23:13:20.500000"},
        StampCase{"Chrome has none", "name,url,username,password\nBank,,me,p\n", ""},
        StampCase{"Bitwarden CSV has none",
                  "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
                  "login_password,login_totp\n,,login,Bank,,,,,me,p,\n",
                  "",
                  "No field takes \"favorite\", \"reprompt\"; not imported."},
        StampCase{"KeePassXC, not a time",
                  "Title,Username,Password,URL,Notes,Last Modified\nBank,me,p,,,yesterday\n", "",
                  "line 2: \"Last Modified\" is not a time; stamped with the time of import."},
        StampCase{"our CSV, a day that does not exist",
                  "slot,name,pswd,site,login,phone,email,comment,desc,time\n"
                  "x,Bank,p,,,,,,,2024-02-30 00:00:00\n",
                  "", "line 2: \"time\" is not a time; stamped with the time of import."},
        StampCase{"Bitwarden JSON, not a time",
                  R"({"encrypted": false, "items": [{"type": 1, "name": "Bank",
                      "revisionDate": "2024-13-01T00:00:00Z"}]})",
                  "",
                  "record 1: \"revisionDate\" is not a time; stamped with the time of import."}),
    [](const testing::TestParamInfo<StampCase>& info) {
      // As for Spaces, but without a pipe suffix, since every case here imports from a file.
      std::string name = info.param.what;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
      return name;
    });

// ReadIsoTime and ReadMillis fill a timespec in UTC and return whether the text read; when they
// return false, the timespec is not checked.
TEST(TimeTexts, ReadOnlyWhatIsThere) {
  // Every ISO case that reads is 2024-01-01 10:00:00 UTC, 1704103200. It is written with Z, with a
  // lower-case z and a space for T, with +0230 (12:30 less 2:30) or with -03 (07:00 plus 3).
  // 2024-02-29 is 59 days later, 1709164800. Refused are 29 February of 2023, hour 24, a time
  // without seconds, a dot without digits, a trailing space and an offset of 24 hours.
  struct Case {
    const char* text;
    bool iso;  // ReadIsoTime; else ReadMillis
    bool reads;
    // Expected UTC seconds and nanoseconds, looked at only when reads is true.
    time_t seconds;
    long nanos;
  } const cases[] = {
      {"2024-01-01T10:00:00Z", true, true, 1704103200, 0},
      {"2024-01-01 10:00:00.5z", true, true, 1704103200, 500000000},
      {"2024-01-01T12:30:00+0230", true, true, 1704103200, 0},
      {"2024-01-01T07:00:00-03", true, true, 1704103200, 0},
      {"2024-02-29T00:00:00Z", true, true, 1709164800, 0},
      {"2023-02-29T00:00:00Z", true, false, 0, 0},
      {"2024-01-01T24:00:00Z", true, false, 0, 0},
      {"2024-01-01T10:00Z", true, false, 0, 0},
      {"2024-01-01T10:00:00.Z", true, false, 0, 0},
      {"2024-01-01T10:00:00Z ", true, false, 0, 0},
      {"2024-01-01T10:00:00+24:00", true, false, 0, 0},
      {"1704103200000", false, true, 1704103200, 0},
      {"1704103200001", false, true, 1704103200, 1000000},
      {"-1", false, false, 0, 0},
      {"253402300800000", false, false, 0, 0},  // the year 10000
      {"", false, false, 0, 0},
  };
  // Milliseconds keep their remainder as nanoseconds, so 1 ms is 1000000; a negative value, the
  // year 10000 and an empty text do not read.
  for (const Case& c : cases) {
    timespec when{};
    EXPECT_EQ(c.iso ? ReadIsoTime(c.text, when) : ReadMillis(c.text, when), c.reads) << c.text;
    if (!c.reads) continue;
    EXPECT_EQ(when.tv_sec, c.seconds) << c.text;
    EXPECT_EQ(when.tv_nsec, c.nanos) << c.text;
  }
  // IsoTime writes UTC with Z and leaves out a zero fraction; nanoseconds are cut to six digits,
  // so 123456789 gives .123456.
  EXPECT_EQ(IsoTime({1704103200, 0}), "2024-01-01T10:00:00Z");
  EXPECT_EQ(IsoTime({1704103200, 123456789}), "2024-01-01T10:00:00.123456Z");
}

// Standard input that is not a pipe from an export: a JSON document that
// breaks off keeps the records before the fault, and says so.
TEST(ImportPipe, AFaultEndsTheReading) {
  TempDir dir;
  // The text is 44 characters long and stops inside the third record, so the error points at its
  // end. The two complete records are imported, the cut one counts as failed, and the run ends
  // with status 1.
  const Outcome o = RunTool(dir.path(), R"([{"name": "One"}, {"name": "Two"}, {"name": )",
                            Tool({"import", "-"}));
  EXPECT_EQ(o.out, Lines({"line 1, column 44: not valid JSON; the rest is not imported.",
                          "Imported: 2, renamed: 0, updated: 0, skipped: 0, failed: 1."}));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Exported(dir.path()), json::parse(R"([{"name": "One"}, {"name": "Two"}])"));
  // Same folder, which now holds One and Two; a document whose "encrypted" is true is refused as a
  // whole.
  const Outcome encrypted =
      RunTool(dir.path(), R"({"encrypted": true, "data": "2.x"})", Tool({"import", "-"}));
  EXPECT_EQ(encrypted.out,
            Lines({"an encrypted Bitwarden export; export the vault again as unencrypted JSON; "
                   "nothing imported.",
                   "Imported: 0, renamed: 0, updated: 0, skipped: 0, failed: 1."}));
}

// Out to KeePassXC or Bitwarden and back: every field comes back, phone and
// e-mail as lines of the comment where KeePassXC has no place for them, the
// TOTP secret as the comment's last line.
class RoundTrip : public InTheZone {
 protected:
  // Bank fills every field and has its TOTP line last in the comment; Mail's TOTP line comes first
  // and holds a bare secret with a space; Note has no password. Bank and Note share the desc
  // Money/Savings, which each format turns into a group or a folder.
  void SetUp() override {
    InTheZone::SetUp();
    SaveRecord(from_.path(), kKey, "Bank",
               {{"name", "Bank"}, {"pswd", "s3cr\"et, really"}, {"site", "bank.example"},
                {"login", "jsmith"}, {"phone", "+1 555"}, {"email", "j@example.org"},
                {"comment", "two\nlines\nTOTP: otpauth://totp/Bank?secret=JBSWY3DP&issuer=Bank"},
                {"desc", "Money/Savings"}, {"time", "2024-01-02 03:04:05.123456"}});
    SaveRecord(from_.path(), kKey, "Mail",
               {{"name", "Mail"}, {"pswd", "x"}, {"comment", "TOTP: jbsw y3dp\nafter"},
                {"time", "2024-07-01 12:00:00"}});
    // 2023-03-26 is the last Sunday of March, when kZone moves to summer time at 02:00; 01:30 is
    // just before the change.
    SaveRecord(from_.path(), kKey, "Note",
               {{"name", "Note"}, {"comment", "just a note"}, {"desc", "Money/Savings"},
                {"time", "2023-03-26 01:30:00"}});
  }
  // Exports in format, imports that into a fresh store; the report.
  std::string Through(std::string_view format, std::string& text) {
    // Both stores share the key and kZone, so the export's UTC times must read back as the same
    // local stamps.
    const Outcome out = RunTool(from_.path(), "", Tool({"export", "--format", std::string(format)}));
    EXPECT_EQ(out.status, 0) << out.err;
    // The exported text is handed back so that the tests can look at the format itself.
    text = out.out;
    const Outcome in = Import(to_.path(), text, false);
    EXPECT_EQ(in.status, 0);
    return in.out;
  }
  // The records the source holds, changed as a trip through the format changes them.
  json Expected(bool keepassxc) {
    // The source's own export with stamps lists Bank, Mail and Note in that order, so index 0 is
    // Bank and index 1 is Mail.
    json records = Exported(from_.path(), true);
    const std::string mail_totp =
        "otpauth://totp/Mail?secret=JBSWY3DP&algorithm=SHA1&digits=6&period=30";
    // Either format brings Mail's secret back as a full URI on the comment's last line: "jbsw
    // y3dp" becomes upper case without the space, and the algorithm, digits and period are spelt
    // out as SHA1, 6 and 30.
    records[1]["comment"] = "after\nTOTP: " + mail_totp;
    // KeePassXC has no columns for phone and e-mail, so they return as "Phone:" and "E-Mail:"
    // lines placed before the TOTP line, and the fields themselves are gone.
    if (keepassxc) {
      records[0]["comment"] =
          "two\nlines\nPhone: +1 555\nE-Mail: j@example.org\n"
          "TOTP: otpauth://totp/Bank?secret=JBSWY3DP&issuer=Bank";
      records[0].erase("phone");
      records[0].erase("email");
    }
    return records;
  }
  TempDir from_, to_;
};

TEST_F(RoundTrip, KeepassxcCsv) {
  std::string text;
  // The re-import names the two columns no field takes, and nothing counts as failed.
  EXPECT_EQ(Through("keepassxc-csv", text),
            Lines({"No field takes \"Icon\", \"Created\"; not imported.",
                   "Imported: 3, renamed: 0, updated: 0, skipped: 0, failed: 0."}));
  // ReadCsv parses the export itself; the four rows are the header and one for each record.
  const std::vector<CsvRow> rows = ReadCsv(text);
  ASSERT_EQ(rows.size(), 4u);
  const auto line = [&](std::size_t row) {
    std::vector<std::string> cells;
    for (const Secret& c : rows[row].cells) cells.emplace_back(c);
    return cells;
  };
  EXPECT_EQ(line(0), (std::vector<std::string>{"Group", "Title", "Username", "Password", "URL",
                                               "Notes", "TOTP", "Icon", "Last Modified",
                                               "Created"}));
  // In Bank's row, desc becomes a group under Root, and the TOTP line moves to its own column out
  // of Notes. Icon is 0. The local 03:04:05.123456 in January, at UTC+1, is written as
  // 02:04:05.123456Z for both times.
  EXPECT_EQ(line(1),
            (std::vector<std::string>{
                "Root/Money/Savings", "Bank", "jsmith", "s3cr\"et, really", "bank.example",
                "two\nlines\nPhone: +1 555\nE-Mail: j@example.org",
                "otpauth://totp/Bank?secret=JBSWY3DP&issuer=Bank", "0",
                "2024-01-02T02:04:05.123456Z", "2024-01-02T02:04:05.123456Z"}));
  // Row 2 is Mail: with no desc its group is Root alone, and Notes keeps only "after" once the
  // TOTP line has its own column.
  EXPECT_EQ(line(2)[0], "Root");
  EXPECT_EQ(line(2)[5], "after");
  EXPECT_EQ(Exported(to_.path(), true), Expected(true));
}

TEST_F(RoundTrip, BitwardenJson) {
  std::string text;
  EXPECT_EQ(Through("bitwarden-json", text),
            "Imported: 3, renamed: 0, updated: 0, skipped: 0, failed: 0.\n");
  const json doc = json::parse(text);
  EXPECT_EQ(doc["encrypted"], false);
  // One folder is made per distinct desc. Bank and Note both point at its id, and Mail, which has
  // no desc, has a null folderId.
  ASSERT_EQ(doc["folders"].size(), 1u);
  EXPECT_EQ(doc["folders"][0]["name"], "Money/Savings");
  ASSERT_EQ(doc["items"].size(), 3u);
  const json& bank = doc["items"][0];
  EXPECT_EQ(bank["folderId"], doc["folders"][0]["id"]);
  EXPECT_EQ(doc["items"][2]["folderId"], doc["folders"][0]["id"]);
  EXPECT_EQ(doc["items"][1]["folderId"], nullptr);
  EXPECT_EQ(bank["type"], 1);
  // Notes lose the TOTP line, which moves to login.totp; phone and e-mail become text fields of
  // type 0, and all of them return as fields on import.
  EXPECT_EQ(bank["notes"], "two\nlines");
  EXPECT_EQ(bank["login"], json::parse(R"({"uris": [{"match": null, "uri": "bank.example"}],
      "username": "jsmith", "password": "s3cr\"et, really",
      "totp": "otpauth://totp/Bank?secret=JBSWY3DP&issuer=Bank"})"));
  EXPECT_EQ(bank["fields"], json::parse(R"([{"name": "Phone", "value": "+1 555", "type": 0},
      {"name": "E-Mail", "value": "j@example.org", "type": 0}])"));
  // revisionDate is written in UTC, as the KeePassXC times are.
  EXPECT_EQ(bank["revisionDate"], "2024-01-02T02:04:05.123456Z");
  EXPECT_EQ(Exported(to_.path(), true), Expected(false));
}

// A store with nothing in it exports what the other managers read as empty.
TEST(ForeignExport, AnEmptyStore) {
  TempDir dir;
  fs::create_directory(dir.path() / "bin");
  // With no records, the KeePassXC export is the header alone with every cell quoted, and the
  // Bitwarden export is an unencrypted document with empty folders and items.
  const Outcome csv = RunTool(dir.path(), "", Tool({"export", "--format", "keepassxc-csv"}));
  EXPECT_EQ(csv.out,
            "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\","
            "\"Last Modified\",\"Created\"\n");
  const Outcome bw = RunTool(dir.path(), "", Tool({"export", "--format", "bitwarden-json"}));
  EXPECT_EQ(json::parse(bw.out), json::parse(R"({"encrypted": false, "folders": [], "items": []})"));
}

}  // namespace

// Values reach the store byte for byte, or kessvald-tool refuses them: set
// from standard input (several lines for the comment, one for the rest),
// edit through a scripted editor, and generate --save, which replaces a
// stored password only when told to. A store the tool makes under the
// built-in default key is said to be so.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// kA is the key every record in these tests is saved and read under; kB appears only where edit
// must refuse a key that reads no record.
constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// The exact standard error expected whenever set refuses a value with white space at either end or
// an empty last line; every case that gets it must keep the old field.
const std::string kEndSpaces =
    "the value has white space at an end, which the store does not keep (it reads values back "
    "trimmed); --trim stores it without\n";

// A store holding "Bank" under kA.
class Values : public testing::Test {
 protected:
  // Saves Bank before each test so that Stored, Export and edit always find it; tests that loop
  // over cases save it again per case, because a passing case changes it.
  void SetUp() override {
    SaveRecord(dir_.path(), kA, "Bank",
               {{"pswd", "pw"},
                {"login", "jsmith"},
                {"comment", "old\nnote"},
                {"time", "2024-01-02 03:04:05"},
                {"name", "Bank"}});
  }

  // Runs the tool in the store folder with kA supplied through WithKeys and HOME set to the same
  // temporary folder; any extra variables are appended after HOME.
  Outcome Tool(std::vector<std::string> args, std::string_view input = "",
               std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions o = WithKeys(kA, {}, std::move(args));
    o.env.emplace_back("HOME", dir_.path().string());
    for (auto& e : env) o.env.push_back(std::move(e));
    return RunIn(ToolBinary(), dir_.path(), input, o);
  }

  // The field as the store reads it under kA.
  std::string Stored(std::string_view name, std::string_view field) {
    // Reads the field in-process instead of through the tool, so the check does not depend on the
    // tool's own output.
    WorkIn work(dir_.path());
    SetKey(kA);
    const Secret value = GetInfo(mdfive(name), field);
    // Resets the key to empty once the value is read, so no key stays set after the call.
    SetKey("");
    return std::string(value);
  }

  // Each test gets its own folder; it is the tool's working folder and its HOME alike.
  TempDir dir_;
};

// Each case restores the record, runs set with the case's input, and then checks standard error,
// exit status and the stored field; a refused case must leave the field exactly as SaveRecord
// wrote it.
TEST_F(Values, SetTakesStandardInputWholeOrRefuses) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    std::string stored;  // the field afterwards
    std::string err;
    int status;
  } cases[] = {
      {"comment of lines",
       {"set", "Bank", "comment", "--stdin"},
       "line1\nline2\n",
       "line1\nline2",
       "",
       0},
      {"empty lines inside, no line end",
       {"set", "Bank", "comment"},
       "a\n\n\tb",
       "a\n\n\tb",
       "",
       0},
      {"CR LF lines", {"set", "Bank", "comment", "--stdin"}, "a\r\nb\r\n", "a\r\nb", "", 0},
      {"the user's word", {"set", "Bank", "notes", "--stdin"}, "x\ny\n", "x\ny", "", 0},
      {"spaces inside a password",
       {"set", "Bank", "pswd", "--stdin"},
       "two  spaces\n",
       "two  spaces",
       "",
       0},
      {"password of one line", {"set", "Bank", "password", "--stdin"}, "pw2\r\n", "pw2", "", 0},
      {"spaces at the ends",
       {"set", "Bank", "pswd", "--stdin"},
       "  two spaces  \n",
       "pw",
       kEndSpaces,
       1},
      {"a tab at the start", {"set", "Bank", "pswd"}, "\tpw3\n", "pw", kEndSpaces, 1},
      {"an empty last line",
       {"set", "Bank", "comment", "--stdin"},
       "a\nb\n\n",
       "old\nnote",
       kEndSpaces,
       1},
      {"indented first line",
       {"set", "Bank", "comment", "--stdin"},
       "  a\nb\n",
       "old\nnote",
       kEndSpaces,
       1},
      {"trimmed when asked",
       {"set", "Bank", "pswd", "--stdin", "--trim"},
       "  two spaces  \n",
       "two spaces",
       "",
       0},
      {"comment trimmed when asked",
       {"set", "Bank", "comment", "--trim"},
       "\n  a\nb  \n\n",
       "a\nb",
       "",
       0},
      {"two lines for the login",
       {"set", "Bank", "login", "--stdin"},
       "a\nb\n",
       "jsmith",
       "the login/user is one line; standard input holds several (only the comment takes "
       "more)\n",
       1},
      {"two lines for a TOTP secret",
       {"set", "Bank", "otp", "--stdin"},
       "JBSWY3DPEHPK3PXP\nJBSWY3DPEHPK3PXP\n",
       "old\nnote",
       "the TOTP secret is one line; standard input holds several (only the comment takes "
       "more)\n",
       1},
      {"not UTF-8",
       {"set", "Bank", "comment", "--stdin"},
       "a\n\xff\n",
       "old\nnote",
       "the value is not UTF-8 text\n",
       1},
      {"nothing", {"set", "Bank", "comment", "--stdin"}, "", "old\nnote", "no value given\n", 1},
  };
  // Saving again before every case undoes whatever the previous passing case stored, so each row
  // starts from pw, jsmith and old\nnote.
  for (const auto& c : cases) {
    SaveRecord(dir_.path(), kA, "Bank",
               {{"pswd", "pw"}, {"login", "jsmith"}, {"comment", "old\nnote"}});
    const Outcome got = Tool(c.args, c.input);
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
    // Maps the word given to set onto the store's field name: notes and otp land in comment, and
    // password lands in pswd. For example, the otp row expects old\nnote because the refused
    // secret left the comment alone.
    const std::string field = c.args[2] == "notes" || c.args[2] == "otp" ? "comment"
                              : c.args[2] == "password"                  ? "pswd"
                                                                         : c.args[2];
    EXPECT_EQ(Stored("Bank", field), c.stored) << c.what;
  }
}

// generate --save must refuse while Bank has a password, replace it only with --force, and save
// without asking for a record that has none.
TEST_F(Values, GenerateReplacesAStoredPasswordOnlyWithForce) {
  const Outcome refused = Tool({"generate", "--save", "Bank"});
  EXPECT_EQ(refused.err, "\"Bank\" has a password; --force replaces it without asking\n");
  EXPECT_EQ(refused.status, 1);
  // The refusal must leave the stored password as it was.
  EXPECT_EQ(Stored("Bank", "pswd"), "pw");

  const Outcome forced = Tool({"generate", "--save", "Bank", "--force", "--length", "30"});
  EXPECT_EQ(forced.err, "Saved the password of \"Bank\".\n");
  // With --save, the new password is not printed; only the confirmation on standard error appears.
  EXPECT_EQ(forced.out, "");
  EXPECT_EQ(forced.status, 0);
  // Only the length can be checked, since the value is random; 30 follows from --length 30.
  EXPECT_EQ(Stored("Bank", "pswd").size(), 30u);

  // No password yet: nothing to ask about.
  SaveRecord(dir_.path(), kA, "Empty", {{"login", "me"}, {"name", "Empty"}});
  const Outcome first = Tool({"generate", "--save", "Empty", "--length", "12"});
  EXPECT_EQ(first.err, "Saved the password of \"Empty\".\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(Stored("Empty", "pswd").size(), 12u);
  // Saving the password must leave the record's other fields, here the login, in place.
  EXPECT_EQ(Stored("Empty", "login"), "me");
}

// The built-in key is the same in every copy of the program: a store made
// under it is said to be so, once, when it is made.
TEST(DefaultKey, AStoreMadeUnderItIsSaidToBeSo) {
  // Each case makes a fresh store in its own folder without WithKeys, so any key comes only from
  // the case's environment. The notice must appear on the set that makes the store and must be
  // absent on the one after it.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::string err;
  } cases[] = {
      {"no key given", {}, "the store is made under the built-in default key.\n"},
      {"a key given", {{"KESSVALD_KEY", "keyAAAA1"}}, ""},
      {"a default key setting", {{"KESSVALD_DEFAULT_KEY", "keyCCCC3"}}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Unlike Tool, nothing here adds a key; the first case has no key variable at all.
    RunOptions o{.args = {"set", "New", "pswd"}, .env = c.env};
    o.env.emplace_back("HOME", dir.path().string());
    const Outcome made = RunIn(ToolBinary(), dir.path(), "pw\n", o);
    EXPECT_EQ(made.err, c.err) << c.what;
    EXPECT_EQ(made.status, 0) << c.what;
    // The same folder and environment with a different record: the store exists now, so no notice
    // is expected for any case.
    o.args = {"set", "Other", "pswd"};
    const Outcome again = RunIn(ToolBinary(), dir.path(), "pw\n", o);
    EXPECT_EQ(again.err, "") << c.what;
  }
}

// True only when statfs succeeds and reports tmpfs or ramfs; a failing statfs counts as not in
// memory.
bool IsMemoryFileSystem(const fs::path& p) {
  struct statfs s;
  return statfs(p.c_str(), &s) == 0 && (static_cast<unsigned long>(s.f_type) == TMPFS_MAGIC ||
                                        static_cast<unsigned long>(s.f_type) == RAMFS_MAGIC);
}

// edit with a script for an editor: it keeps what the tool showed it, the
// file's mode and path, then writes the text the test gives it, in place
// or, as many editors save, as a new file renamed over the old one.
class Edit : public Values {
 protected:
  void SetUp() override {
    Values::SetUp();
    // The whole Edit suite is skipped unless FastTempParent is on tmpfs or ramfs, since runtime_
    // is made there and passed as XDG_RUNTIME_DIR.
    if (!IsMemoryFileSystem(FastTempParent())) GTEST_SKIP() << "no memory file system here";
    // The script copies the file it is given to $SEEN, its octal mode to $SEEN.mode and its path
    // to $SEEN.path. With $RENAME set, it saves by copy and rename; otherwise, with $NEW set, it
    // overwrites in place; with neither, it leaves the file as shown. It exits with $STATUS, or 0
    // when that is unset.
    WriteFile(script_.path() / "editor",
              "#!/bin/sh\n"
              "cat \"$1\" > \"$SEEN\"\n"
              "stat -c %a \"$1\" > \"$SEEN.mode\"\n"
              "printf %s \"$1\" > \"$SEEN.path\"\n"
              "if [ -n \"$RENAME\" ]; then cp \"$NEW\" \"$1.new\" && mv \"$1.new\" \"$1\"\n"
              "elif [ -n \"$NEW\" ]; then cat \"$NEW\" > \"$1\"; fi\n"
              "exit ${STATUS:-0}\n");
    // owner_all grants read, write and execute to the owner, which the tool needs in order to run
    // the script.
    fs::permissions(script_.path() / "editor", fs::perms::owner_all);
  }

  // Runs edit NAME with the editor writing `text` (none: it writes nothing).
  Outcome Edited(std::string_view name, const std::string* text,
                 std::vector<std::pair<std::string, std::string>> env = {},
                 std::string_view key = kA) {
    // The replacement text is written before the run; with a null text, NEW is empty, so the
    // script writes nothing back.
    if (text != nullptr) WriteFile(script_.path() / "new", *text);
    RunOptions o = WithKeys(key, {}, {"edit", std::string(name)});
    o.env.emplace_back("HOME", dir_.path().string());
    // An empty VISUAL leaves EDITOR to decide; the missing-editor test appends its own VISUAL
    // later and expects that one to run.
    o.env.emplace_back("VISUAL", "");
    // Split at spaces: the space after the script's path is no argument.
    o.env.emplace_back("EDITOR", (script_.path() / "editor").string() + " ");
    // Points the tool at runtime_, on a memory file system, so tests can check that the folder is
    // empty afterwards.
    o.env.emplace_back("XDG_RUNTIME_DIR", runtime_.path().string());
    o.env.emplace_back("SEEN", (script_.path() / "seen").string());
    o.env.emplace_back("NEW", text != nullptr ? (script_.path() / "new").string() : "");
    for (auto& e : env) o.env.push_back(std::move(e));
    // Removing seen first lets a test tell whether this run opened the editor at all.
    fs::remove(script_.path() / "seen");
    return RunIn(ToolBinary(), dir_.path(), "", o);
  }

  // The record text the tool handed to the editor on the last run.
  std::string Seen() { return Slurp(script_.path() / "seen"); }

  // The record as export lists it, for records that must stay untouched.
  std::string Export() {
    // Uses the tool's own csv export under kA; comparing it before and after shows that a refused
    // edit changed no field.
    return RunTool(dir_.path(), "", WithKeys(kA, {}, {"export", "--format", "csv"})).out;
  }

  // runtime_ is made under FastTempParent, the folder SetUp checks to be in memory; script_ holds
  // the editor, its new text and what it saw.
  TempDir script_, runtime_{FastTempParent()};
};

// The text edit shows for Bank after SetUp: one label per line, empty fields still listed, and the
// comment on the lines after Comment:.
const std::string kBankText =
    "Password: pw\nSite: \nLogin/User: jsmith\nPhone: \nE-Mail: \nDescription: \n"
    "Comment:\nold\nnote\n";

TEST_F(Edit, ShowsTheRecordInAPrivateFileInMemoryAndRemovesIt) {
  // Runs once saving in place and once by rename; both must store the edited comment, give the
  // editor a file of mode 600 inside runtime_, and leave nothing there afterwards.
  for (const char* rename : {"", "1"}) {
    SaveRecord(dir_.path(), kA, "Bank", {{"comment", "old\nnote"}});
    const std::string text = kBankText + "more\n";
    const Outcome got = Edited("Bank", &text, {{"RENAME", rename}});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "Saved \"Bank\".\n");
    EXPECT_EQ(Seen(), kBankText);
    // The editor wrote old\nnote\nmore\n, and the stored comment has no final line end.
    EXPECT_EQ(Stored("Bank", "comment"), "old\nnote\nmore");
    EXPECT_EQ(Slurp(script_.path() / "seen.mode"), "600\n");
    const fs::path file = Slurp(script_.path() / "seen.path");
    EXPECT_EQ(file.parent_path(), runtime_.path());
    // The file must be gone once the tool returns, whichever way the editor saved it.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(runtime_.path()));
  }
}

TEST_F(Edit, StoresTheBytesOrRefusesAndKeepsTheRecord) {
  const std::string field_of_stamp = "time";
  const struct {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> stored;  // fields afterwards
    std::string err;
    int status;
  } cases[] = {
      {"a comment of lines",
       "Password: pw\nComment:\nline one\n\n  indented line\nlast",
       {{"comment", "line one\n\n  indented line\nlast"}, {"pswd", "pw"}, {"login", "jsmith"}},
       "Saved \"Bank\".\n",
       0},
      {"one-line fields, missing lines kept",
       "Password: new pw\nSite: https://bank.example\nE-Mail: "
       "me@example.org\nComment:\nold\nnote\n",
       {{"pswd", "new pw"},
        {"site", "https://bank.example"},
        {"email", "me@example.org"},
        {"login", "jsmith"}},
       "Saved \"Bank\".\n",
       0},
      {"a label without its space clears",
       "Login/User:\nComment:\nold\nnote\n",
       {{"login", ""}, {"pswd", "pw"}},
       "Saved \"Bank\".\n",
       0},
      {"spaces at a value's end",
       "Password: pw  \nComment:\nold\nnote\n",
       {{"pswd", "pw"}},
       "the password has white space at an end, which the store does not keep (it reads values "
       "back trimmed); nothing saved\n",
       1},
      {"an empty line at the comment's end",
       "Comment:\nold\nnote\n\n",
       {{"comment", "old\nnote"}},
       "the comment has white space at an end, which the store does not keep (it reads values "
       "back trimmed); nothing saved\n",
       1},
      {"a line that names no field",
       "Password: pw2\nPin: 1234\nComment:\n",
       {{"pswd", "pw"}},
       "line 2 of the edited record names no field; nothing saved\n",
       1},
      {"a field twice",
       "Password: a\nPassword: b\n",
       {{"pswd", "pw"}},
       "the password is given twice; nothing saved\n",
       1},
      {"not UTF-8",
       "Password: \xff\n",
       {{"pswd", "pw"}},
       "the edited record is not UTF-8 text; nothing saved\n",
       1},
  };
  // Every case saves the full record first, so site and email exist, empty, and the time stamp has
  // a known value.
  for (const auto& c : cases) {
    SaveRecord(dir_.path(), kA, "Bank",
               {{"pswd", "pw"},
                {"login", "jsmith"},
                {"site", ""},
                {"email", ""},
                {"comment", "old\nnote"},
                {"time", "2024-01-02 03:04:05"}});
    const Outcome got = Edited("Bank", &c.text);
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.status, c.status) << c.what;
    // Only the listed fields are checked; a refused case lists the field it tried to change, to
    // show that it kept its value.
    for (const auto& [field, value] : c.stored) EXPECT_EQ(Stored("Bank", field), value) << c.what;
    // Status 1 makes the right side true, so the stamp must still read 2024-01-02 03:04:05; status
    // 0 demands that a saved edit renewed the stamp.
    EXPECT_EQ(Stored("Bank", field_of_stamp) == "2024-01-02 03:04:05", c.status != 0) << c.what;
  }
}

TEST_F(Edit, SavesOnlyTheFieldsThatChanged) {
  // Each field lives in its own file under bin/ and the hashed name, named by that hash plus an
  // extension; a changed inode shows that the file was replaced.
  const fs::path slot = dir_.path() / "bin" / mdfive("Bank");
  const auto inode = [&](std::string_view ext) {
    struct stat st {};
    stat((slot / (mdfive("Bank") + std::string(ext))).c_str(), &st);
    return st.st_ino;
  };
  const auto password = inode(".pbp"), comment = inode(".pbc"), stamp = inode(".pbt");
  std::string text = kBankText;
  // Replaces 12 characters, Comment:\nold (8 + 1 + 3), with Comment:\nnew, so only the comment
  // differs from what was shown.
  text.replace(text.find("Comment:\nold"), 12, "Comment:\nnew");
  ASSERT_EQ(Edited("Bank", &text).status, 0);
  // The password file keeps its inode, while the comment and stamp files are rewritten.
  EXPECT_EQ(inode(".pbp"), password);
  EXPECT_NE(inode(".pbc"), comment);
  EXPECT_NE(inode(".pbt"), stamp);
  EXPECT_EQ(Stored("Bank", "comment"), "new\nnote");
}

TEST_F(Edit, LeavesTheRecordWhenNothingChangedOrTheEditorFails) {
  // This one export before any edit is the reference for all four runs below.
  const std::string before = Export();
  // Returning the text exactly as shown, or writing nothing back, counts as no change and still
  // exits 0.
  const Outcome same = Edited("Bank", &kBankText);
  EXPECT_EQ(same.err, "nothing changed; nothing saved\n");
  EXPECT_EQ(same.status, 0);
  const Outcome untouched = Edited("Bank", nullptr);
  EXPECT_EQ(untouched.err, "nothing changed; nothing saved\n");

  const std::string text = "Password: other\n";
  const std::string editor = (script_.path() / "editor").string();
  // The script writes and then exits with 3; the tool must discard what was written and name the
  // editor by its path, without the trailing space given in EDITOR.
  const Outcome failed = Edited("Bank", &text, {{"STATUS", "3"}});
  EXPECT_EQ(failed.err, "the editor " + editor + " ended with status 3; nothing saved\n");
  EXPECT_EQ(failed.status, 1);
  // Only the first word of VISUAL appears in the message, and the run must fail with status 1.
  const Outcome missing = Edited("Bank", &text, {{"VISUAL", "/nonexistent/editor -f"}});
  EXPECT_EQ(missing.err, "the editor /nonexistent/editor ended with status 127; nothing saved\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Export(), before);
  // Failed edits must remove their file from runtime_ too.
  EXPECT_TRUE(fs::is_empty(runtime_.path()));
}

TEST_F(Edit, ANewNameMakesARecord) {
  // A name with no record is shown as an empty form. Leaving it unchanged makes no record folder,
  // while filling it in saves the name, the fields given and a time stamp.
  const Outcome unchanged = Edited("New one", nullptr);
  EXPECT_EQ(unchanged.err, "nothing changed; nothing saved\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "bin" / mdfive("New one")));
  EXPECT_EQ(Seen(),
            "Password: \nSite: \nLogin/User: \nPhone: \nE-Mail: \nDescription: \nComment:\n");

  const std::string text = "Password: s3cret\nComment:\nfirst\nsecond\n";
  const Outcome made = Edited("New one", &text);
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(Stored("New one", "name"), "New one");
  EXPECT_EQ(Stored("New one", "pswd"), "s3cret");
  EXPECT_EQ(Stored("New one", "comment"), "first\nsecond");
  EXPECT_FALSE(Stored("New one", "time").empty());
}

TEST_F(Edit, RefusesAWrongKeyWithoutOpeningTheEditor) {
  const std::string before = Export();
  const std::string text = "Password: other\n";
  // kB reads no record of this store, so the tool must stop before any editor runs; the absent
  // seen file shows the editor was never started.
  const Outcome got = Edited("Bank", &text, {}, kB);
  EXPECT_EQ(got.err, "the key reads no record of this store; wrong key?\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_FALSE(fs::exists(script_.path() / "seen"));
  EXPECT_EQ(Export(), before);
}

TEST_F(Edit, RefusesWithoutAnEditor) {
  // EDITOR is emptied after VISUAL was already set empty, so neither names an editor.
  const Outcome got = Edited("Bank", nullptr, {{"EDITOR", ""}});
  EXPECT_EQ(got.err, "no editor: set VISUAL or EDITOR\n");
  EXPECT_EQ(got.status, 1);
}

// Where neither the runtime folder nor /dev/shm is in memory (here /dev/shm
// is covered by a folder on disk, in a mount namespace of the tool's own),
// the record is never written out.
TEST_F(Edit, RefusesWhereNoFolderIsInMemory) {
  // Mounting needs root, and the disk folder must not itself be in memory, or no refusal could be
  // provoked; either way the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "only root can mount over /dev/shm";
  // disk is made under the current working folder and is used both as XDG_RUNTIME_DIR and, through
  // the bind mount, as /dev/shm.
  TempDir disk(fs::current_path());
  if (IsMemoryFileSystem(disk.path())) GTEST_SKIP() << "the build folder is in memory";
  const std::string text = "Password: other\n";
  RunOptions o = WithKeys(kA, {}, {"edit", "Bank"});
  // env is replaced outright rather than extended, so NEW is unset and the key comes from
  // KESSVALD_KEY alone.
  o.env = {{"KESSVALD_KEY", std::string(kA)},
           {"HOME", dir_.path().string()},
           {"VISUAL", ""},
           {"EDITOR", (script_.path() / "editor").string()},
           {"XDG_RUNTIME_DIR", disk.path().string()},
           {"SEEN", (script_.path() / "seen").string()}};
  const std::string covering = disk.path().string();
  // Makes a new mount namespace, marks every mount below / private so the bind does not spread
  // outside it, then binds disk over /dev/shm; the && chain stops at the first failing call.
  o.setup = [covering] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(covering.c_str(), "/dev/shm", nullptr, MS_BIND, nullptr) == 0;
  };
  const Outcome got = RunIn(ToolBinary(), dir_.path(), "", o);
  // A status of 126 is taken to mean the setup failed, so the test skips instead of failing.
  if (got.status == 126) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(got.err,
            "neither $XDG_RUNTIME_DIR nor /dev/shm is a memory file system (tmpfs, ramfs), where "
            "the record could be edited without reaching a disk; nothing edited\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_FALSE(fs::exists(script_.path() / "seen"));
  // disk is both folders the tool could use, so this one check covers both.
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

}  // namespace

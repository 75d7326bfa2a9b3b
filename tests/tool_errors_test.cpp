// kessvald-tool says why a write failed (the system's reason, from a fault
// strace injects into the same system call on every run), refuses to show
// a field that does not read instead of an empty line, refuses a store
// folder it cannot read, escapes every name and path it prints, and
// suggests names only where the search costs little.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

class ToolErrors : public testing::Test {
 protected:
  void SetUp() override {
    SaveRecord(dir_.path(), kA, "Bank",
               {{"pswd", "pw"}, {"login", "jsmith"}, {"time", "2024-01-02"}, {"name", "Bank"}});
  }

  Outcome Tool(std::vector<std::string> args, std::string_view input = "") {
    return RunTool(dir_.path(), input, WithKeys(kA, {}, std::move(args)));
  }

  // Runs kessvald-tool under strace, which makes `fault` (an -e inject=
  // expression, a -P path before it) fail the same way on every run.
  Outcome Faulted(std::vector<std::string> fault, std::vector<std::string> args,
                  std::string_view input = "") {
    RunOptions o = WithKeys(kA, {}, {"-f", "-qq", "-o", "/dev/null"});
    o.args.insert(o.args.end(), fault.begin(), fault.end());
    o.args.push_back(ToolBinary().string());
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env.emplace_back("KESSVALD_IO", "plain");
    Outcome got = RunIn(Strace(), dir_.path(), input, o);
    // strace's own notes (how it resolved a -P path) are not the tool's.
    std::string err;
    std::istringstream lines(got.err);
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with(Strace().string() + ": ")) err.append(line).push_back('\n');
    got.err = err;
    return got;
  }

  static fs::path Strace() {
    for (const char* p : {"/usr/bin/strace", "/bin/strace"})
      if (fs::exists(p)) return p;
    return {};
  }

  TempDir dir_;
};

TEST_F(ToolErrors, WritesSayWhyTheyFailed) {
  if (Strace().empty()) GTEST_SKIP() << "no strace";
  struct Case {
    const char* what;
    std::vector<std::string> fault, args;
    std::string input, err;
  } cases[] = {
      {"set on a full disk", {"-e", "inject=fsync:error=ENOSPC"},
       {"set", "Bank", "login", "--stdin"}, "jdoe\n",
       "could not save \"Bank\": No space left on device\n"},
      {"generate --save on a full disk", {"-e", "inject=fsync:error=ENOSPC"},
       {"generate", "--save", "Bank", "--force"}, "",
       "could not save \"Bank\": No space left on device\n"},
      {"rename on a full disk", {"-e", "inject=fsync:error=ENOSPC"},
       {"rename", "Bank", "Other"}, "",
       "could not move \"Bank\": No space left on device; it stays where it was\n"},
      {"delete refused by the file system", {"-e", "inject=unlinkat:error=EACCES"},
       {"delete", "Bank", "--force"}, "", "could not delete \"Bank\": Permission denied\n"},
      {"a store folder that cannot be read", {"-P", "bin", "-e", "inject=openat:error=EACCES"},
       {"set", "Bank", "login", "--stdin"}, "jdoe\n",
       "Store folder \"bin\" cannot be read: Permission denied.\n"},
  };
  for (const Case& c : cases) {
    const Outcome got = Faulted(c.fault, c.args, c.input);
    EXPECT_EQ(got.err, c.err) << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_EQ(got.status, 1) << c.what;
    EXPECT_EQ(Tool({"show", "Bank", "--show-password"}).out,
              Lines({"Name: Bank", "Slot: " + mdfive("Bank"), "Login/User: jsmith",
                     "Password: pw", "", "Date and time update: 2024-01-02"}))
        << c.what;
  }
}

TEST_F(ToolErrors, NoStoreYetIsNoReasonToRefuse) {
  fs::remove_all(dir_.path() / "bin");
  const Outcome got = Tool({"set", "Bank", "login", "--stdin"}, "jdoe\n");
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.status, 0);
}

TEST_F(ToolErrors, AFieldThatDoesNotReadIsNeitherShownNorCopied) {
  SaveRecord(dir_.path(), kB, "Bank", {{"pswd", "other key"}});
  const std::string err = "the password of \"Bank\" does not read under the key\n";
  const Outcome show = Tool({"show", "Bank", "--field", "login", "--field", "pswd"});
  EXPECT_EQ(show.out, "");
  EXPECT_EQ(show.err, err);
  EXPECT_EQ(show.status, 1);
  EXPECT_EQ(Tool({"show", "Bank", "--field", "login"}).out, "jsmith\n");

  // A clipboard program that takes anything; it is never asked.
  TempDir fake;
  WriteFile(fake.path() / "xclip", "#!/bin/sh\ncat > \"$0.got\"\n");
  fs::permissions(fake.path() / "xclip", fs::perms::owner_all);
  RunOptions o = WithKeys(kA, {}, {"clip", "Bank"});
  o.env.emplace_back("PATH", fake.path().string() + ":" + std::getenv("PATH"));
  o.env.emplace_back("DISPLAY", ":99");
  o.env.emplace_back("WAYLAND_DISPLAY", "");
  const Outcome clip = RunIn(ToolBinary(), dir_.path(), "", o);
  EXPECT_EQ(clip.err, err);
  EXPECT_EQ(clip.status, 1);
  EXPECT_FALSE(fs::exists(fake.path() / "xclip.got"));
}

TEST_F(ToolErrors, RenameAndSetRefuseASlotThatHoldsAnotherName) {
  // The folder of "Else" holds a record that reads back as "Other".
  SaveRecord(dir_.path(), kA, "Else", {{"pswd", "theirs"}, {"name", "Other"}});
  const std::string err = "the folder bin/" + mdfive("Else") +
                          " of \"Else\" holds a record of another name; nothing written\n";
  const Outcome rename = Tool({"rename", "Bank", "Else"});
  EXPECT_EQ(rename.err, err);
  EXPECT_EQ(rename.status, 1);
  const Outcome set = Tool({"set", "Else", "pswd", "--stdin"}, "mine\n");
  EXPECT_EQ(set.err, err);
  EXPECT_EQ(set.status, 1);
  WorkIn work(dir_.path());
  SetKey(kA);
  EXPECT_EQ(GetInfo(mdfive("Else"), "pswd"), "theirs");
  EXPECT_EQ(GetInfo(mdfive("Bank"), "pswd"), "pw");
  SetKey("");
}

// rekey reads each field file again to re-encrypt it: a read that fails
// there fails the rekey, however check saw the file. The fault strikes the
// open of the password file by rekey itself, found by counting the opens
// of a first run on a copy of the store.
TEST_F(ToolErrors, RekeyFailsOnAFieldItCannotRead) {
  if (Strace().empty()) GTEST_SKIP() << "no strace";
  const fs::path model = dir_.path() / "model";
  fs::create_directory(model);
  fs::copy(dir_.path() / "bin", model / "bin", fs::copy_options::recursive);
  // As strace shows the name of the password file opened beside its folder.
  std::string field = ", \"";
  field.append(mdfive("Bank")).append(".pbp\"");

  RunOptions o = WithKeys(kA, "keyCCCC3", {"-f", "-qq", "-e", "trace=openat", "-o", "log"});
  o.args.insert(o.args.end(), {ToolBinary().string(), "rekey", "--skip-unreadable"});
  o.env.emplace_back("KESSVALD_IO", "plain");
  TempDir trial;
  fs::copy(model / "bin", trial.path() / "bin", fs::copy_options::recursive);
  ASSERT_EQ(RunIn(Strace(), trial.path(), "", o).status, 0);
  std::istringstream log(Slurp(trial.path() / "log"));
  std::size_t n = 0, at = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("openat(") == std::string::npos) continue;
    ++n;
    // Relative to the slot folder's descriptor: rekey's own read.
    if (line.find(field) != std::string::npos && line.find("AT_FDCWD") == std::string::npos)
      at = n;
  }
  ASSERT_GT(at, 0u) << Slurp(trial.path() / "log");

  o.args = {"-f", "-qq", "-o", "/dev/null", "-e",
            "inject=openat:error=EIO:when=" + std::to_string(at), ToolBinary().string(), "rekey",
            "--skip-unreadable"};
  const Outcome got = RunIn(Strace(), dir_.path(), "", o);
  EXPECT_EQ(got.err,
            "Rekey failed: Input/output error, the store is unchanged, under the old key.\n");
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(Tool({"show", "Bank", "--field", "pswd"}).out, "pw\n");
}

TEST_F(ToolErrors, NamesAndPathsInMessagesAreEscaped) {
  SaveRecord(dir_.path(), kA, "Bad\x1b[2JName", {{"name", "Bad\x1b[2JName"}});
  const Outcome missing = Tool({"show", "bad"});
  EXPECT_EQ(missing.err, "no record named \"bad\"\ndid you mean \"Bad\\x1b[2JName\"?\n");

  const std::string slot = mdfive("Bank");
  WriteFile(dir_.path() / "bin" / slot / ("." + slot + ".pbp.tmp\x07zz"), "x");
  const Outcome check = Tool({"check"});
  EXPECT_EQ(check.out, Lines({"bin/" + slot + "/." + slot +
                                  ".pbp.tmp\\x07zz: temporary file of an interrupted save",
                              "Records: 2, fields read: 5, fields unreadable: 0."}));
}

TEST_F(ToolErrors, ALargeStoreIsNotSearchedForSuggestionsOffATerminal) {
  for (int i = 0; i < 1000; ++i) fs::create_directory(dir_.path() / "bin" / std::to_string(i));
  const Outcome got = Tool({"show", "bank"});
  EXPECT_EQ(got.err, "no record named \"bank\"\n");
  EXPECT_EQ(got.status, 1);
  fs::remove(dir_.path() / "bin" / "0");
  EXPECT_EQ(Tool({"show", "bank"}).err, "no record named \"bank\"\ndid you mean \"Bank\"?\n");
}

}  // namespace

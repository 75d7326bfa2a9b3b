// kessvald-tool's command line: usage, help, -C and one run at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

TEST(ToolCommandLine, UsageHelpAndFolder) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}});
  const std::string more = "Run with --help for more information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    // Expected standard error, empty for the help cases.
    std::string err;
  } const cases[] = {
      {{}, 2, "A subcommand is required\n" + more},
      {{"frobnicate"}, 2,
       "unknown command \"frobnicate\"; the commands are check, rekey, export, import, show, "
       "find, clip, set, edit, rename, delete, generate, unlock, lock, otp, audit, sync, merge.\n"},
      {{"check", "--bogus"}, 2, "The following argument was not expected: --bogus\n" + more},
      {{"export", "--format", "xml"}, 2, "--format: xml not in {json,csv,keepassxc-csv,bitwarden-json}\n" + more},
      {{"import"}, 2, "FILE is required\n" + more},
      {{"generate", "--length", "0"}, 2, "--length: Value 0 not in range 1 to 1024\n" + more},
      {{"-C", "no such folder", "check"}, 2,
       "Cannot change to no such folder: No such file or directory.\n"},
      {{"--help"}, 0, ""},
      {{"rekey", "--help"}, 0, ""},
  };
  // Every usage error exits with status 2, puts its message on standard error and prints nothing
  // on standard output; --help, alone or after a command, exits with 0 and prints the usage on
  // standard output.
  for (const Case& c : cases) {
    const Outcome o = RunTool(dir.path(), "", WithKeys(kA, {}, c.args));
    EXPECT_EQ(o.status, c.status) << testing::PrintToString(c.args) << o.err;
    EXPECT_EQ(o.err, c.err) << testing::PrintToString(c.args);
    if (c.status == 0) {
      EXPECT_NE(o.out.find("Usage:"), std::string::npos);
    } else {
      EXPECT_EQ(o.out, "") << testing::PrintToString(c.args);
    }
  }
  // Runs from the parent folder with -C and the folder's bare name, which must reach the store
  // just as running inside it does.
  const Outcome in = RunTool(dir.path().parent_path(), "",
                             WithKeys(kA, {}, {"-C", dir.path().filename().string(), "check"}));
  EXPECT_EQ(in.out, "Records: 1, fields read: 1, fields unreadable: 0.\n");
}

TEST(ToolCommandLine, VersionUnknownCommandsAndHelpWidth) {
  TempDir dir;
  // No WithKeys here: --version, the unknown command and every help text are answered without a
  // key.
  const Outcome version = RunTool(dir.path(), "", {{"--version"}});
  EXPECT_EQ(version.out, "kessvald-tool " KESSVALD_VERSION "\n");
  EXPECT_EQ(version.status, 0);

  // A misspelt command after -C is refused with status 2, and the message lists every command.
  const Outcome typo = RunTool(dir.path(), "", {{"-C", ".", "chek"}});
  EXPECT_EQ(typo.err, "unknown command \"chek\"; the commands are check, rekey, export, import, "
                      "show, find, clip, set, edit, rename, delete, generate, unlock, lock, otp, "
                      "audit, sync, merge.\n");
  EXPECT_EQ(typo.status, 2);

  // The top-level help and each of these commands' help must fit in lines of 80; size() counts
  // bytes.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"check", "--help"},
                                        {"rekey", "--help"}, {"export", "--help"},
                                        {"import", "--help"}, {"generate", "--help"},
                                        {"unlock", "--help"}, {"lock", "--help"}}) {
    const Outcome help = RunTool(dir.path(), "", {args});
    EXPECT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 80u) << args[0] << ": " << line;
  }
}

TEST(ToolCommandLine, OneRunAtATimeInAFolder) {
  TempDir dir;
  SaveRecord(dir.path(), kA, "Alpha", {{"name", "Alpha"}});
  // Takes an exclusive flock on the store folder, as a running tool would; LOCK_NB makes it fail
  // at once if the lock is taken, rather than wait.
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  // The tool must give up with status 1 instead of waiting for the lock.
  const Outcome busy = RunTool(dir.path(), "", WithKeys(kA, {}, {"check"}));
  EXPECT_EQ(busy.err, "Another kessvald-tool is working in this folder.\n");
  EXPECT_EQ(busy.status, 1);
  // Closing the descriptor releases the lock, after which the same run succeeds.
  close(fd);
  EXPECT_EQ(RunTool(dir.path(), "", WithKeys(kA, {}, {"check"})).status, 0);
}

}  // namespace

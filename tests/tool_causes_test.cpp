// Each refusal names its real cause: a system call that fails is made to
// fail on purpose (strace injects the error into the N-th call on a path),
// and the one line the user sees must say what failed and why, never a
// cause that did not happen (another run, a wrong key, "Success").
#include <gtest/gtest.h>

#include <sstream>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "causes01";

// Runs kessvald-tool in dir under strace, whose openat of `path` (relative
// to dir, as the tool names it) fails with EMFILE the when-th time; strace's
// own notes are dropped from standard error.
Outcome ToolWithFailingOpen(const fs::path& dir, const std::string& path, int when,
                            std::vector<std::string> args, std::string_view input = "") {
  RunOptions o = WithKeys(kKey, "causes02");
  o.args = {"-f", "-o", "/dev/null", "-P", path, "-e", "trace=openat",
            "-e", "inject=openat:error=EMFILE:when=" + std::to_string(when),
            ToolBinary().string()};
  o.args.insert(o.args.end(), args.begin(), args.end());
  Outcome got = RunIn("/usr/bin/strace", dir, input, o);
  std::istringstream lines(got.err);
  got.err.clear();
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("/usr/bin/strace: ")) got.err += line + "\n";
  return got;
}

bool HaveStrace() { return fs::exists("/usr/bin/strace"); }

// The working folder cannot be opened: first for the lock, then to look
// for an interrupted rekey, then by the rekey itself.
TEST(Causes, TheWorkingFolderCannotBeOpened) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace";
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "pw"}});
  const std::vector<std::string> said = {
      "Cannot lock this folder: Too many open files.\n",
      "Cannot look for an interrupted rekey here: Too many open files.\n",
      "Rekey failed: Too many open files, the store is unchanged, under the old key.\n",
  };
  for (std::size_t n = 0; n < said.size(); ++n) {
    const Outcome o = ToolWithFailingOpen(dir.path(), ".", static_cast<int>(n + 1), {"rekey"});
    EXPECT_EQ(o.err, said[n]) << "open " << n + 1;
    EXPECT_EQ(o.status, 1) << "open " << n + 1;
    EXPECT_FALSE(fs::exists(dir.path() / "bin.rekey-new"));
  }
}

// A record name that cannot be read for want of descriptors is not a
// wrong key.
TEST(Causes, ANameFileThatCannotBeOpened) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace";
  struct Case {
    std::vector<std::string> args;
    std::string_view input;
  } const cases[] = {
      {{"show", "Bank"}, ""},
      {{"set", "Bank", "site", "--stdin"}, "x\n"},
      {{"rename", "Bank", "Else"}, ""},
      {{"delete", "Bank", "--force"}, ""},
  };
  const std::string slot = mdfive("Bank");
  const std::string file = "bin/" + slot + "/" + slot + ".pbn";
  for (const Case& c : cases) {
    TempDir dir;
    SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "pw"}});
    const Outcome o = ToolWithFailingOpen(dir.path(), file, 1, c.args, c.input);
    EXPECT_EQ(o.err, "Cannot read " + file + ": Too many open files.\n") << c.args[0];
    EXPECT_EQ(o.status, 1) << c.args[0];
    EXPECT_TRUE(fs::exists(dir.path() / "bin" / slot / (slot + ".pbn"))) << c.args[0];
  }
}

// The same for import, whose first reading of the name is the check that
// the key reads the store, and the second the look for a record of that
// name.
TEST(Causes, ImportCannotOpenANameFile) {
  if (!HaveStrace()) GTEST_SKIP() << "no strace";
  const std::string slot = mdfive("Bank");
  const std::string file = "bin/" + slot + "/" + slot + ".pbn";
  TempDir dir;
  SaveRecord(dir.path(), kKey, "Bank", {{"name", "Bank"}, {"pswd", "pw"}});
  WriteFile(dir.path() / "in.csv", "name,url,username,password\nBank,,,new\n");
  const std::vector<std::string> args{"import", "in.csv", "--overwrite"};
  const Outcome check = ToolWithFailingOpen(dir.path(), file, 1, args);
  EXPECT_EQ(check.err, "Cannot read " + file + ": Too many open files.\n");
  EXPECT_EQ(check.out, "");
  const Outcome look = ToolWithFailingOpen(dir.path(), file, 2, args);
  EXPECT_EQ(look.out, "line 2: cannot read " + file + ": Too many open files; not imported.\n"
                      "Imported: 0, renamed: 0, updated: 0, skipped: 0, failed: 1.\n");
  EXPECT_EQ(look.status, 1);
}

}  // namespace

// The progress line of the long commands: on a pseudo-terminal it is drawn
// on standard error and taken away before the report; on pipes nothing of
// it shows. KESSVALD_PROGRESS_AFTER_MS=0 draws it from the first step, so
// that a small store shows it without waiting on the clock.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";
constexpr std::string_view kClear = "\r\033[K";

// Runs kessvald-tool in dir with both output streams on a pseudo-terminal
// and no input; returns all it wrote there, or "" when it did not end.
std::string OnTerminal(const fs::path& dir, const RunOptions& options) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "";
  if (pid == 0) {
    for (const char* name : {"KESSVALD_KEY", "KESSVALD_NEW_KEY", "KESSVALD_DEFAULT_KEY"})
      unsetenv(name);
    setenv("HOME", dir.c_str(), 1);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<const char*> args{KESSVALD_TOOL_BIN};
    for (const std::string& a : options.args) args.push_back(a.c_str());
    args.push_back(nullptr);
    if (chdir(dir.c_str()) == 0) execv(args[0], const_cast<char* const*>(args.data()));
    _exit(127);
  }
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 1000) < 0) break;
    char buf[4096];
    const ssize_t n = p.revents != 0 ? read(master, buf, sizeof buf) : 0;
    if (p.revents != 0 && n <= 0) break;  // EIO once the program has closed it
    screen.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  return WIFEXITED(status) ? screen : "";
}

struct Case {
  const char* name;
  std::vector<std::string> args;  // file names are made absolute in the folder
  const char* label;              // what the line starts with
  const char* report;             // the start of the first line it reports
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public testing::TestWithParam<Case> {
 protected:
  // A store of three records under kA, and an export file of two others.
  static void Fill(const fs::path& dir) {
    for (const char* name : {"Alpha", "Bravo", "Charlie"})
      SaveRecord(dir, kA, name, {{"name", name}, {"pswd", "pw of " + std::string(name)}});
    WriteFile(dir / "in.csv", "name,url,username,password\nDelta,d.example,dd,p1\n"
                              "Echo,e.example,ee,p2\n");
  }

  RunOptions Options(const fs::path& dir, bool now) {
    RunOptions o = WithKeys(kA, kB, GetParam().args);
    for (std::string& a : o.args)
      if (a.ends_with(".csv") || a.ends_with(".json")) a = (dir / a).string();
    if (now) o.env.emplace_back("KESSVALD_PROGRESS_AFTER_MS", "0");
    return o;
  }
};

TEST_P(ProgressLine, OnATerminalOnlyAndGoneBeforeTheReport) {
  TempDir dir, with, without;
  Fill(dir.path());
  const std::string screen = OnTerminal(dir.path(), Options(dir.path(), true));
  const std::string label = GetParam().label + std::string(":");
  EXPECT_NE(screen.find("\r" + label + " 1"), std::string::npos) << testing::PrintToString(screen);
  const std::size_t report = screen.find(GetParam().report);
  ASSERT_NE(report, std::string::npos) << testing::PrintToString(screen);
  // Taken away after it was last drawn, before the report begins, and not
  // drawn again.
  const std::size_t last = screen.rfind(label, report);
  ASSERT_NE(last, std::string::npos) << testing::PrintToString(screen);
  EXPECT_LT(screen.find(kClear, last), report) << testing::PrintToString(screen);
  EXPECT_EQ(screen.find(label, report), std::string::npos) << testing::PrintToString(screen);

  // On pipes the same run writes what it writes without the setting.
  Fill(with.path());
  Fill(without.path());
  const Outcome got = RunTool(with.path(), "", Options(with.path(), true));
  const Outcome plain = RunTool(without.path(), "", Options(without.path(), false));
  EXPECT_EQ(got.out, plain.out);
  EXPECT_EQ(got.err, plain.err);
  EXPECT_EQ(got.status, plain.status);
  EXPECT_NE((got.out + got.err).find(GetParam().report), std::string::npos) << got.out << got.err;
  EXPECT_EQ((got.out + got.err).find('\r'), std::string::npos);
  EXPECT_EQ((got.out + got.err).find(GetParam().label + std::string(":")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgressLine,
    testing::Values(Case{"Check", {"check"}, "Check", "Records: 3,"},
                    Case{"Rekey", {"rekey"}, "Rekey", "Rekeyed records: 3,"},
                    Case{"Export", {"export", "--output", "out.json"}, "Export", "Warning: "},
                    Case{"Audit", {"audit"}, "Audit", "\"Alpha\": "},
                    Case{"Import", {"import", "in.csv"}, "Import", "Imported: 2,"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

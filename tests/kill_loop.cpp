#include "tests/kill_loop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The calls that change a file or the folders, or write anywhere: a kill
// before each of them leaves a different state behind. "?" lets strace
// pass over a name this architecture lacks.
constexpr std::string_view kWriteCalls =
    "?write,?pwrite64,?writev,?pwritev,?pwritev2,?fsync,?fdatasync,?sync_file_range,?sync,?syncfs,"
    "?rename,?renameat,?renameat2,?link,?linkat,?symlink,?symlinkat,?unlink,?unlinkat,"
    "?mkdir,?mkdirat,?rmdir,?truncate,?ftruncate,?fallocate,?chmod,?fchmod,?fchmodat";

// strace counts the calls it injects into per call name (up to 65535 each):
// the N-th write-type call is the k-th call of its name.
struct Call {
  std::string name;
  long nth = 0;
};

// The command run by strace with `trace` (its options before the program).
RunOptions Traced(const KillCommand& command, std::vector<std::string> trace) {
  RunOptions o = command.options;
  o.args = {"-qq", "-e", "signal=none"};
  if (!command.own_calls_only) o.args.insert(o.args.begin(), "-f");
  o.args.insert(o.args.end(), trace.begin(), trace.end());
  o.args.insert(o.args.end(), {"--", command.program.string()});
  o.args.insert(o.args.end(), command.options.args.begin(), command.options.args.end());
  // LeakSanitizer stops the threads of a process by tracing them, which it
  // cannot do to one that strace traces already; a killed run leaks anyway.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("ASAN_OPTIONS", asan != nullptr && *asan != '\0'
                                         ? std::string(asan) + ":detect_leaks=0"
                                         : "detect_leaks=0");
  return o;
}

// The write-type calls in the order an strace log shows them ("PID
// name(args) = result" a line).
std::vector<Call> Calls(const fs::path& log) {
  std::vector<Call> calls;
  std::map<std::string, long> seen;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::size_t p = 0;
    while (p < line.size() && (std::isdigit(static_cast<unsigned char>(line[p])) || line[p] == ' '))
      ++p;
    const std::size_t start = p;
    while (p < line.size() && (std::islower(static_cast<unsigned char>(line[p])) ||
                               std::isdigit(static_cast<unsigned char>(line[p])) || line[p] == '_'))
      ++p;
    if (p == start || p == line.size() || line[p] != '(') continue;
    const std::string name = line.substr(start, p - start);
    calls.push_back({name, ++seen[name]});
  }
  return calls;
}

// A name the run makes this many times or fewer is struck at each call:
// such calls are the single steps (a swap of folders, a journal's flush).
constexpr long kFewCalls = 8;

// The N to kill at, 1-based: every stride-th from the first, the first and
// the last call of each name (where one stage of the work gives way to the
// next), each call of a name made only a few times, and the last.
std::vector<long> Points(const std::vector<Call>& calls, long stride) {
  if (const char* at = std::getenv("KESSVALD_KILL_AT")) return {std::strtol(at, nullptr, 10)};
  const char* all = std::getenv("KESSVALD_KILL_ALL");
  if (all != nullptr && std::string_view(all) == "1") stride = 1;
  std::map<std::string, long> made;
  for (const Call& c : calls) made[c.name] = c.nth;
  std::vector<long> points;
  const long count = static_cast<long>(calls.size());
  for (long n = 1; n <= count; ++n) {
    const Call& c = calls[static_cast<std::size_t>(n - 1)];
    const long of_name = made[c.name];
    if ((n - 1) % stride == 0 || n == count || c.nth == 1 || c.nth == of_name ||
        of_name <= kFewCalls)
      points.push_back(n);
  }
  return points;
}

}  // namespace

void KillLoop(const KillCommand& command, long stride, const std::function<fs::path()>& prepare,
              const std::function<void(const fs::path&, const Outcome&)>& check) {
  const fs::path strace = KESSVALD_STRACE;
  if (!fs::exists(strace)) {
    ADD_FAILURE() << "strace is not installed (scripts/setup.sh installs it)";
    return;
  }
  TempDir logs;
  const fs::path log = logs.path() / "calls";
  const Outcome whole = RunIn(strace, prepare(), command.input,
                              Traced(command, {"-o", log.string(), "-e",
                                               "trace=" + std::string(kWriteCalls)}),
                              120s);
  if (whole.status != 0 && whole.err.find("ptrace") != std::string::npos)
    GTEST_SKIP() << "strace cannot trace here: " << whole.err;
  ASSERT_EQ(whole.status, 0) << "the uninterrupted run\n" << whole.out << whole.err;
  const std::vector<Call> calls = Calls(log);
  ASSERT_FALSE(calls.empty()) << Slurp(log);

  const std::vector<long> points = Points(calls, stride);
  std::cout << command.program.filename().string() << ": " << calls.size()
            << " write-type calls, killed at " << points.size()
            << " of them (KESSVALD_KILL_ALL=1: at each; KESSVALD_KILL_AT=N: at N only)"
            << std::endl;
  for (const long n : points) {
    ASSERT_GE(n, 1);
    ASSERT_LE(n, static_cast<long>(calls.size()));
    const Call& call = calls[static_cast<std::size_t>(n - 1)];
    SCOPED_TRACE("killed at write-type call " + std::to_string(n) + " of " +
                 std::to_string(calls.size()) + ", " + call.name + " #" +
                 std::to_string(call.nth) + "; KESSVALD_KILL_AT=" + std::to_string(n) +
                 " repeats it");
    ASSERT_LE(call.nth, 65535) << "beyond what strace can count";
    const fs::path dir = prepare();
    const std::string inject = call.name + ":signal=KILL:when=" + std::to_string(call.nth);
    const Outcome killed =
        RunIn(strace, dir, command.input,
              Traced(command, {"-o", "/dev/null", "-e", "trace=" + call.name, "-e",
                               "inject=" + inject}),
              120s);
    // Not killed: the run made other calls than the uninterrupted one.
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    check(dir, killed);
    if (testing::Test::HasFailure()) return;
  }
}

// import under a kill and under hostile sizes: a re-run completes every
// record a killed one left, and a huge file is read within a small memory
// bound, refused row by row with a reason, never with an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "tests/harness.h"
#include "tests/kill_loop.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "reliable";

Outcome Import(const fs::path& dir, const std::string& file, RunOptions options = {}) {
  options.args = {"import", file};
  options.env.emplace_back("KESSVALD_KEY", kKey);
  return RunTool(dir, "", options);
}

// The records of the store in dir as CSV, without their time stamps.
std::string Records(const fs::path& dir) { return RecordsWithoutStamps(dir, kKey); }

// Half the names come twice, so that the run stores some under a new name;
// a kill at every stride-th write-type call, fewer on the slower
// instrumented build.
#ifdef KESSVALD_SANITIZED
constexpr int kRecords = 40;
constexpr long kKillStride = 149;
#else
constexpr int kRecords = 100;
constexpr long kKillStride = 97;
#endif

// Kills an import at its write-type calls; the next run must complete
// every record, so that the store ends as one whole import makes it.
TEST(ImportKill, ARerunCompletesEveryRecord) {
  TempDir root(FastTempParent());
  std::string csv = "name,url,username,password,note\n";
  for (int i = 0; i < kRecords; ++i)
    csv += "site" + std::to_string(i % (kRecords / 2)) + ",https://x.example,user" +
           std::to_string(i) + ",pw" + std::to_string(i * 7919) + ",\"a\nnote\"\n";
  WriteFile(root.path() / "in.csv", csv);

  const fs::path whole = root.path() / "whole", work = root.path() / "work";
  fs::create_directory(whole);
  ASSERT_EQ(Import(whole, "../in.csv").status, 0);
  const std::string expected = Records(whole);
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), kRecords * 2 + 1);

  KillLoop(
      {ToolBinary(), WithKeys(kKey, {}, {"import", "../in.csv"})}, kKillStride,
      [&] {
        fs::remove_all(work);
        fs::create_directory(work);
        return work;
      },
      [&](const fs::path&, const Outcome&) {
        const Outcome rerun = Import(work, "../in.csv");
        EXPECT_EQ(rerun.status, 0) << rerun.out << rerun.err;
        EXPECT_EQ(Records(work), expected);
      });
}

// Caps the address space of the tool, not of the test.
RunOptions Capped(std::size_t mib) {
  RunOptions o;
  o.setup = [mib] {
    const rlimit cap{mib << 20, mib << 20};
    return setrlimit(RLIMIT_AS, &cap) == 0;
  };
  return o;
}

// Writes count copies of piece between head and tail without holding them.
void WriteRepeated(const fs::path& p, std::string_view head, std::string_view piece,
                   std::size_t count, std::string_view tail) {
  std::ofstream out(p, std::ios::binary);
  out << head;
  for (std::size_t i = 0; i < count; ++i) out << piece;
  out << tail;
}

TEST(ImportHostile, HugeFilesWithinSmallMemory) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "RLIMIT_AS breaks AddressSanitizer's shadow memory";
#endif
  TempDir dir(FastTempParent());
  const std::string mib(1 << 20, 'a');
  const std::string bad_mib = std::string(1 << 20, '\xff');
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> write;
    std::string first_line;  // of the report
    std::size_t lines;       // of the report
    bool piped = true;       // also from standard input, read in one pass
  } const cases[] = {
      {"a CSV cell of 20 MiB",
       [&](const fs::path& p) {
         WriteRepeated(p, "name,url,username,password\nA,,,", mib, 20, "\n");
       },
       "line 2: a value longer than 16 MiB; not imported.", 2},
      {"200 MiB of CSV rows",
       [&](const fs::path& p) {
         WriteRepeated(p, "name,url,username,password\n", "A,," + bad_mib + ",p\n", 200, "");
       },
       "line 2: not valid UTF-8; not imported.", 201, false},
      {"100 Mi [",
       [&](const fs::path& p) { WriteRepeated(p, "", std::string(1 << 20, '['), 100, ""); },
       "line 1, column 33: nested more than 32 deep; nothing imported.", 2},
      {"a JSON text of 20 MiB",
       [&](const fs::path& p) { WriteRepeated(p, "[{\"name\": \"", mib, 20, "\"}]"); },
       "line 1, column 16777225: a value longer than 16 MiB; nothing imported.", 2},
      {"200 MiB of JSON records",
       [&](const fs::path& p) {
         WriteRepeated(p, "[{}", ",{\"note\": \"" + mib + "\"}", 200, "]");
       },
       "record 1: no name; not imported.", 202},
  };
  for (const Case& c : cases) {
    const fs::path file = dir.path() / "hostile";
    c.write(file);
    // The same bounds hold for standard input, a pipe read once.
    for (const bool pipe : {false, true}) {
      if (pipe && !c.piped) continue;  // CSV is read in one pass from either
      SCOPED_TRACE(std::string(c.what) + (pipe ? ", piped" : ""));
      RunOptions capped = Capped(256);
      // cat fails to write the rest once the tool stops reading.
      capped.args = {"-c", "cat hostile 2>/dev/null | \"$0\" import -", ToolBinary().string()};
      capped.env.emplace_back("KESSVALD_KEY", kKey);
      // cat copies the whole file first: more time before a hang is declared.
      const Outcome o = pipe ? RunIn("/bin/sh", dir.path(), "", capped, 120s)
                             : Import(dir.path(), "hostile", Capped(256));
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.out.substr(0, o.out.find('\n')), c.first_line);
      EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), static_cast<long>(c.lines));
    }
    fs::remove(file);
  }
}

// One run of the tool, measured by the kernel: its exit status, peak
// resident memory and processor time (user and system), which unlike the
// time on the clock does not grow with the load of other processes.
struct Measured {
  int status = -1;
  std::string out;
  long peak_mib = 0;
  double cpu_seconds = 0;
};

Measured ImportMeasured(const fs::path& dir, const std::string& file) {
  const std::string tool = ToolBinary().string(), out = (dir / "report").string();
  const std::string key = "KESSVALD_KEY=" + std::string(kKey);
  std::vector<std::string> argv{tool, "-C", dir.string(), "import", (dir / file).string()};
  std::vector<char*> args, env{const_cast<char*>(key.c_str()), nullptr};
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Measured m;
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, args.data(), env.data()) != 0) return m;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return m;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.out = Slurp(out);
  m.peak_mib = usage.ru_maxrss >> 10;
  const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  m.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return m;
}

// What a file holds outside its records, and a row before its end, count
// toward the bounds as a record does: memory stays small whatever the
// file repeats.
TEST(ImportBounds, PeakMemory) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine swell the resident set";
#endif
  TempDir dir(FastTempParent());
  std::string zero_list = "[0";
  for (int i = 1; i < 1000; ++i) zero_list += ",0";
  zero_list += "]";
  struct Case {
    const char* what;
    std::function<void(std::ofstream&)> write;
    std::string said;
    long peak_mib;
  } const cases[] = {
      {"8 MB of JSON values between repeated \"items\"",
       [&](std::ofstream& f) {
         f << "{\"encrypted\": false";
         for (int i = 0; i < 4000; ++i) f << ", \"items\": [{}], \"junk" << i << "\": " << zero_list;
         f << "}";
       },
       "more than 65536 values outside the records; nothing imported.", 48},
      {"a row wider than its header, 30 cells of 2 MiB",
       [&](std::ofstream& f) {
         f << "name,url,username,password\nA";
         for (int i = 0; i < 30; ++i) f << "," << std::string(2 << 20, 'x');
         f << "\n";
       },
       "line 2: more than 4 fields; not imported.", 40},
      {"a row of 9 cells of 15 MiB",
       [&](std::ofstream& f) {
         f << "url,username,password,httpRealm,formActionOrigin,guid,timeCreated,timeLastUsed,"
              "timePasswordChanged\n";
         for (int i = 0; i < 9; ++i) f << (i ? "," : "") << std::string(15 << 20, 'x');
         f << "\n";
       },
       "line 2: a row longer than 64 MiB; not imported.", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream f(dir.path() / "hostile", std::ios::binary);
      c.write(f);
    }
    const Measured m = ImportMeasured(dir.path(), "hostile");
    EXPECT_EQ(m.status, 1);
    EXPECT_NE(m.out.find(c.said), std::string::npos) << m.out.substr(0, 400);
    EXPECT_LT(m.peak_mib, c.peak_mib);
    std::printf("%s: peak %ld MiB, %.2f s\n", c.what, m.peak_mib, m.cpu_seconds);
    fs::remove(dir.path() / "hostile");
  }
}

// Keys no field takes are noted in constant time each: four times the keys
// cost about four times the time (a list searched for each key cost
// sixteen), and the report names a few of them.
TEST(ImportBounds, ManyUnknownKeysInLinearTime) {
  TempDir dir(FastTempParent());
  const auto write = [&](const fs::path& p, int keys) {
    std::ofstream f(p, std::ios::binary);
    f << "{\"encrypted\": false, \"items\": [";
    for (int item = 0, key = 0; key < keys; ++item) {
      f << (item ? "," : "") << "{\"name\": \"n\", \"deletedDate\": \"2024\"";
      for (int k = 0; k < 2000 && key < keys; ++k, ++key) f << ", \"key" << key << "\": 1";
      f << "}";
    }
    f << "]}";
  };
  constexpr int kKeys = 12000;
  write(dir.path() / "1x.json", kKeys);
  write(dir.path() / "4x.json", 4 * kKeys);
  const auto best = [&](const char* file, Measured& last) {
    double fastest = 1e9;
    for (int run = 0; run < 3; ++run) {
      last = ImportMeasured(dir.path(), file);
      fastest = std::min(fastest, last.cpu_seconds);
    }
    return fastest;
  };
  Measured one, four;
  const double t1 = best("1x.json", one), t4 = best("4x.json", four);
  EXPECT_EQ(four.status, 0) << four.out.substr(0, 400);
  EXPECT_NE(four.out.find("No field takes \"key0\", \"key1\", \"key2\", \"key3\", \"key4\", "
                          "\"key5\", \"key6\", \"key7\" and 47992 more; not imported.\n"),
            std::string::npos)
      << four.out.substr(four.out.size() - std::min<std::size_t>(four.out.size(), 400));
  std::printf("%d keys: %.3f s, %d keys: %.3f s\n", kKeys, t1, 4 * kKeys, t4);
  EXPECT_LT(t4 / t1, 8.0);
}

}  // namespace

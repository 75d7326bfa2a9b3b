// import under a kill and under hostile sizes: a re-run completes every
// record a killed one left, and a huge file is read within a small memory
// bound, refused row by row with a reason, never with an abort.
#include <gtest/gtest.h>
#include <sys/resource.h>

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

// The store's records as CSV, without their time stamps.
std::string Records(const fs::path& dir) {
  const Outcome o = RunTool(dir, "", WithKeys(kKey, {}, {"export", "--format", "csv"}));
  std::string out;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) out += line.substr(0, line.rfind(',')) + "\n";
  return out;
}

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
       "line 2: not valid UTF-8; not imported.", 201},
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
    SCOPED_TRACE(c.what);
    const fs::path file = dir.path() / "hostile";
    c.write(file);
    const Outcome o = Import(dir.path(), "hostile", Capped(256));
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out.substr(0, o.out.find('\n')), c.first_line);
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), static_cast<long>(c.lines));
    fs::remove(file);
  }
}

}  // namespace

// Running out of memory: under an address-space limit, a value of 16 MiB
// ends the command that shows it with one line on standard error, never an
// abort, and the console's loop goes on; export streams its records, so it
// needs the memory of one record, not of the whole store.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <string>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "memory01";
const std::string kNoMemory = "Not enough memory; the command was cut short.\n";

// Caps the address space of the program run, not of the test.
RunOptions Capped(RunOptions o, std::size_t kib) {
  o.setup = [kib] {
    const rlimit cap{kib << 10, kib << 10};
    return setrlimit(RLIMIT_AS, &cap) == 0;
  };
  return o;
}

// The least address space, in KiB to within 1 MiB, that run (given a
// limit) needs to succeed: what the program maps before any value is read,
// which differs from one machine and build to another.
std::size_t LeastCap(const std::function<bool(std::size_t)>& run) {
  std::size_t low = 8 << 10, high = 512 << 10;
  while (high - low > 1024) {
    const std::size_t mid = (low + high) / 2;
    (run(mid) ? high : low) = mid;
  }
  return high;
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = 0; (p = text.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(Memory, ExhaustionEndsTheCommandNotTheProgram) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "RLIMIT_AS breaks AddressSanitizer's shadow memory";
#endif
  TempDir dir(FastTempParent());
  const std::string big(kMaxFieldFile - 64, 'c'), four(std::size_t{4} << 20, 'f');
  SaveRecord(dir.path(), kKey, "Big", {{"name", "Big"}, {"comment", big}});
  for (int i = 0; i < 8; ++i) {
    std::string name = "R";
    name += std::to_string(i);
    SaveRecord(dir.path(), kKey, name, {{"name", name}, {"comment", four}});
  }
  // What each program needs to start and list the store: a 16 MiB value
  // then takes three times that (file, value, card), a record of export
  // about two, and the whole export, held at once, six.
  const std::size_t console = LeastCap([&](std::size_t kib) {
    return RunKessvald(dir.path(), "exit\n", Capped({.args = {std::string(kKey)}}, kib)).status == 0;
  });
  const std::size_t tool = LeastCap([&](std::size_t kib) {
    return RunTool(dir.path(), "", Capped(WithKeys(kKey, {}, {"show", "R7", "--field", "name"}), kib)).status == 0;
  });
  struct Case {
    const char* what;
    bool console;
    std::vector<std::string> args;
    std::string_view input;
    std::size_t cap_kib;
    int status;
    std::string err;
  } const cases[] = {
      // The card of Big fails; the list after it is printed.
      {"console", true, {std::string(kKey)}, "Big\nlist\nexit\n", console + (24 << 10), 0, kNoMemory},
      {"show", false, {"show", "Big"}, "", tool + (24 << 10), 1, kNoMemory},
      {"show --field", false, {"show", "Big", "--field", "comment"}, "", tool + (24 << 10), 1,
       kNoMemory},
      // 48 MiB of values in all, one at a time.
      {"export", false, {"export"}, "", tool + (48 << 10), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOptions o = Capped(c.console ? RunOptions{.args = c.args} : WithKeys(kKey, {}, c.args),
                                c.cap_kib);
    const Outcome got = c.console ? RunKessvald(dir.path(), c.input, o)
                                  : RunTool(dir.path(), c.input, o);
    EXPECT_EQ(got.status, c.status) << c.cap_kib << " KiB";
    EXPECT_EQ(got.err, c.err);
    if (c.console) {
      EXPECT_EQ(Count(got.out, " 0001. Big"), 2u);
    }
    if (c.args[0] == "export") {
      EXPECT_EQ(Count(got.out, "\"slot\": "), 9u);
    }
  }
}

}  // namespace

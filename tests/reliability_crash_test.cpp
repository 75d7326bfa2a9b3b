// Crash safety: a long piped editing session is killed with SIGKILL at
// random moments. After every kill each field file must hold a whole
// ciphertext of either its old value or a value the killed run was sent,
// no confirmed update may be lost, and the master list must show exactly
// the records, never a temporary file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "store/text.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 3;
constexpr int kDialogsPerRun = 400;
constexpr int kKills = 25;
constexpr const char* kKey = "crash-k1";
const std::array<std::string_view, 7> kAsked{"pswd", "site", "login", "phone",
                                             "email", "comment", "desc"};

std::string RecordName(int r) { return "record " + std::to_string(r); }

// The value dialog `d` of run `run` gives to `field`; lengths vary so that a
// torn or mixed write cannot pass for a whole one.
std::string Value(int run, int d, std::string_view field) {
  return std::string(field) + "/" + std::to_string(run) + "/" + std::to_string(d) + "/" +
         std::string(static_cast<std::size_t>((run * 7 + d * 5 + field.size()) % 29), 'v');
}

int RecordOf(int d) { return d % kRecords; }

std::string Script(int run) {
  std::string in;
  for (int d = 0; d < kDialogsPerRun; ++d) {
    in += "new\n" + RecordName(RecordOf(d)) + "\n";
    for (std::string_view f : kAsked) in += Value(run, d, f) + "\n";
  }
  return in + "exit\n";
}

// What a field holds, decrypted and trimmed; `ok` false when the file is
// missing, torn or does not decrypt.
struct Read {
  bool ok = false;
  std::string value;
};

Read ReadField(const fs::path& file) {
  if (!fs::is_regular_file(file)) return {};
  Secret plain;
  if (!DeCoder(Slurp(file), plain)) return {};
  return {true, std::string(TrimSpace(plain))};
}

}  // namespace

TEST(CrashSafety, KilledMidSessionKeepsEveryFieldWhole) {
  std::random_device rd;
  const char* env = std::getenv("KESSVALD_CRASH_SEED");
  const unsigned seed = env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : rd();
  std::cout << "crash seed " << seed << " (set KESSVALD_CRASH_SEED to repeat)" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_ms(5, 300);

  SetKey(kKey);
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  // The value each field held after the previous kill ("" = no file yet).
  std::map<std::pair<int, std::string>, std::string> held;

  int interrupted = 0;
  for (int run = 0; run < kKills; ++run) {
    SCOPED_TRACE("run " + std::to_string(run) + ", seed " + std::to_string(seed));
    const auto delay = std::chrono::milliseconds(delay_ms(rng));
    Session s(dir.path(), {.args = {kKey}});
    const auto start = std::chrono::steady_clock::now();
    s.Send(Script(run), delay);
    // Keep reading its output until the moment of the kill.
    s.WaitUntil([](const std::string&) { return false; },
                std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  start + delay - std::chrono::steady_clock::now())));
    s.Kill();
    s.Wait();
    if (s.out().find("Record saving error") != std::string::npos) FAIL() << s.out();
    interrupted += s.Wait() == 128 + SIGKILL;

    // Output is flushed before every prompt: each "Record added/updated."
    // seen here is a dialog the program had finished.
    int done = 0;
    for (std::size_t p = 0; (p = s.out().find("Record added/updated.", p)) != std::string::npos; ++p)
      ++done;

    // Only the record folders may stand in the store folder.
    std::set<std::string> expected, found;
    for (int r = 0; r < kRecords; ++r) {
      if (fs::exists(bin / mdfive(RecordName(r)))) expected.insert(mdfive(RecordName(r)));
    }
    // A kill early in the first run may come before "bin" exists.
    if (fs::exists(bin)) {
      for (const auto& e : fs::directory_iterator(bin)) found.insert(e.path().filename());
    }
    EXPECT_EQ(found, expected);

    for (int r = 0; r < kRecords; ++r) {
      const std::string slot = mdfive(RecordName(r));
      const fs::path folder = bin / slot;
      if (!fs::exists(folder)) continue;
      if (fs::exists(folder / (slot + ".pbn"))) {
        EXPECT_EQ(ReadField(folder / (slot + ".pbn")).value, RecordName(r));
      }
      for (std::string_view f : kAsked) {
        const fs::path file = folder / (slot + std::string(FindField(f)->ext));
        std::string& old = held[{r, std::string(f)}];
        if (!fs::exists(file)) {
          EXPECT_EQ(old, "") << file << " vanished";
          continue;
        }
        const Read now = ReadField(file);
        ASSERT_TRUE(now.ok) << file << " is not a whole ciphertext";
        // The newest value of a finished dialog for this record must be there
        // (or a later one).
        int newest_done = -1;
        for (int d = 0; d < done; ++d)
          if (RecordOf(d) == r) newest_done = d;
        bool sent = false;
        for (int d = std::max(newest_done, 0); d < kDialogsPerRun && !sent; ++d)
          sent = RecordOf(d) == r && now.value == Value(run, d, f);
        if (newest_done < 0) sent = sent || now.value == old;
        EXPECT_TRUE(sent) << file << " holds \"" << now.value << "\", old \"" << old
                          << "\", dialogs finished " << done;
        old = now.value;
      }
    }
  }
  std::cout << interrupted << " of " << kKills << " runs were killed mid-session" << std::endl;
  EXPECT_GT(interrupted, 0);

  // A clean run lists exactly the records, under their names.
  const Outcome listed = RunKessvald(dir.path(), "", {.args = {kKey}});
  ASSERT_EQ(listed.status, 0);
  std::string names;
  for (int r = 0; r < kRecords; ++r) {
    if (fs::exists(bin / mdfive(RecordName(r)))) names += RecordName(r) + "\n";
  }
  // Each list line is " 000k. <name>, <site> ..."; keep the names only.
  std::string shown;
  const std::string body = listed.out.substr(Banner().size() + 1);
  for (std::size_t p = 0, nl; (nl = body.find('\n', p)) != std::string::npos && nl > p; p = nl + 1) {
    const std::string line = body.substr(p, nl - p);
    shown += line.substr(7, line.find(',') - 7) + "\n";
  }
  EXPECT_EQ(shown, names) << listed.out;
}

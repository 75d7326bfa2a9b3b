// kessvald-tool rekey: the result under both keys, refusal, prompts, and
// SIGKILL at its write-type system calls followed by another run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "base/files.h"
#include "store/layout.h"
#include "store/locks.h"
#include "tests/harness.h"
#include "tests/kill_loop.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOld = "oldkey01", kNew = "newkey02";

// Every file below root and its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) all[fs::relative(e.path(), root).string()] = Slurp(e.path());
  return all;
}

Outcome Tool(const fs::path& dir, std::string_view key, std::vector<std::string> args,
             std::string_view new_key = {}) {
  return RunTool(dir, "", WithKeys(key, new_key, std::move(args)));
}

bool LeftOvers(const fs::path& dir) {
  return fs::exists(fs::symlink_status(dir / kRekeyFolder)) ||
         fs::exists(fs::symlink_status(dir / kRekeyJournal));
}

class RekeyTool : public testing::Test {
 protected:
  void SetUp() override {
    SaveRecord(dir_.path(), kOld, "Bank", {{"name", "Bank"}, {"pswd", "one"}, {"comment", "exactly8"}});
    SaveRecord(dir_.path(), kOld, "Mail", {{"name", "Mail"}, {"email", "m@example.org"}});
    std::ofstream(dir_.path() / "bin" / "stray") << "as it is";
  }
  TempDir dir_{FastTempParent()};
};

TEST_F(RekeyTool, EveryFieldReadsUnderTheNewKeyAndNoneUnderTheOld) {
  const std::string before = Tool(dir_.path(), kOld, {"export"}).out;
  const Outcome o = Tool(dir_.path(), kOld, {"rekey"}, kNew);
  EXPECT_EQ(o.out, "Rekeyed records: 2, fields re-encrypted: 5, copied unchanged: 0.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.status, 0);
  const std::string stray = "bin/stray: not a slot folder\n";
  EXPECT_EQ(Tool(dir_.path(), kNew, {"check"}).out,
            stray + "Records: 2, fields read: 5, fields unreadable: 0.\n");
  // In the order the store folder lists its entries, then the summary.
  std::vector<std::string> lines;
  std::istringstream old_check(Tool(dir_.path(), kOld, {"check"}).out);
  for (std::string line; std::getline(old_check, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "Records: 2, fields read: 0, fields unreadable: 5.");
  lines.pop_back();
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> unreadable = {"bin/" + mdfive("Bank") + ": unreadable name, pswd, comment",
                                         "bin/" + mdfive("Mail") + ": unreadable name, email",
                                         "bin/stray: not a slot folder"};
  std::sort(unreadable.begin(), unreadable.end());
  EXPECT_EQ(lines, unreadable);
  EXPECT_EQ(Tool(dir_.path(), kNew, {"export"}).out, before);
  EXPECT_EQ(Slurp(dir_.path() / "bin" / "stray"), "as it is");
  EXPECT_FALSE(LeftOvers(dir_.path()));
}

TEST_F(RekeyTool, RefusesWhileAFieldDoesNotReadUnlessTold) {
  SaveRecord(dir_.path(), "otherkey", "Bank", {{"site", "other"}});
  const auto files = Files(dir_.path());
  const std::string bank = "bin/" + mdfive("Bank");
  const std::string site = bank + "/" + mdfive("Bank") + ".pbs";

  const Outcome refused = Tool(dir_.path(), kOld, {"rekey"}, kNew);
  EXPECT_EQ(refused.out, Lines({"bin/stray: not a slot folder", bank + " \"Bank\": unreadable site"}));
  EXPECT_EQ(refused.err, "Rekey refused: 1 field does not read under the key; give "
                         "--skip-unreadable to copy them unchanged.\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(Files(dir_.path()), files);

  const Outcome skipped = Tool(dir_.path(), kOld, {"rekey", "--skip-unreadable"}, kNew);
  EXPECT_EQ(skipped.out, Lines({site + ": unreadable, copied unchanged",
                                "Rekeyed records: 2, fields re-encrypted: 5, copied unchanged: 1."}));
  EXPECT_EQ(skipped.status, 1);
  EXPECT_EQ(Slurp(dir_.path() / site), files.at(site));
  {  // copied unchanged: it reads under its own key, which reads no name
    WorkIn in(dir_.path());
    SetKey("otherkey");
    EXPECT_EQ(GetInfo(mdfive("Bank"), "site"), "other");
    SetKey("");
  }
  EXPECT_EQ(Tool(dir_.path(), kNew, {"check"}).out,
            Lines({"bin/stray: not a slot folder", bank + " \"Bank\": unreadable site",
                   "Records: 2, fields read: 5, fields unreadable: 1."}));
}

TEST_F(RekeyTool, AFailureSaysWhy) {
  ASSERT_EQ(mkfifo((dir_.path() / "bin" / "fifo").c_str(), 0600), 0);
  const auto files = Files(dir_.path());
  const Outcome o = Tool(dir_.path(), kOld, {"rekey"}, kNew);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Rekey refused: bin/fifo is a FIFO, which rekey does not copy; the store is "
                   "unchanged, under the old key.\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Files(dir_.path()), files);
  EXPECT_FALSE(LeftOvers(dir_.path()));
}

TEST_F(RekeyTool, NewKeyFromTwoPromptsThatMustAgree) {
  const auto files = Files(dir_.path());
  // Echo is off, so the tool ends each prompt's line itself.
  struct Case {
    std::string input, err;
    int status;
  } const cases[] = {
      {"newkey02\nnewkey03\n", "New key: \nRepeat new key: \nNew keys do not match.\n", 2},
      // A key of the wrong length is refused before it is asked again.
      {"short\nshort\n", "New key: \nNew key must be exactly 8 bytes in UTF-8.\n", 2},
      {"newkey02\n", "New key: \nRepeat new key: \nNo new key given.\n", 2},
      {"newkey02\nnewkey02\n", "New key: \nRepeat new key: \n", 0},
  };
  for (const Case& c : cases) {
    RunOptions o = WithKeys(kOld, {}, {"rekey"});
    const Outcome r = RunTool(dir_.path(), c.input, o);
    EXPECT_EQ(r.err, c.err) << c.input;
    EXPECT_EQ(r.status, c.status) << c.input;
    if (c.status != 0) {
      EXPECT_EQ(Files(dir_.path()), files) << c.input;
    }
  }
  EXPECT_EQ(Tool(dir_.path(), kNew, {"check"}).status, 0);
}

TEST_F(RekeyTool, TheToolsStartRollsBackAnInterruptedRun) {
  fs::create_directories(dir_.path() / kRekeyFolder / "partial");
  const Outcome o = Tool(dir_.path(), kOld, {"check"});
  EXPECT_EQ(o.err, "An interrupted rekey was rolled back: the store is under the old key.\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(LeftOvers(dir_.path()));
}

// Enough records for the check walk to read on the ring in several rounds
// and for the copy to write many folders; a kill at every stride-th
// write-type call, fewer on the slower instrumented build.
#ifdef KESSVALD_SANITIZED
constexpr int kRecords = 40;
constexpr long kKillStride = 97;
#else
constexpr int kRecords = 100;
constexpr long kKillStride = 37;
#endif

// Kills a rekey at its write-type calls: the run after it says what it
// did, and the store is then wholly under one key with every record intact.
TEST(RekeyKill, StoreIsWhollyUnderOneKeyAfterSigkill) {
  TempDir root(FastTempParent());
  const fs::path model = root.path() / "model", work = root.path() / "work";
  fs::create_directory(model);
  {
    WorkIn in(model);
    SetKey(kOld);
    ASSERT_NE(BaseContur(), StoreState::kFailed);
    for (int i = 0; i < kRecords; ++i) {
      const std::string name = "record " + std::to_string(i);
      ASSERT_EQ(SavePswd(name, "name", name), SaveStatus::kOk);
      ASSERT_EQ(SavePswd(name, "pswd", "password " + std::to_string(i * 7919)), SaveStatus::kOk);
      if (i % 3 == 0) {
        ASSERT_EQ(SavePswd(name, "comment", "a comment, with \"quotes\""), SaveStatus::kOk);
      }
    }
    SetKey("");
    std::ofstream("bin/stray") << "stray";
  }
  const std::string expected = Tool(model, kOld, {"export", "--format", "csv"}).out;
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), kRecords + 1);

  std::map<std::string, int> seen;
  KillLoop(
      {ToolBinary(), WithKeys(kOld, kNew, {"rekey"})}, kKillStride,
      [&] {
        fs::remove_all(work);
        fs::copy(model, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        return work;
      },
      [&](const fs::path&, const Outcome&) {
        const Outcome under_old = Tool(work, kOld, {"check"});
        const Outcome under_new = Tool(work, kNew, {"check"});
        const bool old_key = under_old.status == 0;
        EXPECT_NE(old_key, under_new.status == 0) << under_old.out << under_new.out;
        const std::string said = under_old.err.find("rolled back") != std::string::npos ? "rolled back"
                                 : under_old.err.find("finished") != std::string::npos ? "finished"
                                                                                       : "nothing";
        ++seen[said + (old_key ? ", old key" : ", new key")];
        if (said != "nothing") {
          EXPECT_EQ(old_key, said == "rolled back");
        }
        EXPECT_FALSE(LeftOvers(work));
        EXPECT_EQ(Tool(work, old_key ? kOld : kNew, {"export", "--format", "csv"}).out, expected);

        // Run again, a rekey that was undone is done whole.
        if (old_key) {
          EXPECT_EQ(Tool(work, kOld, {"rekey"}, kNew).status, 0);
          EXPECT_EQ(Tool(work, kNew, {"export", "--format", "csv"}).out, expected);
        }
      });
  for (const auto& [what, count] : seen) std::cout << "  " << what << ": " << count << "\n";
}

// strace, or empty when it is not installed.
fs::path Strace() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// Runs rekey from kOld to kNew in dir under strace, tracing renameat2 into
// log; with when, killed at that call.
Outcome TracedRekey(const fs::path& dir, const fs::path& log, int when = 0) {
  RunOptions o = WithKeys(kOld, kNew, {"-f", "-qq", "-o", log.string(), "-e", "trace=renameat2"});
  if (when > 0)
    o.args.insert(o.args.end(), {"-e", "inject=renameat2:signal=KILL:when=" + std::to_string(when)});
  o.args.insert(o.args.end(), {ToolBinary().string(), "rekey"});
  o.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  return RunIn(Strace(), dir, "", o);
}

// A rekey killed once its journal was written, just before the copy and
// the store are exchanged. The journal names the copy by its inode: each
// case makes its own.
class InterruptedRekey : public testing::Test {
 protected:
  void SetUp() override {
    if (Strace().empty()) GTEST_SKIP() << "strace is not installed";
    // The exchange is the one renameat2 call that swaps two folders.
    TempDir trial;
    Fill(trial.path());
    const fs::path log = trial.path() / "log";
    ASSERT_EQ(TracedRekey(trial.path(), log).status, 0);
    std::istringstream lines(Slurp(log));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("renameat2(") == std::string::npos) continue;
      ++calls_;
      if (line.find("RENAME_EXCHANGE") != std::string::npos) exchange_ = calls_;
    }
    ASSERT_GT(exchange_, 0) << Slurp(log);
  }

  static void Fill(const fs::path& dir) {
    SaveRecord(dir, kOld, "Bank", {{"pswd", "one"}, {"name", "Bank"}});
    SaveRecord(dir, kOld, "Mail", {{"email", "m@example.org"}, {"name", "Mail"}});
  }

  // Fills dir and interrupts a rekey of it.
  void Interrupt(const fs::path& dir) {
    Fill(dir);
    const Outcome killed = TracedRekey(dir, root_.path() / "log", exchange_);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    ASSERT_TRUE(fs::exists(dir / kRekeyJournal));
  }

  int calls_ = 0, exchange_ = 0;
  TempDir root_;
};

// What a program that does not wait for a rekey (a console open across it)
// saved after the kill survives whichever program starts next: the copy
// lacks it, so the rekey is rolled back, which is said. Completion reads
// the store as it is and leaves the rekey's files alone.
TEST_F(InterruptedRekey, ASaveMadeSinceSurvivesAndCompletionRecoversNothing) {
  const std::string note =
      "An interrupted rekey was rolled back, as the store changed after it began: the store is "
      "under the old key.\n";
  for (const char* next : {"completion", "check", "console"}) {
    SCOPED_TRACE(next);
    TempDir dir(root_.path());
    Interrupt(dir.path());
    SaveRecord(dir.path(), kOld, "Added", {{"pswd", "since"}, {"name", "Added"}});
    const auto run = [&] {
      const std::string_view n = next;
      return n == "console"  ? RunKessvald(dir.path(), "exit\n", {{std::string(kOld)}})
             : n == "check" ? Tool(dir.path(), kOld, {"check"})
                            : Tool(dir.path(), kOld, {"find", "--names"});
    };
    if (std::string_view(next) == "completion") {
      const std::string journal = Slurp(dir.path() / kRekeyJournal);
      const Outcome names = run();
      EXPECT_EQ(names.out, "Added\nBank\nMail\n");
      EXPECT_EQ(names.err, "");
      EXPECT_EQ(Slurp(dir.path() / kRekeyJournal), journal);
      EXPECT_TRUE(fs::is_directory(dir.path() / kRekeyFolder));
      continue;
    }
    const Outcome first = run();
    EXPECT_EQ(first.err, note);
    EXPECT_EQ(first.status, 0);
    EXPECT_FALSE(LeftOvers(dir.path()));
    // Standard output is what it is with nothing to recover.
    const Outcome again = run();
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(first.out, again.out);
    EXPECT_EQ(Tool(dir.path(), kOld, {"show", "Added", "--field", "pswd"}).out, "since\n");
    EXPECT_EQ(Tool(dir.path(), kOld, {"check"}).status, 0);
  }
}

// Nothing changed since the kill: the console, too, finishes the rekey
// before it reads the store, and says so on standard error alone.
TEST_F(InterruptedRekey, TheConsoleFinishesItBeforeItReadsTheStore) {
  TempDir dir(root_.path());
  Interrupt(dir.path());
  const Outcome o = RunKessvald(dir.path(), "exit\n", {{std::string(kNew)}});
  EXPECT_EQ(o.err, "An interrupted rekey was finished: the store is under the new key.\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_FALSE(LeftOvers(dir.path()));
  EXPECT_EQ(o.out, RunKessvald(dir.path(), "exit\n", {{std::string(kNew)}}).out);
  EXPECT_EQ(Tool(dir.path(), kNew, {"show", "Bank", "--field", "pswd"}).out, "one\n");
}

// Holds a lock on the folder path, as another program would, while it lives.
class Locked {
 public:
  Locked(const fs::path& path, int how) : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    EXPECT_EQ(flock(fd_.fd, how | LOCK_NB), 0) << path;
  }

 private:
  Fd fd_;
};

// An open console keeps rekey from starting; every other command works
// beside it; once the console has ended, rekey runs.
TEST_F(RekeyTool, RefusedWhileAConsoleIsOpen) {
  const std::string before = Tool(dir_.path(), kOld, {"export"}).out;
  {
    Session console(dir_.path(), {{std::string(kOld)}});
    ASSERT_TRUE(console.WaitFor(">>\n"));
    const Outcome o = Tool(dir_.path(), kOld, {"rekey"}, kNew);
    EXPECT_EQ(o.err, "Rekey refused: a kessvald console is open on this store; leave it first.\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(LeftOvers(dir_.path()));
    EXPECT_EQ(Tool(dir_.path(), kOld, {"export"}).out, before);
    EXPECT_EQ(RunTool(dir_.path(), "two\n", WithKeys(kOld, {}, {"set", "Mail", "pswd", "--stdin"})).status, 0);
    EXPECT_EQ(Tool(dir_.path(), kOld, {"show", "Mail", "--field", "pswd"}).out, "two\n");
    EXPECT_EQ(Tool(dir_.path(), kOld, {"check"}).status, 0);
    ASSERT_TRUE(console.Send("exit\n"));
    EXPECT_EQ(console.Wait(), 0);
  }
  EXPECT_EQ(Tool(dir_.path(), kOld, {"rekey"}, kNew).status, 0);
  EXPECT_EQ(Tool(dir_.path(), kNew, {"show", "Mail", "--field", "pswd"}).out, "two\n");
}

// A console started while a rekey runs says so and ends before its banner:
// the rekey holds the store folder, or the working folder with its copy
// beside the store. Another command of the tool holding the working folder
// alone does not keep the console from starting.
TEST_F(RekeyTool, AConsoleDoesNotStartWhileARekeyRuns) {
  const std::string rekey_runs = std::string(kRekeyRuns) + "\n";
  const std::string normal = RunKessvald(dir_.path(), "exit\n", {{std::string(kOld)}}).out;
  struct Case {
    const char* what;
    bool store_held, folder_held, copy_there;
    std::string out, err;
    int status;
  };
  const std::vector<Case> cases = {
      {"store folder held", true, false, false, "", rekey_runs, 1},
      {"working folder held, copy there", false, true, true, "", rekey_runs, 1},
      {"working folder held, no copy", false, true, false, normal, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.copy_there) fs::create_directory(dir_.path() / kRekeyFolder);
    {
      std::optional<Locked> store, folder;
      if (c.store_held) store.emplace(dir_.path() / "bin", LOCK_EX);
      if (c.folder_held) folder.emplace(dir_.path(), LOCK_EX);
      const Outcome o = RunKessvald(dir_.path(), "exit\n", {{std::string(kOld)}});
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.status, c.status);
    }
    // What a running rekey has beside the store is left to it.
    EXPECT_EQ(fs::exists(dir_.path() / kRekeyFolder), c.copy_there);
    fs::remove_all(dir_.path() / kRekeyFolder);
  }
}

}  // namespace

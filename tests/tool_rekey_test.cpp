// kessvald-tool rekey: the result under both keys, refusal, prompts, and
// SIGKILL at its write-type system calls followed by another run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "store/layout.h"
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
  EXPECT_EQ(o.err, "Rekey failed: Invalid argument, the store is unchanged, under the old key.\n");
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

}  // namespace

// Rekey of the whole store, and recovery from every state an interrupted
// rekey can leave behind.
#include "store/rekey.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOld = "oldkey01", kNew = "newkey02";
const fs::path kCopy(kRekeyFolder), kJournalFile(kRekeyJournal);

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below root: its kind, permission bits and contents (a file's
// bytes, a link's target).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto mode = std::to_string(static_cast<int>(e.symlink_status().permissions()));
    const std::string what = e.is_symlink()        ? "link " + fs::read_symlink(e.path()).string()
                             : e.is_directory()    ? "folder"
                             : e.is_regular_file() ? "file " + Read(e.path())
                                                   : "other";
    all[e.path().lexically_relative(root).string()] = mode + " " + what;
  }
  return all;
}

// The journal of a copy `folder` made from the store as it is now.
std::string JournalFor(const fs::path& folder) {
  struct stat st;
  EXPECT_EQ(lstat(folder.c_str(), &st), 0);
  std::string fingerprint;
  EXPECT_TRUE(StoreFingerprint(fingerprint));
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + fingerprint + "\n";
}

class RekeyTest : public testing::Test {
 protected:
  void SetUp() override {
    SetKey(kOld);
    ASSERT_EQ(BaseContur(), StoreState::kCreated);
    for (std::string_view name : {"Bank", "Mail", "Forum"}) {
      ASSERT_EQ(SavePswd(name, "name", name), SaveStatus::kOk);
      ASSERT_EQ(SavePswd(name, "pswd", "pass of " + std::string(name)), SaveStatus::kOk);
    }
    ASSERT_EQ(SavePswd("Bank", "comment", "exactly8"), SaveStatus::kOk);
  }
  void TearDown() override { SetKey(""); }

  // A complete copy of the store, told apart by a file of its own.
  void MakeCopy() {
    fs::create_directory(kCopy);
    fs::copy("bin", kCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    WriteFile(kCopy / "copy-marker", "new");
  }

  static void ExchangeCopy() {
    ASSERT_EQ(renameat2(AT_FDCWD, kCopy.c_str(), AT_FDCWD, "bin", RENAME_EXCHANGE), 0);
  }

  static bool LeftOvers() {
    return fs::exists(fs::symlink_status(kCopy)) || fs::exists(fs::symlink_status(kJournalFile));
  }

  TempDir dir_{FastTempParent()};
  WorkIn work_{dir_.path()};
};

TEST_F(RekeyTest, ReencryptsEveryFieldAndCopiesEverythingElse) {
  const std::string bank = mdfive("Bank");
  SetKey("otherkey");
  ASSERT_EQ(SavePswd("Bank", "site", "under another key"), SaveStatus::kOk);
  SetKey(kOld);
  WriteFile("bin/stray.txt", "stray");
  fs::create_symlink("elsewhere", "bin/link");
  WriteFile("bin/" + bank + "/notes", "not a field");
  fs::create_symlink("notes", "bin/" + bank + "/to-notes");
  const auto before = Snapshot("bin");

  RekeyReport report;
  ASSERT_EQ(Rekey(kOld, kNew, report, nullptr), RekeyStatus::kOk);
  EXPECT_EQ(report.records, 3u);
  EXPECT_EQ(report.fields, 7u);
  EXPECT_EQ(report.kept, std::vector<std::string>{FieldPath(bank, ".pbs")});
  EXPECT_FALSE(LeftOvers());

  // Field files that read under the old key hold the same plaintext under
  // the new one; everything else is as it was.
  const auto after = Snapshot("bin");
  ASSERT_EQ(after.size(), before.size());
  const Cipher old_cipher(kOld), new_cipher(kNew);
  for (const auto& [path, was] : before) {
    ASSERT_TRUE(after.contains(path)) << path;
    const std::string old_file = std::to_string(0600) + " file ";
    Secret plain;
    std::string expected;
    if (was.starts_with(old_file) && path.find(".pb") != std::string::npos &&
        old_cipher.Decrypt(std::string_view(was).substr(old_file.size()), plain)) {
      ASSERT_TRUE(new_cipher.Encrypt(plain, expected));
      EXPECT_EQ(after.at(path), old_file + expected) << path;
    } else {
      EXPECT_EQ(after.at(path), was) << path;
    }
  }
  SetKey(kNew);
  EXPECT_EQ(GetInfo(bank, "comment"), "exactly8");
  EXPECT_EQ(GetInfo(mdfive("Forum"), "pswd"), "pass of Forum");
}

// A killed save's temporary file holds a value never confirmed, under the
// old key: it is not carried into the re-encrypted store.
TEST_F(RekeyTest, DropsTemporaryFilesOfKilledSaves) {
  const std::string bank = mdfive("Bank");
  const fs::path folder = fs::path("bin") / bank;
  WriteFile(folder / ("." + bank + ".pbp.tmp4242"), "not confirmed");
  WriteFile(folder / ("." + bank + ".pbc.tmp0123456789abcdef"), "not confirmed");
  WriteFile(folder / "notes", "kept");
  RekeyReport report;
  ASSERT_EQ(Rekey(kOld, kNew, report, nullptr), RekeyStatus::kOk);
  EXPECT_EQ(LeftoverTempFiles(bank), std::vector<std::string>{});
  EXPECT_EQ(Slurp(folder / "notes"), "kept");
  SetKey(kNew);
  EXPECT_EQ(GetInfo(bank, "comment"), "exactly8");
}

TEST_F(RekeyTest, RefusesWithoutAStoreFolderOfItsOwn) {
  RekeyReport report;
  fs::rename("bin", "real");
  EXPECT_EQ(Rekey(kOld, kNew, report, nullptr), RekeyStatus::kNoStore);
  fs::create_directory_symlink("real", "bin");
  EXPECT_EQ(Rekey(kOld, kNew, report, nullptr), RekeyStatus::kStoreIsLink);
  EXPECT_FALSE(LeftOvers());
}

// What the store holds that is neither a file nor a slot folder of files
// stops the copy, named, and the store stays as it was.
TEST_F(RekeyTest, RefusesAStrangerNamingIt) {
  const std::string bank = mdfive("Bank");
  const struct {
    std::string entry, what;
    bool fifo;
  } cases[] = {
      {"bin/" + bank + "/fifo", "a FIFO", true},
      {"bin/fifo", "a FIFO", true},
      {"bin/" + bank + "/inner", "a folder", false},
      {"bin/" + bank + "/." + bank + ".pbp.tmp4242", "a folder", false},
  };
  for (const auto& c : cases) {
    if (c.fifo) {
      ASSERT_EQ(mkfifo(c.entry.c_str(), 0600), 0);
    } else {
      fs::create_directory(c.entry);
    }
    const auto before = Snapshot("bin");
    RekeyReport report;
    EXPECT_EQ(Rekey(kOld, kNew, report, nullptr), RekeyStatus::kRefused) << c.entry;
    EXPECT_EQ(report.refused.path, c.entry);
    EXPECT_EQ(report.refused.what, c.what);
    EXPECT_EQ(Snapshot("bin"), before) << c.entry;
    EXPECT_FALSE(LeftOvers());
    fs::remove(c.entry);
  }
}

TEST_F(RekeyTest, HugeSparseStrayFilesAreNotReadIntoMemory) {
  const std::string bank = mdfive("Bank");
  const off_t huge = off_t{1} << 40;  // 1 TiB, not one block of it written
  for (const std::string& path : {std::string("bin/huge"), "bin/" + bank + "/" + bank + ".pbd"}) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, huge), 0) << path;
    close(fd);
  }
  RekeyReport report;
  ASSERT_EQ(Rekey(kOld, kNew, report, nullptr), RekeyStatus::kOk);
  EXPECT_EQ(report.kept, std::vector<std::string>{FieldPath(bank, ".pbd")});
  EXPECT_EQ(fs::file_size("bin/huge"), static_cast<std::uintmax_t>(huge));
  EXPECT_EQ(fs::file_size(FieldPath(bank, ".pbd")), static_cast<std::uintmax_t>(huge));
  SetKey(kNew);
  EXPECT_EQ(GetInfo(bank, "pswd"), "pass of Bank");
}

// A store with enough records for the copy to be split between threads is
// rekeyed as in one thread (KESSVALD_IO=plain): the same files, counts and
// kept fields in the same order, and a stranger or an unreadable field
// stops it at the same entry, the store left as it was.
TEST_F(RekeyTest, ALargeStoreAsInOneThread) {
  for (int i = 0; i < 300; ++i) {
    const std::string name = "record " + std::to_string(i);
    ASSERT_EQ(SavePswd(name, "name", name), SaveStatus::kOk);
    ASSERT_EQ(SavePswd(name, "pswd", "pass " + std::to_string(i)), SaveStatus::kOk);
  }
  SetKey("otherkey");
  for (int i : {5, 99, 150, 151, 290}) {
    ASSERT_EQ(SavePswd("record " + std::to_string(i), "site", "other key"), SaveStatus::kOk);
  }
  SetKey(kOld);
  fs::copy("bin", "model", fs::copy_options::recursive);
  struct Run {
    RekeyStatus status;
    RekeyReport report;
    std::map<std::string, std::string> store;
    std::vector<std::size_t> progress;
  };
  static std::vector<std::size_t> progress;
  const auto rekey = [](bool skip) {
    Run run;
    progress.clear();
    run.status = Rekey(kOld, kNew, run.report, [](std::size_t d, std::size_t) { progress.push_back(d); },
                       skip);
    run.store = Snapshot("bin");
    run.progress = progress;
    return run;
  };
  const auto restore = [] {
    fs::remove_all("bin");
    fs::copy("model", "bin", fs::copy_options::recursive);
  };
  const std::string fifos[] = {"bin/" + mdfive("record 77") + "/fifo",
                               "bin/" + mdfive("record 250") + "/fifo"};
  for (const char* io : {"plain", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(io != nullptr ? io : "threads");
    if (io != nullptr) setenv("KESSVALD_IO", io, 1);
    static std::optional<Run> plain[3];
    const auto same = [&](int at, const Run& run) {
      if (!plain[at]) {
        plain[at] = run;
        return;
      }
      EXPECT_EQ(run.status, plain[at]->status);
      // A failed copy's counts are not shown, and may include entries
      // past the one that failed.
      if (run.status == RekeyStatus::kOk) {
        EXPECT_EQ(run.report.records, plain[at]->report.records);
        EXPECT_EQ(run.report.fields, plain[at]->report.fields);
      }
      EXPECT_EQ(run.report.kept, plain[at]->report.kept);
      EXPECT_EQ(run.report.refused.path, plain[at]->report.refused.path);
      EXPECT_EQ(run.store, plain[at]->store);
    };

    restore();
    const Run kept = rekey(true);
    ASSERT_EQ(kept.status, RekeyStatus::kOk);
    EXPECT_EQ(kept.report.records, 303u);
    EXPECT_EQ(kept.report.kept.size(), 5u);
    ASSERT_FALSE(kept.progress.empty());
    EXPECT_EQ(kept.progress.back(), 303u);
    EXPECT_TRUE(std::is_sorted(kept.progress.begin(), kept.progress.end()));
    same(0, kept);

    restore();
    const Run stopped = rekey(false);
    EXPECT_EQ(stopped.status, RekeyStatus::kUnreadable);
    EXPECT_EQ(stopped.store, Snapshot("model"));
    same(1, stopped);

    restore();
    for (const std::string& fifo : fifos) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Run refused = rekey(true);
    EXPECT_EQ(refused.status, RekeyStatus::kRefused);
    EXPECT_TRUE(refused.report.refused.path == fifos[0] || refused.report.refused.path == fifos[1]);
    EXPECT_FALSE(LeftOvers());
    same(2, refused);
    unsetenv("KESSVALD_IO");
  }
}

TEST_F(RekeyTest, ReportsProgressPerStoreEntry) {
  static std::vector<std::pair<std::size_t, std::size_t>> calls;
  calls.clear();
  RekeyReport report;
  ASSERT_EQ(Rekey(kOld, kNew, report, [](std::size_t d, std::size_t t) { calls.emplace_back(d, t); }),
            RekeyStatus::kOk);
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(RekeyTest, RecoveryWithNothingLeftOverDoesNothing) {
  const auto before = Snapshot("bin");
  EXPECT_EQ(RecoverRekey(), Recovery::kNothing);
  EXPECT_EQ(Snapshot("bin"), before);
}

TEST_F(RekeyTest, RecoveryRollsBackACopyThatWasNotJournaled) {
  const auto before = Snapshot("bin");
  MakeCopy();
  fs::remove_all(kCopy / mdfive("Mail"));  // cut short
  EXPECT_EQ(RecoverRekey(), Recovery::kRolledBack);
  EXPECT_EQ(Snapshot("bin"), before);
  EXPECT_FALSE(LeftOvers());
}

TEST_F(RekeyTest, RecoveryRollsBackAJournalCutShort) {
  const auto before = Snapshot("bin");
  MakeCopy();
  const std::string whole = JournalFor(kCopy);
  fs::remove_all(kCopy);
  for (const std::string& cut : {std::string(), std::string("12"), std::string("12 34"),
                                 whole.substr(0, whole.size() - 1)}) {
    MakeCopy();
    WriteFile(kJournalFile, cut);
    EXPECT_EQ(RecoverRekey(), Recovery::kRolledBack) << cut;
    EXPECT_EQ(Snapshot("bin"), before);
    EXPECT_FALSE(LeftOvers());
  }
}

// The states after the journal is written, before and after each step of
// the exchange and the clean-up: recovery always ends under the copy.
TEST_F(RekeyTest, RecoveryFinishesOnceTheJournalIsWritten) {
  enum Step { kJournaled, kExchanged, kOldPartlyRemoved, kOldRemoved };
  for (Step step : {kJournaled, kExchanged, kOldPartlyRemoved, kOldRemoved}) {
    MakeCopy();
    const auto copy = Snapshot(kCopy);
    WriteFile(kJournalFile, JournalFor(kCopy));
    if (step >= kExchanged) ExchangeCopy();
    if (step == kOldPartlyRemoved) fs::remove_all(kCopy / mdfive("Bank"));
    if (step == kOldRemoved) fs::remove_all(kCopy);
    EXPECT_EQ(RecoverRekey(), Recovery::kFinished) << step;
    EXPECT_EQ(Snapshot("bin"), copy) << step;
    EXPECT_FALSE(LeftOvers()) << step;
    fs::remove("bin/copy-marker");
  }
}

TEST_F(RekeyTest, RecoveryTouchesNothingWhenTheJournalMatchesNeitherFolder) {
  MakeCopy();
  fs::create_directory("unrelated");
  WriteFile(kJournalFile, JournalFor("unrelated"));
  const auto store = Snapshot("bin"), copy = Snapshot(kCopy);
  EXPECT_EQ(RecoverRekey(), Recovery::kFailed);
  EXPECT_EQ(Snapshot("bin"), store);
  EXPECT_EQ(Snapshot(kCopy), copy);
  EXPECT_EQ(Read(kJournalFile), JournalFor("unrelated"));
}

// A copy journaled, then the store changed before the exchange, by a
// program that did not wait for the rekey: recovery drops the copy, which
// lacks the change, and keeps the store as it now is.
TEST_F(RekeyTest, RecoveryRollsBackWhenTheStoreChangedSinceTheCopy) {
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"a field saved", [] { ASSERT_EQ(SavePswd("Bank", "pswd", "changed"), SaveStatus::kOk); }},
      {"a record added", [] { ASSERT_EQ(SavePswd("Added", "name", "Added"), SaveStatus::kOk); }},
      {"a record removed", [] { ASSERT_TRUE(RemoveSlot(mdfive("Mail"))); }},
      {"a stray file added", [] { WriteFile("bin/stray", "stray"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    MakeCopy();
    WriteFile(kJournalFile, JournalFor(kCopy));
    change();
    const auto changed = Snapshot("bin");
    EXPECT_EQ(RecoverRekey(), Recovery::kChanged);
    EXPECT_EQ(Snapshot("bin"), changed);
    EXPECT_FALSE(LeftOvers());
  }
}

// A rekey that finds the store changed once its copy is made does not
// exchange them.
TEST_F(RekeyTest, FailsWhenTheStoreChangesWhileItCopies) {
  RekeyReport report;
  static bool saved;
  saved = false;
  const auto change = [](std::size_t done, std::size_t) {
    if (done == 1 && !saved) saved = SavePswd("Bank", "pswd", "changed") == SaveStatus::kOk;
  };
  EXPECT_EQ(Rekey(kOld, kNew, report, change), RekeyStatus::kChanged);
  EXPECT_TRUE(saved);
  EXPECT_FALSE(LeftOvers());
  EXPECT_EQ(GetInfo(mdfive("Bank"), "pswd"), "changed");
}

}  // namespace

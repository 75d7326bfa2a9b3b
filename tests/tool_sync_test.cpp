// kessvald-tool sync and merge: two copies of the store that changed apart
// meet record by record, through a bare git repository and two clones on
// local paths, or through a folder merged in; and a sync killed at its
// write-type system calls, followed by another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "store/layout.h"
#include "store/store.h"
#include "tests/harness.h"
#include "tests/kill_loop.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// kKey opens every store these tests build; kOtherKey serves only to rekey b or to write a record
// that must not read under kKey.
constexpr std::string_view kKey = "synckey1", kOtherKey = "otherkey";
// Stamps the records are saved with: the later one wins a conflict.
constexpr std::string_view kT1 = "2025-01-01 10:00:00", kT2 = "2025-01-02 10:00:00",
                           kT3 = "2025-01-03 10:00:00";

// Creates dir first, so a fresh model or copy folder can be filled directly, then writes one
// record under kKey whose name field repeats its name. The time field is what conflicts compare:
// with kT1 < kT2 < kT3, a record saved at kT3 beats one saved at kT2.
void Save(const fs::path& dir, std::string_view name, std::string_view pswd,
          std::string_view login, std::string_view time) {
  fs::create_directories(dir);
  SaveRecord(dir, kKey, name, {{"pswd", pswd}, {"login", login}, {"time", time}, {"name", name}});
}

// Every file below root and its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  // Keys are paths relative to root, so two trees in different places compare equal when they hold
  // the same files with the same bytes. Only regular files count, so empty folders never change a
  // comparison.
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) all[fs::relative(e.path(), root).string()] = Slurp(e.path());
  return all;
}

// A bare repository "remote.git" and a user's HOME beside it; copy "a"
// holds Bank and Mail and was made a repository by sync --init.
class Copies : public testing::Test {
 protected:
  // Order matters here. The .gitconfig must exist before the first git call, since Env points HOME
  // at home_. The bare remote must exist before sync --init pushes to it; "../remote.git" is
  // relative to a, where Sync runs. b is cloned only after that push, so it starts with a's two
  // records.
  void SetUp() override {
    fs::create_directories(home_);
    // A fixed default branch of main keeps the "origin/main" wording in the tool's output
    // predictable.
    WriteFile(home_ / ".gitconfig",
              "[user]\n\tname = Test\n\temail = test@example.org\n"
              "[init]\n\tdefaultBranch = main\n");
    ASSERT_EQ(Git(root_, {"init", "-q", "--bare", "remote.git"}).status, 0);
    fs::create_directories(a_);
    Save(a_, "Bank", "one", "login-a", kT1);
    Save(a_, "Mail", "m1", "", kT1);
    const Outcome init = Sync(a_, {"--init", "../remote.git"});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    ASSERT_EQ(Git(root_, {"clone", "-q", "remote.git", "b"}).status, 0);
  }

  // Every child runs with HOME and XDG_CONFIG_HOME inside the temporary tree and
  // GIT_CONFIG_NOSYSTEM set, so git reads only the .gitconfig written in SetUp. The key reaches
  // the tool through WithKeys; Git passes "" because git needs none.
  RunOptions Env(std::string_view key, std::vector<std::string> args) const {
    RunOptions o = WithKeys(key, {}, std::move(args));
    o.env.emplace_back("HOME", home_.string());
    o.env.emplace_back("XDG_CONFIG_HOME", (home_ / ".config").string());
    o.env.emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    return o;
  }
  // Runs the git binary chosen at build time in dir, with the same isolated environment as the
  // tool.
  Outcome Git(const fs::path& dir, std::vector<std::string> args) const {
    return RunIn(KESSVALD_GIT, dir, "", Env("", std::move(args)));
  }
  // Prepends "sync", so callers pass only its options; key is changed only for a side that was
  // rekeyed.
  Outcome Sync(const fs::path& dir, std::vector<std::string> args = {},
               std::string_view key = kKey) const {
    args.insert(args.begin(), "sync");
    return RunTool(dir, "", Env(key, std::move(args)));
  }
  // The rev-parse output keeps its trailing newline; every comparison is between two Head calls,
  // so the newline cancels out.
  std::string Head(const fs::path& dir) const { return Git(dir, {"rev-parse", "HEAD"}).out; }

  // Members initialise in declaration order, so root_dir_ must come before root_ and the paths
  // built from it.
  TempDir root_dir_{FastTempParent()};
  fs::path root_ = root_dir_.path();
  fs::path home_ = root_ / "home", a_ = root_ / "a", b_ = root_ / "b";
};

// After SetUp, b holds what a's --init pushed: the same records, the attributes file and one
// commit whose subject counts the 2 records added. A second plain sync has nothing to push. A
// second --init fails with status 1 because a is already a repository.
TEST_F(Copies, InitPushesTheStoreWithAttributesThatKeepGitFromMergingIt) {
  EXPECT_EQ(RecordsWithoutStamps(b_, kKey), RecordsWithoutStamps(a_, kKey));
  EXPECT_EQ(Slurp(b_ / ".gitattributes"), "bin/** -diff -merge -text\n");
  EXPECT_EQ(Git(b_, {"log", "-1", "--format=%s"}).out, "kessvald: 2 added, 0 changed, 0 deleted\n");
  const Outcome again = Sync(a_);
  EXPECT_EQ(again.out, "Up to date with origin/main.\n");
  EXPECT_EQ(again.status, 0);
  const Outcome twice = Sync(a_, {"--init", "../remote.git"});
  EXPECT_EQ(twice.err, "sync refused: this folder is a git repository already.\n");
  EXPECT_EQ(twice.status, 1);
}

// Each case changes b ("there") and syncs it, then changes a ("here") and
// syncs it, then syncs b once more: both end as `expect` fills a store.
struct SyncCase {
  const char* what;
  // there runs on b and is synced first; here runs on a afterwards. expect fills an empty folder
  // with the store both copies must end as.
  std::function<void(const fs::path&, const Copies&)> here, there;
  std::function<void(const fs::path&)> expect;
  // When empty, a's output must still contain "Merged: ", with nothing required before it.
  std::string listed;  // what a's sync prints of the merge before its summary
};

// A failed ASSERT inside a void helper returns only from the helper, so the calling test goes on
// and reports the failure.
void Delete(const fs::path& dir, std::string_view name) {
  ASSERT_EQ(RunTool(dir, "", WithKeys(kKey, {}, {"delete", "--force", std::string(name)})).status, 0);
}

// Every case starts from Bank (one, login-a, kT1) and Mail (m1, kT1) on both a and b.
const SyncCase kSyncCases[] = {
    {"different records",
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT2); },
     [](const fs::path& d, const Copies&) { Save(d, "Mail", "m2", "", kT2); },
     [](const fs::path& d) {
       // Each side changed a different record, so both changes stand and no line is listed.
       Save(d, "Bank", "two", "login-a", kT2);
       Save(d, "Mail", "m2", "", kT2);
     },
     ""},
    {"different fields of one record: the newer record wins, the other is kept",
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT2); },
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "one", "login-b", kT3); },
     [](const fs::path& d) {
       // b's Bank at kT3 is newer than a's at kT2, so b's keeps the name. a's survives under a
       // name carrying its own stamp, kT2. The fields of the two are never combined.
       Save(d, "Bank", "one", "login-b", kT3);
       Save(d, "Bank (conflict 2025-01-02 10:00:00)", "two", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     "\"Bank\": changed on both sides; the older is kept as \"Bank (conflict 2025-01-02 "
     "10:00:00)\"\n"},
    {"the same field to the same value is one change",
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT2); },
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT3); },
     [](const fs::path& d) {
       // Both sides set pswd to "two". Their stamps differ, but RecordsWithoutStamps ignores
       // stamps, so one Bank remains and no conflict is listed.
       Save(d, "Bank", "two", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     ""},
    {"the same field to different values: here newer",
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT3); },
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "three", "login-a", kT2); },
     [](const fs::path& d) {
       // Here a is newer (kT3 over kT2), so a's "two" keeps the name and b's "three" becomes the
       // conflict record named after kT2.
       Save(d, "Bank", "two", "login-a", kT3);
       Save(d, "Bank (conflict 2025-01-02 10:00:00)", "three", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     "\"Bank\": changed on both sides; the older is kept as \"Bank (conflict 2025-01-02 "
     "10:00:00)\"\n"},
    {"deleted here, changed there",
     [](const fs::path& d, const Copies&) { Delete(d, "Bank"); },
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT2); },
     [](const fs::path& d) {
       // A deletion on one side and a change on the other keep the changed record. The listed line
       // is worded from a's point of view.
       Save(d, "Bank", "two", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     "\"Bank\": deleted here, changed on the other side; kept\n"},
    {"changed here, deleted there",
     [](const fs::path& d, const Copies&) { Save(d, "Bank", "two", "login-a", kT2); },
     [](const fs::path& d, const Copies&) { Delete(d, "Bank"); },
     [](const fs::path& d) {
       // The mirror case: b deleted and a changed, so Bank survives with a's values.
       Save(d, "Bank", "two", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     "\"Bank\": deleted on the other side, changed here; kept\n"},
    {"deleted there only, added on both sides",
     [](const fs::path& d, const Copies&) { Save(d, "Shop", "s", "", kT2); },
     [](const fs::path& d, const Copies&) {
       // Mail, deleted only on b and untouched on a, disappears. Records added on either side are
       // both taken, and no line is listed.
       Delete(d, "Mail");
       Save(d, "Club", "c", "", kT2);
     },
     [](const fs::path& d) {
       // Bank keeps its original values because neither side touched it.
       Save(d, "Bank", "one", "login-a", kT1);
       Save(d, "Club", "c", "", kT2);
       Save(d, "Shop", "s", "", kT2);
     },
     ""},
};

// The int parameter indexes kSyncCases, and Copies::SetUp runs for each instance, so every case
// starts from the same two copies.
class SyncRules : public Copies, public testing::WithParamInterface<int> {};

// b syncs first, so the remote holds its change. a's sync must then merge and push. b's last sync
// should only take a's result.
TEST_P(SyncRules, BothCopiesEndWithTheSameMergedRecords) {
  const SyncCase& c = kSyncCases[GetParam()];
  c.there(b_, *this);
  const Outcome there = Sync(b_);
  ASSERT_EQ(there.status, 0) << there.out << there.err;
  c.here(a_, *this);
  const Outcome here = Sync(a_);
  EXPECT_EQ(here.err, "");
  ASSERT_EQ(here.status, 0) << here.out << here.err;
  // c.listed is matched immediately before "Merged: ", so the listed lines must be the last thing
  // printed ahead of the summary.
  EXPECT_NE(here.out.find(c.listed + "Merged: "), std::string::npos) << here.out;
  EXPECT_TRUE(here.out.ends_with("Pushed to origin/main.\n")) << here.out;
  const Outcome back = Sync(b_);
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  // The merge happens once, on a; b's final sync must not report a conflict of its own.
  EXPECT_EQ(back.out.find("changed on both sides"), std::string::npos) << back.out;

  // model sits beside a and b under root_, which is new for each test, so it starts empty.
  const fs::path model = root_ / "model";
  c.expect(model);
  const std::string expected = RecordsWithoutStamps(model, kKey);
  EXPECT_EQ(RecordsWithoutStamps(a_, kKey), expected);
  EXPECT_EQ(RecordsWithoutStamps(b_, kKey), expected);
  // Equal heads and an empty porcelain status show both copies on one commit with nothing left
  // uncommitted.
  EXPECT_EQ(Head(a_), Head(b_));
  EXPECT_EQ(Git(a_, {"status", "--porcelain"}).out, "");
  EXPECT_EQ(Git(b_, {"status", "--porcelain"}).out, "");
  // Each side's own time stamps travel with its records.
  EXPECT_EQ(Files(a_ / "bin"), Files(b_ / "bin"));
}

// One instance per entry of kSyncCases, with indices 0 to 6.
INSTANTIATE_TEST_SUITE_P(Cases, SyncRules,
                         testing::Range(0, static_cast<int>(std::size(kSyncCases))));

// b rekeys to kOtherKey and pushes under it. a then makes a local change and syncs with kKey.
// Neither of the remote's two record names reads under kKey, so the refusal counts 2, and a's
// files, records and merge folder must be untouched.
TEST_F(Copies, StoreRekeyedOnTheOtherSideIsRefusedAndNothingWritten) {
  const Outcome rekey = RunTool(b_, "", WithKeys(kKey, kOtherKey, {"rekey"}));
  ASSERT_EQ(rekey.status, 0) << rekey.err;
  ASSERT_EQ(Sync(b_, {}, kOtherKey).status, 0);
  Save(a_, "Bank", "two", "login-a", kT2);
  const std::string before = RecordsWithoutStamps(a_, kKey);
  const auto files = Files(a_ / "bin");
  const Outcome o = Sync(a_);
  EXPECT_EQ(o.err,
            "sync refused: 2 record names of the other side do not read under this key (rekeyed "
            "there?); nothing was written.\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Files(a_ / "bin"), files);
  EXPECT_EQ(RecordsWithoutStamps(a_, kKey), before);
  EXPECT_FALSE(fs::exists(a_ / ".git" / "kessvald-merge"));
}

// The journal's contents are used as they stand. The test requires only some error, status 1 and
// an unmoved remote head, so nothing was pushed.
TEST_F(Copies, InterruptedRekeyHereIsNoStateToSyncFrom) {
  // A journal naming a copy that is not there: recovery cannot end it.
  WriteFile(a_ / std::string(kRekeyJournal), "1 2 " + std::string(64, '0') + "\n");
  Save(a_, "Bank", "two", "login-a", kT2);
  // The head is read straight from the bare repository, to compare after the sync.
  const std::string remote = Head(root_ / "remote.git");
  const Outcome o = Sync(a_);
  EXPECT_NE(o.err, "");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Head(root_ / "remote.git"), remote);
}

// b commits with git directly rather than sync, so its commit stays local until the hook pushes
// it.
TEST_F(Copies, PushRefusedBecauseTheRemoteMovedOnFetchesAndMergesAgain) {
  Save(b_, "Mail", "m2", "", kT2);
  ASSERT_EQ(Git(b_, {"add", "-A", "bin"}).status, 0);
  ASSERT_EQ(Git(b_, {"commit", "-q", "-m", "there"}).status, 0);
  // The first push of a lets b's commit in just before its own.
  const fs::path hook = a_ / ".git" / "hooks" / "pre-push";
  fs::create_directories(hook.parent_path());
  // The marker file .git/raced lets the hook act only on a's first push. It clears the git
  // variables inherited from that push so the git run in ../b works on b's own repository. It then
  // pushes b's commit, so the remote moves under a and a must fetch, merge and push again.
  WriteFile(hook,
            "#!/bin/sh\n"
            "[ -e .git/raced ] && exit 0\n"
            "touch .git/raced\n"
            "unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE\n"
            "cd ../b && git push -q origin main\n");
  // owner_all includes the execute bit git needs before it will run the hook.
  fs::permissions(hook, fs::perms::owner_all);
  Save(a_, "Bank", "two", "login-a", kT2);
  const Outcome o = Sync(a_);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_TRUE(fs::exists(a_ / ".git" / "raced"));
  // b syncs to take a's merge; afterwards both copies must hold a's Bank and b's Mail.
  ASSERT_EQ(Sync(b_).status, 0);
  const fs::path model = root_ / "model";
  Save(model, "Bank", "two", "login-a", kT2);
  Save(model, "Mail", "m2", "", kT2);
  EXPECT_EQ(RecordsWithoutStamps(a_, kKey), RecordsWithoutStamps(model, kKey));
  EXPECT_EQ(RecordsWithoutStamps(b_, kKey), RecordsWithoutStamps(model, kKey));
  // a's head matching the remote's shows the second push landed.
  EXPECT_EQ(Head(a_), Head(root_ / "remote.git"));
}

// git refuses to work while index.lock exists, so the sync has to get past this empty leftover to
// succeed.
TEST_F(Copies, LockFilesAKilledGitLeftDoNotStopTheNextSync) {
  WriteFile(a_ / ".git" / "index.lock", "");
  Save(a_, "Bank", "two", "login-a", kT2);
  const Outcome o = Sync(a_);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Head(a_), Head(root_ / "remote.git"));
}

#ifndef KESSVALD_SANITIZED
// A sync that commits here, merges three changed records from there (one
// of them a conflict, one a deletion) and pushes, killed at every
// stride-th write-type call of its own (git's calls are git's): each
// record reads whole, and the next sync ends where an uninterrupted one
// does.
TEST_F(Copies, KilledSyncLeavesEveryRecordWholeAndTheNextSyncCompletes) {
  // About fifty calls: every one is struck.
  constexpr long kStride = 1;
  // b makes three changes and syncs: a newer Bank at kT3, a new Club, and Mail deleted. a then
  // changes Bank at kT2 and adds Shop, so a's sync must commit, merge with one conflict and push.
  Save(b_, "Bank", "three", "login-b", kT3);
  Save(b_, "Club", "c", "", kT2);
  Delete(b_, "Mail");
  ASSERT_EQ(Sync(b_).status, 0);
  Save(a_, "Bank", "two", "login-a", kT2);
  Save(a_, "Shop", "s", "", kT2);
  // Removing b leaves home, a and remote.git in root_, which every fresh copy carries.
  fs::remove_all(b_);

  TempDir copies(FastTempParent());
  const fs::path work = copies.path() / "copy";
  // Rebuilds work from root_ on each call, so every run starts from the same state; root_ itself
  // is never synced after this point. Links are copied as links. The lambda returns the copy of a.
  const auto fresh = [&] {
    fs::remove_all(work);
    fs::copy(root_, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    return work / "a";
  };
  // The remote's path in a's git config is relative; HOME moves with the copy.
  home_ = work / "home";
  const fs::path done = fresh();
  // An uninterrupted sync on a fresh copy gives the reference records. They must include a's older
  // Bank kept as the kT2 conflict record.
  ASSERT_EQ(Sync(done).status, 0);
  const std::string expected = RecordsWithoutStamps(done, kKey);
  ASSERT_NE(expected.find("Bank (conflict 2025-01-02 10:00:00)"), std::string::npos) << expected;

  // The command carries the same environment Sync builds. own_calls_only is set as the comment
  // above the test describes.
  KillCommand sync{ToolBinary(), Env(kKey, {"sync"})};
  sync.own_calls_only = true;
  // The lambda judges each killed run on the path it receives. check must pass. A second sync must
  // succeed and reach the uninterrupted records, leave a clean work tree, and put a's head equal
  // to the copied remote's.
  KillLoop(sync, kStride, fresh, [&](const fs::path& a, const Outcome&) {
    EXPECT_EQ(RunTool(a, "", WithKeys(kKey, {}, {"check"})).status, 0);
    const Outcome again = Sync(a);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(RecordsWithoutStamps(a, kKey), expected);
    EXPECT_EQ(Git(a, {"status", "--porcelain"}).out, "");
    EXPECT_EQ(Head(a), Head(work / "remote.git"));
  });
}
#endif

// Merging a copy of the store from a folder, which shares no history: the
// newer time stamp decides wherever the two differ.
class MergeFolder : public testing::Test {
 protected:
  // here holds Bank at kT2 and Mail at kT1. The test calls SetUp again after wiping the folders,
  // to reset for each case.
  void SetUp() override {
    Save(here_, "Bank", "one", "login-a", kT2);
    Save(here_, "Mail", "m1", "", kT1);
  }
  // dir is passed as given, so callers can name there_, there_/bin, or here_ itself.
  Outcome Merge(std::string_view dir, std::string_view key = kKey) {
    return RunTool(here_, "", WithKeys(key, {}, {"merge", std::string(dir)}));
  }
  // This root_ is the TempDir itself; here_ and there_ are built from it, so it must be declared
  // first.
  TempDir root_{FastTempParent()};
  fs::path here_ = root_.path() / "here", there_ = root_.path() / "there";
};

struct MergeCase {
  const char* what;
  std::function<void(const fs::path&)> there;   // fills the other copy
  std::function<void(const fs::path&)> expect;  // fills a store as "here" ends
  std::string out;
};

// Each case is measured against here's Bank (one, login-a, kT2) and Mail (m1, kT1).
const MergeCase kMergeCases[] = {
    {"a record only there is taken",
     [](const fs::path& d) { Save(d, "Club", "c", "", kT1); },
     [](const fs::path& d) {
       // Club exists only there, so it is taken: 1 taken, 0 conflicts.
       Save(d, "Bank", "one", "login-a", kT2);
       Save(d, "Club", "c", "", kT1);
       Save(d, "Mail", "m1", "", kT1);
     },
     "Merged: 1 taken from the other side, 0 conflicts kept as records of their own.\n"},
    {"the same values under another stamp are one record",
     [](const fs::path& d) { Save(d, "Bank", "one", "login-a", kT3); },
     [](const fs::path& d) {
       // There's Bank has the same values with stamp kT3, so nothing is taken and no conflict
       // arises.
       Save(d, "Bank", "one", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     "Merged: 0 taken from the other side, 0 conflicts kept as records of their own.\n"},
    {"newer there: taken, ours kept as a conflict record",
     [](const fs::path& d) { Save(d, "Bank", "two", "login-a", kT3); },
     [](const fs::path& d) {
       // There's Bank at kT3 beats ours at kT2. Theirs is taken and ours is kept under a name
       // carrying kT2: 1 taken, 1 conflict.
       Save(d, "Bank", "two", "login-a", kT3);
       Save(d, "Bank (conflict 2025-01-02 10:00:00)", "one", "login-a", kT2);
       Save(d, "Mail", "m1", "", kT1);
     },
     "\"Bank\": changed on both sides; the older is kept as \"Bank (conflict 2025-01-02 "
     "10:00:00)\"\n"
     "Merged: 1 taken from the other side, 1 conflicts kept as records of their own.\n"},
    {"older there: ours stays, theirs kept as a conflict record",
     [](const fs::path& d) { Save(d, "Bank", "two", "login-a", kT1); },
     [](const fs::path& d) {
       // There's Bank at kT1 loses to ours at kT2. Ours stays, and theirs is kept under a name
       // carrying kT1: 0 taken, 1 conflict.
       Save(d, "Bank", "one", "login-a", kT2);
       Save(d, "Bank (conflict 2025-01-01 10:00:00)", "two", "login-a", kT1);
       Save(d, "Mail", "m1", "", kT1);
     },
     "\"Bank\": changed on both sides; the older is kept as \"Bank (conflict 2025-01-01 "
     "10:00:00)\"\n"
     "Merged: 0 taken from the other side, 1 conflicts kept as records of their own.\n"},
};

// Every case runs twice, once naming there_ and once there_/bin, and both must give the same
// result. The folders are wiped and SetUp is rerun each time, so cases don't leak into each other.
// Comparing Files(there_) before and after shows merge only reads the other side.
TEST_F(MergeFolder, CopiesMergeByTimeStampsAndTheOtherIsLeftUnchanged) {
  const fs::path model = root_.path() / "model";
  for (const MergeCase& c : kMergeCases) {
    for (const bool store_itself : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (store_itself ? ", DIR the store folder" : ", DIR/bin"));
      for (const fs::path& d : {here_, there_, model}) fs::remove_all(d);
      SetUp();
      c.there(there_);
      const auto before = Files(there_);
      const Outcome o = Merge((store_itself ? there_ / "bin" : there_).string());
      EXPECT_EQ(o.out, c.out);
      EXPECT_EQ(o.err, "");
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(Files(there_), before);
      c.expect(model);
      EXPECT_EQ(RecordsWithoutStamps(here_, kKey), RecordsWithoutStamps(model, kKey));
      // Merging again changes nothing.
      EXPECT_EQ(Merge(there_.string()).out,
                "Merged: 0 taken from the other side, 0 conflicts kept as records of their own.\n");
    }
  }
}

// Three refusals run in turn: a record that does not read under kKey, here merged into itself, and
// a slot that is a link. files is captured first, so the final check covers all three.
TEST_F(MergeFolder, RefusesWhatWouldWriteNothingRightOrAnywhereElse) {
  const auto files = Files(here_);
  fs::create_directories(there_);
  // The only record there is written under kOtherKey, so 1 name does not read.
  SaveRecord(there_, kOtherKey, "Bank", {{"pswd", "x"}, {"name", "Bank"}});
  Outcome o = Merge(there_.string());
  EXPECT_EQ(o.err, "merge refused: 1 record names of " + there_.string() +
                       " do not read under this key; nothing was written.\n");
  EXPECT_EQ(o.status, 1);

  o = Merge(here_.string());
  EXPECT_EQ(o.err, "merge refused: " + here_.string() + " is this store.\n");
  EXPECT_EQ(o.status, 1);

  // A slot folder there that is a link: nothing is read through it.
  fs::remove_all(there_);
  // The link points at a real Club slot outside there_. Merge must fail to read it rather than
  // follow it, and the message names the slot.
  fs::create_directories(there_ / "bin");
  const fs::path elsewhere = root_.path() / "elsewhere";
  Save(elsewhere, "Club", "c", "", kT1);
  fs::create_directory_symlink(elsewhere / "bin" / mdfive("Club"), there_ / "bin" / mdfive("Club"));
  o = Merge(there_.string());
  EXPECT_NE(o.err.find("merge failed: cannot read " + mdfive("Club")), std::string::npos) << o.err;
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(Files(here_), files);
}

}  // namespace

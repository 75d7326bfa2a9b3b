// The batch writer under import and rekey: a batch goes into place whole,
// a record that cannot be written leaves nothing, a step of Commit that
// fails drops what is not in place; a kill at any write-type system call
// (struck with strace) leaves every field old or new and a new record named
// only once whole, and a re-run completes the work; an injected ENOSPC or
// EIO is reported by import and rekey, and leaves their store consistent.
#include "store/bulk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "base/files.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"
#include "tests/bulk_records.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "bulkkey1";

using Values = std::array<Secret, kFields.size()>;

Values Given(const FieldValues& fields) {
  Values values;
  for (const auto& [field, value] : fields) values[FieldIndex(field)] = Secret(value);
  return values;
}

// Every entry below the store folder whose name is a temporary file's.
std::vector<std::string> Temps() {
  std::vector<std::string> temps;
  for (const auto& e : fs::recursive_directory_iterator(kStoreFolder))
    if (e.path().filename().string().starts_with(kTempPrefix)) temps.push_back(e.path());
  return temps;
}

class BulkTest : public testing::Test {
 protected:
  void SetUp() override {
    SetKey(kKey);
    ASSERT_EQ(BaseContur(), StoreState::kCreated);
    store_.fd = open(std::string(kStoreFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override { SetKey(""); }

  static std::string Read(std::string_view name, std::string_view field) {
    return std::string(GetInfo(mdfive(name), field));
  }
  static bool Named(std::string_view name) {
    Secret stored;
    return ReadField(mdfive(name), "name", stored) == FieldState::kRead && stored == name;
  }

  TempDir dir_{FastTempParent()};
  WorkIn work_{dir_.path()};
  Fd store_{-1};
};

TEST_F(BulkTest, RecordsGoIntoPlaceOnlyAtCommitStampedAndWhole) {
  ASSERT_EQ(SavePswd("Kept", "comment", "stays"), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Kept", "pswd", "old"), SaveStatus::kOk);
  ASSERT_EQ(SavePswd("Kept", "name", "Kept"), SaveStatus::kOk);
  BulkWriter writer(store_.fd, 4);
  ASSERT_EQ(writer.AddRecord("Bank", Given({{"pswd", "one"}, {"site", "bank.example"}})),
            SaveStatus::kOk);
  EXPECT_TRUE(writer.Full());  // two values, the stamp and the name
  ASSERT_EQ(writer.AddRecord("Kept", Given({{"pswd", "new"}, {"time", "not taken"}})),
            SaveStatus::kOk);
  EXPECT_FALSE(Named("Bank"));
  EXPECT_EQ(Read("Bank", "pswd"), "");
  EXPECT_EQ(Read("Kept", "pswd"), "old");

  ASSERT_EQ(writer.Commit(), SaveStatus::kOk);
  EXPECT_EQ(writer.done(), 2u);
  EXPECT_FALSE(writer.Full());
  EXPECT_TRUE(Named("Bank"));
  EXPECT_EQ(Read("Bank", "site"), "bank.example");
  EXPECT_EQ(Read("Kept", "pswd"), "new");
  EXPECT_EQ(Read("Kept", "comment"), "stays");
  EXPECT_FALSE(Read("Bank", "time").empty());
  EXPECT_NE(Read("Kept", "time"), "not taken");
  EXPECT_FALSE(Read("Kept", "time").empty());
  EXPECT_EQ(Temps(), std::vector<std::string>{});
  const std::string bank = SlotPath(mdfive("Bank"));
  EXPECT_EQ(fs::status(bank).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(FieldPath(mdfive("Bank"), ".pbp")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

// A record that cannot be written (a file where its folder belongs, a key
// that does not fit DES) is dropped whole; the rest of the batch goes in.
TEST_F(BulkTest, ARecordThatCannotBeWrittenLeavesNothing) {
  WriteFile(SlotPath(mdfive("Blocked")), "planted");
  BulkWriter writer(store_.fd);
  ASSERT_EQ(writer.AddRecord("Before", Given({{"pswd", "one"}})), SaveStatus::kOk);
  EXPECT_EQ(writer.AddRecord("Blocked", Given({{"pswd", "two"}})), SaveStatus::kFsError);
  SetKey("short");
  EXPECT_EQ(writer.AddRecord("Keyless", Given({{"pswd", "three"}})), SaveStatus::kKeyError);
  SetKey(kKey);
  ASSERT_EQ(writer.AddRecord("After", Given({{"pswd", "four"}})), SaveStatus::kOk);
  ASSERT_EQ(writer.Commit(), SaveStatus::kOk);
  EXPECT_TRUE(Named("Before"));
  EXPECT_TRUE(Named("After"));
  EXPECT_EQ(Slurp(SlotPath(mdfive("Blocked"))), "planted");
  EXPECT_EQ(KindOfSlot(mdfive("Keyless")), SlotKind::kNone);
  EXPECT_EQ(Temps(), std::vector<std::string>{});
}

// A folder where a field file belongs makes its rename fail: in the values'
// round nothing of the batch is named, in the names' round the records
// named before stay. Folders the batch made go; the others keep each field
// old or new, and no temporary file stays.
TEST_F(BulkTest, ACommitThatFailsDropsWhatIsNotInPlace) {
  // `around` records before "Old" and as many after: enough, in the second
  // two, for Commit to put the batch in place with several threads.
  struct Case {
    const char* blocked_field;
    std::size_t around;
  } const cases[] = {{"pswd", 1}, {"name", 1}, {"pswd", 300}, {"name", 300}};
  const auto named = [](const char* what, std::size_t i) {
    return std::string(what) + " " + std::to_string(i);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.blocked_field) + " " + std::to_string(c.around));
    const bool values_in = std::string_view(c.blocked_field) == "name";
    ASSERT_EQ(SavePswd("Old", "site", "old site"), SaveStatus::kOk);
    fs::create_directory(FieldPath(mdfive("Old"), FieldOf(c.blocked_field).ext));
    BulkWriter writer(store_.fd);
    const auto add = [&](const std::string& name) {
      ASSERT_EQ(writer.AddRecord(name, Given({{"pswd", "new"}, {"site", "new site"}})),
                SaveStatus::kOk);
    };
    for (std::size_t i = 0; i < c.around; ++i) add(named("First", i));
    add("Old");
    for (std::size_t i = 0; i < c.around; ++i) add(named("Last", i));
    EXPECT_EQ(writer.Commit(), SaveStatus::kFsError);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(writer.done(), values_in ? c.around : 0);
    for (std::size_t i = 0; i < c.around; ++i) {
      EXPECT_EQ(Named(named("First", i)), values_in) << i;
      EXPECT_EQ(KindOfSlot(mdfive(named("Last", i))), SlotKind::kNone) << i;
    }
    EXPECT_EQ(Read("Old", "site"), values_in ? "new site" : "old site");
    EXPECT_EQ(Temps(), std::vector<std::string>{});
    fs::remove_all(kStoreFolder);
    ASSERT_EQ(BaseContur(), StoreState::kCreated);
    close(store_.fd);
    store_.fd = open(std::string(kStoreFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
}

TEST_F(BulkTest, ABatchNotCommittedIsDropped) {
  ASSERT_EQ(SavePswd("Old", "pswd", "old"), SaveStatus::kOk);
  {
    BulkWriter writer(store_.fd);
    ASSERT_EQ(writer.AddRecord("New", Given({{"pswd", "one"}})), SaveStatus::kOk);
    ASSERT_EQ(writer.AddRecord("Old", Given({{"pswd", "new"}})), SaveStatus::kOk);
  }
  EXPECT_EQ(KindOfSlot(mdfive("New")), SlotKind::kNone);
  EXPECT_EQ(Read("Old", "pswd"), "old");
  EXPECT_EQ(Temps(), std::vector<std::string>{});
}

// strace, or empty when it is not installed.
fs::path Strace() {
  for (const char* p : {"/usr/bin/strace", "/bin/strace"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// Runs program in dir under strace, which traces `syscall` into `log` and
// injects `inject` (empty: nothing).
Outcome Struck(const fs::path& dir, const std::string& syscall, const std::string& inject,
               const fs::path& log, const fs::path& program, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions o;
  o.args = {"-f", "-qq", "-o", log.string(), "-e", "trace=" + syscall};
  if (!inject.empty()) o.args.insert(o.args.end(), {"-e", "inject=" + syscall + ":" + inject});
  o.args.push_back(program.string());
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.env = std::move(env);
  return RunIn(Strace(), dir, "", o);
}

// How many calls of `syscall` a log of Struck holds.
int Calls(const fs::path& log, const std::string& syscall) {
  std::istringstream lines(Slurp(log));
  int n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(syscall + "(") != line.npos;
  return n;
}

constexpr int kOld = 8, kNew = 12;

// The store of the working folder after version 2 of records 0..kNew-1 was
// written over version 1 of records 0..kOld-1, perhaps cut short
// (complete false): every field file reads as its old or its new value, a
// record the run made is named only once all its fields are new, and
// nothing but field files and temporary files lies in the slot folders.
void CheckOldOrNew(bool complete) {
  std::set<std::string> slots;
  for (int i = 0; i < kNew; ++i) {
    const auto v1 = BulkValues(1, i), v2 = BulkValues(2, i);
    const std::string slot = mdfive(v2[FieldIndex("name")]);
    slots.insert(slot);
    const bool existed = i < kOld;
    SCOPED_TRACE(v2[FieldIndex("name")]);
    if (KindOfSlot(slot) == SlotKind::kNone) {
      EXPECT_FALSE(existed || complete);
      continue;
    }
    Secret read;
    const FieldState name = ReadField(slot, "name", read);
    const bool named =
        name == FieldState::kRead && read == std::string_view(v2[FieldIndex("name")]);
    EXPECT_TRUE(named || (name == FieldState::kAbsent && !existed && !complete));
    const bool all_new = complete || (named && !existed);
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      const std::string_view key = kFields[f].key;
      if (key == "name") continue;
      const FieldState state = ReadField(slot, key, read);
      EXPECT_NE(state, FieldState::kUnreadable) << key;
      const std::string value(read);
      if (key == "time") {
        EXPECT_TRUE(state == FieldState::kRead || !all_new);
        continue;
      }
      const std::string old = existed ? v1[f] : "";
      const std::string fresh = v2[f].empty() ? old : v2[f];
      EXPECT_TRUE(value == fresh || (!all_new && value == old)) << key << ": " << value;
    }
    for (const auto& e : fs::directory_iterator(SlotPath(slot))) {
      const std::string entry = e.path().filename();
      bool field = false;
      for (const Field& f : kFields) field = field || entry == slot + std::string(f.ext);
      EXPECT_TRUE(field || IsFieldTempFile(slot, entry)) << entry;
    }
  }
  for (const auto& e : fs::directory_iterator(kStoreFolder))
    EXPECT_TRUE(slots.contains(e.path().filename())) << e.path();
}

// Strikes the writer with SIGKILL at the N-th call of each system call that
// writes, over every phase of its batches (files, flushes, values' and
// names' renames): after each, every field is old or new and every record
// the run made whole under its name or nameless; a run after it completes
// the work. Every 4th call by default, every one with KESSVALD_BULK_KILL_ALL.
TEST(BulkKill, EveryFieldOldOrNewAndNamesLast) {
  if (Strace().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir root(FastTempParent());
  const fs::path model = root.path() / "model", work = root.path() / "work";
  const fs::path log = root.path() / "log", driver = KESSVALD_BULK_DRIVER;
  fs::create_directory(model);
  const std::vector<std::string> v1 = {std::string(kKey), "1", std::to_string(kOld), "10"};
  const std::vector<std::string> v2 = {std::string(kKey), "2", std::to_string(kNew), "10"};
  ASSERT_EQ(RunIn(driver, model, "", {v1}).status, 0);
  const int stride = std::getenv("KESSVALD_BULK_KILL_ALL") != nullptr ? 1 : 4;
  SetKey(kKey);
  for (const std::string syscall : {"mkdirat", "openat", "write", "syncfs", "renameat"}) {
    fs::remove_all(work);
    fs::copy(model, work, fs::copy_options::recursive);
    const Outcome whole = Struck(work, syscall, "", log, driver, v2);
    if (whole.status != 0) GTEST_SKIP() << "strace cannot trace here: " << whole.err;
    const int calls = Calls(log, syscall);
    EXPECT_GT(calls, 0) << syscall;
    for (int n = 1; n <= calls; n += stride) {
      SCOPED_TRACE(syscall + " " + std::to_string(n) + " of " + std::to_string(calls));
      fs::remove_all(work);
      fs::copy(model, work, fs::copy_options::recursive);
      const Outcome killed =
          Struck(work, syscall, "signal=KILL:when=" + std::to_string(n), log, driver, v2);
      EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
      WorkIn in(work);
      CheckOldOrNew(false);
      ASSERT_EQ(RunIn(driver, work, "", {v2}).status, 0);
      CheckOldOrNew(true);
    }
  }
  SetKey("");
}

// Every record named r1.. of an import file, one a line after the header.
constexpr int kRows = 6;

std::string ImportCsv() {
  std::string csv = "name,url,username,password,note\n";
  for (int i = 1; i <= kRows; ++i) {
    const std::string n = std::to_string(i);
    csv += "r" + n + ",https://" + n + ".example,user" + n + ",pw" + n + ",note " + n + "\n";
  }
  return csv;
}

// The records of the store in dir as CSV, without their time stamps.
std::string Records(const fs::path& dir) { return RecordsWithoutStamps(dir, kKey); }

// An import struck by ENOSPC or EIO at a write, a rename or a flush reports
// each record it could not store and leaves no temporary file and no
// nameless folder: only the records it counts as imported are there, whole.
// A run after it imports the rest. Each record has five value files
// (password, site, login, comment, stamp) and its name.
TEST(BulkFailure, ImportReportsAndLeavesTheStoreConsistent) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own that the injection would strike";
#endif
  if (Strace().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir root(FastTempParent());
  WriteFile(root.path() / "in.csv", ImportCsv());
  const fs::path clean = root.path() / "clean";
  fs::create_directory(clean);
  ASSERT_EQ(RunTool(clean, "", WithKeys(kKey, {}, {"import", "../in.csv"})).status, 0);
  const std::string expected = Records(clean);

  const auto failed_from = [](int first) {
    std::string lines;
    for (int i = first; i <= kRows; ++i)
      lines += "line " + std::to_string(i + 1) +
               ": saving error [filesystem]; it may be incomplete.\n";
    return lines;
  };
  const auto tally = [](int imported) {
    return "Imported: " + std::to_string(imported) +
           ", renamed: 0, updated: 0, skipped: 0, failed: " + std::to_string(kRows - imported) +
           ".\n";
  };
  struct Case {
    std::string syscall, inject, out;
    int stored;  // records r1.. that are there afterwards
  } const cases[] = {
      {"write", "error=ENOSPC:when=3",
       "line 2: \"r1\" saving error [filesystem]; it may be incomplete.\n" + tally(5), -1},
      {"syncfs", "error=EIO:when=1", failed_from(1) + tally(0), 0},
      {"renameat", "error=EIO:when=7", failed_from(1) + tally(0), 0},
      {"syncfs", "error=EIO:when=2", failed_from(1) + tally(0), 0},
      {"renameat", "error=EIO:when=33", failed_from(3) + tally(2), 2},
      {"syncfs", "error=EIO:when=3", tally(kRows), kRows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syscall + ":" + c.inject);
    const fs::path work = root.path() / "work";
    fs::remove_all(work);
    fs::create_directory(work);
    const Outcome o = Struck(work, c.syscall, c.inject, root.path() / "log", ToolBinary(),
                             {"import", "../in.csv"}, {{"KESSVALD_KEY", std::string(kKey)}});
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.status, c.stored == kRows ? 0 : 1) << o.err;
    {
      WorkIn in(work);
      SetKey(kKey);
      EXPECT_EQ(Temps(), std::vector<std::string>{});
      int named = 0;
      for (const auto& e : fs::directory_iterator(kStoreFolder)) {
        Secret name;
        ASSERT_EQ(ReadField(e.path().filename().string(), "name", name), FieldState::kRead)
            << e.path();
        ++named;
      }
      EXPECT_EQ(named, c.stored < 0 ? kRows - 1 : c.stored);
      for (int i = 1; i <= c.stored; ++i)
        EXPECT_FALSE(GetInfo(mdfive(std::string("r").append(std::to_string(i))), "time").empty());
      SetKey("");
    }
    const Outcome rerun = RunTool(work, "", WithKeys(kKey, {}, {"import", "../in.csv"}));
    EXPECT_EQ(rerun.status, 0) << rerun.out;
    EXPECT_EQ(Records(work), expected);
  }
}

// Every file below root and its bytes.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) all[fs::relative(e.path(), root).string()] = Slurp(e.path());
  return all;
}

// A rekey struck by ENOSPC or EIO while it writes its copy says why and
// leaves the store as it was, with no copy or journal beside it.
TEST(BulkFailure, RekeyReportsAndLeavesTheStoreUnchanged) {
#ifdef KESSVALD_SANITIZED
  GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own that the injection would strike";
#endif
  if (Strace().empty()) GTEST_SKIP() << "strace is not installed";
  TempDir root(FastTempParent());
  const fs::path work = root.path() / "work";
  fs::create_directory(work);
  for (std::string_view name : {"Bank", "Mail", "Forum"})
    SaveRecord(work, kKey, name, {{"name", name}, {"pswd", "pass"}, {"site", "site"}});
  const auto before = Files(work);
  const std::string unchanged = ", the store is unchanged, under the old key.\n";
  struct Case {
    std::string syscall, inject, why;
  } const cases[] = {
      // The copy's first file, a slot folder after some are filled, the
      // flush of the whole copy and the flush of the journal naming it.
      {"write", "error=ENOSPC:when=1", "No space left on device"},
      {"mkdirat", "error=EIO:when=3", "Input/output error"},
      {"syncfs", "error=EIO:when=1", "Input/output error"},
      {"syncfs", "error=EIO:when=2", "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syscall + ":" + c.inject);
    const Outcome o =
        Struck(work, c.syscall, c.inject, root.path() / "log", ToolBinary(), {"rekey"},
               {{"KESSVALD_KEY", std::string(kKey)}, {"KESSVALD_NEW_KEY", "newkey02"}});
    EXPECT_EQ(o.err, "Rekey failed: " + c.why + unchanged);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(Files(work), before);
    EXPECT_FALSE(fs::exists(work / kRekeyFolder));
    EXPECT_FALSE(fs::exists(work / kRekeyJournal));
  }
}

}  // namespace

// The record API: what a name's slot holds, the order a record is written
// in and the errno of a write that fails, the card body, loading a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/cipher.h"
#include "store/record.h"
#include "store/store.h"
#include "store/views.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

// Two different keys: a record saved under kB does not decrypt while kA is set, which is how the
// tests get unreadable slots and fields.
constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

// A test folder worked in under kA, with a store folder.
class InStore : public testing::Test {
 protected:
  // The key is set before BaseContur, so the store folder it finds or makes belongs to kA.
  void SetUp() override {
    SetKey(kA);
    ASSERT_NE(BaseContur(), StoreState::kFailed);
  }
  // Clearing the key keeps kA from carrying over into the next test.
  void TearDown() override { SetKey(""); }

  // A name's slot is the folder bin/<mdfive(name)> inside the test folder.
  fs::path Slot(std::string_view name) const { return dir_.path() / "bin" / mdfive(name); }

  // dir_ must stay declared before work_: members are built in declaration order, and work_ needs
  // dir_.path().
  TempDir dir_;
  WorkIn work_{dir_.path()};
};

struct FindCase {
  const char* what;
  std::function<void(const fs::path& dir)> make;  // run outside the store's key
  std::string_view name;
  SlotHolds holds;
};

// gtest calls PrintTo to show a parameter, so a failing case is reported by its `what` text.
void PrintTo(const FindCase& c, std::ostream* os) { *os << c.what; }

class Find : public testing::TestWithParam<FindCase> {};

TEST_P(Find, SaysWhatTheSlotOfTheNameHolds) {
  const FindCase& c = GetParam();
  TempDir dir;
  // The record "Other" sits beside the slot under test, so FindRecord must look in the name's own
  // slot and not just at any record.
  SaveRecord(dir.path(), kA, "Other", {{"name", "Other"}});
  c.make(dir.path());
  WorkIn work(dir.path());
  SetKey(kA);
  // The key is set only for this lookup and cleared right after it, so it does not leak into later
  // tests.
  const Found found = FindRecord(c.name);
  SetKey("");
  // The slot is mdfive of the name whatever the slot holds, even when it is free.
  EXPECT_EQ(found.slot, mdfive(c.name));
  EXPECT_EQ(found.holds, c.holds);
}

// The name file decides the result: equal after trimming gives kThisName, any other name (letter
// case counts) gives kOtherName, no name or a plain file gives kNameless, and a name that won't
// decrypt gives kUnreadable.
INSTANTIATE_TEST_SUITE_P(
    Record, Find,
    testing::Values(
        FindCase{"free", [](const fs::path&) {}, "Bank", SlotHolds::kNothing},
        FindCase{"this name",
                 [](const fs::path& d) { SaveRecord(d, kA, "Bank", {{"name", "Bank"}}); }, "Bank",
                 SlotHolds::kThisName},
        FindCase{"this name, which reads back trimmed",
                 [](const fs::path& d) { SaveRecord(d, kA, "Bank ", {{"name", "Bank "}}); },
                 "Bank ", SlotHolds::kThisName},
        FindCase{"other letter case is another name",
                 [](const fs::path& d) { SaveRecord(d, kA, "Bank", {{"name", "BANK"}}); }, "Bank",
                 SlotHolds::kOtherName},
        FindCase{"a folder holding another record's name",
                 [](const fs::path& d) {
                   SaveRecord(d, kA, "Bank", {{"name", "Other"}, {"pswd", "x"}});
                 },
                 "Bank", SlotHolds::kOtherName},
        FindCase{"a rest without a name",
                 [](const fs::path& d) { SaveRecord(d, kA, "Bank", {{"pswd", "x"}}); }, "Bank",
                 SlotHolds::kNameless},
        FindCase{"a file in the slot's place",
                 [](const fs::path& d) { WriteFile(d / "bin" / mdfive("Bank"), "x"); }, "Bank",
                 SlotHolds::kNameless},
        FindCase{"a name under another key",
                 [](const fs::path& d) { SaveRecord(d, kB, "Bank", {{"name", "Bank"}}); }, "Bank",
                 SlotHolds::kUnreadable}));

// Records every write WriteInOrder asks for; fails the write numbered
// fail_at (from 1) with ENOSPC.
struct Recorder {
  // Each write is kept as "field=value", in the order WriteInOrder makes them.
  std::vector<std::string> writes;
  std::size_t fail_at = 0;
  SaveStatus operator()(std::string_view field, std::string_view value) {
    writes.push_back(std::string(field) + "=" + std::string(value));
    // A fail_at of 0 never matches, because writes holds at least one entry by this point, so the
    // default Recorder never fails.
    if (writes.size() == fail_at) return {SaveStatus::kFsError, ENOSPC};
    return SaveStatus::kOk;
  }
};

// Only the listed fields get a value and the state kRead; the others keep a default Record's
// state. A field listed twice keeps its last value.
Record Values(const FieldValues& fields) {
  Record r;
  for (const auto& [field, value] : fields) {
    r.values[FieldIndex(field)] = value;
    r.states[FieldIndex(field)] = FieldState::kRead;
  }
  return r;
}

TEST(WriteInOrder, UserFieldsInTableOrderThenTheStampThenTheNameLast) {
  // The record's own name value "ignored" must never be written: the name comes from
  // WriteInOrder's first argument.
  const Record r = Values({{"name", "ignored"}, {"desc", "d"}, {"pswd", "p"}, {"site", "s"},
                           {"time", "2024-01-02 03:04:05"}});
  struct Case {
    const char* what;
    FieldSet which;
    std::vector<std::string> writes;  // the stamp as "time=now" when fresh
  } cases[] = {
      {"chosen fields only, fresh stamp", FieldsOf({"desc", "pswd"}),
       {"pswd=p", "desc=d", "time=now", "name=Bank"}},
      {"the record's own stamp", FieldsOf({"site", "time"}),
       {"site=s", "time=2024-01-02 03:04:05", "name=Bank"}},
      {"the name is the record's, not the value's", FieldsOf({"name"}),
       {"time=now", "name=Bank"}},
      {"nothing chosen still stamps and names", FieldSet(), {"time=now", "name=Bank"}},
  };
  // Each case gets a new Recorder, so writes from earlier cases do not add up.
  for (const Case& c : cases) {
    Recorder rec;
    // std::ref makes WriteInOrder call this rec, so its writes can be checked afterwards.
    EXPECT_EQ(WriteInOrder("Bank", r, c.which, std::ref(rec)), SaveStatus::kOk) << c.what;
    ASSERT_EQ(rec.writes.size(), c.writes.size()) << c.what;
    for (std::size_t i = 0; i < c.writes.size(); ++i) {
      if (c.writes[i] == "time=now") {
        // A fresh stamp can't be known ahead, so only its shape is checked: 31 characters, the
        // length of the sample, which ends in a six-digit fraction of a second.
        EXPECT_EQ(rec.writes[i].size(), std::string_view("time=2026-12-16 03:42:36.704688").size())
            << c.what << ": " << rec.writes[i];
        EXPECT_TRUE(rec.writes[i].starts_with("time=20")) << c.what;
      } else {
        EXPECT_EQ(rec.writes[i], c.writes[i]) << c.what;
      }
    }
  }
}

TEST(WriteInOrder, StopsAtTheFirstFailureWithItsErrno) {
  const Record r = Values({{"pswd", "p"}, {"site", "s"}});
  // Writes: pswd, site, time, name.
  for (std::size_t fail_at = 1; fail_at <= 4; ++fail_at) {
    // With fail_at 1 to 4 the fault lands on each of the four writes in turn: pswd, site, time,
    // name.
    Recorder rec{{}, fail_at};
    const SaveStatus s = WriteInOrder("Bank", r, FieldsOf({"pswd", "site"}), std::ref(rec));
    EXPECT_EQ(s, SaveStatus::kFsError) << fail_at;
    EXPECT_EQ(s.error, ENOSPC) << fail_at;
    // Exactly fail_at writes show that WriteInOrder makes no write after the one that failed.
    EXPECT_EQ(rec.writes.size(), fail_at);
    const bool named = std::any_of(rec.writes.begin(), rec.writes.end(),
                                   [](const std::string& w) { return w.starts_with("name="); });
    EXPECT_EQ(named, fail_at == 4) << "the name is written only once all else is";
  }
}

// kNotFlushed does not stop the writes: n reaching 3 means pswd, time and name were all asked for,
// and the status still reports the unflushed first write even though the later writes returned
// kOk.
TEST(WriteInOrder, ReportsAWriteThatWasNotFlushed) {
  const Record r = Values({{"pswd", "p"}});
  int n = 0;
  const SaveStatus s = WriteInOrder("Bank", r, FieldsOf({"pswd"}),
                                    [&n](std::string_view, std::string_view) -> SaveStatus {
                                      return ++n == 1 ? SaveStatus::kNotFlushed : SaveStatus::kOk;
                                    });
  EXPECT_EQ(s, SaveStatus::kNotFlushed);
  EXPECT_EQ(n, 3);
}

// SaveRecord against faults that repeat on every run: what was written
// before the failing step stays, nothing after it is written, the name
// least of all, and the errno says why.
class Save : public InStore {};

TEST_F(Save, FailsWithTheErrnoOfTheStepThatFailed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& slot)> plant;
    Record record;
    FieldSet which;
    int error;
    std::vector<std::string_view> written;  // fields that read afterwards
  } cases[] = {
      {"a file where the slot folder belongs",
       [](const fs::path& slot) { WriteFile(slot, "x"); }, Values({{"pswd", "p"}}),
       FieldsOf({"pswd"}), ENOTDIR, {}},
      {"a folder where the site file belongs",
       [](const fs::path& slot) {
         // A folder named like the site file stands in its place, so writing site fails with
         // EISDIR. Only pswd reads back, so no field after site was written.
         fs::create_directories(slot / (slot.filename().string() + ".pbs") / "x");
       },
       Values({{"pswd", "p"}, {"site", "s"}, {"desc", "d"}}), FieldsOf({"pswd", "site", "desc"}),
       EISDIR, {"pswd"}},
      {"a folder where the name file belongs",
       [](const fs::path& slot) {
         // Here the name file is blocked: pswd and the stamp are already written, the name never
         // is, so FindRecord must not report kThisName.
         fs::create_directories(slot / (slot.filename().string() + ".pbn") / "x");
       },
       Values({{"pswd", "p"}}), FieldsOf({"pswd"}), EISDIR, {"pswd", "time"}},
      {"a value too long to store", [](const fs::path&) {},
       Values({{"comment", std::string(kMaxFieldFile + 1, 'x')}}), FieldsOf({"comment"}), EFBIG,
       {}},
  };
  for (const Case& c : cases) {
    // The cases share the fixture's store, so the slot is wiped before each plant.
    fs::remove_all(Slot("Bank"));
    c.plant(Slot("Bank"));
    const SaveStatus s = SaveRecord("Bank", c.record, c.which);
    EXPECT_EQ(s, SaveStatus::kFsError) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
    Record back;
    LoadRecord(mdfive("Bank"), back);
    for (const Field& f : kFields) {
      // A field must read back exactly when it is in the case's written list; any other field must
      // not.
      const bool expected = std::find(c.written.begin(), c.written.end(), f.key) != c.written.end();
      EXPECT_EQ(back.state(f.key) == FieldState::kRead, expected) << c.what << ": " << f.key;
    }
    EXPECT_NE(FindRecord("Bank").holds, SlotHolds::kThisName) << c.what;
  }
}

TEST_F(Save, WritesAWholeRecordThatFindAndLoadReadBack) {
  const Record r = Values({{"pswd", "p w"}, {"email", "a@b"}, {"time", "2024-01-02"}});
  ASSERT_EQ(SaveRecord("Bank", r, FieldsOf({"pswd", "email", "time"})), SaveStatus::kOk);
  const Found found = FindRecord("Bank");
  ASSERT_EQ(found.holds, SlotHolds::kThisName);
  Record back;
  LoadRecord(found.slot, back);
  EXPECT_EQ(back.value("name"), "Bank");
  EXPECT_EQ(back.value("pswd"), "p w");
  EXPECT_EQ(back.value("email"), "a@b");
  EXPECT_EQ(back.value("time"), "2024-01-02");
  // A field that was not chosen is left with no file, so it loads as kAbsent.
  EXPECT_EQ(back.state("site"), FieldState::kAbsent);
}

TEST_F(Save, LoadTellsAbsentUnreadableAndPresentFieldsApart) {
  ASSERT_EQ(SavePswd("Bank", "pswd", "p"), SaveStatus::kOk);
  // site is written under kB, so under kA it cannot be decrypted and loads as kUnreadable.
  SetKey(kB);
  ASSERT_EQ(SavePswd("Bank", "site", "other key"), SaveStatus::kOk);
  SetKey(kA);
  // Bytes whose length is not a multiple of 8 make the login file unreadable, not absent.
  WriteFile(Slot("Bank") / (mdfive("Bank") + ".pbl"), "not a multiple of 8");
  Record r;
  LoadRecord(mdfive("Bank"), r);
  EXPECT_EQ(r.state("pswd"), FieldState::kRead);
  EXPECT_EQ(r.state("site"), FieldState::kUnreadable);
  EXPECT_EQ(r.state("login"), FieldState::kUnreadable);
  EXPECT_EQ(r.state("phone"), FieldState::kAbsent);
  // An unreadable field loads with an empty value.
  EXPECT_EQ(r.value("site"), "");
}

TEST(CardBody, ShowsOrHidesThePasswordInCardOrder) {
  // The fields are given in a different order from the card's: Name, Slot, Site, Login/User,
  // Password, Description, a blank line, then the update time.
  const Record full = Values({{"name", "Bank"}, {"pswd", "pw"}, {"site", "web"},
                              {"login", "js"}, {"desc", "d"}, {"time", "t"}});
  const Record no_password = Values({{"name", "Bank"}, {"site", "web"}});
  struct Case {
    const char* what;
    // The cases hold references to full and no_password, which live until the end of the test.
    const Record& record;
    bool hide;
    std::string body;
  } cases[] = {
      {"shown", full, false,
       "Name: Bank\nSlot: s\nSite: web\nLogin/User: js\nPassword: pw\nDescription: d\n\n"
       "Date and time update: t"},
      {"hidden", full, true,
       "Name: Bank\nSlot: s\nSite: web\nLogin/User: js\nPassword: ********\nDescription: d\n\n"
       "Date and time update: t"},
      {"no password to hide", no_password, true, "Name: Bank\nSlot: s\nSite: web"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string_view(CardBody("s", c.record, c.hide)), c.body) << c.what;
}

}  // namespace

// MoveRecord: a record taken to another slot whole, or left where it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/cipher.h"
#include "store/move.h"
#include "store/store.h"
#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1", kB = "keyBBBB2";

class Move : public testing::Test {
 protected:
  void SetUp() override {
    SaveRecord(dir_.path(), kA, "Old",
               {{"name", "Old"}, {"pswd", "pw"}, {"comment", "c"}, {"time", "2024-01-02"}});
  }
  void TearDown() override { SetKey(""); }

  TempDir dir_;
};

TEST_F(Move, TakesEveryFieldToTheNewSlotAndRemovesTheOld) {
  // MoveRecord and the reads below act on the working directory, so each test enters the record
  // folder first.
  WorkIn work(dir_.path());
  SetKey(kA);
  ASSERT_EQ(MoveRecord("Old", "New"), MoveStatus::kOk);
  EXPECT_EQ(KindOfSlot(mdfive("Old")), SlotKind::kNone);
  const std::string slot = mdfive("New");
  EXPECT_EQ(GetInfo(slot, "name"), "New");
  EXPECT_EQ(GetInfo(slot, "pswd"), "pw");
  EXPECT_EQ(GetInfo(slot, "comment"), "c");
  EXPECT_EQ(GetInfo(slot, "time"), "2024-01-02");
  // The new slot is bin/ plus the name's digest. It holds four entries, one for each of the four
  // fields that SetUp saved.
  EXPECT_EQ(fs::directory_iterator(dir_.path() / "bin" / slot) != fs::directory_iterator(), true);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "bin" / slot), {}), 4);
}

TEST_F(Move, WritesNothingWhenAFieldDoesNotRead) {
  // A field added under the other key makes "Old" only partly readable under kA, so the move must
  // stop before it writes anything.
  SaveRecord(dir_.path(), kB, "Old", {{"phone", "555"}});
  WorkIn work(dir_.path());
  SetKey(kA);
  EXPECT_EQ(MoveRecord("Old", "New"), MoveStatus::kUnreadable);
  EXPECT_EQ(KindOfSlot(mdfive("New")), SlotKind::kNone);
  EXPECT_EQ(GetInfo(mdfive("Old"), "pswd"), "pw");
}

TEST_F(Move, ClearsANamelessRestInTheNewSlot) {
  // A "New" slot that has a field but no name must lose that field when "Old" is moved over it.
  SaveRecord(dir_.path(), kA, "New", {{"phone", "555"}});
  WorkIn work(dir_.path());
  SetKey(kA);
  ASSERT_EQ(MoveRecord("Old", "New"), MoveStatus::kOk);
  EXPECT_EQ(GetInfo(mdfive("New"), "phone"), "");
  EXPECT_EQ(GetInfo(mdfive("New"), "pswd"), "pw");
}

TEST_F(Move, LeavesTheRecordWhereItWasWhenTheNewSlotCannotBeWritten) {
  WorkIn work(dir_.path());
  // A plain file takes the new slot's place, and bin is made read-only, so the new slot cannot be
  // made there.
  WriteFile(dir_.path() / "bin" / mdfive("New"), "a file, not a folder");
  fs::permissions(dir_.path() / "bin", fs::perms::owner_read | fs::perms::owner_exec);
  SetKey(kA);
  EXPECT_EQ(MoveRecord("Old", "New"), MoveStatus::kFsError);
  // Write permission comes back before the checks, so that TempDir can remove the folder
  // afterwards.
  fs::permissions(dir_.path() / "bin", fs::perms::owner_all);
  EXPECT_EQ(GetInfo(mdfive("Old"), "name"), "Old");
  EXPECT_EQ(GetInfo(mdfive("Old"), "pswd"), "pw");
}

}  // namespace

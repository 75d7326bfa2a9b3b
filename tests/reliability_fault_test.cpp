// Write failures: whatever makes a field write fail (file size limit, full
// disk, read-only store, a folder where the field file belongs, a file where
// the slot folder belongs), the editor says "Record saving error
// [filesystem].", stops the dialog, and the old value stays readable with no
// temporary file left behind.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "store/store.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "faultkey";
const std::string kSaveError = "Record saving error [filesystem].\n";
const std::string kOldPassword = "old-pw";
// Long enough that its ciphertext (40 bytes) passes a 16-byte size limit.
const std::string kNewPassword = "a new password that is much longer";


class WriteFailure : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const std::string slot = mdfive("Bank");

  // Stores the record Bank with its old password.
  void Seed() {
    const Outcome r = RunKessvald(dir.path(), EditorInput("Bank", {{"pswd", kOldPassword}}), {.args = {kKey}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_NE(r.out.find("Record added/updated."), std::string::npos) << r.out;
  }

  // Tries to give Bank the new password; the write answering `prompt` must
  // fail and the dialog stop right after the message (the answers left over
  // then reach ">>" as empty lines).
  void ExpectSaveFails(const std::string& prompt, const std::function<bool()>& setup = {}) {
    const Outcome r = RunKessvald(
        dir.path(), EditorInput("Bank", {{"pswd", kNewPassword}}) + "exit\n",
        {.args = {kKey}, .setup = setup});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(prompt + "\n" + kSaveError + ">>\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Record added/updated."), std::string::npos) << r.out;
  }

  // Fills the file system of the test folder to the last byte.
  void FillDisk() {
    const int fill = open((dir.path() / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fill, 0);
    const std::string block(4096, 'x');
    for (std::size_t chunk = block.size(); chunk > 0;)
      if (write(fill, block.data(), chunk) < 0) chunk /= 2;
    close(fill);
  }

  // The card still shows the name and `password`, and the slot folder holds
  // only field files.
  void ExpectStillReadable(const std::string& password) {
    const Outcome r = RunKessvald(dir.path(), "Bank\n", {.args = {kKey}});
    EXPECT_NE(r.out.find("Name: Bank\n"), std::string::npos) << r.out;
    if (!password.empty()) {
      EXPECT_NE(r.out.find("Password: " + password + "\n"), std::string::npos) << r.out;
    }
    for (const auto& e : fs::directory_iterator(bin / slot))
      EXPECT_TRUE(e.path().filename().string().starts_with(slot)) << "left behind: " << e.path();
  }
};

}  // namespace

TEST_F(WriteFailure, FileSizeLimit) {
  Seed();
  ExpectSaveFails("[old-pw] Password: ", [] {
    const rlimit small{16, 16};
    return setrlimit(RLIMIT_FSIZE, &small) == 0;
  });
  ExpectStillReadable(kOldPassword);
}

TEST_F(WriteFailure, FolderWhereTheFieldFileBelongs) {
  Seed();
  const fs::path pswd = bin / slot / (slot + ".pbp");
  fs::remove(pswd);
  fs::create_directory(pswd);
  const Outcome r = RunKessvald(dir.path(), "new\nBank\n" + kNewPassword + "\nexit\n", {.args = {kKey}});
  // Nothing after the failure: the dialog stops and the next line is a command.
  EXPECT_TRUE(r.out.ends_with("[] Password: \n" + kSaveError + ">>\n")) << r.out;
  EXPECT_TRUE(fs::is_directory(pswd));
  ExpectStillReadable("");
}

TEST_F(WriteFailure, FileWhereTheSlotFolderBelongs) {
  fs::create_directory(bin);
  const fs::path stray = bin / mdfive("Other");
  std::ofstream(stray) << "not a folder";
  const Outcome r = RunKessvald(dir.path(), "new\nOther\n", {.args = {kKey}});
  EXPECT_TRUE(r.out.ends_with("Name: \n" + kSaveError + ">>\n")) << r.out;
  EXPECT_EQ(Slurp(stray), "not a folder");
}

TEST_F(WriteFailure, ReadOnlyStore) {
  Seed();
  if (const std::string why = PrivateMounts(); !why.empty())
    GTEST_SKIP() << "no private mount namespace: " << why;
  // Root writes through file modes, so only a read-only mount refuses it.
  ASSERT_EQ(mount(bin.c_str(), bin.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
  ASSERT_EQ(mount(nullptr, bin.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << strerror(errno);
  ExpectSaveFails("Name: ");
  // A new record cannot get its folder either.
  const Outcome r = RunKessvald(dir.path(), "new\nOther\n", {.args = {kKey}});
  EXPECT_TRUE(r.out.ends_with("Name: \n" + kSaveError + ">>\n")) << r.out;
  ExpectStillReadable(kOldPassword);
  ASSERT_EQ(umount(bin.c_str()), 0) << strerror(errno);
}

// The test folder on a small file system of its own, Bank stored in it,
// then filled to the last byte.
class FullDisk : public WriteFailure {
 protected:
  void SetUp() override {
    if (const std::string why = PrivateMounts(); !why.empty())
      GTEST_SKIP() << "no private mount namespace: " << why;
    ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0)
        << strerror(errno);
    mounted_ = true;
    Seed();
    FillDisk();
  }
  void TearDown() override {
    if (mounted_) {
      EXPECT_EQ(umount(dir.path().c_str()), 0) << strerror(errno);
    }
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDisk, SaveFails) {
  ExpectSaveFails("Name: ");
  ExpectStillReadable(kOldPassword);
}

// A new record whose first field cannot be written leaves no slot folder
// behind, which would list as a nameless record.
TEST_F(FullDisk, FirstSaveLeavesNoRecord) {
  const Outcome r = RunKessvald(dir.path(), "new\nOther\nlist\n", {.args = {kKey}});
  EXPECT_TRUE(r.out.ends_with("Name: \n" + kSaveError + ">>\n 0001. Bank\n>>\n")) << r.out;
  EXPECT_FALSE(fs::exists(bin / mdfive("Other")));
}

// A mount point inside the slot folder is not the record's: the deletion
// is refused before anything goes, the record still lists by its name, and
// deleting it again once the cause is gone finishes it. The mount point is
// made before and after the fields, so that the order the file system lists
// them in cannot hide a name removed too early.
TEST_F(WriteFailure, DeletionRefusedAtAMountPointKeepsTheRecord) {
  if (const std::string why = PrivateMounts(); !why.empty())
    GTEST_SKIP() << "no private mount namespace: " << why;
  const fs::path busy = bin / slot / "busy";
  for (const bool mount_first : {true, false}) {
    SCOPED_TRACE(mount_first ? "mount point made first" : "mount point made last");
    fs::remove_all(bin);
    if (mount_first) fs::create_directories(busy);
    Seed();
    if (!mount_first) fs::create_directories(busy);
    ASSERT_EQ(mount("tmpfs", busy.c_str(), "tmpfs", 0, "size=16k"), 0) << strerror(errno);
    Outcome r = RunKessvald(dir.path(), "delete\n1\nlist\n", {.args = {kKey}});
    EXPECT_TRUE(r.out.ends_with("Record num for delete: \nRecord deletion error [filesystem].\n"
                                ">>\n 0001. Bank\n>>\n"))
        << r.out;
    ASSERT_EQ(umount(busy.c_str()), 0) << strerror(errno);
    EXPECT_FALSE(Slurp(bin / slot / (slot + ".pbp")).empty());
    fs::remove(busy);
    r = RunKessvald(dir.path(), "delete\n1\n", {.args = {kKey}});
    EXPECT_TRUE(r.out.ends_with("Record num for delete: \nDeletion successful.\n>>\n")) << r.out;
    EXPECT_FALSE(fs::exists(bin / slot));
  }
}

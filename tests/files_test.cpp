// The file helpers under the store: copying entries as they are, removing
// a store's tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

class CopyEntryTest : public testing::Test {
 protected:
  TempDir dir_;
  WorkIn work_{dir_.path()};
  void SetUp() override {
    fs::create_directories("from/tree/inner");
    fs::create_directory("to");
    WriteFile("from/tree/file", std::string("a\0b", 3));
    WriteFile("from/tree/inner/deep", "deep");
    fs::create_symlink("../elsewhere", "from/tree/link");
    chmod("from/tree/file", 0640);
    chmod("from/tree/inner", 0500);
  }
};

TEST_F(CopyEntryTest, CopiesFilesAndLinksAsTheyAre) {
  Fd from(open("from/tree", O_RDONLY | O_DIRECTORY)), to(open("to", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(CopyEntry(from.fd, to.fd, "file"));
  ASSERT_TRUE(CopyEntry(from.fd, to.fd, "link"));
  EXPECT_EQ(Slurp("to/file"), std::string("a\0b", 3));
  EXPECT_EQ(fs::read_symlink("to/link"), "../elsewhere");
  EXPECT_EQ(fs::status("to/file").permissions(), fs::perms(0640));
  // The copy's name is taken: nothing is overwritten.
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "file"));
}

// A folder is never walked into, so no tree's depth can matter.
TEST_F(CopyEntryTest, RefusesWhatIsNeitherFileNorLink) {
  ASSERT_EQ(mkfifo("from/fifo", 0600), 0);
  Fd from(open("from", O_RDONLY | O_DIRECTORY)), to(open("to", O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "tree"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "fifo"));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "missing"));
  EXPECT_TRUE(fs::is_empty("to"));
}

// RemoveTree takes the two levels of a store and no more: a deeper tree
// fails it, whatever its depth, and what links lead to stays.
TEST(RemoveTreeTest, RemovesTwoLevelsAndRefusesDeeper) {
  TempDir dir(FastTempParent());
  WorkIn work(dir.path());
  fs::create_directories("store/slot");
  fs::create_directory("outside");
  WriteFile("outside/keep", "keep");
  WriteFile("store/file", "x");
  WriteFile("store/slot/file", "x");
  fs::create_directory_symlink(fs::absolute("outside"), "store/slot/link");
  fs::create_directory("store/empty");
  Fd cwd(open(".", O_RDONLY | O_DIRECTORY));
  EXPECT_TRUE(RemoveTree(cwd.fd, "store"));
  EXPECT_FALSE(fs::exists("store"));
  EXPECT_EQ(Slurp("outside/keep"), "keep");

  fs::create_directories("store/slot");
  PlantDeepTree("store/slot", 4000);
  EXPECT_FALSE(RemoveTree(cwd.fd, "store"));
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(RemoveDeepTree("store/slot"), 4000);
}

// A tree large enough to be removed by several threads is removed whole, and
// one entry that cannot be removed fails it with that entry's errno, as in
// one thread; nothing a link leads to is touched.
TEST(RemoveTreeTest, ALargeTreeAsInOneThread) {
  TempDir dir(FastTempParent());
  WorkIn work(dir.path());
  fs::create_directory("outside");
  WriteFile("outside/keep", "keep");
  Fd cwd(open(".", O_RDONLY | O_DIRECTORY));
  for (const char* io : {"plain", static_cast<const char*>(nullptr)}) {
    if (io != nullptr) setenv("KESSVALD_IO", io, 1);
    for (const bool blocked : {false, true}) {
      for (int i = 0; i < 600; ++i) {
        const std::string slot = "store/" + std::to_string(i);
        fs::create_directories(slot);
        WriteFile(slot + "/a", "a");
        WriteFile(slot + "/b", "b");
      }
      fs::create_directory_symlink(fs::absolute("outside"), "store/17/link");
      if (blocked) {
        fs::create_directory("store/421/inner");
        WriteFile("store/421/inner/file", "too deep");
      }
      EXPECT_EQ(RemoveTree(cwd.fd, "store"), !blocked) << (io != nullptr ? io : "threads");
      if (blocked) {
        EXPECT_EQ(errno, ENOTEMPTY);
        EXPECT_TRUE(fs::exists("store/421/inner/file"));
        fs::remove_all("store");
      }
      EXPECT_FALSE(fs::exists("store"));
      EXPECT_EQ(Slurp("outside/keep"), "keep");
    }
    unsetenv("KESSVALD_IO");
  }
}

}  // namespace

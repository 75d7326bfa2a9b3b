// The file helpers under the store: copying entries as they are, removing
// a store's tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace

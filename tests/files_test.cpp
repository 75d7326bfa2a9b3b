// The file helpers under the store: copying entries as they are.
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

TEST_F(CopyEntryTest, CopiesFilesLinksAndFoldersAsTheyAre) {
  Fd from(open("from", O_RDONLY | O_DIRECTORY)), to(open("to", O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(CopyEntry(from.fd, to.fd, "tree"));
  EXPECT_EQ(Slurp("to/tree/file"), std::string("a\0b", 3));
  EXPECT_EQ(Slurp("to/tree/inner/deep"), "deep");
  EXPECT_EQ(fs::read_symlink("to/tree/link"), "../elsewhere");
  EXPECT_EQ(fs::status("to/tree/file").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status("to/tree/inner").permissions(), fs::perms(0500));
  // The copy's name is taken: nothing is overwritten.
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "tree"));
}

TEST_F(CopyEntryTest, RefusesWhatIsNeitherFileNorLinkNorFolder) {
  ASSERT_EQ(mkfifo("from/fifo", 0600), 0);
  Fd from(open("from", O_RDONLY | O_DIRECTORY)), to(open("to", O_RDONLY | O_DIRECTORY));
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "fifo"));
  EXPECT_FALSE(CopyEntry(from.fd, to.fd, "missing"));
  EXPECT_FALSE(fs::exists(fs::symlink_status("to/fifo")));
}

}  // namespace

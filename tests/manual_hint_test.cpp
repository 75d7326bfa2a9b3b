// --help of both programs ends with how to read the manual page from the
// source folder while the page is not installed beside the program, as in
// the build tree, and says nothing of it once it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

TEST(ManualHint, EndsTheHelpUntilThePageIsInstalled) {
  struct {
    const char* name;
    fs::path binary;
  } const programs[] = {{"kessvald", Session::KessvaldBinary()}, {"kessvald-tool", ToolBinary()}};
  for (const auto& p : programs) {
    TempDir dir, root;
    const std::string hint = "\n\nThe manual page is not installed; in the source folder, read "
                             "it with:\n  man -l man/" + std::string(p.name) + ".1\n";
    const Outcome built = RunIn(p.binary, dir.path(), "", {.args = {"--help"}});
    EXPECT_EQ(built.status, 0) << p.name;
    ASSERT_TRUE(built.out.ends_with(hint)) << built.out;

    // Installed: the program in bin, its page where installing puts it.
    fs::create_directories(root.path() / "bin");
    const fs::path program = root.path() / "bin" / p.name;
    fs::copy_file(p.binary, program);
    const fs::path pages =
        (root.path() / "bin" / KESSVALD_MAN_FROM_BIN / "man1").lexically_normal();
    fs::create_directories(pages);
    WriteFile(pages / (std::string(p.name) + ".1.gz"), "");
    Outcome installed = RunIn(program, dir.path(), "", {.args = {"--help"}});
    EXPECT_EQ(installed.status, 0) << p.name;
    // The same help without the hint; the usage line names the program run.
    std::string& out = installed.out;
    if (const std::size_t at = out.find(program.string()); at != std::string::npos)
      out.replace(at, program.string().size(), p.binary.string());
    EXPECT_EQ(out.find("man -l"), std::string::npos) << out;
    EXPECT_EQ(out.substr(0, out.find_last_not_of('\n') + 1),
              built.out.substr(0, built.out.size() - hint.size()))
        << p.name;
  }
}

}  // namespace

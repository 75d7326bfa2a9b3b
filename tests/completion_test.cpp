// The bash completion of kessvald-tool, run by bash on a small store:
// subcommands, options, field keys, and record names only when a key is set
// in the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1";

struct Case {
  const char* what;
  std::string words;  // COMP_WORDS as bash source, the last one being completed
  std::string expected;
  bool with_key = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class BashCompletion : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    for (std::string_view name : {"My Bank", "Mail", "Zoo"})
      SaveRecord(dir_.path(), kA, name, {{"name", name}});
    fs::create_directory(dir_.path() / "other");
    SaveRecord(dir_.path() / "other", kA, "Elsewhere", {{"name", "Elsewhere"}});
  }

  TempDir dir_;
};

TEST_P(BashCompletion, Offers) {
  const Case& c = GetParam();
  RunOptions o;
  o.args = {"--norc", "--noprofile", "-c",
            "source \"$0\"; COMP_WORDS=(" + c.words +
                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kessvald_tool; "
                "for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done",
            std::string(KESSVALD_SOURCE_DIR) + "/completion/kessvald-tool.bash"};
  o.env.emplace_back("PATH", ToolBinary().parent_path().string() + ":" + std::getenv("PATH"));
  if (c.with_key) o.env.emplace_back("KESSVALD_KEY", kA);
  const Outcome got = RunIn("/bin/bash", dir_.path(), "", o);
  EXPECT_EQ(got.out, c.expected);
  EXPECT_EQ(got.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BashCompletion,
    testing::Values(
        Case{"subcommands", "kessvald-tool s", "show\nset\n"},
        Case{"every subcommand", "kessvald-tool ''",
             "check\nrekey\nexport\nimport\nshow\nfind\nclip\nset\nrename\ndelete\ngenerate\notp\n"
             "audit\n-C\n--help\n"},
        Case{"options of show", "kessvald-tool show --", "--field\n--show-password\n--help\n"},
        Case{"field keys", "kessvald-tool show Mail --field p", "pswd\nphone\n"},
        Case{"settable fields", "kessvald-tool set Mail ''",
             "pswd\nsite\nlogin\nphone\nemail\ncomment\ndesc\notp\n"},
        Case{"options of otp", "kessvald-tool otp --", "--clip\n--qr\n--help\n"},
        Case{"names for otp", "kessvald-tool otp M", "Mail\nMy Bank\n"},
        Case{"formats of audit", "kessvald-tool audit --format ''", "text\njson\n"},
        Case{"options of audit after one", "kessvald-tool audit --older-than 30 --",
             "--older-than\n--format\n--breached\n--help\n"},
        Case{"names", "kessvald-tool delete M", "Mail\nMy Bank\n"},
        Case{"a name with a space", "kessvald-tool show 'My\\ '", "My Bank\n"},
        Case{"names for rename and generate --save", "kessvald-tool generate --save Z", "Zoo\n"},
        Case{"names in the folder of -C", "kessvald-tool -C other clip ''", "Elsewhere\n"},
        Case{"no name past the first argument", "kessvald-tool show Mail ''", ""},
        Case{"no names without a key", "kessvald-tool show M", "", false}));

}  // namespace

// The command line: "--help" and "--version" (or "-h" and "-V") answer and
// touch nothing, as does an unknown option; any other first argument is the
// key.
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;

// Makes the one argument the only command-line argument of a run; every other option keeps its
// default.
RunOptions WithArg(std::string arg) {
  RunOptions options;
  options.args = {std::move(arg)};
  return options;
}

// One case of CommandLineInfo: name labels the generated test, arg is passed to the program, and
// first_line is what its output must read up to the first line feed.
struct InfoCase {
  const char* name;
  const char* arg;
  const char* first_line;
};

// Lets gtest show a case by its argument when it fails.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.arg; }

class CommandLineInfo : public ::testing::TestWithParam<InfoCase> {};

// "exit\n" is fed in case the program starts after all; status 0, an empty standard error and no
// "bin" in the folder show that it answered and left the folder as it was.
TEST_P(CommandLineInfo, AnswersWithoutStartingOrTouchingTheFolder) {
  TempDir dir;
  const Outcome run = RunKessvald(dir.path(), "exit\n", WithArg(GetParam().arg));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // When the output has no line feed, find gives npos and substr keeps the whole output.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), GetParam().first_line) << run.out;
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

// The lambda names each test by its case, as in "Arguments/CommandLineInfo/ShortHelp".
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineInfo,
                         ::testing::Values(InfoCase{"Help", "--help", "usage: kessvald [KEY]"},
                                           InfoCase{"ShortHelp", "-h", "usage: kessvald [KEY]"},
                                           InfoCase{"Version", "--version",
                                                    "kessvald " KESSVALD_VERSION},
                                           InfoCase{"ShortVersion", "-V",
                                                    "kessvald " KESSVALD_VERSION}),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes a record under the key "--helpme" and reads it back under the same key, then under
// "-helpme!", which must not show the password.
TEST(CommandLine, AnyOtherFirstArgumentIsTheKey) {
  TempDir dir;
  // "--helpme" is 8 bytes: a key like any other.
  const Outcome write =
      RunKessvald(dir.path(), EditorInput("rec", {{"pswd", "open sesame"}}) + "exit\n", WithArg("--helpme"));
  ASSERT_EQ(write.status, 0) << write.err;
  // The banner shows that the argument was taken as the key and the program started.
  EXPECT_EQ(write.out.substr(0, Banner().size()), Banner());
  const Outcome same = RunKessvald(dir.path(), "rec\nexit\n", WithArg("--helpme"));
  EXPECT_NE(same.out.find("\nPassword: open sesame\n"), std::string::npos) << same.out;
  // So is "-helpme!", 8 bytes starting with "-".
  const Outcome other = RunKessvald(dir.path(), "rec\nexit\n", WithArg("-helpme!"));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out.find("open sesame"), std::string::npos) << other.out;
}

// An argument starting with "-" that is not 8 bytes long can be no key.
class UnknownOption : public ::testing::TestWithParam<const char*> {};

// Status 2, nothing on standard output, and the argument named back with the usage on standard
// error.
TEST_P(UnknownOption, IsRefusedWithTheUsageTouchingNothing) {
  TempDir dir;
  const Outcome run = RunKessvald(dir.path(), "exit\n", WithArg(GetParam()));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string("kessvald: unknown option ") + GetParam() +
                         "\nusage: kessvald [KEY]\n");
  EXPECT_FALSE(fs::exists(dir.path() / "bin"));
}

// Each starts with "-" and is not 8 bytes long, as "-k=secret99" has 11.
INSTANTIATE_TEST_SUITE_P(Arguments, UnknownOption,
                         ::testing::Values("-", "-x", "--key", "--help-me", "-k=secret99"));

}  // namespace

// The manual pages, as a reader gets them: clean under mandoc's linter, and
// the messages they quote come out whole when formatted. A word of a macro
// line that is also a macro name ("No", or the words after "Fl") is taken
// as a macro and vanishes or changes from the text, without a warning from
// either formatter.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/harness.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPages = fs::path(KESSVALD_SOURCE_DIR) / "man";

// The page as mandoc formats it, on lines long enough never to break, with
// its overstruck bold and underline undone and runs of white space made one
// space.
std::string Formatted(const std::string& page) {
  TempDir dir;
  const Outcome o = RunIn("/usr/bin/mandoc", dir.path(), "",
                          {.args = {"-T", "ascii", "-O", "width=1000", (kPages / page).string()}});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string plain = std::regex_replace(o.out, std::regex(".\x08"), "");
  return std::regex_replace(plain, std::regex("\\s+"), " ");
}

TEST(ManPages, LintClean) {
  for (const char* page : {"kessvald.1", "kessvald-tool.1"}) {
    TempDir dir;
    const Outcome o = RunIn("/usr/bin/mandoc", dir.path(), "",
                            {.args = {"-T", "lint", "-W", "warning", (kPages / page).string()}});
    EXPECT_EQ(o.out + o.err, "") << page;
    EXPECT_EQ(o.status, 0) << page;
  }
}

TEST(ManPages, QuotedMessagesComeOutWhole) {
  struct Case {
    const char* page;
    const char* text;
  } const cases[] = {
      {"kessvald-tool.1", "Cannot read /home/me/x.csv: No such file or directory."},
      {"kessvald-tool.1",
       "Rekey failed: No space left on device, the store is unchanged, under the old key."},
      {"kessvald-tool.1", "(with --strict, also when one was skipped)"},
      {"kessvald-tool.1", "the key reads no record of this store; wrong key?"},
      {"kessvald.1", "Record added/updated."},
      {"kessvald.1", "kessvald: the key reads no record name of this store; wrong key?"},
      {"kessvald.1", "kessvald: the store is made under the built-in default key."},
      {"kessvald.1", "Record saving error [key]."},
  };
  for (const Case& c : cases)
    EXPECT_NE(Formatted(c.page).find(c.text), std::string::npos) << c.page << ": " << c.text;
}

}  // namespace

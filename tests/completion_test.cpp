// The shell completion of kessvald-tool, the scripts the build writes, run
// by bash, zsh and fish on a small store: subcommands, every option of every
// subcommand that --help lists, field keys, and record names only when a key
// is set in the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

// Three records in the store, and one in the store of the folder "other".
void FillStores(const fs::path& dir) {
  for (std::string_view name : {"My Bank", "Mail", "Zoo"})
    SaveRecord(dir, kA, name, {{"name", name}});
  fs::create_directory(dir / "other");
  SaveRecord(dir / "other", kA, "Elsewhere", {{"name", "Elsewhere"}});
}

RunOptions ShellOptions(bool with_key) {
  RunOptions o;
  o.env.emplace_back("PATH", ToolBinary().parent_path().string() + ":" + std::getenv("PATH"));
  if (with_key) o.env.emplace_back("KESSVALD_KEY", kA);
  return o;
}

class BashCompletion : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { FillStores(dir_.path()); }

  TempDir dir_;
};

TEST_P(BashCompletion, Offers) {
  const Case& c = GetParam();
  RunOptions o = ShellOptions(c.with_key);
  o.args = {"--norc", "--noprofile", "-c",
            "source \"$0\"; COMP_WORDS=(" + c.words +
                "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kessvald_tool; "
                "for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done",
            std::string(KESSVALD_COMPLETION_DIR) + "/kessvald-tool.bash"};
  const Outcome got = RunIn("/bin/bash", dir_.path(), "", o);
  EXPECT_EQ(got.out, c.expected);
  EXPECT_EQ(got.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BashCompletion,
    testing::Values(
        Case{"subcommands", "kessvald-tool s", "show\nset\nsync\n"},
        Case{"every subcommand", "kessvald-tool ''",
             "check\nrekey\nexport\nimport\nshow\nfind\nclip\nset\nedit\nrename\ndelete\ngenerate\n"
             "unlock\nlock\notp\naudit\nsync\nmerge\n--version\n-C\n--help\n"},
        Case{"options of show", "kessvald-tool show --", "--field\n--show-password\n--help\n"},
        Case{"field keys and words", "kessvald-tool show Mail --field p",
             "pswd\nphone\npassword\n"},
        Case{"settable fields", "kessvald-tool set Mail ''",
             "pswd\nsite\nlogin\nphone\nemail\ncomment\ndesc\npassword\nusername\nuser\nurl\n"
             "notes\ndescription\notp\n"},
        Case{"names for edit", "kessvald-tool edit M", "Mail\nMy Bank\n"},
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

// What --help shows of the tool or one of its subcommands.
struct Help {
  std::vector<std::string> commands;
  std::vector<std::vector<std::string>> options;  // the names of each, dashes included
  std::vector<std::string> value_options;         // the first name of each taking a value
  bool positionals = false;
};

Help HelpOf(const std::vector<std::string>& args) {
  const Outcome o = RunTool(fs::temp_directory_path(), "", {args});
  EXPECT_EQ(o.status, 0) << o.err;
  Help help;
  std::istringstream lines(o.out);
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == ':') section = line;
    help.positionals = help.positionals || section == "Positionals:";
    if (!line.starts_with("  ") || line[2] == ' ') continue;
    const std::string first = line.substr(2, line.find(' ', 2) - 2);
    if (section == "Subcommands:") help.commands.push_back(first);
    if (section != "Options:") continue;
    std::vector<std::string> names;
    std::istringstream split(first);
    for (std::string name; std::getline(split, name, ',');) names.push_back(name);
    help.options.push_back(names);
    // A value's type follows the names after one space; a description after
    // the column's padding.
    const std::size_t after = 2 + first.size();
    if (line.size() > after + 1 && line[after + 1] != ' ') help.value_options.push_back(names[0]);
  }
  return help;
}

// The words a shell offers in dir to complete the last of words (empty: a
// new word), sorted.
// zsh keeps the dump of its completion system in zsh_dump.
std::vector<std::string> Offered(std::string_view shell, const fs::path& dir,
                                 const fs::path& zsh_dump, const std::vector<std::string>& words,
                                 bool with_key = true) {
  RunOptions o = ShellOptions(with_key);
  std::string line, quoted;
  for (const std::string& w : words) {
    line.append(line.empty() ? "" : " ").append(w);
    quoted.append(" '").append(w).append("'");
  }
  const std::string scripts = KESSVALD_COMPLETION_DIR;
  std::string program;
  if (shell == "bash") {
    program = "/bin/bash";
    o.args = {"--norc", "--noprofile", "-c",
              "source \"$0\"; COMP_WORDS=(" + quoted +
                  "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kessvald_tool; "
                  "for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done",
              scripts + "/kessvald-tool.bash"};
  } else if (shell == "zsh") {
    program = "/bin/zsh";
    o.args = {"-f", std::string(KESSVALD_SOURCE_DIR) + "/tests/zsh_complete.zsh", scripts,
              zsh_dump.string(), line};
  } else {
    program = "/usr/bin/fish";
    o.args = {"--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
              scripts + "/kessvald-tool.fish", line};
  }
  const Outcome got = RunIn(program, dir, "", o);
  EXPECT_EQ(got.status, 0) << shell << ": " << line << ": " << got.err;
  EXPECT_EQ(got.err, "") << shell << ": " << line;
  std::vector<std::string> offered;
  std::istringstream lines(got.out);
  for (std::string word; std::getline(lines, word);)
    offered.push_back(word.substr(0, word.find('\t')));  // fish adds a tab and a description
  std::sort(offered.begin(), offered.end());
  offered.erase(std::unique(offered.begin(), offered.end()), offered.end());
  return offered;
}

bool Has(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The long name of an option, else its short one: the name every script offers.
std::string OfferedName(const std::vector<std::string>& names) {
  for (const std::string& n : names)
    if (n.starts_with("--")) return n;
  return names[0];
}

class EveryShell : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { FillStores(dir_.path()); }

  std::vector<std::string> Complete(const std::vector<std::string>& words, bool with_key = true) {
    return Offered(GetParam(), dir_.path(), shell_.path() / "zcompdump", words, with_key);
  }

  TempDir dir_, shell_;
};

// Every subcommand, and every option of the tool and of each subcommand,
// as --help lists them; and no option that --help does not list.
TEST_P(EveryShell, OffersEveryCommandAndOption) {
  const Help top = HelpOf({"--help"});
  ASSERT_TRUE(Has(top.commands, "check") && Has(top.commands, "generate"));
  const std::vector<std::string> commands = Complete({"kessvald-tool", ""});
  for (const std::string& command : top.commands) EXPECT_TRUE(Has(commands, command)) << command;

  std::vector<std::pair<std::vector<std::string>, Help>> lines = {{{"kessvald-tool"}, top}};
  for (const std::string& command : top.commands)
    lines.push_back({{"kessvald-tool", command}, HelpOf({command, "--help"})});
  for (auto& [words, help] : lines) {
    ASSERT_FALSE(help.options.empty()) << words.back();
    std::vector<std::string> known;
    for (const std::vector<std::string>& names : help.options)
      known.insert(known.end(), names.begin(), names.end());
    words.push_back("-");
    const std::vector<std::string> offered = Complete(words);
    for (const std::vector<std::string>& names : help.options)
      EXPECT_TRUE(Has(offered, OfferedName(names))) << words[words.size() - 2] << " "
                                                    << OfferedName(names);
    for (const std::string& name : offered)
      EXPECT_TRUE(Has(known, name)) << words[words.size() - 2] << " offers " << name;
  }
}

// What follows an option that takes a value, and its value, is what would
// have come without them: the value is no argument.
TEST_P(EveryShell, AnOptionsValueIsNoArgument) {
  std::vector<std::string> compared;
  for (const std::string& command : HelpOf({"--help"}).commands) {
    const Help help = HelpOf({command, "--help"});
    if (!help.positionals) continue;
    const std::vector<std::string> first = Complete({"kessvald-tool", command, ""});
    if (first.empty()) continue;  // an argument of any text
    for (const std::string& option : help.value_options) {
      EXPECT_EQ(Complete({"kessvald-tool", command, option, "x", ""}), first)
          << command << " " << option;
      compared.push_back(command + " " + option);
    }
  }
  EXPECT_TRUE(Has(compared, "clip --seconds") && Has(compared, "import --format"));
}

TEST_P(EveryShell, ValuesAndRecordNames) {
  using Words = std::vector<std::string>;
  struct {
    Words words;
    Words expected;
    bool with_key = true;
  } const cases[] = {
      {{"kessvald-tool", "show", "M"}, {"Mail", "My Bank"}},
      {{"kessvald-tool", "-C", "other", "clip", ""}, {"Elsewhere"}},
      {{"kessvald-tool", "generate", "--save", "Z"}, {"Zoo"}},
      {{"kessvald-tool", "rename", "Zoo", ""}, {}},
      {{"kessvald-tool", "show", "M"}, {}, false},
      {{"kessvald-tool", "set", "Mail", ""},
       {"comment", "desc", "description", "email", "login", "notes", "otp", "password", "phone",
        "pswd", "site", "url", "user", "username"}},
      {{"kessvald-tool", "export", "--format", ""},
       {"bitwarden-json", "csv", "json", "keepassxc-csv"}},
      {{"kessvald-tool", "clip", "Mail", "--field", "p"}, {"password", "phone", "pswd"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Complete(c.words, c.with_key), c.expected) << testing::PrintToString(c.words);
}

INSTANTIATE_TEST_SUITE_P(Shells, EveryShell, testing::Values("bash", "zsh", "fish"));

}  // namespace

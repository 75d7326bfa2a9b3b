// Runs kessvald and kessvald-tool on a pseudo-terminal and types at them as
// a user would, each line only once its prompt is on the screen: line
// editing, the command history, hidden key answers, Ctrl-C, invalid bytes
// and pasted blocks, with the store read back on a pipe afterwards.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "store/layout.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous, for the sanitizer build on a busy machine; only a failing test
// waits this long.
constexpr auto kPatience = std::chrono::seconds(15);

constexpr std::string_view kEnter = "\r";
constexpr std::string_view kLeft = "\x1b[D";
constexpr std::string_view kUp = "\x1b[A";
constexpr std::string_view kEndOfInput = "\x04";  // Ctrl-D
constexpr std::string_view kInterrupt = "\x03";   // Ctrl-C

// The program under test on the slave side of a pseudo-terminal; the test
// holds the master side. No KESSVALD_* key variable is inherited: `env`
// names the ones the program gets.
class Terminal {
 public:
  // Starts `program` (kessvald by default) in `dir`, which is also its home
  // folder, so that no file of the user running the tests can change what
  // it does.
  explicit Terminal(const fs::path& dir, const char* program = KESSVALD_BIN,
                    std::vector<const char*> args = {},
                    const std::vector<std::pair<const char*, const char*>>& env = {},
                    const termios* modes = nullptr) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    args.insert(args.begin(), program);
    args.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, modes, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      setenv("TERM", "xterm", 1);
      setenv("HOME", dir.c_str(), 1);
      unsetenv("EDITRC");
      for (const char* name : {"KESSVALD_KEY", "KESSVALD_NEW_KEY", "KESSVALD_DEFAULT_KEY"})
        unsetenv(name);
      for (const auto& [name, value] : env) setenv(name, value, 1);
      if (chdir(dir.c_str()) == 0) execv(program, const_cast<char* const*>(args.data()));
      _exit(127);
    }
  }

  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Signal(int sig) { ASSERT_EQ(kill(pid_, sig), 0); }

  // The terminal's modes, as the program has set or left them.
  termios Modes() const {
    termios modes{};
    if (tcgetattr(master_, &modes) != 0) throw std::runtime_error("tcgetattr failed");
    return modes;
  }

  void Type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads the screen until `text` shows up after the end of the text found
  // by the previous wait. False when it does not come in time; after one
  // such failure every later wait fails at once, so a broken run ends soon.
  bool WaitFor(std::string_view text) {
    const auto deadline = Clock::now() + kPatience;
    while (!lost_) {
      const std::size_t at = screen_.find(text, mark_);
      if (at != std::string::npos) {
        mark_ = at + text.size();
        return true;
      }
      lost_ = !ReadSome(deadline);
    }
    return false;
  }

  // Waits for the program to end and returns its exit status, or -1 when it
  // does not end in time.
  int WaitExit() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        // What it wrote last may still wait on the terminal.
        while (ReadSome(Clock::now() + kPatience)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ReadSome(Clock::now() + std::chrono::milliseconds(50));
    }
    return -1;
  }

  // Turns echo on, as a shell does when it takes the terminal back at a
  // stop (Ctrl-Z), stops the program and lets it go on again (fg).
  void StopAndContinue() {
    termios modes{};
    ASSERT_EQ(tcgetattr(master_, &modes), 0);
    ASSERT_EQ(kill(pid_, SIGSTOP), 0);
    modes.c_lflag |= ECHO;
    ASSERT_EQ(tcsetattr(master_, TCSANOW, &modes), 0);
    ASSERT_EQ(kill(pid_, SIGCONT), 0);
  }

  // True when the terminal echoes input, as the program has left it.
  bool Echoes() const {
    termios modes{};
    if (tcgetattr(master_, &modes) != 0) throw std::runtime_error("tcgetattr failed");
    return (modes.c_lflag & ECHO) != 0;
  }

  // Waits for echo to be off: a prompt may show a moment before the
  // program turns it off. False when it stays on.
  bool EchoGoesOff() const {
    const auto deadline = Clock::now() + kPatience;
    while (Echoes() && Clock::now() < deadline) usleep(10000);
    return !Echoes();
  }

  const std::string& Screen() const { return screen_; }

 private:
  // Reads what the program wrote; false when nothing came before the
  // deadline or the program closed the terminal.
  bool ReadSome(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the slave side is closed
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::size_t mark_ = 0;
  bool lost_ = false;
};

// On a terminal every output line ends in CR LF.
constexpr std::string_view kCommandPrompt = ">>\r\n";

class TerminalTest : public ::testing::Test {
 protected:
  // Types `line` and Enter at the command prompt.
  void Command(Terminal& t, std::string_view line) {
    ASSERT_TRUE(t.WaitFor(kCommandPrompt)) << t.Screen();
    t.Type(line);
    t.Type(kEnter);
  }

  void Answer(Terminal& t, std::string_view prompt, std::string_view keys) {
    ASSERT_TRUE(t.WaitFor(prompt)) << t.Screen();
    t.Type(keys);
    t.Type(kEnter);
  }

  TempDir dir_;
};

TEST_F(TerminalTest, CursorMovesWithinAFieldAnswer) {
  {
    Terminal t(dir_.path());
    Command(t, "new");
    Answer(t, "Name: \r\n", "rec");
    Answer(t, "[] Password: \r\n", std::string("abc").append(kLeft).append("X"));
    for (const Field& f : kFields)
      if (f.key != "name" && f.key != "pswd" && f.key != "time")
        Answer(t, std::string(f.label) + "\r\n", "");
    ASSERT_TRUE(t.WaitFor("Record added/updated.")) << t.Screen();
    Command(t, "exit");
    EXPECT_EQ(t.WaitExit(), 0);
  }
  const Outcome shown = RunKessvald(dir_.path(), "rec\nexit\n");
  EXPECT_NE(shown.out.find("\nPassword: abXc\n"), std::string::npos) << shown.out;
}

TEST_F(TerminalTest, UpBringsBackCommandsButNotDialogAnswers) {
  Terminal t(dir_.path());
  Command(t, "help");
  ASSERT_TRUE(t.WaitFor(" exit - program exit.")) << t.Screen();
  Command(t, "delete");
  Answer(t, "Record num for delete: \r\n", "5");
  ASSERT_TRUE(t.WaitFor("Nothing found.")) << t.Screen();
  // History holds "help" and "delete"; the answer "5" never joined it.
  Command(t, std::string(kUp).append(kUp));
  EXPECT_TRUE(t.WaitFor(" HELP")) << t.Screen();
  Command(t, "exit");
  EXPECT_EQ(t.WaitExit(), 0);
}

TEST_F(TerminalTest, KeyAnswerIsNeitherEchoedNorRemembered) {
  Terminal t(dir_.path());
  Command(t, "key");
  ASSERT_TRUE(t.WaitFor("Enter new Key: \r\n")) << t.Screen();
  EXPECT_FALSE(t.Echoes());
  t.Type("Sesame12");
  t.Type(kEnter);
  // Up brings back "key", not the answer.
  Command(t, kUp);
  Answer(t, "Enter new Key: \r\n", "");
  Command(t, "exit");
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.Screen().find("Sesame12"), std::string::npos) << t.Screen();
  // The line editor turns echo off while it reads, so echo is checked once
  // the program has ended; it leaves the terminal as it found it.
  EXPECT_TRUE(t.Echoes());
}

// kessvald-tool asks for the key only when no setting gives one: like
// kessvald, it takes KESSVALD_DEFAULT_KEY without asking.
TEST_F(TerminalTest, ToolAsksForTheKeyOnlyWithoutAKeySetting) {
  const std::string unreadable = "Store folder \"bin\" cannot be read.";
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"check"}, {{"KESSVALD_DEFAULT_KEY", "keyAAAA1"}});
    ASSERT_TRUE(t.WaitFor(unreadable)) << t.Screen();
    EXPECT_EQ(t.WaitExit(), 1);
    EXPECT_EQ(t.Screen().find("Key:"), std::string::npos) << t.Screen();
  }
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"check"});
  ASSERT_TRUE(t.WaitFor("Key: ")) << t.Screen();
  EXPECT_TRUE(t.EchoGoesOff());
  t.Type(kEnter);  // empty: the built-in default
  ASSERT_TRUE(t.WaitFor(unreadable)) << t.Screen();
  EXPECT_EQ(t.WaitExit(), 1);
  EXPECT_TRUE(t.Echoes());
}

// Ctrl-Z at a hidden prompt, then fg: the shell has turned echo on again,
// and the program turns it off before anything more is typed. Both
// programs read hidden answers the same way.
TEST_F(TerminalTest, KeyStaysHiddenAfterStopAndContinue) {
  const auto hidden_again = [](Terminal& t) {
    t.StopAndContinue();
    return t.EchoGoesOff();
  };
  {
    Terminal t(dir_.path());
    Command(t, "key");
    ASSERT_TRUE(t.WaitFor("Enter new Key: \r\n")) << t.Screen();
    EXPECT_TRUE(hidden_again(t));
    t.Type("Sesame12");
    t.Type(kEnter);
    Command(t, "exit");
    EXPECT_EQ(t.WaitExit(), 0);
    EXPECT_EQ(t.Screen().find("Sesame12"), std::string::npos) << t.Screen();
  }
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"check"});
  ASSERT_TRUE(t.WaitFor("Key: ")) << t.Screen();
  EXPECT_TRUE(hidden_again(t));
  t.Type("Sesame12");
  t.Type(kEnter);
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.Screen().find("Sesame12"), std::string::npos) << t.Screen();
}

TEST_F(TerminalTest, EchoComesBackWhenInputEndsAtTheKeyPrompt) {
  Terminal t(dir_.path());
  Command(t, "key");
  ASSERT_TRUE(t.WaitFor("Enter new Key: \r\n")) << t.Screen();
  EXPECT_FALSE(t.Echoes());
  t.Type(kEndOfInput);
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_TRUE(t.Echoes());
}

// --- Every prompt, with a store of one record ("rec", password "pw") ---

constexpr std::string_view kIgnored = "Input ignored: not valid UTF-8.\r\n";
constexpr std::string_view kBlankFields = "\r\r\r\r\r\r";  // Site to Description

// One thing typed once `prompt` is on the screen.
struct Step {
  std::string prompt;
  std::string keys;
};

// A session on the terminal, then what a pipe session shows of the store.
struct StoreCase {
  const char* name;
  std::vector<Step> steps;   // the last one makes the program end
  std::string check;         // typed on a pipe afterwards, before "exit"
  std::string shown;         // must be in what the check prints
  std::string gone = {};     // must not be in it
  const char* key = nullptr; // the check's key, when the session changed it
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class TerminalStore : public ::testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    const Outcome seed = RunKessvald(dir_.path(), "new\nrec\npw\n\n\n\n\n\n\nexit\n");
    ASSERT_EQ(seed.status, 0) << seed.err;
  }
  TempDir dir_;
};

TEST_P(TerminalStore, TypedAsGivenAndStoredAsTyped) {
  const StoreCase& c = GetParam();
  {
    Terminal t(dir_.path());
    for (const Step& step : c.steps) {
      ASSERT_TRUE(t.WaitFor(step.prompt)) << t.Screen();
      t.Type(step.keys);
    }
    EXPECT_EQ(t.WaitExit(), 0) << t.Screen();
    EXPECT_TRUE(t.Echoes());
  }
  RunOptions options;
  if (c.key != nullptr) options.args = {c.key};
  const Outcome after = RunKessvald(dir_.path(), c.check + "\nexit\n", options);
  EXPECT_NE(after.out.find(c.shown), std::string::npos) << after.out;
  if (!c.gone.empty()) {
    EXPECT_EQ(after.out.find(c.gone), std::string::npos) << after.out;
  }
}

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

const std::string kPrompt(kCommandPrompt);
const std::string kRecPassword = "[pw] Password: \r\n";
const std::string kExit = "exit\r";

// A line with a byte that is not UTF-8 is not given, at every prompt.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, TerminalStore,
    ::testing::Values(
        StoreCase{"Command", {{kPrompt, "exit\xff\r"}, {Cat({kIgnored, kPrompt}), kExit}},
                  "list", " 0001. rec\n"},
        StoreCase{"Name",
                  {{kPrompt, "new\r"}, {"Name: \r\n", "B\xe4" "ck\r"},
                   {Cat({kIgnored, kPrompt}), kExit}},
                  "list", " 0001. rec\n", "0002."},
        StoreCase{"Field",
                  {{kPrompt, "new\r"}, {"Name: \r\n", "rec\r"}, {kRecPassword, "x\xffy\r"},
                   {Cat({kIgnored, "[] Site: \r\n"}), Cat({kBlankFields})},
                   {"Record added/updated.", kExit}},
                  "rec", "\nPassword: pw\n", "xy"},
        StoreCase{"Delete",
                  {{kPrompt, "delete\r"}, {"Record num for delete: \r\n", "1\xff\r"},
                   {Cat({kIgnored, kPrompt}), kExit}},
                  "list", " 0001. rec\n"},
        StoreCase{"Key",
                  {{kPrompt, "key\r"}, {"Enter new Key: \r\n", "\xff" "ABCDEFG\r"},
                   {Cat({kIgnored, kPrompt}), "rec\r"}, {"Password: pw\r\n", "exit\r"}},
                  "list", " 0001. rec\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C cancels the line or dialog under way and the program goes on.
INSTANTIATE_TEST_SUITE_P(
    Interrupt, TerminalStore,
    ::testing::Values(
        StoreCase{"Command", {{kPrompt, Cat({"exi", kInterrupt})}, {kPrompt, "list\r"},
                              {" 0001. rec\r\n>>\r\n", kExit}},
                  "list", " 0001. rec\n"},
        StoreCase{"Name",
                  {{kPrompt, "new\r"}, {"Name: \r\n", Cat({"ann", kInterrupt})},
                   {kPrompt, "list\r"}, {" 0001. rec\r\n>>\r\n", kExit}},
                  "list", " 0001. rec\n", "ann"},
        // Answers given stay stored; the dialog ends without a time stamp.
        StoreCase{"Field",
                  {{kPrompt, "new\r"}, {"Name: \r\n", "ann\r"}, {"[] Password: \r\n", "secret\r"},
                   {"[] Site: \r\n", Cat({"si", kInterrupt})}, {kPrompt, kExit}},
                  "ann", "\nPassword: secret\n", "update: 2"},
        StoreCase{"Delete",
                  {{kPrompt, "delete\r"}, {"Record num for delete: \r\n", Cat({"1", kInterrupt})},
                   {kPrompt, kExit}},
                  "list", " 0001. rec\n"},
        StoreCase{"Key",
                  {{kPrompt, "key\r"}, {"Enter new Key: \r\n", Cat({"NEWKEY12", kInterrupt})},
                   {kPrompt, "rec\r"}, {"Password: pw\r\n", kExit}},
                  "list", " 0001. rec\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Up, Ctrl-P, history search (Esc p) and Ctrl-R recall nothing outside ">>",
// though the history holds "help" and "new".
const std::string kRecallKeys = Cat({kUp, "\x10", "\x1bp", "\x12"});

INSTANTIATE_TEST_SUITE_P(
    NoHistory, TerminalStore,
    ::testing::Values(
        StoreCase{"Name",
                  {{kPrompt, "help\r"}, {kPrompt, "new\r"}, {"Name: \r\n", kRecallKeys + "ann\r"},
                   {"[] Password: \r\n", Cat({"p1", kBlankFields, "\r"})},
                   {"Record added/updated.", kExit}},
                  "list", " 0001. ann\n", "help"},
        StoreCase{"Field",
                  {{kPrompt, "help\r"}, {kPrompt, "new\r"}, {"Name: \r\n", "rec\r"},
                   {kRecPassword, kRecallKeys + "p2\r"}, {"[] Site: \r\n", Cat({kBlankFields})},
                   {"Record added/updated.", kExit}},
                  "rec", "\nPassword: p2\n", "help"},
        StoreCase{"Delete",
                  {{kPrompt, "help\r"}, {kPrompt, "delete\r"},
                   {"Record num for delete: \r\n", kRecallKeys + "1\r"},
                   {"Deletion successful.\r\n>>\r\n", kExit}},
                  "list", "", "rec"}),
    [](const auto& info) { return std::string(info.param.name); });

// A block pasted at a prompt, lines and all, is read line by line: nothing
// is lost when the editor, echo or the terminal mode changes between them.
INSTANTIATE_TEST_SUITE_P(
    Paste, TerminalStore,
    ::testing::Values(
        StoreCase{"Command",
                  {{kPrompt, Cat({"new\rann\rp1\rs1\r", kBlankFields.substr(1), "list\r"})},
                   {" 0002. rec\r\n>>\r\n", kExit}},
                  "ann", "\nSite: s1\nPassword: p1\n"},
        StoreCase{"Name",
                  {{kPrompt, "new\r"}, {"Name: \r\n", Cat({"ann\rp1\rs1\r", kBlankFields.substr(1),
                                                           "list\r"})},
                   {" 0002. rec\r\n>>\r\n", kExit}},
                  "ann", "\nSite: s1\nPassword: p1\n"},
        StoreCase{"Field",
                  {{kPrompt, "new\r"}, {"Name: \r\n", "rec\r"},
                   {kRecPassword, Cat({"p1\rs1\rl1\r\r\r\r\r", "list\r"})},
                   {" 0001. rec, s1 (l1)\r\n>>\r\n", kExit}},
                  "rec", "\nSite: s1\nLogin/User: l1\nPassword: p1\n"},
        StoreCase{"Delete",
                  {{kPrompt, "delete\r"},
                   {"Record num for delete: \r\n", Cat({"1\rnew\rbob\rp2\r", kBlankFields,
                                                        "list\r"})},
                   {" 0001. bob\r\n>>\r\n", kExit}},
                  "list", " 0001. bob\n", "rec"},
        // The key answer and everything after it arrive with the command.
        StoreCase{"Key",
                  {{kPrompt, Cat({"key\rNEWKEY12\rnew\rbob\rp2\r", kBlankFields, "list\r"})},
                   {"\r\n>>\r\n", kExit}},
                  "bob", "\nPassword: p2\n", "", "NEWKEY12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, TypeAheadAfterTheKeyIsNotTakenAsTheKey) {
  Terminal t(dir_.path());
  Command(t, "key\rNEWKEY12\rlist");
  ASSERT_TRUE(t.WaitFor("Enter new Key: \r\n")) << t.Screen();
  // "list" was read: its ">>" comes, and "exit" then ends the program.
  Command(t, "");
  Command(t, "exit");
  EXPECT_EQ(t.WaitExit(), 0) << t.Screen();
}

TEST_F(TerminalTest, NoLineEditorConfigurationIsRead) {
  // Ctrl-T would type "exit" if the editor read this file.
  std::ofstream(dir_.path() / ".editrc") << "bind -s ^T exit\nkessvald:bind -s ^T exit\n";
  Terminal t(dir_.path());
  Command(t, "\x14");
  Command(t, "help");
  EXPECT_TRUE(t.WaitFor(" HELP")) << t.Screen();
  Command(t, "exit");
  EXPECT_EQ(t.WaitExit(), 0);
}

// End of input on a terminal ends the line it came on, at every prompt, so
// that the shell's prompt starts a line of its own.
TEST_F(TerminalTest, EndOfInputEndsTheLine) {
  const std::vector<std::vector<Step>> cases = {
      {{kPrompt, ""}},
      {{kPrompt, "new\r"}, {"Name: \r\n", ""}},
      {{kPrompt, "new\r"}, {"Name: \r\n", "rec\r"}, {"[] Password: \r\n", ""}},
      {{kPrompt, "delete\r"}, {"Record num for delete: \r\n", ""}},
      {{kPrompt, "key\r"}, {"Enter new Key: \r\n", ""}}};
  for (const std::vector<Step>& steps : cases) {
    TempDir dir;
    Terminal t(dir.path());
    for (const Step& step : steps) {
      ASSERT_TRUE(t.WaitFor(step.prompt)) << t.Screen();
      t.Type(step.keys);
    }
    const std::size_t prompt_end = t.Screen().size();
    t.Type(kEndOfInput);
    EXPECT_EQ(t.WaitExit(), 0);
    // Only the line feed: no "^D" before it.
    EXPECT_EQ(t.Screen().substr(prompt_end), "\r\n") << steps.back().prompt;
  }
}

TEST(PipeInterrupt, EndsTheProgramAsBefore) {
  TempDir dir;
  Session s(dir.path());
  ASSERT_TRUE(s.WaitFor(">>\n")) << s.out();
  kill(s.pid(), SIGINT);
  EXPECT_EQ(s.Wait(), 128 + SIGINT);
}

// --- One whole session on a terminal and on a pipe ---

// The screen as lines: control sequences, bells and carriage returns gone.
std::vector<std::string> ScreenLines(const std::string& screen) {
  static const std::regex kControl("\x1b\\[[0-9;?]*[@-~]|\x1b[^\\[]|[\x07\x08\r]");
  const std::string plain = std::regex_replace(screen, kControl, "");
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = plain.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(plain.substr(start, nl - start));
  if (start < plain.size()) lines.push_back(plain.substr(start));
  return lines;
}

std::string MaskTimes(const std::string& line) {
  static const std::regex kStamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d(\\.\\d{6})?");
  return std::regex_replace(line, kStamp, "<time>");
}

// Takes the echo out of the screen's lines: the line after each step's
// prompt is what was typed there (nothing for the hidden key answer, and
// `shown` for one the editor cannot show as typed).
void TakeOutEcho(std::vector<std::string>& screen, const std::vector<Step>& steps,
                 const std::map<std::string, std::string>& shown = {}) {
  std::size_t at = 0;
  for (const Step& step : steps) {
    while (at < screen.size() && screen[at] != step.prompt) ++at;
    ASSERT_LT(at + 1, screen.size()) << "no echo after " << step.prompt;
    const bool hidden = step.prompt == "Enter new Key: ";
    const auto other = shown.find(step.keys);
    const std::string echo = hidden ? "" : other != shown.end() ? other->second : step.keys;
    EXPECT_EQ(screen[at + 1], echo) << "after " << step.prompt;
    screen.erase(screen.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    ++at;
  }
}

// Takes the lines of standard error out of the screen's lines: kessvald
// begins each with its name, which no line of standard output does in these
// sessions.
std::vector<std::string> TakeOutWarnings(std::vector<std::string>& screen) {
  std::vector<std::string> warnings;
  std::erase_if(screen, [&](const std::string& line) {
    if (!line.starts_with("kessvald: ")) return false;
    warnings.push_back(line);
    return true;
  });
  return warnings;
}

TEST_F(TerminalTest, SessionShowsTheSameLinesAsOnAPipe) {
  // Each prompt and the line answered there; the key answer is not echoed.
  const std::vector<Step> session = {
      {">>", "new"}, {"Name: ", "ann"}, {"[] Password: ", "p1"}, {"[] Site: ", "s1"},
      {"[] Login/User: ", "l1"}, {"[] Phone: ", "123"}, {"[] E-Mail: ", "a@b.c"},
      {"[] Comment: ", "c1"}, {"[] Description: ", "d1"},
      {">>", "new"}, {"Name: ", "bob"}, {"[] Password: ", "p1"}, {"[] Site: ", ""},
      {"[] Login/User: ", ""}, {"[] Phone: ", ""}, {"[] E-Mail: ", ""}, {"[] Comment: ", ""},
      {"[] Description: ", ""},
      {">>", "list"}, {">>", "1"}, {">>", "passlist"}, {">>", "maillist"},
      {">>", "timelist"}, {">>", "delete"}, {"Record num for delete: ", "2"},
      {">>", "list"}, {">>", "key"}, {"Enter new Key: ", "NEWKEY12"}, {">>", "exit"}};

  TempDir piped;
  std::string input;
  for (const Step& step : session) input += step.keys + "\n";
  const Outcome pipe = RunKessvald(piped.path(), input);
  ASSERT_EQ(pipe.status, 0) << pipe.err;

  Terminal t(dir_.path());
  for (const Step& step : session) {
    ASSERT_TRUE(t.WaitFor(step.prompt + "\r\n")) << t.Screen();
    t.Type(step.keys + "\r");
  }
  ASSERT_EQ(t.WaitExit(), 0) << t.Screen();

  std::vector<std::string> screen = ScreenLines(t.Screen());
  TakeOutEcho(screen, session);
  if (HasFatalFailure()) return;
  // Standard error shares the terminal; on the pipe it comes apart.
  EXPECT_EQ(TakeOutWarnings(screen), ScreenLines(pipe.err));
  std::vector<std::string> expected = ScreenLines(pipe.out);
  for (std::string& line : screen) line = MaskTimes(line);
  for (std::string& line : expected) line = MaskTimes(line);
  // The first line that differs says more than the two whole screens.
  const auto [ours, theirs] =
      std::mismatch(screen.begin(), screen.end(), expected.begin(), expected.end());
  EXPECT_TRUE(ours == screen.end() && theirs == expected.end())
      << "line " << (ours - screen.begin()) << ": terminal "
      << (ours == screen.end() ? "(end)" : *ours) << ", pipe "
      << (theirs == expected.end() ? "(end)" : *theirs) << "\n" << t.Screen();
}

// kessvald-tool set asks for the password with echo off, twice, and keeps
// it only when both answers agree.
TEST_F(TerminalTest, ToolSetAsksForThePasswordTwiceWithEchoOff) {
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"set", "Bank", "pswd"}, key);
    ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
    ASSERT_TRUE(t.EchoGoesOff());
    t.Type("s3cret\r");
    ASSERT_TRUE(t.WaitFor("Repeat password: ")) << t.Screen();
    ASSERT_TRUE(t.EchoGoesOff());
    t.Type("other\r");
    ASSERT_TRUE(t.WaitFor("the passwords do not match")) << t.Screen();
    EXPECT_EQ(t.WaitExit(), 1);
  }
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"set", "Bank", "pswd"}, key);
  for (const std::string_view prompt : {"Password: ", "Repeat password: "}) {
    ASSERT_TRUE(t.WaitFor(prompt)) << t.Screen();
    ASSERT_TRUE(t.EchoGoesOff());
    t.Type("s3cret\r");
  }
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.Screen().find("s3cret"), std::string::npos) << t.Screen();
  EXPECT_TRUE(t.Echoes());
  EXPECT_EQ(RunTool(dir_.path(), "", {.args = {"show", "Bank", "--field", "pswd"},
                                      .env = {{"KESSVALD_KEY", "keyAAAA1"}}})
                .out,
            "s3cret\n");
}

// set NAME otp asks for the secret with echo off; otp --qr draws its URI
// on the terminal, never as text.
TEST_F(TerminalTest, ToolOtpSecretHiddenAndDrawnAsAQrCode) {
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"set", "Bank", "otp"}, key);
    ASSERT_TRUE(t.WaitFor("TOTP secret or otpauth:// URI: ")) << t.Screen();
    ASSERT_TRUE(t.EchoGoesOff());
    t.Type("JBSWY3DPEHPK3PXP\r");
    EXPECT_EQ(t.WaitExit(), 0);
    EXPECT_EQ(t.Screen().find("JBSWY3DPEHPK3PXP"), std::string::npos) << t.Screen();
    EXPECT_TRUE(t.Echoes());
  }
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"otp", "Bank", "--qr"}, key);
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(t.Screen().find("JBSWY3DPEHPK3PXP"), std::string::npos) << t.Screen();
  // Rows of as many characters, light on dark, each ended by a reset.
  std::size_t rows = 0, width = 0;
  for (std::size_t at = 0; (at = t.Screen().find("\033[97;40m", at)) != std::string::npos; ++rows) {
    const std::size_t end = t.Screen().find("\033[0m\r\n", at);
    ASSERT_NE(end, std::string::npos) << t.Screen();
    const std::string row = t.Screen().substr(at + 8, end - at - 8);
    const auto columns = static_cast<std::size_t>(std::count_if(
        row.begin(), row.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (rows == 0) width = columns;
    EXPECT_EQ(columns, width) << "row " << rows;
    EXPECT_EQ(row.find_first_not_of(" \xe2\x96\x80\x84\x88"), std::string::npos) << row;
    at = end;
  }
  EXPECT_EQ(rows, (width + 1) / 2) << "square";
  EXPECT_GE(rows, 12u) << t.Screen();
}

// kessvald-tool delete asks first on a terminal, and deletes only on yes.
TEST_F(TerminalTest, ToolDeleteAsksFirst) {
  const RunOptions set = {.args = {"set", "Bank", "pswd"}, .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  ASSERT_EQ(RunTool(dir_.path(), "pw\n", set).status, 0);
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"delete", "Bank"}, key);
    Answer(t, "Delete \"Bank\"? [y/N] ", "n");
    ASSERT_TRUE(t.WaitFor("nothing deleted")) << t.Screen();
    EXPECT_EQ(t.WaitExit(), 1);
  }
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"delete", "Bank"}, key);
  Answer(t, "Delete \"Bank\"? [y/N] ", "y");
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(RunTool(dir_.path(), "", {.args = {"show", "Bank"}, .env = {{"KESSVALD_KEY", "keyAAAA1"}}})
                .status,
            1);
}

// A value typed on a terminal with white space at its ends, which the
// store would read back trimmed, is refused unless --trim trims it.
TEST_F(TerminalTest, ToolSetRefusesTypedSpacesAtTheEndsUnlessTrimmed) {
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  const struct {
    std::vector<const char*> args;
    const char* prompt;
    const char* typed;
    int status;
    const char* stored;  // by show --field, after the case
  } cases[] = {
      {{"set", "Bank", "login"}, "Login/User: ", "  jsmith ", 1, ""},
      {{"set", "Bank", "user", "--trim"}, "Login/User: ", "  jsmith ", 0, "jsmith\n"},
      {{"set", "Bank", "notes"}, "Comment: ", "a  note", 0, "a  note\n"},
      {{"set", "Bank", "comment"}, "Comment: ", "note\t", 1, "a  note\n"},
  };
  for (const auto& c : cases) {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, c.args, key);
    Answer(t, c.prompt, c.typed);
    if (c.status != 0) {
      EXPECT_TRUE(t.WaitFor("the value has white space at an end, which the store does not "
                            "keep")) << t.Screen();
    }
    EXPECT_EQ(t.WaitExit(), c.status) << c.typed;
    const std::string field = c.prompt[0] == 'L' ? "login" : "comment";
    EXPECT_EQ(RunTool(dir_.path(), "",
                      {.args = {"show", "Bank", "--field", field},
                       .env = {{"KESSVALD_KEY", "keyAAAA1"}}})
                  .out,
              c.stored)
        << c.typed;
  }
}

// generate --save asks before it replaces a stored password on a terminal,
// and replaces it only on yes.
TEST_F(TerminalTest, ToolGenerateAsksBeforeReplacingAPassword) {
  const RunOptions set = {.args = {"set", "Bank", "pswd"},
                          .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  ASSERT_EQ(RunTool(dir_.path(), "pw\n", set).status, 0);
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  const RunOptions show = {.args = {"show", "Bank", "--field", "password"},
                           .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"generate", "--save", "Bank"}, key);
    Answer(t, "Replace the password of \"Bank\"? [y/N] ", "n");
    ASSERT_TRUE(t.WaitFor("nothing saved")) << t.Screen();
    EXPECT_EQ(t.WaitExit(), 1);
  }
  EXPECT_EQ(RunTool(dir_.path(), "", show).out, "pw\n");
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"generate", "--save", "Bank", "--length", "16"},
             key);
  Answer(t, "Replace the password of \"Bank\"? [y/N] ", "y");
  ASSERT_TRUE(t.WaitFor("Saved the password of \"Bank\".")) << t.Screen();
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_EQ(RunTool(dir_.path(), "", show).out.size(), 17u);
}

// After the key prompt the terminal stays held: the answer to the question
// that follows shows once, echoed by the tool.
TEST_F(TerminalTest, ToolDeleteEchoesItsAnswerAfterTheKeyPrompt) {
  const RunOptions set = {.args = {"set", "Bank", "pswd"}, .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  ASSERT_EQ(RunTool(dir_.path(), "pw\n", set).status, 0);
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"delete", "Bank"});
  Answer(t, "Key: ", "keyAAAA1");
  Answer(t, "Delete \"Bank\"? [y/N] ", "yes");
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_TRUE(t.Screen().ends_with("Delete \"Bank\"? [y/N] yes\r\n")) << t.Screen();
  EXPECT_TRUE(t.Echoes());
}

// Without a clipboard program, clip writes the OSC 52 sequence to the
// terminal, and a detached child clears it later.
TEST_F(TerminalTest, ToolClipUsesOsc52OnATerminal) {
  const RunOptions set = {.args = {"set", "Bank", "pswd"}, .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  ASSERT_EQ(RunTool(dir_.path(), "s3cret\n", set).status, 0);
  // Started from a shell that outlives it, as at a prompt: the session
  // leader's exit would hang the terminal up before the clearing arrives.
  Terminal t(dir_.path(), "/bin/sh",
             {"-c", "\"$0\" clip Bank --seconds 1; echo \"status $?\"; sleep 30",
              KESSVALD_TOOL_BIN},
             {{"KESSVALD_KEY", "keyAAAA1"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(t.WaitFor("\033]52;c;czNjcmV0\a")) << t.Screen();  // base64 of s3cret
  EXPECT_TRUE(t.WaitFor("status 0")) << t.Screen();
  EXPECT_TRUE(t.WaitFor("\033]52;c;\a")) << t.Screen();
}


// --- Keys typed at any moment stay hidden ---

// When the key answer reaches the terminal, relative to the program.
enum class When { kDuringList, kAfterLastAnswer, kWithCommand, kAfterPrompt };

struct Timing {
  const char* name;
  When when;
};

constexpr Timing kTimings[] = {{"during a long list", When::kDuringList},
                               {"right after the last editor answer", When::kAfterLastAnswer},
                               {"in one write with the command", When::kWithCommand},
                               {"once the prompt shows", When::kAfterPrompt}};

class TypeAhead : public TerminalTest {
 protected:
  // A store of 1,000 records for a long list: one made on a pipe, the rest
  // copies of its folder holding the name alone.
  void SetUp() override {
    const Outcome seed = RunKessvald(dir_.path(), "new\nrec\npw\n\n\n\n\n\n\nexit\n");
    ASSERT_EQ(seed.status, 0) << seed.err;
    const fs::path store = dir_.path() / kStoreFolder;
    const fs::path record = fs::directory_iterator(store)->path();
    const fs::path name = record / (record.filename().string() + std::string(FieldOf("name").ext));
    for (int i = 1; i < 1000; ++i) {
      const fs::path copy = store / ("copy" + std::to_string(i));
      fs::create_directory(copy);
      fs::copy_file(name, copy / name.filename());
    }
  }

  // Gives "key" at ">>" and then `answer` (its keys, without Enter), as
  // `when` says; the editor makes a new record named `record` before.
  void GiveKey(Terminal& t, When when, std::string_view answer, std::string_view record) {
    const std::string key = Cat({"key", kEnter, answer});
    switch (when) {
      case When::kDuringList:
        Command(t, "list");
        // The editor ends the line once it has taken it: list is under way.
        ASSERT_TRUE(t.WaitFor("list\r\n")) << t.Screen();
        t.Type(key);
        return;
      case When::kAfterLastAnswer:
        Command(t, "new");
        Answer(t, "Name: \r\n", record);
        Answer(t, "[] Password: \r\n", Cat({"p1", kBlankFields.substr(1)}));
        ASSERT_TRUE(t.WaitFor("[] Description: \r\n")) << t.Screen();
        t.Type("d1\r");
        ASSERT_TRUE(t.WaitFor("d1\r\n")) << t.Screen();
        t.Type(key);
        return;
      case When::kWithCommand:
        ASSERT_TRUE(t.WaitFor(kCommandPrompt)) << t.Screen();
        t.Type(key);
        return;
      case When::kAfterPrompt:
        Command(t, "key");
        ASSERT_TRUE(t.WaitFor("Enter new Key: \r\n")) << t.Screen();
        t.Type(answer);
        return;
    }
  }
};

// The key "SECRET01" typed with the editing keys a hidden answer takes.
struct KeyKeys {
  const char* name;
  std::string keys;
};

const KeyKeys kKeyKeys[] = {
    {"plain", "SECRET01"},
    {"Backspace", "SECRET0X\x7f" "1"},
    {"Ctrl-H", "SECRET0X\b1"},
    {"Ctrl-U", "JUNKJUNK\x15SECRET01"},
    {"Ctrl-W", "SECRET01 JUNK\x17\x7f"},
};

TEST_F(TypeAhead, KeyIsNeverShownAndTakesEffect) {
  int run = 0;
  for (const Timing& timing : kTimings) {
    for (const KeyKeys& typed : kKeyKeys) {
      SCOPED_TRACE(std::string(timing.name) + ", " + typed.name);
      // A record of this run's own, written under the new key, shows that
      // it took effect.
      const std::string after = "after" + std::to_string(++run);
      {
        Terminal t(dir_.path());
        GiveKey(t, timing.when, Cat({typed.keys, kEnter}), "before" + std::to_string(run));
        t.Type(Cat({"new\r", after, "\rpw2\r", kBlankFields, "exit\r"}));
        ASSERT_EQ(t.WaitExit(), 0) << t.Screen();
        for (const char* part : {"SECRET", "JUNK"})
          EXPECT_EQ(t.Screen().find(part), std::string::npos) << t.Screen();
        // The name typed ahead of its prompt shows once, drawn by the editor.
        const std::size_t shown = t.Screen().find(after);
        ASSERT_NE(shown, std::string::npos) << t.Screen();
        EXPECT_EQ(t.Screen().find(after, shown + 1), std::string::npos) << t.Screen();
        EXPECT_TRUE(t.Echoes());
      }
      const Outcome shown = RunKessvald(dir_.path(), after + "\nexit\n", {.args = {"SECRET01"}});
      EXPECT_NE(shown.out.find("\nPassword: pw2\n"), std::string::npos) << shown.out;
    }
  }
}

// Ctrl-D ends input at the key prompt whenever it is typed, as it does at
// every other prompt, and shows nothing.
TEST_F(TypeAhead, CtrlDEndsInputAtTheKeyPrompt) {
  for (const Timing& timing : kTimings) {
    SCOPED_TRACE(timing.name);
    Terminal t(dir_.path());
    GiveKey(t, timing.when, kEndOfInput, timing.name);
    EXPECT_EQ(t.WaitExit(), 0) << t.Screen();
    EXPECT_TRUE(t.Screen().ends_with("Enter new Key: \r\n\r\n")) << t.Screen();
  }
}

// kessvald-tool's hidden answers, typed ahead of their prompts with editing
// keys: the repeated key or password comes before its prompt shows.
TEST_F(TerminalTest, ToolSecretsTypedAheadAreHiddenAndEdited) {
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  const RunOptions show = {.args = {"show", "Bank", "--field", "pswd"},
                           .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  {
    // The store key and both passwords in one write after "Key: ".
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"set", "Bank", "pswd"});
    ASSERT_TRUE(t.WaitFor("Key: ")) << t.Screen();
    t.Type("keyAAAA1\rs3cX\x7fret\rJUNK\x15s3cret\r");
    EXPECT_EQ(t.WaitExit(), 0) << t.Screen();
    for (const char* part : {"keyAAAA", "s3c", "JUNK"})
      EXPECT_EQ(t.Screen().find(part), std::string::npos) << t.Screen();
    EXPECT_TRUE(t.Echoes());
  }
  EXPECT_EQ(RunTool(dir_.path(), "", show).out, "s3cret\n");
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"rekey"}, key);
    ASSERT_TRUE(t.WaitFor("New key: ")) << t.Screen();
    t.Type("NEWKEY1X\b2\rNEWKEY12 JUNK\x17\x7f\r");
    EXPECT_EQ(t.WaitExit(), 0) << t.Screen();
    for (const char* part : {"NEWKEY", "JUNK"})
      EXPECT_EQ(t.Screen().find(part), std::string::npos) << t.Screen();
  }
  RunOptions show_new = show;
  show_new.env = {{"KESSVALD_KEY", "NEWKEY12"}};
  EXPECT_EQ(RunTool(dir_.path(), "", show_new).out, "s3cret\n");
}

// --- Every character a pipe keeps, the terminal keeps ---

// The field files of a store, but the time stamps: the cipher adds nothing
// of its own, so equal values are equal files.
std::map<std::string, std::string> StoredFields(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir / kStoreFolder)) {
    if (!entry.is_regular_file() || entry.path().extension() == FieldOf("time").ext) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), dir).string()] = std::string(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST_F(TerminalTest, EveryCharacterIsStoredAsOnAPipe) {
  const std::pair<const char*, std::string> kCharacters[] = {
      {"Tab", "\t"},           {"U+0085", "\xc2\x85"}, {"U+0088", "\xc2\x88"},
      {"U+009F", "\xc2\x9f"},  {"U+00A0", "\xc2\xa0"}, {"U+2028", "\xe2\x80\xa8"}};
  for (const auto& [name, c] : kCharacters) {
    SCOPED_TRACE(name);
    const std::string record = "x" + c + "y", password = "p" + c + "q";
    TempDir piped, typed;
    const Outcome pipe = RunKessvald(
        piped.path(), "new\n" + record + "\n" + password + "\n\n\n\n\n\n\nexit\n");
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    Terminal t(typed.path());
    Command(t, "new");
    Answer(t, "Name: \r\n", record);
    Answer(t, "[] Password: \r\n", Cat({password, kBlankFields}));
    ASSERT_TRUE(t.WaitFor("Record added/updated.")) << t.Screen();
    Command(t, "exit");
    ASSERT_EQ(t.WaitExit(), 0) << t.Screen();
    EXPECT_EQ(StoredFields(typed.path()), StoredFields(piped.path()));
  }
}

// An unknown terminal type: nothing is printed before the banner, and lines
// are still edited.
TEST_F(TerminalTest, UnknownTerminalTypeIsEditedSilently) {
  {
    Terminal t(dir_.path(), KESSVALD_BIN, {}, {{"TERM", "nonexistent-term"}});
    Command(t, "new");
    Answer(t, "Name: \r\n", Cat({"ac", kLeft, "b"}));
    Answer(t, "[] Password: \r\n", Cat({"pw", kBlankFields}));
    ASSERT_TRUE(t.WaitFor("Record added/updated.")) << t.Screen();
    Command(t, "exit");
    ASSERT_EQ(t.WaitExit(), 0);
    EXPECT_TRUE(t.Screen().starts_with(Cat({gLine, "\r\n"}))) << t.Screen();
  }
  EXPECT_NE(RunKessvald(dir_.path(), "list\nexit\n").out.find(" 0001. abc\n"), std::string::npos);
}

// --- The terminal is left as it was found ---

// The modes a fresh pseudo-terminal starts with.
termios FreshModes() {
  int master = -1, slave = -1;
  termios modes{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  const int got = tcgetattr(slave, &modes);
  close(slave);
  close(master);
  if (got != 0) throw std::runtime_error("tcgetattr failed");
  return modes;
}

std::string ShowModes(const termios& m) {
  char text[96];
  std::snprintf(text, sizeof text, "iflag %x oflag %x cflag %x lflag %x", m.c_iflag, m.c_oflag,
                m.c_cflag, m.c_lflag);
  return text;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

struct StartingModes {
  const char* name;
  tcflag_t set, clear;  // local modes, from a fresh terminal's
};

void PrintTo(const StartingModes& m, std::ostream* os) { *os << m.name; }

// One way to end a run: what is typed at which prompt, then a signal or
// none (0), and the exit status.
struct Ending {
  const char* name;
  std::vector<Step> steps;
  int signal;
  int status;
};

class ModesAfter : public ::testing::TestWithParam<StartingModes> {
 protected:
  void Check(const char* program, const std::vector<const char*>& args,
             const std::vector<std::pair<const char*, const char*>>& env,
             const std::vector<Ending>& endings) {
    termios before = FreshModes();
    before.c_lflag = (before.c_lflag | GetParam().set) & ~GetParam().clear;
    for (const Ending& ending : endings) {
      SCOPED_TRACE(ending.name);
      TempDir dir;
      Terminal t(dir.path(), program, args, env, &before);
      for (const Step& step : ending.steps) {
        ASSERT_TRUE(t.WaitFor(step.prompt)) << t.Screen();
        t.Type(step.keys);
      }
      if (ending.signal != 0) t.Signal(ending.signal);
      EXPECT_EQ(t.WaitExit(), ending.status) << t.Screen();
      const termios after = t.Modes();
      EXPECT_TRUE(SameModes(after, before))
          << "before: " << ShowModes(before) << "; after: " << ShowModes(after);
    }
  }
};

TEST_P(ModesAfter, Kessvald) {
  const std::vector<Ending> endings = {
      {"exit", {{kPrompt, kExit}}, 0, 0},
      {"Ctrl-D at >>", {{kPrompt, "\x04"}}, 0, 0},
      {"Ctrl-D at Name", {{kPrompt, "new\r"}, {"Name: \r\n", "\x04"}}, 0, 0},
      {"Ctrl-D at a field",
       {{kPrompt, "new\r"}, {"Name: \r\n", "rec\r"}, {"[] Password: \r\n", "\x04"}}, 0, 0},
      {"Ctrl-D at delete", {{kPrompt, "delete\r"}, {"Record num for delete: \r\n", "\x04"}}, 0, 0},
      {"Ctrl-D at key", {{kPrompt, "key\r"}, {"Enter new Key: \r\n", "\x04"}}, 0, 0},
      {"stop word", {{kPrompt, "new\r"}, {"Name: \r\n", "stop\r"}}, 0, 0},
      {"SIGTERM at >>", {{kPrompt, ""}}, SIGTERM, 128 + SIGTERM},
      {"SIGTERM at key", {{kPrompt, "key\r"}, {"Enter new Key: \r\n", ""}}, SIGTERM,
       128 + SIGTERM},
      {"SIGHUP at Name", {{kPrompt, "new\r"}, {"Name: \r\n", ""}}, SIGHUP, 128 + SIGHUP}};
  Check(KESSVALD_BIN, {}, {}, endings);
}

TEST_P(ModesAfter, Tool) {
  const std::vector<Ending> endings = {
      // An empty key: the default; there is no store to check.
      {"key given", {{"Key: ", "\r"}}, 0, 1},
      {"Ctrl-D at Key", {{"Key: ", "\x04"}}, 0, 2},
      {"SIGTERM at Key", {{"Key: ", ""}}, SIGTERM, 128 + SIGTERM},
      {"SIGINT at Key", {{"Key: ", ""}}, SIGINT, 128 + SIGINT}};
  Check(KESSVALD_TOOL_BIN, {"check"}, {}, endings);
}

INSTANTIATE_TEST_SUITE_P(
    StartingModes, ModesAfter,
    ::testing::Values(StartingModes{"default", 0, 0}, StartingModes{"no_echoctl", 0, ECHOCTL},
                      StartingModes{"noflsh", NOFLSH, 0}, StartingModes{"no_iexten", 0, IEXTEN}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Slips under a wrong key or with no name, on a pipe and a terminal ---

// Seeds a store in a folder through kessvald on a pipe.
using Seed = void (*)(const fs::path& dir);

void Seeded(const fs::path& dir, const std::vector<std::string>& args, std::string_view input) {
  const Outcome o = RunKessvald(dir, input, {.args = args});
  ASSERT_EQ(o.status, 0) << o.err;
}

void NoStore(const fs::path&) {}
void EmptyStore(const fs::path& dir) { fs::create_directory(dir / "bin"); }
// "Bank", password "old", under the default key.
void BankStore(const fs::path& dir) { Seeded(dir, {}, "new\nBank\nold\n\n\n\n\n\n\nexit\n"); }
// A record named "exit", under the default key.
void ExitStore(const fs::path& dir) { Seeded(dir, {}, "new\nexit\n"); }
// "Bank" under the default key and "Mail" under otherkey.
void MixedStore(const fs::path& dir) {
  BankStore(dir);
  Seeded(dir, {"otherkey"}, "new\nMail\n\n\n\n\n\n\n\nexit\n");
}
// A slot folder holding a password and no name: the rest of a save cut short.
void NamelessStore(const fs::path& dir) {
  const std::string slot(32, 'a');
  fs::create_directories(dir / "bin" / slot);
  WriteFile(dir / "bin" / slot / (slot + ".pbp"), std::string(8, 'x'));
}

// Every file and folder under dir with its bytes, to tell whether a session
// stored anything.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(dir / "bin")) return tree;
  for (const auto& e : fs::recursive_directory_iterator(dir / "bin"))
    tree[fs::relative(e.path(), dir).string()] = e.is_directory() ? "<folder>" : Slurp(e.path());
  return tree;
}

// Marks a line of the expected output that goes to standard error.
const std::string kErr = "2>";

struct SlipCase {
  std::string name;
  Seed seed;
  std::vector<std::string> args = {};     // kessvald's own
  std::vector<std::pair<std::string, std::string>> env = {};
  std::vector<Step> steps = {};           // each prompt (a whole line) and the line typed there
  std::vector<std::string> output = {};   // every line, those of standard error after kErr
  const char* stored = nullptr;           // a record the session stores, readable under args;
                                          // none: the store is left as it was
};

void PrintTo(const SlipCase& c, std::ostream* os) { *os << c.name; }

const std::string kRuleLine(69, '-');
const std::string kWrongKeyWarning =
    kErr + "kessvald: the key reads no record name of this store; wrong key?";
const std::string kDefaultKeyWarning =
    kErr + "kessvald: the store is made under the built-in default key.";

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The start-up screens over a store, with `list` as the master list.
std::vector<std::string> StartWith(std::vector<std::string> list) {
  return Join({ScreenLines(Banner()), {""}, list, {""}});
}

const std::vector<std::string> kDialog = {kRuleLine, "New/update record", kRuleLine, "Name: "};

// The editor run through with every field kept, from the name on.
std::vector<Step> KeepEveryField(const std::string& command, const std::string& name) {
  std::vector<Step> steps = {{">>", command}, {"Name: ", name}};
  for (const Field& f : kFields)
    if (f.key != "name" && f.key != "time") steps.push_back({"[] " + std::string(f.label), ""});
  return steps;
}

std::vector<std::string> KeptEveryField() {
  std::vector<std::string> lines = kDialog;
  for (const Field& f : kFields)
    if (f.key != "name" && f.key != "time") lines.push_back("[] " + std::string(f.label));
  return Join({lines, {kRuleLine, "Record added/updated.", ""}});
}

class Slips : public ::testing::TestWithParam<SlipCase> {
 protected:
  // Checks the store after a session, against `before`.
  void CheckStore(const fs::path& dir, const std::map<std::string, std::string>& before) {
    const SlipCase& c = GetParam();
    if (c.stored == nullptr) {
      EXPECT_EQ(Tree(dir), before) << "the session stored something";
      return;
    }
    if (*c.stored == '\0') return;
    const Outcome shown = RunKessvald(dir, std::string(c.stored) + "\nexit\n", {.args = c.args});
    EXPECT_NE(shown.out.find("\nName: " + std::string(c.stored) + "\n"), std::string::npos)
        << shown.out;
  }
};

// The output with the lines of one stream only.
std::vector<std::string> Stream(const std::vector<std::string>& output, bool errors) {
  std::vector<std::string> lines;
  for (const std::string& line : output)
    if (line.starts_with(kErr) == errors) lines.push_back(errors ? line.substr(kErr.size()) : line);
  return lines;
}

TEST_P(Slips, OnAPipe) {
  const SlipCase& c = GetParam();
  TempDir dir;
  c.seed(dir.path());
  if (HasFatalFailure()) return;
  const auto before = Tree(dir.path());
  std::string input;
  for (const Step& step : c.steps) input += step.keys + "\n";
  const Outcome o = RunKessvald(dir.path(), input, {.args = c.args, .env = c.env});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, Lines(Stream(c.output, false)));
  EXPECT_EQ(o.err, Lines(Stream(c.output, true)));
  CheckStore(dir.path(), before);
}

TEST_P(Slips, OnATerminal) {
  const SlipCase& c = GetParam();
  TempDir dir;
  c.seed(dir.path());
  if (HasFatalFailure()) return;
  const auto before = Tree(dir.path());
  std::vector<const char*> args;
  for (const std::string& a : c.args) args.push_back(a.c_str());
  std::vector<std::pair<const char*, const char*>> env;
  for (const auto& [name, value] : c.env) env.emplace_back(name.c_str(), value.c_str());
  {
    Terminal t(dir.path(), KESSVALD_BIN, args, env);
    for (const Step& step : c.steps) {
      ASSERT_TRUE(t.WaitFor(step.prompt + "\r\n")) << t.Screen();
      t.Type(step.keys + "\r");
    }
    ASSERT_EQ(t.WaitExit(), 0) << t.Screen();
    std::vector<std::string> screen = ScreenLines(t.Screen());
    // The editor shows a byte that is not UTF-8 as the replacement character.
    TakeOutEcho(screen, c.steps, {{"B\xe4" "ck", "B\xEF\xBF\xBD" "ck"}});
    std::vector<std::string> expected;
    for (const std::string& line : c.output)
      expected.push_back(line.starts_with(kErr) ? line.substr(kErr.size()) : line);
    EXPECT_EQ(screen, expected) << t.Screen();
  }
  CheckStore(dir.path(), before);
}

std::vector<SlipCase> WrongKeyCases() {
  std::vector<SlipCase> cases;
  const auto bank_start = StartWith({" 0001. ", kWrongKeyWarning});
  for (const std::string command : {"new", "edit"}) {
    const std::string word = command == "new" ? "New" : "Edit";
    // The name of a record stored under another key: refused, nothing stored.
    cases.push_back({.name = word + "ExistingName", .seed = BankStore, .args = {"otherkey"},
                     .steps = {{">>", command}, {"Name: ", "Bank"}, {">>", "exit"}},
                     .output = Join({bank_start, {">>"}, kDialog,
                                     {"Record saving error [key].", ">>"}})});
    // A new name: stored under the key of the run, as always.
    std::vector<Step> steps = KeepEveryField(command, "Mail");
    steps.push_back({">>", "exit"});
    cases.push_back({.name = word + "NewName", .seed = BankStore, .args = {"otherkey"},
                     .steps = steps,
                     .output = Join({bank_start, {">>"}, KeptEveryField(), {">>"}}),
                     .stored = "Mail"});
  }
  // A stop word is refused as any other name, and still ends the program.
  cases.push_back({.name = "StopWordExistingName", .seed = ExitStore, .args = {"otherkey"},
                   .steps = {{">>", "new"}, {"Name: ", "exit"}},
                   .output = Join({StartWith({" 0001. ", kWrongKeyWarning}), {">>"}, kDialog,
                                   {"Record saving error [key]."}})});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(WrongKey, Slips, ::testing::ValuesIn(WrongKeyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty or "-" name ends the dialog as an invalid line does.
std::vector<SlipCase> NameAnswerCases() {
  const struct {
    const char* name;
    std::string typed;
    std::vector<std::string> said;
  } answers[] = {{"Empty", "", {}},
                 {"Dash", "-", {}},
                 {"InvalidLine", "B\xe4" "ck", {"Input ignored: not valid UTF-8."}}};
  std::vector<SlipCase> cases;
  for (const std::string command : {"new", "edit"})
    for (const auto& a : answers)
      cases.push_back({.name = (command == "new" ? "New" : "Edit") + std::string(a.name),
                       .seed = BankStore,
                       .steps = {{">>", command}, {"Name: ", a.typed}, {">>", "list"},
                                 {">>", "exit"}},
                       .output = Join({StartWith({" 0001. Bank"}), {">>"}, kDialog, a.said,
                                       {">>", " 0001. Bank", ">>"}})});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(NameAnswer, Slips, ::testing::ValuesIn(NameAnswerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The lines on standard error, and where they are not given.
INSTANTIATE_TEST_SUITE_P(
    Warning, Slips,
    ::testing::Values(
        SlipCase{.name = "StoreMadeUnderTheBuiltInKey", .seed = NoStore,
                 .steps = {{">>", "exit"}},
                 .output = Join({ScreenLines(Banner()),
                                 {"Dir \"bin\" create.", kDefaultKeyWarning, "", "", ">>"}}),
                 .stored = ""},
        SlipCase{.name = "StoreMadeUnderAGivenKey", .seed = NoStore, .args = {"otherkey"},
                 .steps = {{">>", "exit"}},
                 .output = Join({ScreenLines(Banner()), {"Dir \"bin\" create.", "", "", ">>"}}),
                 .stored = ""},
        SlipCase{.name = "StoreMadeUnderTheKeySetting", .seed = NoStore,
                 .env = {{"KESSVALD_DEFAULT_KEY", "otherkey"}}, .steps = {{">>", "exit"}},
                 .output = Join({ScreenLines(Banner()), {"Dir \"bin\" create.", "", "", ">>"}}),
                 .stored = ""},
        // An existing store under the built-in key is no news.
        SlipCase{.name = "EmptyStoreUnderTheBuiltInKey", .seed = EmptyStore,
                 .steps = {{">>", "exit"}}, .output = Join({StartWith({}), {">>"}})},
        SlipCase{.name = "KeyThatReadsSomeName", .seed = MixedStore, .args = {"otherkey"},
                 .steps = {{">>", "exit"}},
                 .output = Join({StartWith({" 0001. ", " 0002. Mail"}), {">>"}})},
        SlipCase{.name = "NoNamedRecord", .seed = NamelessStore, .args = {"otherkey"},
                 .steps = {{">>", "exit"}}, .output = Join({StartWith({" 0001. "}), {">>"}})},
        // After "key": a key that reads no name, an empty answer that keeps
        // it, the right key, and one too short to read anything.
        SlipCase{.name = "AfterKey", .seed = BankStore,
                 .steps = {{">>", "key"}, {"Enter new Key: ", "otherkey"},
                           {">>", "key"}, {"Enter new Key: ", ""},
                           {">>", "key"}, {"Enter new Key: ", "kessvald"},
                           {">>", "key"}, {"Enter new Key: ", "short"},
                           {">>", "exit"}},
                 .output = Join({StartWith({" 0001. Bank"}),
                                 {">>", "Enter new Key: ", kWrongKeyWarning,
                                  ">>", "Enter new Key: ",
                                  ">>", "Enter new Key: ",
                                  ">>", "Enter new Key: ", kWrongKeyWarning, ">>"}})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

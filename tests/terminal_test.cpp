// Runs kessvald and kessvald-tool on a pseudo-terminal and types at them as
// a user would: line editing, the command history, and hidden key answers.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// The program under test on the slave side of a pseudo-terminal; the test
// holds the master side. No KESSVALD_* key variable is inherited: `env`
// names the ones the program gets.
class Terminal {
 public:
  explicit Terminal(const fs::path& dir, const char* program = KESSVALD_BIN,
                    std::vector<const char*> args = {},
                    const std::vector<std::pair<const char*, const char*>>& env = {}) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    args.insert(args.begin(), program);
    args.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      setenv("TERM", "xterm", 1);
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
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ReadSome(Clock::now() + std::chrono::milliseconds(50));
    }
    return -1;
  }

  // True when the terminal echoes input, as the program has left it.
  bool Echoes() const {
    termios modes{};
    if (tcgetattr(master_, &modes) != 0) throw std::runtime_error("tcgetattr failed");
    return (modes.c_lflag & ECHO) != 0;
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
  EXPECT_FALSE(t.Echoes());
  t.Type(kEnter);  // empty: the built-in default
  ASSERT_TRUE(t.WaitFor(unreadable)) << t.Screen();
  EXPECT_EQ(t.WaitExit(), 1);
  EXPECT_TRUE(t.Echoes());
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

// The tool shows its prompt a moment before it turns echo off: a test that
// types at once could see its answer echoed. Waits until echo is off.
bool EchoGoesOff(const Terminal& t) {
  for (int i = 0; i < 1000 && t.Echoes(); ++i) std::this_thread::sleep_for(10ms);
  return !t.Echoes();
}

// kessvald-tool set asks for the password with echo off, twice, and keeps
// it only when both answers agree.
TEST_F(TerminalTest, ToolSetAsksForThePasswordTwiceWithEchoOff) {
  const std::vector<std::pair<const char*, const char*>> key = {{"KESSVALD_KEY", "keyAAAA1"}};
  {
    Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"set", "Bank", "pswd"}, key);
    ASSERT_TRUE(t.WaitFor("Password: ")) << t.Screen();
    ASSERT_TRUE(EchoGoesOff(t));
    t.Type("s3cret\r");
    ASSERT_TRUE(t.WaitFor("Repeat password: ")) << t.Screen();
    ASSERT_TRUE(EchoGoesOff(t));
    t.Type("other\r");
    ASSERT_TRUE(t.WaitFor("the passwords do not match")) << t.Screen();
    EXPECT_EQ(t.WaitExit(), 1);
  }
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"set", "Bank", "pswd"}, key);
  for (const std::string_view prompt : {"Password: ", "Repeat password: "}) {
    ASSERT_TRUE(t.WaitFor(prompt)) << t.Screen();
    ASSERT_TRUE(EchoGoesOff(t));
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

// Without a clipboard program, clip writes the OSC 52 sequence to the
// terminal, and a detached child clears it later.
TEST_F(TerminalTest, ToolClipUsesOsc52OnATerminal) {
  const RunOptions set = {.args = {"set", "Bank", "pswd"}, .env = {{"KESSVALD_KEY", "keyAAAA1"}}};
  ASSERT_EQ(RunTool(dir_.path(), "s3cret\n", set).status, 0);
  Terminal t(dir_.path(), KESSVALD_TOOL_BIN, {"clip", "Bank", "--seconds", "1"},
             {{"KESSVALD_KEY", "keyAAAA1"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  ASSERT_TRUE(t.WaitFor("\033]52;c;czNjcmV0\a")) << t.Screen();  // base64 of s3cret
  EXPECT_EQ(t.WaitExit(), 0);
  EXPECT_TRUE(t.WaitFor("\033]52;c;\a")) << t.Screen();
}

}  // namespace

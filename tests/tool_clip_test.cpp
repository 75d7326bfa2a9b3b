// kessvald-tool clip with a fake xclip first on PATH that keeps the
// clipboard in a file and logs every call with the time it came: what was
// copied, that the value never shows on a command line or in the
// environment, and that the detached clearer asks only after the seconds
// given, and clears only what it copied. This process adopts the clearer
// once the tool has exited, so a test waits for it to end rather than for a
// moment.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1";

// Logs "TIME paste ARGS" and prints the clipboard file, or copies its input
// to that file and logs "TIME copy ARGS: VALUE"; logs any KESSVALD_
// variable it was given. A paste waits until the file "go" exists, so that
// a test changes the clipboard before the clearer reads it.
constexpr std::string_view kFakeXclip = R"sh(#!/bin/sh
at=$(date +%s.%N)
d=$(dirname "$0")
env | grep '^KESSVALD_' >> "$d/log"
case " $* " in
  *" -out "*) echo "$at paste $*" >> "$d/log"
     n=0
     while [ ! -e "$d/go" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
     cat "$d/clipboard" ;;
  *) cat > "$d/clipboard.new" && mv "$d/clipboard.new" "$d/clipboard"
     echo "$at copy $*: $(cat "$d/clipboard")" >> "$d/log" ;;
esac
)sh";

// A tmux that keeps its buffers as files: logs each call's arguments, and
// the input of load-buffer on a line of its own; show-buffer waits for
// "go" as the fake xclip's paste does.
constexpr std::string_view kFakeTmux = R"sh(#!/bin/sh
at=$(date +%s.%N)
d=$(dirname "$0")
env | grep '^KESSVALD_' >> "$d/log"
echo "$at tmux $*" >> "$d/log"
case "$1 $2 $4" in
  "load-buffer -b -") cat > "$d/buffer.$3"
     echo "$at input: $(cat "$d/buffer.$3")" >> "$d/log" ;;
  "show-buffer -b "*)
     n=0
     while [ ! -e "$d/go" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
     cat "$d/buffer.$3" ;;
  "delete-buffer -b "*) rm "$d/buffer.$3" ;;
  *) exit 1 ;;
esac
)sh";

// One call of the fake: when it came, in seconds, and what it was asked.
struct Call {
  double at = -1;
  std::string what;
};

class Clip : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    SaveRecord(dir_.path(), kA, "My Bank",
               {{"name", "My Bank"}, {"pswd", "s3cret pw"}, {"login", "jsmith"}});
    fs::create_directory(bin_);
    WriteFile(bin_ / "xclip", kFakeXclip);
    fs::permissions(bin_ / "xclip", fs::perms::owner_all);
    WriteFile(bin_ / "tmux", kFakeTmux);
    fs::permissions(bin_ / "tmux", fs::perms::owner_all);
  }

  void TearDown() override {
    Go();
    WaitForDetached();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  RunOptions Options(std::vector<std::string> args, std::string_view display = ":99",
                     std::string_view tmux = "") {
    RunOptions o = WithKeys(kA, {}, std::move(args));
    o.env.emplace_back("PATH", bin_.string() + ":" + std::getenv("PATH"));
    o.env.emplace_back("DISPLAY", display);
    o.env.emplace_back("WAYLAND_DISPLAY", "");
    o.env.emplace_back("TMUX", tmux);
    return o;
  }

  Outcome Tool(std::vector<std::string> args, std::string_view display = ":99",
               std::string_view tmux = "") {
    return RunIn(ToolBinary(), dir_.path(), "", Options(std::move(args), display, tmux));
  }

  // Lets the clearer's paste go on.
  void Go() { WriteFile(bin_ / "go", ""); }

  // Waits for the processes the tool left behind, which this one adopted
  // when it exited, to end; returns how many there were, or -1 when one
  // still runs after a minute.
  static int WaitForDetached() {
    int ended = 0;
    for (int tries = 0; tries < 6000; ++tries) {
      const pid_t pid = waitpid(-1, nullptr, WNOHANG);
      if (pid < 0) return ended;
      if (pid > 0) {
        ++ended;
        continue;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  std::vector<Call> Calls() {
    std::vector<Call> calls;
    std::istringstream log(Slurp(bin_ / "log"));
    for (std::string line; std::getline(log, line);) {
      const std::size_t space = line.find(' ');
      if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])) ||
          space == std::string::npos) {
        calls.push_back({-1, line});
      } else {
        calls.push_back({std::stod(line.substr(0, space)), line.substr(space + 1)});
      }
    }
    return calls;
  }

  // The log without the times, a call a line.
  std::string Asked() {
    std::string asked;
    for (const Call& c : Calls()) asked += c.what + "\n";
    return asked;
  }

  // Checks that call `later` came at least `seconds` after call `first`.
  void ExpectApart(std::size_t first, std::size_t later, double seconds) {
    const std::vector<Call> calls = Calls();
    ASSERT_LT(later, calls.size()) << Slurp(bin_ / "log");
    EXPECT_GE(calls[later].at - calls[first].at, seconds) << Slurp(bin_ / "log");
  }

  TempDir dir_, fake_;
  fs::path bin_ = fake_.path() / "bin";
};

const std::string kCopy = "copy -selection clipboard -in: ",
                  kPaste = "paste -selection clipboard -out\n";

TEST_F(Clip, CopiesThePasswordThroughAPipeAndClearsItLater) {
  const Outcome got = Tool({"clip", "My Bank", "--seconds", "2"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "Copied the password of \"My Bank\"; clears in 2 seconds.\n");
  // The tool is back at once; the clipboard is cleared by the child later.
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "s3cret pw");
  Go();
  ASSERT_EQ(WaitForDetached(), 1);
  EXPECT_EQ(Asked(), kCopy + "s3cret pw\n" + kPaste + kCopy + "\n");
  ExpectApart(0, 1, 2);
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "");
}

TEST_F(Clip, LeavesAClipboardThatWasChangedSince) {
  ASSERT_EQ(Tool({"clip", "My Bank", "--field", "login", "--seconds", "1"}).status, 0);
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "jsmith");
  WriteFile(bin_ / "clipboard", "copied by someone else");
  Go();
  ASSERT_EQ(WaitForDetached(), 1);
  EXPECT_EQ(Asked(), kCopy + "jsmith\n" + kPaste);
  ExpectApart(0, 1, 1);
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "copied by someone else");
}

TEST_F(Clip, SecondsFromTheEnvironment) {
  RunOptions o = Options({"clip", "My Bank"});
  o.env.emplace_back("KESSVALD_CLIP_TIME", "1");
  const Outcome got = RunIn(ToolBinary(), dir_.path(), "", o);
  EXPECT_EQ(got.err, "Copied the password of \"My Bank\"; clears in 1 seconds.\n");
  Go();
  ASSERT_EQ(WaitForDetached(), 1);
  const std::string cleared = kCopy + "s3cret pw\n" + kPaste + kCopy + "\n";
  EXPECT_EQ(Asked(), cleared);
  ExpectApart(0, 1, 1);

  o.env.back().second = "soon";
  const Outcome bad = RunIn(ToolBinary(), dir_.path(), "", o);
  EXPECT_EQ(bad.err, "KESSVALD_CLIP_TIME must be a number of seconds from 1 to 86400\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(WaitForDetached(), 0);
  EXPECT_EQ(Asked(), cleared);
  // Other commands do not read the setting.
  o.args = {"show", "My Bank", "--field", "login"};
  EXPECT_EQ(RunIn(ToolBinary(), dir_.path(), "", o).out, "jsmith\n");
}

// Inside tmux, with no desktop clipboard, the value goes to a buffer of its
// own through standard input, and that buffer is deleted when the time is
// up; with a desktop clipboard, that is used as before.
TEST_F(Clip, InsideTmuxANamedBufferDeletedLater) {
  constexpr std::string_view kTmux = "/tmp/tmux-0/default,1234,0";
  const Outcome got = Tool({"clip", "My Bank", "--seconds", "1"}, "", kTmux);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "Copied the password of \"My Bank\" to tmux buffer \"kessvald\"; clears in 1 seconds.\n");
  EXPECT_EQ(Slurp(bin_ / "buffer.kessvald"), "s3cret pw");
  Go();
  ASSERT_EQ(WaitForDetached(), 1);
  EXPECT_EQ(Asked(), "tmux load-buffer -b kessvald -\ninput: s3cret pw\n"
                     "tmux show-buffer -b kessvald\ntmux delete-buffer -b kessvald\n");
  ExpectApart(0, 2, 1);
  EXPECT_FALSE(fs::exists(bin_ / "buffer.kessvald"));

  fs::remove(bin_ / "log");
  const Outcome x = Tool({"clip", "My Bank", "--seconds", "1"}, ":99", kTmux);
  EXPECT_EQ(x.err, "Copied the password of \"My Bank\"; clears in 1 seconds.\n");
  ASSERT_EQ(WaitForDetached(), 1);
  EXPECT_EQ(Asked(), kCopy + "s3cret pw\n" + kPaste + kCopy + "\n");
}

// A buffer of that name that holds another value when the time is up was
// set since, by another clip or by hand: it stays.
TEST_F(Clip, InsideTmuxLeavesABufferSetSince) {
  const Outcome got = Tool({"clip", "My Bank", "--field", "login", "--seconds", "1"}, "", "/t,1,0");
  ASSERT_EQ(got.status, 0) << got.err;
  WriteFile(bin_ / "buffer.kessvald", "set by hand");
  Go();
  ASSERT_EQ(WaitForDetached(), 1);
  EXPECT_EQ(Asked(),
            "tmux load-buffer -b kessvald -\ninput: jsmith\ntmux show-buffer -b kessvald\n");
  EXPECT_EQ(Slurp(bin_ / "buffer.kessvald"), "set by hand");
}

TEST_F(Clip, Refuses) {
  const Outcome none = Tool({"clip", "My Bank"}, "");
  EXPECT_EQ(none.err,
            "no clipboard: no wl-copy under Wayland, no xclip or xsel under X, and standard "
            "output is not a terminal\n");
  EXPECT_EQ(none.status, 1);
  const Outcome missing = Tool({"clip", "my bank"});
  EXPECT_EQ(missing.err, "no record named \"my bank\"\ndid you mean \"My Bank\"?\n");
  EXPECT_EQ(missing.status, 1);
  const Outcome empty = Tool({"clip", "My Bank", "--field", "phone"});
  EXPECT_EQ(empty.err, "the phone of \"My Bank\" is empty; nothing copied\n");
  EXPECT_EQ(empty.status, 1);
  EXPECT_FALSE(fs::exists(bin_ / "log"));
  EXPECT_EQ(WaitForDetached(), 0);
}

}  // namespace

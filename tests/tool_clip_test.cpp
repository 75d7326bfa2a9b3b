// kessvald-tool clip with a fake xclip on PATH that keeps the clipboard in
// a file and logs every call: what was copied, that the value never shows
// on a command line or in the environment, and when it was cleared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/harness.h"
#include "tests/store_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kA = "keyAAAA1";

// Copies stdin to the clipboard file, or prints it with -out; logs
// "copy ARGS", "paste ARGS" and any KESSVALD_ variable it was given.
constexpr std::string_view kFakeXclip = R"(#!/bin/sh
d=$(dirname "$0")
env | grep '^KESSVALD_' >> "$d/log"
case " $* " in
  *" -out "*) echo "paste $*" >> "$d/log"; cat "$d/clipboard" ;;
  *) cat > "$d/clipboard.new" && mv "$d/clipboard.new" "$d/clipboard"
     echo "copy $*" >> "$d/log" ;;
esac
)";

class Clip : public testing::Test {
 protected:
  void SetUp() override {
    SaveRecord(dir_.path(), kA, "My Bank",
               {{"name", "My Bank"}, {"pswd", "s3cret pw"}, {"login", "jsmith"}});
    fs::create_directory(bin_);
    WriteFile(bin_ / "xclip", kFakeXclip);
    fs::permissions(bin_ / "xclip", fs::perms::owner_all);
  }

  Outcome Tool(std::vector<std::string> args, std::string_view display = ":99") {
    RunOptions o = WithKeys(kA, {}, std::move(args));
    o.env.emplace_back("PATH", bin_.string() + ":" + std::getenv("PATH"));
    o.env.emplace_back("DISPLAY", display);
    o.env.emplace_back("WAYLAND_DISPLAY", "");
    return RunIn(ToolBinary(), dir_.path(), "", o);
  }

  // Waits (generously) until the log holds `text`.
  bool LogGets(std::string_view text) {
    for (int i = 0; i < 300; ++i) {
      if (Slurp(bin_ / "log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  TempDir dir_, fake_;
  fs::path bin_ = fake_.path() / "bin";
};

const std::string kCopy = "copy -selection clipboard -in\n",
                  kPaste = "paste -selection clipboard -out\n";

TEST_F(Clip, CopiesThePasswordThroughAPipeAndClearsItLater) {
  const Outcome got = Tool({"clip", "My Bank", "--seconds", "2"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, "Copied pswd of \"My Bank\"; clears in 2 seconds.\n");
  // The tool is back at once; the clipboard is cleared by the child later.
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "s3cret pw");
  ASSERT_TRUE(LogGets(kCopy + kPaste + kCopy)) << Slurp(bin_ / "log");
  EXPECT_EQ(Slurp(bin_ / "log"), kCopy + kPaste + kCopy);
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "");
}

TEST_F(Clip, LeavesAClipboardThatWasChangedSince) {
  ASSERT_EQ(Tool({"clip", "My Bank", "--field", "login", "--seconds", "1"}).status, 0);
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "jsmith");
  WriteFile(bin_ / "clipboard", "copied by someone else");
  ASSERT_TRUE(LogGets(kPaste));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Slurp(bin_ / "log"), kCopy + kPaste);
  EXPECT_EQ(Slurp(bin_ / "clipboard"), "copied by someone else");
}

TEST_F(Clip, SecondsFromTheEnvironment) {
  RunOptions o = WithKeys(kA, {}, {"clip", "My Bank"});
  o.env.emplace_back("PATH", bin_.string() + ":" + std::getenv("PATH"));
  o.env.emplace_back("DISPLAY", ":99");
  o.env.emplace_back("KESSVALD_CLIP_TIME", "1");
  const Outcome got = RunIn(ToolBinary(), dir_.path(), "", o);
  EXPECT_EQ(got.err, "Copied pswd of \"My Bank\"; clears in 1 seconds.\n");
  o.env.back().second = "soon";
  const Outcome bad = RunIn(ToolBinary(), dir_.path(), "", o);
  EXPECT_EQ(bad.err, "KESSVALD_CLIP_TIME must be a number of seconds from 1 to 86400\n");
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(LogGets(kCopy + kPaste + kCopy));
  // Other commands do not read the setting.
  o.args = {"show", "My Bank", "--field", "login"};
  EXPECT_EQ(RunIn(ToolBinary(), dir_.path(), "", o).out, "jsmith\n");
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
}

}  // namespace

#include "term/io.h"

#include <editline/readline.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "store/layout.h"
#include "store/text.h"

namespace {

// Bytes read from standard input but not yet handed out as lines.
char gInBuf[1 << 16];
std::size_t gInPos = 0, gInLen = 0;
bool gInEnd = false;

// Standard output's buffer, ours so that it can be wiped.
char gOutBuf[1 << 16];
bool gOutReady = false;

void ReadyOutput() {
  if (gOutReady) return;
  LockInMemory(gInBuf, sizeof gInBuf);
  LockInMemory(gOutBuf, sizeof gOutBuf);
  setvbuf(stdout, gOutBuf, _IOFBF, sizeof gOutBuf);
  gOutReady = true;
}

// Refills gInBuf, whose bytes were all handed out and wiped; false at end
// of input or on a read error.
bool Fill() {
  gInPos = gInLen = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, gInBuf, sizeof gInBuf);
    if (n > 0) {
      gInLen = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads one line as it comes from standard input; false at end of input.
// A line longer than the largest value the store can hold is read to its
// end without being kept, so that endless input costs no memory:
// `too_long` then says so.
bool ReadRaw(Secret& line, bool& too_long) {
  bool any = false;
  too_long = false;
  for (;;) {
    if (gInPos == gInLen && (gInEnd || !Fill())) {
      gInEnd = true;
      return any;  // a last line without a line feed still counts
    }
    any = true;
    char* start = gInBuf + gInPos;
    const char* nl = static_cast<const char*>(memchr(start, '\n', gInLen - gInPos));
    const std::size_t len = nl ? static_cast<std::size_t>(nl - start) : gInLen - gInPos;
    // One byte over the limit is kept for a CR before the line feed.
    if (!too_long && line.size() + len > kMaxFieldFile + 1) {
      too_long = true;
      Wipe(line);
      line.shrink_to_fit();
    }
    if (!too_long) line.append(start, len);
    gInPos += len + (nl ? 1 : 0);
    // The line now lives in `line` only, which its owner wipes.
    WipeBytes(start, len + (nl ? 1 : 0));
    if (nl) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
  }
}

// True when lines are read through the line editor: it draws on standard
// output, so both ends must be a terminal.
bool Editing() {
  static const bool editing = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
  return editing;
}

void ReadyEditor() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  // The console speaks UTF-8 whatever the locale says; the editor must
  // count characters the same way.
  setlocale(LC_CTYPE, "C.UTF-8");
  rl_readline_name = "kessvald";
  // Tab is typed into the value, not used to complete file names.
  rl_inhibit_completion = 1;
  rl_initialize();
  using_history();
}

// Reads one line through the line editor, with no prompt of its own (the
// prompt is already on the line above). Only `remember` lines join the
// history. False at end of input.
bool ReadEdited(Secret& line, bool remember) {
  ReadyEditor();
  char* got = readline("");
  if (got == nullptr) return false;
  const std::size_t n = std::strlen(got);
  line.append(got, n);
  if (remember && n > 0) add_history(got);
  WipeBytes(got, n);
  std::free(got);
  return true;
}

enum class Mode { kPlain, kCommand, kHidden };

Input Read(Secret& line, Mode mode) {
  ReadyOutput();
  // What was printed (a card, a password list) must not stay in the buffer.
  if (fflush(stdout) == 0) WipeBytes(gOutBuf, sizeof gOutBuf);
  Wipe(line);
  bool too_long = false;
  const bool got = Editing() && mode != Mode::kHidden ? ReadEdited(line, mode == Mode::kCommand)
                                                      : ReadRaw(line, too_long);
  if (!got) return Input::kEnd;
  if (too_long || line.size() > kMaxFieldFile) {
    Wipe(line);
    line.shrink_to_fit();
    Print("Input ignored: line too long.");
    return Input::kInvalid;
  }
  if (IsUtf8(line)) return Input::kLine;
  Wipe(line);
  Print("Input ignored: not valid UTF-8.");
  return Input::kInvalid;
}

termios gSavedTermios, gQuietTermios;
volatile sig_atomic_t gEchoIsOff = 0;
constexpr int kEchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOldActions[std::size(kEchoSignals)], gOldContinue;

void RestoreEchoAndDie(int sig) {
  if (gEchoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  signal(sig, SIG_DFL);
  raise(sig);
}

// After a stop (Ctrl-Z, then fg) the shell has put back its own modes,
// echo on: what is typed next must stay hidden all the same.
void EchoOffAgain(int) {
  const int saved = errno;
  if (gEchoIsOff) tcsetattr(STDIN_FILENO, TCSANOW, &gQuietTermios);
  errno = saved;
}

// Turns terminal echo off while it lives, when standard input is a terminal,
// and again after every stop. Echo comes back when it is dropped and on
// SIGINT, SIGTERM, SIGHUP or SIGQUIT.
class EchoOff {
 public:
  EchoOff();
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

}  // namespace

void Print(std::string_view line) {
  ReadyOutput();
  fwrite(line.data(), 1, line.size(), stdout);
  putc('\n', stdout);
}

void ResetInput() {
  WipeBytes(gInBuf, gInLen);
  gInPos = gInLen = 0;
  gInEnd = false;
}

Input Ask(std::string_view prompt, Secret& answer) {
  Print(prompt);
  return Read(answer, Mode::kPlain);
}

Input AskCommand(std::string_view prompt, Secret& line) {
  Print(prompt);
  return Read(line, Mode::kCommand);
}

Input AskHidden(std::string_view prompt, Secret& answer) {
  Print(prompt);
  return ReadHidden(answer);
}

Input ReadHidden(Secret& answer) {
  EchoOff quiet;
  return Read(answer, Mode::kHidden);
}

EchoOff::EchoOff() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) return;
  gQuietTermios = gSavedTermios;
  gQuietTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &gQuietTermios) != 0) return;
  gEchoIsOff = 1;
  struct sigaction act {};
  act.sa_handler = RestoreEchoAndDie;
  sigemptyset(&act.sa_mask);
  for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
    sigaction(kEchoSignals[i], &act, &gOldActions[i]);
  act.sa_handler = EchoOffAgain;
  act.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &act, &gOldContinue);
}

EchoOff::~EchoOff() {
  if (!gEchoIsOff) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  gEchoIsOff = 0;
  for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
    sigaction(kEchoSignals[i], &gOldActions[i], nullptr);
  sigaction(SIGCONT, &gOldContinue, nullptr);
  // The answer's line feed was not echoed either: end the line on screen.
  if (isatty(STDOUT_FILENO)) {
    fflush(stdout);
    (void)!write(STDOUT_FILENO, "\n", 1);
  }
}

void WipeConsole() {
  fflush(stdout);
  WipeBytes(gInBuf, sizeof gInBuf);
  WipeBytes(gOutBuf, sizeof gOutBuf);
}

#include "term/io.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "store/layout.h"
#include "store/text.h"
#include "term/line_editor.h"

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
  setvbuf(stdout, gOutBuf, _IOFBF, sizeof gOutBuf);
  gOutReady = true;
}

// True when lines are read through the line editor: it draws on standard
// output, so both ends must be a terminal.
bool Editing() {
  static const bool editing = isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
  return editing;
}

// Set once StartConsole took over SIGINT: it is blocked but while input
// is awaited, and then only ends that wait.
bool gCatching = false;
sigset_t gWaitMask;
volatile sig_atomic_t gInterrupted = 0;

void NoteInterrupt(int) { gInterrupted = 1; }

enum class Fill { kData, kEnd, kInterrupted };

// Refills gInBuf, whose bytes were all handed out and wiped.
Fill Refill() {
  gInPos = gInLen = 0;
  for (;;) {
    if (gCatching) {
      pollfd in{STDIN_FILENO, POLLIN, 0};
      if (ppoll(&in, 1, nullptr, &gWaitMask) < 0) {
        if (errno != EINTR) return Fill::kEnd;
        if (!gInterrupted) continue;
        gInterrupted = 0;
        return Fill::kInterrupted;
      }
    }
    const ssize_t n = read(STDIN_FILENO, gInBuf, sizeof gInBuf);
    if (n > 0) {
      gInLen = static_cast<std::size_t>(n);
      return Fill::kData;
    }
    if (n < 0 && errno == EINTR) continue;
    return Fill::kEnd;
  }
}

// The next unread byte of standard input, kNoMoreInput or kInterruptedInput.
int PeekByte() {
  if (gInPos == gInLen) {
    if (gInEnd) return kNoMoreInput;
    switch (Refill()) {
      case Fill::kData:
        break;
      case Fill::kEnd:
        gInEnd = true;
        return kNoMoreInput;
      case Fill::kInterrupted:
        return kInterruptedInput;
    }
  }
  return static_cast<unsigned char>(gInBuf[gInPos]);
}

void TakeByte() {
  gInBuf[gInPos] = 0;
  ++gInPos;
}

constexpr ByteSource kStandardInput{PeekByte, TakeByte};

// Reads one line as it comes from standard input. On a terminal a CR ends a
// line too: in what was read ahead in the line editor's mode, Enter is a CR.
// A line longer than the largest value the store can hold is read to its
// end without being kept, so that endless input costs no memory: `too_long`
// then says so.
Input ReadRaw(Secret& line, bool& too_long) {
  bool any = false;
  too_long = false;
  for (;;) {
    const int next = PeekByte();
    if (next == kInterruptedInput) return Input::kInterrupted;
    // A last line without a line feed still counts.
    if (next == kNoMoreInput) return any ? Input::kLine : Input::kEnd;
    any = true;
    char* start = gInBuf + gInPos;
    const std::size_t left = gInLen - gInPos;
    const char* nl = static_cast<const char*>(memchr(start, '\n', left));
    if (Editing()) {
      const char* cr = static_cast<const char*>(memchr(start, '\r', left));
      if (cr != nullptr && (nl == nullptr || cr < nl)) nl = cr;
    }
    const std::size_t len = nl ? static_cast<std::size_t>(nl - start) : left;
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
      return Input::kLine;
    }
  }
}

termios gSavedTermios, gQuietTermios;
volatile sig_atomic_t gEchoIsOff = 0;
constexpr int kEchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gOldActions[std::size(kEchoSignals)], gOldContinue;

// A caught SIGINT only ends the read, after which EchoOff's destructor
// restores echo; every other signal kills and must restore it first.
bool RestoresEcho(std::size_t signal) { return !(gCatching && kEchoSignals[signal] == SIGINT); }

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
// leaving typed-ahead input in place; with `raw`, keys also reach the program
// one by one and unprocessed, as the line editor reads them; both again after
// every stop. The terminal's modes come back when it is dropped and on
// SIGINT (unless caught), SIGTERM, SIGHUP or SIGQUIT.
class EchoOff {
 public:
  explicit EchoOff(bool raw = false);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

enum class Mode { kPlain, kCommand, kHidden };

// Flushes standard output and wipes its buffer: what was printed (a card, a
// password list, the editor's echo of an answer) must not stay there.
void FlushOutput() {
  if (fflush(stdout) == 0) WipeBytes(gOutBuf, sizeof gOutBuf);
}

// Reads one line in `mode`. A `hint` is written to standard error once the
// terminal is set for the read, so that nothing typed after it shows is
// echoed.
Input Read(Secret& line, Mode mode, std::string_view hint = {}) {
  ReadyOutput();
  Wipe(line);
  const bool edited = Editing() && mode != Mode::kHidden;
  Input got;
  bool too_long = false;
  {
    // On a terminal echo is off before the prompt shows: the line editor
    // echoes for itself, and a key typed as soon as the prompt is out must
    // be neither echoed twice nor taken as a line's end or an erase by the
    // terminal before the editor sees it.
    std::optional<EchoOff> quiet;
    if (mode == Mode::kHidden || edited) quiet.emplace(edited);
    FlushOutput();
    if (!hint.empty()) {
      fwrite(hint.data(), 1, hint.size(), stderr);
      fflush(stderr);
    }
    got = edited ? ReadEditedLine(kStandardInput, line, mode == Mode::kCommand)
                 : ReadRaw(line, too_long);
    // End the line typed on where nothing else did: Enter is not echoed
    // for a hidden answer, and the editor leaves the cursor on a line cut
    // short.
    if (Editing() && (mode == Mode::kHidden || got == Input::kEnd || got == Input::kInterrupted))
      putc('\n', stdout);
    FlushOutput();
  }
  if (got == Input::kLine && (too_long || line.size() > kMaxFieldFile)) {
    Wipe(line);
    line.shrink_to_fit();
    Print("Input ignored: line too long.");
    return Input::kInvalid;
  }
  if (got == Input::kLine && IsUtf8(line)) return got;
  Wipe(line);
  if (got == Input::kLine) got = Input::kInvalid;
  if (got == Input::kInvalid) Print("Input ignored: not valid UTF-8.");
  return got;
}

}  // namespace

void Print(std::string_view line) {
  ReadyOutput();
  fwrite(line.data(), 1, line.size(), stdout);
  putc('\n', stdout);
}

void ReportNoMemory() {
  std::fflush(stdout);
  std::fputs("Not enough memory; the command was cut short.\n", stderr);
}

void StartConsole() {
  if (!Editing() || gCatching) return;
  ReadyLineEditor();
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  if (sigprocmask(SIG_BLOCK, &interrupt, &gWaitMask) != 0) return;
  sigdelset(&gWaitMask, SIGINT);
  struct sigaction act {};
  act.sa_handler = NoteInterrupt;
  sigemptyset(&act.sa_mask);
  if (sigaction(SIGINT, &act, nullptr) != 0) return;
  gCatching = true;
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
  return Read(answer, Mode::kHidden);
}

Input ReadHidden(Secret& answer, std::string_view prompt) {
  return Read(answer, Mode::kHidden, prompt);
}

EchoOff::EchoOff(bool raw) {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSavedTermios) != 0) return;
  gQuietTermios = gSavedTermios;
  gQuietTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (raw) {
    gQuietTermios.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    gQuietTermios.c_cc[VMIN] = 1;
    gQuietTermios.c_cc[VTIME] = 0;
  }
  // TCSANOW, not TCSAFLUSH: what was typed ahead must reach the next read.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &gQuietTermios) != 0) return;
  gEchoIsOff = 1;
  struct sigaction act {};
  act.sa_handler = RestoreEchoAndDie;
  sigemptyset(&act.sa_mask);
  for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
    if (RestoresEcho(i)) sigaction(kEchoSignals[i], &act, &gOldActions[i]);
  act.sa_handler = EchoOffAgain;
  act.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &act, &gOldContinue);
}

EchoOff::~EchoOff() {
  if (!gEchoIsOff) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTermios);
  gEchoIsOff = 0;
  for (std::size_t i = 0; i < std::size(kEchoSignals); ++i)
    if (RestoresEcho(i)) sigaction(kEchoSignals[i], &gOldActions[i], nullptr);
  sigaction(SIGCONT, &gOldContinue, nullptr);
}

void WipeConsole() {
  fflush(stdout);
  WipeBytes(gInBuf, sizeof gInBuf);
  WipeBytes(gOutBuf, sizeof gOutBuf);
}

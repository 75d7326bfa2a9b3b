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

#include "base/text.h"
#include "store/layout.h"
#include "term/line_editor.h"
#include "term/progress.h"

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

// The terminal's modes as the program found them, and the ones it holds
// from the first read that needs them to the end of the run: no echo and no
// editing by the terminal, so that a key is never shown whenever it is
// typed, and every key reaches the program, which edits the line (the line
// editor, or ReadTyped) and echoes it at visible prompts only.
termios gFound, gHeld;
volatile sig_atomic_t gHolding = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Puts the found modes back, exactly.
void PutBack() {
  if (gHolding) tcsetattr(STDIN_FILENO, TCSANOW, &gFound);
  gHolding = 0;
}

void PutBackAndDie(int sig) {
  PutBack();
  signal(sig, SIG_DFL);
  raise(sig);
}

// After a stop (Ctrl-Z, then fg) the shell has put back its own modes,
// echo on: what is typed next must stay hidden all the same.
void HoldAgain(int) {
  const int saved = errno;
  if (gHolding) tcsetattr(STDIN_FILENO, TCSANOW, &gHeld);
  errno = saved;
}

// Takes the terminal on standard input over for the rest of the run, once;
// its modes come back at exit and on SIGTERM, SIGHUP, SIGQUIT and SIGINT
// (unless StartConsole caught it). Nothing when it is no terminal.
void HoldTerminal() {
  if (gHolding || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gFound) != 0) return;
  gHeld = gFound;
  gHeld.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  gHeld.c_cc[VMIN] = 1;
  gHeld.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: what was typed ahead must reach the next read.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &gHeld) != 0) return;
  gHolding = 1;
  std::atexit(PutBack);
  struct sigaction act {};
  act.sa_handler = PutBackAndDie;
  sigemptyset(&act.sa_mask);
  for (const int sig : kEndingSignals)
    if (!(gCatching && sig == SIGINT)) sigaction(sig, &act, nullptr);
  act.sa_handler = HoldAgain;
  act.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &act, nullptr);
}

// Takes back the last character of `line`, a whole UTF-8 sequence, and
// rubs it out on `echo` when that is set.
void EraseLast(Secret& line, std::FILE* echo) {
  if (line.empty()) return;
  std::size_t at = line.size() - 1;
  while (at > 0 && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
  const bool shown = static_cast<unsigned char>(line[at]) >= 0x20 && line[at] != 0x7F;
  WipeBytes(line.data() + at, line.size() - at);
  line.resize(at);
  if (echo != nullptr && shown) std::fputs("\b \b", echo);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Reads one line from the held terminal, which neither echoes nor edits, so
// that keys typed before the read are handled as those typed during it:
// Backspace (DEL or ^H) erases a character, Ctrl-U the line, Ctrl-W the word
// before the end; Ctrl-D on an empty line ends input and elsewhere does
// nothing; CR or LF ends the line. Every other byte is taken as typed. With
// `echo`, what is typed shows there (control characters do not), and the
// line is ended there. A line longer than the store can hold is read to its
// end without being kept, as ReadRaw does.
Input ReadTyped(Secret& line, std::FILE* echo, bool& too_long) {
  too_long = false;
  Input got = Input::kLine;
  for (;;) {
    const int next = PeekByte();
    if (next == kInterruptedInput) {
      got = Input::kInterrupted;
      break;
    }
    if (next == kNoMoreInput) {
      if (line.empty() && !too_long) got = Input::kEnd;
      break;
    }
    TakeByte();
    const char c = static_cast<char>(next);
    if (c == '\r' || c == '\n') break;
    if (too_long) continue;
    if (c == 0x7F || c == '\b') {
      EraseLast(line, echo);
    } else if (c == 0x15) {  // Ctrl-U
      while (!line.empty()) EraseLast(line, echo);
    } else if (c == 0x17) {  // Ctrl-W
      while (!line.empty() && IsBlank(line.back())) EraseLast(line, echo);
      while (!line.empty() && !IsBlank(line.back())) EraseLast(line, echo);
    } else if (c == 0x04) {  // Ctrl-D
      if (line.empty()) {
        got = Input::kEnd;
        break;
      }
    } else if (line.size() > kMaxFieldFile) {
      too_long = true;
      Wipe(line);
      line.shrink_to_fit();
    } else {
      line.push_back(c);
      if (echo != nullptr && (next >= 0x20 && next != 0x7F)) std::fputc(c, echo);
    }
    if (echo != nullptr) std::fflush(echo);
  }
  if (echo != nullptr) {
    std::fputc('\n', echo);
    std::fflush(echo);
  }
  return got;
}

enum class Mode { kPlain, kCommand, kHidden };

// Flushes standard output and wipes its buffer: what was printed (a card, a
// password list, the editor's echo of an answer) must not stay there.
void FlushOutput() {
  if (fflush(stdout) == 0) WipeBytes(gOutBuf, sizeof gOutBuf);
}

// Set when StartConsole readied the line editor, which visible prompts then
// read through.
bool gEditor = false;

// Reads one line in `mode`. A `hint` is written to standard error once the
// terminal is held, so that nothing typed after it shows is echoed; the
// answer to it is echoed there too when it is not a secret.
Input Read(Secret& line, Mode mode, std::string_view hint = {}) {
  ReadyOutput();
  Wipe(line);
  // A held terminal stays held: a key typed ahead of a later secret must
  // not show either.
  if (mode == Mode::kHidden) HoldTerminal();
  FlushOutput();
  if (!hint.empty()) {
    fwrite(hint.data(), 1, hint.size(), stderr);
    fflush(stderr);
  }
  Input got;
  bool too_long = false;
  if (gEditor && mode != Mode::kHidden) {
    got = ReadEditedLine(kStandardInput, line, mode == Mode::kCommand);
    // The editor leaves the cursor on a line cut short.
    if (got == Input::kEnd || got == Input::kInterrupted) putc('\n', stdout);
  } else if (gHolding) {
    std::FILE* echo = !hint.empty() || !Editing() ? stderr : stdout;
    got = ReadTyped(line, mode == Mode::kHidden ? nullptr : echo, too_long);
    // Enter is not echoed for a secret: end the line typed on.
    if (mode == Mode::kHidden && Editing()) putc('\n', stdout);
  } else {
    got = ReadRaw(line, too_long);
  }
  FlushOutput();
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
  HideProgress();
  ReadyOutput();
  fwrite(line.data(), 1, line.size(), stdout);
  putc('\n', stdout);
}

void ReportNoMemory() {
  HideProgress();
  std::fflush(stdout);
  std::fputs("Not enough memory; the command was cut short.\n", stderr);
}

void StartConsole() {
  if (!Editing() || gCatching) return;
  gEditor = ReadyLineEditor();
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  struct sigaction act {};
  act.sa_handler = NoteInterrupt;
  sigemptyset(&act.sa_mask);
  if (sigprocmask(SIG_BLOCK, &interrupt, &gWaitMask) == 0 &&
      sigaction(SIGINT, &act, nullptr) == 0) {
    sigdelset(&gWaitMask, SIGINT);
    gCatching = true;
  }
  HoldTerminal();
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

Input ReadShown(Secret& answer, std::string_view prompt) {
  return Read(answer, Mode::kPlain, prompt);
}

void WipeConsole() {
  fflush(stdout);
  WipeBytes(gInBuf, sizeof gInBuf);
  WipeBytes(gOutBuf, sizeof gOutBuf);
}

#include "term/line_editor.h"

#include <fcntl.h>
#include <histedit.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>

#include "base/text.h"

namespace {

// What the read function saw while the current line was edited.
ByteSource gSource;
bool gInvalid = false;
int gStop = 0;  // kNoMoreInput or kInterruptedInput once reading stopped

// Gives libedit the next character. A byte that cannot start or continue a
// UTF-8 sequence marks the line invalid and shows as U+FFFD; the byte that
// broke a sequence is left for the next call.
int NextChar(EditLine* el, wchar_t* out) {
  const int lead = gSource.peek();
  if (lead < 0) {
    gStop = lead;
    return -1;
  }
  gSource.take();
  // Ctrl-D on an empty line ends input; the editor would show it as "^D".
  if (lead == 0x04) {
    const LineInfoW* info = el_wline(el);
    if (info->buffer == info->lastchar) {
      gStop = kNoMoreInput;
      return -1;
    }
  }
  if (lead < 0x80) {
    *out = static_cast<wchar_t>(lead);
    return 1;
  }
  // The sequence length a lead byte announces; 0 for a byte that leads none.
  const auto need =
      static_cast<std::size_t>(Utf8SequenceLength(static_cast<unsigned char>(lead)));
  char seq[4] = {static_cast<char>(lead)};
  std::size_t got = 1;
  for (; got < need; ++got) {
    const int next = gSource.peek();
    if (next == kInterruptedInput || next == kNoMoreInput) {
      gStop = next;
      return -1;
    }
    if (next < 0x80 || next > 0xBF) break;
    seq[got] = static_cast<char>(next);
    gSource.take();
  }
  std::mbstate_t state{};
  if (got != need || !IsUtf8({seq, need}) || std::mbrtowc(out, seq, need, &state) != need) {
    gInvalid = true;
    *out = L'\uFFFD';
  }
  WipeBytes(seq, sizeof seq);
  return 1;
}

// The editor prints no prompt: the program prints its prompts as lines.
wchar_t* NoPrompt(EditLine*) {
  static wchar_t empty[] = L"";
  return empty;
}

// One editor for ">>" with the history, one for every other prompt with none.
struct Editor {
  EditLine* el = nullptr;
  HistoryW* history = nullptr;
};

// libedit sets the modes of the terminal it reads around every line, and
// leaves them as it sees fit (echo on, among others). It is given a
// pseudo-terminal of its own for that: the user's terminal keeps the modes
// term/io.cpp holds for the whole run, and input reaches the editor through
// NextChar only. -1 when there is none.
int OpenSpare() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  const int spare = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // The master side stays open for the run: closing it would hang the spare
  // terminal up.
  if (spare < 0) close(master);
  return spare;
}

int Spare() {
  static const int spare = OpenSpare();
  return spare;
}

// Where the editor's notices go: it has none the user needs, and it would
// print one for a terminal type it does not know (then drawing as on a dumb
// terminal).
std::FILE* Notices() {
  static std::FILE* const null = std::fopen("/dev/null", "we");
  return null;
}

Editor MakeEditor(bool command) {
  // The console speaks UTF-8 whatever the locale says; the editor must
  // count characters the same way.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Editor e;
  if (Spare() < 0 || Notices() == nullptr) return e;
  // el_init_fd reads no configuration file; only el_source would.
  e.el = el_init_fd("kessvald", stdin, stdout, Notices(), Spare(), STDOUT_FILENO,
                    fileno(Notices()));
  if (e.el == nullptr) return e;
  el_wset(e.el, EL_EDITOR, L"emacs");
  el_wset(e.el, EL_PROMPT, NoPrompt);
  el_wset(e.el, EL_GETCFN, NextChar);
  // Text as on a pipe: the emacs bindings would take Tab for completion and
  // U+0080 to U+00FF for Meta keys.
  el_wset(e.el, EL_BIND, L"^I", L"ed-insert", nullptr);
  for (wchar_t c = 0x80; c <= 0xFF; ++c) {
    const wchar_t key[] = {c, L'\0'};
    el_wset(e.el, EL_BIND, key, L"ed-insert", nullptr);
  }
  if (!command) {
    // With no history the incremental searches would still take over the
    // keys typed after them; here those keys only ring the bell.
    el_wset(e.el, EL_BIND, L"^R", L"ed-unassigned", nullptr);
    el_wset(e.el, EL_BIND, L"^S", L"ed-unassigned", nullptr);
    return e;
  }
  e.history = history_winit();
  HistEventW ev;
  history_w(e.history, &ev, H_SETSIZE, 1000);
  el_wset(e.el, EL_HIST, history_w, e.history);
  return e;
}

struct BothEditors {
  Editor command = MakeEditor(true);
  Editor answer = MakeEditor(false);
};

const BothEditors& Editors() {
  static const BothEditors editors;
  return editors;
}

// Overwrites the editor's copy of the line just read.
void WipeEditorLine(EditLine* el) {
  const LineInfoW* info = el_wline(el);
  auto* begin = const_cast<wchar_t*>(info->buffer);
  WipeBytes(begin, static_cast<std::size_t>(info->lastchar - info->buffer) * sizeof(wchar_t));
}

// The editor measures the terminal it sets modes on: the spare one is
// given the size of the user's, which may have changed since the last line.
void FollowWidth(EditLine* el) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || ioctl(Spare(), TIOCSWINSZ, &size) != 0)
    return;
  el_resize(el);
}

}  // namespace

bool ReadyLineEditor() {
  const BothEditors& e = Editors();
  return e.command.el != nullptr && e.answer.el != nullptr;
}

Input ReadEditedLine(ByteSource source, Secret& line, bool command) {
  const Editor& e = command ? Editors().command : Editors().answer;
  if (e.el == nullptr) return Input::kEnd;
  FollowWidth(e.el);
  gSource = source;
  gInvalid = false;
  gStop = 0;
  int count = 0;
  const wchar_t* got = el_wgets(e.el, &count);
  if (gStop != 0 || got == nullptr) {
    if (got != nullptr) WipeEditorLine(e.el);
    return gStop == kInterruptedInput ? Input::kInterrupted : Input::kEnd;
  }
  std::size_t n = static_cast<std::size_t>(count);
  if (n > 0 && got[n - 1] == L'\n') --n;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (std::size_t i = 0; i < n && !gInvalid; ++i) {
    const std::size_t len = std::wcrtomb(bytes, got[i], &state);
    if (len == static_cast<std::size_t>(-1))
      gInvalid = true;
    else
      line.append(bytes, len);
  }
  WipeBytes(bytes, sizeof bytes);
  if (gInvalid) {
    Wipe(line);
    WipeEditorLine(e.el);
    return Input::kInvalid;
  }
  if (command && n > 0) {
    HistEventW ev;
    const std::wstring entry(got, n);
    history_w(e.history, &ev, H_ENTER, entry.c_str());
  }
  WipeEditorLine(e.el);
  return Input::kLine;
}

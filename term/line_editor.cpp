#include "term/line_editor.h"

#include <histedit.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>

#include "store/text.h"

namespace {

// What the read function saw while the current line was edited.
ByteSource gSource;
bool gInvalid = false;
int gStop = 0;  // kNoMoreInput or kInterruptedInput once reading stopped

// Gives libedit the next character. A byte that cannot start or continue a
// UTF-8 sequence marks the line invalid and shows as U+FFFD; the byte that
// broke a sequence is left for the next call.
int NextChar(EditLine*, wchar_t* out) {
  const int lead = gSource.peek();
  if (lead < 0) {
    gStop = lead;
    return -1;
  }
  gSource.take();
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

Editor MakeEditor(bool command) {
  // The console speaks UTF-8 whatever the locale says; the editor must
  // count characters the same way.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Editor e;
  // el_init reads no configuration file; only el_source would.
  e.el = el_init("kessvald", stdin, stdout, stderr);
  if (e.el == nullptr) return e;
  el_wset(e.el, EL_EDITOR, L"emacs");
  el_wset(e.el, EL_PROMPT, NoPrompt);
  el_wset(e.el, EL_GETCFN, NextChar);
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

}  // namespace

void ReadyLineEditor() { Editors(); }

Input ReadEditedLine(ByteSource source, Secret& line, bool command) {
  const Editor& e = command ? Editors().command : Editors().answer;
  if (e.el == nullptr) return Input::kEnd;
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

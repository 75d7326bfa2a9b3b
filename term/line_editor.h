// The line editor used when standard input and output are both terminals:
// libedit with its fixed emacs bindings, no configuration file read, and
// bytes taken from the console's own input buffer, decoded here so that a
// byte that is not UTF-8 is reported instead of dropped.
#pragma once

#include "base/secret.h"
#include "term/io.h"

// Where the editor takes its bytes from: the console's input buffer, which
// the plain reader shares, so that input typed ahead goes to whichever reads
// next. peek returns the next byte (0-255) without taking it, or one of the
// negative values below; take drops the byte peek returned.
struct ByteSource {
  int (*peek)();
  void (*take)();
};
constexpr int kNoMoreInput = -1;
constexpr int kInterruptedInput = -2;

// Sets the editor up, before the first prompt; false when it cannot be
// (the caller then reads and echoes lines itself). It never changes the
// modes of the user's terminal, which the caller holds for the whole run,
// and prints nothing of its own, also for a terminal type it does not know.
bool ReadyLineEditor();

// Reads one line into `line` (without its line feed) through the editor,
// with no prompt of its own: the caller printed it on the line above. Tab
// and every character from U+0080 on are text; the other control
// characters and Esc are editing keys. Ctrl-D on an empty line ends input
// without showing anything. Only `command` lines see and join the history
// (Up, Down and history search).
// kInvalid when a byte of the line was not UTF-8, kInterrupted on Ctrl-C,
// kEnd at end of input; the line is empty then.
Input ReadEditedLine(ByteSource source, Secret& line, bool command);

// The progress line of long work: one line on standard error, redrawn in
// place, "Import: 1200/3000, 410/s, 5 s left". It shows only when standard
// error is a terminal and the work has run for half a second; on a pipe or
// in a file nothing is ever written. Print and the tools' warnings take the
// line away before they write, and it is gone at exit, so the report that
// ends the work stands on a clean line. One line at a time: a command
// starts it, steps it from its loop, and does nothing else.
//
// KESSVALD_PROGRESS_AFTER_MS, when set to a number, replaces the half
// second (in milliseconds; 0 draws from the first step): for tests on a
// pseudo-terminal, which cannot wait on the clock.
#pragma once

#include <cstddef>
#include <string_view>

// Starts a progress line labelled `label` ("Import"), from now. A line of
// earlier work that still shows is taken away.
void StartProgress(std::string_view label);

// Says that `done` of `total` steps of the work are done (total 0: not
// known). Draws the line at most ten times a second, once the work has run
// long enough; nothing when no line was started.
void StepProgress(std::size_t done, std::size_t total);

// StepProgress for work that reads the regular file `fd` front to back:
// the total is estimated from how far into the file reading has come.
void StepProgressInFile(std::size_t done, int fd);

// Takes the line away if it shows; the next step draws it again. What
// writes to the terminal during the work calls this first.
void HideProgress();

#include "term/progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kDefaultDelay{500};
constexpr milliseconds kRedraw{100};

struct Line {
  bool started = false;
  bool shown = false;
  std::string label;
  Clock::time_point start, drawn;
  // Of work on a file: how far reading had come at the last step, and the
  // steps per byte of file measured when reading last moved on.
  off_t read_to = 0;
  double per_byte = 0;
} gLine;

// How long work runs before its line shows: KESSVALD_PROGRESS_AFTER_MS
// when it is a number, else half a second.
milliseconds Delay() {
  const char* given = std::getenv("KESSVALD_PROGRESS_AFTER_MS");
  if (given == nullptr) return kDefaultDelay;
  const std::string_view text(given);
  unsigned ms = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (err != std::errc() || end != text.data() + text.size()) return kDefaultDelay;
  return milliseconds(ms);
}

// The width of the terminal on standard error, less one column so that
// the cursor never wraps to a line below the one that is redrawn.
std::size_t Width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return 79;
  return size.ws_col - 1U;
}

// "12 s" or "3 min": a guess is no more precise than that. Never "0 s"
// while work is left.
std::string Duration(double seconds) {
  if (seconds < 60) return std::to_string(static_cast<long>(std::ceil(seconds))).append(" s");
  return std::to_string(static_cast<long>(seconds / 60 + 0.5)).append(" min");
}

// Built by appending: g++ 12 warns falsely of overlapping copies in
// chains of string concatenation at -O3.
std::string Text(std::size_t done, std::size_t total, double seconds) {
  std::string text = gLine.label;
  text.append(": ").append(std::to_string(done));
  if (total > 0) text.append("/").append(std::to_string(total));
  // Too early for a rate that means anything.
  if (seconds < 0.1 || done == 0) return text;
  const double rate = done / seconds;
  text.append(", ").append(std::to_string(static_cast<long>(rate + 0.5))).append("/s");
  if (total > done) text.append(", ").append(Duration((total - done) / rate)).append(" left");
  return text;
}

void ClearAtExit() { HideProgress(); }

}  // namespace

void StartProgress(std::string_view label) {
  HideProgress();
  gLine.started = isatty(STDERR_FILENO) == 1;
  if (!gLine.started) return;
  static const bool registered = std::atexit(ClearAtExit) == 0;
  (void)registered;
  gLine.label = label;
  gLine.start = Clock::now();
  gLine.drawn = gLine.start - kRedraw;
  gLine.read_to = 0;
  gLine.per_byte = 0;
}

void StepProgress(std::size_t done, std::size_t total) {
  if (!gLine.started) return;
  static const milliseconds delay = Delay();
  const Clock::time_point now = Clock::now();
  if (now - gLine.start < delay || now - gLine.drawn < kRedraw) return;
  gLine.drawn = now;
  const double seconds = std::chrono::duration<double>(now - gLine.start).count();
  std::string text = Text(done, total, seconds);
  text.resize(std::min(text.size(), Width()));
  // What the work printed so far goes first, on lines of its own.
  std::fflush(stdout);
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  gLine.shown = true;
}

void StepProgressInFile(std::size_t done, int fd) {
  if (!gLine.started) return;
  // The file is read a block at a time: the steps before this one came
  // from the bytes read before it moved on. Until it has moved on twice
  // there is no measure, and no total.
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at > gLine.read_to) {
    if (gLine.read_to > 0) gLine.per_byte = static_cast<double>(done - 1) / gLine.read_to;
    gLine.read_to = at;
  }
  struct stat st;
  std::size_t total = 0;
  if (gLine.per_byte > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    total = std::max(done, static_cast<std::size_t>(gLine.per_byte * st.st_size + 0.5));
  StepProgress(done, total);
}

void HideProgress() {
  if (!gLine.shown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  gLine.shown = false;
}

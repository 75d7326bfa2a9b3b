// Kills a run of a program at its N-th write-type system call, for every N
// (or every stride-th), and checks what it left after each kill. strace
// stops the run on entering that call, so the calls before it are done and
// it is not: a printed N repeats a kill exactly.
//
// KESSVALD_KILL_ALL=1 kills at every call, KESSVALD_KILL_AT=N at call N only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "tests/harness.h"

// A command to kill: its program, arguments, environment and whole input.
// It must run as one process, in the same calls each time: strace counts
// the calls of each process apart (or be struck in its own calls only).
struct KillCommand {
  std::filesystem::path program;
  RunOptions options;
  std::string input = {};
  // Strike the program's own calls only, not those of the programs it
  // starts (as sync starts git), which then count apart and run untraced.
  bool own_calls_only = false;
};

// First runs the command uninterrupted, in the folder prepare() returns, to
// count its write-type calls (it must exit with 0); then, for each N chosen,
// runs it in the folder a fresh prepare() returns, killed at call N, and
// calls check(folder, what the killed run printed). Stops at the first N
// after which the test has failed; every failure names its N.
void KillLoop(const KillCommand& command, long stride,
              const std::function<std::filesystem::path()>& prepare,
              const std::function<void(const std::filesystem::path& dir, const Outcome& killed)>&
                  check);

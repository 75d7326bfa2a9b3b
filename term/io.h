// Terminal input and output, shared by both programs: whole-line prompts, output flushed before every
// read, input lines taken as typed. When standard input and output are both
// terminals, lines are read through the line editor (libedit): the prompt
// stays a line of its own and the answer is edited on the next line, so what
// the program prints is the same as on a pipe.
#pragma once

#include <string_view>

#include "store/secret.h"

// Writes line and a line feed to standard output.
void Print(std::string_view line);

enum class Input { kLine, kInvalid, kEnd };

// Forgets buffered input and a seen end of input, so that a replaced
// standard input is read from its start (the command loop fuzz target runs
// many sessions in one process).
void ResetInput();

// Prints `prompt` as a line, flushes standard output, then reads one line
// into `answer`, without its line feed (or CR LF). A line that is not valid
// UTF-8 prints "Input ignored: not valid UTF-8." and gives kInvalid, as does
// one longer than kMaxFieldFile, the largest value the store can hold, with
// "Input ignored: line too long."; end of input gives kEnd.
Input Ask(std::string_view prompt, Secret& answer);

// Ask for the command prompt: on a terminal the line joins this run's
// history (Up and Down bring it back). The history lives in memory only.
Input AskCommand(std::string_view prompt, Secret& line);

// Ask for a secret: echo is off while a terminal is read (turned off again
// when the program is continued after a stop, as the shell turns it on; it
// comes back on every path out, and on SIGINT, SIGTERM, SIGHUP or SIGQUIT),
// and the
// answer never passes through the line editor or its history.
Input AskHidden(std::string_view prompt, Secret& answer);

// Reads a secret as AskHidden does, for a caller that shows its own prompt.
Input ReadHidden(Secret& answer);

// Wipes what the console buffers may still hold of typed or printed secrets.
void WipeConsole();

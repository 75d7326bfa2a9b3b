// Terminal input and output, shared by both programs: whole-line prompts,
// output flushed before every read, input lines taken as typed. When
// standard input and output are both terminals, lines are read through the
// line editor (term/line_editor.h): the prompt stays a line of its own and
// the answer is edited on the next line, so what the program prints is the same as on a pipe. Nothing typed
// ahead is lost when the editor, echo or the terminal mode changes.
//
// A terminal on standard input is held from StartConsole, or else from the
// first secret read, to the end of the run: the terminal neither echoes nor
// edits, so a key is never shown, whenever it is typed, and the program
// edits and echoes lines itself at visible prompts only. The modes found at
// the start come back exactly at exit and on SIGINT (unless StartConsole
// caught it), SIGTERM, SIGHUP and SIGQUIT; after a stop they are held again.
#pragma once

#include <string_view>

#include "base/secret.h"

// Writes line and a line feed to standard output.
void Print(std::string_view line);

// Says in one line on standard error that memory ran out and the command
// was cut short: what both programs do with std::bad_alloc, which would
// otherwise abort them. Allocates nothing.
void ReportNoMemory();

// kInterrupted only after StartConsole, on a terminal.
enum class Input { kLine, kInvalid, kInterrupted, kEnd };

// Readies the console of the interactive program, before anything is
// printed. When standard input and output are both terminals, it holds the
// terminal, sets up the line editor and makes Ctrl-C (SIGINT) cancel the
// read it comes during or before, which then gives kInterrupted, instead of
// ending the program. Elsewhere SIGINT keeps its default effect.
void StartConsole();

// Forgets buffered input and a seen end of input, so that a replaced
// standard input is read from its start (the command loop fuzz target runs
// many sessions in one process).
void ResetInput();

// Prints `prompt` as a line, flushes standard output, then reads one line
// into `answer`, without its line feed (or CR LF). A line that is not valid
// UTF-8 prints "Input ignored: not valid UTF-8." and gives kInvalid, as does
// one longer than kMaxFieldFile, the largest value the store can hold, with
// "Input ignored: line too long."; end of input gives kEnd. On a terminal a
// line cut short by Ctrl-C or by end of input is ended on screen.
Input Ask(std::string_view prompt, Secret& answer);

// Ask for the command prompt: on a terminal the line joins this run's
// history (Up and Down bring it back), which no other prompt offers. The
// history lives in memory only.
Input AskCommand(std::string_view prompt, Secret& line);

// Ask for a secret: a terminal is held (see above) and read with nothing
// echoed; Backspace, Ctrl-U, Ctrl-W and Ctrl-D work alike whether typed
// before or after the prompt shows. The answer never passes through the
// line editor or its history. On a terminal the line is ended on screen,
// since Enter was not echoed.
Input AskHidden(std::string_view prompt, Secret& answer);

// Reads a secret as AskHidden does, for a program whose output is data: a
// `prompt` is written to standard error (no line feed) once echo is off.
Input ReadHidden(Secret& answer, std::string_view prompt = {});

// Reads an answer that may show, for a program whose output is data:
// `prompt` is written to standard error (no line feed), and the answer is
// echoed as typed, by the terminal or, once the terminal is held, by the
// program on standard error.
Input ReadShown(Secret& answer, std::string_view prompt);

// Wipes what the console buffers may still hold of typed or printed secrets.
void WipeConsole();

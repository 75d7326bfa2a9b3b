// generate: a random password or passphrase from the kernel's random
// source, printed or saved as a record's password.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct GenerateOptions {
  std::size_t length = 20;
  std::vector<std::string> classes;  // of lower, upper, digit, symbol; empty: all four
  bool no_symbols = false;           // the classes lower, upper, digit
  bool exclude_similar = false;      // leave out characters easily taken for others
  std::size_t words = 0;             // a passphrase of this many words instead
  std::string save;                  // the record to store it in as its password
  bool print = false;                // print it although it is saved
  bool force = false;                // replace a stored password without asking
};

// Prints (or saves) `length` characters drawn evenly from the chosen
// classes, at least one of each; or `words` words of the shipped word list
// joined by spaces, with their entropy on standard error; a printed one
// gets zxcvbn's estimate of its strength there too. A stored password is
// replaced only with force or once the user says yes on a terminal; a save
// is told on standard error. 1 when the random source fails or the save is
// refused, 2 when length is below the number of classes.
int GenerateCommand(const GenerateOptions& o);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kGenerateRow;

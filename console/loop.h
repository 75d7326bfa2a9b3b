// Start-up screens and the command loop.
#pragma once

#include <optional>

// Sets the encryption key from the first argument, or from the default key
// setting when there is none or it is empty, and blanks the argument in
// place so the process list no longer shows it. False, after a line on
// stderr, when the default key setting is not 8 ASCII characters.
bool TakeKey(int argc, char** argv);

// Handles a first argument that is an option rather than a key (a key is 8
// bytes): "--help" or "-h" prints the usage, "--version" or "-V" the
// version, and any other argument starting with "-" and not 8 bytes long is
// refused on stderr. Returns the exit status then, nothing when the program
// is to run.
std::optional<int> CommandLineInfo(int argc, char** argv);

// Prints the banner.
void Start();

// Prints the help screen.
void ShowHelp();

// Ensures the store folder, prints the master list between empty lines and
// reads commands until "exit", a stop word in the editor or end of input.
// Returns the exit status.
int Run();

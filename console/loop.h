// Start-up screens and the command loop.
#pragma once

#include <optional>

// Handles a first argument that is an option rather than a key (a key is 8
// bytes): "--help" or "-h" prints the usage, "--version" or "-V" the
// version, and any other argument starting with "-" and not 8 bytes long is
// refused on stderr. Returns the exit status then, nothing when the program
// is to run.
std::optional<int> CommandLineInfo(int argc, char** argv);

// Prints the banner.
void ShowBanner();

// Prints the help screen.
void ShowHelp();

// Ensures the store folder, prints the master list between empty lines and
// reads commands until "exit", a stop word in the editor or end of input.
// Says on standard error when it made the store under the built-in default
// key, and when the key reads no record name. Returns the exit status.
int RunConsole();

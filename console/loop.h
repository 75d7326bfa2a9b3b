// Start-up screens and the command loop.
#pragma once

// Handles "--help" and "--version" as the first argument (neither can be a
// key, which is 8 bytes): prints the usage or the version and returns true.
// False for every other command line.
bool CommandLineInfo(int argc, char** argv);

// Prints the banner.
void ShowBanner();

// Prints the help screen.
void ShowHelp();

// Ensures the store folder, prints the master list between empty lines and
// reads commands until "exit", a stop word in the editor or end of input.
// Returns the exit status.
int RunConsole();

// Start-up screens and the command loop.
#pragma once

// Sets the encryption key from the first argument, or from the default key
// setting when there is none or it is empty, and blanks the argument in
// place so the process list no longer shows it. False, after a line on
// stderr, when the default key setting is not 8 ASCII characters.
bool TakeKey(int argc, char** argv);

// Handles "--help" and "--version" as the first argument (neither can be a
// key, which is 8 bytes): prints the usage or the version and returns true.
// False for every other command line.
bool CommandLineInfo(int argc, char** argv);

// Prints the banner.
void Start();

// Prints the help screen.
void ShowHelp();

// Ensures the store folder, prints the master list between empty lines and
// reads commands until "exit", a stop word in the editor or end of input.
// Returns the exit status.
int Run();

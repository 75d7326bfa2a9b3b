// Where a run's encryption key comes from: a key the user gave (kessvald's
// argument, kessvald-tool's KESSVALD_KEY or its prompt), else the default
// key setting. Both programs take their key here.
#pragma once

#include <span>
#include <string>

// The environment variable that overrides the default key the program was
// built with.
inline constexpr const char* kDefaultKeyVariable = "KESSVALD_DEFAULT_KEY";

// True when kDefaultKeyVariable is set and not empty.
bool DefaultKeyFromEnvironment();

// Sets gKey to `given` when it is not empty, then blanks `given` in place
// (an argument or an environment value, which other processes of the user
// can read); else to the default key setting. False, with the one-line
// reason in `error`, when the default key setting is not 8 ASCII
// characters. A default key taken from kDefaultKeyVariable is blanked there.
bool TakeKey(std::span<char> given, std::string& error);

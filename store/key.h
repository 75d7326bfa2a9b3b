// Where a run's encryption key comes from, in this order: a key the user
// gave (kessvald's argument, kessvald-tool's KESSVALD_KEY), the default key
// setting KESSVALD_DEFAULT_KEY, the key `kessvald-tool unlock` left with the
// kernel for the store here, the program's own prompt, and last the default
// key the program was built with. Both programs take their key here.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/secret.h"

// The environment variable that overrides the default key the program was
// built with.
inline constexpr const char* kDefaultKeyVariable = "KESSVALD_DEFAULT_KEY";

// A prompt for the key: fills `typed` (empty: the built-in default), or
// returns false with the one-line reason in `error`.
using AskKey = bool (*)(Secret& typed, std::string& error);

// Sets gKey to `given` when it is not empty, then blanks `given` in place
// (an argument or an environment value, which other processes of the user
// can read); else to kDefaultKeyVariable's value, blanked there; else to the
// store's unlocked key; else, when `ask` is given, to what it was typed;
// else to the built-in default key. False, with the one-line reason in
// `error`, when `ask` fails or the default key setting is not 8 ASCII
// characters.
bool TakeKey(std::span<char> given, std::string& error, AskKey ask = nullptr);

// True when gKey is the default key the program was built with, which
// anyone who has the program knows.
bool KeyIsBuiltInDefault();

// The warning for a store made under that key.
inline constexpr std::string_view kMadeUnderBuiltInKey =
    "the store is made under the built-in default key.";

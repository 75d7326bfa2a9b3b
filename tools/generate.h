// generate: a random password from the kernel's random source.
#pragma once

#include <cstddef>

// Prints a password of `length` characters drawn evenly from letters,
// digits and, unless !symbols, ASCII punctuation. 1 when the random source
// fails.
int GenerateCommand(std::size_t length, bool symbols);

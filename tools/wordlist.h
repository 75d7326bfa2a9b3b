// The word list passphrases are drawn from: the EFF long list (7776 words,
// CC-BY 3.0, tools/wordlist/), built into the program.
#pragma once

#include <string_view>
#include <vector>

// The words, in the list's order.
const std::vector<std::string_view>& Words();

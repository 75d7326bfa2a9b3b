// How hard a password is to guess: zxcvbn's estimate, in bits, with the
// record's own words counted as known to an attacker. audit and generate
// share it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Below this many bits a password counts as weak: the poor and weak levels
// of KeePassXC, which uses the same estimator.
inline constexpr double kWeakBits = 75;

// The bits zxcvbn gives password, the words of user_words (each value whole
// and its runs of three or more letters or digits) treated as dictionary
// words. Only the first kMaxStrengthBytes of a password are weighed.
double StrengthBits(std::string_view password, const std::vector<std::string_view>& user_words);
inline constexpr std::size_t kMaxStrengthBytes = 256;

// "poor", "weak", "good" or "excellent", KeePassXC's words for bits.
std::string_view StrengthWord(double bits);

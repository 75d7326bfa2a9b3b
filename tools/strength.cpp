#include "tools/strength.h"

#include <zxcvbn.h>

#include "base/secret.h"

namespace {

// A value as zxcvbn's user words: whole, then each run of letters or
// digits (any byte beyond ASCII counts as a letter) of three bytes or more.
// Bounded, since a field may be long.
void AddWords(std::string_view value, std::vector<std::string>& words) {
  constexpr std::size_t kMaxWord = 64, kMaxWords = 24;
  if (value.empty() || words.size() >= kMaxWords) return;
  words.emplace_back(value.substr(0, kMaxWord));
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size() && words.size() < kMaxWords; ++i) {
    const unsigned char c = i < value.size() ? static_cast<unsigned char>(value[i]) : ' ';
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c >= 0x80;
    if (word) continue;
    if (i - start >= 3 && i - start < value.size())
      words.emplace_back(value.substr(start, std::min(i - start, kMaxWord)));
    start = i + 1;
  }
}

}  // namespace

double StrengthBits(std::string_view password, const std::vector<std::string_view>& user_words) {
  std::vector<std::string> words;
  for (std::string_view v : user_words) AddWords(v, words);
  std::vector<const char*> dict;
  for (const std::string& w : words) dict.push_back(w.c_str());
  dict.push_back(nullptr);
  const Secret text(password.substr(0, kMaxStrengthBytes));
  return ZxcvbnMatch(text.c_str(), dict.data(), nullptr);
}

std::string_view StrengthWord(double bits) {
  if (bits < 40) return "poor";
  if (bits < kWeakBits) return "weak";
  if (bits < 100) return "good";
  return "excellent";
}

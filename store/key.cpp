#include "store/key.h"

#include <cstdlib>
#include <string_view>

#include "base/secret.h"
#include "store/cipher.h"
#include "store/keyring.h"

#ifndef KESSVALD_DEFAULT_KEY
#error "KESSVALD_DEFAULT_KEY must be defined by the build"
#endif

namespace {

const char* DefaultKeyVariable() {
  const char* env = std::getenv(kDefaultKeyVariable);
  return env != nullptr && *env != '\0' ? env : nullptr;
}

// The default key must be a key in every encoding a user may type it in.
bool DefaultKeyValid(std::string_view key) {
  if (!KeyFits(key)) return false;
  for (unsigned char c : key)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

bool TakeKey(std::span<char> given, std::string& error, AskKey ask) {
  if (!given.empty()) {
    SetKey(std::string_view(given.data(), given.size()));
    WipeBytes(given.data(), given.size());
    return true;
  }
  const char* env = DefaultKeyVariable();
  if (env == nullptr) {
    Secret key;
    LockInMemory(&key, sizeof key);
    if (!FindStoreKey(key) && ask != nullptr && !ask(key, error)) return false;
    if (!key.empty()) {
      SetKey(key);
      return true;
    }
  }
  const std::string_view key = env != nullptr ? env : KESSVALD_DEFAULT_KEY;
  const bool valid = DefaultKeyValid(key);
  if (valid) SetKey(key);
  // Other processes of the user can read the environment as it was at the
  // start: the value is blanked where it lies.
  if (env != nullptr) WipeBytes(const_cast<char*>(env), key.size());
  if (valid) return true;
  error = "Default key setting ";
  if (env != nullptr) error.append(kDefaultKeyVariable).append(" ");
  error.append("must be 8 ASCII characters.");
  return false;
}

bool BuiltInKeyInUse() { return gKey == std::string_view(KESSVALD_DEFAULT_KEY); }

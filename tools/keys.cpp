#include "tools/keys.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "base/text.h"
#include "store/cipher.h"
#include "store/key.h"
#include "term/io.h"
#include "tools/report.h"

namespace {

// A key the user gave must be one the store can be read under on any
// terminal: 8 bytes of UTF-8.
bool Usable(std::string_view key) { return KeyFits(key) && IsUtf8(key); }

// The environment variable `name`, which TakeKey blanks once it is copied;
// empty when it is unset.
std::span<char> FromEnvironment(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return {};
  return {value, std::strlen(value)};
}

constexpr std::string_view kNoKey = "No key given.";
constexpr std::string_view kBadKey = "Key must be exactly 8 bytes in UTF-8.";
constexpr std::string_view kBadNewKey = "New key must be exactly 8 bytes in UTF-8.";

bool RefuseKey(std::string_view message) {
  Warn(message);
  return false;
}

// The store key typed at "Key: ".
bool AskStoreKey(Secret& typed, std::string& error) {
  if (Prompt("Key: ", typed)) return true;
  error = kNoKey;
  return false;
}

}  // namespace

bool Prompt(const char* prompt, Secret& answer) {
  const Input got = ReadHidden(answer, prompt);
  // ReadHidden ends the line on standard output only when that is a terminal.
  if (!isatty(STDOUT_FILENO)) std::fputc('\n', stderr);
  return got == Input::kLine;
}

bool TakeStoreKey() {
  std::span<char> given = FromEnvironment("KESSVALD_KEY");
  // A key set in the environment, even an empty one, is never asked for.
  const AskKey ask =
      std::getenv("KESSVALD_KEY") == nullptr && isatty(STDIN_FILENO) ? AskStoreKey : nullptr;
  std::string error;
  if (!TakeKey(given, error, ask)) return RefuseKey(error);
  if (Usable(gKey)) return true;
  WipeKey();
  return RefuseKey(kBadKey);
}

bool TakeUnlockKey(Secret& key, bool& asked) {
  const std::span<char> given = FromEnvironment("KESSVALD_KEY");
  asked = std::getenv("KESSVALD_KEY") == nullptr;
  if (!asked) {
    key.assign(given.data(), given.size());
    WipeBytes(given.data(), given.size());
  } else if (!Prompt("Key: ", key)) {
    return RefuseKey(kNoKey);
  }
  return Usable(key) || RefuseKey(kBadKey);
}

bool RepeatKey(const Secret& key) {
  Secret again;
  LockInMemory(&again, sizeof again);
  if (!Prompt("Repeat key: ", again)) return RefuseKey(kNoKey);
  return again == key || RefuseKey("Keys do not match.");
}

bool TakeNewKey(Secret& key) {
  const std::span<char> given = FromEnvironment("KESSVALD_NEW_KEY");
  if (std::getenv("KESSVALD_NEW_KEY") != nullptr) {
    key.assign(given.data(), given.size());
    WipeBytes(given.data(), given.size());
  } else {
    Secret again;
    if (!Prompt("New key: ", key)) return RefuseKey("No new key given.");
    // A key of the wrong length is refused before it is typed again.
    if (!Usable(key)) return RefuseKey(kBadNewKey);
    if (!Prompt("Repeat new key: ", again)) return RefuseKey("No new key given.");
    if (key != again) return RefuseKey("New keys do not match.");
  }
  if (!Usable(key)) return RefuseKey(kBadNewKey);
  return true;
}

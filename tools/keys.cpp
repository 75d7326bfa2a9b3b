#include "tools/keys.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/io.h"
#include "store/cipher.h"
#include "store/text.h"
#include "tools/report.h"

namespace {

bool Usable(const Secret& key) { return key.size() == 8 && IsUtf8(View(key)); }

// Copies the environment variable `name` into key and blanks it in the
// environment, which other processes of the user could read. False when it
// is unset.
bool FromEnvironment(const char* name, Secret& key) {
  char* value = std::getenv(name);
  if (value == nullptr) return false;
  key.assign(std::string_view(value));
  explicit_bzero(value, std::strlen(value));
  return true;
}

// Shows prompt on standard error and reads the answer with echo off.
bool Prompt(const char* prompt, Secret& answer) {
  std::fputs(prompt, stderr);
  const Input got = ReadHidden(answer);
  // ReadHidden ends the line on standard output only when that is a terminal.
  if (!isatty(STDOUT_FILENO)) std::fputc('\n', stderr);
  return got == Input::kLine;
}

bool Refuse(std::string_view message) {
  Warn(message);
  return false;
}

}  // namespace

bool TakeStoreKey() {
  Secret key;
  if (!FromEnvironment("KESSVALD_KEY", key) && isatty(STDIN_FILENO) && !Prompt("Key: ", key))
    return Refuse("No key given.");
  if (key.empty()) {
    key.assign(DefaultKey());
    if (!DefaultKeyValid(View(key)))
      return Refuse("Default key setting must be 8 ASCII characters.");
  }
  if (!Usable(key)) return Refuse("Key must be exactly 8 bytes in UTF-8.");
  SetKey(View(key));
  Wipe(key);
  return true;
}

bool TakeNewKey(Secret& key) {
  if (!FromEnvironment("KESSVALD_NEW_KEY", key)) {
    Secret again;
    if (!Prompt("New key: ", key) || !Prompt("Repeat new key: ", again))
      return Refuse("No new key given.");
    if (key != again) return Refuse("New keys do not match.");
  }
  if (!Usable(key)) return Refuse("New key must be exactly 8 bytes in UTF-8.");
  return true;
}

// The field file format: DES-ECB over the value's UTF-8 bytes, filled with
// spaces to a multiple of 8 bytes; and the run's encryption key.
#pragma once

#include <nettle/des.h>

#include <string>
#include <string_view>

#include "base/secret.h"

// True when key can key DES: exactly DES_KEY_SIZE bytes. DES ignores the
// parity bits and weak keys are accepted, as stored files may have been
// written under any 8 bytes.
bool KeyFits(std::string_view key);

// A DES key schedule, made once and wiped when dropped.
class Cipher {
 public:
  explicit Cipher(std::string_view key);
  ~Cipher();
  Cipher(const Cipher&) = delete;
  Cipher& operator=(const Cipher&) = delete;

  // Encrypts text, filled with spaces, into out. False when the key did not
  // fit.
  bool Encrypt(std::string_view text, std::string& out) const;

  // Decrypts the bytes of a field file into out (filler kept). False when
  // the key did not fit, the length is not a multiple of 8, or the
  // plaintext is not strict UTF-8.
  bool Decrypt(std::string_view text, Secret& out) const;

 private:
  des_ctx schedule_;
  bool fits_;
};

// The encryption key; its UTF-8 bytes are the DES key. Valid only when
// exactly 8 bytes long. Set it through SetKey, which keys the cipher that
// Coder and DeCoder use.
extern Secret gKey;

// Replaces the key and its cipher, wiping the old ones.
void SetKey(std::string_view key);

// Wipes the key and its cipher; used at exit.
void WipeKey();

// Encrypt under gKey.
bool Coder(std::string_view text, std::string& out);

// Decrypt under gKey.
bool DeCoder(std::string_view text, Secret& out);

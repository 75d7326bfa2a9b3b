#include "store/cipher.h"

#include <cstdint>
#include <optional>

#include "store/text.h"

Secret gKey;

namespace {

// The cipher keyed with gKey. Making a schedule costs more than decrypting
// a field, so it is made once per key.
std::optional<Cipher> gKeyCipher;

// Appends 0 to 7 spaces so that text's length is a multiple of 8.
void pad(Secret& text) {
  text.append((DES_BLOCK_SIZE - text.size() % DES_BLOCK_SIZE) % DES_BLOCK_SIZE, ' ');
}

}  // namespace

bool KeyFits(std::string_view key) { return key.size() == DES_KEY_SIZE; }

Cipher::Cipher(std::string_view key) : schedule_{}, fits_(KeyFits(key)) {
  if (fits_) des_set_key(&schedule_, reinterpret_cast<const uint8_t*>(key.data()));
}

Cipher::~Cipher() { WipeBytes(&schedule_, sizeof schedule_); }

bool Cipher::Encrypt(std::string_view text, std::string& out) const {
  if (!fits_) return false;
  Secret plain(text);
  pad(plain);
  out.resize(plain.size());
  des_encrypt(&schedule_, plain.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(plain.data()));
  return true;
}

bool Cipher::Decrypt(std::string_view text, Secret& out) const {
  out.clear();
  if (!fits_ || text.size() % DES_BLOCK_SIZE != 0) return false;
  out.resize(text.size());
  des_decrypt(&schedule_, text.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(text.data()));
  if (IsUtf8(out)) return true;
  Wipe(out);
  return false;
}

void SetKey(std::string_view key) {
  WipeKey();
  gKey.assign(key.data(), key.size());
  gKeyCipher.emplace(gKey);
}

void WipeKey() {
  Wipe(gKey);
  gKeyCipher.reset();
}

bool Coder(std::string_view text, std::string& out) {
  return gKeyCipher && gKeyCipher->Encrypt(text, out);
}

bool DeCoder(std::string_view text, Secret& out) {
  if (gKeyCipher) return gKeyCipher->Decrypt(text, out);
  out.clear();
  return false;
}

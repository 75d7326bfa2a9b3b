#include "store/cipher.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text.h"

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
  // Block by block, checked as it comes: under a wrong key, or from a
  // garbage or sparse file, the first block that is not UTF-8 ends the work,
  // whatever the file's size. A sequence left unfinished at a block's end
  // is at most 3 bytes long; more than that unchecked is an invalid byte.
  out.reserve(std::min<std::size_t>(text.size(), 4096));
  std::size_t checked = 0;
  uint8_t block[DES_BLOCK_SIZE];
  auto in = reinterpret_cast<const uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size() && out.size() - checked < 4; at += DES_BLOCK_SIZE) {
    des_decrypt(&schedule_, DES_BLOCK_SIZE, block, in + at);
    out.append(reinterpret_cast<const char*>(block), DES_BLOCK_SIZE);
    checked += Utf8Prefix(std::string_view(out).substr(checked));
  }
  WipeBytes(block, sizeof block);
  if (checked == out.size() && out.size() == text.size()) return true;
  Wipe(out);
  out.shrink_to_fit();  // a refused file keeps no memory
  return false;
}

void SetKey(std::string_view key) {
  WipeKey();
  // A key of 8 bytes lives inside gKey itself.
  LockInMemory(&gKey, sizeof gKey);
  LockInMemory(&gKeyCipher, sizeof gKeyCipher);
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

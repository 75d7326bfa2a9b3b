#include "store/cipher.h"

#include <nettle/des.h>

#include <cstdint>
#include <cstdlib>

#include "store/text.h"

#ifndef KESSVALD_DEFAULT_KEY
#error "KESSVALD_DEFAULT_KEY must be defined by the build"
#endif

Secret gKey;

namespace {

// Keys the cipher; false when the key is not 8 bytes long. DES ignores the
// parity bits and weak keys are accepted, as stored files may have been
// written under any 8 bytes.
bool KeyCipher(des_ctx& ctx, std::string_view key) {
  if (key.size() != DES_KEY_SIZE) return false;
  des_set_key(&ctx, reinterpret_cast<const uint8_t*>(key.data()));
  return true;
}

}  // namespace

std::string_view DefaultKey() {
  const char* env = std::getenv("KESSVALD_DEFAULT_KEY");
  return env != nullptr && *env != '\0' ? env : KESSVALD_DEFAULT_KEY;
}

bool DefaultKeyValid(std::string_view key) {
  if (key.size() != DES_KEY_SIZE) return false;
  for (unsigned char c : key)
    if (c >= 0x80) return false;
  return true;
}

void SetKey(std::string_view key) {
  Wipe(gKey);
  gKey.assign(key.data(), key.size());
}

bool KeyValid() { return gKey.size() == DES_KEY_SIZE; }

void pad(Secret& text) {
  text.append((DES_BLOCK_SIZE - text.size() % DES_BLOCK_SIZE) % DES_BLOCK_SIZE, ' ');
}

bool Encrypt(std::string_view key, std::string_view text, std::string& out) {
  des_ctx ctx;
  if (!KeyCipher(ctx, key)) return false;
  Secret plain(text);
  pad(plain);
  out.resize(plain.size());
  des_encrypt(&ctx, plain.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(plain.data()));
  WipeBytes(&ctx, sizeof ctx);
  return true;
}

bool Decrypt(std::string_view key, std::string_view text, Secret& out) {
  out.clear();
  if (text.size() % DES_BLOCK_SIZE != 0) return false;
  des_ctx ctx;
  if (!KeyCipher(ctx, key)) return false;
  out.resize(text.size());
  des_decrypt(&ctx, text.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(text.data()));
  WipeBytes(&ctx, sizeof ctx);
  if (IsUtf8(View(out))) return true;
  Wipe(out);
  return false;
}

bool Coder(std::string_view text, std::string& out) { return Encrypt(View(gKey), text, out); }

bool DeCoder(std::string_view text, Secret& out) { return Decrypt(View(gKey), text, out); }

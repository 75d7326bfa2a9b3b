#include "store/cipher.h"

#include <nettle/des.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "store/text.h"

#ifndef KESSVALD_DEFAULT_KEY
#error "KESSVALD_DEFAULT_KEY must be defined by the build"
#endif

Secret gKey;

namespace {

// The key schedule and the key it was made from. Making a schedule costs
// more than decrypting a field, so it is remade only when the key differs.
des_ctx gSchedule;
uint8_t gScheduleKey[DES_KEY_SIZE];
bool gScheduleReady = false;

void WipeSchedule() {
  WipeBytes(&gSchedule, sizeof gSchedule);
  WipeBytes(gScheduleKey, sizeof gScheduleKey);
  gScheduleReady = false;
}

// The cipher keyed with key, or nullptr when the key is not 8 bytes long.
// DES ignores the parity bits and weak keys are accepted, as stored files
// may have been written under any 8 bytes.
const des_ctx* KeyCipher(std::string_view key) {
  if (key.size() != DES_KEY_SIZE) return nullptr;
  if (!gScheduleReady || std::memcmp(gScheduleKey, key.data(), DES_KEY_SIZE) != 0) {
    std::memcpy(gScheduleKey, key.data(), DES_KEY_SIZE);
    des_set_key(&gSchedule, gScheduleKey);
    gScheduleReady = true;
  }
  return &gSchedule;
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
  WipeKey();
  gKey.assign(key.data(), key.size());
}

void WipeKey() {
  Wipe(gKey);
  WipeSchedule();
}

bool KeyValid() { return gKey.size() == DES_KEY_SIZE; }

void pad(Secret& text) {
  text.append((DES_BLOCK_SIZE - text.size() % DES_BLOCK_SIZE) % DES_BLOCK_SIZE, ' ');
}

bool Encrypt(std::string_view key, std::string_view text, std::string& out) {
  const des_ctx* ctx = KeyCipher(key);
  if (ctx == nullptr) return false;
  Secret plain(text);
  pad(plain);
  out.resize(plain.size());
  des_encrypt(ctx, plain.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(plain.data()));
  return true;
}

bool Decrypt(std::string_view key, std::string_view text, Secret& out) {
  out.clear();
  if (text.size() % DES_BLOCK_SIZE != 0) return false;
  const des_ctx* ctx = KeyCipher(key);
  if (ctx == nullptr) return false;
  out.resize(text.size());
  des_decrypt(ctx, text.size(), reinterpret_cast<uint8_t*>(out.data()),
              reinterpret_cast<const uint8_t*>(text.data()));
  if (IsUtf8(View(out))) return true;
  Wipe(out);
  return false;
}

bool Coder(std::string_view text, std::string& out) { return Encrypt(View(gKey), text, out); }

bool DeCoder(std::string_view text, Secret& out) { return Decrypt(View(gKey), text, out); }

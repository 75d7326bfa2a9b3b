// The run's encryption key and the field file format: DES-ECB over the
// value's UTF-8 bytes, filled with spaces to a multiple of 8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "store/secret.h"

// The encryption key; its UTF-8 bytes are the DES key. Valid only when
// exactly 8 bytes long. Every Coder and DeCoder call reads it afresh.
extern Secret gKey;

// The default key setting: the environment variable KESSVALD_DEFAULT_KEY
// when set and not empty, else the value the program was built with.
std::string_view DefaultKey();

// True when key is usable as the default key setting: 8 ASCII characters.
bool DefaultKeyValid(std::string_view key);

// Replaces the key, wiping the old one.
void SetKey(std::string_view key);

// Wipes the key and the cipher state made from it; used at exit.
void WipeKey();

// True when gKey is exactly 8 bytes, i.e. usable for DES.
bool KeyValid();

// Appends 0 to 7 spaces so that text's length is a multiple of 8.
void pad(Secret& text);

// Encrypts text (padded) under key into out. False when the key is not
// exactly 8 bytes long.
bool Encrypt(std::string_view key, std::string_view text, std::string& out);

// Decrypts the bytes of a field file under key into out (filler kept).
// False when the key is not 8 bytes long, the length is not a multiple of 8,
// or the plaintext is not strict UTF-8.
bool Decrypt(std::string_view key, std::string_view text, Secret& out);

// Encrypt under gKey.
bool Coder(std::string_view text, std::string& out);

// Decrypt under gKey.
bool DeCoder(std::string_view text, Secret& out);

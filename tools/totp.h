// One-time codes (RFC 6238): the secrets a record's comment may hold, told
// apart and checked without touching anything else, and the code of a
// moment computed by liboath.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"

enum class TotpHash { kSha1, kSha256, kSha512 };

// A TOTP secret and how its codes are made.
struct Totp {
  Secret secret;  // base32, upper case, without padding or spaces
  TotpHash hash = TotpHash::kSha1;
  unsigned digits = 6;
  unsigned period = 30;  // seconds
  std::string label;     // the otpauth:// label, decoded; may be empty
};

// The longest text ParseTotp reads; longer ones are refused at once.
inline constexpr std::size_t kMaxTotpText = 4096;

// Reads one secret in any of the forms a comment holds it: an
// otpauth://totp/ URI (secret, algorithm SHA1/SHA256/SHA512, digits 6 to 8,
// period; issuer and image are ignored), the key=BASE32&step=N&size=N form
// KeePassXC writes, or bare base32 (spaces and padding allowed), which gets
// the defaults. False, with the reason in why, for anything else: malformed
// base32, an unknown or repeated parameter, a value out of range.
bool ParseTotp(std::string_view text, Totp& totp, std::string& why);

// One line of a comment that holds a secret: its number (from 1), and the
// secret, or the reason it is not usable.
struct TotpLine {
  std::size_t line = 0;
  Totp totp;
  std::string error;  // empty when totp is usable
};

// The lines of comment that hold a secret, in order: those that start with
// "otpauth://", "key=" or "TOTP:" (letter case ignored, space around them
// allowed). At most kMaxTotpLines of them.
std::vector<TotpLine> FindTotps(std::string_view comment);
inline constexpr std::size_t kMaxTotpLines = 64;

// The otpauth:// URI of totp, labelled with label (percent-encoded), every
// parameter spelt out.
Secret TotpUri(const Totp& totp, std::string_view label);

// comment with its first line that holds a secret replaced by line, or with
// line added at its end when none does.
Secret ReplaceTotpLine(std::string_view comment, std::string_view line);

// The code of totp at time now, and the seconds it stays valid. False, with
// the reason in why, when liboath refuses the secret.
bool TotpCode(const Totp& totp, std::time_t now, Secret& code, unsigned& seconds_left,
              std::string& why);

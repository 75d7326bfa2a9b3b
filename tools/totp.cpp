#include "tools/totp.h"

#include <liboath/oath.h>

#include <charconv>
#include <cstdlib>

#include "base/text.h"

namespace {

// Longer secrets are refused before any work is done on them.
constexpr std::size_t kMaxSecret = 1024;  // base32 characters: 640 bytes
constexpr unsigned kMaxPeriod = 86400;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }


bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

// Strips spaces and tabs at both ends, and a carriage return at the end as well, so lines split
// from CRLF text come out bare.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// s with its %XX escapes decoded (and + as a space, as forms write it).
bool PercentDecode(std::string_view s, Secret& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both "a%20b" and "a+b" give "a b", so a literal plus must arrive as %2B.
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] != '%') {
      out.push_back(s[i]);
    } else {
      // An escape needs two characters after its %, so "ab%4" fails here instead of reading past
      // the end.
      if (i + 2 >= s.size()) return false;
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return true;
}

// Base32 text as kept in Totp: spaces and trailing padding removed, upper
// case. False for other characters, a length no whole bytes make, or none.
bool NormalBase32(std::string_view text, Secret& out, std::string& why) {
  // Only trailing = signs count as padding, and they are cut before the scan. Spaces anywhere are
  // skipped, and an = in the middle fails as not base32.
  out.clear();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  for (char c : text) {
    if (c == ' ') continue;
    c = Upper(c);
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) {
      why = "the secret is not base32 (A-Z, 2-7)";
      return false;
    }
    out.push_back(c);
  }
  if (out.empty()) {
    why = "the secret is empty";
    return false;
  }
  // The limit counts base32 characters after spaces and padding are gone.
  if (out.size() > kMaxSecret) {
    why = "the secret is longer than " + std::to_string(kMaxSecret) + " characters";
    return false;
  }
  // 8 characters hold 5 bytes; a last group of 1, 3 or 6 ends inside a byte.
  const std::size_t rest = out.size() % 8;
  if (rest == 1 || rest == 3 || rest == 6) {
    why = "the secret's length is not that of base32";
    return false;
  }
  return true;
}

bool Number(std::string_view text, unsigned low, unsigned high, unsigned& value) {
  // from_chars must use every character and takes no sign or space. The range is inclusive, so "7"
  // passes for digits while "+7", "7 " and "9" fail.
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return err == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// One name=value parameter of a query, for the setting it names.
bool Setting(std::string_view key, std::string_view raw, bool keepassxc, Totp& totp,
             std::string& why) {
  // The value is decoded before any test, so an escaped value is judged in its plain form.
  Secret value;
  if (!PercentDecode(raw, value)) {
    why = "the parameter " + std::string(key) + " has a malformed %-escape";
    return false;
  }
  // The keepassxc flag swaps the names: key, size and step there stand for secret, digits and
  // period in a URI. The names algorithm, issuer and image exist only in URIs.
  if (key == (keepassxc ? "key" : "secret")) return NormalBase32(value, totp.secret, why);
  if (!keepassxc && key == "algorithm") {
    if (EqualNoCase(value, "SHA1")) totp.hash = TotpHash::kSha1;
    else if (EqualNoCase(value, "SHA256")) totp.hash = TotpHash::kSha256;
    else if (EqualNoCase(value, "SHA512")) totp.hash = TotpHash::kSha512;
    else {
      why = "the algorithm is not SHA1, SHA256 or SHA512";
      return false;
    }
    return true;
  }
  if (key == (keepassxc ? "size" : "digits")) {
    if (Number(value, 6, 8, totp.digits)) return true;
    why = "the number of digits is not 6, 7 or 8";
    return false;
  }
  if (key == (keepassxc ? "step" : "period")) {
    if (Number(value, 1, kMaxPeriod, totp.period)) return true;
    why = "the period is not a number of seconds from 1 to " + std::to_string(kMaxPeriod);
    return false;
  }
  // issuer and image are accepted and ignored. Any other name fails, quoted to at most 32 bytes.
  if (!keepassxc && (key == "issuer" || key == "image")) return true;
  why = "unsupported parameter \"" + std::string(key.substr(0, 32)) + "\"";
  return false;
}

// The name=value pairs of query, joined by &, each known at most once.
bool Settings(std::string_view query, bool keepassxc, Totp& totp, std::string& why) {
  std::vector<std::string_view> seen;
  while (!query.empty()) {
    // Empty pairs from "&&" or a trailing & are skipped. A pair with no = gets an empty value,
    // which Setting then judges.
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Keys are compared raw, before any decoding. seen holds views into the caller's text, which
    // outlives this loop.
    for (std::string_view k : seen)
      if (k == key) {
        why = "the parameter " + std::string(key.substr(0, 32)) + " is given twice";
        return false;
      }
    seen.push_back(key);
    if (!Setting(key, value, keepassxc, totp, why)) return false;
  }
  // Settings that never name a secret fail, so each successful parse through here has one.
  if (!totp.secret.empty()) return true;
  why = keepassxc ? "no key= parameter" : "no secret= parameter";
  return false;
}

bool ParseUri(std::string_view uri, Totp& totp, std::string& why) {
  constexpr std::string_view kTotp = "otpauth://totp/";
  if (!StartsWithNoCase(uri, kTotp)) {
    why = StartsWithNoCase(uri, "otpauth://hotp/") ? "counter-based (HOTP) codes are not supported"
                                                    : "not an otpauth://totp/ URI";
    return false;
  }
  uri.remove_prefix(kTotp.size());
  const std::size_t question = uri.find('?');
  if (question == std::string_view::npos) {
    why = "the URI has no parameters";
    return false;
  }
  // The label is everything before the first ?, decoded and stored whole. The issuer parameter
  // does not change it.
  Secret label;
  if (!PercentDecode(uri.substr(0, question), label)) {
    why = "the label has a malformed %-escape";
    return false;
  }
  totp.label.assign(label);
  return Settings(uri.substr(question + 1), false, totp, why);
}

// The rest of line after its marker, when it has one of those FindTotps knows.
bool SecretOfLine(std::string_view line, std::string_view& text) {
  line = Trim(line);
  if (StartsWithNoCase(line, "TOTP:")) {
    text = Trim(line.substr(5));
    return true;
  }
  if (StartsWithNoCase(line, "otpauth://") || line.starts_with("key=")) {
    text = line;
    return true;
  }
  return false;
}

// These are the unreserved characters of RFC 3986, the only ones TotpUri writes unescaped.
bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

bool ParseTotp(std::string_view text, Totp& totp, std::string& why) {
  // Resetting first means any setting the text does not give keeps Totp's default, and nothing
  // from an earlier parse stays. The length limit applies after trimming.
  totp = Totp{};
  text = Trim(text);
  if (text.size() > kMaxTotpText) {
    why = "longer than " + std::to_string(kMaxTotpText) + " bytes";
    return false;
  }
  if (StartsWithNoCase(text, "otpauth:")) return ParseUri(text, totp, why);
  if (text.starts_with("key=")) return Settings(text, true, totp, why);
  return NormalBase32(text, totp.secret, why);
}

std::vector<TotpLine> FindTotps(std::string_view comment) {
  std::vector<TotpLine> found;
  // number counts every line from 1, marked or not, so each entry points at the comment's own
  // line. The scan stops once kMaxTotpLines entries are found, even if more marked lines follow.
  std::size_t number = 0;
  while (!comment.empty() && found.size() < kMaxTotpLines) {
    ++number;
    const std::size_t end = comment.find('\n');
    const std::string_view line = comment.substr(0, end);
    comment = end == std::string_view::npos ? std::string_view{} : comment.substr(end + 1);
    std::string_view text;
    if (!SecretOfLine(line, text)) continue;
    TotpLine& entry = found.emplace_back();
    entry.line = number;
    // A marked line that fails to parse is still listed with its reason. The fallback covers a
    // failure that left no reason.
    if (!ParseTotp(text, entry.totp, entry.error) && entry.error.empty())
      entry.error = "not a secret";
  }
  return found;
}

Secret TotpUri(const Totp& totp, std::string_view label) {
  static constexpr const char* kHashes[] = {"SHA1", "SHA256", "SHA512"};
  Secret uri("otpauth://totp/");
  for (char c : label) {
    if (Unreserved(c)) {
      uri.push_back(c);
      continue;
    }
    // Every other byte is escaped in upper-case hex. For example, a space gives %20, and a
    // two-byte UTF-8 letter gives two escapes.
    const auto byte = static_cast<unsigned char>(c);
    uri.push_back('%');
    uri.push_back("0123456789ABCDEF"[byte >> 4]);
    uri.push_back("0123456789ABCDEF"[byte & 15]);
  }
  uri.append("?secret=").append(totp.secret);
  // kHashes is indexed by the enum's integer value, so its order must follow TotpHash's.
  uri.append("&algorithm=").append(kHashes[static_cast<int>(totp.hash)]);
  uri.append("&digits=").append(std::to_string(totp.digits));
  uri.append("&period=").append(std::to_string(totp.period));
  return uri;
}

Secret ReplaceTotpLine(std::string_view comment, std::string_view line) {
  Secret out;
  bool replaced = false;
  std::string_view rest = comment;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view current = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    std::string_view text;
    // Only the first marked line is swapped. All other lines, marked or not, are copied with their
    // line feeds.
    const bool swap = !replaced && SecretOfLine(current, text);
    out.append(swap ? line : current);
    replaced = replaced || swap;
    if (end != std::string_view::npos) out.push_back('\n');
  }
  // With no marked line, the new line is added on a line of its own. For example, "a" and "a\n"
  // both become "a\n" followed by the line, and an empty comment becomes the line alone.
  if (replaced) return out;
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out.append(line);
  return out;
}

bool TotpCode(const Totp& totp, std::time_t now, Secret& code, unsigned& seconds_left,
              std::string& why) {
  // oath_init runs only on the first call, and its result is kept for every later call.
  static const bool ready = oath_init() == OATH_OK;
  if (!ready) {
    why = "liboath did not start";
    return false;
  }
  // liboath wants the padding base32 has on paper.
  Secret padded(totp.secret);
  while (padded.size() % 8 != 0) padded.push_back('=');
  // For example, a 26-character secret gets 6 = signs, and a 16-character one gets none. key is
  // allocated by liboath and is wiped and freed below, whether the code is made or not.
  char* key = nullptr;
  std::size_t length = 0;
  int rc = oath_base32_decode(padded.data(), padded.size(), &key, &length);
  if (rc != OATH_OK) {
    why = std::string("the secret does not decode: ") + oath_strerror(rc);
    return false;
  }
  // Flags of 0 leave liboath on its default hash, SHA-1.
  const int flags = totp.hash == TotpHash::kSha256   ? OATH_TOTP_HMAC_SHA256
                    : totp.hash == TotpHash::kSha512 ? OATH_TOTP_HMAC_SHA512
                                                     : 0;
  char out[16] = {};
  rc = oath_totp_generate2(key, length, now, totp.period, OATH_TOTP_DEFAULT_START_TIME,
                           totp.digits, flags, out);
  WipeBytes(key, length);
  std::free(key);
  if (rc != OATH_OK) {
    WipeBytes(out, sizeof out);
    why = std::string("liboath: ") + oath_strerror(rc);
    return false;
  }
  code.assign(out);
  WipeBytes(out, sizeof out);
  // The seconds until the code changes, from 1 to period. For example, with period 30 and now % 30
  // equal to 25, 5 seconds are left.
  seconds_left = totp.period - static_cast<unsigned>(now % totp.period);
  return true;
}

// TOTP secrets of a comment: whatever the comment, finding them ends, and
// each usable one written out as a URI reads back the same, gives a code,
// and is the first secret of a comment where it replaced the first line.
#include <cstdlib>
#include <string_view>

#include "tools/totp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view comment(reinterpret_cast<const char*>(data), size);
  for (const TotpLine& found : FindTotps(comment)) {
    if (!found.error.empty()) continue;
    const Totp& t = found.totp;
    const Secret uri = TotpUri(t, t.label);
    // Escaping may make a long label too long to read back.
    if (uri.size() > kMaxTotpText) continue;
    Totp back;
    std::string why;
    if (!ParseTotp(uri, back, why)) abort();
    if (back.secret != t.secret || back.hash != t.hash || back.digits != t.digits ||
        back.period != t.period || back.label != t.label)
      abort();
    Secret code;
    unsigned left = 0;
    if (!TotpCode(t, 1700000000, code, left, why) || code.size() != t.digits || left == 0 ||
        left > t.period)
      abort();
    const std::vector<TotpLine> again = FindTotps(ReplaceTotpLine(comment, uri));
    if (again.empty() || !again[0].error.empty() || again[0].totp.secret != t.secret) abort();
  }
  return 0;
}

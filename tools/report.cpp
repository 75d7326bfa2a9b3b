/*
 * Formats and writes the maintenance commands' messages to standard error. Warn hides the progress
 * line and flushes standard output first, so the two streams do not mix within a line; the report
 * helpers build on it, and Escaped and Quoted make names printable on a terminal.
 */
#include "tools/report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/exit_status.h"
#include "base/text.h"
#include "store/layout.h"
#include "term/progress.h"

void Warn(std::string_view line) {
  HideProgress();
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

int ReportStoreUnreadable(int error) {
  std::string line = "Store folder " + Quoted(kStoreFolder) + " cannot be read";
  // With error 0 no reason is added; ENOENT, for one, adds ": No such file or directory".
  if (error != 0) line.append(": ").append(std::strerror(error));
  Warn(line + ".");
  return kExitFailed;
}

std::string SaveFailure(const SaveStatus& status) {
  if (status == SaveStatus::kKeyError) return "the key is not 8 bytes in UTF-8";
  // A failure that carries no errno is reported with EIO's text.
  return std::strerror(status.error != 0 ? status.error : EIO);
}

std::string Escaped(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  const auto escape = [&](unsigned char c) {
    out.append("\\x").push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte; a length of 0 sends that byte to the escape
    // branch alone.
    const auto len = static_cast<std::size_t>(Utf8SequenceLength(c));
    const std::string_view seq = s.substr(i, len);
    const bool valid = len > 0 && IsUtf8(seq);
    const bool c1 = valid && StartsWithC1(seq);
    // A C1 character such as bytes C2 85 becomes "\xc2\x85": its first byte is escaped in this
    // branch, its second one line later.
    if (c < 0x20 || c == 0x7F || !valid || c1) {
      escape(c);
      // Only one byte is consumed, so the bytes after a bad lead byte are examined again as new
      // starts.
      ++i;
      if (c1) escape(static_cast<unsigned char>(s[i++]));
      continue;
    }
    out.append(seq);
    i += len;
  }
  return out;
}

std::string Quoted(std::string_view name) {
  // Appended rather than concatenated: g++ 12 sees a false overlap in
  // "\"" + std::string at -O2.
  std::string quoted = "\"";
  quoted.append(Escaped(name)).push_back('"');
  return quoted;
}

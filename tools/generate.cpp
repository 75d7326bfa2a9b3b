#include "tools/generate.h"

#include <sys/random.h>

#include <cerrno>
#include <string_view>

#include "store/secret.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/report.h"

namespace {

constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kSymbols = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// Fills n bytes from the kernel's random source.
bool RandomBytes(unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int GenerateCommand(std::size_t length, bool symbols) {
  Secret alphabet(kAlphanumeric);
  if (symbols) alphabet.append(kSymbols);
  // Bytes at or above `limit` are drawn again, so that every character is
  // equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  Secret password;
  unsigned char pool[64];
  std::size_t used = sizeof pool;
  bool ok = true;
  while (password.size() < length) {
    if (used == sizeof pool) {
      if (!(ok = RandomBytes(pool, sizeof pool))) break;
      used = 0;
    }
    const unsigned char byte = pool[used++];
    if (byte < limit) password.push_back(alphabet[byte % alphabet.size()]);
  }
  WipeBytes(pool, sizeof pool);
  if (!ok) {
    Warn("The kernel's random source failed.");
    return kExitFailed;
  }
  Print(password);
  return kExitOk;
}

/*
 * Erases memory that held secrets, and disables core dumps and group or other access to newly
 * created files.
 */
#include "store/secret.h"

#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

void WipeBytes(void* p, std::size_t n) { explicit_bzero(p, n); }

__attribute__((noinline)) void WipeStack() {
  char area[64 * 1024];
  WipeBytes(area, sizeof area);
}

void Wipe(Secret& s) {
  // Wipes the whole capacity, so bytes beyond the current size go too.
  WipeBytes(s.data(), s.capacity());
  s.clear();
}

void ProtectProcess() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  umask(077);
  signal(SIGXFSZ, SIG_IGN);
}

#include "store/secret.h"

#include <string.h>

void WipeBytes(void* p, std::size_t n) { explicit_bzero(p, n); }

void Wipe(Secret& s) {
  WipeBytes(s.data(), s.capacity());
  s.clear();
}

#include "console/warnings.h"

#include <cstdio>

#include "store/key.h"
#include "store/names.h"

namespace {

// Writes line on standard error once what the screens printed is out, so
// that on a terminal it stands where it belongs.
void Warn(const char* line) {
  std::fflush(stdout);
  std::fprintf(stderr, "kessvald: %s\n", line);
}

}  // namespace

void WarnIfKeyReadsNoName() {
  if (KeyReadsNoName()) Warn("the key reads no record name of this store; wrong key?");
}

void WarnIfStoreMadeUnderDefaultKey() {
  if (KeyIsBuiltInDefault()) Warn(kMadeUnderBuiltInKey.data());
}

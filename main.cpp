// kessvald: keeps confidential records in the folder "bin" of the working
// directory, each field DES-encrypted in a file of its own.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "base/exit_status.h"
#include "base/secret.h"
#include "console/loop.h"
#include "store/cipher.h"
#include "store/key.h"
#include "store/layout.h"
#include "store/locks.h"
#include "term/io.h"

namespace {

// Brings an interrupted rekey to an end and holds the store for the run
// (see OpenStoreShared), saying on standard error what it did. False,
// once the reason is on standard error, when a rekey runs or either fails.
bool OpenStore() {
  Recovery done;
  const Hold held = OpenStoreShared(done);
  const int error = errno;
  const std::string note = RecoveryNote(done, error);
  if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
  if (held == Hold::kBusy) std::fprintf(stderr, "%s\n", std::string(kRekeyRuns).c_str());
  if (held == Hold::kFailed && note.empty())
    std::fprintf(stderr, "Cannot lock \"%s\": %s.\n", kStore.c_str(), std::strerror(error));
  return held == Hold::kHeld || held == Hold::kNoStore;
}

}  // namespace

int main(int argc, char** argv) {
  ProtectProcess();

  if (const auto status = CommandLineInfo(argc, argv)) return *status;
  std::span<char> given;
  if (argc > 1) given = {argv[1], std::strlen(argv[1])};
  std::string error;
  if (!TakeKey(given, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return kExitUsage;
  }
  if (!OpenStore()) return kExitFailed;
  StartConsole();
  const int status = RunConsole();
  WipeKey();
  WipeConsole();
  return status;
}

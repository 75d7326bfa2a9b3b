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
#include "term/io.h"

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
  StartConsole();
  const int status = RunConsole();
  WipeKey();
  WipeConsole();
  return status;
}

// kessvald: keeps confidential records in the folder "bin" of the working
// directory, each field DES-encrypted in a file of its own.
#include "console/io.h"
#include "console/loop.h"
#include "store/cipher.h"
#include "store/secret.h"

int main(int argc, char** argv) {
  ProtectProcess();

  if (const auto status = CommandLineInfo(argc, argv)) return *status;
  if (!TakeKey(argc, argv)) return 2;
  StartConsole();
  const int status = Run();
  WipeKey();
  WipeConsole();
  return status;
}

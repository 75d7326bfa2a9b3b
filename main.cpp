// kessvald: keeps confidential records in the folder "bin" of the working
// directory, each field DES-encrypted in a file of its own.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

#include "console/io.h"
#include "console/loop.h"
#include "store/cipher.h"

int main(int argc, char** argv) {
  // A core dump would hold the key and every value read, in clear.
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  // Folders are made 0700 and files 0600, whatever the caller's umask.
  umask(077);
  // A write past the file size limit must fail, not kill the program.
  signal(SIGXFSZ, SIG_IGN);

  if (CommandLineInfo(argc, argv)) return 0;
  if (!TakeKey(argc, argv)) return 2;
  const int status = Run();
  WipeKey();
  WipeConsole();
  return status;
}

// The whole program on arbitrary console input: each input is a session fed
// to the command loop as standard input, against a fresh store in a
// temporary folder. Output goes to /dev/null; sanitizers catch the faults.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/loop.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "term/io.h"

namespace {

std::string gDir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system keeps the field writes' fsync cheap.
  gDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gDir += "/kessvald-fuzz-XXXXXX";
  if (mkdtemp(gDir.data()) == nullptr || chdir(gDir.c_str()) != 0) abort();
  std::atexit([] { std::filesystem::remove_all(gDir); });
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) abort();
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::remove_all(kStoreFolder);
  const int in = memfd_create("session", 0);
  if (in < 0 || write(in, data, size) != static_cast<ssize_t>(size) ||
      lseek(in, 0, SEEK_SET) != 0 || dup2(in, STDIN_FILENO) < 0)
    abort();
  close(in);
  ResetInput();
  SetKey("fuzzkey1");
  RunConsole();
  return 0;
}

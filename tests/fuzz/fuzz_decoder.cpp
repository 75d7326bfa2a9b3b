// DeCoder and the read path on arbitrary field file bytes: the first 8 bytes
// are the key, the rest the file. Whatever GetInfo returns is valid UTF-8
// with nothing left to trim, and a file that decrypts is exactly what Coder
// makes of its plaintext.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"

namespace {

const std::string kSlot = "0123456789abcdef0123456789abcdef";
std::string gDir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = "/tmp/kessvald-fuzz-XXXXXX";
  if (mkdtemp(gDir.data()) == nullptr || chdir(gDir.c_str()) != 0 ||
      BaseContur() == StoreState::kFailed)
    abort();
  std::atexit([] { std::filesystem::remove_all(gDir); });
  const std::string slot_dir = std::string(kStoreFolder) + "/" + kSlot;
  if (mkdir(slot_dir.c_str(), 0700) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.size() < 8) return 0;
  SetKey(in.substr(0, 8));
  const std::string_view file = in.substr(8);

  Secret plain;
  if (DeCoder(file, plain)) {
    if (!IsUtf8(plain)) abort();
    std::string again;
    if (!Coder(plain, again) || again != file) abort();
  }

  FILE* f = std::fopen(FieldPath(kSlot, ".pbn").c_str(), "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
      std::fclose(f) != 0)
    abort();
  const Secret value = GetInfo(kSlot, "name");
  if (!IsUtf8(value) || TrimSpace(value) != value) abort();
  if (value != TrimSpace(plain)) abort();
  return 0;
}

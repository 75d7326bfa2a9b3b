// kessvald_write_floor: the file-system floor of an import or a rekey. It
// makes the folders and files that run made (same names, same sizes), in
// the same order and in batches of kBulkFiles files as BulkWriter commits
// them, and flushes as often as that run does; nothing else: no temporary
// files, no renames, no reading, no cipher, no removal.
//
// Usage, in an empty folder:
//   kessvald_write_floor import|rekey MANIFEST
// MANIFEST holds one line per field file, "SLOT FILE SIZE", the records in
// the order the run writes them.
//   import: bin/ and a flush of its parent, as BaseContur; then the files
//           into bin/, three syncfs per batch.
//   rekey:  the files into bin.rekey-new/, unflushed; then the flush of the
//           copy and of the journal (a file of its own), and the two
//           flushes of the working folder around the exchange.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/bulk.h"
#include "store/layout.h"

namespace {

[[noreturn]] void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

struct File {
  std::string slot, name;
  std::size_t size;
};

std::vector<File> ReadManifest(const char* path) {
  FILE* in = std::fopen(path, "r");
  if (in == nullptr) Die(path);
  std::vector<File> files;
  char slot[256], name[256];
  std::size_t size;
  while (std::fscanf(in, "%255s %255s %zu", slot, name, &size) == 3)
    files.push_back({slot, name, size});
  std::fclose(in);
  return files;
}

void Flush(int dir, int times) {
  for (int i = 0; i < times; ++i)
    if (syncfs(dir) != 0) Die("syncfs");
}

void WriteFile(int dir, const char* name, std::size_t size) {
  static const std::string zeros(std::size_t{1} << 16, '\0');
  const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, zeros.data(), size) != static_cast<ssize_t>(size) || close(fd) != 0)
    Die(name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "import" && mode != "rekey") {
    std::fputs("usage: kessvald_write_floor import|rekey MANIFEST\n", stderr);
    return 2;
  }
  const std::vector<File> files = ReadManifest(argv[2]);
  const bool rekey = mode == "rekey";
  const std::string folder(rekey ? kRekeyFolder : kStoreFolder);
  if (mkdir(folder.c_str(), 0700) != 0) Die(folder);
  const int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0 || (!rekey && fsync(cwd) != 0)) Die(".");
  const int top = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) Die(folder);

  std::size_t pending = 0;
  int dir = -1;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    if (i == 0 || f.slot != files[i - 1].slot) {
      if (dir >= 0) close(dir);
      if (mkdirat(top, f.slot.c_str(), 0700) != 0) Die(f.slot);
      dir = openat(top, f.slot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0) Die(f.slot);
    }
    WriteFile(dir, f.name.c_str(), f.size);
    ++pending;
    // A batch ends after the record that fills it, as the writer's callers commit.
    const bool record_ends = i + 1 == files.size() || files[i + 1].slot != f.slot;
    if (!rekey && record_ends && (pending >= kBulkFiles || i + 1 == files.size())) {
      Flush(top, 3);
      pending = 0;
    }
  }
  if (rekey) {
    Flush(top, 1);
    WriteFile(cwd, std::string(kRekeyJournal).c_str(), 20);
    Flush(cwd, 1);
    if (fsync(cwd) != 0 || fsync(cwd) != 0) Die(".");
  }
  return 0;
}

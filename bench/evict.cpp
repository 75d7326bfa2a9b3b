// kessvald_evict: drops every file under DIR from the page cache with
// posix_fadvise(POSIX_FADV_DONTNEED), so that the next run reads them from
// the disk, as on the first start of the day. No root needed; the folders
// themselves stay cached.
//
// Usage: kessvald_evict DIR
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>

namespace {

int Evict(const char* path, const struct stat*, int type, FTW*) {
  if (type != FTW_F) return 0;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kessvald_evict DIR\n", stderr);
    return 2;
  }
  if (nftw(argv[1], Evict, 64, FTW_PHYS) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}

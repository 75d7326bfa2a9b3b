#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/split.h"

Fd::~Fd() {
  if (fd < 0) return;
  const int saved = errno;
  close(fd);
  errno = saved;
}

int OpenFolderAt(int dfd, const char* name) {
  return openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool SyncFolder(const char* path) {
  Fd dir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.fd >= 0 && fsync(dir.fd) == 0;
}

bool ReadRegularFileAt(int dfd, const char* name, Secret& out, std::size_t limit,
                       mode_t* mode) {
  Fd file(openat(dfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return false;
  struct stat st;
  if (fstat(file.fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  if (static_cast<std::size_t>(st.st_size) > limit) {
    errno = EFBIG;
    return false;
  }
  if (mode != nullptr) *mode = st.st_mode & 07777;
  Wipe(out);
  const auto size = static_cast<std::size_t>(st.st_size);
  // One byte more than the size, to see the end: a read that comes back
  // short once the size is reached has met it, which spares the read that
  // would find it. A file that grows past the limit meanwhile is refused.
  out.resize(size + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) {
        Wipe(out);
        errno = EFBIG;
        return false;
      }
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    const ssize_t n = read(file.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      Wipe(out);
      return false;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || (got >= size && got < out.size())) break;
  }
  out.resize(got);
  return true;
}

bool ReadRegularFile(const char* path, Secret& out, std::size_t limit) {
  return ReadRegularFileAt(AT_FDCWD, path, out, limit);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Removes the file `name` a failed write made in dfd, keeping errno at the
// cause of the failure.
void Unmake(int dfd, const char* name) {
  const int cause = errno;
  unlinkat(dfd, name, 0);
  errno = cause;
}

// Opens `name` in dfd for writing as a new file of mode 0600: it must not
// exist, and nothing planted there (a link, a FIFO) is opened.
int CreateNew(int dfd, const char* name) {
  return openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0600);
}

// Closes fd, whose writing went as `ok` says; on any failure removes `name`
// from dfd, keeping the errno of the first failure. True when all went well.
bool CloseWritten(int dfd, const char* name, int fd, bool ok) {
  int first = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    first = errno;
  }
  if (ok) return true;
  errno = first;
  Unmake(dfd, name);
  return false;
}

// Writes data into fd, just made as `name` in dfd by CreateNew (mode 0600),
// flushes it when asked, gives it `mode` and closes it; on failure removes
// it.
bool FillNew(int dfd, const char* name, int fd, std::string_view data, mode_t mode, bool flush) {
  const bool ok =
      WriteAll(fd, data) && (!flush || fsync(fd) == 0) &&
      ((mode & 07777) == 0600 || fchmod(fd, mode & 07777) == 0);
  return CloseWritten(dfd, name, fd, ok);
}

}  // namespace

bool WriteNewFile(int dfd, const char* name, std::string_view data, mode_t mode, bool durable) {
  const int fd = CreateNew(dfd, name);
  if (fd < 0 || !FillNew(dfd, name, fd, data, mode, durable)) return false;
  if (!durable || fsync(dfd) == 0) return true;
  Unmake(dfd, name);
  return false;
}

namespace {

// A random number from the kernel, drawn 32 at a time (256 bytes, which a
// signal cannot cut short): a batch of files costs one getrandom call per 32
// names instead of one each. Each number is wiped once handed out. Each
// thread draws from its own pool.
bool Random(std::uint64_t& out) {
  thread_local std::uint64_t pool[32];
  thread_local std::size_t left = 0;
  if (left == 0) {
    if (getrandom(pool, sizeof pool, 0) != static_cast<ssize_t>(sizeof pool)) return false;
    left = std::size(pool);
  }
  out = pool[--left];
  pool[left] = 0;
  return true;
}

}  // namespace

int CreateTempFile(int dfd, std::string_view name, std::string& tmp) {
  std::string base(kTempPrefix);
  base.append(name).append(kTempSuffix);
  for (int tries = 0; tries < 16; ++tries) {
    std::uint64_t random;
    if (!Random(random)) return -1;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    tmp = base + digits;
    const int fd = CreateNew(dfd, tmp.c_str());
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteTempFile(int dfd, std::string_view name, std::string_view data, mode_t mode,
                   std::string& tmp) {
  const int fd = CreateTempFile(dfd, name, tmp);
  return fd >= 0 && FillNew(dfd, tmp.c_str(), fd, data, mode, false);
}

Replaced ReplaceFile(int dfd, const std::string& name, std::string_view data) {
  std::string tmp;
  const int fd = CreateTempFile(dfd, name, tmp);
  if (fd < 0) return Replaced::kNo;
  if (!FillNew(dfd, tmp.c_str(), fd, data, 0600, true)) return Replaced::kNo;
  if (renameat(dfd, tmp.c_str(), dfd, name.c_str()) != 0) {
    Unmake(dfd, tmp.c_str());
    return Replaced::kNo;
  }
  return fsync(dfd) == 0 ? Replaced::kYes : Replaced::kNotFlushed;
}

bool VisitFolder(int dfd, const std::function<bool(std::string_view name)>& visit) {
  // getdents64 on dfd itself: a DIR stream would cost a dup, an fstat, two
  // fcntl calls and a close on top of the reads, per folder.
  if (lseek(dfd, 0, SEEK_SET) < 0) return false;
  alignas(dirent64) char buffer[32 << 10];
  for (;;) {
    const ssize_t n = getdents64(dfd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name != "." && name != ".." && !visit(name)) return true;
    }
  }
}

bool ListFolder(int dfd, std::vector<std::string>& out) {
  out.clear();
  return VisitFolder(dfd, [&out](std::string_view name) {
    out.emplace_back(name);
    return true;
  });
}

namespace {

// Copies the bytes of the regular file `name` through a fixed buffer.
bool CopyBytes(int from, int to, const char* name, mode_t mode) {
  Fd src(openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) return false;
  const int fd = CreateNew(to, name);
  if (fd < 0) return false;
  // The bytes may be a secret copied unchanged: the buffer is wiped.
  Secret buffer(std::size_t{64} << 10, '\0');
  bool ok = true;
  for (;;) {
    const ssize_t n = read(src.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!WriteAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  return CloseWritten(to, name, fd, ok && fchmod(fd, mode & 07777) == 0);
}

// A hard link shares the file's bytes and mode without reading them, so a
// huge or sparse file costs nothing; a file system that refuses one gets
// a copy.
bool CopyFile(int from, int to, const char* name, mode_t mode) {
  if (linkat(from, name, to, name, 0) == 0) return true;
  if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP) return false;
  return CopyBytes(from, to, name, mode);
}

bool CopyLink(int from, int to, const char* name, std::size_t size) {
  std::string target(size + 1, '\0');
  const ssize_t n = readlinkat(from, name, target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) > size) return false;
  target.resize(static_cast<std::size_t>(n));
  return symlinkat(target.c_str(), to, name) == 0;
}

}  // namespace

bool KindAt(int dfd, const char* name, dev_t dev, EntryKind& kind) {
  struct statx st;
  if (statx(dfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MODE | STATX_SIZE, &st) != 0)
    return false;
  kind.mode = st.stx_mode;
  kind.size = st.stx_size;
  kind.mount = makedev(st.stx_dev_major, st.stx_dev_minor) != dev ||
               (st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return true;
}

bool CopyEntry(int from, int to, const char* name) {
  struct stat st;
  if (fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(st.st_mode)) return CopyFile(from, to, name, st.st_mode);
  if (S_ISLNK(st.st_mode)) return CopyLink(from, to, name, static_cast<std::size_t>(st.st_size));
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

namespace {

// Removes the entry `name` of the folder dfd on the device dev; a folder is
// emptied first while `levels` is above zero, else removed only when empty.
// The depth is the caller's constant, never the tree's.
bool RemoveEntry(int dfd, const char* name, dev_t dev, int levels);

// Removes what the folder dfd on the device dev holds, as RemoveEntry does.
// The entries are independent: a large folder is emptied by several threads.
bool EmptyFolder(int dfd, dev_t dev, int levels) {
  std::vector<std::string> names;
  if (!ListFolder(dfd, names)) return false;
  return SplitWork(names.size(), [&](unsigned, std::size_t i) {
           return RemoveEntry(dfd, names[i].c_str(), dev, levels);
         }) == names.size();
}

bool RemoveEntry(int dfd, const char* name, dev_t dev, int levels) {
  // Unlinked without a look first, as most entries are files: only what is
  // refused (a folder, a mount point) is looked at.
  if (unlinkat(dfd, name, 0) == 0) return true;
  const int why = errno;
  EntryKind kind;
  if (!KindAt(dfd, name, dev, kind)) return false;
  if (kind.mount) {
    errno = EXDEV;
    return false;
  }
  if (!S_ISDIR(kind.mode)) {
    errno = why;
    return false;
  }
  if (levels > 0) {
    Fd sub(OpenFolderAt(dfd, name));
    if (sub.fd < 0 || !EmptyFolder(sub.fd, dev, levels - 1)) return false;
  }
  return unlinkat(dfd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool RemoveTree(int parent, const char* name) {
  struct stat st;
  EntryKind kind;
  if (fstat(parent, &st) != 0 || !KindAt(parent, name, st.st_dev, kind)) return false;
  if (kind.mount) {
    errno = EXDEV;
    return false;
  }
  Fd dir(OpenFolderAt(parent, name));
  if (dir.fd < 0 || !EmptyFolder(dir.fd, st.st_dev, 1)) return false;
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

#include "store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "store/cipher.h"
#include "store/layout.h"
#include "store/text.h"

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

const std::string kStore(kStoreFolder);

// Flushes a folder so that entries just created or renamed in it survive a
// crash.
bool SyncFolder(const char* path) {
  Fd dir(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.fd >= 0 && fsync(dir.fd) == 0;
}

// Reads a whole regular file (a link to one counts) of at most
// kMaxFieldFile bytes into out, reusing its buffer. O_NONBLOCK keeps a FIFO
// planted in the store from blocking the open.
bool ReadRegularFile(const char* path, std::string& out) {
  Fd file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return false;
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxFieldFile)
    return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  // One byte more than the size, to see the end: a read that comes back
  // short once the size is reached has met it, which spares the read that
  // would find it. A file that grows past the limit meanwhile is refused.
  out.resize(size + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > kMaxFieldFile) return false;
      out.resize(std::min(out.size() * 2, kMaxFieldFile + 1));
    }
    const ssize_t n = read(file.fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || (got >= size && got < out.size())) break;
  }
  out.resize(got);
  return true;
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

// Opens the slot folder, creating it first when it is missing. A link in
// its place is refused, so a write never lands outside the store.
int OpenSlotFolder(const std::string& dir) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(dir.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  if (!SyncFolder(kStore.c_str())) return -1;
  return open(dir.c_str(), flags);
}

// Replaces `name` in folder dfd with data: a temporary file is written,
// flushed and renamed over it, then the folder is flushed. On failure the
// temporary file is removed and the old file is left as it was.
bool ReplaceFile(int dfd, const std::string& name, std::string_view data) {
  const std::string tmp = "." + name + ".tmp" + std::to_string(getpid());
  const int fd = openat(dfd, tmp.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(dfd, tmp.c_str(), dfd, name.c_str()) == 0;
  if (!ok) {
    unlinkat(dfd, tmp.c_str(), 0);
    return false;
  }
  return fsync(dfd) == 0;
}

// Removes the folder `name` inside parent and all it holds, depth first.
bool RemoveTree(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  // Names are gathered first: removing entries while reading the folder
  // may make readdir skip some.
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  bool ok = true;
  for (const std::string& n : names) {
    struct stat st;
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      ok = RemoveTree(fd, n.c_str());
    } else {
      ok = unlinkat(fd, n.c_str(), 0) == 0;
    }
    if (!ok) break;
  }
  closedir(dir);
  return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

StoreState BaseContur() {
  struct stat st;
  if (stat(kStore.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return StoreState::kExists;
  if (mkdir(kStore.c_str(), 0700) != 0 || !SyncFolder(".")) return StoreState::kFailed;
  return StoreState::kCreated;
}

std::string mdfive(std::string_view Str) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, Str.size(), reinterpret_cast<const uint8_t*>(Str.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  WipeBytes(&ctx, sizeof ctx);  // it held the last bytes of the name
  static constexpr char kHex[] = "0123456789abcdef";
  std::string slot(2 * MD5_DIGEST_SIZE, '0');
  for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
    slot[2 * i] = kHex[digest[i] >> 4];
    slot[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return slot;
}

void AppendFieldPath(std::string& path, std::string_view slot, std::string_view ext) {
  path.reserve(path.size() + kStore.size() + 2 * gFolderBorder.size() + 2 * slot.size() +
               ext.size());
  path.append(kStore).append(gFolderBorder).append(slot);
  path.append(gFolderBorder).append(slot).append(ext);
}

std::string FieldPath(std::string_view slot, std::string_view ext) {
  std::string path;
  AppendFieldPath(path, slot, ext);
  return path;
}

Secret GetInfo(std::string_view aStr, std::string_view aMode) {
  Secret value;
  const Field* field = FindField(aMode);
  if (field == nullptr) return value;
  // Kept from call to call: a listing reads every field of every record,
  // and these would otherwise be allocated for each one. Neither holds a
  // secret: a path and ciphertext.
  static std::string path, bytes;
  path.clear();
  AppendFieldPath(path, aStr, field->ext);
  if (!ReadRegularFile(path.c_str(), bytes)) return value;
  if (!DeCoder(bytes, value)) return value;
  const std::string_view kept = TrimSpace(View(value));
  const std::size_t begin = static_cast<std::size_t>(kept.data() - value.data());
  value.erase(begin + kept.size());
  value.erase(0, begin);
  return value;
}

SaveStatus SavePswd(std::string_view Slot, std::string_view aMode, std::string_view aVal) {
  const Field* field = FindField(aMode);
  if (field == nullptr) return SaveStatus::kFsError;
  // kMaxFieldFile is a whole number of blocks: the filler cannot pass it.
  if (aVal.size() > kMaxFieldFile) return SaveStatus::kFsError;
  std::string cipher;
  if (!Coder(aVal, cipher)) return SaveStatus::kKeyError;
  const std::string slot = mdfive(Slot);
  Fd dir(OpenSlotFolder(kStore + std::string(gFolderBorder) + slot));
  if (dir.fd < 0) return SaveStatus::kFsError;
  std::string file = slot;
  file.append(field->ext);
  return ReplaceFile(dir.fd, file, cipher) ? SaveStatus::kOk : SaveStatus::kFsError;
}

bool EnumerateSlots(std::vector<std::string>& out) {
  out.clear();
  DIR* dir = opendir(kStore.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  closedir(dir);
  return ok;
}

bool RemoveSlot(std::string_view slot) {
  Fd store(open(kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (store.fd < 0) return false;
  const std::string name(slot);
  struct stat st;
  if (fstatat(store.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return false;
  return RemoveTree(store.fd, name.c_str());
}

#include "store/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "store/layout.h"

namespace {

// Takes the lock on the folder `path` for the rest of the run. The
// descriptor is kept only when the lock is taken. A folder that cannot be
// opened (missing, not a folder, not readable) is not held: no rekey can
// read it either, and the caller meets the reason when it reads.
Hold Take(const char* path, int how) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Hold::kNoStore;
  if (flock(fd, how | LOCK_NB) == 0) return Hold::kHeld;
  const int error = errno;
  close(fd);
  errno = error;
  return error == EWOULDBLOCK ? Hold::kBusy : Hold::kFailed;
}

// True when a rekey's copy or journal lies in dfd.
bool RekeyLeftOvers(int dfd) {
  struct stat st;
  return fstatat(dfd, std::string(kRekeyFolder).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         fstatat(dfd, std::string(kRekeyJournal).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

bool LockStore() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

Hold HoldStore(bool shared) { return Take(kStore.c_str(), shared ? LOCK_SH : LOCK_EX); }

Hold OpenStoreShared(Recovery& done) {
  done = Recovery::kNothing;
  // The working folder is opened only when there is something to recover:
  // the console touches nothing but the store otherwise.
  if (!RekeyLeftOvers(AT_FDCWD)) return HoldStore(true);
  // Released on return, once the store folder is held.
  Fd cwd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A working folder that cannot be read is one no rekey can work in.
  if (cwd.fd < 0) return HoldStore(true);
  if (flock(cwd.fd, LOCK_EX | LOCK_NB) == 0) {
    done = RecoverRekey();
    if (done == Recovery::kFailed || done == Recovery::kNoFolder) return Hold::kFailed;
  } else if (errno != EWOULDBLOCK) {
    return Hold::kFailed;
  } else {
    // Another run of the tool works here; with a rekey's files beside the
    // store it is a rekey, or the recovery of one.
    return Hold::kBusy;
  }
  return HoldStore(true);
}

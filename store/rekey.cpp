#include "store/rekey.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/files.h"
#include "store/bulk.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/store.h"

namespace {

const std::string kNew(kRekeyFolder), kJournal(kRekeyJournal);

// A folder's identity, which a rename or an exchange leaves unchanged: the
// journal records the copy's, so that recovery can tell whether the exchange
// has happened.
struct Identity {
  unsigned long long dev = 0, ino = 0;
  bool operator==(const Identity&) const = default;
};

// The identity of the folder `name` in dfd; false when it is not a folder.
bool IdentityOf(int dfd, const std::string& name, Identity& id) {
  struct stat st;
  if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

std::string JournalText(const Identity& id) {
  return std::to_string(id.dev) + " " + std::to_string(id.ino) + "\n";
}

// False for a journal whose writing was cut short.
bool ParseJournal(std::string_view text, Identity& id) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto [q, e1] = std::from_chars(p, end, id.dev);
  if (e1 != std::errc() || q == end || *q != ' ') return false;
  auto [r, e2] = std::from_chars(q + 1, end, id.ino);
  return e2 == std::errc() && r + 1 == end && *r == '\n';
}

bool Exists(int dfd, const std::string& name) {
  struct stat st;
  return fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// After the exchange: makes it durable, then removes the old tree (now
// under the copy's name) and the journal.
bool Finish(int cwd) {
  if (fsync(cwd) != 0) return false;
  if (Exists(cwd, kNew) && !RemoveTree(cwd, kNew.c_str())) return false;
  return unlinkat(cwd, kJournal.c_str(), 0) == 0 && fsync(cwd) == 0;
}

// Before the exchange: drops the journal first, so that a crash from here on
// rolls back too, then the copy.
bool RollBack(int cwd) {
  if (unlinkat(cwd, kJournal.c_str(), 0) != 0 && errno != ENOENT) return false;
  if (fsync(cwd) != 0) return false;
  return !Exists(cwd, kNew) || RemoveTree(cwd, kNew.c_str());
}

bool Exchange(int cwd) {
  return renameat2(cwd, kNew.c_str(), cwd, kStore.c_str(), RENAME_EXCHANGE) == 0;
}

// The ciphers of one rekey run, what it has done so far, and the writer of
// the copy's field files.
struct RekeyRun {
  const Cipher& from;
  const Cipher& to;
  RekeyReport& report;
  BulkWriter& writer;
  // Slot folders of the writer's batch whose mode is not the 0700 they are
  // made with, set once the batch is in place: a folder without write
  // permission still takes its files.
  std::vector<std::pair<std::string, mode_t>> modes;
};

enum class Recoded { kDone, kUndecryptable, kFailed };

// True when reading the field file of mode `mode` failed because of what
// it is, which is copied as it is: a link that leads nowhere, to itself, to
// a folder, a FIFO or a socket, or a file over the limit. Any other failure
// (EIO, EMFILE, EACCES, ENOSPC...) is a read that failed, whatever errno.
bool HoldsNoValue(mode_t mode, int error) {
  if (error == EFBIG) return true;
  return S_ISLNK(mode) && (error == ENOENT || error == ELOOP || error == EISDIR ||
                           error == EINVAL || error == ENXIO);
}

// Adds the field file `name` of the slot folder src, of mode `mode`, to the
// writer's batch, re-encrypted.
Recoded Recode(const RekeyRun& run, int src, const std::string& slot, const std::string& name,
               mode_t mode) {
  Secret bytes, plain;
  if (!ReadRegularFileAt(src, name.c_str(), bytes, kMaxFieldFile))
    return HoldsNoValue(mode, errno) ? Recoded::kUndecryptable : Recoded::kFailed;
  if (!run.from.Decrypt(bytes, plain)) return Recoded::kUndecryptable;
  std::string cipher;
  if (!run.to.Encrypt(plain, cipher)) {
    errno = EINVAL;
    return Recoded::kFailed;
  }
  return run.writer.Add(slot, name, cipher, S_ISREG(mode) ? mode : 0600) ? Recoded::kDone
                                                                          : Recoded::kFailed;
}

// True when `name`, inside the slot folder `slot`, is one of its field files.
bool IsFieldFile(std::string_view slot, std::string_view name) {
  if (!name.starts_with(slot)) return false;
  name.remove_prefix(slot.size());
  for (const Field& f : kFields)
    if (name == f.ext) return true;
  return false;
}

// Stops the copy at the entry `path`, which is `what`.
bool Refuse(RekeyRun& run, std::string path, std::string_view what) {
  run.report.refused = {std::move(path), what};
  errno = ENOTEMPTY;
  return false;
}

// Copies the slot folder `slot` of the store, on the device dev, into the
// copy, re-encrypting its field files.
bool CopySlot(RekeyRun& run, int store, int copy, const std::string& slot, mode_t mode,
              dev_t dev) {
  Fd src(OpenFolderAt(store, slot.c_str()));
  if (src.fd < 0 || mkdirat(copy, slot.c_str(), 0700) != 0) return false;
  Fd dst(OpenFolderAt(copy, slot.c_str()));
  std::vector<std::string> names;
  if (dst.fd < 0 || !ListFolder(src.fd, names)) return false;
  for (const std::string& name : names) {
    EntryKind kind;
    if (!KindAt(src.fd, name.c_str(), dev, kind)) return false;
    const std::string_view what = StrangerKind(kind);
    if (!what.empty()) return Refuse(run, SlotPath(slot) + "/" + name, what);
    // What a killed save left was never confirmed, and is not carried over
    // under the old key.
    if (IsFieldTempFile(slot, name)) continue;
    if (IsFieldFile(slot, name)) {
      const Recoded done = Recode(run, src.fd, slot, name, kind.mode);
      if (done == Recoded::kFailed) return false;
      if (done == Recoded::kDone) {
        ++run.report.fields;
        continue;
      }
      run.report.kept.push_back(FieldPath(slot, std::string_view(name).substr(slot.size())));
    }
    if (!CopyEntry(src.fd, dst.fd, name.c_str())) return false;
  }
  ++run.report.records;
  if ((mode & 07777) != 0700) run.modes.emplace_back(slot, mode & 07777);
  return true;
}

// Copies the entry `name` of the store folder, on the device dev, into the
// copy: a slot folder re-encrypted, a file or a link as it is. A link to a
// folder is a record the console reads through it, which the copy could
// only take from wherever the link leads: it is refused, as is anything
// that is neither a file nor a folder of the store's own file system.
bool CopyStoreEntry(RekeyRun& run, int store, int copy, const std::string& name, dev_t dev) {
  EntryKind kind;
  if (!KindAt(store, name.c_str(), dev, kind)) return false;
  if (kind.mount) return Refuse(run, SlotPath(name), StrangerKind(kind));
  if (S_ISDIR(kind.mode)) return CopySlot(run, store, copy, name, kind.mode, dev);
  struct stat st;
  if (S_ISLNK(kind.mode) && fstatat(store, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode))
    return Refuse(run, SlotPath(name), kLinkToFolder);
  const std::string_view what = StrangerKind(kind);
  if (!what.empty()) return Refuse(run, SlotPath(name), what);
  return CopyEntry(store, copy, name.c_str());
}

// Puts the writer's batch in place and gives its folders their modes.
bool CommitBatch(RekeyRun& run, int copy) {
  if (run.writer.Commit() != SaveStatus::kOk) return false;
  for (const auto& [slot, mode] : run.modes)
    if (fchmodat(copy, slot.c_str(), mode, 0) != 0) return false;
  run.modes.clear();
  return true;
}

// Fills the copy from the store and flushes it, with everything else on
// its file system, to disk.
bool BuildCopy(RekeyRun& run, int store, int copy,
               void (*progress)(std::size_t done, std::size_t total)) {
  std::vector<std::string> names;
  struct stat st;
  if (!ListFolder(store, names) || fstat(store, &st) != 0) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!CopyStoreEntry(run, store, copy, names[i], st.st_dev)) return false;
    if ((run.writer.Full() || run.modes.size() >= kBulkFiles) && !CommitBatch(run, copy))
      return false;
    if (progress != nullptr) progress(i + 1, names.size());
  }
  return CommitBatch(run, copy) && fchmod(copy, st.st_mode & 07777) == 0 && syncfs(copy) == 0;
}

// Writes the journal naming the complete copy, and flushes it.
bool WriteJournal(int cwd) {
  Identity id;
  return IdentityOf(cwd, kNew, id) &&
         WriteNewFile(cwd, kJournal.c_str(), JournalText(id), 0600, false) && syncfs(cwd) == 0;
}

}  // namespace

bool LockStore() {
  // Held until the process ends: the descriptor is never closed.
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

Recovery RecoverRekey() {
  Fd cwd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cwd.fd < 0) return Recovery::kNoFolder;
  if (!Exists(cwd.fd, kJournal)) {
    if (!Exists(cwd.fd, kNew)) return Recovery::kNothing;
    return RollBack(cwd.fd) ? Recovery::kRolledBack : Recovery::kFailed;
  }
  Secret text;
  Identity journal, id;
  if (!ReadRegularFileAt(cwd.fd, kJournal.c_str(), text, kMaxFieldFile) || !ParseJournal(text, journal))
    return RollBack(cwd.fd) ? Recovery::kRolledBack : Recovery::kFailed;
  if (IdentityOf(cwd.fd, kStore, id) && id == journal)
    return Finish(cwd.fd) ? Recovery::kFinished : Recovery::kFailed;
  if (IdentityOf(cwd.fd, kNew, id) && id == journal && Exchange(cwd.fd))
    return Finish(cwd.fd) ? Recovery::kFinished : Recovery::kFailed;
  return Recovery::kFailed;
}

RekeyStatus Rekey(std::string_view from, std::string_view to, RekeyReport& report,
                  void (*progress)(std::size_t done, std::size_t total)) {
  report = {};
  Fd cwd(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cwd.fd < 0) {
    report.error = errno;
    return RekeyStatus::kFsError;
  }
  struct stat st;
  EntryKind kind;
  if (fstat(cwd.fd, &st) != 0 || !KindAt(cwd.fd, kStore.c_str(), st.st_dev, kind))
    return RekeyStatus::kNoStore;
  if (S_ISLNK(kind.mode)) return RekeyStatus::kStoreIsLink;
  if (!S_ISDIR(kind.mode)) return RekeyStatus::kNoStore;
  // Before anything is written: the copy would go to the file system below.
  if (kind.mount) return RekeyStatus::kStoreIsMount;

  Fd store(OpenFolderAt(cwd.fd, kStore.c_str()));
  if (store.fd < 0 || mkdirat(cwd.fd, kNew.c_str(), 0700) != 0) {
    report.error = errno;
    return RekeyStatus::kFsError;
  }
  const Cipher old_cipher(from), new_cipher(to);
  bool built;
  {
    Fd copy(OpenFolderAt(cwd.fd, kNew.c_str()));
    BulkWriter writer(copy.fd);
    RekeyRun run{old_cipher, new_cipher, report, writer, {}};
    built = copy.fd >= 0 && BuildCopy(run, store.fd, copy.fd, progress) && WriteJournal(cwd.fd);
  }
  if (!built) {
    report.error = errno;
    RollBack(cwd.fd);
    return report.refused.path.empty() ? RekeyStatus::kFsError : RekeyStatus::kRefused;
  }
  if (!Exchange(cwd.fd)) {
    report.error = errno;
    RollBack(cwd.fd);
    const bool unsupported = report.error == EINVAL || report.error == ENOSYS;
    return unsupported ? RekeyStatus::kNoExchange : RekeyStatus::kFsError;
  }
  return Finish(cwd.fd) ? RekeyStatus::kOk : RekeyStatus::kLeftOver;
}

#include "store/rekey.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <utility>

#include "base/files.h"
#include "base/split.h"
#include "store/batch.h"
#include "store/cipher.h"
#include "store/keyring.h"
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

std::string JournalText(const Identity& id, std::string_view fingerprint) {
  return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::string(fingerprint) +
         "\n";
}

constexpr std::size_t kFingerprintSize = 2 * SHA256_DIGEST_SIZE;

// False for a journal whose writing was cut short.
bool ParseJournal(std::string_view text, Identity& id, std::string& fingerprint) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto [q, e1] = std::from_chars(p, end, id.dev);
  if (e1 != std::errc() || q == end || *q != ' ') return false;
  auto [r, e2] = std::from_chars(q + 1, end, id.ino);
  if (e2 != std::errc() || end - r != static_cast<std::ptrdiff_t>(kFingerprintSize + 2) ||
      *r != ' ' || end[-1] != '\n')
    return false;
  fingerprint.assign(r + 1, kFingerprintSize);
  return true;
}

std::string TimeText(const timespec& t) {
  return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// StoreFingerprint of the open store folder, and the latest time it covers.
bool FingerprintOf(int store, std::string& out, timespec& latest) {
  struct stat st;
  std::vector<std::string> names;
  if (fstat(store, &st) != 0 || !ListFolder(store, names)) return false;
  latest = st.st_mtim;
  std::sort(names.begin(), names.end());
  sha256_ctx ctx;
  sha256_init(&ctx);
  const auto add = [&ctx](std::string_view bytes) {
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  };
  add(TimeText(st.st_mtim) + "\n");
  for (const std::string& name : names) {
    if (fstatat(store, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (Later(st.st_mtim, latest)) latest = st.st_mtim;
    // A name holds no NUL: it ends where the numbers begin.
    add(name + '\0' + std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
        TimeText(st.st_mtim) + "\n");
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  static constexpr char kHex[] = "0123456789abcdef";
  out.clear();
  for (const uint8_t b : digest) out.append({kHex[b >> 4], kHex[b & 0xF]});
  return true;
}

// FingerprintOf, once the clock that stamps files has moved past every time
// it covers: a change made within the same tick of that clock could leave
// every time as it was. Waits a tick at most, unless the clock was set back.
bool SettledFingerprintOf(int store, std::string& out) {
  for (int tries = 0;; ++tries) {
    timespec latest, now;
    if (!FingerprintOf(store, out, latest)) return false;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (Later(now, latest) || tries == 1000) return true;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// True when the store folder in cwd has the fingerprint `expected`.
bool StoreUnchanged(int cwd, std::string_view expected) {
  Fd store(OpenFolderAt(cwd, kStore.c_str()));
  std::string now;
  timespec latest;
  return store.fd >= 0 && FingerprintOf(store.fd, now, latest) && now == expected;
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

// One worker of the copy: the ciphers, its own ring, what it has copied,
// and where and why it stopped.
struct RekeyRun {
  RekeyRun(const Cipher& old_cipher, const Cipher& new_cipher, bool skip)
      : from(old_cipher), to(new_cipher), skip_unreadable(skip) {}

  const Cipher& from;
  const Cipher& to;
  // False: a field that does not read under `from` stops the copy.
  const bool skip_unreadable;
  FolderReader reader;
  std::size_t records = 0, fields = 0;
  std::vector<std::pair<std::size_t, std::string>> kept;  // with their store entry
  // The store entry being copied, or the last one: where it stopped, once
  // it has failed.
  std::size_t entry = SIZE_MAX;
  Stranger refused;      // a stranger that stopped it
  bool stopped = false;  // or a field that does not read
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

// Writes the field file `name` of the slot folder src, of mode `mode`,
// re-encrypted into the slot folder dst under its own name: the copy is not
// the store until the exchange, and is flushed whole before the journal.
// `file`, when given and read, holds its bytes already.
Recoded Recode(const RekeyRun& run, int src, int dst, const std::string& name, mode_t mode,
               FolderReader::File* file) {
  Secret bytes, plain;
  if (file != nullptr && file->read)
    std::swap(bytes, file->bytes);
  else if (!ReadRegularFileAt(src, name.c_str(), bytes, kMaxFieldFile))
    return HoldsNoValue(mode, errno) ? Recoded::kUndecryptable : Recoded::kFailed;
  if (!run.from.Decrypt(bytes, plain)) return Recoded::kUndecryptable;
  std::string cipher;
  if (!run.to.Encrypt(plain, cipher)) {
    errno = EINVAL;
    return Recoded::kFailed;
  }
  return WriteNewFile(dst, name.c_str(), cipher, S_ISREG(mode) ? mode : 0600, false)
             ? Recoded::kDone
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
  run.refused = {std::move(path), what};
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
  // Every entry is looked at first, and the field files that are files are
  // read together.
  std::vector<EntryKind> kinds(names.size());
  std::vector<FolderReader::File> files;
  std::vector<std::size_t> file_of(names.size(), SIZE_MAX);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!KindAt(src.fd, name.c_str(), dev, kinds[i])) return false;
    const std::string_view what = StrangerKind(kinds[i]);
    if (!what.empty()) return Refuse(run, SlotPath(slot) + "/" + name, what);
    if (S_ISREG(kinds[i].mode) && IsFieldFile(slot, name) && files.size() < kBatchDepth) {
      file_of[i] = files.size();
      files.push_back({&name, kinds[i].size, {}, false});
    }
  }
  run.reader.Read(src.fd, files);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const EntryKind& kind = kinds[i];
    // What a killed save left was never confirmed, and is not carried over
    // under the old key.
    if (IsFieldTempFile(slot, name)) continue;
    if (IsFieldFile(slot, name)) {
      FolderReader::File* file = file_of[i] == SIZE_MAX ? nullptr : &files[file_of[i]];
      const Recoded done = Recode(run, src.fd, dst.fd, name, kind.mode, file);
      if (done == Recoded::kFailed) return false;
      if (done == Recoded::kDone) {
        ++run.fields;
        continue;
      }
      if (!run.skip_unreadable) {
        run.stopped = true;
        return false;
      }
      run.kept.emplace_back(run.entry,
                            FieldPath(slot, std::string_view(name).substr(slot.size())));
    }
    if (!CopyEntry(src.fd, dst.fd, name.c_str())) return false;
  }
  ++run.records;
  // Set once the folder is filled: one without write permission still
  // takes its files.
  return (mode & 07777) == 0700 || fchmod(dst.fd, mode & 07777) == 0;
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

// Fills the copy from the store, re-encrypting from `from` to `to`, and
// flushes it, with everything else on its file system, to disk. The store's
// entries are copied by SplitWork's workers, each on its own ring. On
// failure errno is that of the entry that failed first in the store's
// listing, and report.refused or `stopped` (a field that does not read)
// say what it was.
bool BuildCopy(const Cipher& from, const Cipher& to, bool skip_unreadable, int store, int copy,
               RekeyReport& report, bool& stopped,
               void (*progress)(std::size_t done, std::size_t total)) {
  std::vector<std::string> names;
  struct stat st;
  if (!ListFolder(store, names) || fstat(store, &st) != 0) return false;
  const std::size_t total = names.size();
  std::deque<RekeyRun> runs;
  for (unsigned w = SplitWorkers(total); w > 0; --w) runs.emplace_back(from, to, skip_unreadable);
  std::atomic<std::size_t> done{0};
  const std::size_t failed = SplitWork(total, [&](unsigned worker, std::size_t i) {
    RekeyRun& run = runs[worker];
    run.entry = i;
    if (!CopyStoreEntry(run, store, copy, names[i], st.st_dev)) return false;
    const std::size_t now = ++done;
    // Drawn from the calling thread only.
    if (progress != nullptr && worker == 0) progress(now, total);
    return true;
  });
  const int error = errno;
  std::vector<std::pair<std::size_t, std::string>> kept;
  for (RekeyRun& run : runs) {
    report.records += run.records;
    report.fields += run.fields;
    std::move(run.kept.begin(), run.kept.end(), std::back_inserter(kept));
    // Each entry is one worker's: the one at `failed` failed it.
    if (run.entry != failed) continue;
    report.refused = std::move(run.refused);
    stopped = run.stopped;
  }
  errno = error;
  if (failed < total) return false;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [entry, path] : kept) report.kept.push_back(std::move(path));
  if (progress != nullptr && runs.size() > 1) progress(total, total);
  return fchmod(copy, st.st_mode & 07777) == 0 && syncfs(copy) == 0;
}

// Writes the journal naming the complete copy and the store's fingerprint,
// and flushes it.
bool WriteJournal(int cwd, std::string_view fingerprint) {
  Identity id;
  return IdentityOf(cwd, kNew, id) &&
         WriteNewFile(cwd, kJournal.c_str(), JournalText(id, fingerprint), 0600, false) &&
         syncfs(cwd) == 0;
}

}  // namespace

bool StoreFingerprint(std::string& out) {
  Fd store(OpenFolderAt(AT_FDCWD, kStore.c_str()));
  return store.fd >= 0 && SettledFingerprintOf(store.fd, out);
}

std::string RecoveryNote(Recovery done, int error) {
  switch (done) {
    case Recovery::kNothing:
      return "";
    case Recovery::kRolledBack:
      return "An interrupted rekey was rolled back: the store is under the old key.";
    case Recovery::kChanged:
      return "An interrupted rekey was rolled back, as the store changed after it began: the "
             "store is under the old key.";
    case Recovery::kFinished:
      return "An interrupted rekey was finished: the store is under the new key.";
    case Recovery::kNoFolder:
      return "Cannot look for an interrupted rekey here: " + std::string(std::strerror(error)) +
             ".";
    case Recovery::kFailed:
      break;
  }
  return "An interrupted rekey left " + std::string(kRekeyFolder) + " and " +
         std::string(kRekeyJournal) + ", which cannot be cleared or do not match \"" + kStore +
         "\"; nothing was done.";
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
  std::string fingerprint;
  if (!ReadRegularFileAt(cwd.fd, kJournal.c_str(), text, kMaxFieldFile) ||
      !ParseJournal(text, journal, fingerprint))
    return RollBack(cwd.fd) ? Recovery::kRolledBack : Recovery::kFailed;
  if (IdentityOf(cwd.fd, kStore, id) && id == journal)
    return Finish(cwd.fd) ? Recovery::kFinished : Recovery::kFailed;
  if (!IdentityOf(cwd.fd, kNew, id) || id != journal) return Recovery::kFailed;
  // Not exchanged yet: a save made since is not in the copy.
  if (!StoreUnchanged(cwd.fd, fingerprint))
    return RollBack(cwd.fd) ? Recovery::kChanged : Recovery::kFailed;
  if (!Exchange(cwd.fd)) return Recovery::kFailed;
  return Finish(cwd.fd) ? Recovery::kFinished : Recovery::kFailed;
}

RekeyStatus Rekey(std::string_view from, std::string_view to, RekeyReport& report,
                  void (*progress)(std::size_t done, std::size_t total), bool skip_unreadable) {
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
  std::string fingerprint;
  if (store.fd < 0 || !SettledFingerprintOf(store.fd, fingerprint) ||
      mkdirat(cwd.fd, kNew.c_str(), 0700) != 0) {
    report.error = errno;
    return RekeyStatus::kFsError;
  }
  // The copy becomes the store: it is held as the store folder is (see
  // HoldStore) until the run ends, so that no console opens it meanwhile.
  Fd held(OpenFolderAt(cwd.fd, kNew.c_str()));
  if (held.fd >= 0) flock(held.fd, LOCK_EX | LOCK_NB);
  const Cipher old_cipher(from), new_cipher(to);
  bool built, changed = false, stopped = false;
  {
    Fd copy(OpenFolderAt(cwd.fd, kNew.c_str()));
    built = copy.fd >= 0 && BuildCopy(old_cipher, new_cipher, skip_unreadable, store.fd, copy.fd,
                                      report, stopped, progress);
    changed = built && !StoreUnchanged(cwd.fd, fingerprint);
    built = built && !changed && WriteJournal(cwd.fd, fingerprint);
  }
  if (!built) {
    report.error = errno;
    RollBack(cwd.fd);
    if (changed) return RekeyStatus::kChanged;
    if (stopped) return RekeyStatus::kUnreadable;
    return report.refused.path.empty() ? RekeyStatus::kFsError : RekeyStatus::kRefused;
  }
  // The exchange gives the store folder a new inode, which a later folder
  // may be given: the old key is not left with the kernel under that name.
  DropStoreKeys(false);
  if (!Exchange(cwd.fd)) {
    report.error = errno;
    RollBack(cwd.fd);
    const bool unsupported = report.error == EINVAL || report.error == ENOSYS;
    return unsupported ? RekeyStatus::kNoExchange : RekeyStatus::kFsError;
  }
  return Finish(cwd.fd) ? RekeyStatus::kOk : RekeyStatus::kLeftOver;
}

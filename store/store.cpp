#include "store/store.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <numeric>

#include "base/files.h"
#include "base/text.h"
#include "store/batch.h"
#include "store/cipher.h"
#include "store/layout.h"

namespace {

// Opens the slot folder, creating it first when it is missing (`created`
// then says so). A link in its place is refused, so a write never lands
// outside the store.
int OpenSlotFolder(const std::string& dir, bool& created) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  created = false;
  int fd = open(dir.c_str(), flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST ? open(dir.c_str(), flags) : -1;
  created = true;
  if (!SyncFolder(kStore.c_str())) return -1;
  return open(dir.c_str(), flags);
}

// A save that created the slot folder and then wrote nothing into it
// removes it again, so that no nameless record is left. A folder that holds
// anything (another save got in meanwhile) stays.
void DropEmptySlotFolder(const std::string& dir) {
  const int saved = errno;
  if (rmdir(dir.c_str()) == 0) SyncFolder(kStore.c_str());
  errno = saved;
}

// Temporary files of a field older than this were left by a save that was
// killed: none still running takes as long.
constexpr time_t kStaleTempAge = 60;

// Removes what killed saves of `file` left in the slot folder dfd. Best
// effort: the save itself does not depend on it.
void RemoveStaleTemps(int dfd, std::string_view file) {
  std::vector<std::string> names;
  if (!ListFolder(dfd, names)) return;
  const time_t now = time(nullptr);
  for (const std::string& n : names) {
    struct stat st;
    if (!IsTempFileOf(n, file) || fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) && now - st.st_mtime >= kStaleTempAge) unlinkat(dfd, n.c_str(), 0);
  }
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

std::string SlotPath(std::string_view slot) {
  std::string path = kStore;
  return path.append(gFolderBorder).append(slot);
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

namespace {

// Spare room a buffer may keep from one field to the next.
constexpr std::size_t kKeptBuffer = std::size_t{64} << 10;

// Reads the field file of `slot` into value, decrypted and trimmed. kAbsent
// here only says that no file could be read there: telling a missing file
// from an unreadable one costs a further system call, which only ReadField
// pays.
FieldState Load(std::string_view slot, const Field& field, Secret& value) {
  Wipe(value);
  // Kept from call to call: a listing reads every field of every record,
  // and these would otherwise be allocated for each one. The path holds no
  // secret; the buffer holds ciphertext and is wiped when the program ends.
  static std::string path;
  static Secret bytes;
  path.clear();
  AppendFieldPath(path, slot, field.ext);
  if (!ReadRegularFile(path.c_str(), bytes, kMaxFieldFile)) return FieldState::kAbsent;
  const bool decoded = DecodeField(bytes, value);
  // A huge file, planted or not, leaves no huge buffer behind.
  if (bytes.capacity() > kKeptBuffer) {
    Wipe(bytes);
    bytes.shrink_to_fit();
  }
  return decoded ? FieldState::kRead : FieldState::kUnreadable;
}

}  // namespace

bool DecodeField(std::string_view bytes, Secret& value) {
  if (!DeCoder(bytes, value)) return false;
  const std::string_view kept = TrimSpace(value);
  const std::size_t begin = static_cast<std::size_t>(kept.data() - value.data());
  value.erase(begin + kept.size());
  value.erase(0, begin);
  if (value.capacity() > value.size() + kKeptBuffer) value.shrink_to_fit();
  return true;
}

namespace {

FieldState ReadFieldOf(std::string_view slot, const Field& field, Secret& value,
                       int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  const FieldState state = Load(slot, field, value);
  if (state != FieldState::kAbsent) return state;
  const int why = errno;
  struct stat st;
  const bool gone = lstat(FieldPath(slot, field.ext).c_str(), &st) != 0 &&
                    (errno == ENOENT || errno == ENOTDIR);
  if (gone) return FieldState::kAbsent;
  const bool what_lies_there = why == EISDIR || why == EINVAL || why == EFBIG || why == ELOOP;
  if (read_error != nullptr && !what_lies_there) *read_error = why;
  return FieldState::kUnreadable;
}

}  // namespace

FieldState ReadField(std::string_view slot, std::string_view field, Secret& value,
                     int* read_error) {
  return ReadFieldOf(slot, FieldOf(field), value, read_error);
}

Secret GetInfo(std::string_view aStr, std::string_view aMode) {
  Secret value;
  Load(aStr, FieldOf(aMode), value);
  return value;
}

bool Saved(SaveStatus status) {
  return status == SaveStatus::kOk || status == SaveStatus::kNotFlushed;
}

std::string_view SaveErrorTag(SaveStatus status) {
  return status == SaveStatus::kKeyError ? "key" : "filesystem";
}

SaveStatus SavePswd(std::string_view Slot, std::string_view aMode, std::string_view aVal) {
  const Field& field = FieldOf(aMode);
  // kMaxFieldFile is a whole number of blocks: the filler cannot pass it.
  if (aVal.size() > kMaxFieldFile) return {SaveStatus::kFsError, EFBIG};
  std::string cipher;
  if (!Coder(aVal, cipher)) return SaveStatus::kKeyError;
  const std::string slot = mdfive(Slot);
  const std::string folder = SlotPath(slot);
  bool created = false;
  Fd dir(OpenSlotFolder(folder, created));
  if (dir.fd < 0) {
    if (created) DropEmptySlotFolder(folder);
    return {SaveStatus::kFsError, errno};
  }
  std::string file = slot;
  file.append(field.ext);
  RemoveStaleTemps(dir.fd, file);
  switch (ReplaceFile(dir.fd, file, cipher)) {
    case Replaced::kYes:
      return SaveStatus::kOk;
    case Replaced::kNotFlushed:
      return SaveStatus::kNotFlushed;
    case Replaced::kNo:
      break;
  }
  if (created) DropEmptySlotFolder(folder);
  return {SaveStatus::kFsError, errno};
}

bool EnumerateSlots(std::vector<std::string>& out) {
  out.clear();
  Fd store(open(kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return store.fd >= 0 && ListFolder(store.fd, out);
}

bool VisitSlots(const std::function<bool(std::string_view slot)>& visit) {
  Fd store(open(kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return store.fd >= 0 && VisitFolder(store.fd, visit);
}

bool SortedSlots(std::vector<std::string>& slots, std::vector<Secret>& names) {
  names.clear();
  std::vector<std::string> found;
  if (!EnumerateSlots(found)) {
    slots.clear();
    return false;
  }
  std::vector<Secret> read(found.size());
  const Field* name[] = {FindField("name")};
  ReadFields(found, name, [&](std::size_t i, std::span<Secret> v) { read[i] = std::move(v[0]); });

  // Stable sort by name in byte order; equal names keep enumeration order.
  std::vector<std::size_t> order(found.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return read[a] < read[b]; });
  slots.clear();
  slots.reserve(order.size());
  names.reserve(order.size());
  for (std::size_t i : order) {
    slots.push_back(std::move(found[i]));
    names.push_back(std::move(read[i]));
  }
  return true;
}

bool WalkRecords(const std::function<void(const StoredRecord&)>& visit) {
  std::vector<std::string> slots;
  std::vector<Secret> names;
  if (!SortedSlots(slots, names)) return false;
  std::array<const Field*, kFields.size()> all;
  for (std::size_t f = 0; f < kFields.size(); ++f) all[f] = &kFields[f];
  ReadFields(slots, all, [&](std::size_t i, std::span<Secret> values) {
    StoredRecord record;
    record.slot = slots[i];
    record.name = names[i];
    record.number = i + 1;
    record.count = slots.size();
    // A link to a folder reads as the console reads it.
    const SlotKind kind = KindOfSlot(slots[i]);
    record.linked = kind == SlotKind::kOther && LinksToFolder(slots[i]);
    record.folder = kind == SlotKind::kFolder || record.linked;
    for (std::size_t f = 0; record.folder && f < kFields.size(); ++f) {
      record.values[f] = std::move(values[f]);
      // An empty value may be a missing file, one that does not read, or
      // white space: only the file itself tells, read once more.
      record.states[f] = record.values[f].empty()
                             ? ReadFieldOf(slots[i], kFields[f], record.values[f], nullptr)
                             : FieldState::kRead;
    }
    visit(record);
  });
  return true;
}

SlotKind KindOfSlot(std::string_view slot) {
  const std::string path = SlotPath(slot);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return SlotKind::kNone;
  return S_ISDIR(st.st_mode) ? SlotKind::kFolder : SlotKind::kOther;
}

bool LinksToFolder(std::string_view slot) {
  const std::string path = SlotPath(slot);
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool IsSlotName(std::string_view entry) {
  return entry.size() == 2 * MD5_DIGEST_SIZE &&
         std::all_of(entry.begin(), entry.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsFieldTempFile(std::string_view slot, std::string_view entry) {
  for (const Field& f : kFields) {
    std::string file(slot);
    if (IsTempFileOf(entry, file.append(f.ext))) return true;
  }
  return false;
}

std::vector<std::string> LeftoverTempFiles(std::string_view slot,
                                           std::vector<Stranger>* strangers) {
  Fd dir(OpenFolderAt(AT_FDCWD, SlotPath(slot).c_str()));
  std::vector<std::string> names, temps;
  struct stat st;
  if (dir.fd < 0 || fstat(dir.fd, &st) != 0 || !ListFolder(dir.fd, names)) return temps;
  for (std::string& n : names) {
    EntryKind kind;
    if (strangers != nullptr && KindAt(dir.fd, n.c_str(), st.st_dev, kind) &&
        !StrangerKind(kind).empty()) {
      strangers->push_back({SlotPath(slot) + "/" + n, StrangerKind(kind)});
    } else if (IsFieldTempFile(slot, n)) {
      temps.push_back(std::move(n));
    }
  }
  return temps;
}

std::string_view StrangerKind(const EntryKind& kind) {
  if (kind.mount) return "a mount point";
  if (S_ISREG(kind.mode) || S_ISLNK(kind.mode)) return {};
  if (S_ISDIR(kind.mode)) return "a folder";
  if (S_ISFIFO(kind.mode)) return "a FIFO";
  if (S_ISSOCK(kind.mode)) return "a socket";
  return "a device";
}

bool RemoveSlot(std::string_view slot, Stranger* stranger) {
  if (!IsSlotName(slot)) {
    errno = EINVAL;
    return false;
  }
  Fd store(open(kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (store.fd < 0 || fstat(store.fd, &st) != 0) return false;
  const std::string name(slot);
  const auto refuse = [&](std::string path, std::string_view what) {
    if (stranger != nullptr) *stranger = {std::move(path), what};
    errno = ENOTEMPTY;
    return false;
  };
  EntryKind kind;
  if (!KindAt(store.fd, name.c_str(), st.st_dev, kind)) return false;
  if (kind.mount) return refuse(SlotPath(slot), StrangerKind(kind));
  Fd dir(OpenFolderAt(store.fd, name.c_str()));
  std::vector<std::string> names;
  if (dir.fd < 0 || !ListFolder(dir.fd, names)) return false;
  // Everything is looked at before anything goes: a slot folder holding
  // what is not the record's is left whole.
  for (const std::string& n : names) {
    if (!KindAt(dir.fd, n.c_str(), st.st_dev, kind)) return false;
    const std::string_view what = StrangerKind(kind);
    if (!what.empty()) return refuse(SlotPath(slot) + "/" + n, what);
  }
  // The name goes last, and only once the rest is gone for good: a deletion
  // cut short leaves a record that still shows by its name, and deleting it
  // again finishes the work.
  const std::string name_file = name + std::string(FieldOf("name").ext);
  for (const std::string& n : names)
    if (n != name_file && unlinkat(dir.fd, n.c_str(), 0) != 0) return false;
  if (fsync(dir.fd) != 0) return false;
  if (unlinkat(dir.fd, name_file.c_str(), 0) != 0 && errno != ENOENT) return false;
  return unlinkat(store.fd, name.c_str(), AT_REMOVEDIR) == 0;
}

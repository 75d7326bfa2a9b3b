/*
 * Reads a slot's field files as raw bytes, decides per slot what a merge keeps, and writes that
 * outcome. MergeSlot compares the sides by bytes against the base first, and decrypts names,
 * values and time stamps only to tell records from rests and to settle conflicts. MergeWriter
 * hands changed files to the bulk writer and commits whenever a batch is full, but it only
 * collects field files and slot folders to remove. Finish commits the last batch before it carries
 * out those removals.
 */
#include "store/merge.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "store/cipher.h"

bool SlotFiles::none() const {
  for (const auto& f : files)
    if (f) return false;
  return true;
}

bool ReadSlotFiles(int store, std::string_view slot, SlotFiles& out) {
  out = SlotFiles{};
  const std::string name(slot);
  Fd dir(OpenFolderAt(store, name.c_str()));
  // A missing slot folder is a success with every file absent. Any other open failure returns
  // false with errno set.
  if (dir.fd < 0) return errno == ENOENT;
  Secret bytes;
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    const std::string file = name + std::string(kFields[f].ext);
    if (!ReadRegularFileAt(dir.fd, file.c_str(), bytes, kMaxFieldFile)) {
      // A missing field file leaves that entry empty. Any other read failure stops the read and
      // leaves out partly filled.
      if (errno == ENOENT) continue;
      return false;
    }
    out.files[f].emplace(bytes.data(), bytes.size());
  }
  return true;
}

namespace {

const std::size_t kName = FieldIndex("name");
const std::size_t kTime = FieldIndex("time");

// Decrypts the field `f` of a slot; empty when it is absent or unreadable.
Secret ValueOf(const SlotFiles& slot, std::size_t f) {
  Secret value;
  // A field that fails to decode comes back empty, so SameValues treats it the same as an absent
  // field.
  if (slot.files[f] && !DecodeField(*slot.files[f], value)) Wipe(value);
  return value;
}

// True when the slot holds a record: a name file that reads.
bool IsRecord(const SlotFiles& slot) {
  Secret name;
  return slot.files[kName] && DecodeField(*slot.files[kName], name) && !name.empty();
}

// True when both hold the same values in every field but the time stamp.
bool SameValues(const SlotFiles& a, const SlotFiles& b) {
  for (std::size_t f = 0; f < kFields.size(); ++f)
    if (f != kTime && ValueOf(a, f) != ValueOf(b, f)) return false;
  return true;
}

}  // namespace

bool NameReads(const SlotFiles& slot) {
  Secret name;
  return !slot.files[kName] || DecodeField(*slot.files[kName], name);
}

SlotMerge MergeSlot(const SlotFiles* base, const SlotFiles& ours, const SlotFiles& theirs) {
  SlotMerge m;
  m.result = ours;
  // If the two sides are byte-identical, or theirs still equals the base (only our side changed),
  // ours stands and there is no note.
  if (ours == theirs || (base != nullptr && *base == theirs)) return m;
  if (base != nullptr && *base == ours) {
    m.result = theirs;
    return m;
  }
  const bool has_ours = IsRecord(ours), has_theirs = IsRecord(theirs);
  // With no base, had is false, so no deletion is ever noted and a record on one side simply wins.
  const bool had = base != nullptr && IsRecord(*base);
  if (!has_theirs) {
    // When theirs holds no record, ours is kept as it is, even if ours holds none either. A
    // deletion is reported only when ours is a record that the base also had.
    if (has_ours && had) m.note = SlotMerge::kDeletedThere;
    if (m.note != SlotMerge::kNone) m.name = ValueOf(ours, kName);
    return m;
  }
  m.name = ValueOf(theirs, kName);
  if (!has_ours) {
    m.result = theirs;
    // We hold no record but they do, so theirs is taken. It is noted as deleted here only when the
    // base had a record.
    if (had) m.note = SlotMerge::kDeletedHere;
    return m;
  }
  if (SameValues(ours, theirs)) return m;
  const Secret our_time = ValueOf(ours, kTime), their_time = ValueOf(theirs, kTime);
  // The decrypted stamps are compared as bytes, and theirs must be strictly greater to win, so
  // equal stamps keep ours.
  const bool theirs_newer = their_time > our_time;
  m.result = theirs_newer ? theirs : ours;
  m.loser = theirs_newer ? ours : theirs;
  const Secret& lost_time = theirs_newer ? our_time : their_time;
  m.loser_name = m.name;
  m.loser_name.append(" (conflict ");
  // At most 19 characters of the losing stamp go in, the width of "YYYY-MM-DD HH:MM:SS".
  m.loser_name.append(std::string_view(lost_time).substr(0, 19));
  m.loser_name.append(")");
  m.note = SlotMerge::kConflict;
  return m;
}

MergeWriter::MergeWriter(int store) : store_(store), writer_(store) {}

bool MergeWriter::Commit() {
  const SaveStatus s = writer_.Commit();
  if (s == SaveStatus::kFsError) errno = s.error;
  return Saved(s);
}

bool MergeWriter::Put(std::string_view slot, const SlotFiles& target) {
  const std::string name(slot);
  // Every slot given is listed as touched, even when nothing ends up written.
  touched_.push_back(name);
  // Also an empty slot folder, which a removal cut short left, goes.
  if (target.none()) {
    removals_.push_back(name);
    return true;
  }
  SlotFiles now;
  if (!ReadSlotFiles(store_, slot, now)) return false;
  if (now == target) return true;
  // The bulk writer puts name files in place after every value file.
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    const std::string file = name + std::string(kFields[f].ext);
    if (!target.files[f]) {
      // A field file that target lacks is queued for Finish, so it is removed only after the new
      // files are committed.
      if (now.files[f]) unlinks_.push_back(name + "/" + file);
      continue;
    }
    if (now.files[f] == target.files[f]) continue;
    if (!writer_.Add(slot, file, *target.files[f])) return false;
  }
  // Committing whenever the batch is full bounds the pending writes; otherwise they wait for a
  // later Put or for Finish.
  return !writer_.Full() || Commit();
}

bool MergeWriter::PutCopy(std::string_view name, const SlotFiles& files, Secret& kept,
                          bool& made) {
  SlotFiles copy = files;
  // Tries the candidates name, "name 2", and so on up to "name 100", each with its name
  // re-encrypted and its slot taken from mdfive of the candidate. For example, if the slot of "x"
  // holds another record and the slot of "x 2" is empty, kept ends as "x 2".
  for (int n = 1; n <= 100; ++n) {
    kept.assign(name);
    if (n > 1) {
      kept.push_back(' ');
      kept.append(std::to_string(n));
    }
    std::string cipher;
    if (!Coder(kept, cipher)) {
      errno = EINVAL;
      return false;
    }
    copy.files[kName] = cipher;
    const std::string slot = mdfive(kept);
    SlotFiles now;
    if (!ReadSlotFiles(store_, slot, now)) return false;
    // If the slot already holds exactly this copy, it is listed as touched and nothing is written.
    made = now != copy;
    if (!made) {
      touched_.push_back(slot);
      return true;
    }
    // A slot without a name holds a write cut short: this one, finished now.
    if (!now.files[kName]) return Put(slot, copy);
  }
  errno = EEXIST;
  return false;
}

bool MergeWriter::Finish() {
  if (!Commit()) return false;
  for (const std::string& path : unlinks_) {
    const std::size_t cut = path.find('/');
    // The text before the slash names the slot folder and the rest is the file unlinked in it. A
    // file that is already gone is fine, and the folder is flushed afterwards.
    Fd dir(OpenFolderAt(store_, path.substr(0, cut).c_str()));
    if (dir.fd < 0 || (unlinkat(dir.fd, path.c_str() + cut + 1, 0) != 0 && errno != ENOENT) ||
        fsync(dir.fd) != 0)
      return false;
  }
  for (const std::string& slot : removals_)
    if (!RemoveSlot(slot) && errno != ENOENT) return false;
  // The queues are cleared only after every step has succeeded, so a failed Finish still holds all
  // its work.
  unlinks_.clear();
  removals_.clear();
  return true;
}

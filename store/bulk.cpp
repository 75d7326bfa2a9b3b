#include "store/bulk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/split.h"
#include "store/cipher.h"
#include "store/record.h"

namespace {

// Keeps errno across clean-up steps.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

}  // namespace

BulkWriter::BulkWriter(int folder, std::size_t batch_files)
    : folder_(folder), batch_files_(batch_files) {}

BulkWriter::~BulkWriter() { Fail(0); }

// The order that keeps a crash harmless: the value fields, then the stamp,
// then the name, which Commit puts in place last.
SaveStatus BulkWriter::AddRecord(std::string_view name,
                                 std::span<const Secret, kFields.size()> values,
                                 std::string_view stamp) {
  Record record;
  FieldSet given;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (values[i].empty() || !IsUserField(kFields[i].key)) continue;
    record.values[i] = values[i];
    given.set(i);
  }
  if (!stamp.empty()) {
    record.values[FieldIndex("time")] = stamp;
    given.set(FieldIndex("time"));
  }
  const std::string slot = mdfive(name);
  std::string cipher;
  return WriteInOrder(name, record, given, [&](std::string_view field, std::string_view value) {
    SaveStatus status(SaveStatus::kFsError, EFBIG);
    // kMaxFieldFile is a whole number of blocks: the filler cannot pass it.
    if (value.size() <= kMaxFieldFile) {
      if (!Coder(value, cipher)) {
        status = SaveStatus::kKeyError;
      } else {
        // Add drops the slot itself when it fails.
        if (Add(slot, slot + std::string(FieldOf(field).ext), cipher)) return SaveStatus(SaveStatus::kOk);
        return SaveStatus(SaveStatus::kFsError, errno);
      }
    }
    if (!batch_.empty() && batch_.back().slot == slot) {
      Drop(batch_.back());
      batch_.pop_back();
    }
    errno = status.error;
    return status;
  });
}

void BulkWriter::CloseCurrent() {
  if (current_.fd >= 0) close(current_.fd);
  current_.fd = -1;
}

bool BulkWriter::OpenFolder(std::string_view slot) {
  CloseCurrent();
  const std::string name(slot);
  Folder folder;
  folder.slot = name;
  current_.fd = OpenFolderAt(folder_, name.c_str());
  if (current_.fd < 0 && errno == ENOENT) {
    if (mkdirat(folder_, name.c_str(), 0700) != 0) return false;
    folder.made = true;
    current_.fd = OpenFolderAt(folder_, name.c_str());
  }
  if (current_.fd < 0) {
    if (folder.made) unlinkat(folder_, name.c_str(), AT_REMOVEDIR);
    return false;
  }
  batch_.push_back(std::move(folder));
  return true;
}

bool BulkWriter::Add(std::string_view slot, std::string_view file, std::string_view data,
                     mode_t mode) {
  if ((batch_.empty() || batch_.back().slot != slot || current_.fd < 0) && !OpenFolder(slot))
    return false;
  Folder& folder = batch_.back();
  Temp temp{{}, std::string(file)};
  if (!WriteTempFile(current_.fd, file, data, mode, temp.tmp)) {
    Drop(folder);
    batch_.pop_back();
    return false;
  }
  const std::string_view ext = FieldOf("name").ext;
  const bool name =
      file.size() == slot.size() + ext.size() && file.starts_with(slot) && file.ends_with(ext);
  if (!name) {
    folder.values.push_back(std::move(temp));
  } else if (folder.name.tmp.empty()) {
    folder.name = std::move(temp);
  } else {
    unlinkat(current_.fd, folder.name.tmp.c_str(), 0);
    folder.name = std::move(temp);
    --files_;
  }
  ++files_;
  return true;
}

// Renames the folder's value files, or its name file, into place.
// The paths go through the slot folder, which Add opened refusing a link,
// instead of a descriptor of it: two calls fewer per folder and pass. Were
// the folder swapped for a link meanwhile, the temporary file would not be
// found beyond it.
bool BulkWriter::PutInPlace(Folder& folder, bool names) {
  const auto put = [&](Temp& t) {
    if (t.tmp.empty()) return true;
    const std::string from = folder.slot + "/" + t.tmp, to = folder.slot + "/" + t.file;
    if (renameat(folder_, from.c_str(), folder_, to.c_str()) != 0) return false;
    t.tmp.clear();
    return true;
  };
  if (names) return put(folder.name);
  for (Temp& t : folder.values)
    if (!put(t)) return false;
  return true;
}

SaveStatus BulkWriter::Commit() {
  CloseCurrent();
  done_ = 0;
  if (batch_.empty()) return SaveStatus::kOk;
  // The folders are independent: a large batch is put in place by several
  // threads. A pass that fails leaves the folders before the one that
  // failed in place, and those after it old or new, as they come.
  const auto put_in_place = [this](bool names) {
    return SplitWork(batch_.size(), [&](unsigned, std::size_t i) {
      return PutInPlace(batch_[i], names);
    });
  };
  if (syncfs(folder_) != 0) return Fail(done_);
  if (put_in_place(false) < batch_.size()) return Fail(done_);
  if (syncfs(folder_) != 0) return Fail(done_);
  done_ = put_in_place(true);
  if (done_ < batch_.size()) return Fail(done_);
  batch_.clear();
  files_ = 0;
  return syncfs(folder_) == 0 ? SaveStatus::kOk : SaveStatus::kNotFlushed;
}

// Removes what the batch wrote for a folder not wholly in place: a folder it
// made goes with all it holds, which is the batch's alone and holds no name;
// in another, the temporary files not yet renamed.
void BulkWriter::Drop(Folder& folder) {
  const KeepErrno keep;
  if (folder.made) {
    RemoveTree(folder_, folder.slot.c_str());
  } else {
    Fd dir(OpenFolderAt(folder_, folder.slot.c_str()));
    for (const Temp& t : folder.values)
      if (!t.tmp.empty()) unlinkat(dir.fd, t.tmp.c_str(), 0);
    if (!folder.name.tmp.empty()) unlinkat(dir.fd, folder.name.tmp.c_str(), 0);
  }
  files_ -= folder.values.size() + (folder.name.file.empty() ? 0 : 1);
}

SaveStatus BulkWriter::Fail(std::size_t from) {
  const KeepErrno keep;
  CloseCurrent();
  for (std::size_t i = from; i < batch_.size(); ++i) Drop(batch_[i]);
  batch_.clear();
  files_ = 0;
  return SaveStatus::kFsError;
}

// Writing many records at once (import) with three flushes
// per batch of files instead of two per file, as safe against a crash at any
// moment. Each file goes to a temporary file beside its place (named as
// ReplaceFile names them, so that check, rekey and the next save know it)
// and is not flushed. Commit makes the whole batch durable with one syncfs,
// renames the value files into place, flushes, renames the name files and
// flushes once more. A crash thus leaves every field old or new, whole, and
// a record's name file appears only once all its other files are on disk:
// until then the record does not count as stored, and the next run of the
// work completes it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/secret.h"
#include "store/layout.h"
#include "store/store.h"

// Files a batch holds before it must be committed. The batch keeps two
// names per file, never its bytes, so memory stays bounded (well under a
// MiB) however many records are written.
inline constexpr std::size_t kBulkFiles = 4096;

class BulkWriter {
 public:
  // Writes into the slot folders of `folder`, a descriptor of the store
  // folder (or of a copy being built) that the caller keeps open.
  // batch_files: when Full says so.
  explicit BulkWriter(int folder, std::size_t batch_files = kBulkFiles);
  // Drops what a batch not committed wrote: its temporary files, and the
  // folders it made.
  ~BulkWriter();
  BulkWriter(const BulkWriter&) = delete;
  BulkWriter& operator=(const BulkWriter&) = delete;

  // Adds the record named `name` with `values` (per field of kFields; empty
  // ones keep what is stored, and "name" and "time" are not taken from
  // them), stamped with `stamp` (a TimeStamp text; empty: the current time),
  // in the order WriteInOrder keeps. kKeyError when gKey does not fit
  // DES, kFsError (errno set) when a file could not be written or a value
  // is too long to store; the record is then dropped from the batch.
  SaveStatus AddRecord(std::string_view name, std::span<const Secret, kFields.size()> values,
                       std::string_view stamp = {});

  // Adds the field file `file` of the slot folder `slot` (made, mode 0700,
  // when missing), holding data with the permission bits `mode`. The files
  // of one slot are added one after the other. False (errno set) when it
  // could not be written: all the batch held for that slot is then dropped.
  bool Add(std::string_view slot, std::string_view file, std::string_view data, mode_t mode = 0600);

  // True when the batch holds as many files as it should: time to Commit.
  bool Full() const { return files_ >= batch_files_; }

  // Makes the batch durable and puts it in place. kNotFlushed when all is in
  // place but the last flush failed. kFsError (errno set) when a step
  // before failed: the first done() slots of the batch, in the order they
  // were added, are in place; of the others, the folders the batch made are
  // removed and the rest keep each field old or new, under their old name.
  SaveStatus Commit();

  // After Commit: how many slots of its batch are wholly in place.
  std::size_t done() const { return done_; }

 private:
  struct Temp {
    std::string tmp;   // empty once renamed
    std::string file;  // its place
  };
  struct Folder {
    std::string slot;
    bool made = false;  // by this batch
    std::vector<Temp> values;
    Temp name;  // tmp empty: no name file to put in place
  };

  void CloseCurrent();
  bool OpenFolder(std::string_view slot);
  bool PutInPlace(Folder& folder, bool names);
  void Drop(Folder& folder);
  SaveStatus Fail(std::size_t from);

  int folder_;
  std::size_t batch_files_;
  std::vector<Folder> batch_;
  std::size_t files_ = 0, done_ = 0;
  Fd current_{-1};  // the slot folder of batch_.back() while files are added to it
};

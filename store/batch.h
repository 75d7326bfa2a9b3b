// Reads chosen fields of many slots at once, for the walks over the whole
// store (the master list, the summary views, the tool's records walk). A
// cold store is read with many reads in flight on an io_uring, in this one
// thread; where io_uring cannot be had, or KESSVALD_IO=plain is set, file by
// file as GetInfo does.
// Either way the values are those GetInfo returns.
#pragma once

#include <cstddef>
#include <functional>
#include <liburing.h>
#include <span>
#include <string>
#include <vector>

#include "base/secret.h"
#include "store/layout.h"

// Field files open at a time. Cold, each read waits on the disk; this many
// in flight let the disk and the kernel's workers overlap them.
inline constexpr unsigned kBatchDepth = 64;

// Receives the index of a slot in the list given to ReadFields and its
// values, one per field asked for, in that order. The values may be moved
// out.
using SlotSink = std::function<void(std::size_t index, std::span<Secret> values)>;

// Reads `fields` of every slot in `slots` under gKey, trimmed, and hands
// them to sink slot by slot, in list order. At most a fixed number of files
// are open, and of values held, at a time, so memory stays bounded whatever
// the store holds. True when the walk ran on the ring from start to end;
// false when it was read file by file, wholly or from where the ring failed.
bool ReadFields(std::span<const std::string> slots, std::span<const Field* const> fields,
                const SlotSink& sink);

// Reads the small files of one folder at a time on an io_uring: their opens
// in one submission, then their reads and closes in another, instead of an
// open, a stat, a read and a close each. For rekey's copy, which reads every
// file of the store once and knows each one's size from its listing.
class FolderReader {
 public:
  struct File {
    const std::string* name = nullptr;
    std::size_t size = 0;  // as listed
    Secret bytes;          // when read
    bool read = false;     // whole, at the size listed; else the caller reads it
  };

  // Sets up the ring, unless KESSVALD_IO=plain is set or io_uring cannot be
  // had: every file is then left to the caller.
  FolderReader();
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Reads the files of folder dfd (links followed, no more than kBatchDepth
  // of them) that are there at their listed size, as ReadRegularFileAt
  // would; anything else (a failure, a file of another size or kind, an
  // empty one or one larger than a few blocks) is left with read false.
  void Read(int dfd, std::span<File> files);

 private:
  bool Fail();

  io_uring ring_;
  bool ready_ = false;
  std::vector<Secret> buffers_{kBatchDepth};
};

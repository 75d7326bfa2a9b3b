// Merging two versions of a store record by record: the rule that decides
// what each slot holds afterwards, and the writes that carry it out. Both
// sides are compared by their field files' bytes and, where both changed a
// record, by its values and time stamp read under gKey.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "store/bulk.h"
#include "store/layout.h"
#include "store/store.h"

// The field files of one slot, per field of kFields in its order: the
// bytes of each file there is. Nothing at all: no slot.
struct SlotFiles {
  std::array<std::optional<std::string>, kFields.size()> files;
  bool operator==(const SlotFiles&) const = default;
  bool none() const;
};

// Reads the field files of the slot folder `slot` in the store folder
// `store` (a descriptor). A missing slot folder reads as no files. False
// (errno set) when the slot folder is a link or no folder, or a file
// cannot be read or is larger than kMaxFieldFile.
bool ReadSlotFiles(int store, std::string_view slot, SlotFiles& out);

// True unless the slot has a name file that does not decrypt under gKey.
bool NameReads(const SlotFiles& slot);

// What merging one slot gives: the files it is to hold, the record that
// lost to a newer one (to be kept as a record of its own under
// loser_name), and what the user is told.
struct SlotMerge {
  enum Note {
    kNone,
    kConflict,      // changed on both sides to different values
    kDeletedHere,   // deleted on our side, changed on the other: theirs kept
    kDeletedThere,  // deleted on the other side, changed on ours: ours kept
  };
  SlotFiles result;
  SlotFiles loser;    // with kConflict
  Secret loser_name;  // "NAME (conflict YYYY-MM-DD HH:MM:SS)", the loser's time
  Secret name;        // the record's name, for the listing
  Note note = kNone;
};

// Merges one slot. base: the slot in the common ancestor, or nullptr when
// there is none, and the newer time stamp then decides wherever the two
// sides differ. A side changed alone is taken; both changed to the same
// values is one change (ours kept); both changed to different values keeps
// the newer record and lists the other as the loser; deleted on one side
// and changed on the other keeps the changed record. Slots that are no
// record (no name, or one that does not read) on either side count as
// deleted there.
SlotMerge MergeSlot(const SlotFiles* base, const SlotFiles& ours, const SlotFiles& theirs);

// Writes the outcome of a merge into the store folder "bin", through
// batches of the bulk writer: each slot's value files first and its name
// last, so that a kill leaves every record whole, old or new.
class MergeWriter {
 public:
  // store: a descriptor of the store folder, which the caller keeps open.
  explicit MergeWriter(int store);

  // Makes the slot `slot` hold `target`: the files that differ are written,
  // the field files target lacks are removed, and the slot folder with them
  // when target has none. False (errno set) when it failed.
  bool Put(std::string_view slot, const SlotFiles& target);

  // Keeps `files` as the record `name`, its name file made anew. A slot of
  // that name holding another record is left alone and the name gets " 2",
  // " 3"...; one holding no name (a write cut short) is written over. The name it is kept under lands in `kept`; `made` says whether
  // it was written, or stood there already.
  bool PutCopy(std::string_view name, const SlotFiles& files, Secret& kept, bool& made);

  // Commits the last batch and carries out the removals. False (errno set)
  // when a step failed.
  bool Finish();

  // The slot folders given to Put, and those PutCopy found its copy in:
  // where the store may differ from what it held before the merge.
  const std::vector<std::string>& touched() const { return touched_; }

 private:
  bool Commit();

  int store_;
  BulkWriter writer_;
  std::vector<std::string> unlinks_;  // "slot/file" of field files to remove
  std::vector<std::string> removals_;  // slot folders to remove
  std::vector<std::string> touched_;
};

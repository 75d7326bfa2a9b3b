/*
 * Merges another copy of the store into this one, slot by slot. MergeCommand opens the other store
 * (dir's "bin", else dir itself), refuses when it is this store's own folder, and keeps the sorted
 * slot names of it. A first pass reads every slot of the other side only to check that its name
 * reads under the key; one that does not stops the merge with nothing written. A second pass reads
 * both sides of each slot again, merges them with MergeSlot and hands the result to
 * ApplySlotMerge, which writes through one MergeWriter, counts and prints. Finish comes after the
 * last slot, then the summary line.
 */
#include "tools/merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/exit_status.h"
#include "base/files.h"
#include "store/store.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/report.h"

bool ApplySlotMerge(MergeWriter& writer, std::string_view slot, const SlotFiles& ours,
                    const SlotMerge& merge, MergeCounts& counts) {
  // Only a slot whose merged content differs from ours is written and counted as taken; when the
  // merge keeps our side, the slot is not touched.
  if (merge.result != ours) {
    if (!writer.Put(slot, merge.result)) return false;
    ++counts.taken;
  }
  switch (merge.note) {
    case SlotMerge::kNone:
      break;
    case SlotMerge::kConflict: {
      Secret kept;
      bool made = false;
      if (!writer.PutCopy(merge.loser_name, merge.loser, kept, made)) return false;
      // When PutCopy made no new record, the conflict is neither counted nor printed.
      if (!made) break;
      ++counts.conflicts;
      Print(Quoted(merge.name) + ": changed on both sides; the older is kept as " + Quoted(kept));
      break;
    }
    // The deletion cases write nothing more here; they only print their line.
    case SlotMerge::kDeletedHere:
      Print(Quoted(merge.name) + ": deleted here, changed on the other side; kept");
      break;
    case SlotMerge::kDeletedThere:
      Print(Quoted(merge.name) + ": deleted on the other side, changed here; kept");
      break;
  }
  return true;
}

std::string MergeSummary(const MergeCounts& counts) {
  return "Merged: " + std::to_string(counts.taken) + " taken from the other side, " +
         std::to_string(counts.conflicts) + " conflicts kept as records of their own.";
}

namespace {

// Opens the other store: dir's folder "bin" when it has one, else dir.
int OpenOtherStore(const std::string& dir) {
  Fd top(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (top.fd < 0) return -1;
  const int store = openat(top.fd, kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An openat failing with any errno but ENOENT is returned as it is; only a missing "bin" falls
  // back to a descriptor of dir itself, duplicated from top.
  if (store >= 0 || errno != ENOENT) return store;
  return dup(top.fd);
}

// Same device and inode means the same folder whatever path led to it, so a dir such as "." or a
// link to this store is caught.
bool SameFolder(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Failed(const std::string& what) {
  // errno must still hold the failing call's error when this runs; it is read while the message is
  // built, before Warn.
  Warn("merge failed: " + what + ": " + std::strerror(errno) + ".");
  return kExitFailed;
}

}  // namespace

int MergeCommand(const std::string& dir) {
  if (!KeyMayWrite(false, false)) return kExitFailed;
  Fd other(OpenOtherStore(dir));
  if (other.fd < 0) return Failed("cannot open " + Escaped(dir));
  // When BaseContur reports StoreState::kFailed, the errno it left is reported as the store being
  // unreadable.
  if (BaseContur() == StoreState::kFailed) return ReportStoreUnreadable(errno);
  Fd ours(open(kStore.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (ours.fd < 0) return ReportStoreUnreadable(errno);
  // Comparing the opened folders, not the paths, refuses merging a store into itself before any
  // slot is read.
  if (SameFolder(ours.fd, other.fd)) {
    Warn("merge refused: " + Escaped(dir) + " is this store.");
    return kExitFailed;
  }
  std::vector<std::string> slots;
  if (!ListFolder(other.fd, slots)) return Failed("cannot read " + Escaped(dir));
  // Entries that are not slot names are dropped; the sort fixes the order both passes and the
  // progress count follow.
  std::erase_if(slots, [](const std::string& s) { return !IsSlotName(s); });
  std::sort(slots.begin(), slots.end());

  // Every name is read before anything is written.
  SlotFiles theirs, now;
  // This pass only counts: theirs is overwritten each round and its content is not kept.
  std::size_t unread = 0;
  for (const std::string& slot : slots) {
    if (!ReadSlotFiles(other.fd, slot, theirs)) return Failed("cannot read " + Escaped(slot));
    if (!NameReads(theirs)) ++unread;
  }
  // For example, with 2 of 50 names unreadable the merge stops here, naming the count, and this
  // store is left as it was.
  if (unread > 0) {
    Warn("merge refused: " + std::to_string(unread) + " record names of " + Escaped(dir) +
         " do not read under this key; nothing was written.");
    return kExitFailed;
  }
  MergeWriter writer(ours.fd);
  MergeCounts counts;
  StartProgress("Merge");
  std::size_t done = 0;
  for (const std::string& slot : slots) {
    StepProgress(++done, slots.size());
    // Each slot is read again from both sides rather than kept from the first pass, so only one
    // slot's files are held at a time.
    if (!ReadSlotFiles(other.fd, slot, theirs)) return Failed("cannot read " + Escaped(slot));
    if (!ReadSlotFiles(ours.fd, slot, now)) return Failed("cannot read " + Escaped(slot));
    // Any failure returns at once, so Finish is never called after a failed slot.
    if (!ApplySlotMerge(writer, slot, now, MergeSlot(nullptr, now, theirs), counts))
      return Failed("cannot write " + Escaped(slot));
  }
  // Finish must come after every slot; its failure is reported as a write of the store as a whole.
  if (!writer.Finish()) return Failed("cannot write the store");
  Print(MergeSummary(counts));
  return kExitOk;
}

namespace {

// Set by CLI11 after the AbsolutePath transform, then read by RunMerge.
std::string merge_dir;

void AddMergeOptions(CLI::App& command) {
  command.add_option("DIR", merge_dir, "A folder holding a \"bin\", or a store folder itself")
      ->required()
      ->transform(AbsolutePath)
      ->check(Completes(kFolder));
}

int RunMerge() { return MergeCommand(merge_dir); }

}  // namespace

const ToolCommand kMergeRow{"merge", "Merge another copy of the store by record time stamps",
                            AddMergeOptions, AlwaysOnStore, RunMerge};

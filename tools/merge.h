// merge: merges another copy of the store (a copy on a USB stick, a
// file-sync conflict copy) into this one record by record, without git;
// and the listing both merge and sync print of what a merge did.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/merge.h"

// What a merge did, for its last line.
struct MergeCounts {
  std::size_t taken = 0;      // slots that now hold what the other side held
  std::size_t conflicts = 0;  // records kept as conflict records
};

// Carries out the merge of one slot through writer: the slot, then the
// loser kept as a record of its own (unless it is kept so already);
// prints the line the slot is listed with, if any, and counts it. False (errno set) when a write failed.
bool ApplySlotMerge(MergeWriter& writer, std::string_view slot, const SlotFiles& ours,
                    const SlotMerge& merge, MergeCounts& counts);

// The last line of a merge: "Merged: N taken from the other side, M
// conflicts kept as records of their own."
std::string MergeSummary(const MergeCounts& counts);

// Merges the store in `dir` (its folder "bin", or dir itself when it holds
// none) into this one, by the time stamps alone, as the copies share no
// history; dir is only read. Nothing is written when a record name of dir
// does not read under the key.
int MergeCommand(const std::string& dir);

struct ToolCommand;
// The row of this command in the command table of kessvald-tool.
extern const ToolCommand kMergeRow;

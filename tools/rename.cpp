/*
 * Moves a record to a new name from the shell, checking both slots first so that a rerun after a
 * crash finishes the move instead of being refused. FindRecord classifies each slot; the first
 * block clears a leftover source once the target is whole, then the target's state decides whether
 * MoveRecord may run, and its MoveStatus becomes a message and an exit status. RunRename resolves
 * a "#N" source before calling RenameCommand.
 */
#include "tools/rename.h"

#include <cstring>
#include <string>

#include "base/exit_status.h"
#include "store/move.h"
#include "store/store.h"
#include "store/record.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"

int RenameCommand(std::string_view from, std::string_view to) {
  // The new name is checked before the key: a name that is not usable is a usage error.
  if (!NameUsable(to)) return kExitUsage;
  if (!KeyMayWrite(false, false)) return kExitFailed;
  // Both slots are looked up before anything is written, so every refusal leaves the store as it
  // was.
  const Found source = FindRecord(from), target = FindRecord(to);
  Record moving, there;
  if (source.holds == SlotHolds::kNameless && target.holds == SlotHolds::kThisName) {
    // A run cut short once the record was whole under `to`: the rest it
    // left under `from` goes.
    LoadRecord(target.slot, there);
    // Compared on every field but the name: a nameless rest whose values differ from the target's
    // is not removed and is refused at the look-up below.
    if (IsRestOf(source.slot, there, AllButName())) {
      if (RemoveSlot(source.slot)) return kExitOk;
      Warn("moved to " + Quoted(to) + ", but " + Quoted(from) + " could not be removed: " +
           std::strerror(errno));
      return kExitFailed;
    }
  }
  // Anything but a whole record of this name, including an unmatched nameless rest, is refused
  // with the look-up's own reason.
  if (source.holds != SlotHolds::kThisName) return ReportLookup(source, from);
  LoadRecord(source.slot, moving);
  switch (target.holds) {
    case SlotHolds::kThisName:
      // Unless a run cut short wrote it there whole already.
      LoadRecord(target.slot, there);
      // Renaming a record onto its own slot is refused as an existing name; in another slot, equal
      // fields count as the finished copy of an earlier move, and MoveRecord runs again to
      // complete it.
      if (source.slot != target.slot && SameFields(moving, there)) break;
      Warn("a record named " + Quoted(to) + " exists already");
      return kExitFailed;
    case SlotHolds::kUnreadable:
    case SlotHolds::kReadError:
      return ReportLookup(target, to);
    case SlotHolds::kOtherName:
      return ReportOtherName(to, target.slot);
    case SlotHolds::kNameless:
      // Unless it is what a run cut short left of this record.
      if (!IsRestOf(target.slot, moving, AllButName())) return ReportRest(to, target.slot);
      break;
    case SlotHolds::kNothing:
      break;
  }
  const MoveStatus moved = MoveRecord(from, to);
  // Empty when MoveRecord gave no errno, so the message then ends without a colon.
  const std::string why = moved.error != 0 ? std::string(": ") + std::strerror(moved.error) : "";
  switch (moved.code) {
    case MoveStatus::kOk:
      return kExitOk;
    case MoveStatus::kUnreadable:
      Warn("a field of " + Quoted(from) + " does not read under the key; nothing moved");
      return kExitFailed;
    case MoveStatus::kKeyError:
      Warn("could not move " + Quoted(from) + ": the key is not 8 bytes in UTF-8");
      return kExitFailed;
    case MoveStatus::kFsError:
      Warn("could not move " + Quoted(from) + why + "; it stays where it was");
      return kExitFailed;
    case MoveStatus::kOldLeft:
      Warn("moved to " + Quoted(to) + ", but " + Quoted(from) + " could not be removed" + why);
      return kExitFailed;
  }
  // Reached only for a code the switch does not list.
  return kExitFailed;
}

namespace {

// One shared instance, filled by the parser and read by RunRename.
struct RenameOptions {
  std::string from, to;
} rename_options;

void AddRenameOptions(CLI::App& command) {
  command.add_option("OLD", rename_options.from, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  command.add_option("NEW", rename_options.to, "A name no record has")->required();
}

int RunRename() {
  // Only OLD goes through ResolveNumber; NEW is taken literally, so "#3" given as NEW is a name.
  if (!ResolveNumber(rename_options.from)) return kExitFailed;
  return RenameCommand(rename_options.from, rename_options.to);
}

}  // namespace

const ToolCommand kRenameRow{"rename", "Move a record to a new name", AddRenameOptions,
                             AlwaysOnStore, RunRename};

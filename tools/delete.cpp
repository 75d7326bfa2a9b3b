#include "tools/delete.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/exit_status.h"
#include "store/record.h"
#include "store/store.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"

namespace {

// Asks on standard error whether to delete; true only for "y" or "yes".
bool Confirmed(std::string_view name) {
  Secret said;
  if (ReadShown(said, "Delete " + Quoted(name) + "? [y/N] ") != Input::kLine) return false;
  return said == "y" || said == "Y" || said == "yes";
}

// Refuses to delete the record `name`, whose folder is or holds `path`,
// which is `what`.
int RefuseStranger(std::string_view name, std::string_view path, std::string_view what) {
  Warn("could not delete " + Quoted(name) + ": " + Escaped(path) + " is " + std::string(what) +
       ", which delete does not remove; nothing was deleted");
  return kExitFailed;
}

}  // namespace

int DeleteCommand(std::string_view name, bool force) {
  if (!force && !isatty(STDIN_FILENO)) {
    Warn("delete asks first on a terminal; give --force to delete without asking");
    return kExitFailed;
  }
  if (!KeyMayWrite(false, false)) return kExitFailed;
  const Found found = FindRecord(name);
  if (found.holds == SlotHolds::kNameless && LinksToFolder(found.slot))
    return RefuseStranger(name, SlotPath(found.slot), kLinkToFolder);
  // A slot folder without a name (left by a delete, save or move cut
  // short) goes as a record does: a delete run again finishes.
  const bool rest = found.holds == SlotHolds::kNameless && KindOfSlot(found.slot) == SlotKind::kFolder;
  if (found.holds != SlotHolds::kThisName && !rest) return ReportLookup(found, name);
  if (!force && !Confirmed(name)) {
    Warn("nothing deleted");
    return kExitFailed;
  }
  Stranger stranger;
  if (RemoveSlot(found.slot, &stranger)) return kExitOk;
  if (!stranger.path.empty()) return RefuseStranger(name, stranger.path, stranger.what);
  Warn("could not delete " + Quoted(name) + ": " + std::strerror(errno));
  return kExitFailed;
}

namespace {

struct DeleteOptions {
  std::string name;
  bool force = false;
} delete_options;

void AddDeleteOptions(CLI::App& command) {
  command.add_option("NAME", delete_options.name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  command.add_flag("--force", delete_options.force, "Do not ask first (needed off a terminal)");
}

int RunDelete() {
  if (!ResolveNumber(delete_options.name)) return kExitFailed;
  return DeleteCommand(delete_options.name, delete_options.force);
}

}  // namespace

const ToolCommand kDeleteRow{"delete", "Remove a record, found by its exact name",
                             AddDeleteOptions, AlwaysOnStore, RunDelete};

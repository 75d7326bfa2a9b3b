#include "tools/delete.h"

#include <unistd.h>

#include <string>

#include "store/store.h"
#include "term/exit_status.h"
#include "term/io.h"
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

}  // namespace

int DeleteCommand(std::string_view name, bool force) {
  if (!force && !isatty(STDIN_FILENO)) {
    Warn("delete asks first on a terminal; give --force to delete without asking");
    return kExitFailed;
  }
  if (!KeyMayWrite(false, false)) return kExitFailed;
  std::string slot;
  if (const Lookup found = FindRecord(name, slot); found != Lookup::kFound)
    return ReportLookup(found, name);
  if (!force && !Confirmed(name)) {
    Warn("nothing deleted");
    return kExitFailed;
  }
  if (RemoveSlot(slot)) return kExitOk;
  Warn("could not delete " + Quoted(name) + " [filesystem]");
  return kExitFailed;
}

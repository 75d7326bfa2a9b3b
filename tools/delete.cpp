#include "tools/delete.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "store/record.h"
#include "store/store.h"
#include "term/exit_status.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"

namespace {

// Asks on standard error whether to delete; true only for "y" or "yes".
bool Confirmed(std::string_view name) {
  std::fputs(("Delete " + Quoted(name) + "? [y/N] ").c_str(), stderr);
  char answer[8] = "";
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  const std::string_view said(answer);
  return said == "y\n" || said == "Y\n" || said == "yes\n";
}

}  // namespace

int DeleteCommand(std::string_view name, bool force) {
  if (!force && !isatty(STDIN_FILENO)) {
    Warn("delete asks first on a terminal; give --force to delete without asking");
    return kExitFailed;
  }
  if (!KeyMayWrite(false, false)) return kExitFailed;
  const Found found = FindRecord(name);
  if (found.holds != SlotHolds::kThisName) return ReportLookup(found, name);
  if (!force && !Confirmed(name)) {
    Warn("nothing deleted");
    return kExitFailed;
  }
  if (RemoveSlot(found.slot)) return kExitOk;
  Warn("could not delete " + Quoted(name) + ": " + std::strerror(errno));
  return kExitFailed;
}

#include "tools/rename.h"

#include <string>

#include "store/move.h"
#include "store/store.h"
#include "term/exit_status.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"

int RenameCommand(std::string_view from, std::string_view to) {
  if (!NameUsable(to)) return kExitUsage;
  if (!KeyMayWrite(false, false)) return kExitFailed;
  std::string slot;
  if (const Lookup found = FindRecord(from, slot); found != Lookup::kFound)
    return ReportLookup(found, from);
  switch (const Lookup taken = FindRecord(to, slot)) {
    case Lookup::kFound:
      Warn("a record named " + Quoted(to) + " exists already");
      return kExitFailed;
    case Lookup::kUnreadable:
    case Lookup::kReadError:
      return ReportLookup(taken, to);
    case Lookup::kNone:
      break;
  }
  switch (MoveRecord(from, to)) {
    case MoveStatus::kOk:
      return kExitOk;
    case MoveStatus::kUnreadable:
      Warn("a field of " + Quoted(from) + " does not read under the key; nothing moved");
      return kExitFailed;
    case MoveStatus::kKeyError:
      Warn("could not move " + Quoted(from) + " [key]");
      return kExitFailed;
    case MoveStatus::kFsError:
      Warn("could not move " + Quoted(from) + " [filesystem]; it stays where it was");
      return kExitFailed;
    case MoveStatus::kOldLeft:
      Warn("moved to " + Quoted(to) + ", but " + Quoted(from) + " could not be removed");
      return kExitFailed;
  }
  return kExitFailed;
}

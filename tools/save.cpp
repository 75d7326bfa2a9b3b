#include "tools/save.h"

#include <cerrno>

#include "base/exit_status.h"
#include "store/move.h"
#include "store/record.h"
#include "store/store.h"
#include "tools/guard.h"
#include "tools/record.h"
#include "tools/report.h"

int MayStore(std::string_view name) {
  if (!NameUsable(name)) return kExitUsage;
  if (!KeyMayWrite(false, false)) return kExitFailed;
  const Found found = FindRecord(name);
  if (found.holds == SlotHolds::kUnreadable || found.holds == SlotHolds::kReadError)
    return ReportLookup(found, name);
  if (found.holds == SlotHolds::kOtherName) return ReportOtherName(name, found.slot);
  if (BaseContur() == StoreState::kFailed) return ReportStoreUnreadable(errno);
  return -1;
}

int WriteValue(std::string_view name, std::string_view field, std::string_view value) {
  Record record;
  record.values[FieldIndex(field)] = value;
  record.states[FieldIndex(field)] = FieldState::kRead;
  // A rest without a name is made whole only when it holds nothing this
  // write does not: the same write, cut short.
  const FieldSet stamped = AllButName().reset(FieldIndex("time"));
  if (const Found found = FindRecord(name);
      found.holds == SlotHolds::kNameless && !IsRestOf(found.slot, record, stamped))
    return ReportRest(name, found.slot);
  const SaveStatus saved = SaveRecord(name, record, FieldsOf({field}));
  if (Saved(saved)) return kExitOk;
  Warn("could not save " + Quoted(name) + ": " + SaveFailure(saved));
  return kExitFailed;
}

int StoreValue(std::string_view name, std::string_view field, std::string_view value) {
  if (const int status = MayStore(name); status >= 0) return status;
  return WriteValue(name, field, value);
}

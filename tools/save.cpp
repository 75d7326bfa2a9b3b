/*
 * Checks and writes one record's fields from the shell. MayStore runs first and returns -1 to let
 * the caller go on, or an exit status to stop; SaveFields then checks any nameless rest in the
 * slot against the values about to be written and calls SaveRecord; WriteValue wraps a single
 * field.
 */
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
  // -1 because 0 to 2 are exit statuses; kThisName, kNothing and kNameless all reach this line.
  return -1;
}

int SaveFields(std::string_view name, const Record& record, FieldSet which) {
  // A rest without a name is made whole only when it holds nothing this
  // write does not: the same write, cut short.
  Record written;
  // written holds only the chosen fields, marked read, so the rest is compared with this write's
  // values alone.
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (!which[f]) continue;
    written.values[f] = record.values[f];
    written.states[f] = FieldState::kRead;
  }
  // The time field is left out of the comparison because the rest's stamp comes from the write
  // that was cut short.
  const FieldSet stamped = AllButName().reset(FieldIndex("time"));
  if (const Found found = FindRecord(name);
      found.holds == SlotHolds::kNameless && !IsRestOf(found.slot, written, stamped))
    return ReportRest(name, found.slot);
  // The store folder is made only after every check passed, so a refused write creates nothing.
  if (!MakeStore()) return ReportStoreUnreadable(errno);
  const SaveStatus saved = SaveRecord(name, record, which);
  if (Saved(saved)) return kExitOk;
  Warn("could not save " + Quoted(name) + ": " + SaveFailure(saved));
  return kExitFailed;
}

int WriteValue(std::string_view name, std::string_view field, std::string_view value) {
  Record record;
  record.values[FieldIndex(field)] = value;
  return SaveFields(name, record, FieldsOf({field}));
}

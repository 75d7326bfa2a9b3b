#include "tools/show.h"

#include "store/record.h"
#include "store/views.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/record.h"

int ShowCommand(std::string_view name, const std::vector<std::string>& fields,
                bool show_password) {
  const Found found = FindRecord(name);
  if (found.holds != SlotHolds::kThisName) return ReportLookup(found, name);
  Record record;
  LoadRecord(found.slot, record);
  if (fields.empty()) {
    Print(CardBody(found.slot, record, !show_password));
    return kExitOk;
  }
  // All or nothing: a value that does not read is not printed as an empty line.
  for (const std::string& field : fields)
    if (record.state(field) == FieldState::kUnreadable) return ReportUnreadableField(field, name);
  for (const std::string& field : fields) Print(record.value(field));
  return kExitOk;
}

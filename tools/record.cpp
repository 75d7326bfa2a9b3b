#include "tools/record.h"

#include <cerrno>
#include <cstring>

#include "store/store.h"
#include "store/text.h"
#include "term/exit_status.h"
#include "tools/find.h"
#include "tools/report.h"

Lookup FindRecord(std::string_view name, std::string& slot) {
  slot = mdfive(name);
  if (KindOfSlot(slot) != SlotKind::kFolder) return Lookup::kNone;
  Secret stored;
  int error = 0;
  switch (ReadField(slot, "name", stored, &error)) {
    case FieldState::kRead:
      return stored == name ? Lookup::kFound : Lookup::kNone;
    case FieldState::kUnreadable:
      errno = error;
      return error != 0 ? Lookup::kReadError : Lookup::kUnreadable;
    case FieldState::kAbsent:
      break;
  }
  return Lookup::kNone;
}

int ReportLookup(Lookup found, std::string_view name) {
  const int error = errno;
  const std::string quoted = Quoted(name);
  if (found == Lookup::kReadError) {
    Warn("Cannot read " + FieldPath(mdfive(name), kFields[FieldIndex("name")].ext) + ": " +
         std::strerror(error) + ".");
    return kExitFailed;
  }
  if (found == Lookup::kUnreadable) {
    Warn("the key does not read the record named " + quoted + "; wrong key?");
    return kExitFailed;
  }
  Warn("no record named " + quoted);
  const std::string close = SuggestNames(name);
  if (!close.empty()) Warn("did you mean " + close + "?");
  return kExitFailed;
}

bool Settable(std::string_view field) {
  return FindField(field) != nullptr && field != "name" && field != "time";
}

bool NameUsable(std::string_view name) {
  if (!name.empty() && IsUtf8(name) && TrimSpace(name) == name) return true;
  Warn("a record name is UTF-8 text, not empty, without space at either end");
  return false;
}

#include "tools/set.h"

#include <unistd.h>

#include <string>

#include "store/layout.h"
#include "store/stamp.h"
#include "store/store.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/guard.h"
#include "tools/keys.h"
#include "tools/record.h"
#include "tools/report.h"

namespace {

int NotSaved(std::string_view name, SaveStatus status) {
  Warn("could not save \"" + std::string(name) + "\" [" + std::string(SaveErrorTag(status)) +
       "]");
  return kExitFailed;
}

// The new value: one line of standard input, or the answer to the field's
// label on a terminal (twice for the password).
bool ReadValue(std::string_view field, bool from_stdin, Secret& value) {
  if (from_stdin || !isatty(STDIN_FILENO)) {
    if (ReadHidden(value) == Input::kLine) return true;
    Warn("no value given");
    return false;
  }
  const std::string label(FieldOf(field).label);
  if (!Prompt(label.c_str(), value)) {
    Warn("no value given");
    return false;
  }
  if (field != "pswd") return true;
  Secret again;
  if (!Prompt("Repeat password: ", again)) {
    Warn("no value given");
    return false;
  }
  if (again == value) return true;
  Warn("the passwords do not match");
  return false;
}

// -1 when a record may be named `name` and the key may write; else the
// exit status, once the reason is on standard error. found: whether the
// record exists already.
int MayStore(std::string_view name, Lookup& found) {
  if (!NameUsable(name)) return kExitUsage;
  if (!KeyMayWrite(false, false)) return kExitFailed;
  std::string slot;
  found = FindRecord(name, slot);
  if (found == Lookup::kUnreadable || found == Lookup::kReadError)
    return ReportLookup(found, name);
  if (BaseContur() == StoreState::kFailed) return ReportStoreUnreadable();
  return -1;
}

// Writes value into the record, whose name comes last when it is new, so
// that it is whole once it has one; then stamps it.
int Write(std::string_view name, Lookup found, std::string_view field, std::string_view value) {
  if (const SaveStatus s = SavePswd(name, field, value); !Saved(s)) return NotSaved(name, s);
  if (found == Lookup::kNone) {
    if (const SaveStatus s = SavePswd(name, "name", name); !Saved(s)) return NotSaved(name, s);
  }
  if (const SaveStatus s = StampRecord(name); !Saved(s)) return NotSaved(name, s);
  return kExitOk;
}

}  // namespace

int StoreValue(std::string_view name, std::string_view field, std::string_view value) {
  Lookup found;
  if (const int status = MayStore(name, found); status >= 0) return status;
  return Write(name, found, field, value);
}

int SetCommand(std::string_view name, std::string_view field, bool from_stdin) {
  Lookup found;
  if (const int status = MayStore(name, found); status >= 0) return status;
  Secret value;
  if (!ReadValue(field, from_stdin, value)) return kExitFailed;
  return Write(name, found, field, value);
}

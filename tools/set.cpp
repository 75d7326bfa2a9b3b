#include "tools/set.h"

#include <unistd.h>

#include <string>

#include "store/layout.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/keys.h"
#include "tools/report.h"
#include "tools/save.h"

namespace {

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

}  // namespace

int SetCommand(std::string_view name, std::string_view field, bool from_stdin) {
  if (const int status = MayStore(name); status >= 0) return status;
  Secret value;
  if (!ReadValue(field, from_stdin, value)) return kExitFailed;
  return WriteValue(name, field, value);
}

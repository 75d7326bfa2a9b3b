#include "tools/set.h"

#include <unistd.h>

#include <string>

#include "store/layout.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/keys.h"
#include "tools/record.h"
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

namespace {

struct SetOptions {
  std::string name;
  std::string field;
  bool from_stdin = false;
} set_options;

void AddSetOptions(CLI::App& command) {
  SetOptions& o = set_options;
  command.add_option("NAME", o.name, "The record's name")
      ->required()
      ->check(Completes(kRecordName));
  command.add_option("FIELD", o.field, "The field to replace")
      ->check(CLI::IsMember(FieldKeys(Settable)))
      ->required();
  command.add_flag("--stdin", o.from_stdin, "Read the value as one line of standard input");
}

int RunSet() { return SetCommand(set_options.name, set_options.field, set_options.from_stdin); }

}  // namespace

const ToolCommand kSetRow{"set", "Replace one field of a record, or make a new one",
                          AddSetOptions, AlwaysOnStore, RunSet};

#include "tools/set.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "base/exit_status.h"
#include "store/layout.h"
#include "store/store.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/keys.h"
#include "tools/record.h"
#include "tools/report.h"
#include "tools/save.h"
#include "tools/totp.h"

namespace {

// The new value: one line of standard input, or the answer to the field's
// label on a terminal (twice for the password).
bool ReadValue(std::string_view field, bool from_stdin, Secret& value) {
  if (from_stdin || !isatty(STDIN_FILENO)) {
    if (ReadHidden(value) == Input::kLine) return true;
    Warn("no value given");
    return false;
  }
  const std::string label(field == kOtpField ? "TOTP secret or otpauth:// URI: "
                                             : FieldOf(field).label);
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

// The comment of the record with its first secret line replaced by the
// secret typed, as an otpauth:// URI: one given is kept as it was typed, a
// bare secret or KeePassXC's form is spelt out with the record's name.
int SetOtp(std::string_view name, bool from_stdin) {
  Secret comment;
  if (ReadField(mdfive(name), "comment", comment) == FieldState::kUnreadable)
    return ReportUnreadableField("comment", name);
  Secret value;
  if (!ReadValue(kOtpField, from_stdin, value)) return kExitFailed;
  Totp totp;
  std::string why;
  if (!ParseTotp(value, totp, why)) {
    Warn("not a TOTP secret: " + why);
    return kExitFailed;
  }
  std::string_view given = value;
  while (!given.empty() && (given.front() == ' ' || given.front() == '\t')) given.remove_prefix(1);
  while (!given.empty() && (given.back() == ' ' || given.back() == '\t')) given.remove_suffix(1);
  const Secret line = given.starts_with("otpauth:") ? Secret(given) : TotpUri(totp, name);
  return WriteValue(name, "comment", ReplaceTotpLine(comment, line));
}

}  // namespace

int SetCommand(std::string_view name, std::string_view field, bool from_stdin) {
  if (const int status = MayStore(name); status >= 0) return status;
  if (field == kOtpField) return SetOtp(name, from_stdin);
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
  command.add_option("NAME", o.name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  command.add_option("FIELD", o.field, "The field to replace")
      ->check(CLI::IsMember([] {
        std::vector<std::string> keys = FieldKeys(Settable);
        keys.emplace_back(kOtpField);
        return keys;
      }()))
      ->required();
  command.add_flag("--stdin", o.from_stdin, "Read the value as one line of standard input");
}

int RunSet() {
  if (!ResolveNumber(set_options.name)) return kExitFailed;
  return SetCommand(set_options.name, set_options.field, set_options.from_stdin);
}

}  // namespace

const ToolCommand kSetRow{"set", "Replace one field of a record, or make a new one",
                          AddSetOptions, AlwaysOnStore, RunSet};

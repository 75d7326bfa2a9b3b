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
#include "tools/totp.h"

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

// -1 when a record may be named `name` and the key may write; else the
// exit status, once the reason is on standard error. found: whether the
// record exists already.
int MayStore(std::string_view name, Lookup& found) {
  if (!NameUsable(name)) return kExitUsage;
  if (!KeyMayWrite(false, false)) return kExitFailed;
  std::string slot;
  found = FindRecord(name, slot);
  if (found == Lookup::kUnreadable) return ReportLookup(found, name);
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

// The comment of the record with its first secret line replaced by the
// secret typed, as an otpauth:// URI: one given is kept as it was typed, a
// bare secret or KeePassXC's form is spelt out with the record's name.
int SetOtp(std::string_view name, Lookup found, bool from_stdin) {
  Secret comment;
  if (found == Lookup::kFound &&
      ReadField(mdfive(name), "comment", comment) == FieldState::kUnreadable) {
    Warn("the comment of " + Quoted(name) + " does not read under the key; left as it is");
    return kExitFailed;
  }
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
  return Write(name, found, "comment", ReplaceTotpLine(comment, line));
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
  if (field == kOtpField) return SetOtp(name, found, from_stdin);
  Secret value;
  if (!ReadValue(field, from_stdin, value)) return kExitFailed;
  return Write(name, found, field, value);
}

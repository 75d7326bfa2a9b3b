#include "tools/set.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/text.h"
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

// Reads the whole of standard input into value, up to the largest value the
// store holds. False, once the reason is on standard error, when it cannot
// be read, is larger or is empty.
bool ReadInput(Secret& value) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      Warn(std::string("cannot read standard input: ") + std::strerror(errno));
      return false;
    }
    value.append(chunk, static_cast<std::size_t>(got));
    WipeBytes(chunk, sizeof chunk);
    if (value.size() > kMaxFieldFile) {
      Warn("the value is longer than the store holds");
      return false;
    }
  }
  if (value.empty()) {
    Warn("no value given");
    return false;
  }
  return true;
}

// The value standard input holds: every byte, but for the line end of its
// last line. Only the comment has several lines.
bool ValueOfInput(std::string_view field, Secret& value) {
  if (!ReadInput(value)) return false;
  if (value.ends_with('\n')) value.pop_back();
  if (value.ends_with('\r')) value.pop_back();
  if (field != "comment" && value.find('\n') != Secret::npos) {
    Warn("the " + (field == kOtpField ? std::string("TOTP secret") : FieldLabel(field)) +
         " is one line; standard input holds several (only the comment takes more)");
    return false;
  }
  if (IsUtf8(value)) return true;
  Warn("the value is not UTF-8 text");
  return false;
}

// The new value: standard input when it is not a terminal, the whole of it;
// else, with from_stdin, one line of it; else the answer to the field's
// label (twice for the password).
bool ReadValue(std::string_view field, bool from_stdin, Secret& value) {
  if (!isatty(STDIN_FILENO)) return ValueOfInput(field, value);
  if (from_stdin) {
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

// True when the store keeps value as it is: reading a field trims white
// space at its ends (the cipher fills a value with spaces). With trim, such
// a value is trimmed instead; else the reason is on standard error.
bool Keepable(Secret& value, bool trim) {
  const std::string_view kept = TrimSpace(value);
  if (kept.size() == value.size()) return true;
  if (!trim) {
    Warn("the value " + std::string(kEndSpaces) + "; --trim stores it without");
    return false;
  }
  value = Secret(kept);
  return true;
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

int SetCommand(std::string_view name, std::string_view field, bool from_stdin, bool trim) {
  if (const int status = MayStore(name); status >= 0) return status;
  if (field == kOtpField) return SetOtp(name, from_stdin);
  Secret value;
  if (!ReadValue(field, from_stdin, value) || !Keepable(value, trim)) return kExitFailed;
  return WriteValue(name, field, value);
}

namespace {

struct SetOptions {
  std::string name;
  std::string field;
  bool from_stdin = false;
  bool trim = false;
} set_options;

void AddSetOptions(CLI::App& command) {
  SetOptions& o = set_options;
  command.add_option("NAME", o.name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  command.add_option("FIELD", o.field, "The field to replace")
      ->transform(FieldKeyOfWord())
      ->check(CLI::IsMember([] {
        std::vector<std::string> words = FieldWords(Settable);
        words.emplace_back(kOtpField);
        return words;
      }()))
      ->required();
  command.add_flag("--stdin", o.from_stdin,
                   "Read the value from standard input, on a terminal one line");
  command.add_flag("--trim", o.trim, "Store a value with white space at its ends trimmed");
}

int RunSet() {
  SetOptions& o = set_options;
  if (!ResolveNumber(o.name)) return kExitFailed;
  return SetCommand(o.name, o.field, o.from_stdin, o.trim);
}

}  // namespace

const ToolCommand kSetRow{"set", "Replace one field of a record, or make a new one",
                          AddSetOptions, AlwaysOnStore, RunSet};

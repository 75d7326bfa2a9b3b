/*
 * Prints one record, found through the digest slot of its exact name, either as the whole card
 * body or as the values of the chosen fields. KeyMayRead and FindRecord guard the read, and
 * RunShow resolves "#N" first.
 */
#include "tools/show.h"

#include "base/exit_status.h"
#include "store/record.h"
#include "store/views.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/record.h"

int ShowCommand(std::string_view name, const std::vector<std::string>& fields,
                bool show_password) {
  // KeyMayRead returns -1 to go on, else the exit status to end with.
  if (const int status = KeyMayRead(); status >= 0) return status;
  const Found found = FindRecord(name);
  if (found.holds != SlotHolds::kThisName) return ReportLookup(found, name);
  Record record;
  LoadRecord(found.slot, record);
  if (fields.empty()) {
    // The flag is inverted: CardBody masks the password unless show_password was given.
    Print(CardBody(found.slot, record, !show_password));
    return kExitOk;
  }
  // All or nothing: a value that does not read is not printed as an empty line.
  for (const std::string& field : fields)
    if (record.state(field) == FieldState::kUnreadable) return ReportUnreadableField(field, name);
  // Every field was checked above, so the output is all of them or none; a field asked twice
  // prints twice.
  for (const std::string& field : fields) Print(record.value(field));
  return kExitOk;
}

namespace {

// One shared instance, filled by the parser and read by RunShow.
struct ShowOptions {
  std::string name;
  std::vector<std::string> fields;
  bool show_password = false;
} show_options;

void AddShowOptions(CLI::App& command) {
  ShowOptions& o = show_options;
  command.add_option("NAME", o.name, kRecordNameHelp)
      ->required()
      ->check(Completes(kRecordName));
  // The transform maps a field word to its key before IsMember checks it against the words of
  // every field.
  command.add_option("--field", o.fields, "Print only this field's value (repeatable)")
      ->transform(FieldKeyOfWord())
      ->check(CLI::IsMember(FieldWords(AnyField)))
      ->type_name("F");
  command.add_flag("--show-password", o.show_password, "Print the password instead of ********");
}

int RunShow() {
  if (!ResolveNumber(show_options.name)) return kExitFailed;
  return ShowCommand(show_options.name, show_options.fields, show_options.show_password);
}

}  // namespace

const ToolCommand kShowRow{"show", "Print one record, found by its exact name", AddShowOptions,
                           AlwaysOnStore, RunShow};

#include "tools/show.h"

#include "store/store.h"
#include "store/views.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/record.h"

int ShowCommand(std::string_view name, const std::vector<std::string>& fields,
                bool show_password) {
  std::string slot;
  if (const Lookup found = FindRecord(name, slot); found != Lookup::kFound)
    return ReportLookup(found, name);
  if (!fields.empty()) {
    for (const std::string& field : fields) Print(GetInfo(slot, field));
    return kExitOk;
  }
  Secret pswd = GetInfo(slot, "pswd");
  if (!show_password && !pswd.empty()) pswd = "********";
  const Secret body =
      GenShowList(slot, GetInfo(slot, "name"), pswd, GetInfo(slot, "login"),
                  GetInfo(slot, "phone"), GetInfo(slot, "email"), GetInfo(slot, "site"),
                  GetInfo(slot, "comment"), GetInfo(slot, "desc"), GetInfo(slot, "time"));
  Print(body);
  return kExitOk;
}

namespace {

struct ShowOptions {
  std::string name;
  std::vector<std::string> fields;
  bool show_password = false;
} show_options;

void AddShowOptions(CLI::App& command) {
  ShowOptions& o = show_options;
  command.add_option("NAME", o.name, "The record's name")
      ->required()
      ->check(Completes(kRecordName));
  command.add_option("--field", o.fields, "Print only this field's value (repeatable)")
      ->check(CLI::IsMember(FieldKeys(AnyField)))
      ->type_name("F");
  command.add_flag("--show-password", o.show_password, "Print the password instead of ********");
}

int RunShow() {
  return ShowCommand(show_options.name, show_options.fields, show_options.show_password);
}

}  // namespace

const ToolCommand kShowRow{"show", "Print one record, found by its exact name", AddShowOptions,
                           AlwaysOnStore, RunShow};

#include "tools/show.h"

#include "store/store.h"
#include "store/views.h"
#include "term/exit_status.h"
#include "term/io.h"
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

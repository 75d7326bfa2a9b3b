#include "console/card.h"

#include <string>

#include "console/master_list.h"
#include "store/layout.h"
#include "store/store.h"
#include "store/views.h"
#include "term/io.h"

void ShowInfo(std::string_view aTitle, std::string_view aStr) {
  Print("");
  Print(aTitle);
  if (!aStr.empty()) {
    Print(gLine);
    Print(aStr);
    Print(gLine);
  }
  Print("");
}

void ShowCard(std::string_view line) {
  const std::string slot = Check(line);
  const Secret name = GetInfo(slot, "name");
  if (name.empty()) return;
  const Secret pswd = GetInfo(slot, "pswd"), site = GetInfo(slot, "site"),
               login = GetInfo(slot, "login"), phone = GetInfo(slot, "phone"),
               email = GetInfo(slot, "email"), comment = GetInfo(slot, "comment"),
               desc = GetInfo(slot, "desc"), tm = GetInfo(slot, "time");
  Secret title = desc;
  title.append(" [").append(name).append("]");
  const Secret body = GenShowList(slot, name, pswd, login, phone,
                                  email, site, comment, desc, tm);
  ShowInfo(title, body);
}

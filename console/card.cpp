#include "console/card.h"

#include <string>

#include "console/master_list.h"
#include "store/layout.h"
#include "store/store.h"
#include "term/io.h"

namespace {

void AddLine(Secret& body, std::string_view label, std::string_view value) {
  if (value.empty()) return;
  if (!body.empty()) body.push_back('\n');
  body.append(label).append(value);
}

std::string_view Label(std::string_view field) { return FieldOf(field).label; }

}  // namespace

Secret GenShowList(std::string_view slot, std::string_view name, std::string_view pswd,
                   std::string_view login, std::string_view phone, std::string_view email,
                   std::string_view site, std::string_view comment, std::string_view desc,
                   std::string_view tm) {
  Secret body(Label("name"));
  body.append(name);
  AddLine(body, "Slot: ", slot);
  AddLine(body, Label("site"), site);
  AddLine(body, Label("login"), login);
  AddLine(body, Label("pswd"), pswd);
  AddLine(body, Label("phone"), phone);
  AddLine(body, Label("email"), email);
  AddLine(body, Label("comment"), comment);
  AddLine(body, Label("desc"), desc);
  if (!tm.empty()) body.append("\n\n").append(Label("time")).append(tm);
  return body;
}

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

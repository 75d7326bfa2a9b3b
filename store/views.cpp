/*
 * Builds the two texts a record is shown as: a one-line master-list entry and a multi-line card.
 * GenShowList uses AddLine and each field's label from FieldOf to append lines only for non-empty
 * values. CardBody reads a Record's values by field key and passes them to GenShowList.
 */
#include "store/views.h"

#include <cstdio>

#include "store/layout.h"

namespace {

void AddLine(Secret& body, std::string_view label, std::string_view value) {
  // An empty value adds neither its line nor the line feed before it.
  if (value.empty()) return;
  if (!body.empty()) body.push_back('\n');
  body.append(label).append(value);
}

std::string_view Label(std::string_view field) { return FieldOf(field).label; }

}  // namespace

std::string ListLine(std::size_t number, std::string_view name, std::string_view site,
                     std::string_view login, std::string_view desc) {
  char num[32];
  // Pads to four digits: number 2 gives " 0002. " with len 7, and larger numbers just widen.
  const int len = std::snprintf(num, sizeof num, " %04zu. ", number);
  std::string line;
  // One allocation: a buffer grown on the way would be freed unwiped.
  line.reserve(static_cast<std::size_t>(len) + name.size() + site.size() + login.size() +
               desc.size() + 7);
  line.append(num, static_cast<std::size_t>(len)).append(name);
  if (!site.empty()) line.append(", ").append(site);
  if (!login.empty()) line.append(" (").append(login).append(")");
  if (!desc.empty()) line.append(" [").append(desc).append("]");
  return line;
}

Secret GenShowList(std::string_view slot, std::string_view name, std::string_view pswd,
                   std::string_view login, std::string_view phone, std::string_view email,
                   std::string_view site, std::string_view comment, std::string_view desc,
                   std::string_view tm) {
  // The name line is always written, even for an empty name.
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


Secret CardBody(std::string_view slot, const Record& record, bool hide_password) {
  const auto v = [&record](std::string_view field) -> std::string_view {
    return record.value(field);
  };
  // An empty password stays empty, so hiding it never adds a line of asterisks.
  const std::string_view pswd = hide_password && !v("pswd").empty() ? "********" : v("pswd");
  return GenShowList(slot, v("name"), pswd, v("login"), v("phone"), v("email"), v("site"),
                     v("comment"), v("desc"), v("time"));
}

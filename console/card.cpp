/*
 * Turns a record number or name into its slot, loads that record and prints it as a titled card,
 * skipping records whose name is empty.
 */
#include "console/card.h"

#include <string>

#include "console/master_list.h"
#include "store/layout.h"
#include "store/record.h"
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
  Record record;
  LoadRecord(slot, record);
  if (record.value("name").empty()) return;
  Secret title = record.value("desc");
  // The title is the description followed by the name in brackets, e.g. desc "Mail" and name
  // "home" give "Mail [home]".
  title.append(" [").append(record.value("name")).append("]");
  ShowInfo(title, CardBody(slot, record, false));
}

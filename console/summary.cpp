#include "console/summary.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "console/io.h"
#include "console/master_list.h"
#include "store/store.h"

namespace {

struct Entry {
  Secret key;  // the value the view sorts on
  Secret line;  // "name - time"
};

// Reads the name, the time stamp and the field `key` of every indexed slot,
// in index order, and sorts the entries stably on that field.
std::vector<Entry> Collect(std::string_view key) {
  std::vector<Entry> entries;
  entries.reserve(gSlotArray.size());
  for (const std::string& slot : gSlotArray) {
    Entry e;
    e.line = GetInfo(slot, "name");
    if (key != "time") e.key = GetInfo(slot, key);
    Secret tm = GetInfo(slot, "time");
    e.line.append(" - ").append(tm);
    if (key == "time") e.key = std::move(tm);
    entries.push_back(std::move(e));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  return entries;
}

// Prints the entries under a header line for each new value of the field;
// entries with an empty value come first, under no header.
void GroupedList(std::string_view key) {
  const std::vector<Entry> entries = Collect(key);
  std::string_view last;
  for (const Entry& e : entries) {
    if (View(e.key) != last) {
      Print("");
      Secret header("[");
      header.append(e.key).append("]");
      Print(View(header));
      last = View(e.key);
    }
    Print(View(e.line));
  }
}

}  // namespace

void GetPassList() { GroupedList("pswd"); }

void GetMailList() { GroupedList("email"); }

void GetTimeList() {
  for (const Entry& e : Collect("time")) Print(View(e.line));
}

#include "console/summary.h"

#include <algorithm>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "console/master_list.h"
#include "store/batch.h"
#include "store/store.h"
#include "term/io.h"

namespace {

// One record of a view in a single buffer: the line it prints ("name -
// time"), then the value it sorts on when that is not already the line's end.
// A view holds an entry for every record of the index, so it is kept small.
struct Entry {
  Secret text;
  std::size_t line_end = 0;   // the line is text[0, line_end)
  std::size_t key_begin = 0;  // the sort value is text[key_begin, end)
  std::string_view Line() const { return std::string_view(text).substr(0, line_end); }
  std::string_view Key() const { return std::string_view(text).substr(key_begin); }
};

struct Listing {
  std::vector<Entry> entries;
  std::vector<std::size_t> order;  // entries sorted stably on their key
};

// Reads the name, the field `field` and the time stamp of every indexed slot,
// in index order, and sorts the entries stably on that field.
Listing Collect(std::string_view field) {
  Listing view;
  view.entries.reserve(gSlotArray.size());
  // name, time, then the grouping field unless it is the time.
  const Field* fields[] = {&FieldOf("name"), &FieldOf("time"), &FieldOf(field)};
  const std::size_t count = field == "time" ? 2 : 3;
  ReadFields(gSlotArray, std::span(fields, count), [&](std::size_t, std::span<Secret> v) {
    const Secret& name = v[0];
    const Secret& tm = v[1];
    const std::string_view group = count == 3 ? std::string_view(v[2]) : std::string_view();
    Entry e;
    e.text.reserve(name.size() + 3 + tm.size() + group.size());
    e.text.append(name).append(" - ").append(tm);
    e.line_end = e.text.size();
    e.key_begin = field == "time" ? e.line_end - tm.size() : e.line_end;
    e.text.append(group);
    view.entries.push_back(std::move(e));
  });
  view.order.resize(view.entries.size());
  std::iota(view.order.begin(), view.order.end(), 0);
  std::stable_sort(view.order.begin(), view.order.end(), [&](std::size_t a, std::size_t b) {
    return view.entries[a].Key() < view.entries[b].Key();
  });
  return view;
}

// Prints the entries under a header line for each new value of the field;
// entries with an empty value come first, under no header.
void GroupedList(std::string_view field) {
  const Listing view = Collect(field);
  std::string_view last;
  for (std::size_t i : view.order) {
    const Entry& e = view.entries[i];
    if (e.Key() != last) {
      Print("");
      Secret header("[");
      header.append(e.Key()).append("]");
      Print(header);
      last = e.Key();
    }
    Print(e.Line());
  }
}

}  // namespace

void GetPassList() { GroupedList("pswd"); }

void GetMailList() { GroupedList("email"); }

void GetTimeList() {
  const Listing view = Collect("time");
  for (std::size_t i : view.order) Print(view.entries[i].Line());
}

#include "tools/export.h"

#include <string>

#include "console/io.h"
#include "store/layout.h"
#include "store/store.h"
#include "tools/csv.h"
#include "tools/report.h"

namespace {

// One record: its slot and the value of each field of kFields, empty when
// absent or unreadable.
struct Record {
  std::string slot;
  std::vector<Secret> values;
};

// Reads every slot folder under gKey, in master-list order; false when the
// store folder cannot be read. Unreadable fields are listed on standard
// error and make whole false.
bool ReadRecords(std::vector<Record>& records, bool& whole) {
  std::vector<std::string> slots;
  std::vector<Secret> names;
  if (!SortedSlots(slots, names)) return false;
  whole = true;
  for (const std::string& slot : slots) {
    if (KindOfSlot(slot) != SlotKind::kFolder) continue;
    Record& r = records.emplace_back(Record{slot, std::vector<Secret>(kFields.size())});
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (ReadField(slot, kFields[i].key, r.values[i]) != FieldState::kUnreadable) continue;
      Warn(FieldPath(slot, kFields[i].ext) + ": unreadable under the key, left out");
      whole = false;
    }
  }
  return true;
}

void WriteJson(const std::vector<Record>& records) {
  Json all = Json::array();
  for (const Record& r : records) {
    Json& one = all.emplace_back(Json::object());
    one[Secret(kSlotColumn)] = Secret(r.slot);
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!r.values[i].empty()) one[Secret(kFields[i].key)] = r.values[i];
  }
  Secret text = all.dump(2);
  Print(View(text));
}

void WriteCsv(const std::vector<Record>& records) {
  std::vector<std::string_view> cells{kSlotColumn};
  for (const Field& f : kFields) cells.push_back(f.key);
  Print(View(CsvLine(cells)));
  for (const Record& r : records) {
    cells.assign(1, r.slot);
    for (const Secret& v : r.values) cells.push_back(View(v));
    Print(View(CsvLine(cells)));
  }
}

}  // namespace

int ExportCommand(Format format) {
  Warn("Warning: this output holds every secret of the store in clear.");
  std::vector<Record> records;
  bool whole = true;
  if (!ReadRecords(records, whole)) return StoreUnreadable();
  if (format == Format::kJson) {
    WriteJson(records);
  } else {
    WriteCsv(records);
  }
  return whole ? 0 : 1;
}

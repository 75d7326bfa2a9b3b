#include "tools/export.h"

#include <string>

#include "store/layout.h"
#include "store/store.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/csv.h"
#include "tools/report.h"

namespace {

// One record: its slot and the value of each field of kFields, empty when
// absent or unreadable.
struct ExportRecord {
  std::string slot;
  std::vector<Secret> values;
};

// Reads every slot folder under gKey, in master-list order; false when the
// store folder cannot be read. Unreadable fields are listed on standard
// error and make whole false.
bool ReadRecords(std::vector<ExportRecord>& records, bool& whole) {
  whole = true;
  return WalkRecords([&](const StoredRecord& stored) {
    if (!stored.folder) return;
    ExportRecord& r = records.emplace_back(ExportRecord{std::string(stored.slot), {}});
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      r.values.push_back(stored.values[i]);
      if (stored.states[i] != FieldState::kUnreadable) continue;
      Warn(FieldPath(stored.slot, kFields[i].ext) + ": unreadable under the key, left out");
      whole = false;
    }
  });
}

void WriteJson(const std::vector<ExportRecord>& records) {
  Json all = Json::array();
  for (const ExportRecord& r : records) {
    Json& one = all.emplace_back(Json::object());
    one[Secret(kSlotColumn)] = Secret(r.slot);
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!r.values[i].empty()) one[Secret(kFields[i].key)] = r.values[i];
  }
  Secret text = all.dump(2);
  Print(text);
}

void WriteCsv(const std::vector<ExportRecord>& records) {
  std::vector<std::string_view> cells{kSlotColumn};
  for (const Field& f : kFields) cells.push_back(f.key);
  Print(CsvLine(cells));
  for (const ExportRecord& r : records) {
    cells.assign(1, r.slot);
    for (const Secret& v : r.values) cells.push_back(v);
    Print(CsvLine(cells));
  }
}

}  // namespace

int ExportCommand(Format format) {
  Warn("Warning: this output holds every secret of the store in clear.");
  std::vector<ExportRecord> records;
  bool whole = true;
  if (!ReadRecords(records, whole)) return ReportStoreUnreadable();
  if (format == Format::kJson) {
    WriteJson(records);
  } else {
    WriteCsv(records);
  }
  return whole ? kExitOk : kExitFailed;
}

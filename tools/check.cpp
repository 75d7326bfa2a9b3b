#include "tools/check.h"

#include "store/layout.h"
#include "store/store.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/report.h"

bool ScanStore(StoreScan& scan) {
  scan = {};
  return WalkRecords([&scan](const StoredRecord& r) {
    if (!r.folder) {
      scan.findings.push_back(Escaped(SlotPath(r.slot)) + ": not a slot folder");
      return;
    }
    ++scan.records;
    for (const std::string& temp : LeftoverTempFiles(r.slot))
      scan.findings.push_back(SlotPath(r.slot) + "/" + temp +
                              ": temporary file of an interrupted save");
    std::string bad;
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (r.states[f] == FieldState::kRead) ++scan.read;
      if (r.states[f] != FieldState::kUnreadable) continue;
      ++scan.unreadable;
      bad.append(bad.empty() ? "" : ", ").append(kFields[f].key);
    }
    if (bad.empty()) return;
    std::string line = Escaped(SlotPath(r.slot));
    if (!r.name.empty()) line.append(" \"").append(Escaped(r.name)).append("\"");
    scan.findings.push_back(line + ": unreadable " + bad);
  });
}

int CheckCommand() {
  StoreScan scan;
  if (!ScanStore(scan)) return ReportStoreUnreadable();
  for (const std::string& line : scan.findings) Print(line);
  Print("Records: " + std::to_string(scan.records) + ", fields read: " +
        std::to_string(scan.read) + ", fields unreadable: " + std::to_string(scan.unreadable) +
        ".");
  return scan.unreadable == 0 ? kExitOk : kExitFailed;
}

const ToolCommand kCheckRow{"check", "Report the fields that do not read under the key",
                            NoOptions, AlwaysOnStore, CheckCommand};

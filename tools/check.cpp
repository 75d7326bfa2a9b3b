#include "tools/check.h"

#include "console/io.h"
#include "store/layout.h"
#include "store/store.h"
#include "tools/report.h"

bool ScanStore(StoreScan& scan) {
  scan = {};
  std::vector<std::string> slots;
  std::vector<Secret> names;
  if (!SortedSlots(slots, names)) return false;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (KindOfSlot(slots[i]) != SlotKind::kFolder) {
      scan.findings.push_back(SlotPath(slots[i]) + ": not a slot folder");
      continue;
    }
    ++scan.records;
    std::string bad;
    Secret value;
    for (const Field& f : kFields) {
      switch (ReadField(slots[i], f.key, value)) {
        case FieldState::kAbsent:
          break;
        case FieldState::kRead:
          ++scan.read;
          break;
        case FieldState::kUnreadable:
          ++scan.unreadable;
          bad.append(bad.empty() ? "" : ", ").append(f.key);
          break;
      }
    }
    if (bad.empty()) continue;
    std::string line = SlotPath(slots[i]);
    if (!names[i].empty()) line.append(" \"").append(View(names[i])).append("\"");
    scan.findings.push_back(line + ": unreadable " + bad);
  }
  return true;
}

int CheckCommand() {
  StoreScan scan;
  if (!ScanStore(scan)) return StoreUnreadable();
  for (const std::string& line : scan.findings) Print(line);
  Print("Records: " + std::to_string(scan.records) + ", fields read: " +
        std::to_string(scan.read) + ", fields unreadable: " + std::to_string(scan.unreadable) +
        ".");
  return scan.unreadable == 0 ? 0 : 1;
}

/*
 * Scans every record of the store under a progress display, prints each finding and then one
 * summary line of counts, and turns the count of unreadable fields into the exit status.
 */
#include "tools/check.h"

#include "base/exit_status.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/command.h"
#include "tools/report.h"
#include "tools/scan.h"

int CheckCommand() {
  StoreScan scan;
  StartProgress("Check");
  if (!ScanStore(scan)) return ReportStoreUnreadable();
  for (const std::string& line : scan.findings) Print(line);
  Print("Records: " + std::to_string(scan.records) + ", fields read: " +
        std::to_string(scan.read) + ", fields unreadable: " + std::to_string(scan.unreadable) +
        ".");
  // A single unreadable field is enough to fail: 10 read and 1 unreadable gives kExitFailed.
  return scan.unreadable == 0 ? kExitOk : kExitFailed;
}

const ToolCommand kCheckRow{"check", "Report the fields that do not read under the key",
                            NoOptions, AlwaysOnStore, CheckCommand};

#include "tools/rekey.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/exit_status.h"
#include "store/cipher.h"
#include "store/keyring.h"
#include "store/layout.h"
#include "store/rekey.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/command.h"
#include "tools/keys.h"
#include "tools/report.h"
#include "tools/scan.h"

namespace {

// The report's last line, and the status it ends with.
int PrintSummary(const RekeyReport& report) {
  for (const std::string& path : report.kept)
    Print(Escaped(path) + ": unreadable, copied unchanged");
  Print("Rekeyed records: " + std::to_string(report.records) + ", fields re-encrypted: " +
        std::to_string(report.fields) + ", copied unchanged: " +
        std::to_string(report.kept.size()) + ".");
  return report.kept.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int RekeyCommand(bool skip_unreadable) {
  Secret to;
  if (!TakeNewKey(to)) return kExitUsage;
  StoreScan scan;
  StartProgress("Rekey, reading");
  if (!ScanStore(scan)) return ReportStoreUnreadable();
  if (scan.unreadable > 0 && !skip_unreadable) {
    for (const std::string& line : scan.findings) Print(line);
    Warn("Rekey refused: " + std::to_string(scan.unreadable) +
         (scan.unreadable == 1 ? " field does" : " fields do") +
         " not read under the key; give --skip-unreadable to copy them unchanged.");
    return kExitFailed;
  }

  // The exchange gives the store folder a new inode, which a later folder
  // may be given: the old key is not left with the kernel under that name.
  DropStoreKeys(false);
  RekeyReport report;
  const std::string unchanged = ", the store is unchanged, under the old key.";
  StartProgress("Rekey");
  switch (Rekey(gKey, to, report, StepProgress)) {
    case RekeyStatus::kOk:
      return PrintSummary(report);
    case RekeyStatus::kLeftOver:
      PrintSummary(report);
      Warn("The store is under the new key, but " + std::string(kRekeyFolder) +
           " could not be removed; the next run of kessvald-tool retries.");
      return kExitFailed;
    case RekeyStatus::kNoStore:
      return ReportStoreUnreadable();
    case RekeyStatus::kStoreIsLink:
      Warn("Rekey refused: " + Quoted(kStoreFolder) +
           " is a link; run it where the folder itself is.");
      return kExitFailed;
    case RekeyStatus::kNoExchange:
      Warn("Rekey failed: this file system cannot exchange two folders in one step" + unchanged);
      return kExitFailed;
    case RekeyStatus::kFsError:
      break;
  }
  Warn("Rekey failed: " + std::string(std::strerror(report.error)) + unchanged);
  return kExitFailed;
}

bool RecoverCommand() {
  switch (RecoverRekey()) {
    case Recovery::kNothing:
      return true;
    case Recovery::kRolledBack:
      Warn("An interrupted rekey was rolled back: the store is under the old key.");
      return true;
    case Recovery::kFinished:
      Warn("An interrupted rekey was finished: the store is under the new key.");
      return true;
    case Recovery::kNoFolder:
      Warn("Cannot look for an interrupted rekey here: " + std::string(std::strerror(errno)) +
           ".");
      return false;
    case Recovery::kFailed:
      break;
  }
  Warn("An interrupted rekey left " + std::string(kRekeyFolder) + " and " +
       std::string(kRekeyJournal) + ", which cannot be cleared or do not match " +
       Quoted(kStoreFolder) + "; nothing was done.");
  return false;
}

bool LockAndRecover() {
  if (!LockStore()) {
    Warn(errno == EWOULDBLOCK ? std::string("Another kessvald-tool is working in this folder.")
                              : "Cannot lock this folder: " + std::string(std::strerror(errno)) +
                                    ".");
    return false;
  }
  return RecoverCommand();
}

namespace {

struct RekeyOptions {
  bool skip_unreadable = false;
} rekey_options;

void AddRekeyOptions(CLI::App& command) {
  command.add_flag("--skip-unreadable", rekey_options.skip_unreadable,
                   "Copy fields that do not read under the key unchanged");
}

int RunRekey() { return RekeyCommand(rekey_options.skip_unreadable); }

}  // namespace

const ToolCommand kRekeyRow{"rekey", "Re-encrypt every field under a new key", AddRekeyOptions,
                            AlwaysOnStore, RunRekey};

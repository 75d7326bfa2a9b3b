/*
 * Runs rekey from the shell: it takes a new key, holds the store against a console, hands the copy
 * to Rekey with a progress callback, and turns the RekeyStatus into one message on standard error
 * and an exit status. When the copy stops for any reason but success or a leftover folder, the
 * whole store is scanned first, so that fields that do not read are listed and refused before any
 * other reason is given. LockAndRecover takes the store lock and then lets RecoverCommand finish
 * or roll back an interrupted rekey. The --skip-unreadable flag lives in a file-level options
 * object that the command line parser fills before RunRekey reads it.
 */
#include "tools/rekey.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/exit_status.h"
#include "store/cipher.h"
#include "store/layout.h"
#include "store/locks.h"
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
  // Each field copied unchanged gets its own line, escaped for the terminal, before the totals.
  for (const std::string& path : report.kept)
    Print(Escaped(path) + ": unreadable, copied unchanged");
  Print("Rekeyed records: " + std::to_string(report.records) + ", fields re-encrypted: " +
        std::to_string(report.fields) + ", copied unchanged: " +
        std::to_string(report.kept.size()) + ".");
  // A run that kept any field is a failure even though the store is now under the new key: two
  // kept paths give kExitFailed, none gives kExitOk.
  return report.kept.empty() ? kExitOk : kExitFailed;
}

}  // namespace

int RekeyCommand(bool skip_unreadable) {
  Secret to;
  // A missing or unusable new key is a usage error, returned before the store is held or touched.
  if (!TakeNewKey(to)) return kExitUsage;
  // kNoStore is let through on purpose: Rekey then returns its own kNoStore, which is reported
  // below as an unreadable store.
  switch (HoldStore(false)) {
    case Hold::kBusy:
      Warn("Rekey refused: a kessvald console is open on this store; leave it first.");
      return kExitFailed;
    case Hold::kFailed:
      // errno is read straight after HoldStore failed, before any other call can change it.
      Warn("Cannot lock " + Quoted(kStoreFolder) + ": " + std::strerror(errno) + ".");
      return kExitFailed;
    case Hold::kHeld:
    case Hold::kNoStore:
      break;
  }
  RekeyReport report;
  // The shared tail of every failure that leaves the store under the old key.
  const std::string unchanged = ", the store is unchanged, under the old key.";
  StartProgress("Rekey");
  // gKey is the key the store is under now; `to` is the key it ends under.
  const RekeyStatus status = Rekey(gKey, to, report, StepProgress, skip_unreadable);
  // The copy stops at the first field that does not read; the whole store
  // is read only now, to name them all. Whatever else stopped the copy, a
  // store that cannot be read, or holds such fields, is refused for that.
  if (status != RekeyStatus::kOk && status != RekeyStatus::kLeftOver) {
    StoreScan scan;
    StartProgress("Rekey, reading");
    if (!ScanStore(scan)) return ReportStoreUnreadable();
    // With skip_unreadable, unreadable fields do not refuse the run here; the status is then
    // judged by the switch below.
    if (scan.unreadable > 0 && !skip_unreadable) {
      for (const std::string& line : scan.findings) Print(line);
      Warn("Rekey refused: " + std::to_string(scan.unreadable) +
           (scan.unreadable == 1 ? " field does" : " fields do") +
           " not read under the key; give --skip-unreadable to copy them unchanged.");
      return kExitFailed;
    }
  }
  // Reached on kOk or kLeftOver, or when the scan found no unreadable field, or found some and
  // skip_unreadable was given.
  switch (status) {
    case RekeyStatus::kOk:
      return PrintSummary(report);
    case RekeyStatus::kLeftOver:
      // The summary's own status is dropped: a leftover folder always ends the run as failed.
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
    case RekeyStatus::kChanged:
    case RekeyStatus::kUnreadable:  // and reads now: changed since
      Warn("Rekey failed: the store changed while it ran" + unchanged);
      return kExitFailed;
    case RekeyStatus::kStoreIsMount:
      Warn("Rekey refused: " + Quoted(kStoreFolder) +
           " is a mount point; the copy is made beside it and exchanged with it, which cannot "
           "cross file systems. Nothing was written.");
      return kExitFailed;
    case RekeyStatus::kRefused:
      Warn("Rekey refused: " + Escaped(report.refused.path) + " is " +
           std::string(report.refused.what) + ", which rekey does not copy; the store is "
           "unchanged, under the old key.");
      return kExitFailed;
    case RekeyStatus::kNoExchange:
      Warn("Rekey failed: this file system cannot exchange two folders in one step" + unchanged);
      return kExitFailed;
    // kFsError leaves the switch and is reported below with the errno kept in report.error.
    case RekeyStatus::kFsError:
      break;
  }
  Warn("Rekey failed: " + std::string(std::strerror(report.error)) + unchanged);
  return kExitFailed;
}

bool RecoverCommand() {
  const Recovery done = RecoverRekey();
  // errno is taken right after RecoverRekey so that it still names the reason for the failure.
  const std::string note = RecoveryNote(done, errno);
  if (!note.empty()) Warn(note);
  // kNoFolder and kFailed count as failure; every other Recovery value returns true.
  return done != Recovery::kNoFolder && done != Recovery::kFailed;
}

bool LockAndRecover() {
  if (!LockStore()) {
    // EWOULDBLOCK means another process holds the lock; any other errno is named through strerror.
    Warn(errno == EWOULDBLOCK ? std::string("Another kessvald-tool is working in this folder.")
                              : "Cannot lock this folder: " + std::string(std::strerror(errno)) +
                                    ".");
    return false;
  }
  // Recovery runs only while the lock is held, so no other kessvald-tool changes the folder during
  // it.
  return RecoverCommand();
}

namespace {

// One shared instance, filled by the parser from the flags and read by RunRekey.
struct RekeyOptions {
  bool skip_unreadable = false;
} rekey_options;

void AddRekeyOptions(CLI::App& command) {
  command.add_flag("--skip-unreadable", rekey_options.skip_unreadable,
                   "Copy fields that do not read under the key unchanged");
}

int RunRekey() { return RekeyCommand(rekey_options.skip_unreadable); }

}  // namespace

// Binds the command word, its help line, the option setup, AlwaysOnStore and the runner into the
// tool's command table.
const ToolCommand kRekeyRow{"rekey", "Re-encrypt every field under a new key", AddRekeyOptions,
                            AlwaysOnStore, RunRekey};

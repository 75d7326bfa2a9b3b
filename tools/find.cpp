/*
 * Runs the find command: KeyMayRead first turns away a key that reads none of the store's names.
 * Then the command either lists every name from SortedSlots for completion, or walks Matching's
 * hits and prints a master-list line or the name alone for each one. find_options is filled by the
 * parser through AddFindOptions and then read by FindNeedsStore and RunFind, so parsing must come
 * before either of them runs.
 */
#include "tools/find.h"

#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/secret.h"
#include "store/store.h"
#include "store/views.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/keys.h"
#include "tools/match.h"
#include "tools/report.h"

int FindCommand(std::string_view text, bool names_only) {
  // A negative status lets the read go on; zero or more is an exit status whose reason KeyMayRead
  // has already put on standard error.
  if (const int status = KeyMayRead(); status >= 0) return status;
  bool any = false;
  // Every name, for completion: the names alone are read.
  if (names_only && text.empty()) {
    std::vector<std::string> slots;
    std::vector<Secret> names;
    if (!SortedSlots(slots, names)) return ReportStoreUnreadable();
    for (const Secret& name : names) {
      // A slot with an empty name is neither printed nor counted as a hit.
      if (name.empty()) continue;
      Print(name);
      any = true;
    }
    return any ? kExitOk : kExitFailed;
  }
  const bool read = Matching(text, [&](std::size_t number, const StoredRecord& r) {
    any = true;
    if (names_only) {
      if (!r.name.empty()) Print(r.name);
      return;
    }
    std::string line = ListLine(number, r.name, r.value("site"), r.value("login"), r.value("desc"));
    Print(line);
    // The line holds record fields, so its bytes are wiped once printed.
    WipeBytes(line.data(), line.size());
  });
  if (!read) return ReportStoreUnreadable();
  return any ? kExitOk : kExitFailed;
}

namespace {

struct FindOptions {
  std::string text;
  bool names_only = false;
} find_options;

void AddFindOptions(CLI::App& command) {
  command.add_option("TEXT", find_options.text, "Letter case ignored; none lists every record");
  command.add_flag("--names", find_options.names_only, "Print the names alone, one a line");
}

// The names alone are what shell completion reads on a Tab press: that
// takes no lock, brings no interrupted rekey to an end and writes nothing.
bool FindNeedsStore() { return !find_options.names_only; }

int RunFind() {
  // With --names the command runs without the store being prepared for it, so the key is taken
  // here; failing to take it is a usage error.
  if (find_options.names_only && !TakeStoreKey()) return kExitUsage;
  return FindCommand(find_options.text, find_options.names_only);
}

}  // namespace

const ToolCommand kFindRow{"find", "List the records that hold TEXT, letter case ignored",
                           AddFindOptions, FindNeedsStore, RunFind};

/*
 * Walks every slot of the store under gKey, advancing progress once per entry, and turns each
 * oddity into a finding line while counting records and fields that read or do not. One slot's
 * findings follow a fixed order: link, temporary files, stray entries, digest mismatch, missing
 * name, unreadable fields. ScanStore returns WalkRecords' result.
 */
#include "tools/scan.h"

#include "store/layout.h"
#include "store/store.h"
#include "term/progress.h"
#include "tools/report.h"

bool ScanStore(StoreScan& scan) {
  // Reset so that counts and findings from an earlier use do not carry over.
  scan = {};
  return WalkRecords([&scan](const StoredRecord& r) {
    StepProgress(r.number, r.count);
    if (!r.folder) {
      scan.findings.push_back(Escaped(SlotPath(r.slot)) + ": not a slot folder");
      // An entry that is not a folder is a finding but is not counted in records.
      return;
    }
    ++scan.records;
    if (r.linked) scan.findings.push_back(Escaped(SlotPath(r.slot)) + ": a link to a folder");
    std::vector<Stranger> strangers;
    for (const std::string& temp : LeftoverTempFiles(r.slot, &strangers))
      scan.findings.push_back(Escaped(SlotPath(r.slot) + "/" + temp) +
                              ": temporary file of an interrupted save");
    for (const Stranger& s : strangers)
      scan.findings.push_back(Escaped(s.path) + ": " + std::string(s.what) + ", not a field file");
    // The digest check needs a name that reads; the slot folder's name must equal mdfive of it.
    if (r.state("name") == FieldState::kRead && mdfive(r.name) != r.slot)
      scan.findings.push_back(Escaped(SlotPath(r.slot)) + " " + Quoted(r.name) +
                              ": the folder's name is not the digest of the record's");
    if (r.state("name") == FieldState::kAbsent) {
      bool fields = false;
      // The name is absent here, so fields is true only when some other field is present, whether
      // readable or not.
      for (const FieldState state : r.states) fields = fields || state != FieldState::kAbsent;
      scan.findings.push_back(Escaped(SlotPath(r.slot)) +
                              (fields ? ": fields without a name, the rest of a write cut short"
                                      : ": a slot folder without fields"));
    }
    std::string bad;
    for (std::size_t f = 0; f < kFields.size(); ++f) {
      if (r.states[f] == FieldState::kRead) ++scan.read;
      if (r.states[f] != FieldState::kUnreadable) continue;
      ++scan.unreadable;
      // Keys are joined with ", ", so two unreadable fields give "unreadable A, B".
      bad.append(bad.empty() ? "" : ", ").append(kFields[f].key);
    }
    if (bad.empty()) return;
    std::string line = Escaped(SlotPath(r.slot));
    // The name is shown only when it was read and is not empty.
    if (!r.name.empty()) line.append(" ").append(Quoted(r.name));
    scan.findings.push_back(line + ": unreadable " + bad);
  });
}

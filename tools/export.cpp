#include "tools/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "store/files.h"
#include "store/layout.h"
#include "store/store.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/command.h"
#include "tools/csv.h"
#include "tools/report.h"

namespace {

// One record: its slot as it may be written, and the value of each field
// of kFields, empty when absent or unreadable.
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
    ExportRecord& r = records.emplace_back(ExportRecord{Escaped(stored.slot), {}});
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      r.values.push_back(stored.values[i]);
      if (stored.states[i] != FieldState::kUnreadable) continue;
      Warn(Escaped(FieldPath(stored.slot, kFields[i].ext)) +
           ": unreadable under the key, left out");
      whole = false;
    }
  });
}

Secret AsJson(const std::vector<ExportRecord>& records) {
  Json all = Json::array();
  for (const ExportRecord& r : records) {
    Json& one = all.emplace_back(Json::object());
    one[Secret(kSlotColumn)] = Secret(r.slot);
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!r.values[i].empty()) one[Secret(kFields[i].key)] = r.values[i];
  }
  Secret text = all.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

Secret AsCsv(const std::vector<ExportRecord>& records) {
  std::vector<std::string_view> cells{kSlotColumn};
  for (const Field& f : kFields) cells.push_back(f.key);
  Secret text = CsvLine(cells);
  text.push_back('\n');
  for (const ExportRecord& r : records) {
    cells.assign(1, r.slot);
    for (const Secret& v : r.values) cells.push_back(v);
    text.append(CsvLine(cells)).push_back('\n');
  }
  return text;
}

// Creates path with mode 0600 holding text, flushed; on failure nothing is
// left and errno tells why. An existing file is replaced only when force.
bool WriteOutput(const std::string& path, std::string_view text, bool force) {
  const std::filesystem::path p(path);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return false;
  const std::string name = p.filename().string();
  if (force) return ReplaceFile(dir.fd, name, text) != Replaced::kNo;
  return WriteNewFile(dir.fd, name.c_str(), text, 0600, true);
}

}  // namespace

int ExportCommand(Format format, const std::string& output, bool force) {
  std::vector<ExportRecord> records;
  bool whole = true;
  if (!ReadRecords(records, whole)) return ReportStoreUnreadable();
  const Secret text = format == Format::kJson ? AsJson(records) : AsCsv(records);
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  } else if (!WriteOutput(output, text, force)) {
    const int why = errno;
    Warn("Cannot write " + Escaped(output) + ": " + std::strerror(why) +
         (why == EEXIST ? " (--force replaces it)." : "."));
    return kExitFailed;
  }
  if (!records.empty() && (!output.empty() || isatty(STDOUT_FILENO)))
    Warn("Warning: this output holds every secret of the store in clear.");
  return whole ? kExitOk : kExitFailed;
}

namespace {

struct ExportOptions {
  std::string format = "json";
  std::string output;
  bool force = false;
} export_options;

void AddExportOptions(CLI::App& command) {
  ExportOptions& o = export_options;
  command.add_option("--format", o.format, "json or csv")
      ->check(CLI::IsMember({"json", "csv"}))
      ->capture_default_str();
  command.add_option("--output", o.output, "Create FILE (mode 0600) instead of stdout")
      ->type_name("FILE")
      ->transform(AbsolutePath)
      ->check(Completes(kFile));
  command.add_flag("--force", o.force, "Replace an existing --output FILE");
}

int RunExport() {
  const ExportOptions& o = export_options;
  return ExportCommand(o.format == "csv" ? Format::kCsv : Format::kJson, o.output, o.force);
}

}  // namespace

const ToolCommand kExportRow{"export", "Write every record in clear", AddExportOptions,
                             AlwaysOnStore, RunExport};

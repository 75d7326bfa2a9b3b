#include "tools/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/exit_status.h"
#include "base/files.h"
#include "store/layout.h"
#include "store/store.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/command.h"
#include "tools/csv.h"
#include "tools/export_foreign.h"
#include "tools/guard.h"
#include "tools/report.h"

namespace {

// The text of the export, passed on to a descriptor in blocks as it is
// made, so that memory stays within one record whatever the store holds.
// The first failed write stops the writing and keeps its errno.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void Add(std::string_view text) {
    if (buffer_.size() + text.size() < kBlock) {
      buffer_.append(text);
      return;
    }
    Flush();
    // A large value goes out as it is, not copied once more.
    if (error_ == 0 && !WriteAll(fd_, text)) error_ = errno;
  }
  bool Flush() {
    if (error_ == 0 && !WriteAll(fd_, buffer_)) error_ = errno;
    Wipe(buffer_);
    return error_ == 0;
  }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} << 10;
  int fd_;
  int error_ = 0;
  Secret buffer_;
};

// Adds s as a JSON string, escaped as nlohmann's dump escapes valid UTF-8
// (which every value read is), without a copy of it.
void AddJsonText(Output& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.Add("\"");
  std::size_t plain = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.Add(s.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out.Add("\\\""); break;
      case '\\': out.Add("\\\\"); break;
      case '\b': out.Add("\\b"); break;
      case '\f': out.Add("\\f"); break;
      case '\n': out.Add("\\n"); break;
      case '\r': out.Add("\\r"); break;
      case '\t': out.Add("\\t"); break;
      default: {
        const char code[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.Add(std::string_view(code, sizeof code));
      }
    }
  }
  out.Add(s.substr(plain));
  out.Add("\"");
}

// Adds one record as an element of the JSON array, laid out as dump(2)
// lays out a whole array: absent fields left out.
void AddJson(Output& out, const StoredRecord& r, bool first) {
  out.Add(first ? "[\n  {\n    " : ",\n  {\n    ");
  AddJsonText(out, kSlotColumn);
  out.Add(": ");
  AddJsonText(out, Escaped(r.slot));
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (r.values[i].empty()) continue;
    out.Add(",\n    ");
    AddJsonText(out, kFields[i].key);
    out.Add(": ");
    AddJsonText(out, r.values[i]);
  }
  out.Add("\n  }");
}

void AddCsv(Output& out, const StoredRecord& r) {
  const std::string slot = Escaped(r.slot);
  std::vector<std::string_view> cells{slot};
  for (const Secret& v : r.values) cells.push_back(v);
  Secret line = CsvLine(cells);
  line.push_back('\n');
  out.Add(line);
}

// Writes every slot folder under gKey, in master-list order, to fd; false
// when the store folder cannot be read. Unreadable fields are left out,
// listed on standard error, and make whole false.
bool WriteRecords(Format format, Output& out, std::size_t& records, bool& whole) {
  records = 0;
  whole = true;
  const ExportText add = [&out](std::string_view text) { out.Add(text); };
  if (format == Format::kBitwardenJson && !AddBitwardenStart(add)) return false;
  // Nothing is written before the walk has found the store.
  const auto header = [&] {
    if (format == Format::kJson || format == Format::kBitwardenJson) return;
    if (format == Format::kKeepassxcCsv) return AddKeepassxcHeader(add);
    std::vector<std::string_view> cells{kSlotColumn};
    for (const Field& f : kFields) cells.push_back(f.key);
    out.Add(CsvLine(cells));
    out.Add("\n");
  };
  const bool read = WalkRecords([&](const StoredRecord& stored) {
    StepProgress(stored.number, stored.count);
    if (!stored.folder) return;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (stored.states[i] != FieldState::kUnreadable) continue;
      Warn(Escaped(FieldPath(stored.slot, kFields[i].ext)) +
           ": unreadable under the key, left out");
      whole = false;
    }
    if (records == 0) header();
    switch (format) {
      case Format::kJson: AddJson(out, stored, records == 0); break;
      case Format::kCsv: AddCsv(out, stored); break;
      case Format::kKeepassxcCsv: AddKeepassxcRow(stored, add); break;
      case Format::kBitwardenJson: AddBitwardenItem(stored, records == 0, add); break;
    }
    ++records;
  });
  if (!read) return false;
  if (records == 0) header();
  if (format == Format::kJson) out.Add(records == 0 ? "[]\n" : "\n]\n");
  if (format == Format::kBitwardenJson) AddBitwardenEnd(add);
  return true;
}

// Opens a file to write the export to in the folder dir: an unnamed one
// (O_TMPFILE), which vanishes if the export fails or is killed, and is
// named only once it is whole. Where the file system has no unnamed files,
// a named temporary one (temp), after removing those a killed export left.
int OpenUnnamed(int dir, const std::string& name, std::string& temp) {
  temp.clear();
  const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::vector<std::string> entries;
  if (ListFolder(dir, entries))
    for (const std::string& e : entries)
      if (IsTempFileOf(e, name)) unlinkat(dir, e.c_str(), 0);
  return CreateTempFile(dir, name, temp);
}

// Gives the whole, flushed file fd its name in dir. An existing file is
// replaced only when force: it is removed just before, so that no copy of
// the new text ever lies under a second name.
bool NameFile(int dir, int fd, const std::string& temp, const std::string& name, bool force) {
  if (force && unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return false;
  if (!temp.empty()) return linkat(dir, temp.c_str(), dir, name.c_str(), 0) == 0;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Writes the export to the new file path (mode 0600), whole or not at all;
// false with errno set when it could not be written, or when the store
// folder cannot be read (read then false).
bool ExportToFile(Format format, const std::string& path, bool force, std::size_t& records,
                  bool& whole, bool& read) {
  const std::filesystem::path p(path);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  const std::string name = p.filename().string();
  read = true;
  const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return false;
  // Refused before anything is read, and again when the file is named.
  struct stat st;
  if (!force && fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  std::string temp;
  const Fd file(OpenUnnamed(dir.fd, name, temp));
  if (file.fd < 0) return false;
  Output out(file.fd);
  StartProgress("Export");
  read = WriteRecords(format, out, records, whole);
  bool named = read && out.Flush() && fsync(file.fd) == 0 &&
               NameFile(dir.fd, file.fd, temp, name, force);
  int why = out.error() != 0 ? out.error() : errno;
  if (!temp.empty()) unlinkat(dir.fd, temp.c_str(), 0);
  // An export reported as failed leaves no file in clear.
  if (named && fsync(dir.fd) != 0) {
    why = errno;
    unlinkat(dir.fd, name.c_str(), 0);
    named = false;
  }
  errno = named ? 0 : why;
  return named;
}

}  // namespace

int ExportCommand(Format format, const std::string& output, bool force) {
  if (const int status = KeyMayRead(); status >= 0) return status;
  std::size_t records = 0;
  bool whole = true, read = true;
  if (output.empty()) {
    Output out(STDOUT_FILENO);
    read = WriteRecords(format, out, records, whole);
    if (read && !out.Flush()) {
      Warn("Cannot write the export: " + std::string(std::strerror(out.error())) + ".");
      return kExitFailed;
    }
  } else if (!ExportToFile(format, output, force, records, whole, read) && read) {
    const int why = errno;
    Warn("Cannot write " + Escaped(output) + ": " + std::strerror(why) +
         (why == EEXIST ? " (--force replaces it)." : "."));
    return kExitFailed;
  }
  if (!read) return ReportStoreUnreadable();
  if (records > 0 && (!output.empty() || isatty(STDOUT_FILENO)))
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
  command.add_option("--format", o.format, "json, csv, or what another manager imports")
      ->check(CLI::IsMember({"json", "csv", "keepassxc-csv", "bitwarden-json"}))
      ->capture_default_str();
  command.add_option("--output", o.output, "Create FILE (mode 0600) instead of stdout")
      ->type_name("FILE")
      ->transform(AbsolutePath)
      ->check(Completes(kFile));
  command.add_flag("--force", o.force, "Replace an existing --output FILE");
}

int RunExport() {
  const ExportOptions& o = export_options;
  const Format format = o.format == "csv"              ? Format::kCsv
                        : o.format == "keepassxc-csv"  ? Format::kKeepassxcCsv
                        : o.format == "bitwarden-json" ? Format::kBitwardenJson
                                                       : Format::kJson;
  return ExportCommand(format, o.output, o.force);
}

}  // namespace

const ToolCommand kExportRow{"export", "Write every record in clear", AddExportOptions,
                             AlwaysOnStore, RunExport};

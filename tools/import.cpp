#include "tools/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>

#include "base/exit_status.h"
#include "base/files.h"
#include "base/text.h"
#include "store/bulk.h"
#include "store/layout.h"
#include "store/move.h"
#include "store/record.h"
#include "store/store.h"
#include "term/io.h"
#include "term/progress.h"
#include "tools/command.h"
#include "tools/guard.h"
#include "tools/import_source.h"
#include "tools/report.h"

namespace {

// Removes C0 and C1 control characters and DEL from value, which is UTF-8;
// a comment keeps its line feeds, and a CR LF or a lone CR in it becomes
// a line feed. True when value changed.
bool RemoveControls(Secret& value, bool comment) {
  Secret clean;
  clean.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (comment && (c == '\n' || c == '\r')) {
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      clean.push_back('\n');
    } else if (StartsWithC1(std::string_view(value).substr(i))) {
      ++i;  // C1
    } else if (c >= 0x20 && c != 0x7F) {
      clean.push_back(value[i]);
    }
  }
  if (clean == value) return false;
  value = std::move(clean);
  return true;
}

// Removes the spaces at value's ends, which the store drops when it reads
// a value; true when there were any.
bool TrimEnds(Secret& value) {
  const std::string_view kept = TrimSpace(value);
  if (kept.size() == value.size()) return false;
  value = Secret(kept);
  return true;
}

struct Tally {
  std::size_t imported = 0, renamed = 0, updated = 0, skipped = 0, failed = 0;
};

// Stores records as the readers hand them over, in batches, and reports
// every one that is not imported as it stands.
class Importer {
 public:
  Importer(const ImportOptions& options, int store) : options_(options), writer_(store) {}
  void Take(ImportRecord& record);
  // Puts the batch in place; a record of it that did not get there is
  // reported and counted as failed.
  void Commit();
  const Tally& tally() const { return tally_; }

 private:
  // kReadError: errno set; kRest: a rest without a name that is not of this record.
  enum class Presence { kNone, kHere, kOtherKey, kOtherName, kRest, kReadError };
  Presence Find(std::string_view name, const ImportRecord& record, bool same);
  Secret FreeName(const ImportRecord& record);
  bool Store(const ImportRecord& record);
  void Say(const ImportRecord& record, std::string_view what) {
    Print(record.where + ": " + std::string(what));
  }

  // A record of the batch, counted as imported or updated until the batch
  // fails. Its name is not kept: it may be 16 MiB long.
  struct Pending {
    std::string where;
    bool updated, renamed;
  };

  const ImportOptions& options_;
  Tally tally_;
  BulkWriter writer_;
  std::vector<Pending> pending_;
  std::map<std::string, std::string> used_;      // slot of each name stored or kept, to where
  std::map<std::string, std::size_t> numbered_;  // slot of a name, to the next number to try
};

// Whether the store holds a record named name under the key. A slot folder
// whose name is absent and whose fields are each absent or record's is the
// rest of this record an interrupted import left: it counts as free, and is
// completed; one holding anything else is kRest. With same, only a record
// with the same login and password counts as there (one imported by an
// earlier run). A name file that cannot be read (EMFILE, EIO...) says
// nothing of the key.
Importer::Presence Importer::Find(std::string_view name, const ImportRecord& record, bool same) {
  const Found found = FindRecord(name);
  switch (found.holds) {
    case SlotHolds::kNothing:
      return Presence::kNone;
    case SlotHolds::kNameless: {
      Record written;
      for (std::size_t f = 0; f < kFields.size(); ++f) {
        if (record.values[f].empty()) continue;
        written.values[f] = record.values[f];
        written.states[f] = FieldState::kRead;
      }
      const FieldSet stamped = AllButName().reset(FieldIndex("time"));
      return IsRestOf(found.slot, written, stamped) ? Presence::kNone : Presence::kRest;
    }
    case SlotHolds::kUnreadable:
      return Presence::kOtherKey;
    case SlotHolds::kReadError:
      errno = found.error;
      return Presence::kReadError;
    case SlotHolds::kOtherName:
      return Presence::kOtherName;
    case SlotHolds::kThisName:
      break;
  }
  if (!same) return Presence::kHere;
  for (std::string_view field : {"login", "pswd"})
    if (GetInfo(found.slot, field) != record.value(field)) return Presence::kOtherKey;
  return Presence::kHere;
}

// A name for a record whose name an earlier record of the file has: "NAME
// (LOGIN)" when it has a login, else "NAME (2)", "NAME (3)"..., used by no
// other record of the file and by none of the store, unless that one is
// this very record, imported by an earlier run of the same file.
Secret Importer::FreeName(const ImportRecord& record) {
  const Secret& name = record.values[FieldIndex("name")];
  const Secret& login = record.values[FieldIndex("login")];
  const auto free = [&](const Secret& candidate) {
    if (used_.contains(mdfive(candidate))) return false;
    const Presence there = Find(candidate, record, true);
    return there == Presence::kNone || there == Presence::kHere;
  };
  if (!login.empty()) {
    Secret candidate = name;
    candidate.append(" (").append(login).append(")");
    if (free(candidate)) return candidate;
  }
  std::size_t& n = numbered_[mdfive(name)];
  for (n = std::max<std::size_t>(n, 2);; ++n) {
    Secret candidate = name;
    candidate.append(" (").append(std::to_string(n)).append(")");
    if (free(candidate)) return candidate;
  }
}

// Adds the record, stamped, to the batch, which writes its name last: until
// the name is there the record does not count as stored, so that the next
// run of an import that was killed completes it.
bool Importer::Store(const ImportRecord& record) {
  const SaveStatus status = writer_.AddRecord(record.values[FieldIndex("name")], record.values,
                                              record.value("time"));
  if (Saved(status)) return true;
  Say(record, Quoted(record.values[FieldIndex("name")]) + " saving error [" +
                  std::string(SaveErrorTag(status)) + "]; it may be incomplete.");
  ++tally_.failed;
  return false;
}

void Importer::Commit() {
  if (!Saved(writer_.Commit())) {
    for (std::size_t i = writer_.done(); i < pending_.size(); ++i) {
      const Pending& p = pending_[i];
      Print(p.where + ": saving error [filesystem]; it may be incomplete.");
      --(p.updated ? tally_.updated : tally_.imported);
      if (p.renamed) --tally_.renamed;
      ++tally_.failed;
    }
  }
  pending_.clear();
}

void Importer::Take(ImportRecord& record) {
  for (const std::string& note : record.notes) Say(record, note);
  if (record.failed.empty()) {
    // The name is trimmed before its slot is known, so that every command
    // reaches the record by the name it lists.
    std::string controls, spaces;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (RemoveControls(record.values[i], kFields[i].key == "comment"))
        controls.append(controls.empty() ? "" : ", ").append(kFields[i].key);
      if (TrimEnds(record.values[i]))
        spaces.append(spaces.empty() ? "" : ", ").append(kFields[i].key);
    }
    if (!controls.empty()) Say(record, "control characters removed from " + controls + ".");
    const Secret& name = record.values[FieldIndex("name")];
    if (name.empty()) {
      record.failed = spaces.starts_with("name") ? "a name of spaces only" : "no name";
    } else if (!spaces.empty()) {
      Say(record, "spaces at the ends removed from " + spaces + " of " + Quoted(name) + ".");
    }
  }
  if (!record.failed.empty()) {
    Say(record, record.failed + "; not imported.");
    ++tally_.failed;
    return;
  }
  Secret& name = record.values[FieldIndex("name")];
  if (!record.skipped.empty()) {
    Say(record, Quoted(name) + " is " + record.skipped + "; skipped.");
    ++tally_.skipped;
    return;
  }
  bool renamed = false;
  if (const auto earlier = used_.find(mdfive(name)); earlier != used_.end()) {
    Secret fresh = FreeName(record);
    Say(record,
        Quoted(name) + " is used by " + earlier->second + "; renamed " + Quoted(fresh) + ".");
    name = std::move(fresh);
    renamed = true;
  }
  used_.emplace(mdfive(name), record.where);
  bool updated = false;
  switch (Find(name, record, false)) {
    case Presence::kReadError:
      Say(record, "cannot read " + Escaped(FieldPath(mdfive(name), FieldOf("name").ext)) +
                      ": " + std::strerror(errno) + "; not imported.");
      ++tally_.failed;
      return;
    case Presence::kOtherKey:
      Say(record, Quoted(name) + " is stored under another key; skipped.");
      ++tally_.skipped;
      return;
    case Presence::kOtherName:
      Say(record, "the folder of " + Quoted(name) + " holds a record of another name; skipped.");
      ++tally_.skipped;
      return;
    case Presence::kRest:
      Say(record, "the folder of " + Quoted(name) +
                      " holds the rest of another write, without a name; skipped.");
      ++tally_.skipped;
      return;
    case Presence::kHere:
      if (!options_.overwrite) {
        Say(record, Quoted(name) + " exists already; skipped.");
        ++tally_.skipped;
        return;
      }
      if (!Store(record)) return;
      Say(record, Quoted(name) + " exists already; updated.");
      ++tally_.updated;
      updated = true;
      break;
    case Presence::kNone:
      if (!Store(record)) return;
      ++tally_.imported;
      break;
  }
  if (renamed) ++tally_.renamed;
  pending_.push_back({record.where, updated, renamed});
  if (writer_.Full()) Commit();
}

// Opens what import reads: the regular file at path, or with "-" standard
// input, a regular file or a pipe but not a terminal. False with the
// reason in why otherwise.
bool OpenInput(const std::string& path, ImportInput& input, std::string& why) {
  const bool standard = path == "-";
  input.fd = standard ? STDIN_FILENO
                      : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  struct stat st;
  if (input.fd < 0 || fstat(input.fd, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  input.rereadable = S_ISREG(st.st_mode);
  if (input.rereadable) return true;
  why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR)
        : !standard          ? std::strerror(EINVAL)
        : isatty(input.fd)   ? "a terminal; pipe the export in"
                             : "";
  return why.empty();
}

// JSON when the first byte after a byte order mark and white space opens
// an array or an object, else CSV. Of a pipe, the bytes read to tell are
// kept to be read first.
Format FormatOf(ImportInput& input) {
  constexpr std::size_t kLook = 256;
  char head[kLook];
  std::string_view text;
  if (input.rereadable) {
    const ssize_t got = pread(input.fd, head, sizeof head, 0);
    text = std::string_view(head, got > 0 ? static_cast<std::size_t>(got) : 0);
  } else {
    Secret& ahead = input.head;
    for (;;) {
      text = SkipByteOrderMark(ahead);
      if (ahead.size() >= kLook || text.find_first_not_of(" \t\r\n") != text.npos) break;
      const ssize_t got = read(input.fd, head, kLook - ahead.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // a read error shows again when the reader reads on
      ahead.append(head, static_cast<std::size_t>(got));
    }
    text = ahead;
  }
  text = SkipByteOrderMark(text);
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const bool json = first != text.npos && (text[first] == '[' || text[first] == '{');
  return json ? Format::kJson : Format::kCsv;
}

}  // namespace

ssize_t ReadInput(ImportInput& input, char* buffer, std::size_t size) {
  if (!input.head.empty()) {
    const std::size_t n = std::min(size, input.head.size());
    std::memcpy(buffer, input.head.data(), n);
    input.head.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  for (;;) {
    const ssize_t got = read(input.fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

int ImportCommand(const std::string& file, const ImportOptions& options) {
  const std::string shown = file == "-" ? "standard input" : Escaped(file);
  ImportInput input;
  std::string why;
  const bool opened = OpenInput(file, input, why);
  const Fd closer(file == "-" ? -1 : input.fd);
  if (!opened) {
    Warn("Cannot read " + shown + ": " + why + ".");
    return kExitFailed;
  }
  if (!KeyMayWrite(true, options.allow_mixed_keys)) return kExitFailed;
  if (!MakeStore()) return ReportStoreUnreadable();
  const Fd store(open(std::string(kStoreFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (store.fd < 0) return ReportStoreUnreadable();
  Importer importer(options, store.fd);
  ImportFile read;
  std::size_t seen = 0;
  StartProgress("Import");
  const RecordSink sink = [&](ImportRecord& record) {
    StepProgressInFile(++seen, input.fd);
    importer.Take(record);
  };
  try {
    if (options.format.value_or(FormatOf(input)) == Format::kJson) {
      ReadJsonExport(input, sink, read);
    } else {
      ReadCsvExport(input, sink, read);
    }
  } catch (const std::bad_alloc&) {
    read.refused = "not enough memory to read it";
  }
  importer.Commit();
  Tally tally = importer.tally();
  if (read.read_errno != 0) {
    Warn("Cannot read " + shown + ": " + std::strerror(read.read_errno) + ".");
    ++tally.failed;
  } else if (!read.refused.empty()) {
    Print(read.refused + (seen == 0 ? "; nothing imported." : "; the rest is not imported."));
    ++tally.failed;
  }
  if (!read.unplaced.empty()) {
    std::string names;
    for (const std::string& u : read.unplaced)
      names.append(names.empty() ? "" : ", ").append(Quoted(u));
    if (const std::size_t more = read.unplaced_seen.size() - read.unplaced.size(); more > 0)
      names += (read.unplaced_seen.size() == kCountedUnplaced ? " and at least " : " and ") +
               std::to_string(more) + " more";
    Print("No field takes " + names + "; not imported.");
  }
  Print("Imported: " + std::to_string(tally.imported) + ", renamed: " +
        std::to_string(tally.renamed) + ", updated: " + std::to_string(tally.updated) +
        ", skipped: " + std::to_string(tally.skipped) +
        ", failed: " + std::to_string(tally.failed) + ".");
  const bool failed = tally.failed > 0 || (options.strict && tally.skipped > 0);
  return failed ? kExitFailed : kExitOk;
}

namespace {

struct ImportArguments {
  std::string file;
  std::string format;  // empty: told from the content
  ImportOptions options;
} import_arguments;

void AddImportOptions(CLI::App& command) {
  ImportArguments& a = import_arguments;
  command.add_option("FILE", a.file, "The file to read, or - for standard input")
      ->required()
      ->transform([](std::string path) { return path == "-" ? path : AbsolutePath(path); })
      ->check(Completes(kFile));
  command.add_option("--format", a.format, "csv or json (default: from the content)")
      ->check(CLI::IsMember({"json", "csv"}));
  command.add_flag("--overwrite", a.options.overwrite,
                   "Update records whose name is stored already");
  command.add_flag("--strict", a.options.strict, "Fail when a record is skipped");
  command.add_flag("--allow-mixed-keys", a.options.allow_mixed_keys,
                   "Write even when the key reads only some names");
}

int RunImport() {
  ImportArguments& a = import_arguments;
  if (!a.format.empty()) a.options.format = a.format == "csv" ? Format::kCsv : Format::kJson;
  return ImportCommand(a.file, a.options);
}

}  // namespace

const ToolCommand kImportRow{"import", "Store the records of an export file", AddImportOptions,
                             AlwaysOnStore, RunImport};

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/text.h"
#include "store/stamp.h"
#include "tools/csv.h"
#include "tools/export.h"
#include "tools/import_source.h"
#include "tools/report.h"
#include "tools/times.h"

namespace {

// What a column of a known export becomes.
enum class Role {
  kField,   // the field `field`
  kOurs,    // our own slot column: followed from the name
  kStamp,   // our own time column: the time stamp
  kIso,     // a time in ISO 8601: the time stamp, unless an earlier column gave one
  kMillis,  // milliseconds since 1970: likewise
  kNone,    // no field takes it: named in the report
  kGroup,   // KeePassXC's group path: the description; its recycle bin is skipped
  kFolder,  // Bitwarden's folder: the description
  kTotp,    // a TOTP secret: a "TOTP: " line of the comment
  kFields,  // Bitwarden's custom fields, "label: value" lines: lines of the comment
  kType,    // Bitwarden's item type: "login" or "note"
};

// A column of a known export. A layout is recognised when its required
// columns are all in the header and every header cell is one of its columns.
struct Column {
  std::string_view header;
  Role role;
  std::string_view field;
  bool required;
};

using Layout = std::vector<Column>;

Column FieldColumn(std::string_view header, std::string_view field, bool required = true) {
  return {header, Role::kField, field, required};
}

Column Other(std::string_view header, Role role) { return {header, role, "", false}; }

Layout OwnLayout() {
  Layout own{{kSlotColumn, Role::kOurs, "", true}};
  for (const auto& f : kFields)
    own.push_back(f.key == "time" ? Column{f.key, Role::kStamp, "", true} : FieldColumn(f.key, f.key));
  return own;
}

const std::vector<Layout>& KnownLayouts() {
  static const std::vector<Layout> layouts{
      OwnLayout(),
      // KeePassXC
      {Other("Group", Role::kGroup), FieldColumn("Title", "name"), FieldColumn("Username", "login"),
       FieldColumn("Password", "pswd"), FieldColumn("URL", "site"), FieldColumn("Notes", "comment"),
       Other("TOTP", Role::kTotp), Other("Icon", Role::kNone), Other("Last Modified", Role::kIso),
       Other("Created", Role::kNone)},
      // Bitwarden
      {Other("folder", Role::kFolder), Other("favorite", Role::kNone), Other("type", Role::kType),
       FieldColumn("name", "name"), FieldColumn("notes", "comment"), Other("fields", Role::kFields),
       Other("reprompt", Role::kNone), FieldColumn("login_uri", "site"), FieldColumn("login_username", "login"),
       FieldColumn("login_password", "pswd"), Other("login_totp", Role::kTotp)},
      // Chrome
      {FieldColumn("name", "name"), FieldColumn("url", "site"), FieldColumn("username", "login"),
       FieldColumn("password", "pswd"), FieldColumn("note", "comment", false)},
      // Firefox names no entry: its URL is the name.
      {FieldColumn("url", "name"), FieldColumn("url", "site"), FieldColumn("username", "login"),
       FieldColumn("password", "pswd"), Other("httpRealm", Role::kNone),
       Other("formActionOrigin", Role::kNone), Other("guid", Role::kNone),
       Other("timeCreated", Role::kNone), Other("timePasswordChanged", Role::kMillis),
       Other("timeLastUsed", Role::kMillis)},
  };
  return layouts;
}

// A known layout with the header position of each of its columns (-1 for
// one the header lacks).
struct Mapping {
  const Layout* layout;
  std::vector<int> at;
  std::size_t width;  // cells in the header
};

std::optional<Mapping> MapHeader(const std::vector<Secret>& header) {
  for (const Layout& layout : KnownLayouts()) {
    Mapping m{&layout, {}, header.size()};
    bool fits = true;
    for (const Column& c : layout) {
      int at = -1;
      for (std::size_t i = 0; i < header.size() && at < 0; ++i)
        if (header[i] == c.header) at = static_cast<int>(i);
      fits = fits && (at >= 0 || !c.required);
      m.at.push_back(at);
    }
    for (const Secret& cell : header) {
      bool known = false;
      for (const Column& c : layout) known = known || cell == c.header;
      fits = fits && known;
    }
    if (fits) return m;
  }
  return std::nullopt;
}

// KeePassXC writes the group path from its root group, whose name the user
// chose: "Root/Work/Mail". The path below the root is the description.
void TakeGroup(std::string_view path, ImportRecord& record) {
  const std::size_t slash = path.find('/');
  if (slash == path.npos) return;
  const std::string_view below = path.substr(slash + 1);
  if (below == "Recycle Bin" || below.starts_with("Recycle Bin/")) {
    record.skipped = "in the recycle bin";
    return;
  }
  Secret& desc = record.values[FieldIndex("desc")];
  if (desc.empty()) desc = below;
}

// The record of one row under the mapping.
void TakeRow(const Mapping& m, const CsvRow& row, ImportRecord& record) {
  if (!row.error.empty()) {
    record.failed = row.error;
    return;
  }
  if (row.cells.size() != m.width) {
    record.failed =
        std::to_string(row.cells.size()) + " fields, the header has " + std::to_string(m.width);
    return;
  }
  for (const Secret& cell : row.cells) {
    if (IsUtf8(cell)) continue;
    record.failed = "not valid UTF-8";
    return;
  }
  std::vector<std::pair<std::string_view, const Secret*>> lines;  // for the comment
  std::vector<std::pair<const Column*, const Secret*>> times;     // in the order tried
  for (std::size_t i = 0; i < m.layout->size(); ++i) {
    if (m.at[i] < 0) continue;
    const Column& c = (*m.layout)[i];
    const Secret& cell = row.cells[static_cast<std::size_t>(m.at[i])];
    switch (c.role) {
      case Role::kField:
        record.values[FieldIndex(c.field)] = cell;
        break;
      case Role::kGroup:
        TakeGroup(cell, record);
        break;
      case Role::kFolder:
        record.values[FieldIndex("desc")] = cell;
        break;
      case Role::kTotp:
        if (!cell.empty()) lines.emplace_back("TOTP", &cell);
        break;
      case Role::kFields:
        if (!cell.empty()) lines.emplace_back("", &cell);
        break;
      case Role::kType:
        if (cell == "note")
          record.notes.push_back("a secure note, not a login; imported with its name and notes.");
        break;
      case Role::kStamp:
      case Role::kIso:
      case Role::kMillis:
        times.emplace_back(&c, &cell);
        break;
      case Role::kOurs:
      case Role::kNone:
        break;
    }
  }
  for (const auto& [label, value] : lines) AddCommentLine(record, label, *value);
  std::string_view unread;  // the first column whose time did not read
  for (const auto& [c, cell] : times) {
    if (!record.value("time").empty() || cell->empty()) continue;
    const bool read = TakeTime(record, *cell,
                               c->role == Role::kStamp ? ReadTimeStamp
                               : c->role == Role::kIso ? ReadIsoTime
                                                       : ReadMillis);
    if (!read && unread.empty()) unread = c->header;
  }
  if (record.value("time").empty() && !unread.empty()) NoTime(record, unread);
}

}  // namespace

void Unplaced(ImportFile& file, std::string_view name) {
  if (file.unplaced_seen.size() == kCountedUnplaced) return;
  if (!file.unplaced_seen.insert(std::hash<std::string_view>{}(name)).second) return;
  if (file.unplaced.size() == kListedUnplaced) return;
  std::string& listed = file.unplaced.emplace_back(name.substr(0, kUnplacedNameBytes));
  if (name.size() > kUnplacedNameBytes) listed += "...";
}

void AddCommentLine(ImportRecord& record, std::string_view label, std::string_view value) {
  Secret& comment = record.values[FieldIndex("comment")];
  if (!comment.empty()) comment.push_back('\n');
  if (!label.empty()) comment.append(label).append(": ");
  comment.append(value);
}

bool TakeTime(ImportRecord& record, std::string_view text,
              bool (*read)(std::string_view, timespec&)) {
  timespec when{};
  if (!read(text, when)) return false;
  record.values[FieldIndex("time")] = TimeStamp(when);
  return true;
}

void NoTime(ImportRecord& record, std::string_view key) {
  record.notes.push_back(Quoted(key) + " is not a time; stamped with the time of import.");
}

void ReadCsvExport(ImportInput& input, const RecordSink& sink, ImportFile& file) {
  std::optional<Mapping> mapping;
  CsvReader reader([&](CsvRow& row) {
    if (!file.refused.empty()) return;
    if (!mapping) {
      if (row.error.empty()) mapping = MapHeader(row.cells);
      if (!mapping) {
        file.refused = "line " + std::to_string(row.line) + ": not the header of a known export";
        return;
      }
      for (std::size_t i = 0; i < mapping->layout->size(); ++i)
        if (mapping->at[i] >= 0 && (*mapping->layout)[i].role == Role::kNone)
          Unplaced(file, (*mapping->layout)[i].header);
      // A row wider than the header fails at once, before its cells are kept.
      reader.LimitCells(mapping->width);
      return;
    }
    ImportRecord record;
    record.where = "line " + std::to_string(row.line);
    TakeRow(*mapping, row, record);
    sink(record);
  });
  Secret block(std::size_t{64} << 10, '\0');
  bool first = true;
  for (;;) {
    const ssize_t got = ReadInput(input, block.data(), block.size());
    if (got < 0) {
      file.read_errno = errno;
      return;
    }
    if (got == 0) break;
    std::string_view text(block.data(), static_cast<std::size_t>(got));
    if (first) text = SkipByteOrderMark(text);
    first = false;
    reader.Feed(text);
    if (!file.refused.empty()) return;
  }
  reader.Finish();
  if (!mapping && file.refused.empty()) file.refused = "line 1: not the header of a known export";
}

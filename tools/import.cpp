#include "tools/import.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "store/files.h"
#include "store/layout.h"
#include "store/stamp.h"
#include "store/store.h"
#include "store/text.h"
#include "term/exit_status.h"
#include "term/io.h"
#include "tools/csv.h"
#include "tools/report.h"

namespace {

// Largest file import reads; it is held in memory whole.
constexpr std::size_t kMaxImportFile = std::size_t{256} << 20;

// A column of a known CSV export and the field it fills ("" for none);
// a layout is recognised when its required columns are all in the header
// and every header cell is one of its columns.
struct Column {
  std::string_view header;
  std::string_view field;
  bool required;
};

struct KnownExport {
  std::vector<Column> columns;
};

// Our own export: the slot, then one column per field. The slot follows
// from the name, and the time is that of the import.
KnownExport OwnLayout() {
  KnownExport own{{{kSlotColumn, "", true}}};
  for (const Field& f : kFields)
    own.columns.push_back({f.key, f.key == "time" ? "" : f.key, true});
  return own;
}

// The CSV exports of other password managers: title or name, user name,
// password, URL and notes. Firefox names no entry: its URL is the name.
const std::vector<KnownExport>& KnownLayouts() {
  static const std::vector<KnownExport> layouts{
      OwnLayout(),
      {{{"Group", "", false},
        {"Title", "name", true},
        {"Username", "login", true},
        {"Password", "pswd", true},
        {"URL", "site", true},
        {"Notes", "comment", true},
        {"TOTP", "", false},
        {"Icon", "", false},
        {"Last Modified", "", false},
        {"Created", "", false}}},
      {{{"folder", "", false},
        {"favorite", "", false},
        {"type", "", false},
        {"name", "name", true},
        {"notes", "comment", true},
        {"fields", "", false},
        {"reprompt", "", false},
        {"login_uri", "site", true},
        {"login_username", "login", true},
        {"login_password", "pswd", true},
        {"login_totp", "", false}}},
      {{{"name", "name", true},
        {"url", "site", true},
        {"username", "login", true},
        {"password", "pswd", true},
        {"note", "comment", false}}},
      {{{"url", "name", true},
        {"url", "site", true},
        {"username", "login", true},
        {"password", "pswd", true},
        {"httpRealm", "", false},
        {"formActionOrigin", "", false},
        {"guid", "", false},
        {"timeCreated", "", false},
        {"timeLastUsed", "", false},
        {"timePasswordChanged", "", false}}},
  };
  return layouts;
}

// For each field of kFields, the header cell that fills it, or -1. Empty
// when the header is not that of a known export.
std::vector<int> MapHeader(const std::vector<Secret>& header) {
  for (const KnownExport& layout : KnownLayouts()) {
    auto position = [&](std::string_view name) {
      for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name) return static_cast<int>(i);
      return -1;
    };
    bool fits = true;
    for (const Secret& cell : header) {
      bool known = false;
      for (const Column& c : layout.columns) known = known || cell == c.header;
      fits = fits && known;
    }
    for (const Column& c : layout.columns) fits = fits && (!c.required || position(c.header) >= 0);
    if (!fits) continue;
    std::vector<int> map(kFields.size(), -1);
    for (const Column& c : layout.columns)
      if (!c.field.empty()) map[FieldIndex(c.field)] = position(c.header);
    return map;
  }
  return {};
}

// One record read from the file: the value of each field of kFields.
using Values = std::vector<Secret>;

struct Tally {
  std::size_t imported = 0, skipped = 0, failed = 0;
};

void ReportFailure(Tally& tally, const std::string& where, std::string_view why) {
  Print(where + ": " + std::string(why) + "; not imported.");
  ++tally.failed;
}

std::string Quoted(const Secret& name) { return "\"" + std::string(name) + "\""; }

// Stores one record as the record editor would: each given field, then the
// time stamp.
void StoreRecord(const std::string& where, const Values& values, bool overwrite, Tally& tally) {
  const Secret& name = values[FieldIndex("name")];
  if (name.empty()) return ReportFailure(tally, where, "no name");
  if (KindOfSlot(mdfive(name)) != SlotKind::kNone && !overwrite) {
    Print(where + ": " + Quoted(name) + " exists already; skipped.");
    ++tally.skipped;
    return;
  }
  // False, once the failure is counted and reported, when a save failed.
  const auto saved = [&](SaveStatus status) {
    if (Saved(status)) return true;
    Print(where + ": " + Quoted(name) + " saving error [" + std::string(SaveErrorTag(status)) +
          "]; it may be incomplete.");
    ++tally.failed;
    return false;
  };
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key == "time" || values[i].empty()) continue;
    if (!saved(SavePswd(name, kFields[i].key, values[i]))) return;
  }
  if (!saved(StampRecord(name))) return;
  ++tally.imported;
}

void ImportCsv(Secret& text, bool overwrite, Tally& tally) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.starts_with(kBom)) text.erase(0, kBom.size());
  const std::vector<CsvRow> rows = ReadCsv(text);
  std::vector<int> map;
  if (!rows.empty() && rows[0].error.empty()) map = MapHeader(rows[0].cells);
  if (map.empty()) {
    Print("line 1: not the header of a known export; nothing imported.");
    ++tally.failed;
    return;
  }
  const std::size_t width = rows[0].cells.size();
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvRow& row = rows[r];
    const std::string where = "line " + std::to_string(row.line);
    if (!row.error.empty()) {
      ReportFailure(tally, where, row.error);
      continue;
    }
    if (row.cells.size() != width) {
      ReportFailure(tally, where, std::to_string(row.cells.size()) + " fields, the header has " +
                               std::to_string(width));
      continue;
    }
    bool utf8 = true;
    for (const Secret& cell : row.cells) utf8 = utf8 && IsUtf8(cell);
    if (!utf8) {
      ReportFailure(tally, where, "not valid UTF-8");
      continue;
    }
    Values values(kFields.size());
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (map[i] >= 0) values[i] = row.cells[static_cast<std::size_t>(map[i])];
    StoreRecord(where, values, overwrite, tally);
  }
}

// The values of one object of our JSON export; false with the reason when
// it is not an object of texts under known keys.
bool JsonValues(const Json& item, Values& values, std::string& why) {
  if (!item.is_object()) {
    why = "not an object";
    return false;
  }
  for (const auto& [key, value] : item.items()) {
    const Field* field = FindField(key);
    if ((field == nullptr && key != kSlotColumn) || !value.is_string()) {
      why = "unknown key or a value that is not a text: \"" + std::string(key) + "\"";
      return false;
    }
    if (field != nullptr && field->key != "time")
      values[FieldIndex(field->key)] = value.get_ref<const Secret&>();
  }
  return true;
}

void ImportJson(const Secret& text, bool overwrite, Tally& tally) {
  Json all;
  try {
    all = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    const std::string_view what = e.what();
    Print("not valid JSON: " + std::string(what.substr(what.find("] ") + 2)) +
          "; nothing imported.");
    ++tally.failed;
    return;
  }
  if (!all.is_array()) {
    Print("not a JSON array of records; nothing imported.");
    ++tally.failed;
    return;
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string where = "record " + std::to_string(i + 1);
    Values values(kFields.size());
    std::string why;
    if (JsonValues(all[i], values, why)) {
      StoreRecord(where, values, overwrite, tally);
    } else {
      ReportFailure(tally, where, why);
    }
  }
}

}  // namespace

int ImportCommand(const std::string& file, Format format, bool overwrite) {
  Secret text;
  if (!ReadRegularFile(file.c_str(), text, kMaxImportFile)) {
    Warn("Cannot read " + file + ": " + std::strerror(errno) + ".");
    return kExitFailed;
  }
  if (BaseContur() == StoreState::kFailed) return ReportStoreUnreadable();
  Tally tally;
  if (format == Format::kJson) {
    ImportJson(text, overwrite, tally);
  } else {
    ImportCsv(text, overwrite, tally);
  }
  Print("Imported: " + std::to_string(tally.imported) + ", skipped: " +
        std::to_string(tally.skipped) + ", failed: " + std::to_string(tally.failed) + ".");
  return tally.failed == 0 ? kExitOk : kExitFailed;
}

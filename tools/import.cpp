#include "tools/import.h"

#include <ctime>
#include <string_view>

#include "console/editor.h"
#include "console/io.h"
#include "store/files.h"
#include "store/layout.h"
#include "store/store.h"
#include "store/text.h"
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

struct Layout {
  std::vector<Column> columns;
};

// Our own export: the slot, then one column per field. The slot follows
// from the name, and the time is that of the import.
Layout OwnLayout() {
  Layout own{{{kSlotColumn, "", true}}};
  for (const Field& f : kFields)
    own.columns.push_back({f.key, f.key == "time" ? "" : f.key, true});
  return own;
}

// The CSV exports of other password managers: title or name, user name,
// password, URL and notes. Firefox names no entry: its URL is the name.
const std::vector<Layout>& KnownLayouts() {
  static const std::vector<Layout> layouts{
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

// The position of the field `key` in kFields.
std::size_t IndexOf(std::string_view key) {
  return static_cast<std::size_t>(FindField(key) - kFields.data());
}

// For each field of kFields, the header cell that fills it, or -1. Empty
// when the header is not that of a known export.
std::vector<int> MapHeader(const std::vector<Secret>& header) {
  for (const Layout& layout : KnownLayouts()) {
    auto position = [&](std::string_view name) {
      for (std::size_t i = 0; i < header.size(); ++i)
        if (View(header[i]) == name) return static_cast<int>(i);
      return -1;
    };
    bool fits = true;
    for (const Secret& cell : header) {
      bool known = false;
      for (const Column& c : layout.columns) known = known || View(cell) == c.header;
      fits = fits && known;
    }
    for (const Column& c : layout.columns) fits = fits && (!c.required || position(c.header) >= 0);
    if (!fits) continue;
    std::vector<int> map(kFields.size(), -1);
    for (const Column& c : layout.columns)
      if (!c.field.empty()) map[IndexOf(c.field)] = position(c.header);
    return map;
  }
  return {};
}

// One record read from the file: the value of each field of kFields.
using Values = std::vector<Secret>;

struct Tally {
  std::size_t imported = 0, skipped = 0, failed = 0;
};

void Failed(Tally& tally, const std::string& where, std::string_view why) {
  Print(where + ": " + std::string(why) + "; not imported.");
  ++tally.failed;
}

std::string Quoted(const Secret& name) { return "\"" + std::string(View(name)) + "\""; }

// Stores one record as the record editor would: each given field, then the
// time stamp.
void StoreRecord(const std::string& where, const Values& values, bool overwrite, Tally& tally) {
  const Secret& name = values[IndexOf("name")];
  if (name.empty()) return Failed(tally, where, "no name");
  if (KindOfSlot(mdfive(View(name))) != SlotKind::kNone && !overwrite) {
    Print(where + ": " + Quoted(name) + " exists already; skipped.");
    ++tally.skipped;
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string stamp = TimeStamp(now);
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const std::string_view value = kFields[i].key == "time" ? std::string_view(stamp)
                                                            : View(values[i]);
    if (value.empty()) continue;
    const SaveStatus saved = SavePswd(View(name), kFields[i].key, value);
    if (saved == SaveStatus::kOk) continue;
    Print(where + ": " + Quoted(name) + " saving error [" +
          (saved == SaveStatus::kKeyError ? "key" : "filesystem") + "]; it may be incomplete.");
    ++tally.failed;
    return;
  }
  ++tally.imported;
}

void ImportCsv(Secret& text, bool overwrite, Tally& tally) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (View(text).starts_with(kBom)) text.erase(0, kBom.size());
  const std::vector<CsvRow> rows = ReadCsv(View(text));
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
      Failed(tally, where, row.error);
      continue;
    }
    if (row.cells.size() != width) {
      Failed(tally, where, std::to_string(row.cells.size()) + " fields, the header has " +
                               std::to_string(width));
      continue;
    }
    bool utf8 = true;
    for (const Secret& cell : row.cells) utf8 = utf8 && IsUtf8(View(cell));
    if (!utf8) {
      Failed(tally, where, "not valid UTF-8");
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
    const Field* field = FindField(View(key));
    if ((field == nullptr && View(key) != kSlotColumn) || !value.is_string()) {
      why = "unknown key or a value that is not a text: \"" + std::string(View(key)) + "\"";
      return false;
    }
    if (field != nullptr && field->key != "time")
      values[IndexOf(field->key)] = value.get_ref<const Secret&>();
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
      Failed(tally, where, why);
    }
  }
}

}  // namespace

int ImportCommand(const std::string& file, Format format, bool overwrite) {
  Secret text;
  if (!ReadRegularFile(file.c_str(), text, kMaxImportFile)) {
    Warn("Cannot read " + file + ".");
    return 1;
  }
  if (BaseContur() == StoreState::kFailed) return StoreUnreadable();
  Tally tally;
  if (format == Format::kJson) {
    ImportJson(text, overwrite, tally);
  } else {
    ImportCsv(text, overwrite, tally);
  }
  Print("Imported: " + std::to_string(tally.imported) + ", skipped: " +
        std::to_string(tally.skipped) + ", failed: " + std::to_string(tally.failed) + ".");
  return tally.failed == 0 ? 0 : 1;
}

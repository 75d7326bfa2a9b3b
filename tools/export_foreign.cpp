#include "tools/export_foreign.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "store/stamp.h"
#include "tools/csv.h"
#include "tools/export.h"
#include "tools/times.h"
#include "tools/totp.h"

namespace {

constexpr std::string_view kCustomFields[] = {"phone", "email"};

// The label of a field as the card shows it, without its ": ".
std::string_view BareLabel(const Field& field) {
  std::string_view label = field.label;
  while (!label.empty() && (label.back() == ' ' || label.back() == ':')) label.remove_suffix(1);
  return label;
}


std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What a record becomes in another manager: its comment without the line
// of its first usable TOTP secret, and that secret as an otpauth:// URI
// (the URI of the line as written, or one spelt out under the record's name).
struct Peer {
  Secret notes, totp;
};

Peer PeerOf(const StoredRecord& record) {
  Peer peer;
  const Secret& comment = record.values[FieldIndex("comment")];
  std::size_t take = 0;  // the line of the secret, from 1; 0: none
  for (const TotpLine& t : FindTotps(comment))
    if (t.error.empty()) {
      take = t.line;
      peer.totp = TotpUri(t.totp, record.values[FieldIndex("name")]);
      break;
    }
  std::string_view rest = comment;
  bool kept = false;
  for (std::size_t number = 1; !rest.empty(); ++number) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (number == take) {
      std::string_view text = TrimBlanks(line);
      if (StartsWithNoCase(text, "totp:")) text = TrimBlanks(text.substr(5));
      if (StartsWithNoCase(text, "otpauth://")) peer.totp = text;
      continue;
    }
    if (kept) peer.notes.push_back('\n');
    peer.notes.append(line);
    kept = true;
  }
  return peer;
}

// The stamp of the record in ISO 8601, "" when it has none that reads.
std::string IsoStamp(const StoredRecord& record) {
  timespec when{};
  return ReadTimeStamp(record.values[FieldIndex("time")], when) ? IsoTime(when) : "";
}

// An id Bitwarden links an item to its folder by, from the folder's name.
std::string FolderId(std::string_view name) {
  const std::string d = mdfive(name);
  return d.substr(0, 8) + "-" + d.substr(8, 4) + "-" + d.substr(12, 4) + "-" + d.substr(16, 4) +
         "-" + d.substr(20);
}

Json TextOrNull(std::string_view s) { return s.empty() ? Json() : Json(Secret(s)); }

// v dumped as dump(2) lays it out at the depth of an element of an array
// that is a member of the document: strings hold no line break.
void AddIndented(const Json& v, const ExportText& add) {
  const Secret text = v.dump(2);
  add("    ");
  std::string_view rest = text;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    add(rest.substr(0, end + 1));
    add("    ");
    rest.remove_prefix(end + 1);
  }
  add(rest);
}

}  // namespace

const Field* FieldOfCustom(std::string_view name) {
  for (std::string_view key : kCustomFields)
    if (BareLabel(FieldOf(key)) == name) return &FieldOf(key);
  return nullptr;
}

void AddKeepassxcHeader(const ExportText& add) {
  add(CsvLine({"Group", "Title", "Username", "Password", "URL", "Notes", "TOTP", "Icon",
               "Last Modified", "Created"}));
  add("\n");
}

void AddKeepassxcRow(const StoredRecord& record, const ExportText& add) {
  const auto value = [&](std::string_view key) -> const Secret& {
    return record.values[FieldIndex(key)];
  };
  Peer peer = PeerOf(record);
  for (std::string_view key : kCustomFields) {
    if (value(key).empty()) continue;
    if (!peer.notes.empty()) peer.notes.push_back('\n');
    peer.notes.append(BareLabel(FieldOf(key))).append(": ").append(value(key));
  }
  // KeePassXC writes the path of a group from its root group.
  Secret group("Root");
  if (!value("desc").empty()) group.append("/").append(value("desc"));
  const std::string when = IsoStamp(record);
  Secret line = CsvLine({group, value("name"), value("login"), value("pswd"), value("site"),
                         peer.notes, peer.totp, "0", when, when});
  line.push_back('\n');
  add(line);
}

bool AddBitwardenStart(const ExportText& add) {
  std::unordered_set<std::string> seen;
  const bool read = WalkRecords([&](const StoredRecord& record) {
    if (!record.folder) return;
    const Secret& desc = record.values[FieldIndex("desc")];
    if (desc.empty() || !seen.insert(mdfive(desc)).second) return;
    Json folder = Json::object();
    folder["id"] = Secret(FolderId(desc));
    folder["name"] = desc;
    add(seen.size() == 1 ? "{\n  \"encrypted\": false,\n  \"folders\": [\n" : ",\n");
    AddIndented(folder, add);
  });
  if (!read) return false;
  add(seen.empty() ? "{\n  \"encrypted\": false,\n  \"folders\": [],\n  \"items\": ["
                   : "\n  ],\n  \"items\": [");
  return true;
}

void AddBitwardenItem(const StoredRecord& record, bool first, const ExportText& add) {
  const auto value = [&](std::string_view key) -> const Secret& {
    return record.values[FieldIndex(key)];
  };
  const Peer peer = PeerOf(record);
  Json item = Json::object();
  item["organizationId"] = nullptr;
  item["folderId"] = value("desc").empty() ? Json() : Json(Secret(FolderId(value("desc"))));
  item["type"] = 1;
  item["name"] = value("name");
  item["notes"] = TextOrNull(peer.notes);
  Json fields = Json::array();
  for (std::string_view key : kCustomFields)
    if (!value(key).empty())
      fields.push_back(
          Json{{"name", Secret(BareLabel(FieldOf(key)))}, {"value", value(key)}, {"type", 0}});
  if (!fields.empty()) item["fields"] = std::move(fields);
  Json uris = Json::array();
  if (!value("site").empty()) uris.push_back(Json{{"match", nullptr}, {"uri", value("site")}});
  item["login"] = Json{{"uris", std::move(uris)},
                       {"username", TextOrNull(value("login"))},
                       {"password", TextOrNull(value("pswd"))},
                       {"totp", TextOrNull(peer.totp)}};
  item["collectionIds"] = nullptr;
  if (const std::string when = IsoStamp(record); !when.empty()) item["revisionDate"] = Secret(when);
  add(first ? "\n" : ",\n");
  AddIndented(item, add);
}

void AddBitwardenEnd(const ExportText& add) { add("\n  ]\n}\n"); }

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <map>

#include "store/stamp.h"
#include "tools/export.h"
#include "tools/export_foreign.h"
#include "tools/import_source.h"
#include "tools/report.h"
#include "tools/times.h"

namespace {

// Bounds on what one record of a JSON file may hold, and on all that the
// document holds outside its records (which is kept until the end), so
// that memory stays within a small multiple of the largest record whatever
// the file holds.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxRecordValues = std::size_t{1} << 16;

// A file read in blocks, with where the reading is and how far it has gone
// since the last value and in what is kept (the record being read and all
// outside the records); it ends early, saying why, when either passes its
// bound.
struct FileBytes {
  explicit FileBytes(ImportInput& i) : input(i) {}
  ImportInput& input;
  Secret block = Secret(std::size_t{64} << 10, '\0');
  std::size_t pos = 0, len = 0;
  bool end = false;
  int read_errno = 0;
  std::size_t line = 1, column = 0;  // of the last byte read, from 1
  bool after_line_break = false;
  std::size_t since_value = 0, kept = 0;
  bool in_record = false;
  std::string too_much;

  bool AtEnd() {
    while (!end && pos == len) {
      const ssize_t got = ReadInput(input, block.data(), block.size());
      if (got < 0) read_errno = errno;
      end = got <= 0;
      pos = 0;
      len = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    return end;
  }

  void Advance() {
    if (after_line_break) ++line, column = 0;
    after_line_break = block[pos++] == '\n';
    ++column;
    if (++since_value > kMaxImportValue) {
      too_much = "a value longer than " + std::to_string(kMaxImportValue >> 20) + " MiB";
    } else if (++kept > kMaxImportRecord) {
      too_much = in_record ? "a record longer than " + std::to_string(kMaxImportRecord >> 20) + " MiB"
                           : "more than " + std::to_string(kMaxImportRecord >> 20) +
                                 " MiB outside the records";
    }
    if (!too_much.empty()) end = true, len = pos;
  }
};

// The input iterator nlohmann's parser reads a FileBytes through; the
// default one is the end.
class ByteIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  ByteIterator() = default;
  explicit ByteIterator(FileBytes& bytes) : bytes_(&bytes) {}
  reference operator*() const { return bytes_->block[bytes_->pos]; }
  ByteIterator& operator++() {
    bytes_->Advance();
    return *this;
  }
  bool operator==(const ByteIterator& other) const { return AtEnd() == other.AtEnd(); }

 private:
  bool AtEnd() const { return bytes_ == nullptr || bytes_->AtEnd(); }
  FileBytes* bytes_ = nullptr;
};

// nlohmann's SAX interface, building the document but for its records:
// each element of the records array (the document itself when it is an
// array, else its "items") goes to on_record once complete, and is dropped.
class RecordBuilder {
 public:
  RecordBuilder(FileBytes& bytes, std::function<void(Json&)> on_record)
      : bytes_(bytes), on_record_(std::move(on_record)) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool b) { return Value(b); }
  bool number_integer(Json::number_integer_t n) { return Value(n); }
  bool number_unsigned(Json::number_unsigned_t n) { return Value(n); }
  template <class Text>  // the binary readers the parser is built with pass another string
  bool number_float(Json::number_float_t n, const Text&) {
    return Value(n);
  }
  bool string(Secret& s) { return Value(std::move(s)); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has none
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_array() { return Close(); }
  bool key(Secret& k) {
    bytes_.since_value = 0;
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    // The parser's own message quotes the text it read, which may be a
    // secret: only the place is told.
    if (error_.empty()) error_ = bytes_.too_much.empty() ? "not valid JSON" : bytes_.too_much;
    return false;
  }

  // Why the parse stopped, with where: empty when it did not.
  std::string Error() const {
    if (error_.empty()) return "";
    return "line " + std::to_string(bytes_.line) + ", column " + std::to_string(bytes_.column) +
           ": " + error_;
  }
  const Json& Root() const { return root_; }
  bool HasRecords() const { return found_records_; }

 private:
  Json* Place(Json&& v) {
    bytes_.since_value = 0;
    const bool starts_record = !stack_.empty() && stack_.back() == records_;
    if (starts_record) {
      // What a record holds goes once it is handed over; what lies outside
      // the records stays, and counts for the whole document.
      outside_values_ = values_;
      outside_bytes_ = bytes_.kept;
      bytes_.in_record = true;
    }
    if (++values_ > kMaxRecordValues) {
      error_ = bytes_.in_record
                   ? "a record of more than " + std::to_string(kMaxRecordValues) + " values"
                   : "more than " + std::to_string(kMaxRecordValues) +
                         " values outside the records";
      return nullptr;
    }
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (starts_record) {
      record_ = std::move(v);
      return &record_;
    }
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& at = parent[key_];
    at = std::move(v);
    return &at;
  }

  bool Value(Json&& v) {
    Json* at = Place(std::move(v));
    return at != nullptr && Done(at);
  }

  bool Open(Json&& v) {
    if (stack_.size() == kMaxDepth) {
      error_ = "nested more than " + std::to_string(kMaxDepth) + " deep";
      return false;
    }
    const bool items = stack_.size() == 1 && stack_[0]->is_object() && key_ == "items";
    Json* at = Place(std::move(v));
    if (at == nullptr) return false;
    if ((stack_.empty() || items) && at->is_array()) {
      records_ = at;
      found_records_ = true;
    }
    stack_.push_back(at);
    return true;
  }

  bool Close() {
    Json* done = stack_.back();
    stack_.pop_back();
    // A later key may move the closed array within its parent: it is
    // remembered as found, not by where it was.
    if (done == records_) records_ = nullptr;
    return Done(done);
  }

  bool Done(Json* v) {
    if (v != &record_ || stack_.empty() || stack_.back() != records_) return true;
    on_record_(record_);
    record_ = Json();
    values_ = outside_values_;
    bytes_.kept = outside_bytes_;
    bytes_.in_record = false;
    return true;
  }

  FileBytes& bytes_;
  std::function<void(Json&)> on_record_;
  Json root_, record_;
  Json* records_ = nullptr;  // the records array while it is open
  bool found_records_ = false;
  std::vector<Json*> stack_;
  Secret key_;
  std::size_t values_ = 0;                                // kept, as bytes_.kept
  std::size_t outside_values_ = 0, outside_bytes_ = 0;   // of those, outside the records
  std::string error_;
};

// Parses the input, a file from its start; false with the reason in file
// when it cannot be read or is not a JSON document within the bounds.
bool Parse(ImportInput& input, RecordBuilder& builder, FileBytes& bytes, ImportFile& file) {
  if (input.rereadable && lseek(input.fd, 0, SEEK_SET) != 0) {
    file.read_errno = errno;
    return false;
  }
  const bool whole = Json::sax_parse(ByteIterator(bytes), ByteIterator(), &builder);
  if (bytes.read_errno != 0) {
    file.read_errno = bytes.read_errno;
    return false;
  }
  if (whole) return true;
  file.refused = builder.Error();
  return false;
}

// A text member of obj, "" when absent or null; false when it is something else.
bool TextOf(const Json& obj, const char* key, Secret& out, ImportRecord& record) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (it->is_string()) {
    out = it->get_ref<const Secret&>();
    return true;
  }
  record.failed = Quoted(key) + " is not a text";
  return false;
}

// A record of our own export: an object of texts under field keys.
void OwnRecord(const Json& item, ImportRecord& record) {
  if (!item.is_object()) {
    record.failed = "not an object";
    return;
  }
  for (const auto& [key, value] : item.items()) {
    const Field* field = FindField(key);
    if ((field == nullptr && key != kSlotColumn) || !value.is_string()) {
      record.failed = "unknown key or a value that is not a text: " + Quoted(key);
      return;
    }
    if (field != nullptr && field->key != "time")
      record.values[FieldIndex(field->key)] = value.get_ref<const Secret&>();
  }
  if (const auto time = item.find("time"); time != item.end() && !time->get_ref<const Secret&>().empty())
    if (!TakeTime(record, time->get_ref<const Secret&>(), ReadTimeStamp)) NoTime(record, "time");
}

// Appends each text or number member of obj as a "key: value" line of the
// comment: the details of a card, an identity or an SSH key.
void AddDetails(const Json& obj, ImportRecord& record) {
  for (const auto& [key, value] : obj.items()) {
    if (value.is_string() && !value.get_ref<const Secret&>().empty()) {
      AddCommentLine(record, key, value.get_ref<const Secret&>());
    } else if (value.is_number()) {
      AddCommentLine(record, key, value.dump());
    }
  }
}

// An item of Bitwarden's JSON export. Logins fill the fields; cards,
// identities, secure notes and SSH keys keep their name and notes, and
// their details go to the comment. Items in the trash are skipped.
void BitwardenRecord(const Json& item, const std::map<Secret, Secret>& folders,
                     ImportRecord& record, ImportFile& file) {
  if (!item.is_object()) {
    record.failed = "not an object";
    return;
  }
  auto& v = record.values;
  Secret folder, totp;
  if (!TextOf(item, "name", v[FieldIndex("name")], record) ||
      !TextOf(item, "notes", v[FieldIndex("comment")], record) ||
      !TextOf(item, "folderId", folder, record))
    return;
  if (const auto f = folders.find(folder); f != folders.end()) v[FieldIndex("desc")] = f->second;
  if (const auto deleted = item.find("deletedDate"); deleted != item.end() && !deleted->is_null())
    record.skipped = "in the trash";
  static const std::map<int, std::string_view> kinds{
      {2, "a secure note"}, {3, "a card"}, {4, "an identity"}, {5, "an SSH key"}};
  const auto type = item.find("type");
  const int kind = type != item.end() && type->is_number_integer() ? type->get<int>() : 1;
  if (kind != 1) {
    const auto k = kinds.find(kind);
    record.notes.push_back((k != kinds.end() ? std::string(k->second) : "an item of another kind") +
                           ", not a login; imported with its name, notes and details.");
  }
  const auto login = item.find("login");
  if (login != item.end() && login->is_object()) {
    if (!TextOf(*login, "username", v[FieldIndex("login")], record) ||
        !TextOf(*login, "password", v[FieldIndex("pswd")], record) ||
        !TextOf(*login, "totp", totp, record))
      return;
    for (const auto& [key, value] : login->items())
      if (key != "username" && key != "password" && key != "totp" && key != "uris" &&
          !value.is_null())
        Unplaced(file, "login." + std::string(key));
  }
  const auto fields = item.find("fields");
  if (fields != item.end() && fields->is_array())
    for (const Json& f : *fields) {
      if (!f.is_object()) continue;
      Secret label, value;
      if (!TextOf(f, "name", label, record) || !TextOf(f, "value", value, record)) return;
      // The custom fields our own Bitwarden export carries these in.
      const Field* field = FieldOfCustom(label);
      if (field != nullptr && v[FieldIndex(field->key)].empty()) {
        v[FieldIndex(field->key)] = value;
      } else {
        AddCommentLine(record, label, value);
      }
    }
  if (!totp.empty()) AddCommentLine(record, "TOTP", totp);
  if (login != item.end() && login->is_object()) {
    const auto uris = login->find("uris");
    if (uris != login->end() && uris->is_array())
      for (const Json& u : *uris) {
        Secret uri;
        if (!u.is_object() || !TextOf(u, "uri", uri, record)) return;
        if (v[FieldIndex("site")].empty()) {
          v[FieldIndex("site")] = uri;
        } else {
          AddCommentLine(record, "URI", uri);
        }
      }
  }
  for (const char* details : {"card", "identity", "sshKey"})
    if (const auto d = item.find(details); d != item.end() && d->is_object())
      AddDetails(*d, record);
  Secret revised;
  if (!TextOf(item, "revisionDate", revised, record)) return;
  if (!revised.empty() && !TakeTime(record, revised, ReadIsoTime)) NoTime(record, "revisionDate");
  static const std::vector<std::string_view> kTaken{
      "name",   "notes", "folderId", "deletedDate", "type",      "login",
      "fields", "card",  "identity", "sshKey",      "secureNote", "revisionDate"};
  for (const auto& [key, value] : item.items())
    if (!value.is_null() && std::find(kTaken.begin(), kTaken.end(), key) == kTaken.end())
      Unplaced(file, key);
}

// Whether root is our own export (an array) or Bitwarden's; false with
// the reason in file when it is neither.
bool KindOf(const Json& root, bool has_records, bool& own, ImportFile& file) {
  own = root.is_array();
  if (root.is_object() && root.contains("encrypted") && root["encrypted"] != false) {
    file.refused = "an encrypted Bitwarden export; export the vault again as unencrypted JSON";
    return false;
  }
  if (!own && !(root.is_object() && has_records)) {
    file.refused = "neither our JSON export nor a Bitwarden JSON export";
    return false;
  }
  return true;
}

// Bitwarden's folders, by id.
std::map<Secret, Secret> FoldersOf(const Json& root) {
  std::map<Secret, Secret> folders;
  if (const auto f = root.find("folders"); f != root.end() && f->is_array())
    for (const Json& folder : *f)
      if (folder.is_object() && folder.value("id", Json()).is_string() &&
          folder.value("name", Json()).is_string())
        folders[folder["id"].get<Secret>()] = folder["name"].get<Secret>();
  return folders;
}

}  // namespace

void ReadJsonExport(ImportInput& input, const RecordSink& sink, ImportFile& file) {
  bool own = false;
  std::map<Secret, Secret> folders;
  if (input.rereadable) {
    FileBytes first{input};
    RecordBuilder check(first, [](Json&) {});
    if (!Parse(input, check, first, file) || !KindOf(check.Root(), check.HasRecords(), own, file))
      return;
    if (!own) folders = FoldersOf(check.Root());
  }
  // A pipe is told apart by what precedes its first record: Bitwarden
  // writes its folders before its items.
  bool told = input.rereadable, refused = false;
  FileBytes bytes{input};
  std::size_t number = 0;
  const RecordBuilder* builder = nullptr;
  RecordBuilder read(bytes, [&](Json& item) {
    if (!told) {
      told = true;
      refused = !KindOf(builder->Root(), true, own, file);
      if (!own) folders = FoldersOf(builder->Root());
    }
    if (refused) return;
    ImportRecord record;
    record.where = "record " + std::to_string(++number);
    if (own) {
      OwnRecord(item, record);
    } else {
      BitwardenRecord(item, folders, record, file);
    }
    sink(record);
  });
  builder = &read;
  // For a file this fails only when it changed since it was checked.
  const bool whole = Parse(input, read, bytes, file);
  if (whole && !told) KindOf(read.Root(), read.HasRecords(), own, file);
}

#include "tools/csv.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// libcsv keeps the field being read in a buffer of its own, which it asks
// to grow by a small block at a time. These let it grow geometrically, so
// that a long field costs linear time, refuse to pass kMaxCsvCell (libcsv
// then fails with CSV_ENOMEM), and free it without leaving copies of the
// values behind.
void* WipingRealloc(void* old, std::size_t size) {
  if (size > kMaxCsvCell + 1) return nullptr;
  const std::size_t had = old == nullptr ? 0 : malloc_usable_size(old);
  if (size <= had) return old;
  void* fresh = std::malloc(std::clamp(2 * had, size, kMaxCsvCell + 1));
  if (fresh == nullptr || old == nullptr) return fresh;
  std::memcpy(fresh, old, had);
  WipeBytes(old, had);
  std::free(old);
  return fresh;
}

void WipingFree(void* p) {
  if (p == nullptr) return;
  WipeBytes(p, malloc_usable_size(p));
  std::free(p);
}

// Spaces belong to the field (libcsv trims them by default).
int NoSpace(unsigned char) { return 0; }

bool IsBlank(std::string_view line) { return line == "\n" || line == "\r"; }

}  // namespace

CsvReader::CsvReader(std::function<void(CsvRow&)> on_row) : on_row_(std::move(on_row)) { Begin(); }

CsvReader::~CsvReader() { csv_free(&parser_); }

void CsvReader::Begin() {
  csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI);
  csv_set_space_func(&parser_, NoSpace);
  csv_set_realloc_func(&parser_, WipingRealloc);
  csv_set_free_func(&parser_, WipingFree);
}

void CsvReader::OnField(void* data, std::size_t len, void* self) {
  auto& r = *static_cast<CsvReader*>(self);
  if (!r.row_.error.empty()) return;
  r.row_bytes_ += len;
  if (r.row_.cells.size() == r.max_cells_ || r.row_bytes_ > kMaxCsvRow) {
    r.row_.cells.clear();
    r.row_.error = r.row_bytes_ > kMaxCsvRow
                       ? "a row longer than " + std::to_string(kMaxCsvRow >> 20) + " MiB"
                       : "more than " + std::to_string(r.max_cells_) + " fields";
    return;
  }
  r.row_.cells.emplace_back(static_cast<const char*>(data), len);
}

void CsvReader::OnRowEnd(int, void* self) {
  auto& r = *static_cast<CsvReader*>(self);
  r.on_row_(r.row_);
  r.row_ = {};
  r.row_bytes_ = 0;
  r.between_rows_ = true;
}

// Hands over the row being read as bad and starts afresh at the next line.
void CsvReader::Fail(std::string error) {
  row_.cells.clear();
  row_.error = std::move(error);
  on_row_(row_);
  row_ = {};
  row_bytes_ = 0;
  between_rows_ = true;
  csv_free(&parser_);
  Begin();
}

void CsvReader::Feed(std::string_view text) {
  // Fed to libcsv up to one line break at a time, so that every row knows
  // where it began.
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view piece = text.substr(0, end == text.npos ? text.size() : end + 1);
    text.remove_prefix(piece.size());
    // The LF of a CR LF, even one split between two pieces of text, ends
    // the line its CR ended already.
    const bool line_ends = piece.back() == '\r' || (piece.back() == '\n' && !(piece.size() == 1 && after_cr_));
    after_cr_ = piece.back() == '\r';
    if (skipping_) {
      skipping_ = !line_ends;
    } else {
      if (between_rows_ && !IsBlank(piece)) {
        row_.line = line_;
        between_rows_ = false;
      }
      if (csv_parse(&parser_, piece.data(), piece.size(), OnField, OnRowEnd, this) !=
          piece.size()) {
        const bool too_long = csv_error(&parser_) == CSV_ENOMEM;
        row_.line = line_;
        Fail(too_long ? "a value longer than " + std::to_string(kMaxCsvCell >> 20) + " MiB"
                      : "bad quoting");
        skipping_ = !line_ends;
      }
    }
    if (line_ends) ++line_;
  }
}

void CsvReader::Finish() {
  if (skipping_) return;
  if (csv_fini(&parser_, OnField, OnRowEnd, this) != 0) Fail("quoted field not closed");
}

std::vector<CsvRow> ReadCsv(std::string_view text) {
  std::vector<CsvRow> rows;
  CsvReader reader([&rows](CsvRow& row) { rows.push_back(std::move(row)); });
  reader.Feed(text);
  reader.Finish();
  return rows;
}

Secret CsvLine(const std::vector<std::string_view>& cells) {
  Secret line;
  for (std::string_view cell : cells) {
    if (!line.empty()) line.push_back(',');
    const std::size_t start = line.size();
    line.resize(start + csv_write(nullptr, 0, cell.data(), cell.size()));
    csv_write(line.data() + start, line.size() - start, cell.data(), cell.size());
  }
  return line;
}

#include "tools/csv.h"

#include <csv.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// libcsv keeps the field being read in a buffer of its own; these let it
// grow and free that buffer without leaving copies of the values behind.
void* WipingRealloc(void* old, std::size_t size) {
  void* fresh = std::malloc(size);
  if (fresh == nullptr || old == nullptr) return fresh;
  const std::size_t had = malloc_usable_size(old);
  std::memcpy(fresh, old, had < size ? had : size);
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

// The state of one reading, shared with libcsv's callbacks.
struct Reader {
  csv_parser parser;
  std::vector<CsvRow> rows;
  CsvRow row;
  bool between_rows = true;  // the next byte that is not a line break begins a row
};

void OnField(void* data, std::size_t len, void* self) {
  auto& r = *static_cast<Reader*>(self);
  r.row.cells.emplace_back(static_cast<const char*>(data), len);
}

void OnRowEnd(int, void* self) {
  auto& r = *static_cast<Reader*>(self);
  r.rows.push_back(std::move(r.row));
  r.row = {};
  r.between_rows = true;
}

void BeginParsing(Reader& r) {
  csv_init(&r.parser, CSV_STRICT | CSV_STRICT_FINI);
  csv_set_space_func(&r.parser, NoSpace);
  csv_set_realloc_func(&r.parser, WipingRealloc);
  csv_set_free_func(&r.parser, WipingFree);
}

// Drops the row being read as bad and starts afresh.
void Fail(Reader& r, std::string error) {
  r.row.cells.clear();
  r.row.error = std::move(error);
  r.rows.push_back(std::move(r.row));
  r.row = {};
  r.between_rows = true;
  csv_free(&r.parser);
  BeginParsing(r);
}

bool IsBlank(std::string_view line) { return line == "\n" || line == "\r\n"; }

}  // namespace

std::vector<CsvRow> ReadCsv(std::string_view text) {
  Reader r;
  BeginParsing(r);
  // Fed one line at a time, so that every row knows where it began.
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl == text.npos ? text.size() : nl + 1);
    text.remove_prefix(line.size());
    if (r.between_rows && !IsBlank(line)) {
      r.row.line = number;
      r.between_rows = false;
    }
    if (csv_parse(&r.parser, line.data(), line.size(), OnField, OnRowEnd, &r) != line.size()) {
      r.row.line = number;
      Fail(r, "bad quoting");
    }
  }
  if (csv_fini(&r.parser, OnField, OnRowEnd, &r) != 0) Fail(r, "quoted field not closed");
  csv_free(&r.parser);
  return std::move(r.rows);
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

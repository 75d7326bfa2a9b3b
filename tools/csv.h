// CSV as RFC 4180 has it, read and written through libcsv: fields separated
// by commas, quoted when they hold a comma, a quote or a line break, quotes
// doubled inside. Values may be secrets, so every buffer is wiped.
#pragma once

#include <csv.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "store/layout.h"

// Bounds on one row, so that a hostile file cannot make a row of any size:
// no cell longer than the store could keep, no row longer than a few.
inline constexpr std::size_t kMaxCsvCell = kMaxFieldFile;
inline constexpr std::size_t kMaxCsvCells = 64;
inline constexpr std::size_t kMaxCsvRow = std::size_t{64} << 20;

// One row of a CSV text: its cells, or why it could not be read.
struct CsvRow {
  std::size_t line = 0;  // where the row begins, counting from 1
  std::vector<Secret> cells;
  std::string error;  // not empty for a row that was not read
};

// Reads CSV fed in pieces of any size and hands over each row as soon as it
// ends; memory stays within one row. A line ends at LF, CR LF or a lone CR
// (as old Mac files have it), so every row knows its line. Empty lines are
// skipped. A row with bad quoting, a cell longer than kMaxCsvCell, more
// than kMaxCsvRow bytes or more cells than the limit (kMaxCsvCells, or
// that of LimitCells) is handed over with an error as soon as it is seen,
// and reading goes on at the next line.
class CsvReader {
 public:
  explicit CsvReader(std::function<void(CsvRow&)> on_row);
  ~CsvReader();
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  void Feed(std::string_view text);
  // The end of the text: hands over a last row without its line break.
  void Finish();
  // Rows from now on may have at most `cells` cells (up to kMaxCsvCells).
  void LimitCells(std::size_t cells) { max_cells_ = std::min(cells, kMaxCsvCells); }

 private:
  static void OnField(void* data, std::size_t len, void* self);
  static void OnRowEnd(int, void* self);
  void Begin();
  void Fail(std::string error);

  std::function<void(CsvRow&)> on_row_;
  csv_parser parser_;
  CsvRow row_;
  std::size_t row_bytes_ = 0;
  std::size_t max_cells_ = kMaxCsvCells;
  std::size_t line_ = 1;
  bool after_cr_ = false;     // the last byte fed was a CR: an LF now ends no further line
  bool between_rows_ = true;  // the next byte that is not a line break begins a row
  bool skipping_ = false;     // after a failure: dropping the rest of the line
};

// All rows of text, as CsvReader reads them.
std::vector<CsvRow> ReadCsv(std::string_view text);

// One CSV line, without its line break: every cell quoted.
Secret CsvLine(const std::vector<std::string_view>& cells);

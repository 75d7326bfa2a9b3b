// CSV as RFC 4180 has it, read and written through libcsv: fields separated
// by commas, quoted when they hold a comma, a quote or a line break, quotes
// doubled inside. Values may be secrets, so every buffer is wiped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/secret.h"

// One row of a CSV text: its cells, or why it could not be read.
struct CsvRow {
  std::size_t line = 0;       // where the row begins, counting from 1
  std::vector<Secret> cells;
  std::string error;          // not empty for a row that was not read
};

// Splits text into rows. Empty lines are skipped. A row with bad quoting is
// returned with an error and reading goes on at the next line.
std::vector<CsvRow> ReadCsv(std::string_view text);

// One CSV line, without its line break: every cell quoted.
Secret CsvLine(const std::vector<std::string_view>& cells);

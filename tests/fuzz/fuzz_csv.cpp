// CSV round trip: cells (the input split at NUL bytes) written as one line
// by CsvLine read back by ReadCsv as exactly one row of the same cells.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tools/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> cells;
  for (;;) {
    const std::size_t nul = in.find('\0');
    cells.push_back(in.substr(0, nul));
    if (nul == in.npos) break;
    in.remove_prefix(nul + 1);
  }
  if (cells.size() > kMaxCsvCells) return 0;
  const std::vector<CsvRow> rows = ReadCsv(CsvLine(cells));
  if (rows.size() != 1 || !rows[0].error.empty() || rows[0].cells.size() != cells.size()) abort();
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (rows[0].cells[i] != cells[i]) abort();
  return 0;
}

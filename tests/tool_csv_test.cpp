// The CSV reader and writer behind import and export.
#include "tools/csv.h"

#include <gtest/gtest.h>

namespace {

// Each row as its line, then its cells joined by "|", or "!" and its error.
std::vector<std::string> Flat(const std::vector<CsvRow>& rows) {
  std::vector<std::string> out;
  for (const CsvRow& row : rows) {
    std::string s = std::to_string(row.line) + ":";
    if (!row.error.empty()) s += "!" + row.error;
    for (std::size_t i = 0; i < row.cells.size(); ++i)
      s.append(i ? "|" : "").append(row.cells[i]);
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> Flat(std::string_view text) { return Flat(ReadCsv(text)); }

// The rows of text fed one byte at a time, so that every line break falls
// between two pieces, a CR LF too.
std::vector<std::string> FlatByteByByte(std::string_view text) {
  std::vector<CsvRow> rows;
  CsvReader reader([&rows](CsvRow& row) { rows.push_back(std::move(row)); });
  for (char c : text) reader.Feed(std::string_view(&c, 1));
  reader.Finish();
  return Flat(rows);
}

// Rows as RFC 4180 reads them; a row with bad quoting fails alone and
// reading goes on.
TEST(ReadCsv, Rows) {
  struct Case {
    std::string_view text;
    std::vector<std::string> rows;
  } const cases[] = {
      {"a,b\nc,d\n", {"1:a|b", "2:c|d"}},
      {"a,b\r\nc,d", {"1:a|b", "2:c|d"}},  // CR LF; last line without a line break
      {" a , b \n", {"1: a | b "}},         // spaces belong to the field
      {"\"x,y\",\"say \"\"hi\"\"\"\n", {"1:x,y|say \"hi\""}},
      {"\"two\nlines\",z\nnext,row\n", {"1:two\nlines|z", "3:next|row"}},
      {"a,\n,\n", {"1:a|", "2:|"}},
      {"a\n\n\r\nb\n", {"1:a", "4:b"}},     // empty lines are skipped
      {"", {}},
      {"a,b\"c\nd,e\n", {"1:!bad quoting", "2:d|e"}},
      {"\"a\"b,c\nd,e\n", {"1:!bad quoting", "2:d|e"}},
      {"ok,1\n\"open,2\n", {"1:ok|1", "2:!quoted field not closed"}},
      // Lines that end in a lone CR: each row on its own line, and a bad
      // one fails alone.
      {"a,b\rc,d\r", {"1:a|b", "2:c|d"}},
      {"a,b\"c\rd,e\rf,g", {"1:!bad quoting", "2:d|e", "3:f|g"}},
      {"\"two\rlines\",z\r\rnext,row\r", {"1:two\rlines|z", "4:next|row"}},
      {"a\r\nb\rc\nd", {"1:a", "2:b", "3:c", "4:d"}},  // mixed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Flat(c.text), c.rows) << c.text;
    EXPECT_EQ(FlatByteByByte(c.text), c.rows) << c.text;
  }
}

// A row fails as soon as it has more cells than allowed, or more bytes
// than kMaxCsvRow, before the rest of it is kept; the next row is read.
TEST(ReadCsv, RowBounds) {
  std::vector<CsvRow> rows;
  CsvReader reader([&rows](CsvRow& row) { rows.push_back(std::move(row)); });
  reader.LimitCells(3);
  reader.Feed("a,b,c\na,b,c,d\n");
  reader.LimitCells(kMaxCsvCells);
  const std::string cell(kMaxCsvCell, 'x');
  for (std::size_t i = 0; i * kMaxCsvCell <= kMaxCsvRow; ++i) reader.Feed(i ? "," + cell : cell);
  reader.Feed("\nlast\n");
  reader.Finish();
  EXPECT_EQ(Flat(rows), (std::vector<std::string>{"1:a|b|c", "2:!more than 3 fields",
                                                  "3:!a row longer than 64 MiB", "4:last"}));
}

TEST(CsvLine, QuotesEveryCellAndReadsBack) {
  const std::vector<std::string_view> cells{"plain", "", "com,ma", "quo\"te", "line\nbreak", " sp "};
  const Secret line = CsvLine(cells);
  EXPECT_EQ(line, "\"plain\",\"\",\"com,ma\",\"quo\"\"te\",\"line\nbreak\",\" sp \"");
  const std::vector<CsvRow> rows = ReadCsv(line);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(rows[0].cells.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(rows[0].cells[i], cells[i]);
}

}  // namespace

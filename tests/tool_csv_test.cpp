// The CSV reader and writer behind import and export.
#include "tools/csv.h"

#include <gtest/gtest.h>

namespace {

// Each row as its line, then its cells joined by "|", or "!" and its error.
std::vector<std::string> Flat(std::string_view text) {
  std::vector<std::string> out;
  for (const CsvRow& row : ReadCsv(text)) {
    std::string s = std::to_string(row.line) + ":";
    if (!row.error.empty()) s += "!" + row.error;
    for (std::size_t i = 0; i < row.cells.size(); ++i)
      s.append(i ? "|" : "").append(row.cells[i]);
    out.push_back(s);
  }
  return out;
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
  };
  for (const Case& c : cases) EXPECT_EQ(Flat(c.text), c.rows) << c.text;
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

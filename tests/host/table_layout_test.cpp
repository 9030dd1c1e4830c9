// The table viewer's renderings of a grid built by hand: the text table lines up labels of any
// script, the page and the CSV show labels without their level dots.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "voqhost/table_viewer.h"

namespace {

TableHeader header(const std::string& text, int depth, int first, int span = 1) {
  TableHeader h;
  h.text = text;
  h.depth = depth;
  h.first = first;
  h.span = span;
  return h;
}

// One row level and one column level: rows `rows`, columns `columns`, cells numbered.
TableGrid grid_of(const std::vector<std::string>& rows, const std::vector<std::string>& columns) {
  TableGrid grid;
  grid.row_depth = 1;
  grid.column_depth = 1;
  grid.row_titles = {"ORG"};
  for (std::size_t c = 0; c < columns.size(); ++c) grid.column_headers.push_back(header(columns[c], 0, c));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    grid.row_headers.push_back(header(rows[r], 0, r));
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < columns.size(); ++c) cells.push_back(std::to_string(10 * (r + 1) + c));
    grid.cells.push_back(cells);
    grid.text_cells.emplace_back(columns.size(), false);
    grid.styles.emplace_back(columns.size());
  }
  return grid;
}

// The number of characters (not bytes) before the first '|' of each line that has one.
std::vector<std::size_t> bar_positions(const std::string& text) {
  std::vector<std::size_t> at;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::size_t shown = 0;
    for (char c : line) {
      if (c == '|' || c == '+') break;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++shown;
    }
    if (line.find_first_of("|+") != std::string::npos) at.push_back(shown);
  }
  return at;
}

TEST(TableLayout, TextTableLinesUpLabelsByTheCharactersTheyShow) {
  // "Gruppe Ö" is 8 characters in 9 bytes, "Ünïcødé €" 9 characters in 14.
  const TableGrid grid = grid_of({"Gruppe Ö", "Ünïcødé €", "Total"}, {"Q1", "Q2"});
  const std::string text = host_table_text(grid);
  const std::vector<std::size_t> bars = bar_positions(text);
  ASSERT_EQ(bars.size(), 5u) << text;  // the title line, the rule and three rows
  for (std::size_t at : bars) EXPECT_EQ(at, 10u) << text;
  EXPECT_NE(text.find("Gruppe Ö  | "), std::string::npos) << text;
}

TEST(TableLayout, PageAndCsvShowLabelsWithoutTheirLevelDots) {
  // Under INDICATOR a label begins with its expand indicator (">  ", "<< " or three blanks).
  const TableGrid grid = grid_of({"   ..Sales", ">  .Group", "<< Total", "..Cost"}, {"..Q1 2024", ".Year"});
  const std::string html = host_table_html(grid, "T");
  EXPECT_NE(html.find("padding-left:38px;\">Sales</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("padding-left:22px;\">&gt;  Group</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("<th rowspan=\"1\">&lt;&lt; Total</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("padding-left:38px;\">Cost</th>"), std::string::npos) << html;
  EXPECT_NE(html.find("padding-left:38px;\">Q1 2024</th>"), std::string::npos) << html;
  EXPECT_EQ(html.find(".."), std::string::npos) << html;

  const std::string csv = host_table_csv(grid);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "ORG,Q1 2024,Year") << csv;
  // Row labels keep their dots, as on the screen: they are the only sign of a row's level there.
  EXPECT_NE(csv.find("\n..Cost,40,41\n"), std::string::npos) << csv;
  EXPECT_NE(host_table_text(grid).find("..Q1 2024"), std::string::npos);
}

}  // namespace

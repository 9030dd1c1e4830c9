// What the table viewer's renderings share (table_text.cpp, table_html.cpp, table_csv.cpp).
#pragma once

#include <string>
#include <vector>

#include "voqhost/table_viewer.h"

namespace voq::host::table {

// Every position of the grid laid out as the text table shows it: header rows, then a row per table
// row; header columns, then a column per table column. *right_out (when given) tells the numbers.
// Column labels keep their level dots, or (column_dots false) stand without them.
std::vector<std::vector<std::string>> grid_positions(const TableGrid& grid,
                                                     std::vector<std::vector<bool>>* right_out,
                                                     bool column_dots = true);

// A header label as the page and the CSV show it: the level dots that follow its expand indicator
// (">  " or "<< ", blanks for none, under INDICATOR) taken off, and the level they gave.
struct UndottedLabel {
  std::string text;
  int level = 0;
};
UndottedLabel undotted(const std::string& label);

}  // namespace voq::host::table

// The table viewer's CSV: the heading on its first line, then the grid laid out as the text table,
// texts without their padding blanks and the column heads without their level dots.
#include <string>
#include <vector>

#include "table_render.h"
#include "voqhost/csv.h"
#include "voqhost/table_viewer.h"

std::string host_table_csv(const TableGrid& grid) {
  std::string csv;
  if (const std::string heading = host_table_heading(grid); !heading.empty()) {
    host_csv_put_text(&csv, heading, ',');
    csv += "\n";
  }
  // The column heads without their level dots: a spreadsheet reads them as the columns' names.
  for (const std::vector<std::string>& line : voq::host::table::grid_positions(grid, nullptr, false)) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      const std::size_t first = line[c].find_first_not_of(' ');
      const std::string text = first == std::string::npos
                                   ? std::string()
                                   : line[c].substr(first, line[c].find_last_not_of(' ') + 1 - first);
      if (c > 0) csv += ',';
      host_csv_put_text(&csv, text, ',');
    }
    csv += "\n";
  }
  return csv;
}

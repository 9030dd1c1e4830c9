// The table viewer's text table: header labels left, numbers right, lined up by the characters
// they show, the row labels apart from the cells by a bar.
#include <algorithm>
#include <string>
#include <vector>

#include "table_render.h"
#include "voqhost/table_viewer.h"

namespace voq::host::table {

std::vector<std::vector<std::string>> grid_positions(const TableGrid& grid,
                                                     std::vector<std::vector<bool>>* right_out,
                                                     bool column_dots) {
  // Each side keeps at least one header line even at depth 0, so out[0] exists for a grid without
  // rows and the bar has a column to its left.
  const int header_columns = std::max(grid.row_depth, 1);
  const int columns = grid.columns();
  const int rows = static_cast<int>(grid.cells.size());
  const int header_rows = std::max(grid.column_depth, 1);
  // The text of every position of the full grid.
  std::vector<std::vector<std::string>> out(
      static_cast<std::size_t>(header_rows + rows),
      std::vector<std::string>(static_cast<std::size_t>(header_columns + columns)));
  std::vector<std::vector<bool>> right(out.size(), std::vector<bool>(out[0].size(), false));
  // Column titles go down the last header column and row titles along the last header row. Both
  // reach the cell where these cross, and the row title, written second, wins: with one level on
  // each side only the row title shows.
  for (std::size_t n = 0; n < grid.column_titles.size(); ++n)
    out[n][static_cast<std::size_t>(header_columns - 1)] = grid.column_titles[n];
  for (std::size_t d = 0; d < grid.row_titles.size(); ++d)
    out[static_cast<std::size_t>(header_rows - 1)][d] = grid.row_titles[d];
  // A header fills only the first of the positions it spans, and the others stay empty. With one
  // header column, a label whose first is 2 lands in position 3.
  for (const TableHeader& h : grid.column_headers)
    if (h.depth < header_rows)
      out[static_cast<std::size_t>(h.depth)][static_cast<std::size_t>(header_columns + h.first)] =
          column_dots ? h.text : undotted(h.text).text;
  for (const TableHeader& h : grid.row_headers)
    if (h.depth < header_columns)
      out[static_cast<std::size_t>(header_rows + h.first)][static_cast<std::size_t>(h.depth)] = h.text;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      out[static_cast<std::size_t>(header_rows + r)][static_cast<std::size_t>(header_columns + c)] =
          grid.cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      // Cells marked as text stay left and the rest go right. Header positions keep their initial
      // false, so they stand left as well.
      right[static_cast<std::size_t>(header_rows + r)][static_cast<std::size_t>(header_columns + c)] =
          !grid.text_cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    }
  if (right_out != nullptr) *right_out = std::move(right);
  return out;
}

}  // namespace voq::host::table

namespace {

// The characters a text shows: its UTF-8 sequences, each counted once (not its bytes).
std::size_t shown_width(const std::string& s) {
  // Continuation bytes have the bit pattern 10xxxxxx. Leaving them out counts a sequence by its
  // first byte, so a two-byte letter counts as 1.
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string pad(const std::string& s, std::size_t width, bool right) {
  const std::size_t shown = shown_width(s);
  // The sizes are unsigned, so this test also keeps width - shown from wrapping round below zero.
  if (shown >= width) return s;
  return right ? std::string(width - shown, ' ') + s : s + std::string(width - shown, ' ');
}

}  // namespace

std::string host_table_text(const TableGrid& grid) {
  const int header_columns = std::max(grid.row_depth, 1);
  const int header_rows = std::max(grid.column_depth, 1);
  std::vector<std::vector<bool>> right;
  const std::vector<std::vector<std::string>> out = voq::host::table::grid_positions(grid, &right);
  std::vector<std::size_t> widths(out[0].size(), 0);
  // Widths come from the whole grid, headers included, before any line is written, since a later
  // row may hold the widest text.
  for (const auto& line : out)
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], shown_width(line[c]));
  std::string text;
  if (const std::string heading = host_table_heading(grid); !heading.empty()) text += heading + "\n\n";
  for (std::size_t r = 0; r < out.size(); ++r) {
    std::string line;
    for (std::size_t c = 0; c < out[r].size(); ++c) {
      if (c > 0) line += c == static_cast<std::size_t>(header_columns) ? " | " : "  ";
      line += pad(out[r][c], widths[c], right[r][c]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
    if (r + 1 == static_cast<std::size_t>(header_rows)) {
      std::string rule;
      for (std::size_t c = 0; c < widths.size(); ++c) {
        // These pieces are as long as the separators of the lines above, three characters at the
        // bar and two elsewhere, so the plus stands under the bar.
        if (c > 0) rule += c == static_cast<std::size_t>(header_columns) ? "-+-" : "--";
        rule += std::string(widths[c], '-');
      }
      text += rule + "\n";
    }
  }
  return text;
}

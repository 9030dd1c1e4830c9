// The host's table viewer: draws the current table of a table model (the Consolidation Model or the
// ZELL Model) through the viewer protocol alone (viewer_blocks.h): it attaches a viewer object,
// walks the column and row headers with the extent and information queries (the Consolidation
// Model's header-shape and corner queries), asks for the cells of each row with _GET_DATA_, and
// detaches. The grid it builds prints as aligned text or as a standalone HTML page, the page with the
// display attributes the model answered (font weight and style, colours, borders).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HostObject;

// The display attributes of one cell as the model answered them; empty texts and 0 codes = none.
struct TableBorder {
  int style = 0;  // 1 solid, 2 dotted, 3 dashed, 5 double
  int width = 0;  // 1 thin, 2 normal, 3 thick
  std::string color;
};
struct TableStyle {
  std::string color;
  std::string background;
  bool bold = false;
  bool italic = false;
  TableBorder top, left, right, bottom;  // only the sides the model set
  bool empty() const;
};

struct TableHeader {
  std::string text;
  TableStyle style;
  int depth = 0;  // 0-based level
  int first = 0;  // first leaf (column or row) it spans
  int span = 1;   // leaves spanned
};

struct TableGrid {
  // What the table shows: the FDB or database it reads (with its description, when it has one),
  // and the member each dimension off the axes stands at ({dimension, member}; a ZELL table's
  // statistic and analysis variable held off the axes as one entry {"SUM of AMOUNT", ""}).
  std::string source;
  std::string description;
  std::vector<std::pair<std::string, std::string>> held;
  // The title of the class leading the columns where the corner cannot show it (one column level
  // beside row titles); empty otherwise.
  std::string column_class;
  double multiplier = 1;  // the table's multiplier: the figures are the values times it
  int column_depth = 0;   // header rows
  int row_depth = 0;      // header columns
  std::vector<TableHeader> column_headers;
  std::vector<TableHeader> row_headers;
  std::vector<std::string> column_titles;       // per header row (class of that column level), may be empty
  std::vector<std::string> row_titles;          // per header column (class of that row level)
  std::vector<std::vector<std::string>> cells;  // rows x columns
  std::vector<std::vector<bool>> text_cells;    // cells shown left-justified (texts, not numbers)
  std::vector<std::vector<TableStyle>> styles;  // rows x columns
  std::vector<TableStyle> column_title_styles;  // as column_titles
  std::vector<TableStyle> row_title_styles;     // as row_titles
  int columns() const { return cells.empty() ? 0 : static_cast<int>(cells[0].size()); }
};

// What a table model tells the viewer beyond the viewer protocol: its module registers it for its
// class when it binds. The viewer uses the entry of the model's class or of its nearest parent
// that has one; without one it reads the heading through the Consolidation Model's queries and
// shows class titles as the model answers them.
struct TableModelFacts {
  // Fills the heading's facts of grid (source, description, held and, when column_title_hidden,
  // column_class); called once the cells are read and the viewer is detached.
  void (*read_heading)(HostObject* model, TableGrid* grid, bool column_title_hidden) = nullptr;
  // The words a class title of the corner shows; empty: the title as the model answered it.
  std::string (*title_words)(const std::string& title) = nullptr;
};
// Registers (or replaces) the facts of the class class_name (compared ignoring case).
void host_table_facts_register(std::string_view class_name, const TableModelFacts& facts);

// Draws the model's current table into grid. 0, or the failing method's status with *error saying
// which request failed.
int host_table_view(HostObject* model, TableGrid* grid, std::string* error);

// The grid as an aligned text table (headers left, numbers right) and as a standalone HTML page,
// both under a heading that names the source, the held members, the column class where the corner
// does not show it and the scale of the figures when the table has a multiplier ("figures in
// thousands" for 0.001): "OUT.SALESZ: SUM of AMOUNT, YEAR 2024; columns by CHANNEL". The page's
// heading names the source by its description when it has one.
std::string host_table_heading(const TableGrid& grid);
std::string host_table_text(const TableGrid& grid);
std::string host_table_html(const TableGrid& grid, const std::string& title);
// The grid as CSV: the heading on the first line (when there is one), then the header rows and a
// line per row, laid out as the text table (texts without their padding blanks).
std::string host_table_csv(const TableGrid& grid);

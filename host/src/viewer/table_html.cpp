// The table viewer's HTML page: a standalone page whose labels are indented by their level instead
// of their level dots, with the display attributes the model answered as CSS.
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "table_render.h"
#include "voqhost/table_viewer.h"

namespace voq::host::table {

UndottedLabel undotted(const std::string& label) {
  std::size_t start = 0;
  for (const char* indicator : {">  ", "<< ", "   "})
    if (label.compare(0, 3, indicator) == 0) start = 3;
  const std::size_t dots = std::min(label.find_first_not_of('.', start), label.size());
  const std::string indicator = label.substr(0, start).find_first_not_of(' ') == std::string::npos
                                    ? std::string()
                                    : label.substr(0, start);
  return {indicator + label.substr(dots), static_cast<int>(dots - start)};
}

}  // namespace voq::host::table

namespace {

using voq::host::table::undotted;
using voq::host::table::UndottedLabel;

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A colour text as CSS: "CX" followed by six hex digits is an RGB value, anything else a colour
// name of letters and digits (other characters are dropped, so no text reaches the page's CSS as
// it stands).
std::string css_color(const std::string& text) {
  std::string name;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) != 0)
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() == 8 && name.compare(0, 2, "cx") == 0 &&
      std::all_of(name.begin() + 2, name.end(),
                  [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
    return "#" + name.substr(2);
  return name;
}

std::string css_border(const char* side, const TableBorder& b) {
  const char* style = b.style == 2 ? "dotted" : b.style == 3 ? "dashed" : b.style == 5 ? "double" : "solid";
  const int pixels = b.width > 0 ? b.width : 1;
  const std::string color = css_color(b.color);
  return std::string("border-") + side + ":" + std::to_string(b.style == 5 ? std::max(pixels, 3) : pixels) +
         "px " + style + " " + (color.empty() ? "black" : color) + ";";
}

// The style attribute of a cell (empty when the model set nothing).
std::string style_attribute(const TableStyle& s, int indent = 0) {
  std::string css;
  if (indent > 0) css += "padding-left:" + std::to_string(6 + 16 * indent) + "px;";
  if (const std::string c = css_color(s.color); !c.empty()) css += "color:" + c + ";";
  if (const std::string c = css_color(s.background); !c.empty()) css += "background-color:" + c + ";";
  if (s.bold) css += "font-weight:bold;";
  if (s.italic) css += "font-style:italic;";
  const std::pair<const char*, const TableBorder*> sides[] = {
      {"top", &s.top}, {"left", &s.left}, {"right", &s.right}, {"bottom", &s.bottom}};
  for (const auto& [name, b] : sides)
    if (b->style != 0) css += css_border(name, *b);
  return css.empty() ? std::string() : " style=\"" + css + "\"";
}

// Per header (walk order: each header before the headers below it), whether it is a leaf. A row
// whose leaf stands above the deepest level (rows below an expansion or an explode are deeper than
// the others) spans the levels below it, so that every row of the page has as many cells as the
// header and each value stays under its column.
std::vector<bool> leaf_headers(const std::vector<TableHeader>& headers) {
  std::vector<bool> leaf(headers.size());
  for (std::size_t i = 0; i < headers.size(); ++i)
    leaf[i] = i + 1 == headers.size() || headers[i + 1].depth <= headers[i].depth;
  return leaf;
}

}  // namespace

std::string host_table_html(const TableGrid& grid, const std::string& title) {
  const int header_columns = std::max(grid.row_depth, 1);
  const int header_rows = std::max(grid.column_depth, 1);
  const std::vector<bool> row_leaf = leaf_headers(grid.row_headers);
  const std::string heading = host_table_heading(grid);
  const std::string page_title = heading.empty() ? title : title + ": " + heading;
  // The page's heading names the source by its description when it has one.
  TableGrid described;
  described.source = grid.description;
  described.held = grid.held;
  described.column_class = grid.column_class;
  described.multiplier = grid.multiplier;
  const std::string page_heading = grid.description.empty() ? heading : host_table_heading(described);
  std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                     escape(page_title) +
                     "</title>\n<style>\ntable{border-collapse:collapse;font-family:sans-serif}\n"
                     "h1{font-size:1.2em;font-weight:600;margin:0 0 0.6em}\n"
                     "th,td{border:1px solid #999;padding:2px "
                     "6px;white-space:nowrap}\nth{background:#eee}\ntbody th{text-align:left}\n"
                     "td.n{text-align:right}\ntd.t{text-align:left}\n</style>\n</head>\n<body>\n";
  html += "<h1 id=\"heading\">" + escape(page_heading.empty() ? title : page_heading) +
          "</h1>\n<table id=\"table\">\n<thead>\n";
  for (int n = 0; n < header_rows; ++n) {
    html += "<tr>";
    for (int d = 0; d < header_columns; ++d) {
      std::string text;
      TableStyle style;
      if (d == header_columns - 1 && n < static_cast<int>(grid.column_titles.size())) {
        text = grid.column_titles[static_cast<std::size_t>(n)];
        if (static_cast<std::size_t>(n) < grid.column_title_styles.size())
          style = grid.column_title_styles[static_cast<std::size_t>(n)];
      }
      if (n == header_rows - 1 && d < static_cast<int>(grid.row_titles.size())) {
        text = grid.row_titles[static_cast<std::size_t>(d)];
        if (static_cast<std::size_t>(d) < grid.row_title_styles.size())
          style = grid.row_title_styles[static_cast<std::size_t>(d)];
      }
      html += "<th class=\"title\"" + style_attribute(style) + ">" + escape(text) + "</th>";
    }
    bool any = false;
    for (const TableHeader& h : grid.column_headers) {
      if (h.depth != n) continue;
      any = true;
      const UndottedLabel label = undotted(h.text);
      html += "<th colspan=\"" + std::to_string(h.span) + "\"" + style_attribute(h.style, label.level) + ">" +
              escape(label.text) + "</th>";
    }
    if (!any && n == 0)
      for (int c = 0; c < grid.columns(); ++c) html += "<th></th>";
    html += "</tr>\n";
  }
  html += "</thead>\n<tbody>\n";
  for (std::size_t r = 0; r < grid.cells.size(); ++r) {
    html += "<tr>";
    bool any = false;
    for (std::size_t i = 0; i < grid.row_headers.size(); ++i) {
      const TableHeader& h = grid.row_headers[i];
      if (h.first != static_cast<int>(r) || h.depth >= header_columns) continue;
      any = true;
      const std::string columns = row_leaf[i] && h.depth < header_columns - 1
                                      ? " colspan=\"" + std::to_string(header_columns - h.depth) + "\""
                                      : "";
      // A member label's leading dots give its level: on the page it is indented instead (column
      // labels too).
      const UndottedLabel label = undotted(h.text);
      html += "<th rowspan=\"" + std::to_string(h.span) + "\"" + columns +
              style_attribute(h.style, label.level) + ">" + escape(label.text) + "</th>";
    }
    if (!any && grid.row_depth == 0) html += "<th></th>";
    for (std::size_t c = 0; c < grid.cells[r].size(); ++c)
      html +=
          std::string("<td class=\"") + (grid.text_cells[r][c] ? "t" : "n") + "\"" +
          (r < grid.styles.size() && c < grid.styles[r].size() ? style_attribute(grid.styles[r][c]) : "") +
          ">" + escape(grid.cells[r][c]) + "</td>";
    html += "</tr>\n";
  }
  html += "</tbody>\n</table>\n</body>\n</html>\n";
  return html;
}

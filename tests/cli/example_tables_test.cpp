// The example jobs whose tables are drawn: the ZELL sales example (its computed growth, the written
// table without its hidden row, the drill-down and the breakdown of a row, checked against sums computed
// here from examples/sales.csv), and table pages drawn by headless Chromium when it is installed.
#include "example_fixture.h"
#include "support/chromium.h"

namespace {

using namespace example_test;

// The ZELL example's computed value: the Growth column of the table of REGION by YEAR is the change
// of the sums of AMOUNT from 2024 to 2025 in per cent, computed here from examples/sales.csv.
TEST_F(Example, TheSalesTableShowsTheComputedGrowthOfEachRegion) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/sales.voq");
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::map<std::string, double>> sums;  // region (and Total) -> year -> sum
  auto sales = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "sales.csv");
  for (std::size_t i = 1; i < sales.size(); ++i) {
    const auto& r = sales[i];
    if (r.size() < 5 || r[4].empty() || r[4] == ".") continue;
    sums[r[0]][r[3]] += std::stod(r[4]);
    sums["Total"][r[3]] += std::stod(r[4]);
  }
  const std::size_t header = out.find("REGION | 2022");
  ASSERT_NE(header, std::string::npos) << out;
  std::istringstream table(out.substr(header));
  std::string line;
  std::getline(table, line);
  EXPECT_NE(line.find("Growth"), std::string::npos) << line;
  std::getline(table, line);  // the rule under the header
  std::set<std::string> seen;
  while (std::getline(table, line) && line.find('|') != std::string::npos) {
    std::istringstream fields(line);
    std::string region, bar, last;
    fields >> region >> bar;
    for (std::string field; fields >> field;) last = field;
    ASSERT_TRUE(sums.count(region)) << line;
    const double expected = (sums[region]["2025"] - sums[region]["2024"]) / sums[region]["2024"] * 100;
    EXPECT_NEAR(std::stod(last), expected, 0.051) << line;
    seen.insert(region);
  }
  EXPECT_EQ(seen.size(), sums.size()) << out;
}

// The page the table command wrote, opened in headless Chromium when it is installed: its DOM holds
// every label and cell of the printed grid, with the attributes the model gave them (the totals
// bold on a light background under a double rule).
TEST_F(Example, ThePnlPageRendersWithItsAttributes) {
  const std::string browser = installed_chromium();
  if (browser.empty()) GTEST_SKIP() << "Chromium is not installed";
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  auto [status, out] = run_in(dir_, "EX=examples/output examples/model.voq");
  ASSERT_EQ(status, 0) << out;
  const PrintedTable table = printed_table(out, "The consolidated P&L of the group, in thousands of euros:");
  ASSERT_FALSE(table.cells.empty()) << out;
  const fs::path page = dir_ / "examples" / "output" / "pnl.html";
  ASSERT_TRUE(fs::exists(page));
  const fs::path dom = dir_ / "dom.html";
  const std::string command = dump_dom_command(browser, page, dom, dir_ / "browser");
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dom);
  const std::string rendered((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The body rows of the table as the browser holds them, one per <tr>.
  std::vector<std::string> rows;
  const std::size_t body = rendered.find("<tbody>");
  ASSERT_NE(body, std::string::npos) << rendered;
  for (std::size_t at = rendered.find("<tr>", body); at != std::string::npos;
       at = rendered.find("<tr>", at + 1))
    rows.push_back(rendered.substr(at, rendered.find("</tr>", at) - at));
  ASSERT_EQ(rows.size(), table.cells.size()) << rendered;
  // The heading names the FDB and the members held off the axes; the labels stand without their
  // level dots, indented instead.
  EXPECT_NE(rendered.find("<h1 id=\"heading\">" + table.heading + "</h1>"), std::string::npos) << rendered;
  EXPECT_EQ(table.heading.rfind("EX.CONSOL: ORG ", 0), 0u) << table.heading;
  EXPECT_NE(table.heading.find(", CURRENCY "), std::string::npos) << table.heading;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string& label = table.row_labels[r];
    const std::size_t dots = std::min(label.find_first_not_of('.'), label.size());
    EXPECT_NE(rows[r].find(">" + label.substr(dots) + "</th>"), std::string::npos) << rows[r];
    EXPECT_EQ(rows[r].find("padding-left:") != std::string::npos, dots > 0) << rows[r];
    for (const std::string& cell : table.cells[r])
      EXPECT_NE(rows[r].find(">" + cell + "</td>"), std::string::npos) << cell << "\n" << rows[r];
  }
  const std::string total_style =
      "style=\"background-color:lightyellow;font-weight:bold;border-top:3px double black;";
  EXPECT_NE(rows[0].find(total_style), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("font-weight:bold;border-top:1px solid black;"), std::string::npos) << rows[1];
  // An account below the totals keeps only the rule its held group (ORG's top level) draws under
  // every cell.
  EXPECT_NE(rows[2].find("<td class=\"n\" style=\"border-bottom:1px solid gray;\">"), std::string::npos)
      << rows[2];
}

// Appended to a table page before Chromium draws it: writes into the page, as lines of a <pre
// id="layout">, how many grid columns each row of the table fills (header rows first, spans and
// the cells that spans carry down counted), every body cell whose centre does not stand under the
// column header of its position, and the number of body cells.
const char* const kLayoutScript = R"(<script>
(function () {
  const table = document.getElementById('table');
  const filled = [], widths = [];
  for (let r = 0; r < table.rows.length; ++r) {
    filled[r] = filled[r] || [];
    let c = 0;
    for (const cell of table.rows[r].cells) {
      while (filled[r][c]) ++c;
      for (let dr = 0; dr < cell.rowSpan; ++dr)
        for (let dc = 0; dc < cell.colSpan; ++dc) (filled[r + dr] = filled[r + dr] || [])[c + dc] = true;
      c += cell.colSpan;
    }
    widths.push(filled[r].length);
  }
  const bottom = table.tHead.getBoundingClientRect().bottom;
  const leaves = Array.from(table.tHead.querySelectorAll('th:not(.title)'))
                     .map(th => th.getBoundingClientRect())
                     .filter(b => Math.abs(b.bottom - bottom) < 1)
                     .sort((a, b) => a.left - b.left);
  const lines = ['widths ' + widths.join(' ')];
  let cells = 0;
  Array.from(table.tBodies[0].rows).forEach((row, r) => {
    Array.from(row.querySelectorAll('td')).forEach((td, i) => {
      ++cells;
      const b = td.getBoundingClientRect();
      const x = (b.left + b.right) / 2;
      const under = leaves.findIndex(h => h.left <= x && x <= h.right);
      if (under !== i) lines.push('misplaced row ' + r + ' cell ' + i + ' under ' + under + ': ' + td.textContent);
    });
  });
  lines.push('cells ' + cells);
  const pre = document.createElement('pre');
  pre.id = 'layout';
  pre.textContent = lines.join('\n');
  document.body.appendChild(pre);
})();
</script>
)";

// The layout lines the script above leaves in a page drawn by Chromium (empty when it did not run).
std::vector<std::string> page_layout(const std::string& browser, const fs::path& page, const fs::path& work) {
  std::ifstream in(page);
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t end = html.rfind("</body>");
  if (end == std::string::npos) return {};
  html.insert(end, kLayoutScript);
  const fs::path checked = work / (page.stem().string() + "-layout.html");
  const fs::path dom = work / (page.stem().string() + "-dom.html");
  std::ofstream(checked) << html;
  const std::string command = dump_dom_command(browser, checked, dom, work / "browser");
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream rendered(dom);
  const std::string text((std::istreambuf_iterator<char>(rendered)), std::istreambuf_iterator<char>());
  const std::size_t begin = text.find("<pre id=\"layout\">");
  if (begin == std::string::npos) return {};
  const std::size_t first = begin + std::strlen("<pre id=\"layout\">");
  std::istringstream lines(text.substr(first, text.find("</pre>", first) - first));
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  return out;
}

// Pages of tables whose rows have different depths (a ZELL table with an explode, and one with a
// drilled row) and the Consolidation Model's P&L, drawn by headless Chromium: every row of the
// table fills as many grid columns as the header, and every value stands under its column header.
TEST_F(Example, TablePagesKeepEveryValueUnderItsHeader) {
  const std::string browser = installed_chromium();
  if (browser.empty()) GTEST_SKIP() << "Chromium is not installed";
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  auto [model_status, model_out] = run_in(dir_, "EX=examples/output examples/model.voq");
  ASSERT_EQ(model_status, 0) << model_out;
  std::ofstream(dir_ / "examples" / "pages.voq") << R"(import examples/sales.csv EX.SALES
class ZUZIDUD.QUP.ZELL_M VOQOCUBE
new ZELL ZUZIDUD.QUP.ZELL_M
list CLASSES
item CLASSES REGION 'ASCENDING FORMATTED'
item CLASSES CHANNEL 'DSORDER'
item CLASSES PRODUCT ''
list HIERARCHIES
list STATS
add STATS 'N' 'SUM'
list ANALYSIS
item ANALYSIS AMOUNT @STATS
send ZELL _SUMMARY_ZELL_ 'EX.SALES' 'EX.SALESZ' @CLASSES @HIERARCHIES @ANALYSIS
list TABLECLASSES
add TABLECLASSES 'REGION' 'CHANNEL'
send ZELL _MAKE_TABLE_ @TABLECLASSES 'BYREGION'
send ZELL _SET_DETAIL_DATASET_ 'EX.SALES'
list NORTH
item NORTH REGION 'North'
list BYPRODUCT
item BYPRODUCT PRODUCT ''
send ZELL _EXPLODE_ @NORTH @BYPRODUCT 'A' 'Y' 'Y'
table ZELL html=examples/output/explode.html
send ZELL _IMPLODE_ @NORTH
list SOUTH
item SOUTH REGION 'South'
list DRILLPRODUCT
add DRILLPRODUCT 'PRODUCT'
send ZELL _EXPAND_ @SOUTH @DRILLPRODUCT
table ZELL html=examples/output/expand.html
)";
  auto [status, out] = run_in(dir_, "EX=examples/output examples/pages.voq");
  ASSERT_EQ(status, 0) << out;
  const fs::path output = dir_ / "examples" / "output";
  for (const char* name : {"explode.html", "expand.html", "pnl.html"}) {
    SCOPED_TRACE(name);
    std::ifstream in(output / name);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (std::string(name) != "pnl.html") {
      EXPECT_NE(html.find("colspan", html.find("<tbody>")), std::string::npos) << "rows of mixed depth\n"
                                                                               << out;
    }
    const std::vector<std::string> layout = page_layout(browser, output / name, dir_);
    ASSERT_GE(layout.size(), 2u);
    std::istringstream widths(layout.front().substr(std::strlen("widths ")));
    std::vector<int> filled;
    for (int w; widths >> w;) filled.push_back(w);
    ASSERT_FALSE(filled.empty());
    for (std::size_t r = 0; r < filled.size(); ++r) EXPECT_EQ(filled[r], filled[0]) << "table row " << r;
    EXPECT_EQ(layout.size(), 2u) << "every value under its header:\n" << layout[1];
    EXPECT_NE(layout.back(), "cells 0");
  }
}

// The ZELL example: the table by region and channel with the East row hidden is written and
// exported; every exported mean and count equals the one computed here from examples/sales.csv.
TEST_F(Example, TheSalesTableIsWrittenWithoutItsHiddenRow) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/sales.voq");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("does not exist"), std::string::npos) << out;
  const auto rows = read_csv(dir_ / "examples" / "output" / "byregion.csv");
  ASSERT_GT(rows.size(), 1u) << out;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"REGION", "CHANNEL", "_ANLSYS_", "_STATS_", "VALUE"}));
  // N and SUM of AMOUNT per region and channel ("Total" for both totals).
  std::map<std::pair<std::string, std::string>, std::pair<double, double>> sums;
  auto sales = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "sales.csv");
  for (std::size_t i = 1; i < sales.size(); ++i) {
    const auto& r = sales[i];
    if (r.size() < 5 || r[4].empty()) continue;
    const double amount = std::stod(r[4]);
    for (const std::string& region : {r[0], std::string("Total")})
      for (const std::string& channel : {r[2], std::string("Total")}) {
        sums[{region, channel}].first += 1;
        sums[{region, channel}].second += amount;
      }
  }
  std::set<std::string> regions;
  int checked = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const auto& r = rows[i];
    ASSERT_EQ(r.size(), 5u);
    regions.insert(r[0]);
    if (r[2] != "AMOUNT" || (r[3] != "N" && r[3] != "SUM")) continue;
    const auto& [n, sum] = sums.at({r[0], r[1]});
    const double expected = r[3] == "N" ? n : sum;
    EXPECT_NEAR(std::stod(r[4]), expected, 1e-6 * std::max(1.0, std::fabs(expected))) << r[0] << " " << r[1];
    ++checked;
  }
  EXPECT_EQ(regions, (std::set<std::string>{"North", "South", "Total", "West"}));
  EXPECT_EQ(checked, 4 * 4 * 2);  // three regions and Total; three channels and Total
}

// The ZELL example's drill-down: below the South row the table command prints one row per product
// and a total, whose sums of AMOUNT in the web shop are computed here from examples/sales.csv.
TEST_F(Example, TheSalesTableDrillsSouthByProduct) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/sales.voq");
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, double> sums;  // product (and Total) -> sum of AMOUNT, South, Web
  auto sales = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "sales.csv");
  for (std::size_t i = 1; i < sales.size(); ++i) {
    const auto& r = sales[i];
    if (r.size() < 5 || r[0] != "South" || r[2] != "Web" || r[4].empty() || r[4] == ".") continue;
    sums[r[1]] += std::stod(r[4]);
    sums["Total"] += std::stod(r[4]);
  }
  const std::size_t heading = out.find("South by product:");
  ASSERT_NE(heading, std::string::npos) << out;
  std::istringstream table(out.substr(heading));
  std::string line;
  // The echoed heading, the table's own heading and a blank line, 3 header rows, the rule.
  for (int skip = 0; skip < 7; ++skip) std::getline(table, line);
  std::set<std::string> seen;
  while (std::getline(table, line) && line.find('|') != std::string::npos) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w && w != "|";) words.push_back(w);
    // South's first product stands beside it; the others below it, their region column blank.
    if (seen.empty() ? words.size() != 2 || words[0] != "South" : line[0] != ' ' || words.size() != 1) {
      if (seen.empty()) continue;  // the rows before South's
      break;
    }
    std::string nmiss, n, sum;
    fields >> nmiss >> n >> sum;  // web shop, AMOUNT: NMISS, N, SUM
    ASSERT_TRUE(sums.count(words.back())) << line;
    EXPECT_NEAR(std::stod(sum), sums[words.back()], 0.051) << line;
    seen.insert(words.back());
  }
  EXPECT_EQ(seen.size(), sums.size()) << out;
}

// The ZELL example explodes the North row by PRODUCT: the breakdown printed below North shows, in
// the Web column, the count and sum of AMOUNT of North's web sales per product (and their total),
// computed here from the raw rows of examples/sales.csv.
TEST_F(Example, TheNorthRowIsBrokenDownByProductFromTheRawRows) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/sales.voq");
  ASSERT_EQ(status, 0) << out;
  std::map<std::string, std::pair<double, double>> web;  // product (and Total) -> N, SUM of AMOUNT
  auto sales = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "sales.csv");
  for (std::size_t i = 1; i < sales.size(); ++i) {
    const auto& r = sales[i];
    if (r.size() < 5 || r[0] != "North" || r[2] != "Web" || r[4].empty() || r[4] == ".") continue;
    for (const std::string& product : {r[1], std::string("Total")}) {
      web[product].first += 1;
      web[product].second += std::stod(r[4]);
    }
  }
  ASSERT_GT(web.size(), 2u);
  // The breakdown: a line labelled "North <product>", then lines whose label holds a product only.
  std::istringstream lines(out);
  std::set<std::string> seen;
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t bar = line.find(" | ");
    if (bar == std::string::npos) {
      if (inside) break;
      continue;
    }
    std::istringstream label(line.substr(0, bar));
    std::vector<std::string> words;
    for (std::string w; label >> w;) words.push_back(w);
    if (!inside && words.size() == 2 && words[0] == "North") inside = true;
    if (!inside) continue;
    if (words.empty() || (line[0] != ' ' && words.size() != 2)) break;  // the next region
    const std::string& product = words.back();
    std::istringstream cells(line.substr(bar + 3));
    double nmiss = 0, n = 0, sum = 0;
    ASSERT_TRUE(cells >> nmiss >> n >> sum) << line;
    ASSERT_TRUE(web.count(product)) << line;
    EXPECT_EQ(n, web[product].first) << line;
    EXPECT_NEAR(sum, web[product].second, 0.051) << line;
    seen.insert(product);
  }
  EXPECT_EQ(seen.size(), web.size()) << out;
}

}  // namespace

namespace {

// The table of the consolidated FDB by quarter, under a multiplier, printed and written as a page and
// as CSV; then written across with _WRITE_ and exported with the variables' labels. Under --quiet a
// send that changed nothing shows no "result 0".
TEST_F(Example, TablesSayTheirScaleInTextPageAndCsv) {
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  struct Case {
    const char* multiplier;
    const char* scale;  // what the heading ends with; empty: nothing
  };
  static const Case kCases[] = {{"0.001", "; figures in thousands"},
                                {"0.000001", "; figures in millions"},
                                {"100", "; figures multiplied by 100"},
                                {"1", ""},
                                {".", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.multiplier);
    std::ofstream(dir_ / "scale.voq") << "new MODEL VOQ.CLASS.CONSMODEL\n"
                                         "send MODEL _SET_TABLE_ 'EX.CONSOL'\n"
                                         "send MODEL _GET_TABLE_ ''\n"
                                         "list QUARTERS\n"
                                         "add QUARTERS '.First quarter' '.Second quarter'\n"
                                         "send MODEL _SET_DISPLAYED_DIM_VALUES_ 'PERIOD' @QUARTERS\n"
                                         "send MODEL _SET_DIM_DISPLAY_STATUS_ 'ORG' 'MULTIVAL'\n"
                                         "send MODEL _SET_COLUMN_DIM_ 'PERIOD'\n"
                                         "send MODEL _SET_MULTIPLIER_ "
                                      << c.multiplier
                                      << "\n"
                                         "table MODEL html=page.html csv=table.csv\n"
                                         "send MODEL _WRITE_ 'EX.ACROSS' 'Y' 'Y' 'Y'\n"
                                         "export EX.ACROSS across.csv labels\n";
    auto [status, out] = run_in(dir_, "--quiet EX=examples/output scale.voq");
    ASSERT_EQ(status, 0) << out;
    const std::string heading = std::string("EX.CONSOL: ORG Voq Group, CURRENCY Euro") + c.scale;
    EXPECT_NE(out.find("\n" + heading + "\n\nACCOUNT"), std::string::npos) << out;
    for (std::size_t at = out.find("result 0\n"); at != std::string::npos;
         at = out.find("result 0\n", at + 1))
      EXPECT_EQ(out.compare(at + 9, 2, "  "), 0) << "--quiet shows no bare result 0\n" << out;
    EXPECT_NE(out.find("result 0\n  1 = 'EX.CONSOL'"), std::string::npos) << "a changed argument is shown\n"
                                                                          << out;
    const std::string page = clitest::slurp(dir_ / "page.html");
    EXPECT_NE(page.find("<h1 id=\"heading\">" + heading + "</h1>"), std::string::npos) << page;
    // Column labels stand without their level dots, indented as the row labels are.
    EXPECT_NE(page.find("<th colspan=\"1\" style=\"padding-left:22px;\">First quarter</th>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find(">.First quarter<"), std::string::npos) << page;
    const std::vector<std::vector<std::string>> csv = read_csv(dir_ / "table.csv");
    ASSERT_GE(csv.size(), 3u);
    EXPECT_EQ(clitest::slurp(dir_ / "table.csv").substr(0, heading.size() + 3), "\"" + heading + "\"\n");
    // The CSV heads its columns without their level dots, as a spreadsheet names columns.
    EXPECT_EQ(csv[1], (std::vector<std::string>{"ACCOUNT", "First quarter", "Second quarter"}));
    EXPECT_EQ(csv[2][0], "Net income");
    EXPECT_EQ(read_csv(dir_ / "across.csv")[0],
              (std::vector<std::string>{"ACCOUNT", ".First quarter", ".Second quarter"}));
  }
}

}  // namespace

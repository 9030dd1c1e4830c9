// The example job (examples/ledger.voq) through the command-line host: the ledger is imported,
// summarised into an FDB, built into a consolidated FDB with the hierarchies of
// examples/hierarchy.csv and its cells exported as CSV. The exported totals are checked against
// sums computed here from examples/ledger.csv.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/stored_fdb.h"
#include "voqhost/catalog.h"
#include "voqhost/strings.h"

namespace fs = std::filesystem;

namespace {

std::pair<int, std::string> run_in(const fs::path& dir, const std::string& args) {
  std::string cmd = "cd '" + dir.string() + "' && " + VOQHOST_CLI + " " + args + " 2>&1";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::vector<std::vector<std::string>> read_csv(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, ',')) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

// The job runs in a directory of its own: examples/ holds links to the project's example files and
// the output directory.
class Example : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("example_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "examples" / "output");
    const fs::path source = fs::path(VOQ_TEST_SOURCE_DIR) / "examples";
    for (const char* f : {"ledger.csv", "hierarchy.csv", "accounts.csv", "organizations.csv", "ledger.voq",
                          "model.voq", "sales.csv", "sales.voq", "yeargrowth.prg"})
      fs::create_symlink(source / f, dir_ / "examples" / f);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(Example, TheLedgerIsSummarisedConsolidatedAndExported) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("imported 557 rows into EX.LEDGER"), std::string::npos) << out;
  EXPECT_NE(out.find("imported 47 rows into EX.HIER"), std::string::npos) << out;
  EXPECT_NE(out.find("wrote the cells of EX.CONSOL to EX.CONSOLIDATED"), std::string::npos) << out;
  const fs::path output = dir_ / "examples" / "output";
  EXPECT_TRUE(fs::exists(output / "ledger.fdb"));
  EXPECT_TRUE(fs::exists(output / "consol.fdb"));
  ASSERT_TRUE(fs::exists(output / "consolidated.csv")) << out;

  // Cells by (account, org, period, currency).
  auto cells_csv = read_csv(output / "consolidated.csv");
  ASSERT_FALSE(cells_csv.empty());
  EXPECT_EQ(cells_csv[0], (std::vector<std::string>{"VALUE", "ACCOUNT", "ORG", "PERIOD", "CURRENCY"}));
  std::map<std::vector<std::string>, double> cells;
  for (std::size_t i = 1; i < cells_csv.size(); ++i) {
    const auto& r = cells_csv[i];
    ASSERT_EQ(r.size(), 5u) << i;
    EXPECT_TRUE(cells.emplace(std::vector<std::string>(r.begin() + 1, r.end()), std::stod(r[0])).second)
        << "one row per cell: " << i;
  }

  // The totals computed from the postings: signed sums over the hierarchy's leaves.
  const std::map<std::string, double> net_income = {{"4000", 1},  {"4100", 1},  {"4900", -1}, {"5000", -1},
                                                    {"6000", -1}, {"6100", -1}, {"6200", -1}};
  const std::map<std::string, double> balance = {{"1000", 1}, {"1200", 1}, {"2000", -1}};
  const std::set<std::string> north = {"OSLO", "HAMBURG"};
  // Balance-sheet accounts are close accounts: a quarter and the half year take their last month.
  double group_net_income = 0, north_q2_balance = 0, group_h1_balance = 0, lyon_january_returns = 0,
         hamburg_q1_expenses = 0;
  auto ledger = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "ledger.csv");
  for (std::size_t i = 1; i < ledger.size(); ++i) {
    const auto& r = ledger[i];
    const std::string &account = r[0], &org = r[1], &period = r[2];
    const double amount = std::stod(r[4]);
    if (auto it = net_income.find(account); it != net_income.end()) group_net_income += it->second * amount;
    if (auto it = balance.find(account); it != balance.end() && period == "2025-06") {
      group_h1_balance += it->second * amount;
      if (north.count(org)) north_q2_balance += it->second * amount;
    }
    if (account == "4900" && org == "LYON" && period == "2025-01") lyon_january_returns += amount;
    if (account[0] >= '5' && org == "HAMBURG" && period <= "2025-03") hamburg_q1_expenses += amount;
  }
  auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); };
  const std::vector<std::pair<std::vector<std::string>, double>> checks = {
      {{"NET_INCOME", "GROUP", "2025-H1", "EUR"}, group_net_income},
      {{"BALANCE", "NORTH", "2025-Q2", "EUR"}, north_q2_balance},
      {{"BALANCE", "GROUP", "2025-H1", "EUR"}, group_h1_balance},
      {{"4900", "LYON", "2025-01", "EUR"}, lyon_january_returns},
      {{"EXPENSES", "HAMBURG", "2025-Q1", "EUR"}, hamburg_q1_expenses},
  };
  for (const auto& [key, expected] : checks) {
    auto it = cells.find(key);
    ASSERT_NE(it, cells.end()) << key[0] << " " << key[1] << " " << key[2];
    EXPECT_TRUE(near(it->second, expected))
        << key[0] << " " << key[1] << " " << key[2] << ": " << it->second << " expected " << expected;
  }
  // Every leaf cell of the summary has its ancestors: 4 organisations' leaves reach the group.
  EXPECT_TRUE(cells.count({"NET_INCOME", "SOUTH", "2025-Q1", "EUR"}));
  EXPECT_TRUE(cells.count({"REVENUE", "MILAN", "2025-06", "EUR"}));

  // The report for reading: the same cells, the group's net income for the half year first, with
  // two decimals and the labels beside the IDs.
  std::ifstream report(output / "report.csv");
  std::string header, first;
  std::getline(report, header);
  std::getline(report, first);
  EXPECT_EQ(header, "VALUE,ACCOUNT,ACCOUN_L,ORG,ORG_L,PERIOD,PERIOD_L,CURRENCY,CURREN_L");
  const std::string labels = ",NET_INCOME,Net income,GROUP,Voq Group,2025-H1,First half of 2025,EUR,Euro";
  ASSERT_GT(first.size(), labels.size()) << first;
  EXPECT_EQ(first.substr(first.size() - labels.size()), labels);
  std::string value = first.substr(0, first.size() - labels.size());
  value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '"' || c == ','; }),
              value.end());
  EXPECT_NEAR(std::stod(value), group_net_income, 0.005) << first;
}

TEST_F(Example, AFailingCommandStopsTheScriptWithItsLine) {
  auto [status, out] = run_in(dir_, "EX=examples/output -e 'cells EX.NOSUCH EX.CELLS'");
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("cells failed"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir_ / "examples" / "output" / "cells.sqlite"));
}

// The summary FDB of the job: one dimension per class variable with the ledger's distinct values in
// it, one cell per class combination that has an amount.
TEST_F(Example, TheSummaryFdbHoldsOneCellPerPostedCombination) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(status, 0) << out;
  std::vector<std::set<std::string>> values(4);
  std::set<std::vector<std::string>> combinations;
  auto ledger = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "ledger.csv");
  for (std::size_t i = 1; i < ledger.size(); ++i) {
    auto r = ledger[i];
    r.resize(5);
    for (std::size_t c = 0; c < 4; ++c) values[c].insert(r[c]);
    if (!r[4].empty()) combinations.insert({r.begin(), r.begin() + 4});
  }
  ASSERT_EQ(host_define_library("EXCHECK", dir_ / "examples" / "output"), 0);
  {
    test_support::StoredFdb fdb("EXCHECK.LEDGER");
    ASSERT_EQ(fdb.rc(), 0);
    const FdbDescription& description = fdb.description();
    EXPECT_EQ(description.header.fdb_type, 1);
    EXPECT_EQ(description.header.inserted_cells, static_cast<int32_t>(combinations.size()));
    const double engine_data_length = description.header.engine_data_length;  // packed: copy before comparing
    EXPECT_GT(engine_data_length, 0);
    const char* names[] = {"ACCOUNT", "ORG", "PERIOD", "CURRENCY"};
    std::size_t position = 0;
    for (FdbDimension* d = description.first_dimension; d != nullptr && position < 4;
         d = d->next, ++position) {
      EXPECT_EQ(host_trim(d->name, 32), names[position]);
      EXPECT_EQ(d->member_count, static_cast<int32_t>(values[position].size())) << names[position];
    }
    EXPECT_EQ(position, 4u);
  }
  host_undefine_library("EXCHECK");
}

// The model script reads the consolidated FDB through a Consolidation Model: its dimensions, the
// PERIOD members with their levels, and net income of the group per quarter, which must equal the
// signed sums of the postings.
TEST_F(Example, TheModelScriptReadsNetIncomePerQuarter) {
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  auto [status, out] = run_in(dir_, "EX=examples/output examples/model.voq");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("not available"), std::string::npos) << out;
  for (const char* expected :
       {"  1 = 'EX.CONSOL'", "  DIMENSION3 = 'PERIOD  '", "  #1 = 'ACCOUNT'\n  #2 = 'ORG'\n",
        "  #2 = '.First quarter'", "  3 = 35", "  2 = 3\n  3 = 1", "  3 = '2025-Q2   '\n  4 = 'Y'",
        "RANGES: list", "  COLOR = 'RED'\n  MIN = .\n"})
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;

  const std::map<std::string, double> net_income = {{"4000", 1},  {"4100", 1},  {"4900", -1}, {"5000", -1},
                                                    {"6000", -1}, {"6100", -1}, {"6200", -1}};
  double quarter[2] = {0, 0};
  auto ledger = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "ledger.csv");
  for (std::size_t i = 1; i < ledger.size(); ++i) {
    const auto& r = ledger[i];
    if (auto it = net_income.find(r[0]); it != net_income.end())
      quarter[r[2] <= "2025-03" ? 0 : 1] += it->second * std::stod(r[4]);
  }
  const double expected[3] = {quarter[0], quarter[1], quarter[0] + quarter[1]};
  const char* headings[3] = {
      "Net income, first quarter:", "Net income, second quarter:", "Net income, first half:"};
  for (int k = 0; k < 3; ++k) {
    const std::size_t at = out.find(headings[k]);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t value_at = out.find("  2 = ", at);
    ASSERT_NE(value_at, std::string::npos) << out;
    const double value = std::stod(out.substr(value_at + 6));
    EXPECT_NEAR(value, expected[k], 1e-6 * std::fabs(expected[k])) << headings[k];
  }

  // The table's cell of the same figure, shown in thousands with the COMMA10.1 format.
  const std::size_t table_at = out.find("Net income of the group, first half, in thousands:");
  ASSERT_NE(table_at, std::string::npos) << out;
  EXPECT_NE(out.find("  3 = 'Net income'\n  4 = 'ACCOUNT'", table_at), std::string::npos) << out;
  char thousands[64];
  std::snprintf(thousands, sizeof thousands, "%.1f", expected[2] / 1000);
  std::string shown = thousands;  // with the thousands separator of COMMA
  for (int at = static_cast<int>(shown.find('.')) - 3; at > (shown[0] == '-' ? 1 : 0); at -= 3)
    shown.insert(static_cast<std::size_t>(at), ",");
  EXPECT_NE(out.find("  3 = '" + shown + "'", table_at), std::string::npos) << shown << "\n" << out;

  // The computed members: gross margin = revenue - cost of goods sold, for the second quarter and
  // from January to May, against the postings; the margin in per cent as the table shows it.
  double revenue_q2 = 0, cost_q2 = 0, revenue_ytd = 0, cost_ytd = 0;
  const std::map<std::string, double> revenue = {{"4000", 1}, {"4100", 1}, {"4900", -1}};
  for (std::size_t i = 1; i < ledger.size(); ++i) {
    const auto& r = ledger[i];
    const double amount = std::stod(r[4]);
    const bool q2 = r[2] >= "2025-04", to_may = r[2] <= "2025-05";
    if (auto it = revenue.find(r[0]); it != revenue.end()) {
      if (q2) revenue_q2 += it->second * amount;
      if (to_may) revenue_ytd += it->second * amount;
    }
    if (r[0] == "5000") {
      if (q2) cost_q2 += amount;
      if (to_may) cost_ytd += amount;
    }
  }
  const std::pair<const char*, double> margins[] = {
      {"Gross margin of the group, second quarter:", revenue_q2 - cost_q2},
      {"Gross margin of the group, January to May:", revenue_ytd - cost_ytd}};
  for (const auto& [heading, margin] : margins) {
    const std::size_t at = out.find(heading);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t value_at = out.find("  2 = ", at);
    ASSERT_NE(value_at, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(value_at + 6)), margin, 1e-6 * std::fabs(margin)) << heading;
  }
  const std::size_t shown_at = out.find("Gross margin and margin of the group, January to May");
  ASSERT_NE(shown_at, std::string::npos) << out;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f%%", 100 * (revenue_ytd - cost_ytd) / revenue_ytd);
  EXPECT_NE(out.find(std::string("  3 = '") + percent + "'", shown_at), std::string::npos) << percent << "\n"
                                                                                           << out;
}

// A model attached with a selection of accounts keeps to it: the selection is the dimension's
// permanent subset (PERM_SUBSET), which an expansion and an emptied subset show, the list setters
// check and a replayed definition attaches with again; the table shows the selected accounts' cells,
// revenue as the ledger sums it.
TEST_F(Example, ASelectionOfAccountsLimitsTheTableForGood) {
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  std::ofstream(dir_ / "examples" / "selection.voq")
      << "new MODEL VOQ.CLASS.CONSMODEL\n"
         "list ACCOUNTS\n"
         "add ACCOUNTS '.Revenue' '..Product sales' '..Service fees'\n"
         "list SELECTION\n"
         "item SELECTION ACCOUNT @ACCOUNTS\n"
         "send MODEL _SET_TABLE_ 'EX.CONSOL' @SELECTION\n"
         "list PERM\n"
         "send MODEL _GET_PERM_SUBSET_LIST_ 'ACCOUNT' @PERM\n"
         "show PERM\n"
         "send MODEL _EXPAND_LEVEL_ 'ACCOUNT' 3\n"
         "list EXPANDED\n"
         "send MODEL _GET_DISPLAYED_DIM_VALUES_ 'ACCOUNT' @EXPANDED .\n"
         "show EXPANDED\n"
         "list NET\n"
         "add NET 'Net income'\n"
         "try send MODEL _SET_DISPLAYED_DIM_VALUES_ 'ACCOUNT' @NET\n"
         "expect-message 583 14\n"
         "list EMPTY\n"
         "send MODEL _SET_SUBSET_LIST_ 'ACCOUNT' @EMPTY\n"
         "echo The emptied subset:\n"
         "table MODEL\n"
         "new COPY VOQ.CLASS.CONSMODEL\n"
         "send COPY _RESTORE_ATTRIBUTES_ @MODEL\n"
         "list REPLAYED\n"
         "send COPY _GET_PERM_SUBSET_LIST_ 'ACCOUNT' @REPLAYED\n"
         "show REPLAYED\n";
  auto [status, out] = run_in(dir_, "EX=examples/output examples/selection.voq");
  ASSERT_EQ(status, 0) << out;
  const std::string selected =
      "  VALUE1 = '.Revenue'\n  VALUE2 = '..Product sales'\n  VALUE3 = '..Service fees'\n";
  for (const char* list : {"PERM: list", "EXPANDED: list", "REPLAYED: list"}) {
    const std::size_t at = out.find(list);
    ASSERT_NE(at, std::string::npos) << list << "\n" << out;
    EXPECT_EQ(out.compare(out.find('\n', at) + 1, selected.size(), selected), 0) << list << "\n" << out;
  }

  double revenue = 0;
  auto ledger = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "ledger.csv");
  for (std::size_t i = 1; i < ledger.size(); ++i)
    if (ledger[i][0] == "4000" || ledger[i][0] == "4100" || ledger[i][0] == "4900")
      revenue += (ledger[i][0] == "4900" ? -1 : 1) * std::stod(ledger[i][4]);
  char shown[32];
  std::snprintf(shown, sizeof shown, "%.2f", revenue);
  const std::size_t table_at = out.find("The emptied subset:");
  ASSERT_NE(table_at, std::string::npos) << out;
  const std::string table = out.substr(table_at, out.find("made COPY", table_at) - table_at);
  EXPECT_NE(table.find(std::string("| ") + shown), std::string::npos) << shown << "\n" << table;
  EXPECT_EQ(table.find("Net income"), std::string::npos) << table;
}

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

// The consolidated P&L that ends the model script, as the table command prints it: the grid and its
// row labels are read back from the printout and each compared with the model's own _GET_CELL_TEXT_
// of that row and column.
struct PrintedTable {
  std::string heading;  // the line above the table that says what it shows
  std::vector<std::string> row_labels;
  std::vector<std::vector<std::string>> cells;
};

PrintedTable printed_table(const std::string& out, const std::string& heading) {
  PrintedTable table;
  std::istringstream in(out.substr(out.find(heading) + heading.size() + 1));
  std::string line;
  std::getline(in, table.heading);  // what the table shows, then a blank line
  std::getline(in, line);
  std::getline(in, line);  // header
  std::getline(in, line);  // rule
  while (std::getline(in, line)) {
    const std::size_t bar = line.find(" | ");
    if (bar == std::string::npos) break;
    std::string label = line.substr(0, bar);
    label.erase(label.find_last_not_of(' ') + 1);
    table.row_labels.push_back(label);
    std::istringstream cells(line.substr(bar + 3));
    std::vector<std::string> row;
    for (std::string cell; cells >> cell;) row.push_back(cell);
    table.cells.push_back(row);
  }
  return table;
}

// The text results of the sends that follow each "echo CELL ..." line, in order.
std::vector<std::string> echoed_results(const std::string& out) {
  std::vector<std::string> results;
  for (std::size_t at = out.find("CELL "); at != std::string::npos; at = out.find("CELL ", at + 1)) {
    const std::size_t value = out.find("  3 = '", at);
    if (value == std::string::npos) break;
    const std::size_t end = out.find("'\n", value + 7);
    results.push_back(out.substr(value + 7, end - value - 7));
  }
  return results;
}

TEST_F(Example, TheModelScriptEndsWithThePnlTable) {
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  auto [status, out] = run_in(dir_, "EX=examples/output examples/model.voq");
  ASSERT_EQ(status, 0) << out;
  const std::string heading = "The consolidated P&L of the group, in thousands of euros:";
  ASSERT_NE(out.find(heading), std::string::npos) << out;
  const PrintedTable table = printed_table(out, heading);
  ASSERT_EQ(table.row_labels.size(), 10u) << out;
  EXPECT_EQ(table.row_labels[0], "Net income");
  for (const auto& row : table.cells) ASSERT_EQ(row.size(), 2u) << out;

  // The same script again, then the model's own texts of every label and cell of the grid.
  std::ifstream script_in(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "model.voq");
  std::string script((std::istreambuf_iterator<char>(script_in)), std::istreambuf_iterator<char>());
  script += "\nlist AT_ROW\nlist AT_COLUMN\nlist NO_COLUMN\nadd NO_COLUMN 0\n";
  for (std::size_t r = 0; r < table.cells.size(); ++r) {
    script += "delete AT_ROW\nlist AT_ROW\nadd AT_ROW " + std::to_string(r + 1) + "\n";
    script += "echo CELL " + std::to_string(r + 1) + " 0\nsend MODEL _GET_CELL_TEXT_ @AT_ROW @NO_COLUMN ''\n";
    for (std::size_t c = 0; c < table.cells[r].size(); ++c) {
      script += "delete AT_COLUMN\nlist AT_COLUMN\nadd AT_COLUMN " + std::to_string(c + 1) + "\n";
      script += "echo CELL " + std::to_string(r + 1) + " " + std::to_string(c + 1) +
                "\nsend MODEL _GET_CELL_TEXT_ @AT_ROW @AT_COLUMN ''\n";
    }
  }
  std::ofstream(dir_ / "examples" / "check.voq") << script;
  auto [check_status, check_out] = run_in(dir_, "EX=examples/output examples/check.voq");
  ASSERT_EQ(check_status, 0) << check_out;
  const std::vector<std::string> texts = echoed_results(check_out.substr(check_out.find(heading)));
  std::vector<std::string> printed;
  for (std::size_t r = 0; r < table.cells.size(); ++r) {
    printed.push_back(table.row_labels[r]);
    printed.insert(printed.end(), table.cells[r].begin(), table.cells[r].end());
  }
  EXPECT_EQ(texts, printed) << check_out;
}

// The page the table command wrote, opened in headless Chromium when it is installed: its DOM holds
// every label and cell of the printed grid, with the attributes the model gave them (the totals
// bold on a light background under a double rule).
TEST_F(Example, ThePnlPageRendersWithItsAttributes) {
  std::string browser;
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(name)) browser = name;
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
  const std::string command = browser + " --headless --no-sandbox --disable-gpu --user-data-dir='" +
                              (dir_ / "browser").string() + "' --dump-dom 'file://" + page.string() +
                              "' > '" + dom.string() + "' 2>/dev/null";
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
  EXPECT_EQ(rows[2].find("<td class=\"n\" style="), std::string::npos) << rows[2];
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
  const std::string command = browser + " --headless --no-sandbox --disable-gpu --user-data-dir='" +
                              (work / "browser").string() + "' --dump-dom 'file://" + checked.string() +
                              "' > '" + dom.string() + "' 2>/dev/null";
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
  std::string browser;
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (fs::exists(name)) browser = name;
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

// The model script ends by saving its model (with a computed value) into a new FDB and writing the
// displayed table across to a data set exported as CSV; the report definition of docs/model.md is replayed
// onto a second model and reset there.
TEST_F(Example, TheModelIsSavedWrittenAndItsDefinitionReplayed) {
  auto [ledger_status, ledger_out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(ledger_status, 0) << ledger_out;
  auto [status, out] = run_in(dir_, "EX=examples/output examples/model.voq");
  ASSERT_EQ(status, 0) << out;
  const fs::path output = dir_ / "examples" / "output";
  EXPECT_TRUE(fs::exists(output / "saved.fdb")) << out;
  ASSERT_TRUE(fs::exists(output / "table.csv")) << out;
  auto table = read_csv(output / "table.csv");
  ASSERT_GE(table.size(), 2u);
  EXPECT_NE(std::find(table[0].begin(), table[0].end(), "VAL1"), table[0].end());
  EXPECT_NE(std::find(table[0].begin(), table[0].end(), "VAL2"), table[0].end());

  // The block of docs/model.md, as a script.
  std::ifstream readme(fs::path(VOQ_TEST_SOURCE_DIR) / "docs" / "model.md");
  std::string line;
  std::string script;
  bool inside = false;
  while (std::getline(readme, line)) {
    if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0)
      inside = line == "### Saving, writing and replaying a table";
    if (inside && line.rfind("    ", 0) == 0) script += line.substr(4) + "\n";
  }
  ASSERT_FALSE(script.empty());
  std::ofstream(dir_ / "examples" / "report.voq") << script;
  auto [report_status, report] = run_in(dir_, "EX=examples/output examples/report.voq");
  ASSERT_EQ(report_status, 0) << report;
  EXPECT_EQ(report.find("not available"), std::string::npos) << report;
  for (const char* expected : {"'COMMA10.1'", "'PERIOD  '", "'YELLOW'"})
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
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

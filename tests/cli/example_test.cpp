// The example job (examples/ledger.voq) through the command-line host: the ledger is imported,
// summarised into an FDB, built into a consolidated FDB with the hierarchies of
// examples/hierarchy.csv and its cells exported as CSV. The exported totals are checked against
// sums computed here from examples/ledger.csv.
#include "example_fixture.h"

namespace {

using namespace example_test;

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

// The ledger's consolidated FDB rebuilt from its bottom-level cells gives the build's cells, the
// balance sheet's half year (its last month, June) among them.
TEST_F(Example, TheLedgersRebuildGivesTheBuildsCells) {
  auto [status, out] = run_in(dir_, "EX=examples/output examples/ledger.voq");
  ASSERT_EQ(status, 0) << out;
  auto [again_status, again_out] = run_in(
      dir_,
      "EX=examples/output -e 'new C VOQ.CLASS.CONSOBJ' -e \"send C _REBUILD_FDB_ 'EX.CONSOL' 'EX.AGAIN'\" "
      "-e 'cells EX.AGAIN EX.AGAINCELLS' -e 'export EX.AGAINCELLS examples/output/again.csv'");
  ASSERT_EQ(again_status, 0) << again_out;
  const fs::path output = dir_ / "examples" / "output";
  auto built = read_csv(output / "consolidated.csv"), again = read_csv(output / "again.csv");
  ASSERT_GT(built.size(), 800u);
  EXPECT_EQ(again, built);
  const std::map<std::string, double> balance = {{"1000", 1}, {"1200", 1}, {"2000", -1}};
  double june = 0;
  auto ledger = read_csv(fs::path(VOQ_TEST_SOURCE_DIR) / "examples" / "ledger.csv");
  for (std::size_t i = 1; i < ledger.size(); ++i)
    if (auto it = balance.find(ledger[i][0]); it != balance.end() && ledger[i][2] == "2025-06")
      june += it->second * std::stod(ledger[i][4]);
  bool found = false;
  for (const auto& row : again)
    if (row.size() == 5 && row[1] == "BALANCE" && row[2] == "GROUP" && row[3] == "2025-H1" &&
        row[4] == "EUR") {
      found = true;
      EXPECT_NEAR(std::stod(row[0]), june, 1e-6 * std::max(1.0, std::fabs(june)));
    }
  EXPECT_TRUE(found);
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
         "show REPLAYED\n"
         // Saved in place after a change of fill character, the entry holds "-Revenue": the
         // definition replays over it all the same.
         "send MODEL _SET_FILL_CHARACTER_ 'ACCOUNT' '-'\n"
         "send MODEL _SAVE_\n"
         "new SAVED VOQ.CLASS.CONSMODEL\n"
         "send SAVED _RESTORE_ATTRIBUTES_ @MODEL\n"
         "list RESAVED\n"
         "send SAVED _GET_PERM_SUBSET_LIST_ 'ACCOUNT' @RESAVED\n"
         "show RESAVED\n";
  auto [status, out] = run_in(dir_, "EX=examples/output examples/selection.voq");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("No FDB is attached"), std::string::npos) << out;
  const std::size_t resaved = out.find("RESAVED: list");
  ASSERT_NE(resaved, std::string::npos) << out;
  const std::string refilled =
      "  VALUE1 = '-Revenue'\n  VALUE2 = '--Product sales'\n  VALUE3 = '--Service fees'\n";
  EXPECT_EQ(out.compare(out.find('\n', resaved) + 1, refilled.size(), refilled), 0) << out;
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

// The model script ends by saving its model (with a computed value) into a new FDB and writing the
// displayed table across to a data set exported as CSV; the report definition of docs/model.md's example is
// replayed onto a second model and reset there.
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

  // The script of docs/model.md's section on saving, run against the example's consolidated FDB.
  std::ifstream readme(fs::path(VOQ_TEST_SOURCE_DIR) / "docs" / "model.md");
  std::string line;
  std::string script;
  bool inside = false, fenced = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == "## 8. Save, write and replay";
    if (!inside) continue;
    if (line.rfind("```", 0) == 0) {
      fenced = script.empty() && line == "```voq";
      if (!fenced && !script.empty()) break;
      continue;
    }
    if (fenced) script += line + "\n";
  }
  fs::create_directory_symlink(output, dir_ / "out");
  ASSERT_FALSE(script.empty());
  std::ofstream(dir_ / "report.voq") << script;
  auto [report_status, report] = run_in(dir_, "report.voq");
  ASSERT_EQ(report_status, 0) << report;
  EXPECT_EQ(report.find("not available"), std::string::npos) << report;
  for (const char* expected : {"'COMMA10.1'", "'PERIOD  '", "'YELLOW'"})
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
}

}  // namespace

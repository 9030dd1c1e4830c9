// The compute class working on a real Consolidation Model: computed accounts whose formulas read
// stored cells, ranges, periods to date, relative and labelled periods, current members, formats,
// notes and business drivers, read back through the model's _GET_VALUES_ and _GET_CELL_TEXT_ and
// checked against values computed here from the stored cells.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "model_compute_fixture.h"
#include "voqhost/csv.h"
#include "voqhost/table_viewer.h"

namespace {

using namespace model_compute_test;

TEST_F(ModelComputeTest, ComputedAccountsShowEveryConstructAgainstTheStoredCells) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Q1 revenue", "Q1REV",
                   "SUM([ACCOUNT='Revenue' TIME='..Jan']:[ACCOUNT='Revenue' TIME='..Mar'])");
  computed_account("Revenue YTD", "REVYTD", "YTD([ACCOUNT='Revenue'])");
  computed_account("Revenue QTD", "REVQTD", "QTD([ACCOUNT='Revenue'])");
  computed_account("Opening YTD", "OPENYTD", "YTD([ACCOUNT='Opening'])");
  computed_account("Closing YTD", "CLOSEYTD", "YTD([ACCOUNT='Closing'])");
  computed_account("Previous revenue", "PREV", "[ACCOUNT='Revenue' TIME='$TIME-1']");
  computed_account("Next revenue", "NEXT", "[ACCOUNT='Revenue' TIME='$TIME+1']");
  computed_account("Jan revenue", "JANREV", "[ACCOUNT='Revenue' TIME='#Jan 2001']");
  computed_account("Feb after Jan", "FEBREV", "[ACCOUNT='Revenue' TIME='#Jan 2001+1']");
  computed_account("Q1 running", "Q1RUN", "RSUM(#'Jan 2001', #'Mar 2001')", ' ', false, "TIME");
  computed_account("Variance", "VAR",
                   "BWVAR([ACCOUNT='Revenue' TIME='..Jan'], [ACCOUNT='Revenue' TIME='..Feb'])");
  computed_account("Cost variance", "CVAR",
                   "BWVAR([ACCOUNT='Cost of sales' TIME='..Jan'], [ACCOUNT='Cost of sales' TIME='..Feb'])",
                   'E');
  computed_account("North only", "NORTHONLY", "IF({ORG} = 'NORTH', [ACCOUNT='Revenue'], 0)");
  computed_account("Own ID", "OWNID", "{@ACCOUNT} || '/' || {@TIME}");
  computed_account("Period", "PERIODID", "PERIOD('may 2001')");
  computed_account("Formatted", "FMT", "PUTN([ACCOUNT='Revenue'] * 1000, 'COMMA10.')");
  computed_account("Padded", "PAD", "PUTC({ORG}, '$8.') || '|'");

  for (const std::string& month : kMonths) {
    const double rev = stored("REV", month), cogs = stored("COGS", month);
    EXPECT_EQ(value("GM", month), rev - cogs) << month;
    EXPECT_EQ(value("GM", month, "SOUTH"), (rev - cogs) / 2) << month;
    EXPECT_EQ(value("Q1REV", month), stored("REV", "JAN") + stored("REV", "FEB") + stored("REV", "MAR"));
    EXPECT_EQ(value("NORTHONLY", month), rev);
    EXPECT_EQ(value("NORTHONLY", month, "SOUTH"), 0);
  }
  // Periods to date: revenue sums, an opening balance keeps the first month, a closing one the last.
  EXPECT_EQ(value("REVYTD", "MAR"), 100 + 120 + 130);
  EXPECT_EQ(value("REVYTD", "MAY"), 100 + 120 + 130 + 90 + 110);
  EXPECT_EQ(value("REVQTD", "MAY"), 90 + 110);
  EXPECT_EQ(value("REVQTD", "JAN"), 100);
  EXPECT_EQ(value("OPENYTD", "MAY"), stored("OPEN", "JAN"));
  EXPECT_EQ(value("CLOSEYTD", "MAY"), stored("CLOSE", "MAY"));
  // Relative members move along the months across quarters; past either end the value is missing.
  EXPECT_EQ(value("PREV", "APR"), stored("REV", "MAR"));
  EXPECT_TRUE(is_missing(value("PREV", "JAN")));
  EXPECT_TRUE(cell("PREV", "JAN").second.empty());
  EXPECT_EQ(value("NEXT", "MAR"), stored("REV", "APR"));
  EXPECT_TRUE(is_missing(value("NEXT", "JUN")));
  // Labelled periods, with and without an offset.
  EXPECT_EQ(value("JANREV", "JUN"), stored("REV", "JAN"));
  EXPECT_EQ(value("FEBREV", "JUN"), stored("REV", "FEB"));
  // A running sum adds the span for a summing account, takes the first month for an opening balance
  // and the last for a closing one.
  EXPECT_EQ(value("REV", "Q1RUN"), 100 + 120 + 130);
  EXPECT_EQ(value("OPEN", "Q1RUN"), stored("OPEN", "JAN"));
  EXPECT_EQ(value("CLOSE", "Q1RUN"), stored("CLOSE", "MAR"));
  // BWVAR: b - a, negated for expense accounts.
  EXPECT_EQ(value("VAR", "JAN"), 120 - 100);
  EXPECT_EQ(value("CVAR", "JAN"), -(70 - 60));
  // Character formulas answer their text.
  EXPECT_EQ(cell("OWNID", "FEB").second, "OWNID/FEB");
  EXPECT_EQ(cell("PERIODID", "FEB").second, "MAY");
  EXPECT_EQ(cell("FMT", "FEB").second, "   120,000");
  EXPECT_EQ(cell("PAD", "FEB", "SOUTH").second, "SOUTH   |");
}

TEST_F(ModelComputeTest, NestedComputedCellsKeepTheOuterCellsMultiplierAndMembers) {
  // GM carries a multiplier of its own; the ratio reads GM while GM is not cached: each keeps its
  // formula's value, whatever the multipliers.
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Margin pct", "PCT", "[ACCOUNT='Gross margin'] / [ACCOUNT='Revenue'] * 100", 'R', true);
  computed_account("Which", "WHICH", "IF([ACCOUNT='Gross margin'] > 0, {ACCOUNT}, 'none')");
  ASSERT_EQ(call(model_, "_SET_DIM_MULTIPLIER_", {txt("ACCOUNT"), txt("Gross margin"), num(0.5)}), 0);
  ASSERT_EQ(call(model_, "_SET_MULTIPLIER_", {num(0.001)}), 0);
  const double pct = (130.0 - 65) / 130 * 100;
  EXPECT_NEAR(value("PCT", "MAR"), pct, 1e-9);
  EXPECT_EQ(value("GM", "MAR"), 130 - 65);
  EXPECT_EQ(cell("WHICH", "MAR").second, "Which");
}

// A ratio (MULTIPLIER "Y") is shown unscaled, and its value is the formula's result wherever it is
// read or written: _GET_VALUES_, _WRITE_ unscaled and as displayed, _SAVE_. An amount is scaled only
// as displayed. The ratio is computed (and cached) before any multiplier is set: a multiplier of the
// table, a member of either axis, a level or a cell changes what is shown at once, and never the value.
TEST_F(ModelComputeTest, RatiosKeepTheFormulasValueUnderEveryMultiplier) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Margin pct", "PCT", "[ACCOUNT='Gross margin'] / [ACCOUNT='Revenue'] * 100", 'R', true);
  const double gm = stored("REV", "MAR") - stored("COGS", "MAR");
  const double pct = gm / stored("REV", "MAR") * 100;  // 50
  // Rows: Revenue, Gross margin, Margin pct; the one column: March of NORTH.
  Args shown{txt("ACCOUNT"), num(list_of({{"", "Revenue"}, {"", "Gross margin"}, {"", "Margin pct"}}))};
  ASSERT_EQ(call(model_, "_SET_DISPLAYED_DIM_VALUES_", shown), 0);
  Args times{txt("TIME"), num(list_of({{"", "..Mar"}}))};
  ASSERT_EQ(call(model_, "_SET_DISPLAYED_DIM_VALUES_", times), 0);
  ASSERT_EQ(call(model_, "_SET_FORMAT_", {txt("F12.4")}), 0);
  ASSERT_EQ(value("PCT", "MAR"), pct) << "cached before any multiplier";
  auto text = [&](int row) {
    HostListRecord* r = nullptr;
    const int32_t row_id = host_list_create(&r, nullptr, 'L');
    host_list_insert_number(r, row, -1);
    HostListRecord* c = nullptr;
    const int32_t column_id = host_list_create(&c, nullptr, 'L');
    host_list_insert_number(c, 1, -1);
    Args a{num(row_id), num(column_id), txt("")};
    EXPECT_EQ(call(model_, "_GET_CELL_TEXT_", a), 0);
    return std::string(a[2].text);
  };
  auto fixed = [](double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    return std::string(buffer);
  };
  // The written table's value by account label: unscaled, or as displayed.
  int written = 0;
  auto write = [&](bool as_displayed) {
    const std::string name = "MLIB.RATIO" + std::to_string(++written);
    Args a{txt(name), txt(""), txt(""), txt(as_displayed ? "Y" : "N")};
    EXPECT_EQ(call(model_, "_WRITE_", a), 0);
    const fs::path path = dir_ / ("ratio" + std::to_string(written) + ".csv");
    int64_t rows = 0;
    EXPECT_EQ(host_export_csv(name, path.string(), &rows), 0);
    std::map<std::string, double> by_account;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    for (; std::getline(in, line);)  // ACCOUNT, TIME, VALUE: ORG stands at NORTH
      by_account[line.substr(0, line.find(','))] = std::stod(line.substr(line.rfind(',') + 1));
    return by_account;
  };
  const int32_t gm_cell = list_of({{"ACCOUNT", "Gross margin"}, {"TIME", "..Mar"}, {"ORG", "NORTH"}});
  const struct {
    const char* what;
    const char* method;
    std::function<Args(double)> args;
  } kMultipliers[] = {
      {"the table's", "_SET_MULTIPLIER_", [](double m) { return Args{num(m)}; }},
      {"a row member's", "_SET_DIM_MULTIPLIER_",
       [](double m) {
         return Args{txt("ACCOUNT"), txt("Gross margin"), num(m)};
       }},
      {"a column member's", "_SET_DIM_MULTIPLIER_",
       [](double m) {
         return Args{txt("TIME"), txt("..Mar"), num(m)};
       }},
      {"a level's", "_SET_LEVEL_MULTIPLIER_",
       [](double m) {
         return Args{txt("TIME"), num(3), num(m)};
       }},
      {"a cell's", "_SET_CELL_MULTIPLIER_",
       [&](double m) {
         return Args{num(gm_cell), num(m)};
       }},
  };
  for (const auto& c : kMultipliers) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(call(model_, c.method, c.args(0.001)), 0);
    EXPECT_EQ(text(2), fixed(gm * 0.001)) << "the amount is scaled";
    EXPECT_EQ(text(3), fixed(pct)) << "the ratio is not";
    EXPECT_EQ(value("PCT", "MAR"), pct);
    EXPECT_EQ(value("GM", "MAR"), gm);
    const auto unscaled = write(false);
    EXPECT_EQ(unscaled.at("Margin pct"), pct);
    EXPECT_EQ(unscaled.at("Gross margin"), gm);
    const auto displayed = write(true);
    EXPECT_EQ(displayed.at("Margin pct"), pct);
    EXPECT_NEAR(displayed.at("Gross margin"), gm * 0.001, 1e-12);
    // Saved: the formula's values, read back from the entry.
    const std::string member = "RSAVE" + std::to_string(written);
    ASSERT_EQ(call(model_, "_SAVE_", {txt("MLIB." + member)}), 0);
    const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", member);
    ASSERT_EQ(back.rc, 0);
    std::map<std::string, double> saved;
    for (const auto& [key, v] : back.cells)
      if (key[1] == time_member("MAR") && key[2] == 0)
        saved[back.dims[0].ids[static_cast<std::size_t>(key[0])]] = v;
    EXPECT_EQ(saved.at("PCT"), pct);
    EXPECT_EQ(saved.at("GM"), gm);
    ASSERT_EQ(call(model_, c.method, c.args(host_missing_value())), 0);
    EXPECT_EQ(text(2), fixed(gm)) << "the multiplier removed";
  }
}

// In an FDB without IDs a formula names members by their value names: a renamed member is followed by
// every formula of the model that names it (source text and value), whether it is read, shown or
// saved; a formula that names another member is left alone.
TEST_F(ModelComputeTest, RenamedMembersAreFollowedByTheFormulasThatNameThem) {
  using consobj_test::FlatDimension;
  consobj_test::write_fdb_with_cells(
      "MLIB", "PLAN",
      {FlatDimension{"ACCOUNT", {"Revenue", "Cost of goods sold", "Other"}, 20, 'A'},
       FlatDimension{"SCENARIO", {"Actual", "Budget"}, 8, ' '}},
      {{{0, 0}, 1258}, {{1, 0}, 467.2}, {{2, 0}, 5}, {{0, 1}, 1200}, {{1, 1}, 500}}, 1);
  HostObject* model = make("VOQ.CLASS.CONSMODEL");
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(call(model, "_SET_TABLE_", {txt("MLIB.PLAN")}), 0);
  ASSERT_EQ(call(model, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  auto computed = [&](const std::string& name, const std::string& formula) {
    ASSERT_EQ(call(model, "_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(name), txt(name), txt("")}), 0);
    const int32_t pieces = list_of({{"", formula}});
    Args compiled{num(pieces), num(0), txt(""), num(1), num(model->number)};
    ASSERT_EQ(call(compiler_, "_COMPILE_FORMULA_", compiled), 0);
    ASSERT_GT(compiled[1].number, 1) << compiled[2].text;
    HostListRecord* formula_list = nullptr;
    const int32_t formula_id = host_list_create(&formula_list, nullptr, 'L');
    host_list_insert_number(formula_list, compiled[1].number, -1);
    HostListRecord* user = nullptr;
    const int32_t user_id = host_list_create(&user, nullptr, 'L');
    host_list_insert_sublist(user, formula_id, -1, "FORMULA", 7);
    ASSERT_EQ(call(model, "_SET_DIM_LIST_", {txt("ACCOUNT"), txt(name), num(user_id)}), 0);
    return;
  };
  computed("GM", "[ACCOUNT='Revenue'] - [ACCOUNT=\"Cost of goods sold\"]");
  computed("Twice", "[ACCOUNT='Other'] * 2 + [ACCOUNT='Revenue' SCENARIO='Budget'] * 0");
  auto value_of = [&](const std::string& account, const std::string& scenario) {
    const int32_t address = list_of({{"ACCOUNT", account}, {"SCENARIO", scenario}});
    Args a{num(address), num(0), txt("")};
    EXPECT_EQ(call(model, "_GET_VALUES_", a), 0);
    return a[1].number;
  };
  auto source_of = [&](const std::string& account) {
    const int32_t user = list_of({});
    EXPECT_EQ(call(model, "_GET_DIM_LIST_", {txt("ACCOUNT"), txt(account), num(user)}), 0);
    int32_t formula = 0;
    double reference = 0;
    host_list_get_named_sublist(host_list_record(user), "FORMULA", 7, 1, 1, &formula);
    host_list_get_number(host_list_record(formula), 1, &reference);
    const int32_t text = list_of({});
    EXPECT_EQ(call(compiler_, "_GET_FORMULA_TEXT_", {num(reference), num(text)}), 0);
    std::string joined;
    for (HostListItem* i = host_list_record(text)->first_item; i != nullptr; i = i->next)
      joined.append(i->text(), static_cast<std::size_t>(i->text_length()));
    return joined;
  };
  MessageRecorder log;
  ASSERT_EQ(call(model, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Revenue"), txt("Sales")}), 0) << log.dump();
  EXPECT_NEAR(value_of("GM", "Actual"), 1258 - 467.2, 1e-9) << log.dump();
  EXPECT_NEAR(value_of("GM", "Budget"), 700, 1e-9);
  EXPECT_EQ(value_of("Twice", "Actual"), 10);
  EXPECT_EQ(source_of("GM"), "[ACCOUNT='Sales'] - [ACCOUNT=\"Cost of goods sold\"]");
  EXPECT_EQ(source_of("Twice"), "[ACCOUNT='Other'] * 2 + [ACCOUNT='Sales' SCENARIO='Budget'] * 0");
  // A name holding the quote it stood in takes the other quote; the formula still reads the member.
  ASSERT_EQ(call(model, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Other"), txt("O'Brien")}), 0);
  EXPECT_EQ(source_of("Twice"), "[ACCOUNT=\"O'Brien\"] * 2 + [ACCOUNT='Sales' SCENARIO='Budget'] * 0");
  ASSERT_EQ(call(model, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Cost of goods sold"), txt("Cost's")}), 0);
  EXPECT_EQ(source_of("GM"), "[ACCOUNT='Sales'] - [ACCOUNT=\"Cost's\"]");
  ASSERT_EQ(call(model, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Sales"), txt("Net sales")}), 0);
  EXPECT_EQ(source_of("GM"), "[ACCOUNT='Net sales'] - [ACCOUNT=\"Cost's\"]");
  ASSERT_EQ(call(model, "_UPDATE_VIEWERS_", {}), 0);
  EXPECT_NEAR(value_of("GM", "Actual"), 1258 - 467.2, 1e-9) << log.dump();
  EXPECT_EQ(value_of("Twice", "Actual"), 10);
  // The saved FDB holds GM under the new names.
  ASSERT_EQ(call(model, "_SAVE_", {txt("MLIB.PLANSAVE")}), 0) << log.dump();
  const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", "PLANSAVE");
  ASSERT_EQ(back.rc, 0);
  const int32_t gm = back.member(0, "GM");
  ASSERT_GE(gm, 0);
  ASSERT_EQ(back.cells.count({gm, 0}), 1u);
  EXPECT_NEAR(back.cells.at({gm, 0}), 1258 - 467.2, 1e-9);
  EXPECT_EQ(back.member(0, "Net sales"), 0);
  EXPECT_FALSE(log.has(voq::msg583::kComputedCellFailed)) << log.dump();
}

TEST_F(ModelComputeTest, CellsReadByMemberNumberAgreeWithCellsReadThroughAddressLists) {
  // The year to date of a computed account, read first, computes the cells of its walk.
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Margin YTD", "GMYTD", "YTD([ACCOUNT='Gross margin'])");
  computed_account("Revenue QTD", "REVQTD", "QTD([ACCOUNT='Revenue'])");
  computed_account("Closing YTD", "CLOSEYTD", "YTD([ACCOUNT='Closing'])");
  computed_account("Opening YTD", "OPENYTD", "YTD([ACCOUNT='Opening'])");
  computed_account("Previous margin", "PREV", "[ACCOUNT='Gross margin' TIME='$TIME-1']");
  computed_account("Q1 revenue", "Q1REV",
                   "SUM([ACCOUNT='Revenue' TIME='..Jan']:[ACCOUNT='Revenue' TIME='..Mar'])");
  computed_account("Quarter 1", "Q1", "[TIME='.Q1']");
  const std::vector<std::string> accounts = {"GMYTD",   "GM",   "REVQTD", "CLOSEYTD",
                                             "OPENYTD", "PREV", "Q1REV",  "Q1"};
  std::map<std::pair<std::string, std::string>, std::pair<double, std::string>> by_key;
  for (const std::string& account : accounts)
    for (const std::string& month : kMonths) by_key[{account, month}] = cell(account, month);
  double margin = 0;
  for (const char* month : {"JAN", "FEB", "MAR", "APR", "MAY"})
    margin += stored("REV", month) - stored("COGS", month);
  EXPECT_EQ((by_key[{"GMYTD", "MAY"}].first), margin);

  // A business driver that leaves NORTH cells to the model has them read through address lists.
  ASSERT_EQ(call(model_, "_UPDATE_VIEWERS_", {}), 0);
  HostObject* helper = make("VOQTEST.HELPER");
  ASSERT_NE(helper, nullptr);
  ASSERT_NE(task_list(), nullptr);
  set_business_driver(helper);
  for (const std::string& account : accounts)
    for (const std::string& month : kMonths) {
      const auto [v, text] = cell(account, month);
      const auto& [expected_value, expected_text] = by_key[{account, month}];
      if (is_missing(expected_value))
        EXPECT_TRUE(is_missing(v)) << account << "/" << month;
      else
        EXPECT_EQ(v, expected_value) << account << "/" << month;
      EXPECT_EQ(text, expected_text) << account << "/" << month;
    }
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_METHOD");
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_OBJECT");
}

TEST_F(ModelComputeTest, CellTextShowsComputedValuesAndTexts) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Margin pct", "PCT", "[ACCOUNT='Gross margin'] / [ACCOUNT='Revenue'] * 100", 'R', true);
  ASSERT_EQ(call(model_, "_SET_MULTIPLIER_", {num(0.001)}), 0);
  // Rows: every account (the computed ones last); columns: March of NORTH.
  list_of({});
  Args shown{txt("ACCOUNT"), num(list_of({{"", "Revenue"}, {"", "Gross margin"}, {"", "Margin pct"}}))};
  ASSERT_EQ(call(model_, "_SET_DISPLAYED_DIM_VALUES_", shown), 0);
  Args times{txt("TIME"), num(list_of({{"", "..Mar"}}))};
  ASSERT_EQ(call(model_, "_SET_DISPLAYED_DIM_VALUES_", times), 0);
  ASSERT_EQ(call(model_, "_SET_FORMAT_", {txt("F10.1")}), 0);
  auto text = [&](int row) {
    HostListRecord* r = nullptr;
    const int32_t row_id = host_list_create(&r, nullptr, 'L');
    host_list_insert_number(r, row, -1);
    HostListRecord* c = nullptr;
    const int32_t column_id = host_list_create(&c, nullptr, 'L');
    host_list_insert_number(c, 1, -1);
    Args a{num(row_id), num(column_id), txt("")};
    EXPECT_EQ(call(model_, "_GET_CELL_TEXT_", a), 0);
    return std::string(a[2].text);
  };
  EXPECT_EQ(text(1), "0.1");   // revenue 130 in thousands
  EXPECT_EQ(text(2), "0.1");   // gross margin 65 in thousands
  EXPECT_EQ(text(3), "50.0");  // the ratio is shown as computed
}

TEST_F(ModelComputeTest, FailuresGiveMissingAndAMessage) {
  computed_account("Bad label", "BADLABEL", "[ACCOUNT='Revenue' TIME='#Dec 1999']");
  computed_account("Bad format", "BADFMT", "PUTN(1, 'NOSUCHFORMAT9.')");
  computed_account("Self", "SELF", "[ACCOUNT='Self'] + 1");
  // PRATE and FDB(...) ask the compute class for a method that VOQ.CLASS.COMPUTE does not have.
  computed_account("Rate", "RATE", "PRATE('EUR', 'USD') * [ACCOUNT='Revenue']");
  computed_account("Other FDB", "OTHER", "FDB('MLIB.PLAN', 'x', [ACCOUNT='Revenue'])");
  for (const auto& [account, message] : std::vector<std::pair<std::string, std::string>>{
           {"BADLABEL", ypmstr(voq::msg583::kLabelWithoutMember)},
           {"BADFMT", ypmstr(voq::msg583::kFormatFailed)},
           {"SELF", ypmstr(voq::msg583::kComputeCycle)},
           {"RATE", ypmstr(voq::msg583::kFormulaMethodMissing, "PRATE", "_PRATE_")},
           {"OTHER", ypmstr(voq::msg583::kFormulaMethodMissing, "FDB(...)", "_FDB_")}}) {
    const auto [v, text] = cell(account, "JAN");
    EXPECT_TRUE(is_missing(v)) << account;
    EXPECT_EQ(text, message) << account;
  }
}

// _COMPUTE_ sent with a member its dimension does not hold: the model says so and names the nearest
// member, as every method that takes members does.
TEST_F(ModelComputeTest, ComputeWithAMisspeltMemberNamesTheNearestOne) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  // The cell's user lists are looked up by the names of its members.
  const int32_t names = list_of({{"ACCOUNT", "Gross margin"}, {"TIME", "..Jan"}, {"ORG", "NORTHX"}});
  const int32_t ids = list_of({{"ACCOUNT", "GM"}, {"TIME", "JAN"}, {"ORG", "NORTH"}});
  MessageRecorder log;
  Args a{num(names), num(ids), num(model_->number), num(0), num(0), txt("")};
  call(compiler_, "_COMPUTE_", a);
  const HostMessage* error = log.find(voq::msg583::kAddressValueNotFound);
  ASSERT_NE(error, nullptr) << log.dump();
  EXPECT_EQ(error->inserts, (std::vector<std::string>{"NORTHX", "ORG"}));
  const HostMessage* note = log.find(voq::msg583::kNearestValueName);
  ASSERT_NE(note, nullptr) << log.dump();
  EXPECT_EQ(note->inserts, (std::vector<std::string>{"ORG", "NORTH", "."}));
}

// As the model's page says: no formula gives a summary line's cells, not even one in its user list; a
// stored member made computed by _ADD_COMPUTED_MEMBER_ takes its cells from its formula, and without
// one they are missing where its stored cells were.
TEST_F(ModelComputeTest, SummaryLinesStayEmptyAndMembersAddedByIdAreComputed) {
  auto user_list = [&](const std::string& formula) {
    HostListRecord* formula_list = nullptr;
    const int32_t formula_id = host_list_create(&formula_list, nullptr, 'L');
    host_list_insert_number(formula_list, compile(formula), -1);
    HostListRecord* user = nullptr;
    const int32_t user_id = host_list_create(&user, nullptr, 'L');
    host_list_insert_sublist(user, formula_id, -1, "FORMULA", 7);
    return user_id;
  };
  ASSERT_EQ(call(model_, "_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line"), txt("Line"), txt("LINE")}), 0);
  ASSERT_EQ(call(model_, "_SET_DIM_LIST_", {txt("ACCOUNT"), txt("Line"), num(user_list("7"))}), 0);
  EXPECT_TRUE(is_missing(value("LINE", "JAN")));
  ASSERT_EQ(stored("OPEN", "JAN"), value("OPEN", "JAN"));
  ASSERT_EQ(call(model_, "_ADD_COMPUTED_MEMBER_", {txt("ACCOUNT"), txt("OPEN")}), 0);
  ASSERT_EQ(call(model_, "_ADD_COMPUTED_MEMBER_", {txt("ACCOUNT"), txt("CLOSE")}), 0);
  ASSERT_EQ(call(model_, "_SET_DIM_LIST_",
                 {txt("ACCOUNT"), txt("Opening"), num(user_list("[ACCOUNT='Revenue'] * 2"))}),
            0);
  EXPECT_EQ(value("OPEN", "JAN"), 2 * stored("REV", "JAN"));
  EXPECT_TRUE(is_missing(value("CLOSE", "JAN")));
}

TEST_F(ModelComputeTest, NotesBusinessDriversAndHostListsLeftBehind) {
  HostObject* helper = make("VOQTEST.HELPER");
  ASSERT_NE(helper, nullptr);
  host_list_set_named_number(model_, helper->number, "NOTE_ID", 7);
  computed_account("Note 1", "NOTE1", "NOTE([ORG='NORTH'])");
  computed_account("Note 2", "NOTE2", "NOTE([ORG='NORTH'], 2)");
  computed_account("Note 9", "NOTE9", "NOTE([ORG='NORTH'], 9)");
  computed_account("Driven", "DRIVEN", "[ACCOUNT='Revenue'] + 1");
  EXPECT_EQ(cell("NOTE1", "JAN").second, "first line");
  EXPECT_EQ(cell("NOTE2", "JAN").second, "second line");
  EXPECT_EQ(cell("NOTE9", "JAN", "SOUTH").second, "");

  // Host lists: every list an evaluation makes is gone afterwards (texts are never cached, so each
  // read computes again).
  cell("NOTE1", "FEB");
  const std::size_t lists = host_list_live_count();
  for (int i = 0; i < 3; ++i) cell("NOTE1", "MAR");
  EXPECT_EQ(host_list_live_count(), lists);

  // The business driver answers SOUTH cells; NORTH cells fall through to the model.
  ASSERT_NE(task_list(), nullptr);
  set_business_driver(helper);
  EXPECT_EQ(value("DRIVEN", "JAN", "SOUTH"), 8);
  EXPECT_EQ(value("DRIVEN", "JAN", "NORTH"), stored("REV", "JAN") + 1);
  // Without the method's name, every reference fails.
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_METHOD");
  const auto [v, text] = cell("DRIVEN", "FEB");
  EXPECT_TRUE(is_missing(v));
  EXPECT_EQ(text, ypmstr(voq::msg583::kBadCellReference));
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_OBJECT");
}

TEST_F(ModelComputeTest, DisplayTextShowsIdsOrLabels) {
  const double reference = compile("[ACCOUNT='Revenue'] - [ACCOUNT=\"Cost of sales\"]");
  ASSERT_GT(reference, 1);
  auto display = [&](double flag) {
    HostListRecord* out = nullptr;
    const int32_t id = host_list_create(&out, nullptr, 'L');
    Args a{num(reference), num(model_->number), num(id), num(flag)};
    EXPECT_EQ(call(compiler_, "_GET_FORMULA_DISPLAY_TEXT_", a), 0);
    std::string text;
    for (HostListItem* i = out->first_item; i != nullptr; i = i->next)
      text.append(i->text(), i->text_length());
    host_list_delete_by_id(id, 0, nullptr);
    return text;
  };
  EXPECT_EQ(display(0), "[ACCOUNT='REV'] - [ACCOUNT=\"COGS\"]");
  EXPECT_EQ(display(1), "[ACCOUNT='Revenue'] - [ACCOUNT=\"Cost of sales\"]");
  // What the compute class keeps of the model follows every change of the model's layout: shown by
  // ID, the members' texts are their IDs at once, and periods to date still add the same months.
  computed_account("Revenue YTD", "REVYTD", "YTD([ACCOUNT='Revenue'])");
  EXPECT_EQ(value("REVYTD", "MAY"), 100 + 120 + 130 + 90 + 110);
  for (const char* dimension : {"ACCOUNT", "TIME"})
    ASSERT_EQ(call(model_, "_SET_DIM_DISPLAY_STATUS_", {txt(dimension), txt("ID")}), 0);
  ASSERT_EQ(call(model_, "_UPDATE_VIEWERS_", {}), 0);
  EXPECT_EQ(display(1), "[ACCOUNT='REV'] - [ACCOUNT=\"COGS\"]");
  EXPECT_EQ(value("REVYTD", "APR"), 100 + 120 + 130 + 90);
  ASSERT_EQ(call(model_, "_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("LONG")}), 0);
  EXPECT_EQ(display(1), "[ACCOUNT='Revenue'] - [ACCOUNT=\"Cost of sales\"]");
}

// A formula stored against a model holds its members by ID; _RENAME_FORMULA_MEMBER_ finds a reference by
// the ID or by the value name the formula was written with. By the value name only the source text
// follows (the reference still reads the same member); by the ID the reference names the new ID.
TEST_F(ModelComputeTest, ARenameFindsAMemberByItsValueNameOrByItsId) {
  const double reference = compile("[ACCOUNT='Revenue'] - [ACCOUNT=\"Cost of sales\"] + [ACCOUNT='Revenue']");
  ASSERT_GT(reference, 1);
  // The list a method fills after its arguments, joined.
  auto filled = [&](const char* method, Args a, bool flag) {
    HostListRecord* out = nullptr;
    const int32_t id = host_list_create(&out, nullptr, 'L');
    a.push_back(num(id));
    if (flag) a.push_back(num(0));
    EXPECT_EQ(call(compiler_, method, a), 0);
    std::string text;
    for (HostListItem* i = out->first_item; i != nullptr; i = i->next)
      text.append(i->text(), i->text_length());
    host_list_delete_by_id(id, 0, nullptr);
    return text;
  };
  auto source = [&] { return filled("_GET_FORMULA_TEXT_", {num(reference)}, false); };
  auto by_id = [&] {
    return filled("_GET_FORMULA_DISPLAY_TEXT_", {num(reference), num(model_->number)}, true);
  };
  struct Case {
    const char* old_text;
    const char* new_text;
    int renamed;
    const char* source;
    const char* ids;
  };
  const Case kCases[] = {
      // By value name: the source follows, the IDs stay.
      {"Revenue", "Sales", 2, "[ACCOUNT='Sales'] - [ACCOUNT=\"Cost of sales\"] + [ACCOUNT='Sales']",
       "[ACCOUNT='REV'] - [ACCOUNT=\"COGS\"] + [ACCOUNT='REV']"},
      // By ID: the reference and its text name the new ID.
      {"COGS", "COST", 1, "[ACCOUNT='Sales'] - [ACCOUNT=\"COST\"] + [ACCOUNT='Sales']",
       "[ACCOUNT='REV'] - [ACCOUNT=\"COST\"] + [ACCOUNT='REV']"},
      // A name the formula does not hold changes nothing.
      {"Revenue", "Other", 0, "[ACCOUNT='Sales'] - [ACCOUNT=\"COST\"] + [ACCOUNT='Sales']",
       "[ACCOUNT='REV'] - [ACCOUNT=\"COST\"] + [ACCOUNT='REV']"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.old_text);
    Args a{num(reference), txt("ACCOUNT"), txt(c.old_text), txt(c.new_text), num(-1)};
    ASSERT_EQ(call(compiler_, "_RENAME_FORMULA_MEMBER_", a), 0);
    EXPECT_EQ(a[4].number, c.renamed);
    EXPECT_EQ(source(), c.source);
    EXPECT_EQ(by_id(), c.ids);
  }
}

// A stored formula keeps the member numbers its constant member pairs named under the model's layout:
// once a member goes and comes back under another number, the same formula reads the new one.
TEST_F(ModelComputeTest, ReferencesFollowMembersThatMoveToAnotherNumber) {
  computed_account("Helper", "HELP", "1");
  computed_account("Uses helper", "USES", "[ACCOUNT='Helper']");
  computed_account("Helper to date", "HELPYTD", "YTD([ACCOUNT='Helper'])");
  EXPECT_EQ(value("USES", "MAR"), 1);
  EXPECT_EQ(value("HELPYTD", "MAR"), 3);
  ASSERT_EQ(call(model_, "_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Helper")}), 0);
  computed_account("Other", "OTHR", "5");
  computed_account("Helper", "HELP", "2");
  ASSERT_EQ(call(model_, "_UPDATE_VIEWERS_", {}), 0);
  EXPECT_EQ(value("USES", "MAR"), 2);
  EXPECT_EQ(value("HELPYTD", "MAR"), 6);
}

// A period to date keeps the account's type per model layout, a type of none as well: once the
// account goes and comes back as an opening balance, the same formula takes its first period.
TEST_F(ModelComputeTest, PeriodsToDateFollowAnAccountThatComesBackWithAType) {
  computed_account("Helper", "HELP", "1", ' ');
  computed_account("Helper to date", "HELPYTD", "YTD([ACCOUNT='Helper'])");
  EXPECT_EQ(value("HELPYTD", "MAR"), 3);
  EXPECT_EQ(value("HELPYTD", "APR"), 4);
  ASSERT_EQ(call(model_, "_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Helper")}), 0);
  computed_account("Helper", "HELP", "1", 'O');
  ASSERT_EQ(call(model_, "_UPDATE_VIEWERS_", {}), 0);
  EXPECT_EQ(value("HELPYTD", "MAR"), 1);
  EXPECT_EQ(value("HELPYTD", "APR"), 1);
}

// The period functions over an account of every type letter, blank included, against the period
// totals the build stored for the same accounts: a flow account sums its months, an opening balance
// takes the first, a closing balance the last (for a period to date, the current one). Two years of
// two quarters of three months; each function is a computed TIME member, read once by member number
// and once through address lists (a business driver that answers no cell).
TEST_F(ModelComputeTest, PeriodFunctionsTakeEveryAccountTypeAsTheBuildDoes) {
  using consobj_test::Member;
  // The kinds as docs/consobj.md lists them.
  const std::string flow = " RESQALFGHI", opening = "OBJKMNPT", closing = "CDUVWXYZ";
  const std::string letters = flow + opening + closing;
  ASSERT_EQ(letters.size(), 27u);
  const std::vector<std::string> month_names = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN"};
  std::vector<std::string> accounts, months;  // IDs; months of both years in order
  std::vector<Member> account_rows, time_rows;
  for (char letter : letters) {
    accounts.push_back(letter == ' ' ? "T_BLANK" : std::string("T_") + letter);
    account_rows.push_back({"Type " + accounts.back(), accounts.back(), 1.0, std::string(1, letter)});
  }
  for (const std::string year : {"2001", "2002"}) {
    time_rows.push_back({year, "Y" + year});
    for (int q = 0; q < 2; ++q) {
      time_rows.push_back(
          {".Q" + std::to_string(q + 1) + " " + year, "Q" + std::to_string(q + 1) + "_" + year});
      for (int m = 3 * q; m < 3 * q + 3; ++m) {
        months.push_back(month_names[static_cast<std::size_t>(m)] + "_" + year);
        time_rows.push_back({".." + month_names[static_cast<std::size_t>(m)] + " " + year, months.back()});
      }
    }
  }
  const auto leaf = [](std::size_t a, std::size_t m) { return double((a + 1) * 1000 + (m + 1) * (m + 3)); };
  consobj_test::CellMap cells;
  for (std::size_t a = 0; a < accounts.size(); ++a)
    for (std::size_t m = 0; m < months.size(); ++m)
      cells[{static_cast<int32_t>(a), static_cast<int32_t>(m)}] = leaf(a, m);
  consobj_test::write_fdb_with_cells("MLIB", "FLAT", {{"ACCOUNT", accounts}, {"TIME", months, 8}}, cells);
  std::vector<consobj_test::Row> rows = consobj_test::hierarchy_group("ACCOUNT", 'A', account_rows, 1);
  for (auto& row : consobj_test::hierarchy_group("TIME", 'P', time_rows, 1)) rows.push_back(row);
  consobj_test::write_data_set("MLIB.HIER", consobj_test::hierarchy_vars(), rows);
  HostObject* builder = make("VOQ.CLASS.CONSOBJ");
  ASSERT_NE(builder, nullptr);
  ASSERT_EQ(call(builder, "_BUILD_FDB_", {txt("MLIB.HIER"), txt("MLIB.FLAT"), txt("MLIB.CONSOL")}), 0);

  model_ = make(kModelClass);
  ASSERT_NE(model_, nullptr);
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.CONSOL")}), 0);
  ASSERT_EQ(call(model_, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  HostListRecord* periods = nullptr;
  const int32_t periods_id = host_list_create(&periods, nullptr, 'L');
  for (const std::string& id : months) {
    const std::string label = id.substr(0, 3) + " " + id.substr(4);
    host_list_insert_char(periods, id.data(), static_cast<int32_t>(id.size()), -1, label.data(),
                          static_cast<int32_t>(label.size()));
  }
  host_list_set_named_sublist(model_, periods_id, "RP_TIME", 7);
  const auto label = [&](std::size_t m) { return months[m].substr(0, 3) + " " + months[m].substr(4); };
  // What each computed member must give, from the leaves: the months it spans, by index.
  struct Function {
    std::string id;
    std::size_t first, last;
    std::string total;  // the build's own total over the same span ("" for none)
  };
  std::vector<Function> functions;
  for (std::size_t m = 0; m < months.size(); ++m) {
    const std::size_t year = m / 6 * 6, quarter = m / 3 * 3;
    const std::string y = months[m].substr(4), q = std::to_string(m % 6 / 3 + 1);
    functions.push_back({"YTD" + std::to_string(m), year, m,
                         m % 6 == 5   ? "Y" + y
                         : m % 6 == 2 ? "Q1_" + y
                                      : ""});
    computed_account(functions.back().id, functions.back().id, "YTD([TIME='#" + label(m) + "'])", ' ', false,
                     "TIME");
    functions.push_back({"QTD" + std::to_string(m), quarter, m, m % 3 == 2 ? "Q" + q + "_" + y : ""});
    computed_account(functions.back().id, functions.back().id, "QTD([TIME='#" + label(m) + "'])", ' ', false,
                     "TIME");
    if (m % 3 == 2) {
      functions.push_back({"RSUM" + std::to_string(m), quarter, m, "Q" + q + "_" + y});
      computed_account(functions.back().id, functions.back().id,
                       "RSUM(#'" + label(quarter) + "', #'" + label(m) + "')", ' ', false, "TIME");
    }
  }
  const auto read = [&](const std::string& account, const std::string& time) {
    const int32_t address = list_of({{"ACCOUNT", account}, {"TIME", time}});
    Args a{num(address), num(0), txt("")};
    EXPECT_EQ(call(model_, "_GET_VALUES_", a), 0) << account << "/" << time;
    host_list_delete_by_id(address, 0, nullptr);
    return a[1].number;
  };
  const auto check = [&](const char* path) {
    for (std::size_t a = 0; a < accounts.size(); ++a) {
      const char letter = letters[a];
      for (const Function& f : functions) {
        double expected = 0;
        if (opening.find(letter) != std::string::npos)
          expected = leaf(a, f.first);
        else if (closing.find(letter) != std::string::npos)
          expected = leaf(a, f.last);
        else
          for (std::size_t m = f.first; m <= f.last; ++m) expected += leaf(a, m);
        const double got = read(accounts[a], f.id);
        EXPECT_EQ(got, expected) << path << ": type '" << letter << "' " << f.id;
        if (!f.total.empty()) {
          EXPECT_EQ(got, read(accounts[a], f.total))
              << path << ": type '" << letter << "' " << f.id << " against the build's " << f.total;
        }
      }
    }
  };
  check("by member number");
  ASSERT_EQ(call(model_, "_UPDATE_VIEWERS_", {}), 0);
  HostObject* helper = make("VOQTEST.HELPER");
  ASSERT_NE(helper, nullptr);
  set_business_driver(helper);
  check("through address lists");
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_METHOD");
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_OBJECT");
}

// An FDB without hierarchies (as _SUMMARY_ writes one) has no member IDs: ranges and relative members
// address its members by their texts, as every other reference does.
TEST_F(ModelComputeTest, RangesAndRelativeMembersWorkWithoutHierarchies) {
  consobj_test::CellMap cells = {{{0, 0}, 10}, {{0, 1}, 12}, {{1, 0}, 4}, {{1, 1}, 10}, {{2, 1}, 100}};
  consobj_test::write_fdb_with_cells("MLIB", "FLAT",
                                     {{"ITEM", {"Sales", "Cost", "Other"}}, {"DAY", {"Jan", "Feb"}}}, cells);
  model_ = make(kModelClass);
  ASSERT_NE(model_, nullptr);
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.FLAT")}), 0);
  ASSERT_EQ(call(model_, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  computed_account("Range", "Range", "SUM([ITEM='Sales']:[ITEM='Cost'])", ' ', false, "ITEM");
  computed_account("Before", "Before", "[ITEM='Sales' DAY='$DAY-1']", ' ', false, "ITEM");
  const auto read = [&](const std::string& account, const std::string& day) {
    const int32_t address = list_of({{"ITEM", account}, {"DAY", day}});
    Args a{num(address), num(0), txt("")};
    EXPECT_EQ(call(model_, "_GET_VALUES_", a), 0) << account << "/" << day;
    host_list_delete_by_id(address, 0, nullptr);
    return a[1].number;
  };
  EXPECT_EQ(read("Range", "Feb"), 12 + 10);
  EXPECT_EQ(read("Range", "Jan"), 10 + 4);
  EXPECT_EQ(read("Before", "Feb"), 10);
  EXPECT_TRUE(is_missing(read("Before", "Jan")));
}

// Period labels are found whatever the case of the label asked for and of the RP_TIME item's name.
TEST_F(ModelComputeTest, PeriodLabelsMatchInAnyCase) {
  HostListRecord* periods = nullptr;
  const int32_t periods_id = host_list_create(&periods, nullptr, 'L');
  for (const auto& [label, id] : std::vector<std::pair<std::string, std::string>>{
           {"Jan 2001", "JAN"}, {"Feb 2001", "FEB"}, {"mar 2001", "MAR"}})
    host_list_insert_char(periods, id.data(), static_cast<int32_t>(id.size()), -1, label.data(),
                          static_cast<int32_t>(label.size()));
  host_list_set_named_sublist(model_, periods_id, "RP_TIME", 7);
  computed_account("Feb ID", "FEBID", "PERIOD('Feb 2001')");
  computed_account("Mar ID", "MARID", "PERIOD('MAR 2001')");
  computed_account("Feb revenue", "FEBREV", "[ACCOUNT='Revenue' TIME='#Feb 2001']");
  computed_account("After Feb", "AFTERFEB", "[ACCOUNT='Revenue' TIME='#feb 2001+1']");
  computed_account("Feb to Mar", "FEBMAR", "RSUM(#'Feb 2001', #'Mar 2001')", ' ', false, "TIME");
  // A label moved past the first period of its level is missing without a message, as $TIME-1 is.
  computed_account("Before Jan", "BEFOREJAN", "[ACCOUNT='Revenue' TIME='#Jan 2001-1']");
  computed_account("Jan less 1", "RELJAN", "[ACCOUNT='Revenue' TIME='$TIME-1']");
  EXPECT_EQ(cell("FEBID", "JUN").second, "FEB");
  for (const char* account : {"BEFOREJAN", "RELJAN"}) {
    const auto [number, text] = cell(account, "JAN");
    EXPECT_TRUE(is_missing(number)) << account;
    EXPECT_EQ(text, "") << account;
  }
  EXPECT_EQ(cell("MARID", "JUN").second, "MAR");
  EXPECT_EQ(value("FEBREV", "JUN"), stored("REV", "FEB"));
  EXPECT_EQ(value("AFTERFEB", "JUN"), stored("REV", "MAR"));
  EXPECT_EQ(value("REV", "FEBMAR"), stored("REV", "FEB") + stored("REV", "MAR"));
}

TEST_F(ModelComputeTest, AttributeAsksTheModelsClassForTheCurrentMember) {
  HostClassSpec derived;
  derived.name = "VOQTEST.ATTRMODEL";
  derived.parent = kModelClass;
  derived.vector = &kAttributeModelVector;
  derived.methods = {{"_GET_DIM_VALUE_ATTRIBUTE_", 0}};
  ASSERT_EQ(host_class_register(derived), 0);
  HostObject* plain = model_;
  model_ = model_of_class("VOQTEST.ATTRMODEL");
  ASSERT_NE(model_, nullptr);
  computed_account("Type", "TYPE", "ATTRIBUTE('ACCOUNT', 'TYPE') || '/' || ATTRIBUTE('ACCOUNT', 'LABEL')",
                   ' ', false, "TIME");
  computed_account("Colour", "COLOUR", "ATTRIBUTE('ACCOUNT', 'COLOUR')", ' ', false, "TIME");
  for (const auto& [account, text] : std::vector<std::pair<std::string, std::string>>{
           {"REV", "R/Revenue"}, {"COGS", "E/Cost of sales"}, {"CLOSE", "C/Closing"}})
    EXPECT_EQ(cell(account, "TYPE").second, text) << account;
  // An attribute the class refuses, or a model class without the method: missing and 583/167.
  const std::string refused = ypmstr(voq::msg583::kFunctionFailed);
  for (HostObject* model : {model_, plain}) {
    model_ = model;
    if (model == plain)
      computed_account("Colour", "COLOUR", "ATTRIBUTE('ACCOUNT', 'COLOUR')", ' ', false, "TIME");
    const auto [v, text] = cell("REV", "COLOUR");
    EXPECT_TRUE(is_missing(v));
    EXPECT_EQ(text, refused);
  }
}

// A formula that fails when it is evaluated (a macro reference that resolves to nothing) is an error of
// the request that wanted its cell: logged once however many cells fail alike (and again by the next
// request). A writer that met it fails and writes nothing.
TEST_F(ModelComputeTest, AFailingFormulaIsLoggedOncePerRequestAndFailsTheWriters) {
  computed_account("Macro", "MAC", "%NOMACRO + 1");
  computed_account("Macro 2", "MAC2", "%NOMACRO * 2");
  Args shown{txt("ACCOUNT"), num(list_of({{"", "Revenue"}, {"", "Macro"}, {"", "Macro 2"}}))};
  ASSERT_EQ(call(model_, "_SET_DISPLAYED_DIM_VALUES_", shown), 0);
  Args times{txt("TIME"), num(list_of({{"", "..Jan"}, {"", "..Feb"}, {"", "..Mar"}}))};
  ASSERT_EQ(call(model_, "_SET_DISPLAYED_DIM_VALUES_", times), 0);
  const std::string failure = ypmstr(voq::msg583::kMacroNotResolved);
  auto logged = [](const MessageRecorder& log) {
    int n = 0;
    for (const HostMessage& m : log.messages())
      n += m.kind == HostMessage::Kind::kNumbered && m.catalog == 583 &&
           m.number == voq::msg583::kMacroNotResolved.number;
    return n;
  };
  for (const std::string month : {"JAN", "FEB"}) {
    MessageRecorder log;
    const auto [v, text] = cell("MAC", month);
    EXPECT_TRUE(is_missing(v)) << month;
    EXPECT_EQ(text, failure) << "the cell read answers the failure's text";
    EXPECT_EQ(logged(log), 1) << month << "\n" << log.dump();
  }
  // A viewer drawing the table asks row by row (two rows fail): one message for the whole table, and
  // the cells show the failure's text.
  for (int drawing = 0; drawing < 2; ++drawing) {
    MessageRecorder log;
    TableGrid grid;
    std::string error;
    ASSERT_EQ(host_table_view(model_, &grid, &error), 0) << error;
    EXPECT_EQ(logged(log), 1) << log.dump();
    EXPECT_NE(host_table_text(grid).find(failure.substr(0, 20)), std::string::npos) << host_table_text(grid);
  }
  // The writers fail, once the failure is logged, and what they would have replaced stays: a data set
  // written before (values, then the displayed texts) and the attached entry.
  const fs::path kept = dir_ / "kept.csv";
  {
    std::ofstream out(kept);
    out << "X\n1\n";
  }
  int64_t rows = 0;
  ASSERT_EQ(host_import_csv(kept.string(), "MLIB.FAILED", &rows), 0);
  const fs::path fdb_file = dir_ / "pnl.fdb";
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string entry_before = bytes(fdb_file);
  for (const bool formatted : {false, true}) {
    MessageRecorder log;
    Args write{txt("MLIB.FAILED"), txt("Y"), txt(""), txt(formatted ? "Y" : ""), txt(formatted ? "Y" : "")};
    EXPECT_EQ(call(model_, "_WRITE_", write), -1);
    EXPECT_EQ(logged(log), 1) << log.dump();
    const HostMessage* said = log.find(voq::msg583::kComputedCellFailedNothingWritten);
    ASSERT_NE(said, nullptr) << log.dump();
    EXPECT_EQ(said->inserts, std::vector<std::string>{"_WRITE_"});
    const fs::path path = dir_ / "failed.csv";
    ASSERT_EQ(host_export_csv("MLIB.FAILED", path.string(), &rows), 0);
    EXPECT_EQ(bytes(path), "X\n1\n") << "the data set that was there";
  }
  for (Args save : {Args{}, Args{txt("MLIB.FAILSAVE")}}) {
    MessageRecorder log;
    EXPECT_EQ(call(model_, "_SAVE_", save), -1);
    EXPECT_TRUE(log.has(voq::msg583::kComputedCellFailedNothingWritten)) << log.dump();
    EXPECT_EQ(bytes(fdb_file), entry_before);
    EXPECT_FALSE(fs::exists(dir_ / "failsave.fdb"));
  }
}

}  // namespace

namespace {

// A business driver that sends the model what would end it or replace its table while the model
// computes a cell for it.
HostObject* g_reentered = nullptr;
std::string g_reentry;
std::vector<HostCallArgument> g_reentry_arguments;
int g_reentry_status = 0;
int reenter(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  voq::MethodArguments args(c, o, 3, {voq::Arg::kList, voq::Arg::kNumber, voq::Arg::kNumber});
  if (!args) return args.status();
  std::vector<HostCallArgument> sent = g_reentry_arguments;
  g_reentry_status = host_call_method(g_reentered, g_reentry, sent);
  return 0;
}
MethodRoutine kReenterRoutines[] = {&reenter};
const MethodVector kReenterVector{1, kReenterRoutines};

// While the model computes a cell, a callback's send of _TERM_ or _SET_TABLE_ to it is refused
// (158/274 naming the method): the cell is computed from the model, which stays whole.
TEST_F(ModelComputeTest, ADriverThatEndsOrReplacesTheModelWhileItComputesIsRefused) {
  HostClassSpec spec;
  spec.name = "VOQTEST.REENTER";
  spec.vector = &kReenterVector;
  spec.methods = {{"_DRIVE_", 0}};
  host_class_register(spec);
  HostObject* helper = make("VOQTEST.REENTER");
  ASSERT_NE(helper, nullptr);
  computed_account("Driven", "DRIVEN", "[ACCOUNT='Revenue'] + 1");
  set_business_driver(helper);
  g_reentered = model_;
  // A month each: a computed cell is computed once.
  const std::tuple<const char*, std::vector<HostCallArgument>, const char*> sends[] = {
      {"_TERM_", {}, "FEB"}, {"_SET_TABLE_", {txt("")}, "MAR"}, {"_SET_TABLE_", {txt("MLIB.OTHER")}, "APR"}};
  for (const auto& [method, arguments, month] : sends) {
    SCOPED_TRACE(method);
    g_reentry = method;
    g_reentry_arguments = arguments;
    g_reentry_status = 0;
    MessageRecorder log;
    EXPECT_EQ(value("DRIVEN", month), stored("REV", month) + 1) << log.dump();
    EXPECT_EQ(g_reentry_status, -1);
    const HostMessage* refused = log.find(voq::msg158::kObjectLocked);
    ASSERT_NE(refused, nullptr) << log.dump();
    EXPECT_EQ(refused->inserts, std::vector<std::string>{method});
  }
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_METHOD");
  drop_business_driver_item("LDW_BUSINESS_DRIVER_CALLBACK_OBJECT");
  EXPECT_EQ(value("DRIVEN", "MAY"), stored("REV", "MAY") + 1);
}

}  // namespace

// _EVALUATE_FORMULA_ at a cell given by its IDs: {ORG} is the member as its dimension shows it, as in
// the table; an ID its dimension does not hold is reported once, however many cells the formula reads,
// and the formula fails.
TEST_F(ModelComputeTest, EvaluateFormulaAtACellGivenByIds) {
  const double margin = compile("[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales'] + [ACCOUNT='Revenue']");
  const double members = compile("{ORG} || '/' || {@ORG}");
  struct Evaluated {
    int rc;
    double number;
    std::string text;
  };
  auto evaluate = [&](double reference, const std::string& org) {
    const int32_t ids = list_of({{"ACCOUNT", "REV"}, {"TIME", "JAN"}, {"ORG", org}});
    Args a{num(reference), num(ids), num(model_->number), num(-7), txt("")};
    const int rc = call(compiler_, "_EVALUATE_FORMULA_", a);
    host_list_delete_by_id(ids, 0, nullptr);
    return Evaluated{rc, a[3].number, a[4].text};
  };
  EXPECT_EQ(evaluate(members, "NORTH").text, "NORTH/NORTH");
  EXPECT_EQ(evaluate(margin, "NORTH").number, 2 * stored("REV", "JAN") - stored("COGS", "JAN"));
  MessageRecorder log;
  const Evaluated bad = evaluate(margin, "NORTHX");
  EXPECT_TRUE(is_missing(bad.number));
  EXPECT_EQ(bad.text, ypmstr(voq::msg583::kBadCellReference));
  // The fixture's ORG has no IDs apart from its labels: the model names the text as a value or ID.
  const auto reported = std::count_if(log.messages().begin(), log.messages().end(), [](const HostMessage& m) {
    const voq::MessageId id{m.catalog, m.number};
    return id == voq::msg583::kIdNotFound || id == voq::msg583::kValueOrIdNotFound;
  });
  EXPECT_EQ(reported, 1) << log.dump();
}

namespace {

using namespace model_compute_test;

// The periods to date stop at fixed levels below the year, whatever those levels hold: with
// Year > Half > Quarter > Month, QTD at May is the half-year to date and MTD the quarter to date.
TEST_F(ModelComputeTest, PeriodsToDateStopAtTheLevelsBelowTheYear) {
  using consobj_test::FlatDimension;
  FlatDimension account{"ACCOUNT", {"Revenue"}, 16, 'A', {0}, {1}, {"REV"}};
  account.account_types = {type_code('R')};
  FlatDimension time{
      "TIME",
      {"2001", ".H1", "..Q1", "...Jan", "...Feb", "...Mar", "..Q2", "...Apr", "...May", "...Jun"},
      8,
      'P',
      {0, 1, 2, 3, 3, 3, 2, 3, 3, 3},
      {},
      {"Y2001", "H1", "Q1", "JAN", "FEB", "MAR", "Q2", "APR", "MAY", "JUN"}};
  FlatDimension org{"ORG", {"NORTH"}, 8, 'O'};
  consobj_test::CellMap cells;
  const int32_t months[] = {3, 4, 5, 7, 8, 9};  // Jan to Jun: 10, 20, ..., 60
  for (int m = 0; m < 6; ++m) cells[{0, months[m], 0}] = 10.0 * (m + 1);
  consobj_test::write_fdb_with_cells("MLIB", "HALVES", {account, time, org}, cells, 2);
  model_ = make("VOQ.CLASS.CONSMODEL");
  ASSERT_NE(model_, nullptr);
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.HALVES")}), 0);
  ASSERT_EQ(call(model_, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  computed_account("Revenue YTD", "REVYTD", "YTD([ACCOUNT='Revenue'])");
  computed_account("Revenue QTD", "REVQTD", "QTD([ACCOUNT='Revenue'])");
  computed_account("Revenue MTD", "REVMTD", "MTD([ACCOUNT='Revenue'])");
  EXPECT_EQ(value("REVYTD", "MAY"), 10 + 20 + 30 + 40 + 50);
  EXPECT_EQ(value("REVQTD", "MAY"), 10 + 20 + 30 + 40 + 50);  // the half year to date
  EXPECT_EQ(value("REVMTD", "MAY"), 40 + 50);                 // the quarter to date
  EXPECT_EQ(value("REVMTD", "MAR"), 10 + 20 + 30);
}

// A period to date over an FDB without a period dimension (no dimension of type P) says what it
// needs, not that a cell reference is not valid.
TEST_F(ModelComputeTest, APeriodToDateWithoutAPeriodDimensionSaysSo) {
  consobj_test::write_fdb_with_cells(
      "MLIB", "FLAT",
      {{"ACCOUNT", {"Revenue"}, 16, 'A', {0}, {1}, {"REV"}}, {"MONTH", {"JAN", "FEB"}, 8, ' '}},
      {{{0, 0}, 100}, {{0, 1}, 120}}, 2);
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.FLAT")}), 0);
  ASSERT_EQ(call(model_, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
  computed_account("Revenue YTD", "REVYTD", "YTD([ACCOUNT='Revenue'])");
  MessageRecorder log;
  const int32_t address = list_of({{"ACCOUNT", "REVYTD"}, {"MONTH", "FEB"}});
  Args a{num(address), num(0), txt("")};
  call(model_, "_GET_VALUES_", a);
  host_list_delete_by_id(address, 0, nullptr);
  EXPECT_TRUE(is_missing(a[1].number));
  const std::string expected = ypmstr(voq::msg583::kNoPeriodDimension);
  EXPECT_NE(log.dump().find(expected.substr(0, 40)), std::string::npos) << log.dump();
  EXPECT_EQ(log.dump().find(ypmstr(voq::msg583::kBadCellReference)), std::string::npos) << log.dump();
}

}  // namespace

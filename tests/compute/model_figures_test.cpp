// Every figure of a model follows what it was computed from: a formula given anew, a member deleted, a data
// set imported again, the periods outside the model's selection, a summary line crossing a computed member, a
// computed row without a figure under NOMISSING, and an FDB built again under an attached model. Each is read
// through the table, _GET_VALUES_ and _WRITE_, against a model given the final state at once and against
// figures worked out here.
#include <algorithm>
#include <fstream>

#include "model_compute_fixture.h"
#include "voqhost/csv.h"

namespace {

using namespace model_compute_test;

class ModelFigures : public ModelComputeTest {
 protected:
  // Shows the accounts on the rows and the months on the columns (ORG stands at NORTH).
  void show(HostObject* model, const std::vector<std::string>& accounts,
            const std::vector<std::string>& months) {
    std::vector<std::pair<std::string, std::string>> rows, columns;
    for (const std::string& a : accounts) rows.push_back({"", a});
    for (const std::string& m : months) columns.push_back({"", m});
    ASSERT_EQ(call(model, "_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(list_of(rows))}), 0);
    ASSERT_EQ(call(model, "_SET_DISPLAYED_DIM_VALUES_", {txt("TIME"), num(list_of(columns))}), 0);
  }
  // Every figure a model shows or writes: the table's text and the written lines.
  std::string figures(HostObject* model) {
    std::string all = table_text(model);
    for (const std::string& line : written(model)) all += line + "\n";
    return all;
  }
  double value_of(HostObject* model, const std::string& account, const std::string& time) {
    std::swap(model, model_);
    const double v = value(account, time);
    std::swap(model, model_);
    return v;
  }
};

// A formula given anew, and a member deleted that another formula reads: the table, _GET_VALUES_ and
// _WRITE_ show what the formulas say now, as a model given them at once does.
TEST_F(ModelFigures, AFormulaGivenAnewOrLeftWithoutItsMemberIsFollowed) {
  const std::vector<std::string> rows = {"Revenue", "Cost of sales", "Gross margin", "Twice margin"};
  const std::vector<std::string> months = {"..Jan", "..Feb"};
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Twice margin", "GM2", "[ACCOUNT='Gross margin'] * 2");
  show(model_, rows, months);
  ASSERT_EQ(value("GM2", "JAN"), 2 * (100 - 60));
  const std::string before = figures(model_);
  ASSERT_NE(before.find("80"), std::string::npos) << before;

  set_formula("Gross margin", "[ACCOUNT='Revenue'] + [ACCOUNT='Cost of sales']");
  EXPECT_EQ(value("GM", "JAN"), 100 + 60);
  EXPECT_EQ(value("GM2", "FEB"), 2 * (120 + 70));
  HostObject* fresh = model_of_class(kModelClass);
  ASSERT_NE(fresh, nullptr);
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] + [ACCOUNT='Cost of sales']", 'R', false,
                   "ACCOUNT", fresh);
  computed_account("Twice margin", "GM2", "[ACCOUNT='Gross margin'] * 2", 'R', false, "ACCOUNT", fresh);
  show(fresh, rows, months);
  EXPECT_EQ(figures(model_), figures(fresh));

  // The member the other formula reads is deleted: its figures go with it.
  ASSERT_EQ(call(model_, "_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Gross margin")}), 0);
  EXPECT_NE(value("GM2", "JAN"), 320);
  EXPECT_EQ(table_text(model_).find("320"), std::string::npos) << table_text(model_);
}

// TABLEN and TABLEC read the data set as it is now: one imported again is read again.
TEST_F(ModelFigures, ADataSetImportedAgainIsReadAgain) {
  auto import = [&](const std::string& rate, const std::string& name) {
    const fs::path csv = dir_ / "rates.csv";
    std::ofstream(csv) << "KEY,RATE,NAME\nx," << rate << "," << name << "\n";
    int64_t rows = 0;
    ASSERT_EQ(host_import_csv(csv.string(), "MLIB.RATES", &rows), 0);
  };
  import("1.1", "first");
  computed_account("Rate", "RATE", "TABLEN('MLIB.RATES', 'KEY = \"x\"', 'RATE') * [ACCOUNT='Revenue']");
  computed_account("Rate name", "RNAME", "TABLEC('MLIB.RATES', 'KEY = \"x\"', 'NAME')");
  EXPECT_NEAR(value("RATE", "JAN"), 110, 1e-9);
  EXPECT_EQ(cell("RNAME", "JAN").second, "first");
  import("2", "second");
  EXPECT_EQ(value("RATE", "JAN"), 200);
  EXPECT_EQ(cell("RNAME", "JAN").second, "second");
  EXPECT_EQ(value("RATE", "FEB"), 240);
}

// A model attached with a selection of months: a formula reads the FDB's months, not the selection,
// in _GET_VALUES_, the table, _WRITE_ and _SAVE_.
TEST_F(ModelFigures, PeriodFunctionsReadTheMonthsOutsideTheSelection) {
  HostListRecord* months = nullptr;
  const int32_t months_id = host_list_create(&months, nullptr, 'L');
  for (const char* m : {"..Apr", "..May"})
    host_list_insert_char(months, m, static_cast<int32_t>(std::strlen(m)), -1);
  HostListRecord* selection = nullptr;
  const int32_t selection_id = host_list_create(&selection, nullptr, 'L');
  host_list_insert_sublist(selection, months_id, -1, "TIME", 4);
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.PNL"), num(selection_id)}), 0);
  computed_account("Revenue YTD", "REVYTD", "YTD([ACCOUNT='Revenue'])");
  computed_account("Previous revenue", "PREV", "[ACCOUNT='Revenue' TIME='$TIME-1']");
  const double ytd_may = 100 + 120 + 130 + 90 + 110;
  EXPECT_EQ(value("REVYTD", "MAY"), ytd_may);
  EXPECT_EQ(value("REVYTD", "APR"), ytd_may - 110);
  EXPECT_EQ(value("PREV", "APR"), stored("REV", "MAR"));
  EXPECT_TRUE(is_missing(value("REV", "MAR"))) << "the selection still holds for the cells themselves";
  show(model_, {"Revenue", "Revenue YTD", "Previous revenue"}, {"..Apr", "..May"});
  const std::string table = table_text(model_);
  EXPECT_NE(table.find("550"), std::string::npos) << table;
  EXPECT_NE(table.find("130"), std::string::npos) << table;
  const std::vector<std::string> lines = written(model_);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("550") != std::string::npos; }),
            lines.end());
  ASSERT_EQ(call(model_, "_SAVE_", {txt("MLIB.SELSAVE")}), 0);
  const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", "SELSAVE");
  ASSERT_EQ(back.rc, 0);
  bool found = false;
  for (const auto& [key, v] : back.cells)
    if (back.dims[0].ids[static_cast<std::size_t>(key[0])] == "REVYTD" && key[1] == time_member("MAY") &&
        key[2] == 0) {
      EXPECT_EQ(v, ytd_may);
      found = true;
    }
  EXPECT_TRUE(found);
}

// A summary line holds no figure where it crosses a computed member of another dimension: blank in the
// table, missing to _GET_VALUES_ and to the formulas that read it, and not saved.
TEST_F(ModelFigures, ASummaryLineHoldsNoFigureAcrossComputedMembers) {
  ASSERT_EQ(call(model_, "_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Memo"), txt("Memo"), txt("MEMO")}), 0);
  set_formula("Memo", "7");
  computed_account("Fifteen", "FIFTEEN", "15", ' ', false, "TIME");
  computed_account("Memo plus one", "X", "[ACCOUNT='Memo'] + 1");
  EXPECT_TRUE(is_missing(value("MEMO", "FIFTEEN")));
  EXPECT_TRUE(is_missing(value("MEMO", "JAN")));
  EXPECT_TRUE(is_missing(value("X", "JAN")));
  EXPECT_TRUE(is_missing(value("X", "FIFTEEN")));
  EXPECT_EQ(value("REV", "FIFTEEN"), 15);
  show(model_, {"Revenue", "Memo", "Memo plus one"}, {"..Jan", "Fifteen"});
  const std::string table = table_text(model_);
  EXPECT_EQ(table.find("16"), std::string::npos) << table;
  ASSERT_EQ(call(model_, "_SAVE_", {txt("MLIB.MEMOSAVE")}), 0);
  const consobj_test::ReadFdb back = consobj_test::read_fdb("MLIB", "MEMOSAVE");
  ASSERT_EQ(back.rc, 0);
  for (const auto& [key, v] : back.cells) {
    const std::string& account = back.dims[0].ids[static_cast<std::size_t>(key[0])];
    EXPECT_NE(account, "MEMO") << v;
    if (account == "X") ADD_FAILURE() << "X saved with " << v;
  }
}

// NOMISSING drops a computed row or column whose every cell is missing, as it drops a stored one, by
// the formulas of the moment: a formula given anew brings the row back, and takes it away again.
TEST_F(ModelFigures, NomissingDropsAComputedLineWithoutAFigureByItsFormulaNow) {
  const std::string none = "[ACCOUNT='Revenue'] / 0", twice = "[ACCOUNT='Revenue'] * 2";
  const std::vector<std::string> rows = {"Revenue", "Cost of sales", "Twice"};
  const std::vector<std::string> months = {"..Jan", "..Feb", "Lag"};
  // The two computed members, the members shown, NOMISSING on both axes and a row hidden.
  auto build = [&](HostObject* model, const std::string& row_formula, const std::string& column_formula) {
    computed_account("Twice", "TWICE", row_formula, 'R', false, "ACCOUNT", model);
    computed_account("Lag", "LAG", column_formula, ' ', false, "TIME", model);
    show(model, rows, months);
    for (const char* dimension : {"ACCOUNT", "TIME"})
      ASSERT_EQ(call(model, "_SET_DIM_DISPLAY_STATUS_", {txt(dimension), txt("NOMISSING")}), 0);
    ASSERT_EQ(call(model, "_HIDE_ROW_", {num(list_of({{"ACCOUNT", "Cost of sales"}}))}), 0);
  };
  // What the table must show: the row and the column with a figure, none without, the hidden row
  // still hidden.
  auto check = [&](bool row_shown, bool column_shown, const std::string& row_formula,
                   const std::string& column_formula) {
    const std::string table = table_text(model_);
    EXPECT_EQ(table.find("Cost of sales"), std::string::npos) << table;
    EXPECT_EQ(table.find("Twice") != std::string::npos, row_shown) << table;
    EXPECT_EQ(table.find("Lag") != std::string::npos, column_shown) << table;
    if (row_shown) {
      EXPECT_NE(table.find("240"), std::string::npos) << table;
    }
    HostObject* fresh = model_of_class(kModelClass);
    ASSERT_NE(fresh, nullptr);
    build(fresh, row_formula, column_formula);
    EXPECT_EQ(figures(model_), figures(fresh));
  };
  build(model_, none, "[TIME='..Jan'] / 0");
  check(false, false, none, "[TIME='..Jan'] / 0");
  set_formula("Twice", twice);
  check(true, false, twice, "[TIME='..Jan'] / 0");
  set_formula("Lag", "[TIME='..Jan'] + 1", false, "TIME");
  check(true, true, twice, "[TIME='..Jan'] + 1");
  set_formula("Twice", none);
  set_formula("Lag", "[TIME='..Jan'] / 0", false, "TIME");
  check(false, false, none, "[TIME='..Jan'] / 0");
}

// A hidden row and a hidden column whose members are renamed: their hides follow the members to their
// new names, so the table shows what a model given the final names and the same hides shows, whether
// the table is laid out again or not.
TEST_F(ModelFigures, AHiddenMemberRenamedStaysHidden) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  show(model_, {"Revenue", "Cost of sales", "Gross margin"}, {"..Jan", "..Feb", "..Mar"});
  ASSERT_EQ(call(model_, "_HIDE_ROW_", {num(list_of({{"ACCOUNT", "Revenue"}}))}), 0);
  ASSERT_EQ(call(model_, "_HIDE_ROW_", {num(list_of({{"ACCOUNT", "Cost of sales"}}))}), 0);
  ASSERT_EQ(call(model_, "_HIDE_COLUMN_", {num(list_of({{"", "..Feb"}}))}), 0);
  ASSERT_EQ(call(model_, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Revenue"), txt("Sales")}), 0);
  ASSERT_EQ(call(model_, "_SET_DIM_VALUE_", {txt("TIME"), txt("..Feb"), txt("..February")}), 0);
  // A model given the final names and the hides under them at once.
  HostObject* fresh = model_of_class(kModelClass);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(call(fresh, "_SET_DIM_VALUE_", {txt("ACCOUNT"), txt("Revenue"), txt("Sales")}), 0);
  ASSERT_EQ(call(fresh, "_SET_DIM_VALUE_", {txt("TIME"), txt("..Feb"), txt("..February")}), 0);
  computed_account("Gross margin", "GM", "[ACCOUNT='Sales'] - [ACCOUNT='Cost of sales']", 'R', false,
                   "ACCOUNT", fresh);
  show(fresh, {"Sales", "Cost of sales", "Gross margin"}, {"..Jan", "..February", "..Mar"});
  ASSERT_EQ(call(fresh, "_HIDE_ROW_", {num(list_of({{"ACCOUNT", "Sales"}}))}), 0);
  ASSERT_EQ(call(fresh, "_HIDE_ROW_", {num(list_of({{"ACCOUNT", "Cost of sales"}}))}), 0);
  ASSERT_EQ(call(fresh, "_HIDE_COLUMN_", {num(list_of({{"", "..February"}}))}), 0);
  for (const bool laid_out_again : {false, true}) {
    SCOPED_TRACE(laid_out_again ? "laid out again" : "as renamed");
    if (laid_out_again) {
      for (HostObject* model : {model_, fresh})
        ASSERT_EQ(call(model, "_SET_DIM_LABEL_", {txt("ORG"), txt("ORG")}), 0);
    }
    const std::string table = table_text(model_);
    EXPECT_EQ(table.find("Sales"), std::string::npos) << table;
    EXPECT_EQ(table.find("February"), std::string::npos) << table;
    EXPECT_EQ(table.find("Cost of sales"), std::string::npos) << table;
    EXPECT_NE(table.find("Gross margin"), std::string::npos) << table;
    EXPECT_EQ(figures(model_), figures(fresh));
  }
}

// The model attributes stay over an attach and a reset of the table, and the ATTRIBUTES item says
// so: a model given the saved definition leaves the computed members blank under NORUNVQM, as the model
// does, and computes them once RUNVQM is set.
TEST_F(ModelFigures, ModelAttributesKeptOverAnAttachAreSaved) {
  ASSERT_EQ(call(model_, "_SET_MODEL_ATTRIBUTES_", {txt("NORUNVQM HIDEMULT")}), 0);
  for (const char* method : {"_SET_TABLE_", "_RESET_TABLE_"}) {
    SCOPED_TRACE(method);
    if (std::string(method) == "_SET_TABLE_") {
      ASSERT_EQ(call(model_, method, {txt("MLIB.PNL")}), 0);
    } else {
      ASSERT_EQ(call(model_, method, {}), 0);
    }
    computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
    show(model_, {"Revenue", "Gross margin"}, {"..Jan", "..Feb"});
    const char* item = nullptr;
    int32_t length = 0;
    ASSERT_EQ(host_list_get_named_char(model_, "ATTRIBUTES", 10, 1, 1, &item, &length), 0);
    EXPECT_EQ(host_trim(item, length), "NOSPREADSHEET NORUNVQM HIDEMULT");
    EXPECT_TRUE(is_missing(value("GM", "JAN")));
    HostObject* restored = make(kModelClass);
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(
        call(restored, "_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}),
        0);
    EXPECT_EQ(figures(model_), figures(restored));
  }
  ASSERT_EQ(call(model_, "_SET_MODEL_ATTRIBUTES_", {txt("RUNVQM")}), 0);
  EXPECT_EQ(value("GM", "JAN"), 100 - 60);
}

// A collapse that would leave a dimension on an axis no member is refused naming the dimension, and
// changes nothing: the table, _WRITE_ and the saved definition keep what they showed before it.
TEST_F(ModelFigures, ACollapseToNoMemberIsRefusedAndChangesNothing) {
  ASSERT_EQ(call(model_, "_SET_COLUMN_DIM_", {txt("ACCOUNT")}), 0);  // ACCOUNT and TIME across
  ASSERT_EQ(call(model_, "_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("NOMISSING")}), 0);
  show(model_, {"Revenue", "Closing"}, {"..Jun", "..Feb", "..Mar", "..Apr"});
  const std::vector<std::string> before = written(model_);
  ASSERT_EQ(before.size(), 1u + 2 * 4);
  const std::string table = table_text(model_);
  MessageRecorder log;
  EXPECT_NE(call(model_, "_COLLAPSE_LEVEL_", {txt("TIME"), num(1)}), 0);  // no month is above level 1
  const HostMessage* why = log.find(voq::msg583::kCollapseLeavesNoMember);
  ASSERT_NE(why, nullptr) << log.dump();
  EXPECT_NE(why->text.find("TIME"), std::string::npos) << why->text;
  EXPECT_EQ(written(model_), before);
  EXPECT_EQ(table_text(model_), table);
}

// A reset of the table takes away the summary lines with the computed values: the default table of the
// FDB shows what a model just attached shows, and the name is free for a new summary line.
TEST_F(ModelFigures, AResetTableHoldsNoSummaryLine) {
  ASSERT_EQ(call(model_, "_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Memo"), txt("Memo"), txt("MEMO")}), 0);
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  ASSERT_EQ(call(model_, "_RESET_TABLE_", {}), 0);
  HostObject* fresh = model_of_class(kModelClass);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(figures(model_), figures(fresh));
  EXPECT_EQ(table_text(model_).find("Memo"), std::string::npos) << table_text(model_);
  EXPECT_EQ(call(model_, "_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Memo"), txt("Memo"), txt("MEMO")}), 0);
}

// A model attached with a selection of months, whose fill character changes and comes back with a
// computed month added in between: the model given its saved definition attaches with the same months
// (the permanent subset follows the fill), so a month outside the selection stays missing there too.
TEST_F(ModelFigures, TheSavedSelectionFollowsTheFillCharacter) {
  HostListRecord* months = nullptr;
  const int32_t months_id = host_list_create(&months, nullptr, 'L');
  for (const char* m : {"..Mar", "..Apr", "..Feb"})
    host_list_insert_char(months, m, static_cast<int32_t>(std::strlen(m)), -1);
  HostListRecord* selection = nullptr;
  const int32_t selection_id = host_list_create(&selection, nullptr, 'L');
  host_list_insert_sublist(selection, months_id, -1, "TIME", 4);
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.PNL"), num(selection_id)}), 0);
  ASSERT_EQ(call(model_, "_SET_FILL_CHARACTER_", {txt("TIME"), txt("-")}), 0);
  computed_account("Feb and Mar", "FM", "[TIME='--Feb'] + [TIME='--Mar']", ' ', false, "TIME");
  ASSERT_EQ(call(model_, "_SET_FILL_CHARACTER_", {txt("TIME"), txt(".")}), 0);
  ASSERT_TRUE(is_missing(value("REV", "JAN")));
  HostObject* restored = make(kModelClass);
  ASSERT_NE(restored, nullptr);
  MessageRecorder log;
  ASSERT_EQ(
      call(restored, "_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}),
      0);
  EXPECT_EQ(log.messages().size(), 0u) << log.dump();
  std::swap(restored, model_);
  EXPECT_TRUE(is_missing(value("REV", "JAN"))) << "the month outside the selection";
  EXPECT_EQ(value("REV", "FM"), 120 + 130);
  std::swap(restored, model_);
  EXPECT_EQ(figures(model_), figures(restored));
}

// A hidden column whose label changes with the fill character stays hidden, and its hide names it
// still: a later layout change (which applies the hides anew) and a model given the final hides agree.
TEST_F(ModelFigures, AHiddenColumnStaysHiddenUnderANewFillCharacter) {
  show(model_, {"Revenue", "Cost of sales"}, {"..Jan", "..Feb", "..Mar"});
  ASSERT_EQ(call(model_, "_HIDE_COLUMN_", {num(list_of({{"TIME", "..Feb"}}))}), 0);
  ASSERT_EQ(call(model_, "_SET_FILL_CHARACTER_", {txt("TIME"), txt("-")}), 0);
  HostObject* fresh = model_of_class(kModelClass);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(call(fresh, "_SET_FILL_CHARACTER_", {txt("TIME"), txt("-")}), 0);
  show(fresh, {"Revenue", "Cost of sales"}, {"--Jan", "--Feb", "--Mar"});
  ASSERT_EQ(call(fresh, "_HIDE_COLUMN_", {num(list_of({{"TIME", "--Feb"}}))}), 0);
  for (const bool laid_out_again : {false, true}) {
    SCOPED_TRACE(laid_out_again ? "laid out again" : "as the fill changed");
    if (laid_out_again) {
      for (HostObject* model : {model_, fresh})
        ASSERT_EQ(call(model, "_SET_DIM_LABEL_", {txt("ORG"), txt("ORG")}), 0);
    }
    const std::string table = table_text(model_);
    EXPECT_EQ(table.find("Feb"), std::string::npos) << table;
    EXPECT_NE(table.find("--Mar"), std::string::npos) << table;
    EXPECT_EQ(figures(model_), figures(fresh));
    HostObject* restored = make(kModelClass);
    ASSERT_NE(restored, nullptr);
    ASSERT_EQ(
        call(restored, "_RESTORE_ATTRIBUTES_", {num(host_list_copy(model_, kListWithSublists, 0, nullptr))}),
        0);
    EXPECT_EQ(figures(model_), figures(restored));
  }
}

// An FDB built again under an attached model: the model does not show the old figures as if they were
// the FDB's; _GET_VALUES_, the table and _WRITE_ fail and say so, until the FDB is attached again.
TEST_F(ModelFigures, AModelSaysItsFdbChangedUnderIt) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  ASSERT_EQ(value("REV", "JAN"), 100);
  // The FDB written again, every cell 1,000 higher.
  write_fdb(1000);

  MessageRecorder log;
  const int32_t address = list_of({{"ACCOUNT", "REV"}, {"TIME", "JAN"}, {"ORG", "NORTH"}});
  Args read{num(address), num(0), txt("")};
  EXPECT_EQ(call(model_, "_GET_VALUES_", read), -1);
  EXPECT_TRUE(log.has(voq::msg583::kFdbChangedUnderModel)) << log.dump();
  EXPECT_TRUE(written(model_).empty());
  EXPECT_EQ(table_text(model_).rfind("(no table", 0), 0u) << table_text(model_);
  // A save under another name still writes the version the model attached: the way out the in-place
  // save's refusal names.
  EXPECT_EQ(call(model_, "_SAVE_", {txt("MLIB.STALE")}), 0);
  EXPECT_NE(call(model_, "_SAVE_", {}), 0);
  // Attached again: the new figures.
  ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.PNL")}), 0);
  EXPECT_EQ(value("REV", "JAN"), 1100);
}

}  // namespace

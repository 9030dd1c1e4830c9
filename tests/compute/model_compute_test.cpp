// The compute class working on a real Consolidation Model: computed accounts whose formulas read
// stored cells, ranges, periods to date, relative and labelled periods, current members, formats,
// notes and business drivers, read back through the model's _GET_VALUES_ and _GET_CELL_TEXT_ and
// checked against values computed here from the stored cells.
#include <fstream>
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
  // GM carries a multiplier of its own; the ratio reads GM while GM is not cached, and must still be
  // divided by the model's multiplier (its own), not by GM's.
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  computed_account("Margin pct", "PCT", "[ACCOUNT='Gross margin'] / [ACCOUNT='Revenue'] * 100", 'R', true);
  computed_account("Which", "WHICH", "IF([ACCOUNT='Gross margin'] > 0, {ACCOUNT}, 'none')");
  ASSERT_EQ(call(model_, "_SET_DIM_MULTIPLIER_", {txt("ACCOUNT"), txt("Gross margin"), num(0.5)}), 0);
  ASSERT_EQ(call(model_, "_SET_MULTIPLIER_", {num(0.001)}), 0);
  const double pct = (130.0 - 65) / 130 * 100;
  EXPECT_NEAR(value("PCT", "MAR"), pct / 0.001, 1e-6);
  EXPECT_EQ(value("GM", "MAR"), 130 - 65);
  EXPECT_EQ(cell("WHICH", "MAR").second, "Which");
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
  for (const auto& [account, message] : std::vector<std::pair<std::string, std::string>>{
           {"BADLABEL", ypmstr(voq::msg583::kLabelWithoutMember)},
           {"BADFMT", ypmstr(voq::msg583::kFormatFailed)},
           {"SELF", ypmstr(voq::msg583::kComputeCycle)}}) {
    const auto [v, text] = cell(account, "JAN");
    EXPECT_TRUE(is_missing(v)) << account;
    EXPECT_EQ(text, message) << account;
  }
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
// account goes and comes back with a summing type, the same formula adds its periods.
TEST_F(ModelComputeTest, PeriodsToDateFollowAnAccountThatComesBackWithAType) {
  computed_account("Helper", "HELP", "1", ' ');
  computed_account("Helper to date", "HELPYTD", "YTD([ACCOUNT='Helper'])");
  EXPECT_EQ(value("HELPYTD", "MAR"), 1);
  EXPECT_EQ(value("HELPYTD", "APR"), 1);
  ASSERT_EQ(call(model_, "_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Helper")}), 0);
  computed_account("Helper", "HELP", "1");
  ASSERT_EQ(call(model_, "_UPDATE_VIEWERS_", {}), 0);
  EXPECT_EQ(value("HELPYTD", "MAR"), 3);
  EXPECT_EQ(value("HELPYTD", "APR"), 4);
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
// request), and written out as the missing value rather than as the message.
TEST_F(ModelComputeTest, AFailingFormulaIsLoggedOncePerRequestAndWrittenAsMissing) {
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
  // The written table: values, then the displayed texts; six failing cells, one message each time.
  int n = 0;
  for (const bool formatted : {false, true}) {
    MessageRecorder log;
    const std::string name = "MLIB.FAILED" + std::to_string(++n);
    // Formatted: every displayed cell with its text.
    Args write{txt(name), txt(""), txt(""), txt(formatted ? "Y" : ""), txt(formatted ? "Y" : "")};
    ASSERT_EQ(call(model_, "_WRITE_", write), 0);
    EXPECT_EQ(logged(log), 1) << log.dump();
    const fs::path path = dir_ / ("failed" + std::to_string(n) + ".csv");
    int64_t rows = 0;
    ASSERT_EQ(host_export_csv(name, path.string(), &rows), 0);
    std::ifstream in(path);
    int macro_rows = 0;
    for (std::string line; std::getline(in, line);) {
      EXPECT_EQ(line.find(failure.substr(0, 20)), std::string::npos) << line;
      if (line.rfind("Macro,", 0) == 0) {
        ++macro_rows;
        EXPECT_TRUE(line.ends_with(",.")) << line;
      }
    }
    EXPECT_EQ(macro_rows, formatted ? 3 : 0) << "a missing value is written only as displayed";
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

// The compute class working on a real Consolidation Model: computed accounts whose formulas read
// stored cells, ranges, periods to date, relative and labelled periods, current members, formats,
// notes and business drivers, read back through the model's _GET_VALUES_ and _GET_CELL_TEXT_ and
// checked against values computed here from the stored cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "consobj/test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/host_user.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<HostCallArgument>;

constexpr const char* kModelClass = "VOQ.CLASS.CONSMODEL";
constexpr const char* kComputeClass = "VOQ.CLASS.COMPUTE";

HostCallArgument txt(std::string s) {
  return HostCallArgument::str(std::move(s));
}
HostCallArgument num(double v) {
  return HostCallArgument::num(v);
}

// Account type codes: positions in the model's table of type letters.
int16_t type_code(char letter) {
  return static_cast<int16_t>(std::string_view(" RESQALFGHIOBJKMNPTCDUVWXYZ").find(letter));
}

// The leaf months and their stored values: revenue, cost of sales, opening and closing balances,
// for ORG NORTH (SOUTH holds half of each).
const std::vector<std::string> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN"};
const std::map<std::string, std::vector<double>> kStored = {{"REV", {100, 120, 130, 90, 110, 150}},
                                                            {"COGS", {60, 70, 65, 50, 66, 80}},
                                                            {"OPEN", {10, 11, 12, 13, 14, 15}},
                                                            {"CLOSE", {20, 21, 22, 23, 24, 25}}};

// Member numbers of TIME: 2001, Q1, JAN, FEB, MAR, Q2, APR, MAY, JUN.
int time_member(const std::string& id) {
  static const std::vector<std::string> order = {"Y2001", "Q1",  "JAN", "FEB", "MAR",
                                                 "Q2",    "APR", "MAY", "JUN"};
  return static_cast<int>(std::find(order.begin(), order.end(), id) - order.begin());
}

double stored(const std::string& account, const std::string& month, int org = 0) {
  const auto& values = kStored.at(account);
  const std::size_t m =
      static_cast<std::size_t>(std::find(kMonths.begin(), kMonths.end(), month) - kMonths.begin());
  return org == 0 ? values[m] : values[m] / 2;
}

// A notes object: _GET_NOTE_(address list, result list) answers two lines for cells of ORG NORTH,
// and one line for the member GM of ACCOUNT alone.
int get_note(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  voq::MethodArguments args(c, o, 2, {voq::Arg::kList, voq::Arg::kList});
  if (!args) return args.status();
  HostListRecord* address = args.list(1);
  HostListRecord* out = args.list(2);
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(address, "ORG", 3, 1, 1, &text, &length) == 0 &&
      host_trim(text, length) == "NORTH") {
    host_list_insert_char(out, "first line", 10, -1);
    host_list_insert_char(out, "second line", 11, -1);
  } else if (address->item_count == 1 &&
             host_list_get_named_char(address, "ACCOUNT", 7, 1, 1, &text, &length) == 0) {
    host_list_insert_char(out, "account note", 12, -1);
  }
  return 0;
}
// A business driver: _DRIVE_(address list, value, handled) answers 7 for cells of ORG SOUTH.
int drive(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  voq::MethodArguments args(c, o, 3, {voq::Arg::kList, voq::Arg::kNumber, voq::Arg::kNumber});
  if (!args) return args.status();
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(args.list(1), "ORG", 3, 1, 1, &text, &length) == 0 &&
      host_trim(text, length) == "SOUTH") {
    args.set_number(2, 7);
    args.set_number(3, 1);
  }
  return 0;
}
MethodRoutine kHelperRoutines[] = {&get_note, &drive};
const MethodVector kHelperVector{2, kHelperRoutines};

// A model class answering _GET_DIM_VALUE_ATTRIBUTE_(dimension, member ID, attribute, text out) from the
// model's own members: LABEL is the member's long label (_GET_DIM_ID_DESC_), TYPE its account type
// letter (_GET_ACCOUNT_TYPE_); any other attribute fails.
int dim_value_attribute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  voq::MethodArguments args(c, o, 4, {voq::Arg::kText, voq::Arg::kText, voq::Arg::kText, voq::Arg::kResult});
  if (!args) return args.status();
  const std::string attribute(args.text(3).value_or(""));
  Args labels{HostCallArgument::str(std::string(args.text(1).value_or(""))),
              HostCallArgument::str(std::string(args.text(2).value_or(""))), HostCallArgument::str(""),
              HostCallArgument::str("")};
  if (host_call_method(o, "_GET_DIM_ID_DESC_", labels) != 0) return -1;
  if (attribute == "LABEL") return args.set_text(4, labels[2].text);
  Args type{HostCallArgument::str(labels[2].text), HostCallArgument::str("")};
  if (attribute != "TYPE" || host_call_method(o, "_GET_ACCOUNT_TYPE_", type) != 0) return -1;
  return args.set_text(4, type[1].text);
}
MethodRoutine kAttributeModelRoutines[] = {&dim_value_attribute};
const MethodVector kAttributeModelVector{1, kAttributeModelRoutines};

class ModelComputeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("compute_model_" + std::to_string(::getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    ASSERT_EQ(host_define_library("MLIB", dir_), 0);
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kComputeClass, "PLANCLS");
    HostClassSpec helper;
    helper.name = "VOQTEST.HELPER";
    helper.vector = &kHelperVector;
    helper.methods = {{"_GET_NOTE_", 0}, {"_DRIVE_", 1}};
    host_class_register(helper);
    write_fdb();
    model_ = make("VOQ.CLASS.CONSMODEL");
    compiler_ = make(kComputeClass);
    ASSERT_NE(model_, nullptr);
    ASSERT_NE(compiler_, nullptr);
    ASSERT_EQ(call(model_, "_SET_TABLE_", {txt("MLIB.PNL")}), 0);
    ASSERT_EQ(call(model_, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}), 0);
    // Period labels for #'label' and PERIOD.
    HostListRecord* periods = nullptr;
    const int32_t periods_id = host_list_create(&periods, nullptr, 'L');
    for (const auto& [label, id] : std::vector<std::pair<std::string, std::string>>{
             {"JAN 2001", "JAN"}, {"FEB 2001", "FEB"}, {"MAR 2001", "MAR"}, {"MAY 2001", "MAY"}})
      host_list_insert_char(periods, id.data(), static_cast<int32_t>(id.size()), -1, label.data(),
                            static_cast<int32_t>(label.size()));
    host_list_set_named_sublist(model_, periods_id, "RP_TIME", 7);
  }
  // A model of the PNL table computing with the compute class, of the class given.
  HostObject* model_of_class(const char* name) {
    HostObject* model = make(name);
    if (model == nullptr || call(model, "_SET_TABLE_", {txt("MLIB.PNL")}) != 0 ||
        call(model, "_SET_COMPUTE_CLASS_", {txt(kComputeClass)}) != 0)
      return nullptr;
    return model;
  }
  void TearDown() override {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
      if (HostObject* o = host_object_record(*it)) host_object_terminate(o);
    host_undefine_library("MLIB");
    fs::remove_all(dir_);
  }

  void write_fdb() {
    using consobj_test::FlatDimension;
    FlatDimension account{"ACCOUNT",
                          {"Revenue", "Cost of sales", "Opening", "Closing"},
                          16,
                          'A',
                          {0, 0, 0, 0},
                          {1, 1, 1, 1},
                          {"REV", "COGS", "OPEN", "CLOSE"}};
    account.account_types = {type_code('R'), type_code('E'), type_code('O'), type_code('C')};
    FlatDimension time{"TIME",
                       {"2001", ".Q1", "..Jan", "..Feb", "..Mar", ".Q2", "..Apr", "..May", "..Jun"},
                       8,
                       'P',
                       {0, 1, 2, 2, 2, 1, 2, 2, 2},
                       {},
                       {"Y2001", "Q1", "JAN", "FEB", "MAR", "Q2", "APR", "MAY", "JUN"}};
    FlatDimension org{"ORG", {"NORTH", "SOUTH"}, 8, 'O'};
    consobj_test::CellMap cells;
    const std::vector<std::string> accounts = {"REV", "COGS", "OPEN", "CLOSE"};
    for (int a = 0; a < 4; ++a)
      for (const std::string& month : kMonths)
        for (int o = 0; o < 2; ++o)
          cells[{a, time_member(month), o}] = stored(accounts[static_cast<std::size_t>(a)], month, o);
    consobj_test::write_fdb_with_cells("MLIB", "PNL", {account, time, org}, cells, 2);
  }

  HostObject* make(const char* name) {
    int32_t id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(name, static_cast<int32_t>(std::strlen(name)), host_current_task(), 0, &id, &cls) !=
        0)
      return nullptr;
    HostObject* o = host_object_record(host_class_instantiate(nullptr, cls, 0));
    if (o != nullptr) objects_.push_back(o->number);
    return o;
  }

  int call(HostObject* o, const char* method, Args&& args) { return host_call_method(o, method, args); }
  int call(HostObject* o, const char* method, Args& args) { return host_call_method(o, method, args); }

  int32_t list_of(const std::vector<std::pair<std::string, std::string>>& items) {
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, nullptr, 'L');
    for (const auto& [name, value] : items)
      host_list_insert_char(list, value.data(), static_cast<int32_t>(value.size()), -1, name.data(),
                            static_cast<int32_t>(name.size()));
    return id;
  }

  // A stored formula (compiled against the model), or -1 with the message in *message.
  double compile(const std::string& formula, std::string* message = nullptr) {
    const int32_t pieces = list_of({{"", formula}});
    Args a{num(pieces), num(0), txt(""), num(1), num(model_->number)};
    EXPECT_EQ(call(compiler_, "_COMPILE_FORMULA_", a), 0);
    host_list_delete_by_id(pieces, 0, nullptr);
    if (message != nullptr) *message = a[2].text;
    return a[1].number;
  }

  // Adds a computed account with the formula (MULTIPLIER "Y" when ratio is set).
  void computed_account(const std::string& label, const std::string& id, const std::string& formula,
                        char type = 'R', bool ratio = false, const std::string& dimension = "ACCOUNT") {
    Args add{txt(dimension), txt(label), txt(id), txt(id)};
    if (dimension == "ACCOUNT") add.push_back(txt(std::string(1, type)));
    ASSERT_EQ(call(model_, "_ADD_COMPUTED_VALUE_", add), 0);
    std::string message;
    const double reference = compile(formula, &message);
    ASSERT_GT(reference, 1) << formula << ": " << message;
    HostListRecord* formula_list = nullptr;
    const int32_t formula_id = host_list_create(&formula_list, nullptr, 'L');
    host_list_insert_number(formula_list, reference, -1);
    HostListRecord* user = nullptr;
    const int32_t user_id = host_list_create(&user, nullptr, 'L');
    host_list_insert_sublist(user, formula_id, -1, "FORMULA", 7);
    host_list_insert_char(user, ratio ? "Y" : "N", 1, -1, "MULTIPLIER", 10);
    ASSERT_EQ(call(model_, "_SET_DIM_LIST_", {txt(dimension), txt(label), num(user_id)}), 0);
  }

  // _GET_VALUES_ of (account ID, time ID, org): the value and the text.
  std::pair<double, std::string> cell(const std::string& account, const std::string& time,
                                      const std::string& org = "NORTH") {
    const int32_t address = list_of({{"ACCOUNT", account}, {"TIME", time}, {"ORG", org}});
    Args a{num(address), num(0), txt("")};
    EXPECT_EQ(call(model_, "_GET_VALUES_", a), 0) << account << "/" << time;
    host_list_delete_by_id(address, 0, nullptr);
    return {a[1].number, a[2].text};
  }
  double value(const std::string& account, const std::string& time, const std::string& org = "NORTH") {
    return cell(account, time, org).first;
  }

  // The task's business-driver callback: the helper's _DRIVE_ (object and method), or either taken away.
  static HostListRecord* task_list() { return host_list_record(host_current_task()->task_list_id); }
  static void set_business_driver(HostObject* helper) {
    host_list_set_named_number(task_list(), helper->number, "LDW_BUSINESS_DRIVER_CALLBACK_OBJECT", 35);
    host_list_set_named_char(task_list(), "_DRIVE_", 7, "LDW_BUSINESS_DRIVER_CALLBACK_METHOD", 35);
  }
  static void drop_business_driver_item(const char* name) {
    host_list_delete_item(task_list(),
                          host_list_find_name(task_list(), name, static_cast<int32_t>(std::strlen(name))));
  }

  fs::path dir_;
  HostObject* model_ = nullptr;
  HostObject* compiler_ = nullptr;
  std::vector<int32_t> objects_;
};

bool is_missing(double v) {
  return host_is_special(v);
}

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

}  // namespace

namespace {

// The audit data set's observations by "ACCOUNT/TIME/ORG": VALUE, TIMESTMP, USERID, FORM, MODIFIED.
struct AuditRow {
  double value, timestamp;
  std::string user, form;
  double modified;
};
std::map<std::string, AuditRow> audit_rows(const std::string& name) {
  std::map<std::string, AuditRow> rows;
  DataSet* ds = host_dataset_open(name, kDataSetInput);
  if (ds == nullptr) return rows;
  auto number = [&](const char* variable) {
    char padded[9] = "        ";
    std::memcpy(padded, variable, std::strlen(variable));
    int16_t n = 0;
    yvfind(ds, padded, &n);
    return n;
  };
  auto text = [&](const char* variable) {
    char buffer[64] = {};
    yvget1c(ds, number(variable), 60, buffer);
    return host_trim(buffer, static_cast<int>(std::strlen(buffer)));
  };
  auto value = [&](const char* variable) {
    double v = 0;
    yvget1f(ds, number(variable), &v);
    return v;
  };
  while (host_dataset_next(ds) == 0)
    rows[text("ACCOUNT") + "/" + text("TIME") + "/" + text("ORG")] =
        AuditRow{value("VALUE"), value("TIMESTMP"), text("USERID"), text("FORM"), value("MODIFIED")};
  yoclose(ds, 0);
  return rows;
}

// The audit data set of the form tests: revenue and cost for January, revenue for February, and a
// gross margin for February written in the future (after any write starts).
void write_audit_data_set() {
  const double future = 4e12;
  consobj_test::write_data_set("MLIB.AUDIT",
                               {{"ACCOUNT", false, 16},
                                {"TIME", false, 16},
                                {"ORG", false, 16},
                                {"USERID", false, 8},
                                {"FORM", false, 40},
                                {"VALUE", true},
                                {"TIMESTMP", true},
                                {"MODIFIED", true}},
                               {{"REV", "JAN", "NORTH", "", "", 300.0, 5.0, 0.0},
                                {"COGS", "JAN", "NORTH", "", "", 120.0, 5.0, 0.0},
                                {"REV", "FEB", "NORTH", "", "", 7.0, 5.0, 0.0},
                                {"GM", "FEB", "NORTH", "old", "old form", 999.0, future, 0.0}});
  DataSet* ds = host_dataset_open("MLIB.AUDIT", kDataSetUpdate);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(host_dataset_define_index(ds, "CELL", {"ACCOUNT", "TIME", "ORG"}), 0);
  ASSERT_EQ(yoclose(ds, 0), 0);
}

// The form: ACCOUNT (REV, COGS, GM) by TIME (JAN, FEB) writes GM for January and February; the grid's
// rows REV (1) and GM (-2) by the columns JAN and FEB (1) compute the GM cells only, for the ORG of
// the grid's context. The form list's id.
int32_t form_list(const std::string& org = "NORTH") {
  auto sub = [&](HostListRecord* parent, const char* name) {
    HostListRecord* child = nullptr;
    const int32_t id = host_list_create(&child, nullptr, 'L');
    host_list_insert_sublist(parent, id, -1, name, static_cast<int32_t>(std::strlen(name)));
    return child;
  };
  auto members = [&](HostListRecord* list, std::vector<std::pair<std::string, double>> items) {
    for (const auto& [name, n] : items)
      host_list_insert_number(list, n, -1, name.data(), static_cast<int32_t>(name.size()));
  };
  HostListRecord* form = nullptr;
  const int32_t form_id = host_list_create(&form, nullptr, 'L');
  HostListRecord* writables = sub(form, "WRITABLES");
  members(sub(sub(writables, "TIME"), "TIME"), {{"JAN", 0}, {"FEB", 0}});
  members(sub(sub(writables, "ANALYSIS"), "ACCOUNT"), {{"REV", 0}, {"COGS", 0}, {"GM", 0}});
  members(sub(writables, "CROSSINGS"), {{"", 1 * 3 + 3}, {"", 2 * 3 + 3}});
  HostListRecord* info = sub(form, "FORMINFO");
  host_list_insert_char(info, "mallory", 7, -1, "USERID", 6);
  host_list_insert_char(info, "Budget", 6, -1, "FORMNAME", 8);
  HostListRecord* grid = sub(sub(form, "GRIDS"), "GRID1");
  HostListRecord* context = sub(grid, "CONTEXT");
  for (const char* dimension : {"ACCOUNT", "TIME"})
    host_list_insert_char(context, "", 0, -1, dimension, static_cast<int32_t>(std::strlen(dimension)));
  host_list_insert_char(context, org.data(), static_cast<int32_t>(org.size()), -1, "ORG", 3);
  sub(grid, "COMBOS");
  members(sub(sub(grid, "VDIM"), "ACCOUNT"), {{"REV", 1}, {"GM", -2}});
  members(sub(sub(grid, "HDIM"), "TIME"), {{"JAN", 1}, {"FEB", 1}});
  return form_id;
}

TEST_F(ModelComputeTest, FormWriteComputesTheFormsCellsIntoTheAuditDataSet) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  write_audit_data_set();
  const int32_t form_id = form_list();

  Args write{num(model_->number), num(form_id), txt("MLIB"), txt("AUDIT"), txt("")};
  ASSERT_EQ(call(compiler_, "_WRITE_FORM_", write), 0);
  EXPECT_EQ(write[4].text, "");
  const auto rows = audit_rows("MLIB.AUDIT");
  const std::string user = host_user_name().substr(0, 8);
  // GM for January: computed from the audit data set's own revenue and cost, signed by the host's
  // user (not the name the form gave) and the form.
  ASSERT_TRUE(rows.count("GM/JAN/NORTH"));
  const AuditRow& gm = rows.at("GM/JAN/NORTH");
  EXPECT_EQ(gm.value, 300 - 120);
  EXPECT_EQ(gm.user, user);
  EXPECT_EQ(gm.form, "Budget");
  EXPECT_EQ(gm.modified, 1);
  // GM for February was written after the start of this write: re-signed, not recomputed.
  const AuditRow& feb = rows.at("GM/FEB/NORTH");
  EXPECT_EQ(feb.value, 999);
  EXPECT_EQ(feb.user, user);
  EXPECT_EQ(feb.modified, 1);
  // Observations outside the crossings carry the stamp; the form's own keep theirs.
  EXPECT_GT(rows.at("REV/FEB/NORTH").timestamp, 5);
  EXPECT_EQ(rows.at("REV/JAN/NORTH").value, 300);

  // A data set that cannot be opened is reported and nothing is written.
  Args missing{num(model_->number), num(form_id), txt("MLIB"), txt("NOSUCH"), txt("")};
  ASSERT_EQ(call(compiler_, "_WRITE_FORM_", missing), 0);
  EXPECT_EQ(missing[4].text, ypmstr(voq::msg583::kAuditUnopenable, "MLIB", "NOSUCH"));
  host_list_delete_by_id(form_id, 1, nullptr);
}

TEST_F(ModelComputeTest, FormWriteSkipsCellsItCannotKeyOrRead) {
  computed_account("Gross margin", "GM", "[ACCOUNT='Revenue'] - [ACCOUNT='Cost of sales']");
  auto write = [&](int32_t form_id) {
    Args a{num(model_->number), num(form_id), txt("MLIB"), txt("AUDIT"), txt("")};
    EXPECT_EQ(call(compiler_, "_WRITE_FORM_", a), 0);
    host_list_delete_by_id(form_id, 1, nullptr);
    return a[4].text;
  };
  // A member ID longer than its 16-character key field is refused: nothing is written under the
  // first 16 characters, which another member's key could share.
  write_audit_data_set();
  const std::string long_org = "NORTH_REGION_0001X";
  EXPECT_EQ(write(form_list(long_org)),
            ypmstr(voq::msg583::kNameTooLong, static_cast<int>(long_org.size()), 16));
  auto rows = audit_rows("MLIB.AUDIT");
  EXPECT_EQ(rows.size(), 4u);
  for (const auto& [key, row] : rows) EXPECT_EQ(key.find("NORTH_REGION"), std::string::npos) << key;

  // A keyed read that fails skips its cell: the cell is neither computed into nor given the values
  // of the observation read before. The keyed reads of the write, in order: GM/JAN, REV/JAN and
  // COGS/JAN (its formula), GM/JAN again before writing it, GM/FEB.
  struct Case {
    long failing_read;
    bool january_written;
    bool february_signed;
  };
  for (const Case& c :
       {Case{1, false, true}, Case{2, false, true}, Case{4, false, true}, Case{5, true, false}}) {
    write_audit_data_set();
    const int32_t form_id = form_list();
    host_dataset_fail_keyed_read_after(c.failing_read);
    EXPECT_EQ(write(form_id), "") << c.failing_read;
    host_dataset_fail_keyed_read_after(0);
    rows = audit_rows("MLIB.AUDIT");
    EXPECT_EQ(rows.size(), c.january_written ? 5u : 4u) << c.failing_read;
    if (c.january_written) {
      EXPECT_EQ(rows.at("GM/JAN/NORTH").value, 300 - 120);
    }
    const AuditRow& feb = rows.at("GM/FEB/NORTH");
    EXPECT_EQ(feb.value, 999) << c.failing_read;
    EXPECT_EQ(feb.form, c.february_signed ? "Budget" : "old form") << c.failing_read;
    EXPECT_EQ(rows.at("REV/JAN/NORTH").value, 300) << c.failing_read;
  }
}

}  // namespace

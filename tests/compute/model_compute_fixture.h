// The fixture of the compute class on a real Consolidation Model: a model with stored cells for ORG
// NORTH and SOUTH, helper objects for notes and business drivers, and a model class answering member
// attributes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "consobj/test_support.h"
#include "support/test_dir.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset.h"
#include "voqhost/host_user.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"

namespace model_compute_test {

namespace fs = std::filesystem;
using Args = std::vector<HostCallArgument>;

constexpr const char* kModelClass = "VOQ.CLASS.CONSMODEL";
constexpr const char* kComputeClass = "VOQ.CLASS.COMPUTE";

inline HostCallArgument txt(std::string s) {
  return HostCallArgument::str(std::move(s));
}
inline HostCallArgument num(double v) {
  return HostCallArgument::num(v);
}

// Account type codes: positions in the model's table of type letters.
inline int16_t type_code(char letter) {
  return static_cast<int16_t>(std::string_view(" RESQALFGHIOBJKMNPTCDUVWXYZ").find(letter));
}

// The leaf months and their stored values: revenue, cost of sales, opening and closing balances,
// for ORG NORTH (SOUTH holds half of each).
inline const std::vector<std::string> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN"};
inline const std::map<std::string, std::vector<double>> kStored = {{"REV", {100, 120, 130, 90, 110, 150}},
                                                                   {"COGS", {60, 70, 65, 50, 66, 80}},
                                                                   {"OPEN", {10, 11, 12, 13, 14, 15}},
                                                                   {"CLOSE", {20, 21, 22, 23, 24, 25}}};

// Member numbers of TIME: 2001, Q1, JAN, FEB, MAR, Q2, APR, MAY, JUN.
inline int time_member(const std::string& id) {
  static const std::vector<std::string> order = {"Y2001", "Q1",  "JAN", "FEB", "MAR",
                                                 "Q2",    "APR", "MAY", "JUN"};
  return static_cast<int>(std::find(order.begin(), order.end(), id) - order.begin());
}

inline double stored(const std::string& account, const std::string& month, int org = 0) {
  const auto& values = kStored.at(account);
  const std::size_t m =
      static_cast<std::size_t>(std::find(kMonths.begin(), kMonths.end(), month) - kMonths.begin());
  return org == 0 ? values[m] : values[m] / 2;
}

// A notes object: _GET_NOTE_(address list, result list) answers two lines for cells of ORG NORTH,
// and one line for the member GM of ACCOUNT alone.
inline int get_note(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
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
inline int drive(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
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
inline MethodRoutine kHelperRoutines[] = {&get_note, &drive};
inline const MethodVector kHelperVector{2, kHelperRoutines};

// A model class answering _GET_DIM_VALUE_ATTRIBUTE_(dimension, member ID, attribute, text out) from the
// model's own members: LABEL is the member's long label (_GET_DIM_ID_DESC_), TYPE its account type
// letter (_GET_ACCOUNT_TYPE_); any other attribute fails.
inline int dim_value_attribute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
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
inline MethodRoutine kAttributeModelRoutines[] = {&dim_value_attribute};
inline const MethodVector kAttributeModelVector{1, kAttributeModelRoutines};

class ModelComputeTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_test_dir("compute_model");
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

  // The FDB MLIB.PNL, each stored cell `offset` above stored().
  void write_fdb(double offset = 0) {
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
          cells[{a, time_member(month), o}] =
              offset + stored(accounts[static_cast<std::size_t>(a)], month, o);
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
  double compile(const std::string& formula, std::string* message = nullptr, HostObject* on = nullptr) {
    const int32_t pieces = list_of({{"", formula}});
    Args a{num(pieces), num(0), txt(""), num(1), num((on != nullptr ? on : model_)->number)};
    EXPECT_EQ(call(compiler_, "_COMPILE_FORMULA_", a), 0);
    host_list_delete_by_id(pieces, 0, nullptr);
    if (message != nullptr) *message = a[2].text;
    return a[1].number;
  }

  // Adds a computed account with the formula (MULTIPLIER "Y" when ratio is set), to model_ or `on`.
  void computed_account(const std::string& label, const std::string& id, const std::string& formula,
                        char type = 'R', bool ratio = false, const std::string& dimension = "ACCOUNT",
                        HostObject* on = nullptr) {
    Args add{txt(dimension), txt(label), txt(id), txt(id)};
    if (dimension == "ACCOUNT") add.push_back(txt(std::string(1, type)));
    ASSERT_EQ(call(on != nullptr ? on : model_, "_ADD_COMPUTED_VALUE_", add), 0);
    set_formula(label, formula, ratio, dimension, on);
  }
  // Gives a computed member of the dimension the formula through a new user list.
  void set_formula(const std::string& label, const std::string& formula, bool ratio = false,
                   const std::string& dimension = "ACCOUNT", HostObject* on = nullptr) {
    std::string message;
    const double reference = compile(formula, &message, on);
    ASSERT_GT(reference, 1) << formula << ": " << message;
    HostListRecord* formula_list = nullptr;
    const int32_t formula_id = host_list_create(&formula_list, nullptr, 'L');
    host_list_insert_number(formula_list, reference, -1);
    HostListRecord* user = nullptr;
    const int32_t user_id = host_list_create(&user, nullptr, 'L');
    host_list_insert_sublist(user, formula_id, -1, "FORMULA", 7);
    host_list_insert_char(user, ratio ? "Y" : "N", 1, -1, "MULTIPLIER", 10);
    ASSERT_EQ(call(on != nullptr ? on : model_, "_SET_DIM_LIST_", {txt(dimension), txt(label), num(user_id)}),
              0);
  }

  // The table a model shows, as the table command prints it.
  static std::string table_text(HostObject* model) {
    TableGrid grid;
    std::string error;
    if (host_table_view(model, &grid, &error) != 0) return "(no table: " + error + ")";
    return grid.cells.empty() ? "(no rows)" : host_table_text(grid);
  }
  // The lines (header first) of the table a model writes with _WRITE_ down, unscaled or as displayed;
  // empty when the write fails.
  std::vector<std::string> written(HostObject* model, bool as_displayed = false) {
    const std::string name = write_library_ + ".W" + std::to_string(++writes_);
    Args a{txt(name), txt("Y"), txt(""), txt(as_displayed ? "Y" : "N")};
    if (call(model, "_WRITE_", a) != 0) return {};
    const fs::path path =
        (written_dir_.empty() ? dir_ : written_dir_) / ("w" + std::to_string(writes_) + ".csv");
    int64_t rows = 0;
    EXPECT_EQ(host_export_csv(name, path.string(), &rows), 0);
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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
  std::string write_library_ = "MLIB";  // where written() writes, and its folder when not dir_
  fs::path written_dir_;
  int writes_ = 0;
  HostObject* model_ = nullptr;
  HostObject* compiler_ = nullptr;
  std::vector<int32_t> objects_;
};

inline bool is_missing(double v) {
  return host_is_special(v);
}

}  // namespace model_compute_test

// The computed-value program through the ZELL Model: the variable table and data image, _SET_SOURCE_
// (arguments, compile failures, refusal during a run), runs with their results and messages,
// nesting to the limit, the frame slot cache, the exchange's save stack and state flags, and the
// cells of computed values.
#include "cube/computed/computed_program.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "cube/object/method_table.h"
#include "cube/table/tables.h"
#include "cube_fixture.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

class ComputedProgramTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kZellClassName, "VOQOCUBE");
    object_ = make_object(&id_);
    ASSERT_NE(object_, nullptr) << messages_->dump();
    const std::vector<Column> columns = {{"K", true, 3}, {"G", false, 8}, {"H", true, 2}, {"X", false, 8}};
    std::vector<Row> rows;
    for (int i = 0; i < 12; ++i)
      rows.push_back({Value::str(i % 3 == 0 ? "a" : (i % 3 == 1 ? "bb" : "ccc")), Value::num(i % 2),
                      Value::str(i < 6 ? "p" : "q"), Value::num(i)});
    write_data_set("DATA", columns, rows);
    MemberSpec spec;
    spec.classes = {{"K"}, {"G"}, {"H"}};
    spec.variables = {{"X", kBaseN | kBaseSum, ""}};
    ASSERT_EQ(write_member("CUBE", "DATA", spec), 0) << messages_->dump();
    ASSERT_EQ(open_database(object_), 0) << messages_->dump();
    messages_->clear();
  }
  void TearDown() override {
    for (int32_t id : {id_, other_id_})
      if (id != 0 && host_object_record(id) != nullptr) host_object_terminate(host_object_record(id));
    CubeTest::TearDown();
  }

  HostObject* make_object(int32_t* id) {
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    if (host_class_load(kZellClassName, static_cast<int32_t>(std::strlen(kZellClassName)),
                        host_current_task(), 0, &class_id, &cls) != 0)
      return nullptr;
    *id = host_class_instantiate(nullptr, cls, 0);
    return host_object_record(*id);
  }
  int open_database(HostObject* object) {
    std::vector<HostCallArgument> args = {HostCallArgument::str(lib("CUBE"))};
    return host_call_method(object, "_SET_ZELL_TABLE_", args);
  }
  ZellModelRecord* model() const { return static_cast<ZellModelRecord*>(host_object_instance(object_)); }
  ProgramParentData* parent() const { return host_program_parent_data(object_); }
  int set_source(std::vector<std::string> texts, HostObject* object = nullptr) {
    std::vector<HostCallArgument> args;
    for (auto& t : texts) args.push_back(HostCallArgument::str(t));
    return host_call_method(object != nullptr ? object : object_, "_SET_SOURCE_", args);
  }
  std::string item(const char* name) const {
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(object_, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text,
                                 &length) != 0)
      return "(absent)";
    return std::string(text, static_cast<std::size_t>(length));
  }
  char* image() const { return static_cast<char*>(model()->program_image); }
  double value() const {
    double v;
    std::memcpy(&v, image(), 8);
    return v;
  }
  std::string string_result() const {
    ZellModelRecord* m = model();
    return host_trim(image() + m->program_data_size, kProgramField);
  }
  // One cell: the class values in, VALUE and STRING empty, one run.
  void run_cell(const std::vector<std::string>& values) {
    ZellModelRecord* m = model();
    for (std::size_t i = 0; i < values.size(); ++i)
      set_class_variable(m, static_cast<int32_t>(i), values[i].data(),
                         static_cast<int32_t>(values[i].size()));
    const double missing = host_missing_value();
    std::memcpy(image(), &missing, 8);
    std::memset(image() + m->program_data_size, ' ', kProgramField);
    run_computed_value_program(m, parent(), host_current_task());
  }

  // A table of the classes (a list made and deleted here); its name when given.
  int make_table(const std::vector<std::string>& classes, const std::string& name = "",
                 const std::vector<std::pair<std::string, std::string>>& where = {}) {
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, host_current_task(), 'L');
    for (const std::string& c : classes)
      host_list_insert_char(list, c.data(), static_cast<int32_t>(c.size()), -1, nullptr, 0);
    HostListRecord* where_list = nullptr;
    const int32_t where_id = host_list_create(&where_list, host_current_task(), 'L');
    for (const auto& [c, v] : where)
      host_list_insert_char(where_list, v.data(), static_cast<int32_t>(v.size()), -1, c.data(),
                            static_cast<int32_t>(c.size()));
    std::vector<HostCallArgument> args = {HostCallArgument::num(id), HostCallArgument::str(name),
                                          HostCallArgument::num(where_id)};
    const int rc = host_call_method(object_, "_MAKE_TABLE_", args);
    host_list_delete_by_id(id, 1, nullptr);
    host_list_delete_by_id(where_id, 1, nullptr);
    return rc;
  }
  int computed(const char* method, const std::string& class_name, const std::string& value) {
    std::vector<HostCallArgument> args = {HostCallArgument::str(class_name), HostCallArgument::str(value)};
    return host_call_method(object_, method, args);
  }
  // _GET_VALUES_ of a class = value address (of the named table when given).
  double get_value(const std::vector<std::pair<std::string, std::string>>& address,
                   const std::string& table = "", int* rc = nullptr) {
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, host_current_task(), 'L');
    for (const auto& [c, v] : address)
      host_list_insert_char(list, v.data(), static_cast<int32_t>(v.size()), -1, c.data(),
                            static_cast<int32_t>(c.size()));
    std::vector<HostCallArgument> args = {HostCallArgument::num(id), HostCallArgument::num(0)};
    if (!table.empty()) args.push_back(HostCallArgument::str(table));
    const int status = host_call_method(object_, "_GET_VALUES_", args);
    if (rc != nullptr) *rc = status;
    host_list_delete_by_id(id, 1, nullptr);
    return args[1].number;
  }
  // The number of cells (computed ones only, when asked) with each value of the class at key
  // position `position`; the chain and the count of the cell set agree.
  std::map<int32_t, int> cells_by_value(const TableRecord* t, int32_t position, bool computed_only) const {
    std::map<int32_t, int> counts;
    int64_t chained = 0;
    for (CellEntry* e = t->cells->first_entry; e != nullptr; e = e->next, ++chained)
      if (!computed_only || (e->cell_flags & kCellComputed) != 0) ++counts[t->cells->keys(e)[position]];
    EXPECT_EQ(chained, t->cells->cell_count);
    return counts;
  }

  HostObject* object_ = nullptr;
  int32_t id_ = 0;
  int32_t other_id_ = 0;
};

TEST_F(ComputedProgramTest, VariableTableAndImageFollowTheDescriptors) {
  ZellModelRecord* m = model();
  ProgramParentData* p = parent();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(m->descriptor_count, 5);  // K, G, H, _ANLSYS_, _STATS_
  ASSERT_EQ(p->variable_count, 8);
  EXPECT_EQ(m->program_variables, p->variables);
  const struct {
    const char* name;
    int16_t name_length;
    uint32_t flags;
    int16_t length;
    int32_t offset;
  } expected[] = {{"K", 1, 0, 200, 16},
                  {"G", 1, 0, 200, 216},
                  {"H", 1, 0, 200, 416},
                  {"_ANLSYS_", 8, 0, 200, 616},
                  {"_STATS_", 7, 0, 200, 816},
                  {"VALUE", 5, kProgramVariableNumeric | kProgramVariableOutput, 8, 0},
                  {"BLANK_OK", 8, kProgramVariableNumeric | kProgramVariableOutput, 8, 8},
                  {"STRING", 6, kProgramVariableOutput, 200, 1016}};
  for (int i = 0; i < 8; ++i) {
    const ProgramVariableRecord& r = p->variables[i];
    EXPECT_EQ(std::string(r.name, static_cast<std::size_t>(r.name_length)), expected[i].name) << i;
    EXPECT_EQ(r.name_length, expected[i].name_length) << i;
    EXPECT_EQ(r.flags, expected[i].flags) << i;
    EXPECT_EQ(r.length, expected[i].length) << i;
    EXPECT_EQ(r.data_offset, expected[i].offset) << i;
  }
  EXPECT_EQ(m->program_image_size, 1216);
  EXPECT_EQ(m->program_data_size, 1016);
  for (int32_t i = 8; i < m->program_image_size; ++i) ASSERT_EQ(image()[i], ' ') << i;
}

TEST_F(ComputedProgramTest, SetSourceRecordsCompileAndRefusesAFailedCompile) {
  const int32_t viewer = host_viewer_create();
  ZellModelRecord* m = model();
  m->viewers = static_cast<int32_t*>(ymalloc(kGeneralPool, sizeof(int32_t), 0));
  m->viewers[0] = viewer;
  m->viewer_count = 1;

  ASSERT_EQ(set_source({"INIT: VALUE = 1; RETURN;"}), 0) << messages_->dump();
  EXPECT_EQ(item("COMPILE"), "N");
  EXPECT_EQ(item("SOURCE"), "INIT: VALUE = 1; RETURN;");
  EXPECT_EQ(host_viewer_calls(viewer).back().method, "_UPDATE_DIM_");
  ASSERT_NE(parent()->frame, nullptr);
  EXPECT_GE(parent()->label_init, 0);

  ASSERT_EQ(set_source({"INIT: VALUE = 2; RETURN;", "Y   "}), 0);
  EXPECT_EQ(item("COMPILE"), "Y");
  ASSERT_EQ(set_source({"INIT: VALUE = 3; RETURN;", "C", " "}), 0) << messages_->dump();
  EXPECT_EQ(item("COMPILE"), "C");
  run_cell({"a"});
  EXPECT_EQ(value(), 3);

  // A failed compile keeps the program, SOURCE and COMPILE as they were.
  messages_->clear();
  EXPECT_EQ(set_source({"INIT: VALUE = ;", "Z"}), -1);
  EXPECT_TRUE(messages_->has(msg158::kProgramNotCompiled)) << messages_->dump();
  EXPECT_NE(messages_->dump().find("expected a value before ';' at line 1, column 15"), std::string::npos)
      << messages_->dump();
  EXPECT_EQ(item("COMPILE"), "C");
  EXPECT_EQ(item("SOURCE"), "INIT: VALUE = 3; RETURN;");
  run_cell({"a"});
  EXPECT_EQ(value(), 3);

  // An entry name that names nothing, and an explode name without a table.
  messages_->clear();
  EXPECT_EQ(set_source({"CLIB.NOSUCH"}), -1);
  EXPECT_TRUE(messages_->has(msg158::kProgramNotCompiled));
  EXPECT_EQ(set_source({"INIT: RETURN;", "N", "TM1"}), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
}

TEST_F(ComputedProgramTest, SourceFromACatalogEntry) {
  std::FILE* f = std::fopen((dir_ / "growth.program").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("INIT:\n  IF K = 'bb' THEN VALUE = 2 * NUM(G);\n  ELSE STRING = 'no';\nRETURN;\n", f);
  std::fclose(f);
  ASSERT_EQ(set_source({"clib.growth"}), 0) << messages_->dump();
  EXPECT_EQ(item("SOURCE"), "clib.growth");
  run_cell({"bb", "21"});
  EXPECT_EQ(value(), 42);
  run_cell({"a", "1"});
  EXPECT_TRUE(host_is_special(value()));
  EXPECT_EQ(string_result(), "no");
}

TEST_F(ComputedProgramTest, RunsFillResultsAndUnsetOutputsComeBackEmpty) {
  ASSERT_EQ(
      set_source({"INIT: IF K = 'a' THEN VALUE = 1; ELSE IF K = 'bb  ' THEN STRING = TRIM(K) || '/' || H; "
                  "RETURN;"}),
      0);
  run_cell({"a", "0", "p"});
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(string_result(), "");
  run_cell({"bb", "0", "q"});
  EXPECT_TRUE(host_is_special(value()));
  EXPECT_EQ(string_result(), "bb/q");
  EXPECT_EQ(model()->run_depth, 0);
  EXPECT_EQ(parent()->state_flags & kProgramRunning, 0u);
  EXPECT_NE(parent()->variables[5].flags & kProgramVariableCopiedBack, 0u);

  // A class value longer than the 200-character variable is cut, never copied past it.
  const std::string long_value(300, 'x');
  ASSERT_EQ(set_source({"INIT: VALUE = LENGTH(K); STRING = SUBSTR(G, 1, 3); RETURN;"}), 0);
  run_cell({long_value, "abc"});
  EXPECT_EQ(value(), 200);
  EXPECT_EQ(string_result(), "abc");
}

TEST_F(ComputedProgramTest, MessagesGoToTheViewersOrToTheLog) {
  ASSERT_EQ(set_source({"INIT: _MSG_ = 'look at %s ' || K; VALUE = 1 / 0; RETURN;"}), 0);
  messages_->clear();
  run_cell({"a"});
  bool logged = false;
  for (const HostMessage& message : messages_->messages())
    logged |= message.text.find("failed in section INIT: division by zero at line 1, column 45.") !=
              std::string::npos;
  EXPECT_TRUE(logged) << messages_->dump();
  EXPECT_NE(parent()->state_flags & kProgramState2, 0u);

  ASSERT_EQ(set_source({"INIT: _MSG_ = '100% of ' || K; RETURN;"}), 0);
  messages_->clear();
  run_cell({"a"});
  EXPECT_NE(messages_->dump().find("100% of a"), std::string::npos) << messages_->dump();

  const int32_t viewer = host_viewer_create();
  ZellModelRecord* m = model();
  m->viewers = static_cast<int32_t*>(ymalloc(kGeneralPool, sizeof(int32_t), 0));
  m->viewers[0] = viewer;
  m->viewer_count = 1;
  messages_->clear();
  run_cell({"bb"});
  ASSERT_FALSE(host_viewer_calls(viewer).empty());
  const HostViewerCall& call = host_viewer_calls(viewer).back();
  EXPECT_EQ(call.method, "_SET_MSG_");
  ASSERT_EQ(call.arguments.size(), 1u);
  EXPECT_EQ(host_trim(call.arguments[0].text.data(), static_cast<int>(call.arguments[0].text.size())),
            "100% of bb");
  EXPECT_EQ(messages_->dump().find("100% of bb"), std::string::npos);
}

TEST_F(ComputedProgramTest, SetSourceDuringARunIsRefused) {
  ASSERT_EQ(
      set_source({"INIT: CALL SEND(_SELF_, '_SET_SOURCE_', 'INIT: VALUE = 2; RETURN;'); VALUE = 1; RETURN;"}),
      0);
  messages_->clear();
  run_cell({"a"});
  EXPECT_TRUE(messages_->has(msg158::kObjectLocked)) << messages_->dump();
  EXPECT_EQ(value(), 1);
  EXPECT_EQ(item("SOURCE"),
            "INIT: CALL SEND(_SELF_, '_SET_SOURCE_', 'INIT: VALUE = 2; RETURN;'); VALUE = 1; RETURN;");
  run_cell({"a"});
  EXPECT_EQ(value(), 1);
}

// A method of a helper object that computes another cell of the model, as a program's request for
// its own cell does: the nested cell's K is its depth.
ZellModelRecord* g_nest_model = nullptr;
int g_nest_depth = 0;
int g_nest_deepest = 0;

int nest_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  double unused = 0;
  int32_t missing = 0, count = 0;
  host_method_get_arguments(context, object, 1, 1, &count, kArgNumber, &unused, &missing);
  ZellModelRecord* m = g_nest_model;
  ProgramImageGuard guard(m);
  ++g_nest_depth;
  g_nest_deepest = std::max(g_nest_deepest, g_nest_depth);
  const std::string depth = std::to_string(g_nest_depth);
  set_class_variable(m, 0, depth.data(), static_cast<int32_t>(depth.size()));
  const double empty = host_missing_value();
  std::memcpy(m->program_image, &empty, 8);
  run_computed_value_program(m, host_program_parent_data(m->object), host_current_task());
  double v;
  std::memcpy(&v, m->program_image, 8);
  --g_nest_depth;
  return host_method_set_number(context, 2, v);
}

TEST_F(ComputedProgramTest, NestedRunsStopAtTheLimitAndTheOuterLevelsFinish) {
  static MethodRoutine routines[] = {&nest_method};
  static const MethodVector vector{1, routines};
  HostClassSpec spec;
  spec.name = "TEST.CLASS.NEST";
  spec.vector = &vector;
  spec.methods = {{"_NEST_", 0}};
  ASSERT_EQ(host_class_register(spec), 0);
  int32_t class_id = 0;
  HostClass* cls = nullptr;
  ASSERT_EQ(host_class_load(spec.name.c_str(), static_cast<int32_t>(spec.name.size()), host_current_task(), 0,
                            &class_id, &cls),
            0);
  other_id_ = host_class_instantiate(nullptr, cls, 0);
  ASSERT_NE(other_id_, 0);
  g_nest_model = model();
  g_nest_depth = g_nest_deepest = 0;
  // Each level asks for the cell one deeper; the deepest answer comes back up unchanged, and each
  // level's own K must still be its own when the nested run returns.
  ASSERT_EQ(
      set_source({"INIT: V = .; MINE = K; CALL SEND(NUM(G), '_NEST_', V);"
                  " IF MINE ^= K THEN _MSG_ = 'K changed'; IF MISSING(V) THEN VALUE = NUM(K); ELSE VALUE = V;"
                  " RETURN;"}),
      0);
  messages_->clear();
  run_cell({"0", std::to_string(other_id_)});
  EXPECT_EQ(g_nest_deepest, 26);
  int nesting = 0;
  for (const HostMessage& message : messages_->messages())
    nesting += message.catalog == 584 && message.number == msg584::kProgramNesting.number;
  EXPECT_EQ(nesting, 1) << messages_->dump();
  EXPECT_EQ(messages_->dump().find("K changed"), std::string::npos) << messages_->dump();
  EXPECT_EQ(value(), 25);  // the 26th run (K = 25) is the last that runs; the 27th is refused
  EXPECT_EQ(host_trim(image() + class_variable_offset(0), kProgramField), "0");
  EXPECT_EQ(model()->run_depth, 0);
  EXPECT_EQ(parent()->state_flags & kProgramRunning, 0u);
  EXPECT_EQ(parent()->save_fill, 0);
}

std::string value_text(const ClassDescriptor* d, int32_t n) {
  return host_trim(d->values + static_cast<std::size_t>(n) * d->value_width, d->value_width);
}

TEST_F(ComputedProgramTest, ComputedValuesFollowTheStoredValuesAndRenumberOnDelete) {
  ZellModelRecord* m = model();
  ClassDescriptor* k = find_class_descriptor(m, "K", 1, nullptr);
  ASSERT_NE(k, nullptr);
  int32_t number = -1;
  ASSERT_EQ(find_class_value(m, nullptr, k, "a", 1, &number), 0);
  const int32_t stored = k->value_count;  // a, bb, ccc, Total
  ASSERT_EQ(stored, 4);

  EXPECT_EQ(add_computed_value(m, nullptr, k, "D  ", 3), 4);
  EXPECT_EQ(add_computed_value(m, nullptr, k, "E", 1), 5);
  EXPECT_EQ(k->value_count, 6);
  ASSERT_EQ(find_class_value(m, nullptr, k, "E", 1, &number), 0);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(std::vector<int32_t>(k->computed_values, k->computed_values + k->computed_count),
            (std::vector<int32_t>{4, 5}));

  // Refusals change nothing: an existing value (the total included), a stored value to delete, an
  // unknown value.
  messages_->clear();
  EXPECT_EQ(add_computed_value(m, nullptr, k, "Total", 5), -1);
  EXPECT_EQ(add_computed_value(m, nullptr, k, "bb", 2), -1);
  EXPECT_TRUE(messages_->has(msg584::kComputedValueExists));
  EXPECT_EQ(delete_computed_value(m, nullptr, k, "a", 1), -1);
  EXPECT_TRUE(messages_->has(msg584::kNotComputedValue));
  EXPECT_EQ(delete_computed_value(m, nullptr, k, "zz", 2), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClassValue));
  EXPECT_EQ(k->value_count, 6);

  // E's attribute items follow its new number when D goes.
  HostListRecord* attributes = host_list_record(k->list_id);
  HostListRecord* e_list = nullptr;
  const int32_t e_id = host_list_create(&e_list, host_current_task(), 'L');
  host_list_set_named_sublist(attributes, e_id, "CLASS6", 6);
  HostListRecord* d_list = nullptr;
  const int32_t d_id = host_list_create(&d_list, host_current_task(), 'L');
  host_list_set_named_sublist(attributes, d_id, "LBLCL5", 6);
  EXPECT_EQ(delete_computed_value(m, nullptr, k, "D", 1), 4);
  EXPECT_EQ(k->value_count, 5);
  EXPECT_EQ(value_text(k, 4), "E");
  EXPECT_EQ(std::vector<int32_t>(k->computed_values, k->computed_values + k->computed_count),
            (std::vector<int32_t>{4}));
  int32_t sublist = 0;
  EXPECT_EQ(host_list_get_named_sublist(attributes, "CLASS5", 6, 1, 1, &sublist), 0);
  EXPECT_EQ(sublist, e_id);
  EXPECT_EQ(host_list_find_name(attributes, "CLASS6", 6), 0);
  EXPECT_EQ(host_list_find_name(attributes, "LBLCL5", 6), 0);
  EXPECT_EQ(host_list_record(d_id), nullptr);

  // A text wider than the class widens every value; the total keeps its text.
  EXPECT_EQ(add_computed_value(m, nullptr, k, "a longer one", 12), 5);
  EXPECT_EQ(k->value_width, 12);
  EXPECT_EQ(value_text(k, 3), "Total");
  EXPECT_EQ(value_text(k, 5), "a longer one");
}

TEST_F(ComputedProgramTest, ComputedStatisticsReshapeTheRangeArrays) {
  ZellModelRecord* m = model();
  ClassDescriptor* stats = m->stats_descriptor;
  ClassDescriptor* anlsys = m->anlsys_descriptor;
  int32_t number = 0;
  find_class_value(m, nullptr, stats, "N", 1, &number);
  const int32_t v = anlsys->value_count, s = stats->value_count;
  ASSERT_GE(s, 2);
  anlsys->range_counts[static_cast<std::size_t>(v - 1) * s + (s - 1)] = 7;
  ASSERT_EQ(add_computed_value(m, nullptr, stats, "GROWTH", 6), s);
  EXPECT_EQ(anlsys->range_counts[static_cast<std::size_t>(v - 1) * (s + 1) + (s - 1)], 7);
  EXPECT_EQ(anlsys->range_counts[static_cast<std::size_t>(v - 1) * (s + 1) + s], 0);

  // A value range naming the statistic goes with it.
  HostListRecord* attributes = host_list_record(anlsys->list_id);
  ASSERT_NE(attributes, nullptr);
  HostListRecord* range = nullptr;
  const int32_t range_id = host_list_create(&range, host_current_task(), 'L');
  host_list_set_named_char(range, "GROWTH", 6, "_STATS_", 7);
  host_list_insert_sublist(attributes, range_id, -1, "RANGE", 5);
  ASSERT_EQ(delete_computed_value(m, nullptr, stats, "GROWTH", 6), s);
  EXPECT_EQ(host_list_record(range_id), nullptr);
  EXPECT_EQ(anlsys->range_counts[static_cast<std::size_t>(v - 1) * s + (s - 1)], 7);
}

TEST_F(ComputedProgramTest, ComputedValueMethodsNeedATableAndAKnownClass) {
  std::vector<HostCallArgument> args = {HostCallArgument::str("K"), HostCallArgument::str("D")};
  EXPECT_EQ(host_call_method(object_, "_ADD_COMPUTED_VALUE_", args), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_DELETE_COMPUTED_VALUE_", args), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
}

// A program that adds two rows of its own table and doubles a statistic: computed values of a real
// class and of _STATS_ show the program's results in the drawn table and in _GET_VALUES_. After
// asking for other computed cells the program's own cell address is still its own.
TEST_F(ComputedProgramTest, ComputedValuesOfRealAndPseudoClassesShowTheProgramsResults) {
  ASSERT_EQ(make_table({"K", "H"}), 0) << messages_->dump();
  // The program is longer than a method's text argument: it is kept in a catalog entry.
  std::FILE* f = std::fopen((dir_ / "sums.program").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(
      "INIT:\n"
      "  L = LISTNEW();\n"
      "  CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', L);\n"
      "  IF K = 'a+bb' THEN DO;\n"
      "    CALL LISTPUTC(L, 'K', 'a'); A = .; CALL SEND(_SELF_, '_GET_VALUES_', L, A);\n"
      "    CALL LISTPUTC(L, 'K', 'bb'); B = .; CALL SEND(_SELF_, '_GET_VALUES_', L, B);\n"
      "    VALUE = A + B;\n"
      "  END;\n"
      "  ELSE IF _STATS_ = 'TWICE' THEN DO;\n"
      "    CALL LISTPUTC(L, '_STATS_', 'SUM'); S = .; CALL SEND(_SELF_, '_GET_VALUES_', L, S);\n"
      "    VALUE = 2 * S;\n"
      "  END;\n"
      "  M = LISTNEW();\n"
      "  CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', M);\n"
      "  IF LISTGETC(M, 'K') ^= K THEN _MSG_ = 'the address moved to ' || LISTGETC(M, 'K');\n"
      "  CALL LISTFREE(M);\n"
      "  CALL LISTFREE(L);\n"
      "RETURN;\n",
      f);
  std::fclose(f);
  ASSERT_EQ(set_source({"clib.sums"}), 0) << messages_->dump();
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", "a+bb"), 0) << messages_->dump();
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "_STATS_", "TWICE"), 0) << messages_->dump();
  messages_->clear();

  // The stored sums of X: a = 0+3+6+9 = 18, bb = 1+4+7+10 = 22; p holds i < 6, q the rest.
  const auto sum = [&](const std::string& k, const std::string& h, const std::string& stat = "SUM") {
    return get_value({{"K", k}, {"H", h}, {"_STATS_", stat}});
  };
  EXPECT_EQ(sum("a", "Total"), 18);
  EXPECT_EQ(sum("bb", "Total"), 22);
  EXPECT_EQ(sum("a+bb", "Total"), 40) << messages_->dump();
  EXPECT_EQ(sum("a+bb", "p"), sum("a", "p") + sum("bb", "p"));
  EXPECT_EQ(sum("ccc", "q", "TWICE"), 2 * sum("ccc", "q"));
  EXPECT_EQ(sum("a+bb", "Total", "TWICE"), 80);
  EXPECT_EQ(sum("a+bb", "Total", "N"), 8);
  EXPECT_EQ(model()->run_depth, 0);
  EXPECT_EQ(parent()->data_copy, nullptr);

  // The cells of the computed row are in every column; the drawn table shows the program's values.
  // One computed cell per value of H (p, q, Total); a computed statistic has no cells.
  EXPECT_EQ(cells_by_value(model()->current_table, 0, true), (std::map<int32_t, int>{{4, 3}}));
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error << messages_->dump();
  int row = -1;
  for (const TableHeader& h : grid.row_headers)
    if (h.text == "a+bb") row = h.first;
  ASSERT_GE(row, 0) << host_table_text(grid);
  int column = -1;  // H = Total, _STATS_ = TWICE
  for (const TableHeader& h : grid.column_headers)
    if (h.text == "TWICE" && h.first >= grid.columns() - 3) column = h.first;
  ASSERT_GE(column, 0) << host_table_text(grid);
  EXPECT_EQ(grid.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)], "80.00")
      << host_table_text(grid);
  EXPECT_EQ(messages_->messages().size(), 0u) << messages_->dump();

  // A text result shows as the cell's text.
  ASSERT_EQ(set_source({"INIT: IF K = 'a+bb' THEN STRING = 'n/a ' || H; RETURN;"}), 0);
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  EXPECT_EQ(grid.cells[static_cast<std::size_t>(row)][0], "n/a p") << host_table_text(grid);
  EXPECT_TRUE(grid.text_cells[static_cast<std::size_t>(row)][0]);
}

// A program asking for its own cell: the 27th level is refused with 584/95 and its cell stays
// missing; every outer level finishes and counts its depth.
TEST_F(ComputedProgramTest, AProgramAskingForItsOwnCellStopsAtTheNestingLimit) {
  ASSERT_EQ(make_table({"K", "H"}), 0) << messages_->dump();
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", "D"), 0);
  ASSERT_EQ(set_source({"INIT: L = LISTNEW(); CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', L);"
                        " V = .; CALL SEND(_SELF_, '_GET_VALUES_', L, V); CALL LISTFREE(L);"
                        " IF MISSING(V) THEN VALUE = 1; ELSE VALUE = V + 1; RETURN;"}),
            0);
  messages_->clear();
  EXPECT_EQ(get_value({{"K", "D"}, {"H", "q"}, {"_STATS_", "N"}}), 26);
  int nesting = 0;
  for (const HostMessage& message : messages_->messages())
    nesting += message.catalog == 584 && message.number == msg584::kProgramNesting.number;
  EXPECT_EQ(nesting, 1) << messages_->dump();
  EXPECT_EQ(model()->run_depth, 0);
  EXPECT_EQ(parent()->state_flags & kProgramRunning, 0u);
  EXPECT_EQ(host_trim(image() + class_variable_offset(0), kProgramField), "D");
  EXPECT_EQ(host_trim(image() + class_variable_offset(2), kProgramField), "q");
}

// A program that reads three cells one level down, ten levels deep, nests only 10 deep but makes
// (3^10 - 1) / 2 = 29,524 runs for the top cell: the request stops at its bound of runs, says so once
// and leaves the cell missing; a cell whose runs stay below the bound is computed in full.
TEST_F(ComputedProgramTest, AProgramBranchingWideStopsAtTheBoundOfRunsPerRequest) {
  ASSERT_EQ(make_table({"K", "H"}), 0) << messages_->dump();
  for (int level = 1; level <= 10; ++level)
    ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", "C" + std::to_string(level)), 0) << messages_->dump();
  std::FILE* f = std::fopen((dir_ / "wide.program").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(
      "INIT:\n"
      "  N = NUM(SUBSTR(K, 2));\n"
      "  IF N < 10 THEN DO;\n"
      "    L = LISTNEW();\n"
      "    CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', L);\n"
      "    CALL LISTPUTC(L, 'K', 'C' || TRIM(TEXT(N + 1)));\n"
      "    A = .; CALL SEND(_SELF_, '_GET_VALUES_', L, A);\n"
      "    B = .; CALL SEND(_SELF_, '_GET_VALUES_', L, B);\n"
      "    C = .; CALL SEND(_SELF_, '_GET_VALUES_', L, C);\n"
      "    CALL LISTFREE(L);\n"
      "    VALUE = A + B + C;\n"
      "  END;\n"
      "  ELSE VALUE = 1;\n"
      "RETURN;\n",
      f);
  std::fclose(f);
  ASSERT_EQ(set_source({"clib.wide"}), 0) << messages_->dump();
  messages_->clear();
  const auto cell = [&](const char* k) { return get_value({{"K", k}, {"H", "q"}, {"_STATS_", "N"}}); };
  const auto refusals = [&](MessageId id) {
    int n = 0;
    for (const HostMessage& message : messages_->messages())
      n += message.catalog == id.catalog && message.number == id.number;
    return n;
  };
  EXPECT_EQ(cell("C3"), 2187) << "3,280 runs: below the bound\n" << messages_->dump();
  EXPECT_EQ(refusals(msg584::kProgramRunsPerRequest), 0) << messages_->dump();
  EXPECT_TRUE(host_is_special(cell("C1"))) << messages_->dump();
  EXPECT_EQ(refusals(msg584::kProgramRunsPerRequest), 1) << messages_->dump();
  EXPECT_EQ(refusals(msg584::kProgramNesting), 0) << messages_->dump();
  EXPECT_EQ(model()->run_depth, 0);
  EXPECT_EQ(parent()->state_flags & kProgramRunning, 0u);
}

// _GET_COMP_CELL_ADDRESS_ answers only during a run, with the cell's class values in entry order;
// a value wider than the 200-character variable comes back cut to it.
TEST_F(ComputedProgramTest, TheCellAddressIsTheComputedCellsClassValues) {
  ASSERT_EQ(make_table({"H", "K"}), 0) << messages_->dump();
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, host_current_task(), 'L');
  host_list_insert_char(list, "old", 3, -1, nullptr, 0);
  std::vector<HostCallArgument> args = {HostCallArgument::num(id)};
  EXPECT_EQ(host_call_method(object_, "_GET_COMP_CELL_ADDRESS_", args), -1);
  EXPECT_TRUE(messages_->has(msg584::kNoProgramRun));
  EXPECT_EQ(list->item_count, 1);
  host_list_delete_by_id(id, 1, nullptr);

  const std::string wide(230, 'w');
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", wide), 0) << messages_->dump();
  ASSERT_EQ(set_source({"INIT: L = LISTNEW(); CALL SEND(_SELF_, '_GET_COMP_CELL_ADDRESS_', L); VALUE = L;"
                        " RETURN;"}),
            0);
  // The cell H = p, K = the wide value, _STATS_ = SUM (a value that long has no class = value
  // address: it is reached by position).
  HostListRecord *rows = nullptr, *columns = nullptr;
  const int32_t row_id = host_list_create(&rows, host_current_task(), 'L');
  const int32_t column_id = host_list_create(&columns, host_current_task(), 'L');
  host_list_insert_number(rows, 1, -1);
  host_list_insert_number(columns, 5, -1);
  host_list_insert_number(columns, 2, -1);
  std::vector<HostCallArgument> cell = {HostCallArgument::num(row_id), HostCallArgument::num(column_id),
                                        HostCallArgument::str(""), HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_GET_CELL_TEXT_", cell), 0) << messages_->dump();
  host_list_delete_by_id(row_id, 1, nullptr);
  host_list_delete_by_id(column_id, 1, nullptr);
  HostListRecord* address = host_list_record(static_cast<int32_t>(std::stod(cell[2].text)));
  ASSERT_NE(address, nullptr) << messages_->dump();
  std::vector<std::string> items;
  for (HostListItem* item = address->first_item; item != nullptr; item = item->next)
    items.push_back(host_trim(item->name.data(), static_cast<int>(item->name.size())) + "=" +
                    std::string(item->text(), static_cast<std::size_t>(item->text_length())));
  EXPECT_EQ(items,
            (std::vector<std::string>{"H=p", "K=" + wide.substr(0, 200), "_ANLSYS_=X", "_STATS_=SUM"}));
  host_list_delete(address, 1, host_current_task());
}

// Deleting a computed value renumbers the later ones in every table: displayed values, subsets,
// cells, and the value's attribute items; the cells keep computing under the new number.
TEST_F(ComputedProgramTest, DeletingAComputedValueRenumbersEveryTable) {
  ASSERT_EQ(make_table({"G", "K"}, "BYG"), 0) << messages_->dump();
  ASSERT_EQ(make_table({"K", "H"}, "ONLYA", {{"K", "a"}}), 0) << messages_->dump();
  ASSERT_EQ(make_table({"K", "H"}, "KH"), 0) << messages_->dump();
  ASSERT_EQ(set_source({"INIT: IF K = 'D' THEN VALUE = 4; IF K = 'E' THEN VALUE = 5; RETURN;"}), 0);
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", "D"), 0) << messages_->dump();
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", "E"), 0) << messages_->dump();
  ZellModelRecord* m = model();
  ClassDescriptor* k = find_class_descriptor(m, "K", 1, nullptr);
  HostListRecord* attributes = host_list_record(k->list_id);
  HostListRecord* e_list = nullptr;
  const int32_t e_id = host_list_create(&e_list, host_current_task(), 'L');
  host_list_set_named_sublist(attributes, e_id, "LBLCL6", 6);

  struct Shape {
    const char* table;
    int32_t position;  // K's key position
    std::vector<int32_t> displayed, perm_subset;
    std::vector<std::pair<std::string, std::string>> address;  // of the cell E, without K
  };
  const auto check = [&](const std::vector<Shape>& shapes, const std::vector<int32_t>& computed_values) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(s.table);
      TableRecord* t = find_table(m, s.table, static_cast<int32_t>(std::strlen(s.table)));
      ASSERT_NE(t, nullptr);
      const TableClassEntry& e = t->entries[s.position];
      EXPECT_EQ(std::vector<int32_t>(e.displayed_values, e.displayed_values + e.displayed_count),
                s.displayed);
      EXPECT_EQ(std::vector<int32_t>(e.perm_subset, e.perm_subset + e.perm_subset_count), s.perm_subset);
      // Every stored cell has one computed copy per computed value, under the value's number.
      std::set<std::vector<int32_t>> projections;
      for (CellEntry* c = t->cells->first_entry; c != nullptr; c = c->next) {
        if (c->cell_flags & kCellComputed) continue;
        std::vector<int32_t> key(t->cells->keys(c), t->cells->keys(c) + t->cells->class_count);
        key[static_cast<std::size_t>(s.position)] = -1;
        projections.insert(key);
      }
      std::map<int32_t, int> expected;
      for (int32_t v : computed_values) expected[v] = static_cast<int>(projections.size());
      EXPECT_EQ(cells_by_value(t, s.position, true), expected);
      if (computed_values.empty()) continue;
      auto address = s.address;
      address.emplace_back("K", "E");
      address.emplace_back("_STATS_", "SUM");
      EXPECT_EQ(get_value(address, s.table), 5) << messages_->dump();
    }
  };
  check({{"BYG", 1, {0, 1, 2, 3, 4, 5}, {}, {{"G", "Total"}}},
         {"ONLYA", 0, {0, 4, 5}, {0, 4, 5}, {{"H", "q"}}},
         {"KH", 0, {0, 1, 2, 3, 4, 5}, {}, {{"H", "Total"}}}},
        {4, 5});

  ASSERT_EQ(computed("_DELETE_COMPUTED_VALUE_", "K", "D"), 0) << messages_->dump();
  check({{"BYG", 1, {0, 1, 2, 3, 4}, {}, {{"G", "Total"}}},
         {"ONLYA", 0, {0, 4}, {0, 4}, {{"H", "q"}}},
         {"KH", 0, {0, 1, 2, 3, 4}, {}, {{"H", "Total"}}}},
        {4});
  int32_t sublist = 0;
  EXPECT_EQ(host_list_get_named_sublist(attributes, "LBLCL5", 6, 1, 1, &sublist), 0);
  EXPECT_EQ(sublist, e_id);

  // A computed value that is the only value a table displays leaves the class showing value 0.
  TableRecord* only = find_table(m, "ONLYA", 5);
  only->entries[0].displayed_values[0] = 4;
  only->entries[0].displayed_count = 1;
  ASSERT_EQ(computed("_DELETE_COMPUTED_VALUE_", "K", "E"), 0) << messages_->dump();
  check({{"BYG", 1, {0, 1, 2, 3}, {}, {}}, {"ONLYA", 0, {0}, {0}, {}}, {"KH", 0, {0, 1, 2, 3}, {}, {}}}, {});
}

}  // namespace

// A program that sends its own model what ends, replaces or reshapes its table or database while
// the model writes or draws that table: the send is refused (158/274 naming the method), the run
// counts as failed, so the write fails with 584/941 and the data set it would have replaced stays
// byte for byte; the drawn table is drawn to its end. A send that fails for another reason (an
// unknown class) fails the write alike. Afterwards the model still writes its table.
TEST_F(ComputedProgramTest, SendsThatEndOrReshapeTheModelDuringAWriteAreRefused) {
  ASSERT_EQ(make_table({"K", "H"}, "T1"), 0) << messages_->dump();
  ASSERT_EQ(computed("_ADD_COMPUTED_VALUE_", "K", "D"), 0) << messages_->dump();
  ASSERT_EQ(set_source({"INIT: VALUE = 7; RETURN;"}), 0) << messages_->dump();
  const auto write = [&] {
    std::vector<HostCallArgument> args = {HostCallArgument::str(lib("WRITTEN")), HostCallArgument::str("Y")};
    return host_call_method(object_, "_WRITE_", args);
  };
  ASSERT_EQ(write(), 0) << messages_->dump();
  const auto bytes = [&] {
    std::ifstream in(dir_ / "written.sqlite", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string written = bytes();
  ASSERT_FALSE(written.empty());

  struct Case {
    const char* method;
    std::string send;  // the program's statements before VALUE = 1
  };
  const std::string reopen = "CALL SEND(_SELF_, '_SET_ZELL_TABLE_', '" + lib("CUBE") + "');";
  const Case cases[] = {
      {"_TERM_", "CALL SEND(_SELF_, '_TERM_');"},
      {"_SET_ZELL_TABLE_", reopen},
      {"_SET_ZELL_TABLE_", "CALL SEND(_SELF_, '_SET_ZELL_TABLE_', ' ');"},
      {"_MAKE_TABLE_",
       "L = LISTNEW(); CALL LISTPUTC(L, 'A', 'K'); CALL LISTPUTC(L, 'B', 'G');"
       " CALL SEND(_SELF_, '_MAKE_TABLE_', L, 'T2'); CALL LISTFREE(L);"},
      {"_DELETE_TABLE_", "CALL SEND(_SELF_, '_DELETE_TABLE_', 'T1');"},
      {"_DELETE_COMPUTED_VALUE_", "CALL SEND(_SELF_, '_DELETE_COMPUTED_VALUE_', 'K', 'D');"},
      {"_ADD_COMPUTED_VALUE_", "CALL SEND(_SELF_, '_ADD_COMPUTED_VALUE_', 'H', 'E');"},
      {"_SET_CLASS_VALUE_", "CALL SEND(_SELF_, '_SET_CLASS_VALUE_', 'K', 'a', 'a much longer value');"},
      {"_SET_TOTAL_LABEL_", "CALL SEND(_SELF_, '_SET_TOTAL_LABEL_', 'Everything taken together');"},
      {"_SUMMARY_ZELL_", "CALL SEND(_SELF_, '_SUMMARY_ZELL_', 'CLIB.DATA', 'CLIB.OTHER', 0, 0, 0);"},
      {"_PAGEBY_", "CALL SEND(_SELF_, '_PAGEBY_', 'H', 1);"},
      {"_SET_TABLE_", "CALL SEND(_SELF_, '_SET_TABLE_', 'T1');"},
      {nullptr, "CALL SEND(_SELF_, '_GET_CLASS_VALUES_', 'NOSUCH', 0);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send);
    ASSERT_EQ(set_source({"INIT: " + c.send + " VALUE = 1; RETURN;"}), 0) << messages_->dump();
    messages_->clear();
    EXPECT_EQ(write(), -1);
    if (c.method != nullptr) {
      const HostMessage* refused = messages_->find(msg158::kObjectLocked);
      ASSERT_NE(refused, nullptr) << messages_->dump();
      EXPECT_EQ(refused->inserts, std::vector<std::string>{c.method});
    }
    const HostMessage* failed = messages_->find(msg584::kWriteProgramError);
    ASSERT_NE(failed, nullptr) << messages_->dump();
    EXPECT_EQ(failed->inserts[0], lib("WRITTEN"));
    EXPECT_EQ(bytes(), written);
    ASSERT_NE(model(), nullptr);
    ASSERT_NE(model()->database, nullptr);
    EXPECT_EQ(model()->run_depth, 0);
    EXPECT_EQ(parent()->state_flags & kProgramRunning, 0u);

    // The table is drawn to its end; the refused sends leave the model as it was.
    TableGrid grid;
    std::string error;
    EXPECT_EQ(host_table_view(object_, &grid, &error), 0) << error;
    EXPECT_NE(find_table(model(), "T1", 2), nullptr);
    EXPECT_EQ(find_table(model(), "T2", 2), nullptr);
    EXPECT_EQ(model()->current_table, find_table(model(), "T1", 2));
  }
  ASSERT_EQ(set_source({"INIT: VALUE = 5; RETURN;"}), 0);
  messages_->clear();
  ASSERT_EQ(write(), 0) << messages_->dump();
  EXPECT_NE(bytes(), written);
}

// Drill rows follow the settings they were made from: after any sequence of commands the rows of
// expansions and explodes show the sums of the raw rows computed here (under the page, the WHERE
// list, the multiplier and the format shown now), and the table, _GET_VALUES_, _WRITE_ and every
// drawn cell equal those of a fresh object given the final settings at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "cube/drill/drill_state.h"
#include "voqhost/dataset.h"
#include "voqhost/table_viewer.h"
#include "zell_drill_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {
using namespace cube_test::drill;

// The page of a held class: an expansion and an explode made on C = 0 show C = 1's figures once
// the table is paged there, and C = 0's again when the displayed value is set back.
TEST_F(ZellDrillFollowsTest, DrillRowsFollowThePageOfAHeldClass) {
  ASSERT_EQ(make_table({"A", "C"}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ASSERT_EQ(show(object_, "C", {"0"}), 0) << messages_->dump();
  ASSERT_EQ(expand({{"A", "a"}}, "B"), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "bb"}}), 0) << messages_->dump();
  check_own_sums("made on C = 0");
  const int made = own_checked_;
  EXPECT_GE(made, 8);
  ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0) << messages_->dump();
  check_own_sums("paged to C = 1");
  ASSERT_EQ(show(object_, "C", {"0"}), 0) << messages_->dump();
  check_own_sums("C = 0 again");
  EXPECT_EQ(own_checked_, 3 * made);
}

// An explode shows its figures under the model's multiplier and format as the parent's rows do,
// whenever these were set; its total row is the figure of its own row.
TEST_F(ZellDrillFollowsTest, ExplodeRowsTakeTheMultiplierAndFormatSetLater) {
  ASSERT_EQ(make_table({"A"}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "bb"}}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(0.001)}), 0);
  ASSERT_EQ(call("_SET_FORMAT_", {str("F8.3")}), 0);
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const std::vector<int32_t> column = path_of(t->column_tree, {"X", "SUM"});
  ASSERT_EQ(column.size(), 2u);
  auto text_at = [&](const std::vector<std::string>& labels) {
    const std::vector<int32_t> row = path_of(t->row_tree, labels);
    if (row.empty()) return std::string("<not shown>");
    char buffer[kCellTextCapacity];
    char* text = buffer;
    int32_t length = kCellTextCapacity;
    EXPECT_EQ(format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(), 2,
                                &text, &length),
              0);
    return host_trim(text, length);
  };
  auto expected = [&](const Conditions& c) {
    int count = 0;
    char text[40];
    std::snprintf(text, sizeof text, "%.3f", own(c, 1, &count) * 0.001);
    return count > 0 ? std::string(text) : std::string("<not shown>");
  };
  EXPECT_EQ(text_at({"bb"}), expected({{"A", {"bb"}}}));
  for (const char* store : kStores)
    EXPECT_EQ(text_at({"[bb", store}), expected({{"A", {"bb"}}, {"STORE", {store}}})) << store;
  EXPECT_EQ(text_at({"[bb", "Total"}), text_at({"bb"}));
}

// The WHERE list restricts an explode's detail rows as it restricts the table: under the row a
// restricted to B = p, q the explode by B shows p and q only, adding up to the row.
TEST_F(ZellDrillFollowsTest, AnExplodeKeepsTheTablesWhereList) {
  ASSERT_EQ(make_table({"A"}, {{"B", {"p", "q"}}}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ObjectTestList address, by;
  address.text("a", "A");
  by.text("ASCENDING", "B");
  ASSERT_EQ(call("_EXPLODE_", {num(address.id), num(by.id), str("A"), str("Y"), str("Y"), str(""), str("")}),
            0)
      << messages_->dump();
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const AxisNode* exploded = t->row_tree->visible_nodes[1];
  ASSERT_NE(exploded->level, t->row_tree);
  std::string shown;
  for (int32_t k = 0; k < exploded->child->visible_count; ++k)
    shown += label(exploded->child->descriptor, exploded->child->visible_nodes[k]->value) + " ";
  EXPECT_EQ(shown, "p q Total ");
  check_own_sums("B in p, q");
  EXPECT_GE(own_checked_, 6);
}

// An explode computes the parent's computed class values with the parent's program.
TEST_F(ZellDrillFollowsTest, AnExplodeComputesWithTheParentsProgram) {
  ASSERT_EQ(call("_SET_SOURCE_", {str(kSeven)}), 0) << messages_->dump();
  program_ = true;
  ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0) << messages_->dump();
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("B"), str("Seven")}), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "ccc"}}), 0) << messages_->dump();
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const std::vector<int32_t> column = path_of(t->column_tree, {"Seven", "X", "N"});
  ASSERT_EQ(column.size(), 3u);
  for (const std::vector<std::string>& labels :
       {std::vector<std::string>{"ccc"}, {"[ccc", "S1"}, {"[ccc", "Total"}}) {
    const std::vector<int32_t> row = path_of(t->row_tree, labels);
    ASSERT_FALSE(row.empty()) << labels.back();
    char buffer[kCellTextCapacity];
    char* text = buffer;
    int32_t length = kCellTextCapacity;
    double raw = NAN;
    CellValueOutputs out;
    out.raw_value = &raw;
    ASSERT_EQ(format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(), 3,
                                &text, &length, out),
              0);
    EXPECT_EQ(raw, 7) << labels.back() << " " << host_trim(text, length);
  }
}

// _EXPAND_ with no column class: one statistic and one variable shown (both held), also after
// _STATS_ was made the column class, or one statistic with the column class _NONE_.
TEST_F(ZellDrillFollowsTest, AnExpansionWorksWithoutAColumnClass) {
  struct Case {
    const char* name;
    const char* column_class;  // sent before the statistic is narrowed down
    bool held_variable;
  };
  for (const Case& c : {Case{"column class _STATS_, then one statistic and one variable", "_STATS_", true},
                        Case{"one statistic, one variable", nullptr, true},
                        Case{"one statistic, column class _NONE_", "_NONE_", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(make_table({"A"}), 0) << messages_->dump();
    if (c.column_class != nullptr) {
      ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str(c.column_class)}), 0);
    }
    ASSERT_EQ(subset(object_, "_STATS_", {"SUM"}), 0) << messages_->dump();
    if (c.held_variable) {
      ASSERT_EQ(show(object_, "_ANLSYS_", {"X"}), 0) << messages_->dump();
    }
    messages_->clear();
    ASSERT_EQ(expand({{"A", "bb"}}, "C"), 0) << messages_->dump();
    EXPECT_FALSE(messages_->has(msg584::kUnknownClass)) << messages_->dump();
    ASSERT_NE(model()->expansion_tables, nullptr);
    if (c.held_variable) {
      own_checked_ = 0;
      check_own_sums(c.name);
      EXPECT_GE(own_checked_, 6);
    }
  }
}

// A hidden row belongs to its class and value: a class order that moves another class onto the
// rows hides nothing there, and the row is hidden again when its class comes back, whether or not
// the table was drawn in between.
TEST_F(ZellDrillFollowsTest, AHiddenRowFollowsItsClassThroughClassOrders) {
  ASSERT_EQ(make_table({"A"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
  ObjectTestList hide;
  hide.text("bb", "A");
  ASSERT_EQ(call("_HIDE_ROW_", {num(hide.id)}), 0) << messages_->dump();
  auto rows = [&]() {
    EXPECT_EQ(ensure_table_axes(model(), model()->current_table, 0, nullptr), 0);
    return visible(model()->current_table->row_tree);
  };
  EXPECT_EQ(rows(), "a ccc Total");
  auto order = [&](std::vector<std::string> names) {
    ObjectTestList list;
    for (const std::string& n : names) list.text(n);
    ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(list.id)}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
  };
  order({"_STATS_", "_ANLSYS_", "A"});
  EXPECT_EQ(rows(), "N SUM MIN MAX");
  order({"A", "_ANLSYS_", "_STATS_"});
  EXPECT_EQ(rows(), "a ccc Total");
}

// What was set on an explode alone through its name (a class value's format, its own program, a
// computed value of its own) stays with it when the explode is made again after the page changed: it
// shows what an explode made on the new page and then given those settings shows.
TEST_F(ZellDrillFollowsTest, AnExplodeMadeAgainKeepsWhatWasSetOnItAlone) {
  auto explode_and_set = [&](HostObject* o) {
    ObjectTestList address, by;
    address.text("bb", "A");
    by.text("ASCENDING", "STORE");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                          str("Y"),        str(""),    str("")};
    ASSERT_EQ(host_call_method(o, "_EXPLODE_", args), 0) << messages_->dump();
    const std::string name = host_trim(args[6].text);
    ASSERT_EQ(send(o, "_SET_SOURCE_", {str(kSeven), str(""), str(name)}), 0) << messages_->dump();
    ASSERT_EQ(send(o, "_ADD_COMPUTED_VALUE_", {str("STORE"), str("Sev"), str(name)}), 0) << messages_->dump();
    ASSERT_EQ(send(o, "_SET_CLASS_FORMAT_", {str("STORE"), str("S2"), str("F9.4"), str(name)}), 0)
        << messages_->dump();
  };
  auto page = [&](HostObject* o, const char* c) {
    ASSERT_EQ(subset(o, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
    ASSERT_EQ(show(o, "C", {c}), 0) << messages_->dump();
  };
  ASSERT_EQ(make_table({"A", "C"}), 0) << messages_->dump();
  page(object_, "0");
  explode_and_set(object_);
  const std::string made = figures(object_);
  ASSERT_NE(made.find("[bb/Sev: 7.00"), std::string::npos) << made;
  ASSERT_NE(made.find(".0000"), std::string::npos) << made;
  ASSERT_EQ(call("_PAGEBY_", {str("C"), num(1)}), 0) << messages_->dump();
  const std::string paged = figures(object_);
  EXPECT_NE(paged.find("[bb/Sev: 7.00"), std::string::npos) << paged;
  EXPECT_NE(paged.find(".0000"), std::string::npos) << paged;
  HostObject* fresh = new_object();
  ASSERT_EQ(send(fresh, "_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0);
  ASSERT_EQ(send(fresh, "_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0);
  ObjectTestList no_where;
  ASSERT_EQ(make_on(fresh, &no_where), 0) << messages_->dump();
  page(fresh, "1");
  explode_and_set(fresh);
  EXPECT_EQ(figures(fresh), paged);
}

// A computed value of an explode's own keeps the parent's column classes on the explode's columns, in
// summary and in detail form: its rows still add up to the raw rows.
TEST_F(ZellDrillFollowsTest, AnExplodesOwnComputedValueLeavesItsColumnsInPlace) {
  for (const char* summary : {"Y", "N"}) {
    SCOPED_TRACE(std::string("summary ") + summary);
    ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
    ObjectTestList order;
    for (const char* n : {"A", "_ANLSYS_", "_STATS_", "B"}) order.text(n);
    ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
    ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
    ObjectTestList address, by;
    address.text("bb", "A");
    by.text("ASCENDING", "STORE");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str(summary),
                                          str("Y"),        str(""),    str("")};
    ASSERT_EQ(host_call_method(object_, "_EXPLODE_", args), 0) << messages_->dump();
    ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {str("STORE"), str("Sev"), str(host_trim(args[6].text))}), 0)
        << messages_->dump();
    TableRecord* t = model()->current_table;
    ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
    const TableRecord* sub = t->explodes->sub_model->current_table;
    for (int32_t p = 0; p < row_class_total(sub); ++p)
      EXPECT_NE(host_trim(displayed_entry(sub, p)->name, 8), "B") << "B on the explode's rows";
    own_checked_ = 0;
    check_own_sums("own sums");
    EXPECT_GE(own_checked_, 6);
  }
}

// What is set on an explode alone through its name stays with it when the explode is made again
// (here after the multiplier changed): each setting shows, the explode's rows keep the parent's
// column class B off them and add up to the raw rows, and every figure equals that of a fresh object
// given the multiplier, the explode and the setting at once.
TEST_F(ZellDrillFollowsTest, EverySetterNamingAnExplodeStaysWithItWhenItIsMadeAgain) {
  struct Case {
    const char* method;
    std::vector<std::string> arguments;  // the explode's name follows
    std::vector<std::string> shown;      // texts the drawn figures show, in this order
    bool split = false;                  // STORE of the explode has a split character
  };
  const std::vector<Case> cases = {
      {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S3|S2|Total"}, {"/[bb/S3/", "/[bb/S2/", "/[bb/Total"}},
      {"_SET_CLASS_VALUE_", {"STORE", "S2", "Two"}, {"/[bb/Two/", "/[bb/S3/"}},
      {"_MOVE_CLASS_VALUE_", {"STORE", "S3", "S3", "S2", "B"}, {"/[bb/S3/", "/[bb/S2/"}},
      {"_MOVE_CLASS_VAR_", {"C", "STORE", "B"}, {"/[bb/0/S2", "/[bb/1/S2"}},
      {"_SET_TOTAL_LABEL_", {"STORE", "All"}, {"/[bb/S3/", "/[bb/All"}},
      {"_SET_SPLIT_CHARACTER_", {"STORE", "1"}, {}, true},
  };
  auto build = [&](HostObject* o, const Case& c, bool multiplier_first) {
    ObjectTestList no_where;
    ASSERT_EQ(make_on(o, &no_where), 0) << messages_->dump();
    ObjectTestList order;
    for (const char* n : {"A", "_ANLSYS_", "_STATS_", "B"}) order.text(n);
    ASSERT_EQ(send(o, "_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
    ASSERT_EQ(send(o, "_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
    ASSERT_EQ(subset(o, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
    if (multiplier_first) {
      ASSERT_EQ(send(o, "_SET_MULTIPLIER_", {num(10)}), 0);
    }
    ObjectTestList address, by;
    address.text("bb", "A");
    by.text("ASCENDING", "STORE").text("ASCENDING", "C");
    std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                          str("Y"),        str(""),    str("")};
    ASSERT_EQ(host_call_method(o, "_EXPLODE_", args), 0) << messages_->dump();
    std::vector<std::string> setting = c.arguments;
    setting.push_back(host_trim(args[6].text));
    ASSERT_EQ(send_texts(o, c.method, setting), 0) << messages_->dump();
    if (!multiplier_first) {
      ASSERT_EQ(send(o, "_SET_MULTIPLIER_", {num(10)}), 0);
    }
  };
  auto new_model = [&]() {
    HostObject* o = new_object();
    EXPECT_EQ(send(o, "_SET_ZELL_TABLE_", {str(lib("CUBE"))}), 0);
    EXPECT_EQ(send(o, "_SET_DETAIL_DATASET_", {str(lib("DATA"))}), 0);
    return o;
  };
  classes_ = {"A", "B"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    object_ = new_model();
    build(object_, c, false);
    const std::string made = figures(object_);
    std::size_t at = 0;
    for (const std::string& text : c.shown) {
      at = made.find(text, at);
      EXPECT_NE(at, std::string::npos) << text << " in\n" << made;
      if (at == std::string::npos) break;
    }
    const TableRecord* sub = model()->current_table->explodes->sub_model->current_table;
    for (int32_t p = 0; p < row_class_total(sub); ++p)
      EXPECT_NE(host_trim(displayed_entry(sub, p)->name, 8), "B") << "B on the explode's rows";
    const ClassDescriptor* store =
        find_class_descriptor(model()->current_table->explodes->sub_model, "STORE", 5, nullptr);
    EXPECT_EQ(store != nullptr && (store->flags & kClassSplitChar) != 0, c.split);
    own_checked_ = 0;
    check_own_sums("own sums");
    EXPECT_GE(own_checked_, 4);
    HostObject* fresh = new_model();
    build(fresh, c, true);
    EXPECT_EQ(figures(fresh), made);
  }
}

// A model restored from its saved definition shows what the saved one showed: its explode, made again
// under another name, is given what was set on the saved explode alone by its name, and keeps it
// when it is made again after a change of the parent.
TEST_F(ZellDrillFollowsTest, ARestoredModelsExplodeShowsWhatWasSetOnItAlone) {
  ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0) << messages_->dump();
  ASSERT_EQ(subset(object_, "_STATS_", {"SUM", "N"}), 0) << messages_->dump();
  ObjectTestList address, by;
  address.text("bb", "A");
  by.text("ASCENDING", "STORE");
  std::vector<HostCallArgument> args = {num(address.id), num(by.id), str("A"), str("Y"),
                                        str("Y"),        str(""),    str("")};
  ASSERT_EQ(host_call_method(object_, "_EXPLODE_", args), 0) << messages_->dump();
  const std::string name = host_trim(args[6].text);
  for (const std::vector<std::string>& setting :
       std::vector<std::vector<std::string>>{{"_SET_SOURCE_", kSeven, ""},
                                             {"_ADD_COMPUTED_VALUE_", "STORE", "Sev"},
                                             {"_SET_DISPLAYED_CLASS_VALUES_", "STORE", "S3|Sev|S2|Total"},
                                             {"_SET_CLASS_FORMAT_", "STORE", "S3", "F9.4"},
                                             {"_SET_CLASS_VALUE_", "STORE", "S2", "Two"},
                                             {"_SET_TOTAL_LABEL_", "STORE", "All"}}) {
    std::vector<std::string> arguments(setting.begin() + 1, setting.end());
    arguments.push_back(name);
    ASSERT_EQ(send_texts(object_, setting[0], arguments), 0) << setting[0] << messages_->dump();
  }
  const std::string shown = figures(object_);
  std::size_t at = 0;
  for (const char* text : {"/[bb/S3: ", "/[bb/Sev: 7.00", "/[bb/Two: ", "/[bb/All: "}) {
    at = shown.find(text, at);
    ASSERT_NE(at, std::string::npos) << text << " in\n" << shown;
  }
  ASSERT_NE(shown.find(".0000"), std::string::npos) << shown;  // the drawn table shows S3's format
  const int32_t saved = host_list_copy(object_, kListWithSublists, 0, nullptr);
  HostObject* restored = new_object();
  std::vector<HostCallArgument> restore = {num(saved)};
  ASSERT_EQ(host_call_method(restored, "_RESTORE_ATTRIBUTES_", restore), 0) << messages_->dump();
  EXPECT_EQ(figures(restored), shown);
  // Made again after a change of the parent, the restored explode keeps them too, by its own name.
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(10)}), 0);
  ASSERT_EQ(send(restored, "_SET_MULTIPLIER_", {num(10)}), 0);
  EXPECT_EQ(figures(restored), figures(object_));
  EXPECT_NE(figures(restored).find("/[bb/Two: "), std::string::npos);
  host_list_delete_by_id(saved, 1, nullptr);
}

// Renaming a value of the column class the explodes share passes the rename on to the explodes that
// hold the value; an explode whose detail rows lack it (made on B = p, B then moved to the columns)
// does not fail the rename the parent made: the call succeeds, the model shows and answers the new
// text, and every figure equals that of a fresh object given the table, column class and rename.
TEST_F(ZellDrillFollowsTest, ARenameSucceedsWhenAnExplodeLacksTheValue) {
  ASSERT_EQ(make_table({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("_ANLSYS_")}), 0) << messages_->dump();
  ASSERT_EQ(explode({{"A", "a"}, {"B", "p"}}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {str("B")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {str("B"), str("q"), str("Qu")}), 0) << messages_->dump();
  renamed_ = true;
  ObjectTestList values;
  ASSERT_EQ(call("_GET_DISPLAYED_CLASS_VALUES_", {str("B"), num(values.id)}), 0);
  std::string shown;
  for (HostListItem* i = values.record->first_item; i != nullptr; i = i->next)
    shown += host_trim(i->text(), i->text_length()) + " ";
  EXPECT_EQ(shown, "p Qu r Total ");
  const std::string before = figures(object_);
  EXPECT_NE(before.find("Qu"), std::string::npos) << before;
  HostObject* fresh = fresh_copy();
  EXPECT_EQ(figures(fresh), before) << messages_->dump();
}

// The rule itself: random sequences of commands of every kind that changes settings, page, WHERE,
// drill or explode state, hiding, order, renamed or moved values or computed values; afterwards every figure
// equals that of a fresh object given the final settings at once, and the drawn rows equal the sums of the
// raw rows. VOQ_DRILL_SEQUENCES sets the number of sequences (200 by default).
TEST_F(ZellDrillFollowsTest, EveryFigureIsAFunctionOfTheFinalSettings) {
  const char* env = std::getenv("VOQ_DRILL_SEQUENCES");
  const int sequences = env != nullptr ? std::atoi(env) : 200;
  std::mt19937 rng(72);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  int drilled = 0, compared = 0, set_on_explodes = 0;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    // A new object per sequence.
    end_objects();
    ASSERT_NO_FATAL_FAILURE(start_model());
    program_ = seven_ = renamed_ = false;
    explode_settings_.clear();
    Conditions where;
    switch (pick(4)) {
      case 0:
        where = {{"B", {"p", "q"}}};
        break;
      case 1:
        where = {{"C", {"1"}}};
        break;
      default:
        break;
    }
    static const std::vector<std::vector<std::string>> kTables = {
        {"A"}, {"A", "B"}, {"A", "C"}, {"A", "B", "C"}};
    ASSERT_EQ(make_table(kTables[static_cast<std::size_t>(pick(4))], where), 0) << messages_->dump();
    std::string trace = std::to_string(sequence) + ": table";
    for (const std::string& c : classes_) trace += " " + c;
    for (const auto& [c, values] : where_) trace += " where " + c + " in " + std::to_string(values.size());
    trace += ";";
    const int steps = pick(21);
    for (int step = 0; step < steps; ++step) {
      TableRecord* t = model()->current_table;
      ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
      {
        SCOPED_TRACE(trace);
        check_explode_layout();  // after every step: a later step may take the explode away
      }
      if (HasFailure()) return;
      // A row of the table: a value of each row class (a few of them the total), and a class.
      const StepTarget at = draw_step_target(pick);
      std::string what;
      // Once an explode is shown, a third of the steps set something on it by its name.
      bool explode_shown = false;
      for (const ExplodeRecord* e = t->explodes; e != nullptr; e = e->next)
        explode_shown |= e->node != nullptr;
      const int kind = explode_shown && pick(3) == 0 ? 16 : pick(18);
      switch (kind) {
        case 5: {
          ObjectTestList order;
          std::vector<std::string> names = classes_;
          names.push_back("_ANLSYS_");
          names.push_back("_STATS_");
          std::shuffle(names.begin(), names.end(), rng);
          // Half the time A first and a statistic made the first column class: the classes after it
          // stand on the columns, out of the entry order an explode's sub-table has.
          const bool statistic_first = pick(2) == 0;
          if (statistic_first) {
            names.erase(std::find(names.begin(), names.end(), "A"));
            names.insert(names.begin(), "A");
            names.erase(std::find(names.begin(), names.end(), "_STATS_"));
            names.insert(names.begin() + 1, "_STATS_");
          }
          for (const std::string& n : names) order.text(n);
          what = "order " + names[0] + names[1];
          call("_SET_CLASS_ORDER_", {num(order.id)});
          if (statistic_first) call("_SET_COLUMN_CLASS_", {str("_STATS_")});
          break;
        }
        case 16: {  // a setting on an explode alone, by its name
          std::vector<std::string> names;
          for (const ExplodeRecord* e = t->explodes; e != nullptr; e = e->next)
            if (e->node != nullptr) names.push_back(host_trim(e->name, 8));
          if (names.empty()) continue;
          const std::string name = names[static_cast<std::size_t>(pick(static_cast<int>(names.size())))];
          static const std::vector<std::pair<std::string, std::vector<std::string>>> kSettings = {
              {"_SET_CLASS_FORMAT_", {"STORE", "S2", "F9.4"}},
              {"_SET_CLASS_FORMAT_", {"STORE", "S3", "F7.0"}},
              {"_ADD_COMPUTED_VALUE_", {"STORE", "Sev"}},
              {"_DELETE_COMPUTED_VALUE_", {"STORE", "Sev"}},
              {"_SET_SOURCE_", {kSeven, ""}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S3|S1|Total"}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "S2|S3"}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"B", "p|Total"}},
              {"_SET_CLASS_VALUE_", {"STORE", "S2", "Two"}},
              {"_SET_CLASS_VALUE_", {"STORE", "Two", "S2"}},
              {"_MOVE_CLASS_VALUE_", {"STORE", "S3", "S3", "S1", "B"}},
              {"_SET_TOTAL_LABEL_", {"STORE", "All"}},
              {"_SET_TOTAL_LABEL_", {"STORE", ""}},
              {"_SET_DISPLAYED_CLASS_VALUES_", {"STORE", "*"}}};
          auto [method, arguments] =
              kSettings[static_cast<std::size_t>(pick(static_cast<int>(kSettings.size())))];
          if (arguments[1] == "*") {  // two or more of the values the explode holds, in a random order
            const ExplodeRecord* e = find_explode_record(t, name.data(), static_cast<int32_t>(name.size()));
            const ClassDescriptor* d = find_class_descriptor(e->sub_model, "STORE", 5, nullptr);
            std::vector<std::string> held;
            for (int32_t v = 0; d != nullptr && v < d->value_count; ++v) held.push_back(label(d, v));
            std::shuffle(held.begin(), held.end(), rng);
            held.resize(
                std::max<std::size_t>(2, static_cast<std::size_t>(pick(static_cast<int>(held.size()) + 1))));
            arguments[1].clear();
            for (const std::string& v : held) arguments[1] += (arguments[1].empty() ? "" : "|") + v;
          }
          arguments.push_back(name);
          what = "explode " + name + " " + method + " " + arguments[1];
          if (send_texts(object_, method, arguments) == 0) {
            explode_settings_[name].push_back({method, arguments});
            ++set_on_explodes;
          }
          break;
        }
        default: {  // the steps the saved-definition test takes too (17: the computed value Seven)
          static const StepDraws kDraws = {{1, 0.001, 10, 0.5}, {"F8.1", "F10.2", "F6.0", "F12.3"}};
          const std::optional<std::string> step = shared_step(kind, at, kDraws, pick, &drilled);
          if (!step) continue;
          what = *step;
          break;
        }
      }
      trace += " " + what;
      if (pick(3) == 0) figures(object_);  // shown in between: kept figures made on the way
    }
    SCOPED_TRACE(trace);
    messages_->clear();
    check_explode_layout();
    check_own_sums("own sums");
    const std::string before = figures(object_);
    HostObject* fresh = fresh_copy();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(figures(fresh), before) << messages_->dump();
    ++compared;
    if (HasFailure()) return;
  }
  EXPECT_EQ(compared, sequences);
  EXPECT_GT(drilled, sequences / 4);
  std::printf(
      "%d sequences, %d drill rows made, %d settings made on an explode by its name, %d rows against "
      "own sums\n",
      sequences, drilled, set_on_explodes, own_checked_);
}

}  // namespace

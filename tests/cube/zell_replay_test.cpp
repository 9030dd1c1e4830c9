// The attribute replay: a model configured through its methods is saved as its object list,
// replayed onto a fresh object, and every getter answers the same; the replay's own rules (empty
// list, the ignore set, the totals flag of a table that could not be made).
#include "voqhost/table_viewer.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

class ZellReplayTest : public ZellObjectTest {
 protected:
  // A copy of the object's own list, with its sublists: the saved attribute list.
  int32_t save(HostObject* o) {
    const int32_t id = host_list_copy(o, kListWithSublists, 0, nullptr);
    saved_.push_back(id);
    return id;
  }
  void TearDown() override {
    for (int32_t id : saved_) host_list_delete_by_id(id, 1, nullptr);
    ZellObjectTest::TearDown();
  }
  // The rows of a table with the expansions below them, each leaf row with the texts of the first
  // column's cell (the viewer draws no expansion).
  static std::string rows_text(ZellModelRecord* m, const AxisLevel* level, std::vector<int32_t>* path,
                               const std::vector<int32_t>& column) {
    std::string out;
    for (int32_t k = 0; level != nullptr && k < level->visible_count; ++k) {
      const AxisNode* n = level->visible_nodes[k];
      const ClassDescriptor* d = n->level->descriptor;  // an explode's rows: their own level's
      path->push_back(k + 1);
      out += " " + host_trim(d->values + static_cast<std::size_t>(n->value) * d->value_width, d->value_width);
      if (n->child != nullptr) {
        out += "(" + rows_text(m, n->child, path, column) + ")";
      } else if (!column.empty()) {
        char buffer[kCellTextCapacity];
        char* text = buffer;
        int32_t length = kCellTextCapacity;
        CellValueOutputs outputs;
        if (format_cell_value(m, path->data(), static_cast<int32_t>(path->size()), column.data(),
                              static_cast<int32_t>(column.size()), &text, &length, outputs) == 0)
          out += "=" + host_trim(text, length);
      }
      path->pop_back();
    }
    return out;
  }
  // A getter's answer: its text result, or the dump of the list it fills; "<rc>" when it fails.
  std::string ask(const std::string& method, std::vector<std::string> texts, bool fills_list = false) {
    std::vector<HostCallArgument> args;
    for (const std::string& t : texts) args.push_back(HostCallArgument::str(t));
    ObjectTestList out;
    args.push_back(fills_list ? HostCallArgument::num(out.id) : HostCallArgument::str(""));
    if (call(method, args) != 0) return "<rc>";
    return fills_list ? host_list_dump(out.record) : last_.back().text;
  }
  // What the getters answer on an object, as one text: the model's settings, then per table its
  // class settings, hidden rows, attributes and the table as the viewer draws it (with expansions,
  // labels, formats, colours, borders and blank totals).
  std::string getters(HostObject* o) {
    HostObject* kept = object_;
    object_ = o;
    std::string out;
    const std::string current = text_result("_GET_TABLE_");
    for (const char* m : {"_GET_TABLE_", "_GET_ZELL_TABLE_", "_GET_FORMAT_", "_GET_ROW_JUSTIFICATION_",
                          "_GET_COLUMN_JUSTIFICATION_"})
      out += std::string(m) + "=" + text_result(m) + "\n";
    call("_GET_MULTIPLIER_", {HostCallArgument::num(0)});
    out += "multiplier=" + std::to_string(last_[0].number) + "\n";
    ObjectTestList definition;
    call("_GET_TABLE_DEFINITION_", {HostCallArgument::num(definition.id)});
    out += "tables=" + host_list_dump(definition.record) + "\n";
    ObjectTestList computed;
    call("_GET_COMPUTED_VALUES_", {HostCallArgument::str("A"), HostCallArgument::num(computed.id)});
    out += "computed=" + host_list_dump(computed.record) + "\n";
    for (const char* name : {"ONE", "TWO"}) {
      if (call("_SET_TABLE_", {HostCallArgument::str(name)}) != 0) continue;
      out += std::string("table ") + name + "\n";
      const std::vector<std::pair<std::string, std::vector<std::string>>> texts = {
          {"_GET_COLUMN_CLASS_", {}},
          {"_GET_CLASS_DISPLAY_STATUS_", {"B"}},
          {"_GET_TOTAL_DISPLAY_", {"X", "N"}},
          {"_GET_TOTAL_DISPLAY_", {"X", "SUM"}},
          {"_GET_CLASS_COLOR_", {"A", "a"}},
          {"_GET_CLASS_BORDER_STYLE_", {"A", "a", "TOP"}},
          {"_GET_LBLCL_COLOR_", {"A", "ccc"}},
          {"_GET_TITLE_COLOR_", {"A"}},
          {"_GET_TITLE_BORDER_WIDTH_", {"A", "LEFT"}},
          {"_GET_CLASS_LABEL_", {"A"}},
          {"_GET_TOTAL_LABEL_", {"B"}},
          {"_GET_SPLIT_CHARACTER_", {"A"}}};
      for (const auto& [m, a] : texts) out += m + "=" + ask(m, a) + "\n";
      const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
          {"_GET_CLASS_ORDER_", {}},     {"_GET_SUBSET_LIST_", {"_STATS_"}},
          {"_GET_SUBSET_LIST_", {"B"}},  {"_GET_DISPLAYED_CLASS_VALUES_", {"A"}},
          {"_GET_RANGE_", {"X", "SUM"}}, {"_GET_HIDDEN_", {"ROW"}}};
      for (const auto& [m, a] : lists) out += m + "=" + ask(m, a, true) + "\n";
      if (TableRecord* t = model(o)->current_table) {
        ensure_table_axes(model(o), t, 0, nullptr);
        out += "rows=" + std::to_string(t->row_tree->visible_count) +
               " columns=" + std::to_string(t->column_tree->visible_count) +
               (t->flags & kTableNoTotals ? " no totals\n" : " totals\n");
        std::vector<int32_t> path, column;
        for (const AxisLevel* l = t->column_tree; l != nullptr && l->visible_count > 0;
             l = l->visible_nodes[0]->child)
          column.push_back(1);
        out += "row tree" + rows_text(model(o), t->row_tree, &path, column) + "\n";
      }
      TableGrid grid;
      std::string error;
      EXPECT_EQ(host_table_view(o, &grid, &error), 0) << error;
      out += host_table_html(grid, name) + "\n";
    }
    call("_SET_TABLE_", {HostCallArgument::str(current)});
    object_ = kept;
    return out;
  }
  std::vector<int32_t> saved_;
};

TEST_F(ZellReplayTest, ASavedModelIsReplayedOntoAFreshObject) {
  ObjectTestList values;
  values.text("a").text("ccc");
  ObjectTestList where;
  host_list_insert_sublist(where.record, values.id, -1, "A", 1);
  values.id = 0;
  auto ok = [&](const std::string& method, std::vector<std::string> texts, int32_t list = 0) {
    std::vector<HostCallArgument> args;
    if (list != 0) args.push_back(HostCallArgument::num(list));
    for (const std::string& t : texts) args.push_back(HostCallArgument::str(t));
    const int rc = call(method, args);
    EXPECT_EQ(rc, 0) << method << messages_->dump();
    return rc == 0;
  };
  // The computed value comes first, so that every table shows it as tables made by the replay do.
  ASSERT_EQ(make({"A"}, "SCRATCH"), 0);
  ASSERT_TRUE(ok("_ADD_COMPUTED_VALUE_", {"A", "a+bb"}));
  ASSERT_EQ(make({"A", "B"}, "ONE", &where), 0) << messages_->dump();
  ASSERT_EQ(make({"A", "C"}, "TWO", nullptr, "N"), 0) << messages_->dump();
  ASSERT_TRUE(ok("_DELETE_TABLE_", {"SCRATCH"}));

  // Table ONE: class order and column class (B on the rows; A, the statistics and the variables on
  // the columns), a subset of the statistics, a display status and a cell's attributes.
  ASSERT_TRUE(ok("_SET_TABLE_", {"ONE"}));
  ObjectTestList order, stats, cell;
  order.text("B").text("A").text("_STATS_").text("_ANLSYS_");
  ASSERT_TRUE(ok("_SET_CLASS_ORDER_", {}, order.id));
  ASSERT_TRUE(ok("_SET_COLUMN_CLASS_", {"A"}));
  stats.text("SUM").text("N");
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {HostCallArgument::str("_STATS_"), HostCallArgument::num(stats.id)}), 0)
      << messages_->dump();
  ASSERT_TRUE(ok("_SET_CLASS_DISPLAY_STATUS_", {"B", "ALWAYS"}));
  ObjectTestList b_subset, a_shown;
  b_subset.text("q").text("p");
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {HostCallArgument::str("B"), HostCallArgument::num(b_subset.id)}), 0)
      << messages_->dump();
  a_shown.text("ccc").text("a");
  ASSERT_EQ(
      call("_SET_DISPLAYED_CLASS_VALUES_", {HostCallArgument::str("A"), HostCallArgument::num(a_shown.id)}),
      0)
      << messages_->dump();
  cell.text("p", "B").text("ccc", "A").text("SUM", "_STATS_").text("X", "_ANLSYS_");
  ASSERT_TRUE(ok("_SET_CELL_COLOR_", {"olive"}, cell.id));
  ASSERT_TRUE(ok("_SET_CELL_BORDER_STYLE_", {"BOTTOM", "DOUBLE"}, cell.id));

  // The class, label and title attribute families, labels, a split character, a value range and
  // the total display of two pairs.
  ASSERT_TRUE(ok("_SET_CLASS_COLOR_", {"A", "a", "navy"}));
  ASSERT_TRUE(ok("_SET_CLASS_BORDER_STYLE_", {"A", "a", "TOP", "DOUBLE"}));
  ASSERT_TRUE(ok("_SET_LBLCL_COLOR_", {"A", "ccc", "green"}));
  ASSERT_TRUE(ok("_SET_TITLE_COLOR_", {"A", "purple"}));
  ASSERT_TRUE(ok("_SET_TITLE_BORDER_WIDTH_", {"A", "LEFT", "THICK"}));
  ASSERT_TRUE(ok("_SET_CLASS_LABEL_", {"A", "Region"}));
  ASSERT_TRUE(ok("_SET_TOTAL_LABEL_", {"B", "All B"}));
  ASSERT_TRUE(ok("_SET_SPLIT_CHARACTER_", {"A", "+"}));
  ObjectTestList range;
  range.text("red", "COLOR");
  host_list_insert_number(range.record, 0, -1, "MIN", 3);
  host_list_insert_number(range.record, 10, -1, "MAX", 3);
  ASSERT_TRUE(ok("_SET_TOTAL_DISPLAY_", {"X", "SUM", "OFF"}));
  ASSERT_EQ(call("_SET_RANGE_",
                 {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(range.id)}),
            0)
      << messages_->dump();
  ASSERT_TRUE(ok("_SET_TOTAL_DISPLAY_", {"X", "N", "off"}));

  // Table TWO, current when saved: a hidden row and an expansion.
  ASSERT_TRUE(ok("_SET_TABLE_", {"TWO"}));
  ObjectTestList hide;
  hide.text("bb", "A");
  ASSERT_EQ(call("_HIDE_ROW_", {HostCallArgument::num(hide.id)}), 0) << messages_->dump();
  ObjectTestList row, into;
  row.text("ccc", "A");
  into.text("B");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(row.id), HostCallArgument::num(into.id)}), 0)
      << messages_->dump();
  ObjectTestList inside;
  inside.text("ccc", "A");
  inside.text("q", "B");
  ASSERT_EQ(call("_HIDE_ROW_", {HostCallArgument::num(inside.id)}), 0) << messages_->dump();
  // An explode of the row a by B, from the detail data set, shown before the row.
  ASSERT_TRUE(ok("_SET_DETAIL_DATASET_", {lib("DATA")}));
  ObjectTestList exploded, by;
  exploded.text("a", "A");
  by.text("", "B");
  ASSERT_EQ(
      call("_EXPLODE_", {HostCallArgument::num(exploded.id), HostCallArgument::num(by.id),
                         HostCallArgument::str("B"), HostCallArgument::str("Y"), HostCallArgument::str("Y"),
                         HostCallArgument::str(""), HostCallArgument::str("")}),
      0)
      << messages_->dump();
  ASSERT_TRUE(ok("_SET_FORMAT_", {"F8.3"}));
  ASSERT_EQ(call("_SET_MULTIPLIER_", {HostCallArgument::num(0.5)}), 0);
  ASSERT_TRUE(ok("_SET_ROW_JUSTIFICATION_", {"TOP"}));
  const std::string before = getters(object_);
  for (const char* shown : {"HIDE", "a+bb", "Region", "All B", "olive", "navy", "green", "purple",
                            "ccc( p=", "row tree a( p=", "TOTAL_DISPLAY", "ALWAYS", "DIMENSION1=\"B ",
                            "{VALUE1=\"q\", VALUE2=\"p\"}", "{VALUE1=\"ccc\", VALUE2=\"a\"}"})
    EXPECT_NE(before.find(shown), std::string::npos) << shown << "\n" << before;

  const int32_t saved = save(object_);
  HostObject* fresh = new_object();
  ASSERT_NE(fresh, nullptr);
  std::vector<HostCallArgument> args = {HostCallArgument::num(saved)};
  ASSERT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0) << messages_->dump();
  EXPECT_EQ(getters(fresh), before);
}

// The program is replayed as it was set, however long its text, with its compile option.
TEST_F(ZellReplayTest, TheProgramIsReplayedWhole) {
  const std::string program =
      "INIT: IF A = 'a' THEN VALUE = 1; ELSE VALUE = 2; STRING = 'a program longer than a name'; RETURN;";
  ASSERT_GT(program.size(), 80u);
  ASSERT_EQ(call("_SET_SOURCE_", {HostCallArgument::str(program), HostCallArgument::str("Y")}), 0)
      << messages_->dump();
  const int32_t saved = save(object_);
  HostObject* fresh = new_object();
  ASSERT_NE(fresh, nullptr);
  std::vector<HostCallArgument> args = {HostCallArgument::num(saved)};
  messages_->clear();
  ASSERT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0) << messages_->dump();
  EXPECT_FALSE(messages_->has(msg158::kProgramNotCompiled)) << messages_->dump();
  auto item = [&](const char* name) {
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(fresh, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text,
                                 &length) != 0)
      return std::string("(absent)");
    return std::string(text, static_cast<std::size_t>(length));
  };
  EXPECT_EQ(item("SOURCE"), program);
  EXPECT_EQ(item("COMPILE"), "Y");
}

TEST_F(ZellReplayTest, EmptyListsIgnoreSetsAndTheTotalsFlag) {
  ObjectTestList empty;
  HostObject* fresh = new_object();
  std::vector<HostCallArgument> args = {HostCallArgument::num(empty.id)};
  ASSERT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0);
  EXPECT_EQ(model(fresh)->database, nullptr);

  // A lower-case first letter does not name ZELLNAME; an upper-case one names it in any case after.
  for (const auto& [entry, opened] : {std::pair{"zELLNAME", true}, std::pair{"ZellName", false}}) {
    ObjectTestList saved, ignore;
    ignore.text(entry);
    saved.text(lib("CUBE"), "ZELLNAME");
    host_list_insert_sublist(saved.record, ignore.id, -1, "IGNORE_IVS", 10);
    ignore.id = 0;
    HostObject* o = new_object();
    std::vector<HostCallArgument> a = {HostCallArgument::num(saved.id)};
    ASSERT_EQ(host_call_method(o, "_RESTORE_ATTRIBUTES_", a), 0);
    EXPECT_EQ(model(o)->database != nullptr, opened) << entry;
  }

  // A table that cannot be made leaves the totals of the current table alone.
  ASSERT_EQ(make({"A"}, "KEEP"), 0);
  ObjectTestList saved, tables, table, classes;
  classes.text("NOSUCH");
  host_list_insert_sublist(table.record, classes.id, -1, "CLASSLIST", 9);
  classes.id = 0;
  table.text("N", "TABLE_TOTALS");
  host_list_insert_sublist(tables.record, table.id, -1, "BAD", 3);
  table.id = 0;
  host_list_insert_sublist(saved.record, tables.id, -1, "TABLES", 6);
  tables.id = 0;
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {HostCallArgument::num(saved.id)}), 0);
  ASSERT_NE(model()->current_table, nullptr);
  EXPECT_EQ(std::string(model()->current_table->name, 4), "KEEP");
  EXPECT_EQ(model()->current_table->flags & kTableNoTotals, 0u);
}

// The settings of a saved expansion go to the expansion its _EXPAND_ made; an entry whose row is
// drilled already makes none (_EXPAND_ reports it through _HANDLE_ERROR_ and succeeds), and its
// settings reach no other expansion.
TEST_F(ZellReplayTest, ExpansionSettingsGoOnlyToTheExpansionTheyMade) {
  ASSERT_EQ(make({"A", "B"}, "T"), 0);
  ObjectTestList row, into;
  row.text("a", "A");
  into.text("C");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(row.id), HostCallArgument::num(into.id)}), 0)
      << messages_->dump();
  const int32_t saved = save(object_);
  HostListRecord* expansions = sublist(sublist(sublist(host_list_record(saved), "TABLES"), "T"), "EXPTABLE");
  ASSERT_NE(expansions, nullptr);
  // A second entry for the same row, with a subset that would hide C=0.
  auto child = [](HostListRecord* parent, const char* name) {
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, nullptr, 'L');
    host_list_insert_sublist(parent, id, -1, name, static_cast<int32_t>(std::strlen(name)));
    return list;
  };
  HostListRecord* entry = child(expansions, "EXPTB9");
  host_list_insert_char(child(entry, "CLSLIST"), "a", 1, -1, "A", 1);
  host_list_insert_char(child(entry, "EXPLIST"), "C", 1, -1, "VALUE1", 6);
  host_list_insert_char(entry, "Y", 1, -1, "EXPTOT", 6);
  host_list_insert_char(child(child(child(entry, "CLASSES"), "C"), "SUBSET"), "1", 1, -1);

  HostObject* fresh = new_object();
  std::vector<HostCallArgument> args = {HostCallArgument::num(saved)};
  ASSERT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0) << messages_->dump();
  TableRecord* t = model(fresh)->current_table;
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(ensure_table_axes(model(fresh), t, 0, nullptr), 0);
  std::vector<int32_t> path;
  EXPECT_EQ(rows_text(model(fresh), t->row_tree, &path, {}), " a( 0 1 Total) bb ccc Total");
  TableRecord* expansion = model(fresh)->expansion_tables;
  ASSERT_NE(expansion, nullptr);
  EXPECT_EQ(expansion->next, nullptr);
  const TableClassEntry* c = find_class_in_table(expansion, "C", 1, nullptr, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->subset_count, 0);
}

}  // namespace

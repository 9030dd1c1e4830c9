// The attribute replay: a model configured through its methods is saved as its object list,
// replayed onto a fresh object, and every getter answers the same; the replay's own rules (empty
// list, the ignore set, the totals flag of a table that could not be made).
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
  // What the getters answer on an object, as one text.
  std::string getters(HostObject* o) {
    HostObject* kept = object_;
    object_ = o;
    std::string out;
    for (const char* m : {"_GET_TABLE_", "_GET_ZELL_TABLE_", "_GET_FORMAT_", "_GET_ROW_JUSTIFICATION_",
                          "_GET_COLUMN_JUSTIFICATION_"})
      out += std::string(m) + "=" + text_result(m) + "\n";
    call("_GET_MULTIPLIER_", {HostCallArgument::num(0)});
    out += "multiplier=" + std::to_string(last_[0].number) + "\n";
    ObjectTestList definition;
    call("_GET_TABLE_DEFINITION_", {HostCallArgument::num(definition.id)});
    out += "tables=" + host_list_dump(definition.record) + "\n";
    ObjectTestList hidden;
    call("_GET_HIDDEN_", {HostCallArgument::str("ROW"), HostCallArgument::num(hidden.id)});
    out += "hidden=" + host_list_dump(hidden.record) + "\n";
    ObjectTestList computed;
    call("_GET_COMPUTED_VALUES_", {HostCallArgument::str("A"), HostCallArgument::num(computed.id)});
    out += "computed=" + host_list_dump(computed.record) + "\n";
    if (TableRecord* t = model(o)->current_table) {
      ensure_table_axes(model(o), t, 0, nullptr);
      out += "rows=" + std::to_string(t->row_tree->visible_count) +
             " columns=" + std::to_string(t->column_tree->visible_count) + "\n";
      for (const char* name : {"ONE", "TWO"})
        if (TableRecord* other = find_table(model(o), name, 3))
          out += std::string(name) + (other->flags & kTableNoTotals ? " no totals\n" : " totals\n");
    }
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
  // The computed value comes first, so that every table shows it as tables made by the replay do.
  ASSERT_EQ(make({"A"}, "SCRATCH"), 0);
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {HostCallArgument::str("A"), HostCallArgument::str("a+bb")}), 0)
      << messages_->dump();
  ASSERT_EQ(make({"A", "B"}, "ONE", &where), 0) << messages_->dump();
  ASSERT_EQ(make({"A", "C"}, "TWO", nullptr, "N"), 0) << messages_->dump();
  ASSERT_EQ(call("_DELETE_TABLE_", {HostCallArgument::str("SCRATCH")}), 0);
  ASSERT_EQ(call("_SET_TABLE_", {HostCallArgument::str("TWO")}), 0);
  ObjectTestList hide;
  hide.text("bb", "A");
  ASSERT_EQ(call("_HIDE_ROW_", {HostCallArgument::num(hide.id)}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_FORMAT_", {HostCallArgument::str("F8.3")}), 0);
  ASSERT_EQ(call("_SET_MULTIPLIER_", {HostCallArgument::num(0.5)}), 0);
  ASSERT_EQ(call("_SET_ROW_JUSTIFICATION_", {HostCallArgument::str("TOP")}), 0) << messages_->dump();
  const std::string before = getters(object_);
  EXPECT_NE(before.find("HIDE"), std::string::npos) << before;
  EXPECT_NE(before.find("a+bb"), std::string::npos) << before;

  const int32_t saved = save(object_);
  HostObject* fresh = new_object();
  ASSERT_NE(fresh, nullptr);
  std::vector<HostCallArgument> args = {HostCallArgument::num(saved)};
  ASSERT_EQ(host_call_method(fresh, "_RESTORE_ATTRIBUTES_", args), 0) << messages_->dump();
  EXPECT_EQ(getters(fresh), before);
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

}  // namespace

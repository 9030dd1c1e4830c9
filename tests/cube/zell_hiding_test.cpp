// Hidden rows and columns of a ZELL Model table: hiding, the parents that lose their last visible
// entry, surviving rebuilds, unhiding, the HIDE lists, and the written output.
#include "cube/drill/drill_state.h"
#include "voqhost/dataset.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

class ZellHidingTest : public ZellObjectTest {
 protected:
  int address_call(const std::string& method, std::vector<std::pair<std::string, std::string>> items) {
    ObjectTestList list;
    for (auto& [name, value] : items) list.text(value, name);
    return call(method, {HostCallArgument::num(list.id)});
  }
  TableRecord* table() {
    TableRecord* t = model()->current_table;
    EXPECT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
    return t;
  }
};

TEST_F(ZellHidingTest, HiddenRowsSurviveRebuildsAndShowAgain) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", "bb"}}), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a ccc Total");
  // A rebuild makes new nodes; the record hides the new one.
  table()->flags |= kTableRowsDirty | kTableColumnsDirty;
  EXPECT_EQ(visible(table()->row_tree), "a ccc Total");

  ObjectTestList hidden;
  ASSERT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("row"), HostCallArgument::num(hidden.id)}), 0);
  ASSERT_EQ(names(hidden.record), std::vector<std::string>{"HIDE"});
  EXPECT_EQ(item_text(sublist(hidden.record, "HIDE"), "A"), "bb");
  messages_->clear();
  EXPECT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("ROWS"), HostCallArgument::num(hidden.id)}), -1);
  EXPECT_TRUE(messages_->has(msg584::kBadAxisWord));

  // Written output leaves the hidden row out.
  ASSERT_EQ(call("_WRITE_", {HostCallArgument::str("CLIB.OUT")}), 0) << messages_->dump();
  DataSet* ds = host_dataset_open("CLIB.OUT", kDataSetInput);
  ASSERT_NE(ds, nullptr);
  int observations = 0, of_bb = 0;
  while (host_dataset_next(ds) == 0) {
    char a[16];
    yvget1c(ds, 1, 15, a);
    ++observations;
    if (std::string(a) == "bb") ++of_bb;
  }
  yoclose(ds, 0);
  EXPECT_EQ(observations, 3 * 3 * 6);
  EXPECT_EQ(of_bb, 0);

  ASSERT_EQ(address_call("_UNHIDE_ROW_", {{"A", "bb"}}), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a bb ccc Total");
  EXPECT_EQ(sublist(object_, "TABLES") != nullptr, true);
  // The list used again is replaced, not appended to.
  ASSERT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("ROW"), HostCallArgument::num(hidden.id)}), 0);
  EXPECT_EQ(hidden.record->item_count, 0) << "the row shown again is still listed";
  // Unhiding what is not hidden fails without a message.
  messages_->clear();
  EXPECT_EQ(address_call("_UNHIDE_ROW_", {{"A", "bb"}}), -1);
  EXPECT_TRUE(messages_->messages().empty()) << messages_->dump();

  // The last visible row stays.
  for (const char* v : {"a", "bb", "ccc"}) ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", v}}), 0);
  EXPECT_EQ(address_call("_HIDE_ROW_", {{"A", "Total"}}), kAddressLastVisible);
  EXPECT_TRUE(messages_->has(msg584::kLastVisibleEntry));
  EXPECT_EQ(visible(table()->row_tree), "Total");
  // Hiding is refused without a table, for an unknown value and for a row with lower levels.
  messages_->clear();
  EXPECT_EQ(address_call("_HIDE_ROW_", {{"A", "zz"}}), 0);  // reported through _HANDLE_ERROR_
  EXPECT_EQ(visible(table()->row_tree), "Total");
}

TEST_F(ZellHidingTest, ColumnsHideTheirParentWhenItsLastChildGoes) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(address_call("_HIDE_COLUMN_", {{"B", "p"}, {"_ANLSYS_", "Y"}, {"_STATS_", "N"}}), 0)
      << messages_->dump();
  EXPECT_EQ(visible(table()->column_tree).substr(0, 26), "p(X(N SUM MIN MAX) Y(SUM))");
  ASSERT_EQ(address_call("_HIDE_COLUMN_", {{"B", "p"}, {"_ANLSYS_", "Y"}, {"_STATS_", "SUM"}}), 0)
      << messages_->dump();
  EXPECT_EQ(visible(table()->column_tree).substr(0, 20), "p(X(N SUM MIN MAX)) ");
  table()->flags |= kTableColumnsDirty;
  EXPECT_EQ(visible(table()->column_tree).substr(0, 20), "p(X(N SUM MIN MAX)) ");
  // Showing the child again shows its parent too.
  ASSERT_EQ(address_call("_UNHIDE_COLUMN_", {{"B", "p"}, {"_ANLSYS_", "Y"}, {"_STATS_", "SUM"}}), 0)
      << messages_->dump();
  EXPECT_EQ(visible(table()->column_tree).substr(0, 26), "p(X(N SUM MIN MAX) Y(SUM))");

  // Only innermost entries are hidden.
  messages_->clear();
  EXPECT_EQ(address_call("_HIDE_COLUMN_", {{"B", "p"}}), -1);
  EXPECT_FALSE(messages_->messages().empty());
  // A hidden row that is not shown after a rebuild keeps its record, and is hidden again when it
  // comes back: what is hidden does not depend on whether the table was drawn in between.
  ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", "a"}}), 0) << messages_->dump();
  TableRecord* t = table();
  ASSERT_NE(t->hidden_rows, nullptr);
  t->entries[0].displayed_count = 2;  // a falls out of the displayed values: {bb, ccc}
  t->entries[0].displayed_values[0] = 1;
  t->entries[0].displayed_values[1] = 2;
  t->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), "bb ccc");
  ASSERT_NE(t->hidden_rows, nullptr);
  EXPECT_EQ(t->hidden_rows->node, nullptr);
  t->entries[0].displayed_count = 3;  // {a, bb, ccc}
  t->entries[0].displayed_values[0] = 0;
  t->entries[0].displayed_values[1] = 1;
  t->entries[0].displayed_values[2] = 2;
  t->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), "bb ccc");
}

// A row inside an expansion is hidden in the expansion table and listed with its full address in
// the table the method was called on; it stays hidden through rebuilds of either table, takes its
// parent row along when it is the expansion's last, and shows again.
TEST_F(ZellHidingTest, RowsInsideAnExpansionHideAcrossRebuildsAndShowAgain) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ObjectTestList at, into;
  at.text("a", "A");
  into.text("C");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(at.id), HostCallArgument::num(into.id)}), 0)
      << messages_->dump();
  TableRecord* expansion = model()->expansion_tables;
  ASSERT_NE(expansion, nullptr);
  auto rebuild_both = [&](const std::string& expected) {
    table()->flags |= kTableRowsDirty;
    EXPECT_EQ(visible(table()->row_tree), expected) << "after the parent's rebuild";
    ASSERT_EQ(rebuild_expansion_table_axes(model(), expansion, nullptr), 0) << messages_->dump();
    EXPECT_EQ(visible(table()->row_tree), expected) << "after the expansion's rebuild";
  };

  ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", "a"}, {"C", "1"}}), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(0 Total) bb ccc Total");
  EXPECT_NE(expansion->hidden_rows, nullptr);
  EXPECT_EQ(table()->hidden_rows, nullptr);
  ObjectTestList hidden;
  ASSERT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("ROW"), HostCallArgument::num(hidden.id)}), 0);
  ASSERT_EQ(names(hidden.record), std::vector<std::string>{"HIDE"});
  EXPECT_EQ(item_text(sublist(hidden.record, "HIDE"), "A"), "a");
  EXPECT_EQ(item_text(sublist(hidden.record, "HIDE"), "C"), "1");
  rebuild_both("a(0 Total) bb ccc Total");

  // The expansion's last visible row takes its parent row along, through rebuilds too.
  ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", "a"}, {"C", "0"}}), 0) << messages_->dump();
  ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", "a"}, {"C", "Total"}}), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "bb ccc Total");
  rebuild_both("bb ccc Total");
  ASSERT_EQ(address_call("_UNHIDE_ROW_", {{"A", "a"}, {"C", "Total"}}), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(Total) bb ccc Total");
  for (const char* v : {"0", "1"})
    ASSERT_EQ(address_call("_UNHIDE_ROW_", {{"A", "a"}, {"C", v}}), 0) << v << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(0 1 Total) bb ccc Total");
  EXPECT_EQ(expansion->hidden_rows, nullptr);
  ObjectTestList none;
  ASSERT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("ROW"), HostCallArgument::num(none.id)}), 0);
  EXPECT_EQ(none.record->item_count, 0);
  messages_->clear();
  EXPECT_EQ(address_call("_UNHIDE_ROW_", {{"A", "a"}, {"C", "1"}}), -1);
  EXPECT_TRUE(messages_->messages().empty()) << messages_->dump();

  // The expansion's rows are the last of the whole axis: its last one stays.
  for (const char* v : {"bb", "ccc", "Total"}) ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", v}}), 0);
  for (const char* v : {"0", "1"}) ASSERT_EQ(address_call("_HIDE_ROW_", {{"A", "a"}, {"C", v}}), 0);
  EXPECT_EQ(address_call("_HIDE_ROW_", {{"A", "a"}, {"C", "Total"}}), kAddressLastVisible);
  EXPECT_TRUE(messages_->has(msg584::kLastVisibleEntry));
  EXPECT_EQ(visible(table()->row_tree), "a(Total)");
}

}  // namespace

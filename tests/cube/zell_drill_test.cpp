// Drill-down on a ZELL Model table: an expansion hangs below its row with the cells of the deeper
// crossing, survives rebuilds of the parent's rows while its row exists, and collapses again.
#include "cube/drill/drill_state.h"
#include "voqhost/memory.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

class ZellDrillTest : public ZellObjectTest {
 protected:
  int expand(const std::string& a, const std::string& totals = "") {
    ObjectTestList address, into;
    address.text(a, "A");
    into.text("C");
    std::vector<HostCallArgument> args = {HostCallArgument::num(address.id), HostCallArgument::num(into.id)};
    if (!totals.empty()) args.push_back(HostCallArgument::str(totals));
    return call("_EXPAND_", args);
  }
  int collapse(const std::string& a) {
    ObjectTestList address;
    address.text(a, "A");
    return call("_COLLAPSE_", {HostCallArgument::num(address.id)});
  }
  TableRecord* table() {
    TableRecord* t = model()->current_table;
    EXPECT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0) << messages_->dump();
    return t;
  }
};

TEST_F(ZellDrillTest, AnExpansionHangsBelowItsRowAndSurvivesRebuilds) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(expand("a"), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(0 1 Total) bb ccc Total");
  ASSERT_NE(model()->expansion_tables, nullptr);
  EXPECT_EQ(std::string(model()->expansion_tables->name, 6), "EXPTB1");
  HostListRecord* own = sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "EXPTABLE");
  ASSERT_NE(sublist(own, "EXPTB1"), nullptr);
  EXPECT_EQ(item_text(sublist(sublist(own, "EXPTB1"), "CLSLIST"), "A"), "a");
  EXPECT_EQ(item_text(sublist(own, "EXPTB1"), "EXPTOT"), "Y");

  // The expansion's cells are those of the crossing A x B x C: row a / C=1, column p / X / N.
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B", "C"}, spec_.variables, true);
  EXPECT_EQ(cell({1, 2}, {1, 1, 1}), reference.at({"a", "p", "1"})[0]);
  EXPECT_EQ(cell({1, 3}, {2, 1, 2}), reference.at({"a", "q", "*"})[1]);
  EXPECT_EQ(cell({2}, {1, 1, 1}), reference.at({"bb", "p", "*"})[0]);

  // A drilled row is refused by the address itself: reported through _HANDLE_ERROR_.
  messages_->clear();
  EXPECT_EQ(expand("a"), 0);
  EXPECT_TRUE(messages_->has(msg584::kAlreadyDrilled)) << messages_->dump();
  EXPECT_EQ(model()->expansion_tables->next, nullptr);
  EXPECT_EQ(expand("bb", "x"), -1);
  EXPECT_TRUE(messages_->has(msg584::kBadTotalsFlag));
  // A class the database lacks is named, with the classes it has; no table is made.
  messages_->clear();
  ObjectTestList address, into;
  address.text("bb", "A");
  into.text("REGION");
  EXPECT_EQ(call("_EXPAND_", {HostCallArgument::num(address.id), HostCallArgument::num(into.id)}), -1);
  ASSERT_NE(messages_->find(msg584::kUnknownClass), nullptr) << messages_->dump();
  EXPECT_EQ(messages_->find(msg584::kUnknownClass)->inserts, std::vector<std::string>{"REGION"});
  ASSERT_NE(messages_->find(msg584::kDatabaseClasses), nullptr) << messages_->dump();
  EXPECT_EQ(messages_->find(msg584::kDatabaseClasses)->inserts, std::vector<std::string>{"A, B, C"});
  EXPECT_FALSE(messages_->has(msg146::kTooManyClasses)) << messages_->dump();
  EXPECT_EQ(model()->expansion_tables->next, nullptr);

  // A rebuild of the parent's rows hangs the expansion in again, and a hidden row stays hidden.
  ObjectTestList hide;
  hide.text("ccc", "A");
  ASSERT_EQ(call("_HIDE_ROW_", {HostCallArgument::num(hide.id)}), 0) << messages_->dump();
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), "a(0 1 Total) bb Total");
  ASSERT_EQ(expand("bb", "n"), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(0 1 Total) bb(0 1) Total");
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), "a(0 1 Total) bb(0 1) Total");

  // Collapsing: an expanded row loses its expansion; a row without one logs 584/89 and succeeds.
  ASSERT_EQ(collapse("bb"), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(0 1 Total) bb Total");
  messages_->clear();
  EXPECT_EQ(collapse("bb"), 0);
  EXPECT_TRUE(messages_->has(msg584::kNothingToCollapse));

  // When the row is gone after a rebuild, its expansion is dropped.
  TableRecord* t = table();
  t->entries[0].displayed_values[0] = 1;  // bb, ccc, Total: a falls out
  t->entries[0].displayed_values[1] = 2;
  t->entries[0].displayed_values[2] = 3;
  t->entries[0].displayed_count = 3;
  t->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), "bb Total");
  EXPECT_EQ(model()->expansion_tables, nullptr);
  EXPECT_EQ(sublist(own, "EXPTB1"), nullptr);

  // Deleting the tables removes the expansions too.
  ASSERT_EQ(expand("bb"), 0) << messages_->dump();
  ASSERT_EQ(call("_DELETE_TABLE_", {HostCallArgument::str("_ALL_")}), 0);
  EXPECT_EQ(model()->expansion_tables, nullptr);
}

// A row of an expansion drills open again: the second expansion hangs below it with the cells of
// the deeper crossing, stays through a rebuild and collapses alone.
TEST_F(ZellDrillTest, ARowOfAnExpansionExpandsAgain) {
  ASSERT_EQ(make({"A"}), 0) << messages_->dump();
  ObjectTestList outer, by_b;
  outer.text("a", "A");
  by_b.text("B");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(outer.id), HostCallArgument::num(by_b.id)}), 0)
      << messages_->dump();
  ObjectTestList inner, by_c;
  inner.text("a", "A").text("p", "B");
  by_c.text("C");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(inner.id), HostCallArgument::num(by_c.id)}), 0)
      << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(p(0 1 Total) q Total) bb ccc Total");
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B", "C"}, spec_.variables, true);
  EXPECT_EQ(cell({1, 1, 2}, {1, 1}), reference.at({"a", "p", "1"})[0]);
  EXPECT_EQ(cell({1, 1, 3}, {1, 1}), reference.at({"a", "p", "*"})[0]);

  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), "a(p(0 1 Total) q Total) bb ccc Total");
  ASSERT_EQ(call("_COLLAPSE_", {HostCallArgument::num(inner.id)}), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a(p q Total) bb ccc Total");
}

// A refresh of the drill rows (after any setting) makes the expansions again and frees the tables
// it replaces: however often the settings change, the model holds the tables of the expansions shown
// and the blocks of its pool stay as many; an expansion whose row is gone is freed with its inner ones.
TEST_F(ZellDrillTest, RefreshesHoldOnlyTheTablesOfTheExpansionsShown) {
  ASSERT_EQ(make({"A"}), 0) << messages_->dump();
  ObjectTestList outer, by_b, inner, by_c;
  outer.text("a", "A");
  by_b.text("B");
  inner.text("a", "A").text("p", "B");
  by_c.text("C");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(outer.id), HostCallArgument::num(by_b.id)}), 0)
      << messages_->dump();
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(inner.id), HostCallArgument::num(by_c.id)}), 0)
      << messages_->dump();
  ASSERT_EQ(expand("bb"), 0) << messages_->dump();
  auto expansions = [&] {
    int n = 0;
    for (const TableRecord* t = model()->expansion_tables; t != nullptr; t = t->next) ++n;
    return n;
  };
  auto refresh = [&](int round) {
    ASSERT_EQ(call("_SET_MULTIPLIER_", {HostCallArgument::num(round % 2 + 1)}), 0) << messages_->dump();
    table();
  };
  refresh(0);
  const std::size_t blocks = host_pool_block_count(model()->pool);
  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE(round);
    refresh(round);
    EXPECT_EQ(visible(table()->row_tree), "a(p(0 1 Total) q Total) bb(0 1 Total) ccc Total");
    EXPECT_EQ(expansions(), 3);
    EXPECT_EQ(host_pool_block_count(model()->pool), blocks);
  }
  ObjectTestList kept;
  kept.text("bb").text("ccc");
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {HostCallArgument::str("A"), HostCallArgument::num(kept.id)}), 0)
      << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "bb(0 1 Total) ccc");
  EXPECT_EQ(expansions(), 1);
  const std::size_t fewer = host_pool_block_count(model()->pool);
  EXPECT_LT(fewer, blocks);
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    refresh(round);
    EXPECT_EQ(expansions(), 1);
    EXPECT_EQ(host_pool_block_count(model()->pool), fewer);
  }
}

// An expansion shows the parent's columns as the parent does: the column classes in the parent's
// order, with their display status and subsets, so that a column path names the same cell in both.
TEST_F(ZellDrillTest, AnExpansionTakesTheParentsColumnOrderStatusAndSubsets) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ObjectTestList order, stats;
  order.text("A").text("_STATS_").text("B").text("_ANLSYS_");
  ASSERT_EQ(call("_SET_CLASS_ORDER_", {HostCallArgument::num(order.id)}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {HostCallArgument::str("_STATS_")}), 0) << messages_->dump();
  stats.text("SUM").text("N");
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {HostCallArgument::str("_STATS_"), HostCallArgument::num(stats.id)}), 0)
      << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {HostCallArgument::str("B"), HostCallArgument::str("ALWAYS")}),
            0);
  ASSERT_EQ(expand("a"), 0) << messages_->dump();
  TableRecord* parent = table();
  TableRecord* expansion = model()->expansion_tables;
  ASSERT_NE(expansion, nullptr);
  ensure_table_axes(model(), expansion, 0, nullptr);

  auto columns = [](const TableRecord* t) {
    std::string out;
    for (int32_t k = t->row_class_count; k < t->displayed_count; ++k) {
      const TableClassEntry* e = displayed_entry(t, k);
      out += host_trim(e->name, 8) + ((e->flags & kEntryForced) != 0 ? "!" : "") + "(";
      for (int32_t v = 0; v < e->displayed_count; ++v) out += std::to_string(e->displayed_values[v]) + " ";
      out += ") ";
    }
    return out;
  };
  EXPECT_EQ(columns(expansion), columns(parent));
  EXPECT_EQ(columns(parent).substr(0, 10), "_STATS_(1 ");
  EXPECT_EQ(host_trim(displayed_entry(expansion, 0)->name, 8), "C");
  // The list form says so too, as it does for a table set up by hand.
  HostListRecord* classes = sublist(
      sublist(sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "EXPTABLE"), "EXPTB1"), "CLASSES");
  EXPECT_EQ(item_text(sublist(classes, "B"), "DISPLAY_STATUS"), "ALWAYS");
  EXPECT_EQ(item_text(sublist(classes, "C"), "DISPLAY_STATUS"), "ALWAYS");
  EXPECT_EQ(item_text(sublist(sublist(classes, "_STATS_"), "SUBSET"), "VALUE1"), "SUM");

  // Row a / C=1; columns N / q / Y: the same statistic, value and variable in both tables.
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B", "C"}, spec_.variables, true);
  EXPECT_EQ(cell({1, 2}, {2, 2, 2}), reference.at({"a", "q", "1"})[4]);
  EXPECT_EQ(cell({1, 2}, {1, 1, 1}), reference.at({"a", "p", "1"})[1]);
  EXPECT_EQ(cell({2}, {2, 2, 2}), reference.at({"bb", "q", "*"})[4]);
}

// A WHERE item on a class outside the table restricts the expansion as it restricts the parent.
TEST_F(ZellDrillTest, AnExpansionKeepsTheParentsRestrictions) {
  ObjectTestList values, where;
  values.text("1");
  host_list_insert_sublist(where.record, values.id, -1, "C", 1);
  values.id = 0;
  ASSERT_EQ(make({"A", "B"}, "", &where), 0) << messages_->dump();
  ASSERT_EQ(expand("bb"), 0) << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), "a bb(1) ccc Total");
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B", "C"}, spec_.variables, true);
  EXPECT_EQ(cell({2, 1}, {1, 1, 1}), reference.at({"bb", "p", "1"})[0]);
}

}  // namespace

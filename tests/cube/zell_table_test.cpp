// ZELL Model tables: making, naming and deleting tables with their list form, WHERE subsets, the
// shapes of the row and column trees, addresses, the text of every cell against a roll-up of the
// raw rows, the viewer protocol drawing a whole table, and soft sizes.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "cube/object/method_table.h"
#include "cube/statistics/derived_statistics.h"
#include "cube/table/tables.h"
#include "cube_fixture.h"
#include "support/chromium.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// The host lists of the tests: numbers or name=value texts, deleted at the end of the test.
using TestList = ObjectTestList;

// Drives the model through host_call_method, as a host program would, and reads the results both
// from the object's list form and straight from the model's records. The helpers wrap the repeated
// parts: make builds an argument list for _MAKE_TABLE_, dump turns an axis tree into one line of
// text, and cell_text reads a cell by its positions. An axis tree exists after ensure_table_axes
// has run, so the tests that dump one call that first.
class ZellTableTest : public ZellObjectTest {
 protected:
  // _MAKE_TABLE_ with the optional current variable and totals.
  int make(std::vector<std::string> classes, const std::string& name = "", TestList* where = nullptr,
           const std::string& current = "", const std::string& totals = "") {
    // The class names go in as unnamed text items, so their order in the list is the order of the
    // classes in the table.
    TestList list;
    for (const std::string& c : classes) list.text(c);
    // A WHERE list is passed by its id, and 0 stands for none. The return code is handed back
    // unchecked, so a test can expect either 0 or -1.
    std::vector<HostCallArgument> args = {HostCallArgument::num(list.id), HostCallArgument::str(name),
                                          HostCallArgument::num(where != nullptr ? where->id : 0)};
    // The optional arguments are positional, so totals cannot be sent without a current flag
    // before it. make({"C"}, "", nullptr, "", "N") therefore sends "Y" as the fourth argument and
    // "N" as the fifth; with both left empty the call has three arguments.
    if (!current.empty() || !totals.empty())
      args.push_back(HostCallArgument::str(current.empty() ? "Y" : current));
    if (!totals.empty()) args.push_back(HostCallArgument::str(totals));
    return host_call_method(object_, "_MAKE_TABLE_", args);
  }
  // The tree of one side: "value(children) value(...)", values as texts.
  std::string dump(const AxisLevel* level) {
    std::string out;
    // The level is itself the first node of its chain of siblings, so the walk starts at it and
    // follows next. The descriptor is read from the level for the whole chain, since siblings are
    // values of one class.
    for (const AxisNode* n = level; n != nullptr; n = n->next) {
      if (!out.empty()) out += ' ';
      const ClassDescriptor* d = level->descriptor;
      // The values lie one after another in fields of value_width characters, so value i starts at
      // i * value_width. The cast makes the product in size_t, and host_trim takes the padding
      // off.
      out += host_trim(d->values + static_cast<std::size_t>(n->value) * d->value_width, d->value_width);
      // The recursion puts the children in brackets right after their parent, so two levels come
      // out as "X(N SUM) Y(N)". A leaf has no child and gets no brackets.
      if (n->child != nullptr) out += "(" + dump(n->child) + ")";
    }
    return out;
  }
  // Positions count from 1 along the visible nodes, one number per level: {1}, {1, 2} is the first
  // row and, under the first outer column, the second inner one.
  std::string cell_text(std::initializer_list<int32_t> row, std::initializer_list<int32_t> column) {
    TestList r(row), c(column);
    std::vector<HostCallArgument> args = {HostCallArgument::num(r.id), HostCallArgument::num(c.id),
                                          HostCallArgument::str(""), HostCallArgument::str("")};
    // The marker keeps a refused call apart from a cell whose text is merely empty. The text
    // itself comes back in the third argument, which the method overwrites.
    if (host_call_method(object_, "_GET_CELL_TEXT_", args) != 0) return "<failed>";
    return args[2].text;
  }
};

TEST_F(ZellTableTest, TablesAreNamedListedMadeCurrentAndDeleted) {
  ASSERT_EQ(make({"a", "B"}), 0) << messages_->dump();
  ASSERT_EQ(make({"C"}), 0) << messages_->dump();
  // The two tables before it got the names SUBTB1 and SUBTB2 by themselves. This name is put in
  // upper case and cut to eight characters, LONGERNA, and the "N" leaves SUBTB2 current, which the
  // next check relies on.
  ASSERT_EQ(make({"A"}, "longername", nullptr, "N"), 0) << messages_->dump();
  EXPECT_EQ(item_text(object_, "CURRENT_TABLE"), "SUBTB2");
  HostListRecord* tables = sublist(object_, "TABLES");
  ASSERT_NE(tables, nullptr);
  EXPECT_EQ(tables->item_count, 3);
  HostListRecord* first = sublist(tables, "SUBTB1");
  ASSERT_NE(first, nullptr);
  std::vector<std::string> names;
  // Collecting the names in list order makes the comparison below fail on a changed order as well
  // as on a missing or added item.
  for (HostListItem* i = first->first_item; i != nullptr; i = i->next) names.push_back(i->name);
  EXPECT_EQ(names, (std::vector<std::string>{"__EXPLODE__", "HIDE_ROW", "HIDE_COL", "CLASSES", "CELLS",
                                             "TABLE_TOTALS", "COLUMN_CLASS", "WHERELIST", "CLASSLIST",
                                             "CLASS_ORDER"}));
  EXPECT_EQ(item_text(first, "TABLE_TOTALS"), "Y");
  EXPECT_EQ(item_text(first, "COLUMN_CLASS"), "B");
  HostListRecord* classlist = sublist(first, "CLASSLIST");
  ASSERT_EQ(classlist->item_count, 2);
  EXPECT_EQ(item_text(classlist, "VALUE2"), "B");
  HostListRecord* stats = sublist(sublist(first, "CLASSES"), "_STATS_");
  ASSERT_NE(stats, nullptr);
  // The statistics form a class of their own, _STATS_, beside the classes asked for, and N is its
  // first value. The tests on trees below use the same order: N, SUM, MIN, MAX.
  EXPECT_EQ(item_text(sublist(stats, "ORIG_VALUES"), "VALUE1"), "N");
  EXPECT_EQ(item_text(stats, "DISPLAY_STATUS"), "MULTIVAL");

  // A name already used, or a bad flag, is refused; the failed make has used up no number.
  EXPECT_EQ(make({"A"}, "subtb1"), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNameTaken));
  // The current flag takes Y or N; "X" is neither. The checks after it go on to a class given
  // twice and a class the database lacks, and each has its own message.
  EXPECT_EQ(make({"A"}, "", nullptr, "X"), -1);
  EXPECT_TRUE(messages_->has(msg584::kBadCurrentFlag));
  EXPECT_EQ(make({"A", "A"}), -1);
  EXPECT_TRUE(messages_->has(msg584::kClassRepeated));
  EXPECT_EQ(make({"NOPE"}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));

  // The lookup is by the stored eight characters, so the table made as "longername" is found as
  // LONGERNA.
  std::vector<HostCallArgument> exist = {HostCallArgument::str("LONGERNA"), HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_TABLE_EXIST_", exist), 0);
  EXPECT_EQ(exist[1].text, "Y");
  std::vector<HostCallArgument> set = {HostCallArgument::str("subtb1")};
  ASSERT_EQ(host_call_method(object_, "_SET_TABLE_", set), 0);
  // The name field is eight characters padded with blanks, so it is read with an explicit length
  // and compared with its two trailing blanks.
  EXPECT_EQ(std::string(model()->current_table->name, 8), "SUBTB1  ");
  // Deleting another table still makes the newest remaining one current.
  std::vector<HostCallArgument> del = {HostCallArgument::str("SUBTB2")};
  // SUBTB1 is current here and is not the table being deleted. The current table still moves to
  // LONGERNA, made last of the two that remain.
  ASSERT_EQ(host_call_method(object_, "_DELETE_TABLE_", del), 0);
  EXPECT_EQ(std::string(model()->current_table->name, 8), "LONGERNA");
  std::vector<HostCallArgument> all = {HostCallArgument::str("_all_")};
  ASSERT_EQ(host_call_method(object_, "_DELETE_TABLE_", all), 0);
  EXPECT_EQ(model()->current_table, nullptr);
  EXPECT_EQ(item_text(object_, "CURRENT_TABLE"), " ");
  // The pointer was taken before the deletions and is still good: deleting the tables empties the
  // TABLES list and leaves the list itself in place.
  EXPECT_EQ(tables->item_count, 0);
  // With no table left, a name is simply not there, and _ALL_ finds none to delete.
  messages_->clear();
  std::vector<HostCallArgument> again = {HostCallArgument::str("SUBTB1")};
  EXPECT_EQ(host_call_method(object_, "_DELETE_TABLE_", again), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotFound)) << messages_->dump();
  EXPECT_FALSE(messages_->has(msg146::kTableNotMade)) << messages_->dump();
  // The log gathers messages over several calls, so it is cleared before a check that must see the
  // messages of one call alone.
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_DELETE_TABLE_", all), -1);
  EXPECT_TRUE(messages_->has(msg583::kNoTableToDelete)) << messages_->dump();
}

TEST_F(ZellTableTest, WhereListsGivePermanentSubsets) {
  TestList values;
  values.text("ccc").text("a");
  TestList where;
  // A WHERE list can give a class several values as a sublist named after the class. The other
  // form, a single text item named after the class, is used for total_only below.
  host_list_insert_sublist(where.record, values.id, -1, "A", 1);
  values.id = 0;  // owned by where now
  ASSERT_EQ(make({"A", "B"}, "", &where), 0) << messages_->dump();
  TableRecord* t = model()->current_table;
  const TableClassEntry& a = t->entries[0];
  ASSERT_EQ(a.perm_subset_count, 2);
  ClassDescriptor* d = a.descriptor;
  // displayed_values holds indexes into the class's values, not texts. They follow the order of
  // the WHERE list: "ccc" comes first here although the class itself runs a, bb, ccc.
  EXPECT_EQ(host_trim(d->values + a.displayed_values[0] * d->value_width, d->value_width), "ccc");
  EXPECT_EQ(host_trim(d->values + a.displayed_values[1] * d->value_width, d->value_width), "a");
  HostListRecord* wherelist = sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "WHERELIST");
  EXPECT_EQ(item_text(sublist(wherelist, "A"), "VALUE1"), "ccc");

  // Naming only the total leaves one displayed value: the class is not displayed.
  TestList total_only;
  total_only.text("Total", "B");
  ASSERT_EQ(make({"A", "B"}, "", &total_only), 0) << messages_->dump();
  t = model()->current_table;
  EXPECT_EQ(t->entries[1].perm_subset_count, 1);
  EXPECT_NE(t->entries[1].flags & kEntryNotDisplayed, 0u);

  TestList unknown;
  unknown.text("zz", "A");
  EXPECT_EQ(make({"A"}, "", &unknown), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownWhereValue));
  // The value "a" exists in the database, but the item is named Q, which is no class of the table.
  // That is told apart from a known class with an unknown value, the case just before.
  TestList no_class;
  no_class.text("a", "Q");
  EXPECT_EQ(make({"A"}, "", &no_class), -1);
  EXPECT_TRUE(messages_->has(msg584::kWhereNotMatched));
}

TEST_F(ZellTableTest, TreesFollowTheDisplayedClasses) {
  // Rows A; columns B, _ANLSYS_, _STATS_: each variable shows only the statistics it keeps.
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  TableRecord* t = model()->current_table;
  // The trees are built here and not by _MAKE_TABLE_ alone. Axis 0 covers both sides; 1 stands for
  // the rows and 2 for the columns, as in find_axis_node.
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0) << messages_->dump();
  EXPECT_EQ(dump(t->row_tree), "a bb ccc Total");
  // X keeps four statistics and Y two, so each of the three values of B has six leaves below it,
  // 18 columns in all. A tree that crossed both variables with all four statistics would have 24.
  EXPECT_EQ(dump(t->column_tree),
            "p(X(N SUM MIN MAX) Y(N SUM)) q(X(N SUM MIN MAX) Y(N SUM)) "
            "Total(X(N SUM MIN MAX) Y(N SUM))");

  // Only pseudo-classes on the columns: the statistic tree itself.
  ASSERT_EQ(make({"C"}, "", nullptr, "", "N"), 0) << messages_->dump();
  t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  // The totals argument "N" takes the Total value away, so C shows its two values alone. C is the
  // single class and goes to the rows, which leaves just _ANLSYS_ and _STATS_ for the columns.
  EXPECT_EQ(dump(t->row_tree), "0 1");
  EXPECT_EQ(dump(t->column_tree), "X(N SUM MIN MAX) Y(N SUM)");

  // No statistic pairs with any variable: 584/90 and an empty side.
  TableClassEntry* stats = t->stats_entry;
  // The entries are changed directly in the record. displayed_values holds indexes into N, SUM,
  // MIN, MAX, so 2 and 3 pick the last two, and displayed_count says how many slots count.
  stats->displayed_values[0] = 2;  // MIN, MAX
  stats->displayed_values[1] = 3;
  stats->displayed_count = 2;
  t->anlsys_entry->displayed_values[0] = 1;  // Y keeps N and SUM only
  t->anlsys_entry->displayed_count = 1;
  // After a direct change to the entries, the set of displayed classes has to be worked out again
  // before the trees are. The dirty flags then tell ensure_table_axes that the trees it has no
  // longer match the entries.
  rebuild_displayed_classes(t);
  t->flags |= kTableRowsDirty | kTableColumnsDirty;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  // A class showing a single value leaves the axes. No variable then stands above the statistics
  // to filter them, so MIN and MAX both stay although Y keeps neither.
  EXPECT_EQ(dump(t->column_tree), "MIN MAX");  // _ANLSYS_ now off the axes
  t->anlsys_entry->displayed_values[1] = 0;
  t->anlsys_entry->displayed_values[0] = 1;
  t->anlsys_entry->displayed_count = 1;
  // The forced flag keeps _ANLSYS_ on the axes in spite of its single value. Y now stands above
  // MIN and MAX, it keeps N and SUM, and so no pair is left to show.
  t->anlsys_entry->flags |= kEntryForced;
  rebuild_displayed_classes(t);
  // The row class count is the split between the sides: the first class, C, makes up the rows and
  // the displayed classes after it go to the columns.
  t->row_class_count = 1;  // _ANLSYS_ and _STATS_ both on the columns
  t->flags |= kTableColumnsDirty;
  messages_->clear();
  EXPECT_EQ(ensure_table_axes(model(), t, 2, nullptr), -1);
  EXPECT_TRUE(messages_->has(msg584::kNoStatisticPair));
  // A failed build leaves the side null and not with its former tree. The kAxisEmpty check further
  // down depends on this.
  EXPECT_EQ(t->column_tree, nullptr);

  // Positions: out of range, below a leaf, empty tree.
  AxisNode* node = nullptr;
  // The row tree has the two values 0 and 1 on one level. Position 0 is refused since positions
  // count from 1, 9 is past the end, and {1, 1} asks for a second level that the first row does
  // not have.
  const int32_t zero[] = {0}, high[] = {9}, deep[] = {1, 1};
  EXPECT_EQ(find_axis_node(t, 1, zero, 1, &node, nullptr, nullptr, nullptr), kAxisOutOfRange);
  EXPECT_EQ(find_axis_node(t, 1, high, 1, &node, nullptr, nullptr, nullptr), kAxisOutOfRange);
  EXPECT_EQ(find_axis_node(t, 1, deep, 2, &node, nullptr, nullptr, nullptr), kAxisNoLevelBelow);
  EXPECT_EQ(find_axis_node(t, 2, deep, 1, &node, nullptr, nullptr, nullptr), kAxisEmpty);
}

TEST_F(ZellTableTest, ClassAddressesResolveToPositions) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  auto address = [&](std::vector<std::pair<std::string, std::string>> items, std::vector<double>* rows,
                     std::vector<double>* columns) {
    // The items are pairs of class and value, while text() takes the value first and the name
    // second. The positions found are appended to the caller's vectors, so a caller that reuses
    // them must clear them.
    TestList list, r, c;
    for (auto& [name, value] : items) list.text(value, name);
    std::vector<HostCallArgument> args = {HostCallArgument::num(list.id), HostCallArgument::num(r.id),
                                          HostCallArgument::num(c.id)};
    const int rc = host_call_method(object_, "_GET_CLASS_ADDRESS_", args);
    for (HostListItem* i = r.record->first_item; i != nullptr; i = i->next) rows->push_back(i->number);
    for (HostListItem* i = c.record->first_item; i != nullptr; i = i->next) columns->push_back(i->number);
    return rc;
  };
  std::vector<double> rows, columns;
  ASSERT_EQ(address({{"A", "ccc"}, {"B", "Total"}, {"_ANLSYS_", "Y"}, {"_STATS_", "SUM"}}, &rows, &columns),
            0)
      << messages_->dump();
  // The row values are a, bb, ccc, Total, so "ccc" is position 3. On the columns Total is third
  // after p and q, Y is second of the variables and SUM second of Y's statistics, which gives 3,
  // 2, 2.
  EXPECT_EQ(rows, std::vector<double>{3});
  EXPECT_EQ(columns, (std::vector<double>{3, 2, 2}));
  struct Case {
    std::vector<std::pair<std::string, std::string>> items;
    MessageId message;
  };
  // The refusals differ by what is wrong. A value the class lacks, too few items, and an unknown
  // class in the place of A have a message apiece. Y with MIN names two known values, but the
  // column tree has no MIN below Y. An empty value counts as an item not given.
  const Case cases[] = {
      {{{"A", "zz"}, {"B", "p"}, {"_ANLSYS_", "X"}, {"_STATS_", "N"}}, msg584::kUnknownClassValue},
      {{{"A", "a"}, {"B", "p"}, {"_ANLSYS_", "X"}}, msg584::kBadClassList},
      {{{"Q", "a"}, {"B", "p"}, {"_ANLSYS_", "X"}, {"_STATS_", "N"}}, msg584::kAddressIncomplete},
      {{{"A", "a"}, {"B", "p"}, {"_ANLSYS_", "Y"}, {"_STATS_", "MIN"}}, msg584::kAddressNoRow},
      {{{"A", "a"}, {"B", "p"}, {"_ANLSYS_", "X"}, {"_STATS_", ""}}, msg584::kAddressIncomplete},
  };
  for (const Case& c : cases) {
    messages_->clear();
    rows.clear();
    columns.clear();
    EXPECT_EQ(address(c.items, &rows, &columns), -1);
    EXPECT_TRUE(messages_->has(c.message)) << c.message.number << ": " << messages_->dump();
  }
  // A row address that leaves out a leading row class names it.
  ASSERT_EQ(make({"A", "B", "C"}), 0);
  std::vector<HostCallArgument> to_rows = {HostCallArgument::str("SUBTB2")};
  TableRecord* t = model()->current_table;
  // With two row classes the rows are A over B. The address below gives B alone, so no row can be
  // found, and the message has to name the outer class that is absent, A.
  t->row_class_count = 2;
  t->flags |= kTableRowsDirty | kTableColumnsDirty;
  TestList list;
  list.text("p", "B");
  PathHolder row;
  messages_->clear();
  ensure_table_axes(model(), t, 0, nullptr);
  // The resolver is called directly, with a holder for the row path and null for the column path:
  // just the row side is wanted.
  EXPECT_EQ(resolve_class_address(
                {.model = model(), .table = t, .method = "_GET_UNIQUE_VALUES_", .address = list.record}, &row,
                nullptr),
            -1);
  const HostMessage* m = messages_->find(msg584::kAddressIncomplete);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->inserts.at(1), "A");
}

// Every cell of 1-, 2- and 3-class tables against the statistics of the raw rows.
TEST_F(ZellTableTest, EveryCellShowsTheStatisticOfItsRows) {
  const std::vector<std::vector<std::string>> tables = {{"B"}, {"A", "B"}, {"A", "B", "C"}};
  for (const auto& classes : tables) {
    ASSERT_EQ(make(classes), 0) << messages_->dump();
    ZellModelRecord* m = model();
    TableRecord* t = m->current_table;
    ASSERT_EQ(ensure_table_axes(m, t, 0, nullptr), 0);
    // The expected values are rolled up from the raw rows of the fixture and do not pass through
    // the model. The key holds one text per class, in the order of the table's classes, with "*"
    // for a total.
    const ReferenceCells reference = reference_rollup(columns_, rows_, classes, spec_.variables, true);
    // Walk every leaf of both trees.
    std::vector<std::vector<int32_t>> row_paths, column_paths;
    // The lambda calls itself, which needs a declared type, hence std::function and not auto. It
    // adds a path to the output when it reaches a node without children.
    std::function<void(const AxisLevel*, std::vector<int32_t>, std::vector<std::vector<int32_t>>*)> leaves =
        [&](const AxisLevel* level, std::vector<int32_t> path, std::vector<std::vector<int32_t>>* out) {
          for (int32_t p = 0; p < level->visible_count; ++p) {
            // visible_nodes counts from 0 and addresses count from 1, so index p becomes position
            // p + 1. The pop after the visit restores the path for the next sibling.
            path.push_back(p + 1);
            if (level->visible_nodes[p]->child != nullptr)
              leaves(level->visible_nodes[p]->child, path, out);
            else
              out->push_back(path);
            path.pop_back();
          }
        };
    leaves(t->row_tree, {}, &row_paths);
    leaves(t->column_tree, {}, &column_paths);
    int checked = 0;
    for (const auto& row : row_paths) {
      for (const auto& column : column_paths) {
        // The cell's classes and statistic from the trees.
        std::map<std::string, std::string> values;
        auto collect = [&](int axis, const std::vector<int32_t>& path) {
          // The first d positions of a path name the node at depth d. Looking up each prefix in
          // turn gives the class and value at every level, from the outermost to the leaf.
          // ASSERT_EQ needs a function returning void and leaves just this lambda when it fails.
          for (std::size_t d = 1; d <= path.size(); ++d) {
            AxisNode* node = nullptr;
            AxisLevel* level = nullptr;
            ASSERT_EQ(find_axis_node(t, axis, path.data(), static_cast<int32_t>(d), &node, &level, nullptr,
                                     nullptr),
                      0);
            const ClassDescriptor* cd = level->descriptor;
            values[host_trim(cd->name, 8)] =
                node->value == cd->total_index
                    ? "*"
                    : host_trim(cd->values + node->value * cd->value_width, cd->value_width);
          }
        };
        collect(1, row);
        collect(2, column);
        std::vector<std::string> key;
        for (const std::string& c : classes) key.push_back(values.count(c) ? values[c] : "*");
        const std::string variable = values["_ANLSYS_"], statistic = values["_STATS_"];
        const std::size_t vi = variable == "X" ? 0 : 1;
        const uint32_t mask = static_cast<uint32_t>(spec_.variables[vi].mask);
        // A reference cell holds the statistics of X and then those of Y: N, SUM, MIN, MAX at 0 to
        // 3, N and SUM at 4 and 5. The loop steps over one slot for each statistic the variable
        // keeps until it meets the wanted one. For Y SUM it starts at 4, passes N and stops at 5.
        std::size_t at = vi == 0 ? 0 : 4;
        for (uint32_t bit = 1; bit <= 0x80; bit <<= 1) {
          if ((mask & bit) == 0) continue;
          if (std::string(kStatisticTable[__builtin_ctz(bit)].name.substr(0, statistic.size())) ==
                  statistic &&
              host_trim(kStatisticTable[__builtin_ctz(bit)].name) == statistic)
            break;
          ++at;
        }
        auto it = reference.find(key);
        char expected[16];
        // A combination that no raw row has is absent from the reference, and one without values
        // carries kZellMissing. Both are expected to show as the host's missing value.
        double v = host_missing_value();
        if (it != reference.end() && it->second[at] != kZellMissing) v = it->second[at];
        zfmt(v, 10, 2, expected);
        std::string expected_text = host_trim(expected, 10);
        // The format right-justifies the number in 10 characters, and host_trim leaves the blanks
        // in front. The cell text has none, so they are removed before the comparison.
        expected_text.erase(0, expected_text.find_first_not_of(' '));
        char* text_buffer = nullptr;
        char buffer[200];
        text_buffer = buffer;
        // The length works both ways: it goes in as the room in the buffer, 200, and comes back as
        // the length of the text, which is how the buffer is read below.
        int32_t length = 200;
        double raw = 0;
        CellValueOutputs out;
        out.raw_value = &raw;
        ASSERT_EQ(format_cell_value(m, row.data(), static_cast<int32_t>(row.size()), column.data(),
                                    static_cast<int32_t>(column.size()), &text_buffer, &length, out),
                  0);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), expected_text)
            << "table of " << classes.size() << " classes, " << variable << " " << statistic;
        // A missing value cannot be compared within a tolerance, so for it the text alone is
        // checked. For the others the tolerance grows with the value: 1e-9 up to 1, and 5e-6 for
        // 5,000.
        if (!host_is_special(v)) {
          EXPECT_NEAR(raw, v, 1e-9 * std::max(1.0, std::fabs(v)));
        }
        ++checked;
      }
    }
    // An empty tree would make the loops pass without checking a cell. The smallest table, B
    // alone, has 3 rows by 6 columns, 18 cells.
    EXPECT_GT(checked, 4);
  }
  // Through the method, with the multiplier and a format.
  ASSERT_EQ(make({"A"}), 0);
  std::vector<HostCallArgument> factor = {HostCallArgument::num(1000)};
  ASSERT_EQ(host_call_method(object_, "_SET_MULTIPLIER_", factor), 0);
  std::vector<HostCallArgument> format = {HostCallArgument::str("f12.1")};
  ASSERT_EQ(host_call_method(object_, "_SET_FORMAT_", format), 0) << messages_->dump();
  // Row a, columns X / N: the count of rows with A = a.
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A"}, spec_.variables, true);
  char expected[16];
  // The multiplier acts before the format: a count of 3 would show as 3000.0. The expected text is
  // made for the same width of 12 and one decimal, then stripped of its leading blanks.
  yfxpn(reference.at({"a"})[0] * 1000, 12, 1, 101, expected);
  EXPECT_EQ(cell_text({1}, {1, 1}),
            host_trim(std::string(expected, 12).substr(std::string(expected, 12).find_first_not_of(' '))));
  EXPECT_EQ(item_text(object_, "FORMAT"), "F12.1");
  std::vector<HostCallArgument> get = {HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_GET_FORMAT_", get), 0);
  EXPECT_EQ(get[0].text, "F12.1");
  std::vector<HostCallArgument> missing = {HostCallArgument::num(host_missing_value())};
  EXPECT_EQ(host_call_method(object_, "_SET_MULTIPLIER_", missing), -1);
  // Label corner and bad addresses.
  EXPECT_EQ(cell_text({-1}, {-1, -1}), "A");
  EXPECT_EQ(cell_text({9}, {1, 1}), "<failed>");
  EXPECT_TRUE(messages_->has(msg584::kBadRowAddress));
}

TEST_F(ZellTableTest, AViewerDrawsTheWholeTable) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error << messages_->dump();
  EXPECT_EQ(grid.row_depth, 1);
  EXPECT_EQ(grid.column_depth, 3);
  EXPECT_EQ(grid.cells.size(), 4u);
  // The 18 columns are the leaves of the column tree: p, q and Total, each with four statistics of
  // X and two of Y. The four rows are a, bb, ccc and Total.
  EXPECT_EQ(grid.columns(), 18);
  EXPECT_EQ(grid.row_titles, std::vector<std::string>{"A"});
  EXPECT_EQ(grid.column_titles, (std::vector<std::string>{"B", "Analysis variable", "Statistic"}));
  // The drawn cells are the cell texts.
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(grid.cells[static_cast<std::size_t>(r)][0], cell_text({r + 1}, {1, 1, 1}));
  const std::string text = host_table_text(grid);
  EXPECT_NE(text.find("Total"), std::string::npos);
  // The heading p spans its leaves, N SUM MIN MAX of X and N SUM of Y, hence 6.
  EXPECT_NE(host_table_html(grid, "t").find("<th colspan=\"6\">p</th>"), std::string::npos);
  // Drawing the table leaves no viewer registered with the model once it is done.
  EXPECT_EQ(model()->viewer_count, 0);

  // A request block that claims more records than it holds is refused.
  TestList holder;
  ViewerCellRecord records[2];
  ViewerTagBlock block;
  std::memcpy(block.tag, kViewerCellTag, 4);
  // The block says it has room for two cells, while the method's second argument asks for three.
  // The call must stop at that mismatch and not write past records.
  block.cell_count = 2;
  block.cells = records;
  ViewerAttachment attachment{&block};
  holder.record->attachment = &attachment;
  std::vector<HostCallArgument> args = {HostCallArgument::num(holder.id), HostCallArgument::num(3)};
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_GET_DATA_", args), -1);
  EXPECT_TRUE(messages_->has(msg146::kViewerBadRequest));
  // The attachment points at locals declared after holder, which are destroyed before it. Taking
  // the pointer out first means the list is not deleted with an attachment that is already gone.
  holder.record->attachment = nullptr;
}

// The heading of the text, the page and the CSV says what the table shows: the statistic and the
// analysis variable and every class held off the axes with its value (the one _PAGEBY_ steps to),
// the class leading the columns where the corner has no place for its title; the page names the
// database by its description.
TEST_F(ZellTableTest, TheHeadingSaysWhatTheTableShows) {
  auto list_of = [](std::initializer_list<const char*> texts) {
    auto list = std::make_unique<TestList>();
    for (const char* t : texts) list->text(t);
    return list;
  };
  auto send = [&](const char* method, std::vector<HostCallArgument> args) {
    return host_call_method(object_, method, args);
  };
  // The lists are made here and not inside the steps, so that their ids stay good for the steps
  // that use them, two of them more than once.
  const auto sum = list_of({"SUM"}), x = list_of({"X"}), zero = list_of({"0"});
  const std::string cube = lib("CUBE");
  struct Case {
    const char* what;
    std::function<int()> step;
    std::string heading;  // after the database's name
  };
  // The cases form a sequence: each step works on the table the step before it left. The title
  // "The B" is set once and still expected in the last two headings, so a case cannot be moved or
  // run alone.
  const Case cases[] = {
      {"every class on the axes",
       [&] {
         return make({"A", "B"});
       },
       ""},
      {"one statistic",
       [&] {
         return send("_SET_SUBSET_LIST_", {HostCallArgument::str("_STATS_"), HostCallArgument::num(sum->id)});
       },
       ": SUM"},
      {"one statistic of one variable: B alone on the columns",
       [&] {
         return send("_SET_SUBSET_LIST_", {HostCallArgument::str("_ANLSYS_"), HostCallArgument::num(x->id)});
       },
       ": SUM of X; columns by B"},
      {"the column class's title",
       [&] {
         return send("_SET_CLASS_LABEL_", {HostCallArgument::str("B"), HostCallArgument::str("The B")});
       },
       ": SUM of X; columns by The B"},
      {"a class held at one value",
       [&] {
         if (int rc = make({"A", "B", "C"}); rc != 0) return rc;
         // The new table starts with every statistic and variable shown, so the two subsets are
         // set again. C is then held at 0, which takes it off the axes and into the heading.
         send("_SET_SUBSET_LIST_", {HostCallArgument::str("_STATS_"), HostCallArgument::num(sum->id)});
         send("_SET_SUBSET_LIST_", {HostCallArgument::str("_ANLSYS_"), HostCallArgument::num(x->id)});
         return send("_SET_DISPLAYED_CLASS_VALUES_",
                     {HostCallArgument::str("C"), HostCallArgument::num(zero->id)});
       },
       ": SUM of X, C 0; columns by The B"},
      {"paged on",
       [&] {
         // The step is counted from the value now shown: 1 moves C on from 0 to 1.
         return send("_PAGEBY_", {HostCallArgument::str("C"), HostCallArgument::num(1)});
       },
       ": SUM of X, C 1; columns by The B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.step(), 0) << messages_->dump();
    TableGrid grid;
    std::string error;
    ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error << messages_->dump();
    EXPECT_EQ(host_table_heading(grid), cube + c.heading);
    // The 2 is the line end of the heading and the blank line that sets it off from the table.
    EXPECT_EQ(host_table_text(grid).substr(0, cube.size() + c.heading.size() + 2), cube + c.heading + "\n\n");
    const std::string csv = host_table_csv(grid);
    std::string first = csv.substr(0, csv.find('\n'));
    // A heading with a comma in it, such as "SUM of X, C 0", is quoted in the CSV to stay one
    // field. The outer quotes are dropped so that the same expected text serves quoted and plain
    // headings.
    if (first.size() >= 2 && first.front() == '"') first = first.substr(1, first.size() - 2);
    EXPECT_EQ(first, cube + c.heading);
    const std::string page = host_table_html(grid, "ZELL");
    EXPECT_NE(page.find("<h1 id=\"heading\">test database" + c.heading + "</h1>"), std::string::npos) << page;
  }
}

TEST_F(ZellTableTest, SizesGrowAsViewersReportThemAndFormatResetsThem) {
  ASSERT_EQ(make({"A", "B"}), 0);
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const int32_t address[] = {2};
  // Sends one request about the second column, q, and returns a copy of the record. The record is
  // read and answered in place, so the same lambda serves the methods that set a size and those
  // that get one. The attachment is cleared before its locals go out of scope.
  auto request = [&](const char* method, double size, uint32_t flags) {
    TestList holder;
    ViewerInfoRecord record;
    record.flags = flags;
    record.size = size;
    record.address = address;
    record.address_length = 1;
    ViewerTagBlock block;
    std::memcpy(block.tag, kViewerInfoTag, 4);
    block.info = &record;
    ViewerAttachment attachment{&block};
    holder.record->attachment = &attachment;
    std::vector<HostCallArgument> args = {HostCallArgument::num(holder.id)};
    EXPECT_EQ(host_call_method(object_, method, args), 0) << messages_->dump();
    holder.record->attachment = nullptr;
    return record;
  };
  for (double size : {40.0, 30.0, 55.0}) request("_SET_COLUMN_INFO_", size, kInfoMeasured);
  ViewerInfoRecord answer = request("_GET_COLUMN_INFO_", 0, 0);
  // Of the measured 40, 30 and 55 the largest is kept; the 30 after the 40 did not shrink the
  // column. The size flag stays off, since a measured size is not one that was set.
  EXPECT_EQ(answer.size, 55.0);
  EXPECT_EQ(std::string(answer.size_unit, 3), "PT ");
  EXPECT_EQ(answer.flags & kInfoSizeSet, 0u);
  EXPECT_EQ(std::string(answer.text, static_cast<std::size_t>(answer.text_length)), "q");
  TestList column{2};
  std::vector<HostCallArgument> set = {HostCallArgument::num(column.id), HostCallArgument::num(20),
                                       HostCallArgument::num(0)};
  ASSERT_EQ(host_call_method(object_, "_SET_COLUMN_SIZE_", set), 0);
  answer = request("_GET_COLUMN_INFO_", 0, 0);
  // A size set by the user replaces the measured one even when it is smaller: 20 in place of 55.
  EXPECT_EQ(answer.size, 20.0);
  EXPECT_NE(answer.flags & kInfoSizeSet, 0u);
  request("_SET_COLUMN_INFO_", 25, kInfoMeasured);
  // A set size is still a soft one: a measured 25 makes the column grow beyond the 20.
  EXPECT_EQ(request("_GET_COLUMN_INFO_", 0, 0).size, 25.0);
  request("_SET_COLUMN_INFO_", 99, 0);  // not measured: nothing recorded
  EXPECT_EQ(request("_GET_COLUMN_INFO_", 0, 0).size, 25.0);
  std::vector<HostCallArgument> format = {HostCallArgument::str(" ")};
  // A change of format can change the width of every text, so the recorded sizes are dropped: the
  // column goes back to size 0 with the unit FIT, to be measured anew.
  ASSERT_EQ(host_call_method(object_, "_SET_FORMAT_", format), 0);
  answer = request("_GET_COLUMN_INFO_", 0, 0);
  EXPECT_EQ(answer.size, 0.0);
  EXPECT_EQ(std::string(answer.size_unit, 3), "FIT");
}

TEST_F(ZellTableTest, QueriesAnswerByClassValues) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  // _GET_VALUES_ equals the raw value of the cell the same classes name.
  const ReferenceCells reference = reference_rollup(columns_, rows_, {"A", "B"}, spec_.variables, true);
  auto values = [&](std::vector<std::pair<std::string, std::string>> items, double* out) {
    TestList list;
    for (auto& [name, value] : items) list.text(value, name);
    std::vector<HostCallArgument> args = {HostCallArgument::num(list.id), HostCallArgument::num(0)};
    const int rc = host_call_method(object_, "_GET_VALUES_", args);
    *out = args[1].number;
    return rc;
  };
  double v = 0;
  ASSERT_EQ(values({{"A", "bb"}, {"B", "Total"}, {"_ANLSYS_", "Y"}, {"_STATS_", "SUM"}}, &v), 0)
      << messages_->dump();
  // Index 5 is the SUM of Y, after the four statistics of X and the N of Y, and "*" is the Total
  // of B. In the next check index 3 is the MAX of X.
  EXPECT_DOUBLE_EQ(v, reference.at({"bb", "*"})[5]);
  ASSERT_EQ(values({{"A", "a"}, {"B", "q"}, {"_ANLSYS_", "X"}, {"_STATS_", "MAX"}}, &v), 0);
  EXPECT_DOUBLE_EQ(v, reference.at({"a", "q"})[3]);
  // B is left out, so its place in the column path has no position and stays 0, which is the
  // message expected. A class given twice is refused with another one.
  EXPECT_EQ(values({{"A", "a"}, {"_ANLSYS_", "X"}, {"_STATS_", "MAX"}}, &v), -1);
  EXPECT_TRUE(messages_->has(msg584::kAddressPositionZero));
  EXPECT_EQ(values({{"A", "a"}, {"A", "bb"}}, &v), -1);
  EXPECT_TRUE(messages_->has(msg584::kClassRepeated));

  // _GET_UNIQUE_VALUES_: the values of the level below one row or column value.
  TestList address, out;
  address.text("q", "B");
  std::vector<HostCallArgument> unique = {HostCallArgument::num(address.id), HostCallArgument::num(out.id),
                                          HostCallArgument::str(""), HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_GET_UNIQUE_VALUES_", unique), 0) << messages_->dump();
  // Below q stand the variables X and Y, so two values are listed. The fourth argument returns the
  // name of the class they belong to.
  EXPECT_EQ(out.record->item_count, 2);
  EXPECT_EQ(item_text(out.record, "VALUE2"), "Y");
  EXPECT_EQ(unique[3].text, "_ANLSYS_");
  TestList both;
  both.text("a", "A").text("q", "B");
  // The method looks below one row or one column, so an address that names values on both sides
  // has no single level to list. The other arguments are reused from the call above.
  unique[0] = HostCallArgument::num(both.id);
  EXPECT_EQ(host_call_method(object_, "_GET_UNIQUE_VALUES_", unique), -1);
  EXPECT_TRUE(messages_->has(msg584::kAddressBothAxes));
  // Refused with a message that names what is missing: an inner column class without the outer
  // one (its value would be looked for among B's values), an empty value, only a class held off
  // the axes (C, showing one value).
  TestList one_c;
  one_c.text("0");
  std::vector<HostCallArgument> shown = {HostCallArgument::str("C"), HostCallArgument::num(one_c.id)};
  ASSERT_EQ(make({"A", "B", "C"}), 0) << messages_->dump();
  ASSERT_EQ(host_call_method(object_, "_SET_DISPLAYED_CLASS_VALUES_", shown), 0) << messages_->dump();
  struct Refusal {
    std::vector<std::pair<std::string, std::string>> items;
    MessageId message;
    std::string named;  // the class the message names, if any
  };
  const Refusal refusals[] = {{{{"_ANLSYS_", "X"}}, msg584::kAddressIncomplete, "B"},
                              {{{"B", ""}}, msg584::kAddressIncomplete, "B"},
                              {{{"C", "0"}}, msg584::kAddressNoRow, ""}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.items.front().first);
    TestList refused;
    for (auto& [name, value] : r.items) refused.text(value, name);
    unique[0] = HostCallArgument::num(refused.id);
    messages_->clear();
    EXPECT_EQ(host_call_method(object_, "_GET_UNIQUE_VALUES_", unique), -1);
    const HostMessage* m = messages_->find(r.message);
    EXPECT_NE(m, nullptr) << messages_->dump();
    if (m != nullptr && !r.named.empty()) {
      EXPECT_EQ(m->inserts.at(1), r.named);
    }
  }

  // _GET_CLASS_FROM_ADDRESS_: the class = value items of a numeric address.
  TestList row{2}, column{3, 1, 2}, items;
  std::vector<HostCallArgument> from = {HostCallArgument::num(row.id), HostCallArgument::num(column.id),
                                        HostCallArgument::num(items.id)};
  // The reverse of _GET_CLASS_ADDRESS_: row 2 is bb, and column 3, 1, 2 is Total, then X, then its
  // second statistic, SUM. C is held off the axes, so the row path has a single position.
  ASSERT_EQ(host_call_method(object_, "_GET_CLASS_FROM_ADDRESS_", from), 0) << messages_->dump();
  EXPECT_EQ(item_text(items.record, "A"), "bb");
  EXPECT_EQ(item_text(items.record, "B"), "Total");
  EXPECT_EQ(item_text(items.record, "_STATS_"), "SUM");

  // _GET_HIERARCHIES_
  TestList description;
  std::vector<HostCallArgument> hierarchies = {HostCallArgument::num(description.id)};
  ASSERT_EQ(host_call_method(object_, "_GET_HIERARCHIES_", hierarchies), 0) << messages_->dump();
  EXPECT_EQ(sublist(description.record, "CLASS")->item_count, 3);
  EXPECT_EQ(sublist(description.record, "HIERARCHY")->item_count, 2);
  // The list holds the statistics that can be derived from the N and SUM that Y keeps, not just
  // those two. The expected count is the number of bits in the mask of derivable ones.
  EXPECT_EQ(sublist(sublist(description.record, "ANALYSIS"), "Y")->item_count,
            static_cast<int32_t>(std::popcount(derivable_statistics(kBaseN | kBaseSum, false))));
  EXPECT_EQ(item_text(sublist(description.record, "ANALYSIS_FORMAT"), "X"), " ");

  // Justification keywords.
  std::vector<HostCallArgument> get = {HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_GET_ROW_JUSTIFICATION_", get), 0);
  EXPECT_EQ(get[0].text, "MIDDLE");
  std::vector<HostCallArgument> right = {HostCallArgument::str("right")};
  ASSERT_EQ(host_call_method(object_, "_SET_COLUMN_JUSTIFICATION_", right), 0);
  // The keyword is accepted in lower case. The model keeps it as the code 1, and the list form of
  // the object keeps the word in upper case.
  EXPECT_EQ(model()->column_justification, 1);
  EXPECT_EQ(item_text(object_, "COLJUST"), "RIGHT");
  std::vector<HostCallArgument> bad = {HostCallArgument::str("TOP ")};
  EXPECT_EQ(host_call_method(object_, "_SET_ROW_JUSTIFICATION_", bad), -1);
  EXPECT_TRUE(messages_->has(msg584::kBadJustification));
}

// _GET_CLASS_COMBINATIONS_: one sublist of class=value items per visible row or column, in display
// order; every refusal leaves the output list cleared.
// A sum that comes to exactly 0 is a sum, whatever the order in which the cells of the NWAY
// hierarchy (or of a smaller stored one) are rolled up: a cell without values adds nothing to it.
TEST_F(ZellTableTest, ASumOfZeroStaysASumWhereCellsWithoutValuesRollIn) {
  const double m = NAN;
  const double shown_missing = NAN;  // the host's missing value
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> rows;  // B value, X; class A is a1 throughout
    double sum, avg, uss;
  };
  // The expected numbers leave missing values out of the count. With 5 and -5 the sum is 0, the
  // average 0 / 2 = 0 and the sum of squares 25 + 25 = 50. With 0 and 2 they are 2, 1 and 4. Just
  // missing values give a missing result and not 0.
  const Case cases[] = {
      {"cancelling, missing last", {{"b1", 5}, {"b2", -5}, {"b3", m}}, 0, 0, 50},
      {"zero, missing last", {{"b1", 0}, {"b2", m}}, 0, 0, 0},
      {"missing first", {{"b0", m}, {"b1", 5}, {"b2", -5}}, 0, 0, 50},
      {"missing between", {{"b1", 0}, {"b2", m}, {"b3", 2}}, 2, 1, 4},
      {"only missing", {{"b1", m}, {"b2", m}}, shown_missing, shown_missing, shown_missing},
  };
  int member = 0;
  for (const Case& c : cases) {
    for (const bool stored_a : {false, true}) {  // rolled up by the query, or by the writer
      SCOPED_TRACE(std::string(c.name) + (stored_a ? ", hierarchy A stored" : ""));
      const std::string name = "ZERO" + std::to_string(member++);
      std::vector<Row> rows;
      for (const auto& [b, x] : c.rows) rows.push_back({Value::str("a1"), Value::str(b), Value::num(x)});
      write_data_set(name, {{"A", true, 2}, {"B", true, 2}, {"X", false, 8}}, rows);
      MemberSpec spec;
      spec.classes = {{"A"}, {"B"}};
      // With the hierarchy stored, the cell for A is summed while the member is written; without
      // it, the query sums the cells of A by B. Both ways must give the same result.
      if (stored_a) spec.hierarchies = {{"HA", {"A"}}};
      spec.variables = {{"X", kBaseNmiss | kBaseN | kBaseSum | kBaseUss, ""}};
      ASSERT_EQ(write_member(name, name, spec), 0) << messages_->dump();
      HostObject* o = new_object();
      ASSERT_NE(o, nullptr);
      std::vector<HostCallArgument> set = {HostCallArgument::str(lib(name))};
      ASSERT_EQ(host_call_method(o, "_SET_ZELL_TABLE_", set), 0) << messages_->dump();
      TestList classes;
      classes.text("A");
      std::vector<HostCallArgument> make = {HostCallArgument::num(classes.id), HostCallArgument::str(""),
                                            HostCallArgument::num(0)};
      ASSERT_EQ(host_call_method(o, "_MAKE_TABLE_", make), 0) << messages_->dump();
      // A has the single value a1, so its Total covers the same rows and the same expected values
      // apply to both.
      for (const char* a : {"a1", "Total"}) {
        for (const auto& [statistic, expected] : {std::pair{"SUM", c.sum}, {"AVG", c.avg}, {"USS", c.uss}}) {
          TestList address;
          address.text(a, "A").text("X", "_ANLSYS_").text(statistic, "_STATS_");
          std::vector<HostCallArgument> args = {HostCallArgument::num(address.id), HostCallArgument::num(0)};
          ASSERT_EQ(host_call_method(o, "_GET_VALUES_", args), 0) << messages_->dump();
          // NaN is unequal to itself, so a missing result has to be tested with host_is_missing
          // and not by comparison.
          if (std::isnan(expected))
            EXPECT_TRUE(host_is_missing(args[1].number)) << a << " " << statistic << " " << args[1].number;
          else
            EXPECT_EQ(args[1].number, expected) << a << " " << statistic;
        }
      }
    }
  }
}

TEST_F(ZellTableTest, CombinationsListEveryVisibleRowOrColumn) {
  // OTHER is made first so that it is not the current table. The cases can then tell a table taken
  // by name from the current one.
  ASSERT_EQ(make({"C"}, "OTHER"), 0) << messages_->dump();
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  auto combinations = [&](const std::string& axis, const std::string& table, std::vector<std::string>* out) {
    TestList list;
    // The item is there to be removed: if the method left its output list as it was, the stale
    // item would show up as "not a sublist", also after a refusal.
    list.text("stale");
    std::vector<HostCallArgument> args = {HostCallArgument::str(axis), HostCallArgument::num(list.id)};
    if (!table.empty()) args.push_back(HostCallArgument::str(table));
    const int rc = host_call_method(object_, "_GET_CLASS_COMBINATIONS_", args);
    for (HostListItem* i = list.record->first_item; i != nullptr; i = i->next) {
      HostListRecord* sub = i->type == 'L' ? host_list_record(i->sublist) : nullptr;
      // The sublists are expected to have no name. If one had, the word "named" would get into the
      // line and make the comparison fail.
      std::string line = i->name.empty() ? "" : "named ";
      for (HostListItem* j = sub != nullptr ? sub->first_item : nullptr; j != nullptr; j = j->next)
        line += (line.empty() ? "" : " ") + j->name + "=" + std::string(j->text(), j->text_length());
      out->push_back(sub != nullptr ? line : "not a sublist");
    }
    return rc;
  };
  struct Case {
    std::string axis, table;
    std::size_t count;
    std::string first, last;
    MessageId message;
  };
  // The counts are the leaves of the axis: 4 rows of A, 3 x 6 = 18 columns, and for OTHER 3 rows
  // with the Total and 6 columns. The axis word may be in any case, but neither a longer word,
  // ROWS, nor a shortened one, CO, is taken.
  const Case cases[] = {
      {"ROW", "", 4, "A=a", "A=Total", {}},
      {"col", "", 18, "B=p _ANLSYS_=X _STATS_=N", "B=Total _ANLSYS_=Y _STATS_=SUM", {}},
      {"Row", "other", 3, "C=0", "C=Total", {}},
      {"COL", "OTHER", 6, "_ANLSYS_=X _STATS_=N", "_ANLSYS_=Y _STATS_=SUM", {}},
      {"ROWS", "", 0, "", "", msg584::kBadAxisWord},
      {"CO", "", 0, "", "", msg584::kBadAxisWord},
      {"ROW", "NOPE", 0, "", "", msg146::kTableNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.axis + " " + c.table);
    messages_->clear();
    std::vector<std::string> lines;
    // A case without a message has number 0, which marks it as one that must succeed; the others
    // must return -1.
    EXPECT_EQ(combinations(c.axis, c.table, &lines), c.message.number == 0 ? 0 : -1) << messages_->dump();
    ASSERT_EQ(lines.size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(lines.front(), c.first);
      EXPECT_EQ(lines.back(), c.last);
    } else {
      EXPECT_TRUE(messages_->has(c.message)) << messages_->dump();
    }
  }
  // Hidden rows are left out.
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 1, nullptr), 0);
  // The rows are a, bb, ccc, Total. Putting ccc in the second slot and cutting the count to 2
  // hides bb and Total. The tree is brought up to date first and not marked dirty afterwards, so
  // the method works on the changed one.
  t->row_tree->visible_nodes[1] = t->row_tree->visible_nodes[2];
  t->row_tree->visible_count = 2;
  std::vector<std::string> lines;
  ASSERT_EQ(combinations("row", "", &lines), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"A=a", "A=ccc"}));
  // Without a current table.
  std::vector<HostCallArgument> all = {HostCallArgument::str("_all_")};
  ASSERT_EQ(host_call_method(object_, "_DELETE_TABLE_", all), 0);
  messages_->clear();
  lines.clear();
  EXPECT_EQ(combinations("ROW", "", &lines), -1);
  EXPECT_TRUE(lines.empty());
  const HostMessage* m = messages_->find(msg146::kTableNotMade);
  ASSERT_NE(m, nullptr);
  // The message names the method that needed the table, in its second insert.
  EXPECT_EQ(m->inserts.at(1), "_GET_CLASS_COMBINATIONS_");
}

// The HTML page of a table, rendered by headless Chromium when it is installed: the browser's DOM
// holds every header and cell text of the page.
TEST_F(ZellTableTest, TheHtmlPageRendersInAHeadlessBrowser) {
  const std::string browser = installed_chromium();
  if (browser.empty()) GTEST_SKIP() << "Chromium is not installed";
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  const std::filesystem::path page = dir_ / "table.html";
  // The title holds the characters that HTML gives a meaning to, so the check below sees them
  // escaped. The stream is a temporary: it is closed at the end of the statement, which puts the
  // whole page on disk before the browser reads it.
  std::ofstream(page) << host_table_html(grid, "A by B <&>");
  const std::filesystem::path dom = dir_ / "dom.html";
  const std::string command = dump_dom_command(browser, page, dom);
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dom);
  const std::string rendered((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(rendered.find("A by B &lt;&amp;&gt;"), std::string::npos);
  EXPECT_NE(rendered.find("id=\"table\""), std::string::npos);
  // Row 3 is the Total and column 5 the last of the six below p, the SUM of Y. A cell this far in
  // shows that the page was drawn past its first row and column.
  EXPECT_NE(rendered.find(">" + grid.cells[3][5] + "</td>"), std::string::npos);
  EXPECT_NE(rendered.find("<th rowspan=\"1\">Total</th>"), std::string::npos);
}

}  // namespace

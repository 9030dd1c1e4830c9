// Explodes of a ZELL Model table: a row broken down by a class of the detail data set into a
// sub-model whose cells equal sums computed here from the raw detail rows, also for class values
// holding quotes and blanks; position changes, implode, rebuilds, and full clean-up on failures.
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "cube/display/display_families.h"
#include "cube/drill/drill_state.h"
#include "voqhost/memory.h"
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// Row values of class A: one that would turn an unescaped where clause into "select every row",
// and ones with blanks.
const char* const kRegions[] = {"North", "x\" or A ^= \"", "in  side", "South"};
const char* const kStores[] = {"S1", "Main St", "O\"Neil"};

class ZellExplodeTest : public ZellObjectTest {
 protected:
  void customise() override {
    columns_ = {{"A", true, 16}, {"B", true, 2},  {"C", false, 8},
                {"X", false, 8}, {"Y", false, 8}, {"STORE", true, 12}};
    rows_.clear();
    const char* b[] = {"p", "q"};
    for (int i = 0; i < 60; ++i) {
      rows_.push_back({Value::str(kRegions[(i * 7) % 4]), Value::str(b[(i / 3) % 2]), Value::num(i % 3),
                       Value::num(i * 1.25 - 9), Value::num(100 - i), Value::str(kStores[(i * 5 / 2) % 3])});
    }
    ZellObjectTest::customise();
  }
  void SetUp() override {
    ZellObjectTest::SetUp();
    ASSERT_EQ(call("_SET_DETAIL_DATASET_", {HostCallArgument::str(lib("DATA"))}), 0) << messages_->dump();
    ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  }
  TableRecord* table() {
    TableRecord* t = model()->current_table;
    EXPECT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0) << messages_->dump();
    return t;
  }
  // _EXPLODE_ of the row A=a by the classes; the explode's name, or "<failed rc>".
  std::string explode(const std::string& a, const std::vector<std::pair<std::string, std::string>>& classes,
                      const std::string& position = "A", const std::string& summary = "Y",
                      const std::string& totals = "Y", const std::string& data_set = "",
                      const std::vector<std::pair<std::string, std::string>>& deeper = {}) {
    ObjectTestList address, by;
    address.text(a, "A");
    for (const auto& [name, value] : deeper) address.text(value, name);
    for (const auto& [name, order] : classes) by.text(order, name);
    const int rc = call("_EXPLODE_", {HostCallArgument::num(address.id), HostCallArgument::num(by.id),
                                      HostCallArgument::str(position), HostCallArgument::str(summary),
                                      HostCallArgument::str(totals), HostCallArgument::str(data_set),
                                      HostCallArgument::str("")});
    return rc == 0 ? last_.back().text : "<failed " + std::to_string(rc) + ">";
  }
  int implode(const std::string& a) {
    ObjectTestList address;
    address.text(a, "A");
    return call("_IMPLODE_", {HostCallArgument::num(address.id)});
  }
  // The label of a visible node: its value text ("[...]" around an explode's breakdown).
  static std::string label(const AxisNode* n, const AxisLevel* level) {
    const ClassDescriptor* d = level->descriptor;
    return host_trim(d->values + static_cast<std::size_t>(n->value) * d->value_width, d->value_width);
  }
  static std::string label_of(const ClassDescriptor* d, int32_t v) {
    return host_trim(d->values + static_cast<std::size_t>(v) * d->value_width, d->value_width);
  }
  // The visible rows below a level; an explode's breakdown in brackets.
  static std::string visible(const AxisLevel* level) {
    std::string out;
    for (int32_t k = 0; level != nullptr && k < level->visible_count; ++k) {
      const AxisNode* n = level->visible_nodes[k];
      if (!out.empty()) out += ' ';
      if (n->level != level) {
        out += "[" + label(n, n->level) + "(" + visible(n->child) + ")]";
        continue;
      }
      out += label(n, n->level);
      if (n->child != nullptr) out += "(" + visible(n->child) + ")";
    }
    return out;
  }
  // 1-based position of the row A=a among the parent's visible rows.
  int32_t row_of(const std::string& a) {
    const AxisLevel* level = table()->row_tree;
    for (int32_t k = 0; k < level->visible_count; ++k)
      if ((level->visible_nodes[k]->flags & kNodeExplodeSubModel) == 0 &&
          label(level->visible_nodes[k], level) == a)
        return k + 1;
    return 0;
  }
  // Sum and count of X over the raw rows that pass the filter.
  template <class F>
  std::pair<double, double> sum_x(F keep) const {
    double sum = 0, n = 0;
    for (const Row& r : rows_)
      if (keep(r)) sum += r[3].number, n += 1;
    return {sum, n};
  }
  // Ids of the objects alive past `from` (host ids grow).
  static std::vector<int32_t> objects_from(int32_t from) {
    HostListRecord* probe = nullptr;
    const int32_t last = host_list_create(&probe, nullptr, 'L');
    host_list_delete_by_id(last, 1, nullptr);
    std::vector<int32_t> out;
    for (int32_t id = from; id < last; ++id)
      if (host_object_record(id) != nullptr) out.push_back(id);
    return out;
  }
};

TEST_F(ZellExplodeTest, BreakdownsEqualSumsOfTheDetailRows) {
  // Column paths of the parent: B (p, q, Total) x X x SUM / N.
  const std::vector<std::string> b_values = {"p", "q", "*"};
  for (const char* region : kRegions) {
    SCOPED_TRACE(region);
    const std::string name = explode(region, {{"STORE", ""}});
    ASSERT_EQ(name.substr(0, 2), "TM") << name << messages_->dump();
    const int32_t r = row_of(region);
    ASSERT_GT(r, 0);
    const AxisNode* node = table()->row_tree->visible_nodes[r - 1];
    ASSERT_NE(node->flags & kNodeExploded, 0);
    const auto* tree = static_cast<const AxisLevel*>(table()->row_tree->visible_nodes[r]);  // after the row
    ASSERT_EQ(tree, node->explode_tree);
    ASSERT_EQ(label(tree, tree), region);
    const AxisLevel* stores = tree->child;
    ASSERT_NE(stores, nullptr);
    int32_t seen = 0;
    for (int32_t k = 0; k < stores->visible_count; ++k) {
      const std::string store = label(stores->visible_nodes[k], stores);
      const bool total = store == "Total";
      for (std::size_t b = 0; b < b_values.size(); ++b) {
        const auto [sum, n] = sum_x([&](const Row& row) {
          return row[0].text == region && (total || row[5].text == store) &&
                 (b_values[b] == "*" || row[1].text == b_values[b]);
        });
        if (n == 0) continue;
        const auto bpos = static_cast<int32_t>(b + 1);
        EXPECT_DOUBLE_EQ(cell({r + 1, k + 1}, {bpos, 1, 2}), sum) << store << " " << b_values[b];
        EXPECT_DOUBLE_EQ(cell({r + 1, k + 1}, {bpos, 1, 1}), n) << store << " " << b_values[b];
      }
      ++seen;
    }
    // Every store of the region has a row, plus the total.
    int32_t expected = 1;
    for (const char* s : kStores)
      if (sum_x([&](const Row& row) { return row[0].text == region && row[5].text == s; }).second > 0)
        ++expected;
    EXPECT_EQ(seen, expected);
    // The parent's own row still shows the whole region.
    EXPECT_DOUBLE_EQ(cell({r}, {3, 1, 2}),
                     sum_x([&](const Row& row) { return row[0].text == region; }).first);
  }
  // The where clause carries the quote doubled.
  HostListRecord* explodes = sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "__EXPLODE__");
  ASSERT_EQ(explodes->item_count, 4);
  const std::string second =
      item_text(host_list_record(explodes->first_item->next->sublist), "EXPLODE_DATASET");
  EXPECT_EQ(second, lib("DATA") + " (where=(A=\"x\"\" or A ^= \"\"\"))");
}

// A class the table shows with one value only (here C = 1 through the WHERE list) restricts the
// detail rows to that value, not to the class's first value; a numeric class is compared through
// its shown text.
TEST_F(ZellExplodeTest, AClassShownWithOneValueRestrictsTheDetailRowsToIt) {
  ObjectTestList where;
  where.text("1", "C");
  ASSERT_EQ(make({"A", "B", "C"}, "ONEC", &where), 0) << messages_->dump();
  const std::string name = explode("South", {{"STORE", ""}});
  ASSERT_EQ(name.substr(0, 2), "TM") << name << messages_->dump();
  HostListRecord* explodes = sublist(sublist(sublist(object_, "TABLES"), "ONEC"), "__EXPLODE__");
  EXPECT_EQ(item_text(host_list_record(explodes->first_item->sublist), "EXPLODE_DATASET"),
            lib("DATA") + " (where=(put(C,BEST12.)=\"1\" and A=\"South\"))");
  const int32_t r = row_of("South");
  const auto* tree = static_cast<const AxisLevel*>(table()->row_tree->visible_nodes[r]);
  ASSERT_NE(tree->flags & kNodeExplodeSubModel, 0);
  const AxisLevel* stores = tree->child;
  for (int32_t k = 0; k < stores->visible_count; ++k) {
    const std::string store = label(stores->visible_nodes[k], stores);
    const auto [sum, n] = sum_x([&](const Row& row) {
      return row[0].text == "South" && row[2].number == 1 && (store == "Total" || row[5].text == store);
    });
    EXPECT_DOUBLE_EQ(cell({r + 1, k + 1}, {3, 1, 2}), sum) << store;
    EXPECT_DOUBLE_EQ(cell({r + 1, k + 1}, {3, 1, 1}), n) << store;
  }
}

// The explode shows the parent's columns: a computed value of a column class is added to the
// sub-model too, and the column classes show the same values.
TEST_F(ZellExplodeTest, TheBreakdownTakesTheParentsColumns) {
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {HostCallArgument::str("B"), HostCallArgument::str("Ratio")}), 0)
      << messages_->dump();
  const std::string name = explode("North", {{"STORE", ""}});
  ASSERT_EQ(name.substr(0, 2), "TM") << name << messages_->dump();
  TableRecord* parent = model()->current_table;
  TableRecord* sub = parent->explodes->sub_model->current_table;
  ASSERT_EQ(sub->displayed_count - sub->row_class_count, parent->displayed_count - parent->row_class_count);
  for (int32_t p = 0; p < parent->displayed_count - parent->row_class_count; ++p) {
    const TableClassEntry* pe = displayed_entry(parent, parent->row_class_count + p);
    const TableClassEntry* se = displayed_entry(sub, sub->row_class_count + p);
    ASSERT_EQ(host_trim(pe->name, 8), host_trim(se->name, 8));
    std::vector<std::string> parent_values, sub_values;
    for (int32_t k = 0; k < pe->displayed_count; ++k)
      parent_values.push_back(label_of(pe->descriptor, pe->displayed_values[k]));
    for (int32_t k = 0; k < se->displayed_count; ++k)
      sub_values.push_back(label_of(se->descriptor, se->displayed_values[k]));
    EXPECT_EQ(sub_values, parent_values) << pe->name;
  }
  EXPECT_EQ(sub->entries[sub->display_order[sub->row_class_count]].descriptor->computed_count, 1);
}

// A value the parent renamed shows by its new text in the breakdown too: the row's own class as well
// as the columns (the detail rows hold the stored texts).
TEST_F(ZellExplodeTest, TheBreakdownShowsRenamedValuesByTheirNewTexts) {
  for (const auto& [klass, old_text, new_text] :
       {std::tuple{"A", "North", "Nord"}, std::tuple{"B", "p", "pp"}})
    ASSERT_EQ(call("_SET_CLASS_VALUE_", {HostCallArgument::str(klass), HostCallArgument::str(old_text),
                                         HostCallArgument::str(new_text)}),
              0)
        << messages_->dump();
  messages_->clear();
  const std::string name = explode("Nord", {{"STORE", ""}});
  ASSERT_EQ(name.substr(0, 2), "TM") << name << messages_->dump();
  EXPECT_FALSE(messages_->has(msg584::kUnknownClassValue)) << messages_->dump();
  TableRecord* sub = model()->current_table->explodes->sub_model->current_table;
  ASSERT_EQ(ensure_table_axes(model()->current_table->explodes->sub_model, sub, 0, nullptr), 0);
  std::vector<std::string> shown;
  for (int32_t p = 0; p < sub->displayed_count; ++p) {
    const TableClassEntry* e = displayed_entry(sub, p);
    for (int32_t k = 0; k < e->displayed_count; ++k)
      shown.push_back(label_of(e->descriptor, e->displayed_values[k]));
  }
  for (const char* renamed : {"Nord", "pp"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), renamed), shown.end()) << renamed;
  for (const char* old_text : {"North", "p"})
    EXPECT_EQ(std::find(shown.begin(), shown.end(), old_text), shown.end()) << old_text;
}

TEST_F(ZellExplodeTest, ObservationRowsAndTablesWithoutTotals) {
  const std::string name = explode("South", {{"STORE", "DESCENDING"}}, "b", "N", "N");
  ASSERT_EQ(name.substr(0, 2), "TM") << name << messages_->dump();
  EXPECT_NE(model()->current_table->explodes->sub_model->flags & kModelExplodeDetail, 0u);
  const int32_t r = row_of("South");
  const auto* tree =
      static_cast<const AxisLevel*>(table()->row_tree->visible_nodes[r - 2]);  // before the row
  ASSERT_NE(tree->flags & kNodeExplodeSubModel, 0);
  const AxisLevel* stores = tree->child;
  std::vector<std::string> order;
  for (int32_t k = 0; k < stores->visible_count; ++k)
    order.push_back(label(stores->visible_nodes[k], stores));
  std::vector<std::string> expected;
  for (const char* s : kStores)
    if (sum_x([&](const Row& row) { return row[0].text == "South" && row[5].text == s; }).second > 0)
      expected.push_back(s);
  std::sort(expected.rbegin(), expected.rend());
  EXPECT_EQ(order, expected);  // descending, no Total
  // Each observation is a row: its number counts the selected detail rows in reading order, and
  // its cell shows that row's X.
  std::vector<const Row*> selected;
  for (const Row& row : rows_)
    if (row[0].text == "South") selected.push_back(&row);
  int32_t observations = 0;
  for (int32_t k = 0; k < stores->visible_count; ++k) {
    const AxisLevel* obs = stores->visible_nodes[k]->child;
    ASSERT_NE(obs, nullptr);
    int32_t previous = 0;
    for (int32_t o = 0; o < obs->visible_count; ++o) {
      const std::string text = label(obs->visible_nodes[o], obs);
      ASSERT_NE(text, "Total");
      const int32_t number = std::stoi(text);
      EXPECT_GT(number, previous);  // reading order
      previous = number;
      ASSERT_LE(number, static_cast<int32_t>(selected.size()));
      const Row& row = *selected[static_cast<std::size_t>(number - 1)];
      EXPECT_EQ(row[5].text, order[static_cast<std::size_t>(k)]);
      EXPECT_DOUBLE_EQ(cell({r - 1, k + 1, o + 1}, {3, 1, 2}), row[3].number);
      ++observations;
    }
  }
  EXPECT_EQ(observations, static_cast<int32_t>(selected.size()));
}

TEST_F(ZellExplodeTest, PositionImplodeAndRebuilds) {
  const std::string north = explode("North", {{"STORE", ""}}, "b");
  ASSERT_EQ(north.substr(0, 2), "TM") << north << messages_->dump();
  const std::string shown = visible(table()->row_tree);
  EXPECT_EQ(shown.substr(0, 7), "[North(") << shown;
  EXPECT_NE(shown.find(")] North South"), std::string::npos) << shown;
  HostObject* sub = model()->current_table->explodes->sub_object;
  EXPECT_EQ(item_text(sub, "EXPLODE_AFTER"), "b");

  // Moving it below the row keeps the same sub-model.
  ASSERT_EQ(call("_CHANGE_EXPLODE_POSITION_", {HostCallArgument::str(north), HostCallArgument::str("a")}), 0);
  const std::string after = visible(table()->row_tree);
  EXPECT_EQ(after.substr(0, 8), "North [N") << after;
  EXPECT_EQ(model()->current_table->explodes->sub_object, sub);
  EXPECT_EQ(item_text(sub, "EXPLODE_AFTER"), "a");
  messages_->clear();
  EXPECT_EQ(call("_CHANGE_EXPLODE_POSITION_", {HostCallArgument::str(north), HostCallArgument::str("z")}),
            -1);
  EXPECT_TRUE(messages_->has(msg584::kBadPosition));
  EXPECT_EQ(call("_CHANGE_EXPLODE_POSITION_", {HostCallArgument::str("TM999"), HostCallArgument::str("B")}),
            -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownExplode));

  // A rebuild of the rows hangs the breakdown in again; a row that is gone leaves it waiting.
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), after);
  TableClassEntry& a = table()->entries[0];
  const std::vector<int32_t> saved(a.displayed_values, a.displayed_values + a.displayed_count);
  std::copy(saved.begin() + 1, saved.end(), a.displayed_values);  // North falls out
  a.displayed_count = static_cast<int32_t>(saved.size()) - 1;
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree).find('['), std::string::npos);
  EXPECT_EQ(model()->current_table->explodes->node, nullptr);
  std::copy(saved.begin(), saved.end(), a.displayed_values);
  a.displayed_count = static_cast<int32_t>(saved.size());
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), after);

  // Refusals change nothing. An exploded row is refused by the address itself, through
  // _HANDLE_ERROR_ (no name comes back).
  messages_->clear();
  EXPECT_EQ(explode("North", {{"STORE", ""}}), "");
  EXPECT_TRUE(messages_->has(msg584::kAlreadyDrilled)) << messages_->dump();
  EXPECT_EQ(explode("South", {{"STORE", ""}}, "A", "x"), "<failed -1>");
  EXPECT_TRUE(messages_->has(msg584::kBadSummaryFlag));
  EXPECT_EQ(explode("South", {{"STORE", ""}}, "A", "Y", "?"), "<failed -1>");
  EXPECT_TRUE(messages_->has(msg584::kBadTotalsFlag));
  EXPECT_EQ(explode("South", {{"STORE", "SIDEWAYS"}}), "<failed -1>");
  EXPECT_TRUE(messages_->has(msg584::kUnknownOrder));
  EXPECT_EQ(explode("South", {{"A", ""}}), "<failed -1>");  // a row class named again
  EXPECT_TRUE(messages_->has(msg584::kClassRepeated));
  // A row of an expansion belongs to another table.
  ObjectTestList south_row, into;
  south_row.text("South", "A");
  into.text("C");
  ASSERT_EQ(call("_EXPAND_", {HostCallArgument::num(south_row.id), HostCallArgument::num(into.id)}), 0);
  messages_->clear();
  EXPECT_EQ(explode("South", {{"STORE", ""}}, "A", "Y", "Y", "", {{"C", "1"}}), "<failed -1>");
  EXPECT_TRUE(messages_->has(msg584::kCannotExplode)) << messages_->dump();
  ASSERT_EQ(call("_COLLAPSE_", {HostCallArgument::num(south_row.id)}), 0);
  char* detail = model()->detail_dataset;
  model()->detail_dataset = nullptr;  // no default detail data set
  messages_->clear();
  EXPECT_EQ(explode("South", {{"STORE", ""}}), "<failed -1>");
  EXPECT_TRUE(messages_->has(msg584::kDataSetNotOpened));
  model()->detail_dataset = detail;
  EXPECT_EQ(visible(table()->row_tree), after);
  EXPECT_EQ(model()->current_table->explodes->next, nullptr);

  // Implode: the row loses its breakdown and the sub-model ends; another explode stays.
  const std::string south = explode("South", {{"STORE", ""}});
  ASSERT_EQ(south.substr(0, 2), "TM") << messages_->dump();
  const int32_t north_id = sub->number;
  ASSERT_EQ(implode("North"), 0);
  EXPECT_EQ(host_object_record(north_id), nullptr);
  EXPECT_EQ(visible(table()->row_tree).substr(0, 12), "North South ");
  HostListRecord* explodes = sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "__EXPLODE__");
  EXPECT_EQ(names(explodes), std::vector<std::string>{south});
  messages_->clear();
  EXPECT_EQ(implode("North"), 0);
  EXPECT_TRUE(messages_->has(msg584::kNotExploded));

  // Deleting the tables ends the explodes' objects.
  const int32_t south_id = model()->current_table->explodes->sub_object->number;
  ASSERT_EQ(call("_DELETE_TABLE_", {HostCallArgument::str("_ALL_")}), 0);
  EXPECT_EQ(host_object_record(south_id), nullptr);
}

// The classes to break a row down by are items named by the class holding its order, or, as
// _EXPAND_ takes them, the classes as unnamed texts: both give the same breakdown. An item that
// names no class, or a class the detail data set lacks, is refused with a message that names it.
TEST_F(ZellExplodeTest, ExplodeClassesAreNamedItemsOrTexts) {
  const std::string plain = visible(table()->row_tree);
  ASSERT_EQ(explode("North", {{"STORE", ""}}).substr(0, 2), "TM") << messages_->dump();
  const std::string named = visible(table()->row_tree);
  ASSERT_EQ(implode("North"), 0);
  ASSERT_EQ(explode("North", {{"", "STORE"}}).substr(0, 2), "TM") << messages_->dump();
  EXPECT_EQ(visible(table()->row_tree), named);
  ASSERT_EQ(implode("North"), 0);
  struct Refused {
    std::vector<std::pair<std::string, std::string>> classes;
    MessageId message;
    std::string first_insert;
  };
  const Refused refused[] = {{{{"STORE", ""}, {"", ""}}, msg584::kListItemUnnamed, "2"},
                             {{{"", "STOREX"}}, voq::msg583::kVariableNotInNamedDataSet, "STOREX"},
                             {{{"STOREX", ""}}, voq::msg583::kVariableNotInNamedDataSet, "STOREX"}};
  for (const Refused& r : refused) {
    messages_->clear();
    EXPECT_EQ(explode("North", r.classes), "<failed -1>");
    const HostMessage* m = messages_->find(r.message);
    EXPECT_NE(m, nullptr) << messages_->dump();
    if (m != nullptr) {
      EXPECT_EQ(m->inserts.at(0), r.first_insert);
      EXPECT_EQ(m->text.find("  "), std::string::npos) << m->text;
    }
    EXPECT_EQ(visible(table()->row_tree), plain);
  }
}

TEST_F(ZellExplodeTest, EveryFailureLeavesTheTableAsItWas) {
  const std::string before = visible(table()->row_tree);
  HostListRecord* explodes = sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "__EXPLODE__");
  HostListRecord* probe = nullptr;
  const int32_t start = host_list_create(&probe, nullptr, 'L');
  host_list_delete_by_id(start, 1, nullptr);
  auto unchanged = [&] {
    EXPECT_EQ(model()->current_table->explodes, nullptr);
    EXPECT_EQ(explodes->item_count, 0);
    EXPECT_EQ(objects_from(start), std::vector<int32_t>{});
    EXPECT_EQ(visible(table()->row_tree), before);
  };
  // A selection without rows.
  EXPECT_EQ(explode("North", {{"STORE", ""}}, "A", "Y", "Y", lib("DATA") + "(where=(X > 1e9))"),
            "<failed -1>");
  EXPECT_TRUE(messages_->has(msg584::kNoObservations)) << messages_->dump();
  unchanged();
  // Memory running out at every allocation in turn: each failure leaves the table as it was, and
  // an explode that still succeeds (a failure its path could bear) is whole and implodes cleanly.
  // Past the explode's last allocation every call succeeds.
  int32_t successes_in_a_row = 0;
  long failures = 0;
  for (long nth = 1; nth < 3000 && successes_in_a_row < 5; ++nth) {
    SCOPED_TRACE(nth);
    host_fail_allocation_after(nth);
    const std::string name = explode("x\" or A ^= \"", {{"STORE", ""}}, "A", "N");
    host_fail_allocation_after(0);
    if (name.substr(0, 2) == "TM") {
      ++successes_in_a_row;
      EXPECT_EQ(visible(table()->row_tree).find("[x\" or A ^= \"("),
                before.find("x\" or A ^= \"") + std::string("x\" or A ^= \" ").size());
      ASSERT_EQ(implode("x\" or A ^= \""), 0);
    } else {
      successes_in_a_row = 0;
      ++failures;
    }
    unchanged();
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(successes_in_a_row, 5);
  EXPECT_GT(failures, 20);
}

TEST_F(ZellExplodeTest, HiddenRowsInsideAnExplodeSurviveRebuilds) {
  const std::string name = explode("North", {{"STORE", ""}});
  ASSERT_EQ(name.substr(0, 2), "TM") << messages_->dump();
  const std::string shown = visible(table()->row_tree);
  ASSERT_NE(shown.find("[North(Main St O\"Neil S1 Total)]"), std::string::npos) << shown;
  auto hide = [&](const std::string& method, const std::string& store) {
    ObjectTestList address;
    address.text(name, "__EXPLODE__").text("North", "A").text(store, "STORE");
    return call(method, {HostCallArgument::num(address.id)});
  };
  ASSERT_EQ(hide("_HIDE_ROW_", "Main St"), 0) << messages_->dump();
  const std::string hidden = visible(table()->row_tree);
  EXPECT_NE(hidden.find("[North(O\"Neil S1 Total)]"), std::string::npos) << hidden << messages_->dump();
  // The HIDE item stands in the parent's HIDE_ROW, with the explode's name.
  ObjectTestList got;
  ASSERT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("row"), HostCallArgument::num(got.id)}), 0);
  ASSERT_EQ(got.record->item_count, 1);
  EXPECT_EQ(item_text(host_list_record(got.record->first_item->sublist), "__EXPLODE__"), name);

  // Rebuilds of the parent's rows and of the explode's own table keep it hidden.
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), hidden);
  model()->current_table->explodes->sub_model->current_table->flags |= kTableRowsDirty | kTableColumnsDirty;
  table()->flags |= kTableRowsDirty;
  EXPECT_EQ(visible(table()->row_tree), hidden);

  // The last row of the breakdown stays: 584/122.
  ASSERT_EQ(hide("_HIDE_ROW_", "O\"Neil"), 0) << messages_->dump();
  ASSERT_EQ(hide("_HIDE_ROW_", "S1"), 0) << messages_->dump();
  messages_->clear();
  EXPECT_EQ(hide("_HIDE_ROW_", "Total"), kAddressLastVisibleInExplode);
  EXPECT_TRUE(messages_->has(msg584::kLastVisibleInExplode)) << messages_->dump();
  EXPECT_NE(visible(table()->row_tree).find("[North(Total)]"), std::string::npos);

  // Unhiding shows the rows again; a row not hidden answers -1.
  for (const char* store : {"Main St", "O\"Neil", "S1"}) EXPECT_EQ(hide("_UNHIDE_ROW_", store), 0) << store;
  EXPECT_EQ(visible(table()->row_tree), shown);
  EXPECT_EQ(hide("_UNHIDE_ROW_", "S1"), -1);
  // An address of a row inside the explode with a number where a value belongs fails with a message.
  for (const char* method : {"_HIDE_ROW_", "_UNHIDE_ROW_"}) {
    ObjectTestList numeric;
    numeric.text(name, "__EXPLODE__").text("North", "A");
    host_list_insert_number(numeric.record, 7, -1, "STORE", 5);
    messages_->clear();
    EXPECT_EQ(call(method, {HostCallArgument::num(numeric.id)}), -10) << method;
    EXPECT_TRUE(messages_->has(msg146::kAddressNotCharacter)) << method << messages_->dump();
  }
  ObjectTestList none;
  ASSERT_EQ(call("_GET_HIDDEN_", {HostCallArgument::str("ROW"), HostCallArgument::num(none.id)}), 0);
  EXPECT_EQ(none.record->item_count, 0);
}

// Explodes named TM1 and TM12 (objects 1 and 12): imploding either, in either order, removes its
// own __EXPLODE__ item and leaves the other's.
TEST_F(ZellExplodeTest, ImplodeRemovesItsOwnItemWhenNamesShareAPrefix) {
  HostListRecord* explodes = sublist(sublist(sublist(object_, "TABLES"), "SUBTB1"), "__EXPLODE__");
  for (const bool short_first : {true, false}) {
    SCOPED_TRACE(short_first);
    ASSERT_EQ(explode("North", {{"STORE", ""}}).substr(0, 2), "TM") << messages_->dump();
    ASSERT_EQ(explode("South", {{"STORE", ""}}).substr(0, 2), "TM") << messages_->dump();
    ExplodeRecord* south = model()->current_table->explodes;
    ExplodeRecord* north = south->next;
    for (auto [record, name] : {std::pair{north, "TM1"}, std::pair{south, "TM12"}}) {
      for (HostListItem* i = explodes->first_item; i != nullptr; i = i->next)
        if (host_trim(i->name) == host_trim(record->name, 8)) i->name = name;
      vzstmov(record->name, 8, name, static_cast<int>(std::strlen(name)));
    }
    ASSERT_EQ(implode(short_first ? "North" : "South"), 0);
    EXPECT_EQ(names(explodes), std::vector<std::string>{short_first ? "TM12" : "TM1"});
    ASSERT_EQ(implode(short_first ? "South" : "North"), 0);
    EXPECT_EQ(explodes->item_count, 0);
    EXPECT_EQ(model()->current_table->explodes, nullptr);
  }
}

}  // namespace

namespace {

// Total display reaches the sub-model of every explode present: the breakdown's total cells of the
// pair go blank with the parent's, its other cells stay.
TEST_F(ZellExplodeTest, TotalDisplayReachesEveryExplode) {
  ASSERT_EQ(explode("North", {{"STORE", ""}}).substr(0, 2), "TM") << messages_->dump();
  const int32_t r = row_of("North");
  const AxisLevel* stores = table()->row_tree->visible_nodes[r]->child;
  ASSERT_NE(stores, nullptr);
  const int32_t total = stores->visible_count;  // the stores, then their total
  ASSERT_EQ(label(stores->visible_nodes[total - 1], stores), "Total");
  auto text = [&](std::vector<int32_t> row) {
    char buffer[kCellTextCapacity];
    char* t = buffer;
    int32_t length = kCellTextCapacity;
    const std::vector<int32_t> column = {1, 1, 2};  // B=p, X, SUM
    CellValueOutputs out;
    if (format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(), 3, &t,
                          &length, out) != 0)
      return std::string("<failed>");
    return host_trim(t, length);
  };
  ASSERT_NE(text({r + 1, total}), "");
  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_",
                 {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::str("OFF")}),
            0)
      << messages_->dump();
  EXPECT_EQ(text({r + 1, total}), "");
  EXPECT_NE(text({r + 1, 1}), "");
  ZellModelRecord* sub = table()->explodes->sub_model;
  int32_t x = -1, sum = -1, count = 0;
  ASSERT_EQ(find_class_value(sub, nullptr, sub->anlsys_descriptor, "X", 1, &x), 0);
  ASSERT_EQ(find_class_value(sub, nullptr, sub->stats_descriptor, "SUM", 3, &sum), 0);
  const ValueRange* ranges = pair_ranges(sub, x, sum, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(ranges[0].total_off, 1);
}

}  // namespace

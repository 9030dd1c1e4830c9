// The shared dimension routines on an attached model: number lists, renaming a value (with the
// attribute lists that name it), dropping a value's attributes with the renumbering of the members
// behind it, removing a computed member, growing the member arrays, and the release of a table.
#include <array>
#include <cmath>

#include "grid_index.h"
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

using namespace voq::model;

class Upkeep : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    m_ = record();
  }
  DimensionRecord* account() { return &m_->dimensions[0]; }
  // A value attribute record of member `member` of ACCOUNT: its "DIM%d" list holding VALUE.
  AttributeRecord* value_record(int32_t member, const std::string& value, const char* prefix = "DIM") {
    auto* r = static_cast<AttributeRecord*>(ymalloc(m_->fdb->pool, sizeof(AttributeRecord), kYmZero));
    new (r) AttributeRecord();
    const std::string name = prefix + std::to_string(member + 1);
    HostListRecord* list = nullptr;
    r->list_id = host_list_create(&list, nullptr, 'L');
    host_list_set_named_char(list, value.data(), static_cast<int32_t>(value.size()), "VALUE", 5);
    host_list_insert_sublist(host_list_record(account()->attribute_list_id), r->list_id, -1, name.data(),
                             static_cast<int32_t>(name.size()));
    (std::string(prefix) == "DIM" ? account()->value_attributes : account()->value_label_attributes)[member] =
        r;
    return r;
  }
  ConsolidationModelRecord* m_ = nullptr;
};

TEST_F(Upkeep, ReadIntList) {
  HostListRecord* list = nullptr;
  host_list_create(&list, nullptr, 'L');
  int32_t* values = reinterpret_cast<int32_t*>(1);
  int32_t count = -7;
  EXPECT_EQ(read_int_list(m_, list, &values, &count), -1);
  EXPECT_EQ(values, nullptr);
  EXPECT_EQ(count, -7) << "an empty list leaves the count";
  host_list_insert_number(list, 3, -1);
  host_list_insert_number(list, -2.7, -1);
  ASSERT_EQ(read_int_list(m_, list, &values, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], -2);
  EXPECT_EQ(has_negative_entry(values, count), 1);
  free_int_list(m_, values, count);
  host_list_insert_char(list, "x", 1, -1);
  EXPECT_EQ(read_int_list(m_, list, &values, &count), -1);
  EXPECT_EQ(values, nullptr);
}

TEST_F(Upkeep, RenameValue) {
  DimensionRecord* d = account();
  auto field = [](const std::string& s) {
    std::string f = s;
    f.resize(200, ' ');
    return f;
  };
  // Taken by a chosen member (Total is chosen).
  {
    MessageRecorder recorder;
    EXPECT_EQ(rename_dimension_value(m_, d, field(".Sales").data(), 1, "Total", 5), -1);
    EXPECT_TRUE(recorder.has(voq::msg583::kValueNameTaken));
  }
  {
    MessageRecorder recorder;
    EXPECT_EQ(rename_dimension_value(m_, d, field(".Nothing").data(), 1, ".New", 4), -1);
    EXPECT_TRUE(recorder.has(voq::msg583::kValueNotFound));
  }
  ASSERT_EQ(rename_dimension_value(m_, d, field(".Sales").data(), 1, ".Revenue", 8), 0);
  EXPECT_EQ(find_member_by_value(d, ".Revenue", 8, 1), 1);
  EXPECT_EQ(find_member_by_value(d, ".Sales", 6, 1), -1);
  // One character longer than the width widens the whole table.
  const std::string wide = "." + std::string(12, 'W');
  ASSERT_EQ(rename_dimension_value(m_, d, field(".Costs").data(), 2, wide.data(), 13), 0);
  EXPECT_EQ(d->value_names.width, 13);
  EXPECT_EQ(d->long_labels.width, 13);
  EXPECT_EQ(find_member_by_value(d, wide.data(), 13, 1), 2);
  EXPECT_EQ(find_member_by_value(d, ".Costs", 6, 1), -1);
  EXPECT_EQ(find_member_by_value(d, ".Revenue", 8, 1), 1) << "the other names move with the table";
  EXPECT_EQ(d->fdb_dimension->long_width, 13);
}

// A rename replaces the VALUE item of the records that name the value: never a second item.
TEST_F(Upkeep, RenameInAttributesReplacesTheValueItem) {
  AttributeRecord* r = value_record(1, ".Sales");
  AttributeRecord* label = value_record(1, ".Sales", "LBLDM");
  AttributeRecord* other = value_record(2, ".Costs");
  rename_value_in_attributes(m_, account(), ".Sales", 6, ".Revenue", 8);
  for (AttributeRecord* renamed : {r, label}) {
    HostListRecord* list = host_list_record(renamed->list_id);
    EXPECT_EQ(list->item_count, 1);
    EXPECT_EQ(item_text("VALUE", list), ".Revenue");
  }
  EXPECT_EQ(item_text("VALUE", host_list_record(other->list_id)), ".Costs");
}

TEST_F(Upkeep, DropValueAttributesRenumbersTheMembersBehind) {
  value_record(0, "Total");
  AttributeRecord* dropped = value_record(1, ".Sales");
  value_record(2, ".Costs");
  value_record(2, ".Costs", "LBLDM");
  const int32_t dropped_list = dropped->list_id;
  HostListRecord* list = host_list_record(account()->attribute_list_id);
  EXPECT_EQ(drop_value_attributes(m_, account(), 1, ".Sales", 6), 0);
  EXPECT_EQ(host_list_record(dropped_list), nullptr) << "the dropped record's list is deleted";
  EXPECT_NE(host_list_find_name(list, "DIM1", 4), 0);
  EXPECT_EQ(host_list_find_name(list, "DIM3", 4), 0);
  EXPECT_NE(host_list_find_name(list, "DIM2", 4), 0) << "member 3's item now carries number 2";
  EXPECT_NE(host_list_find_name(list, "LBLDM2", 6), 0);
  EXPECT_EQ(host_list_find_name(list, "LBLDM3", 6), 0);
  m_->dimensions[1].attribute_list_id = 0;
  EXPECT_EQ(drop_value_attributes(m_, &m_->dimensions[1], 0, "NORTH", 5), -1);
}

TEST_F(Upkeep, RemoveAComputedMemberAndGrowTheArrays) {
  DimensionRecord* d = account();
  // .Costs becomes a computed value, with two cached cells: one on it, one on .Sales.
  d->computed = static_cast<int32_t*>(ymalloc(m_->pool, sizeof(int32_t)));
  d->computed[0] = 2;
  d->computed_count = 1;
  FdbHandle* fdb = m_->fdb;
  ComputedCellRecord* previous = nullptr;
  for (int32_t member : {2, 1}) {
    auto* e = static_cast<ComputedCellRecord*>(ymalloc(fdb->pool, computed_cell_size(3), kYmZero));
    e->flags = kCellComputed;
    e->key[0] = member;
    e->value = member;
    (previous ? previous->next : reinterpret_cast<ComputedCellRecord*&>(fdb->computed_head)) = e;
    previous = e;
  }
  fdb->computed_tail = previous;
  Args is_computed{num(make_list({{"ACCOUNT", ".Costs"}})), out_text()};
  ASSERT_EQ(call("_IS_COMPUTED_", is_computed), 0);
  EXPECT_EQ(is_computed[1].text, "Y");
  // The two cells count as computed in the current request.
  for (auto* e = static_cast<ComputedCellRecord*>(fdb->computed_head); e != nullptr; e = e->next)
    e->generation = fdb->computed_generation;
  // Both cells are found, and so remembered as found lately.
  const int32_t on_costs[3] = {2, 0, 0}, on_sales[3] = {1, 0, 0};
  ASSERT_NE(find_computed_cell(m_, on_costs), nullptr);
  ASSERT_NE(find_computed_cell(m_, on_sales), nullptr);
  ASSERT_EQ(delete_dimension_member(m_, d, ".Costs", 6, 2), 0);
  EXPECT_EQ(find_computed_cell(m_, on_costs), nullptr) << "a freed cell is not found again";
  ASSERT_NE(find_computed_cell(m_, on_sales), nullptr);
  EXPECT_EQ(find_computed_cell(m_, on_sales)->value, 1);
  EXPECT_EQ(d->member_count, 2);
  EXPECT_EQ(d->computed_count, 0);
  EXPECT_EQ(find_member_by_value(d, ".Costs", 6, 1), -1);
  EXPECT_EQ(find_member_by_id(d, "C", 1, 1), -1);
  EXPECT_EQ(find_member_by_id(d, "S", 1, 1), 1);
  auto* head = static_cast<ComputedCellRecord*>(fdb->computed_head);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->key[0], 1);
  EXPECT_EQ(head->next, nullptr) << "the cell on the removed member is gone";

  d->member_count = 3;
  ASSERT_EQ(grow_member_arrays(m_, d, 2, 1), 0);
  EXPECT_EQ(d->levels[2], 1);
  EXPECT_EQ(d->added_flags[2], 1);
  EXPECT_EQ(d->value_attributes[2], nullptr);
  EXPECT_EQ(d->levels[1], 1) << "the old entries are kept";
  d->member_count = 2;
}

TEST_F(Upkeep, ManyCachedCellsAreFoundAgainUntilTheirMemberGoes) {
  // More cells than the table of the cache's entries starts with: it grows, and every cell made is
  // found again with its own value, before and after the removal of a member renumbers the cache.
  constexpr int32_t kCells = 9000;
  auto key_of = [](int32_t i) { return std::array<int32_t, 3>{i % 3, i / 3, 1}; };
  for (int32_t i = 0; i < kCells; ++i)
    ASSERT_NE(cache_computed_cell(m_, key_of(i).data(), nullptr, i, false, false), nullptr) << i;
  // A second entry of a key is chained, and the first one still answers.
  ASSERT_NE(cache_computed_cell(m_, key_of(5).data(), nullptr, -1, false, false), nullptr);
  for (int32_t i = 0; i < kCells; ++i) {
    const ComputedCellRecord* cell = find_computed_cell(m_, key_of(i).data());
    ASSERT_NE(cell, nullptr) << i;
    EXPECT_EQ(cell->value, i);
  }
  ASSERT_EQ(delete_dimension_member(m_, account(), ".Sales", 6, 1), 0);
  for (int32_t i = 0; i < kCells; ++i) {
    std::array<int32_t, 3> key = key_of(i);
    if (key[0] == 1) continue;
    if (key[0] == 2) key[0] = 1;
    const ComputedCellRecord* cell = find_computed_cell(m_, key.data());
    ASSERT_NE(cell, nullptr) << i;
    EXPECT_EQ(cell->value, i) << "the cell keeps its value under its new number";
  }
  const std::array<int32_t, 3> past{2, 0, 1};
  EXPECT_EQ(find_computed_cell(m_, past.data()), nullptr) << "no cell answers for a number now unused";
}

TEST_F(Upkeep, AxisCombinations) {
  // Rows: ACCOUNT (Total chosen); ORG restricts the rows to NORTH and SOUTH, CUR (held) to EUR.
  ASSERT_EQ(collect_axis_combinations(m_, 1), 0);
  EXPECT_EQ(m_->row_combination_count, 1) << "one row: Total, which holds a cell";
  ASSERT_EQ(collect_axis_combinations(m_, 2), 0);
  EXPECT_EQ(m_->column_combination_count, 1) << "one column: NORTH (Total has no cell in SOUTH, EUR)";
  // Every displayed dimension on rows: the column axis collects nothing.
  m_->row_dimension_count = static_cast<int16_t>(m_->displayed_dimension_count);
  m_->column_combination_count = 0;
  EXPECT_EQ(collect_axis_combinations(m_, 2), 0);
  EXPECT_EQ(m_->column_combination_count, 0);
  m_->row_dimension_count = 1;
}

TEST_F(Upkeep, ReleaseForgetsLayoutAndEverythingBuilt) {
  m_->row_combinations = reinterpret_cast<int32_t*>(0x10);
  m_->row_combination_count = 4;
  ASSERT_EQ(build_full_header_tree(m_, kRowAxis), 0);
  ASSERT_NE(m_->row_header_tree, nullptr);
  const int32_t account_list = account()->attribute_list_id;
  const int32_t level_list = account()->level_attributes[0].list_id;
  release_table(m_);
  EXPECT_EQ(m_->row_combinations, nullptr);
  EXPECT_EQ(m_->row_combination_count, 0);
  EXPECT_EQ(m_->row_header_tree, nullptr);
  EXPECT_EQ(m_->fdb, nullptr);
  EXPECT_EQ(m_->entry, nullptr);
  EXPECT_EQ(m_->dimensions, nullptr);
  EXPECT_EQ(m_->dimension_count, 0);
  EXPECT_EQ(host_list_record(account_list), nullptr);
  EXPECT_EQ(host_list_record(level_list), nullptr);
  EXPECT_TRUE(list_items(item_list("DIMENSIONS")).empty());
  EXPECT_EQ(table(), "");
}

}  // namespace
}  // namespace model_test

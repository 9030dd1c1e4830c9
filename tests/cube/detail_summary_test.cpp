// The detail data summary behind explodes: a where-filtered data set summarised in memory, every
// cell and total compared with a roll-up of the selected raw rows, under descending and formatted
// orders, with classes seeded from a parent database and the observation class.
#include "cube/database/detail_summary.h"

#include <cmath>
#include <cstring>
#include <random>

#include "cube_fixture.h"
#include "voqhost/message_ids.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// One decimal gives each price in detail_rows a text of its own, so formatting merges no values
// here, yet the texts sort differently from the numbers.
std::string fixed1(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// The columns stand in the order in which detail_rows fills a row, and the tests pick values by
// that position: r[0] is REGION and r[4] is AMOUNT. A column moved here must move there as well.
const std::vector<Column> kColumns = {{"REGION", true, 6},          {"CHANNEL", true, 6}, {"YEAR"},
                                      {"PRICE", "F", 6, 1, fixed1}, {"AMOUNT"},           {"W"}};

// The same seed gives the same rows on every run: the generator's sequence is fixed by the
// standard, and the braces in push_back evaluate their draws from left to right. An added or
// reordered draw changes the rows after it.
std::vector<Row> detail_rows(const std::vector<const char*>& regions, int n, unsigned seed) {
  std::mt19937 rng(seed);
  const char* channels[] = {"Web", "Store", "Phone"};
  const double prices[] = {0.5, 1.5, 2.0, 9.5, 10.5};
  std::vector<Row> rows;
  for (int i = 0; i < n; ++i) {
    // About one amount in ten is missing. The others run from -10 to 89.75 in quarters, which
    // binary holds exactly, so plain sums of them carry no rounding error.
    const double amount = rng() % 10 == 0 ? NAN : static_cast<double>(rng() % 400) / 4 - 10;
    const double w = rng() % 12 == 0 ? NAN : rng() % 9 == 0 ? 0.0 : static_cast<double>(1 + rng() % 3);
    rows.push_back({Value::str(regions[rng() % regions.size()]), Value::str(channels[rng() % 3]),
                    Value::num(2010 + static_cast<double>(rng() % 12)), Value::num(prices[rng() % 5]),
                    Value::num(amount), Value::num(w)});
  }
  return rows;
}

// A detail request over the classes (name, order), summarising the variables.
struct DetailRequest {
  std::vector<std::string> names;
  std::vector<int32_t> orders;
  std::vector<ZellVariableRecord> variables;
  std::string class_names;
  ZellHierarchyRecord nway{};
  // The request points into the other members, so a DetailRequest must stay where it was built: a
  // copy would still point into the first object's vectors and its nway.
  SummaryRequest request;

  DetailRequest(DataSet* ds, const std::vector<std::pair<std::string, int32_t>>& classes,
                const std::vector<VariableSpec>& specs) {
    for (const auto& [name, order] : classes) {
      names.push_back(name);
      orders.push_back(order);
      class_names += host_name8(name);
    }
    for (const VariableSpec& s : specs) {
      ZellVariableRecord v{};
      std::memset(v.name, 0, 32);
      std::memset(v.weight_name, 0, 32);
      vzstmov(v.name, 8, s.name.data(), static_cast<int>(s.name.size()));
      vzstmov(v.weight_name, 8, s.weight.data(), static_cast<int>(s.weight.size()));
      v.statistic_mask = s.mask;
      variables.push_back(v);
    }
    // The pointers are taken only after both loops, since a later push_back or += could move the
    // storage that an earlier data() pointed to.
    vzstmov(nway.name, 32, "NWAY", 4);
    nway.class_count = static_cast<int32_t>(names.size());
    nway.class_names = class_names.data();
    request.data_set = ds;
    request.class_count = nway.class_count;
    request.hierarchy_count = 1;
    request.hierarchies = &nway;
    request.orders = orders.data();
    request.variable_count = static_cast<int32_t>(variables.size());
    request.variables = variables.data();
    request.stamp = 77;
  }
};

// Holds the database that summarise_detail_data makes. A test that wants a second one closes
// detail_ and nulls it first; TearDown closes what is left before the base fixture is torn down.
class DetailSummaryTest : public CubeTest {
 protected:
  void TearDown() override {
    close_zell_database(detail_);
    CubeTest::TearDown();
  }
  DataSet* open_detail(const std::string& text) {
    const std::string name = lib(text);
    return open_data_set(name.data(), static_cast<int32_t>(name.size()), 1, 8);
  }
  ZellDatabase* detail_ = nullptr;
  CellSet* cells_ = nullptr;
};

TEST_F(DetailSummaryTest, WhereFilteredDetailGivesEveryCellAndEveryTotal) {
  const std::vector<Row> rows = detail_rows({"North", "South", "East", "West"}, 900, 3);
  write_data_set("DETAIL", kColumns, rows);
  // The same selection, computed here from the rows.
  std::vector<Row> selected;
  // The limit is strict, as in the where clause: a draw of 120 gives 120 / 4 - 10 = 20 and is
  // dropped, while 121 gives 20.25 and is kept.
  for (const Row& r : rows)
    if (!std::isnan(r[4].number) && r[4].number > 20 && r[0].text != "West") selected.push_back(r);
  const std::vector<VariableSpec> variables = {{"AMOUNT", kBaseAll, "W"}, {"PRICE", kBaseN | kBaseMin, ""}};

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int32_t>> classes;
    std::vector<std::string> first_values;  // of the first class, in display order
  };
  // Total comes last whichever way a class is sorted. West is missing from the expected regions
  // because the where clause drops its rows, and a class lists only values that the selected rows
  // hold.
  const Case cases[] = {
      {"descending formatted and unformatted",
       {{"REGION", kOrderDescendingFormatted},
        {"YEAR", kOrderDescendingUnformatted},
        {"CHANNEL", kOrderData}},
       {"South", "North", "East", "Total"}},
      {"formatted numeric class first",
       {{"PRICE", kOrderAscendingFormatted}, {"REGION", kOrderAscendingUnformatted}},
       {"0.5", "1.5", "10.5", "2.0", "9.5", "Total"}},  // by text
      {"one class, descending raw values",
       {{"PRICE", kOrderDescendingUnformatted}},
       {"10.5", "9.5", "2.0", "1.5", "0.5", "Total"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet* ds = open_detail("DETAIL(where=(AMOUNT > 20 and region ^= 'West'))");
    ASSERT_NE(ds, nullptr) << messages_->dump();
    DetailRequest r(ds, c.classes, variables);
    // Null on the first pass, the previous case's database later. Resetting the pointer keeps
    // TearDown from closing the same database twice if this case stops at a failed assertion.
    close_zell_database(detail_);
    detail_ = nullptr;
    ASSERT_EQ(summarise_detail_data(&r.request, &detail_, &cells_), 0) << messages_->dump();
    // Closed before the checks, so the cells and class values below have to come from memory and
    // not from the data set.
    yoclose(ds, 0);
    ASSERT_NE(detail_, nullptr);
    EXPECT_EQ(detail_->first_cell_set, cells_);
    EXPECT_EQ(detail_->last_cell_set, cells_);
    EXPECT_NE(cells_->flags & kCellSetTotals, 0u);
    EXPECT_EQ(detail_->header.version, kZellVersionPrivate);
    EXPECT_EQ(detail_->header.owner_stamp, 77);
    // Eight statistics of AMOUNT from kBaseAll, and N and MIN of PRICE.
    EXPECT_EQ(detail_->header.statistic_count, 8 + 2);
    EXPECT_EQ(class_values(detail_->class_array[0]), c.first_values);
    // The caller's variable records are left as they were.
    EXPECT_EQ(r.variables[0].variable_statistic_count, 0);
    expect_cells_equal(reference_rollup(kColumns, selected, r.names, variables, true),
                       cell_set_texts(detail_, cells_, r.names));
  }
}

TEST_F(DetailSummaryTest, SeededClassesKeepTheParentsNumbersAndOrder) {
  write_data_set("PARENTD", kColumns, detail_rows({"North", "South", "East", "West"}, 200, 9));
  MemberSpec spec;
  spec.classes = {{"REGION", kOrderDescendingUnformatted}, {"CHANNEL", kOrderAscendingFormatted}};
  spec.variables = {{"AMOUNT", kBaseN | kBaseSum, ""}};
  ASSERT_EQ(write_member("PARENT", "PARENTD", spec), 0);
  ASSERT_EQ(open("PARENT"), 0);
  ZellClassRecord* parent_region = db_->class_array[0];
  ASSERT_EQ(class_values(parent_region),
            (std::vector<std::string>{"West", "South", "North", "East", "Total"}));

  // The detail data lacks South and West and holds two regions the parent never saw.
  const std::vector<Row> rows = detail_rows({"North", "East", "Alpha", "Zulu"}, 300, 4);
  write_data_set("DETAIL", kColumns, rows);
  DataSet* ds = open_detail("DETAIL");
  ASSERT_NE(ds, nullptr);
  const std::vector<VariableSpec> variables = {{"AMOUNT", kBaseN | kBaseSum | kBaseNmiss, ""}};
  DetailRequest r(ds, {{"YEAR", kOrderAscendingUnformatted}, {"REGION", kOrderAscendingUnformatted}},
                  variables);
  // REGION is the parent's first class but the request's second, so a seed cannot be matched by
  // its position. The request also asks for ascending order, which the parent's descending order
  // overrides.
  ZellClassRecord* seeds[] = {parent_region};
  r.request.seed_classes = seeds;
  r.request.seed_class_count = 1;
  ASSERT_EQ(summarise_detail_data(&r.request, &detail_, &cells_), 0) << messages_->dump();
  yoclose(ds, 0);

  // Parent values first at their numbers, in the parent's (descending) order; new values follow.
  const ZellClassRecord* region = detail_->class_array[1];
  // The numbers run West 0, South 1, North 2, East 3, Zulu 4, Alpha 5 and Total 6. The new values
  // sort descending among themselves but are not merged with the parent's, whose numbers would
  // shift.
  EXPECT_EQ(class_values(region),
            (std::vector<std::string>{"West", "South", "North", "East", "Zulu", "Alpha", "Total"}));
  EXPECT_EQ(region->order, kOrderDescendingUnformatted);
  EXPECT_EQ(region->raw_kept, 0);
  EXPECT_EQ(region->raw_values, nullptr);
  expect_cells_equal(reference_rollup(kColumns, rows, r.names, variables, true),
                     cell_set_texts(detail_, cells_, r.names));
  // West and South, absent from the detail data, have no cell.
  for (const CellEntry* e = cells_->first_entry; e != nullptr; e = e->next) EXPECT_GE(cells_->keys(e)[1], 2);
}

TEST_F(DetailSummaryTest, ObservationClassAnywhereAndAnEmptySelection) {
  const std::vector<Row> rows = detail_rows({"North", "South"}, 12, 1);
  write_data_set("DETAIL", kColumns, rows);
  DataSet* ds = open_detail("DETAIL");
  DetailRequest r(
      ds,
      {{"REGION", kOrderAscendingFormatted}, {"__OBS__", kOrderData}, {"CHANNEL", kOrderAscendingFormatted}},
      {{"AMOUNT", kBaseN | kBaseSum, ""}});
  // The index of __OBS__ in the class list, counted from 0. No column has that name; its values
  // are the observation numbers.
  r.request.observation_class = 1;
  ASSERT_EQ(summarise_detail_data(&r.request, &detail_, &cells_), 0) << messages_->dump();
  yoclose(ds, 0);
  const ZellClassRecord* obs = detail_->class_array[1];
  // Twelve observations and the Total. Each value takes 8 bytes, right-aligned, so the first 16
  // bytes hold the values 1 and 2.
  ASSERT_EQ(obs->value_count, 13);
  EXPECT_EQ(std::string(obs->values, 16), "       1       2");
  EXPECT_EQ(obs->order, kOrderData);
  // Every observation has its own cell.
  const int32_t region_total = detail_->class_array[0]->value_count - 1;
  const int32_t channel_total = detail_->class_array[2]->value_count - 1;
  int64_t nway = 0;
  for (const CellEntry* e = cells_->first_entry; e != nullptr; e = e->next) {
    const int32_t* k = cells_->keys(e);
    // Counts the cells in which no class stands at its total, the last value number. Each row has
    // one region, one observation number and one channel, so 12 rows must give 12 such cells.
    nway += k[0] != region_total && k[1] != obs->value_count - 1 && k[2] != channel_total ? 1 : 0;
  }
  EXPECT_EQ(nway, 12);

  // The pointer must be null before the failing call, or the check that no database was returned
  // would see the old one.
  close_zell_database(detail_);
  detail_ = nullptr;
  // The years run from 2010 to 2021, so this selects no rows. The caller still has to close the
  // data set after the failure.
  ds = open_detail("DETAIL(where=(YEAR < 0))");
  DetailRequest none(ds, {{"REGION", kOrderAscendingFormatted}}, {{"AMOUNT", kBaseSum, ""}});
  messages_->clear();
  EXPECT_EQ(summarise_detail_data(&none.request, &detail_, &cells_), -1);
  EXPECT_TRUE(messages_->has(msg584::kNoObservations));
  EXPECT_EQ(detail_, nullptr);
  yoclose(ds, 0);
  DetailRequest empty(nullptr, {}, {{"AMOUNT", kBaseSum, ""}});
  EXPECT_EQ(summarise_detail_data(&empty.request, &detail_, &cells_), -1);
}

}  // namespace

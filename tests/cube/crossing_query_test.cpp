// The crossing query against a brute-force roll-up of the raw rows: the hierarchy chosen,
// selections, totals by the combination rule, and the listing of combinations.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>

#include "cube/database/cell_statistics.h"
#include "cube/statistics/derived_statistics.h"
#include "cube_fixture.h"
#include "voqhost/message_ids.h"
#include "voqhost/strings.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

class CrossingQueryTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    columns_ = {{"A", true, 2}, {"B", true, 2},  {"C", true, 2},
                {"D", true, 2}, {"X", false, 8}, {"Y", false, 8}};
    std::mt19937 rng(11);
    for (int i = 0; i < 1500; ++i) {
      auto pick = [&](int n) { return Value::str(std::string(1, static_cast<char>('a' + rng() % n))); };
      const double x = rng() % 17 == 0 ? NAN : static_cast<double>(static_cast<int>(rng() % 1000) - 300) / 4;
      rows_.push_back(
          {pick(3), pick(5), pick(4), pick(6), Value::num(x), Value::num(static_cast<double>(rng() % 9))});
    }
    write_data_set("DATA", columns_, rows_);
    spec_.classes = {{"A", kOrderAscendingFormatted},
                     {"B", kOrderDescendingFormatted},
                     {"C", kOrderData},
                     {"D", kOrderAscendingFormatted}};
    // HA and HA2 have the same cells: the first stored wins the tie.
    spec_.hierarchies = {{"HABC", {"A", "B", "C"}}, {"HAB", {"B", "A"}}, {"HA", {"A"}}, {"HA2", {"A"}}};
    spec_.variables = {{"X", 0xff & ~kBaseSumwgt, ""}, {"Y", kBaseN | kBaseSum | kBaseMin | kBaseMax, ""}};
    ASSERT_EQ(write_member("Q", "DATA", spec_), 0) << messages_->dump();
    ASSERT_EQ(open("Q"), 0) << messages_->dump();
  }

  std::string names(const std::vector<std::string>& classes) {
    std::string s;
    for (const std::string& c : classes) s += host_name8(c);
    return s;
  }

  std::vector<Column> columns_;
  std::vector<Row> rows_;
  MemberSpec spec_;
};

TEST_F(CrossingQueryTest, SmallestCrossingHierarchyIsReadAndTotalsRollUp) {
  struct Case {
    std::vector<std::string> classes;
    const char* hierarchy;
  };
  const Case cases[] = {{{"A"}, "HA"},   {{"B"}, "HAB"},       {{"A", "B"}, "HAB"}, {{"C", "A"}, "HABC"},
                        {{"D"}, "NWAY"}, {{"B", "D"}, "NWAY"}, {{}, "HA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.classes));
    for (int totals = 0; totals < 2; ++totals) {
      messages_->clear();
      CellSet* cs = nullptr;
      ASSERT_EQ(query_cells(db_, static_cast<int32_t>(c.classes.size()), names(c.classes).data(), nullptr,
                            &cs, totals),
                0);
      const HostMessage* m = messages_->find(msg584::kHierarchyChosen);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->inserts.at(0), c.hierarchy);
      EXPECT_EQ(host_trim(db_->hierarchies[cs->chosen_hierarchy].name, 32), c.hierarchy);
      EXPECT_EQ((cs->flags & kCellSetTotals) != 0, totals == 1);
      expect_cells_equal(reference_rollup(columns_, rows_, c.classes, spec_.variables, totals == 1),
                         cell_set_texts(db_, cs, c.classes));
    }
  }
}

TEST_F(CrossingQueryTest, SelectionsRestrictCellsAndSteerTheHierarchy) {
  // A is requested; B is only selected, so it joins the key classes (HAB is read) but cells that
  // differ only in B roll together.
  const ZellClassRecord* a = db_->class_array[0];
  const ZellClassRecord* b = db_->class_array[1];
  const std::vector<std::string> a_values = class_values(a), b_values = class_values(b);
  std::vector<int32_t> a_selected = {0, 2}, b_selected = {1, 3, 4};
  std::vector<ClassSelection> selections(4);
  selections[0].count = 2;
  selections[0].values = a_selected.data();
  selections[1].count = 3;
  selections[1].values = b_selected.data();
  CellSet* cs = nullptr;
  ASSERT_EQ(query_cells(db_, 1, "A       ", selections.data(), &cs, 1), 0);
  EXPECT_EQ(host_trim(db_->hierarchies[cs->chosen_hierarchy].name, 32), "HAB");
  std::set<std::string> keep_a = {a_values[0], a_values[2]}, keep_b;
  for (int32_t v : b_selected) keep_b.insert(b_values[static_cast<std::size_t>(v)]);
  std::vector<Row> filtered;
  for (const Row& r : rows_)
    if (keep_a.count(r[0].text) && keep_b.count(r[1].text)) filtered.push_back(r);
  expect_cells_equal(reference_rollup(columns_, filtered, {"A"}, spec_.variables, true),
                     cell_set_texts(db_, cs, {"A"}));

  // Nothing survives: 584/86 and kZellNoCell; the set stays chained for release.
  std::vector<int32_t> none = {a->value_count - 1};
  selections[1].count = 0;
  selections[0].values = none.data();
  selections[0].count = 1;
  messages_->clear();
  ASSERT_EQ(query_cells(db_, 1, "A       ", selections.data(), &cs, 0), kZellNoCell);
  EXPECT_TRUE(messages_->has(msg584::kNoCell));
  EXPECT_EQ(db_->last_cell_set, cs);
  EXPECT_EQ(free_cell_set(cs), 0);
}

TEST_F(CrossingQueryTest, DatabaseWithoutTotalsFlagGetsNone) {
  close();
  std::ifstream in(member_path("Q"), std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  store_int32(reinterpret_cast<uint8_t*>(b.data()) + kZellPreambleLength + ZellHeaderOffsets::flags,
              kZellFlagPositionsStored | kZellFlagNoTotals);
  std::ofstream(member_path("Q"), std::ios::binary | std::ios::trunc)
      .write(b.data(), static_cast<std::streamsize>(b.size()));
  std::filesystem::remove(member_path("Q").string() + ".sum");  // edited by hand: no checksums
  ASSERT_EQ(open("Q"), 0);
  CellSet* cs = nullptr;
  ASSERT_EQ(query_cells(db_, 2, "A       B       ", nullptr, &cs, 1), 0);
  EXPECT_EQ(cs->flags & kCellSetTotals, 0u);
  expect_cells_equal(reference_rollup(columns_, rows_, {"A", "B"}, spec_.variables, false),
                     cell_set_texts(db_, cs, {"A", "B"}));
}

TEST_F(CrossingQueryTest, CombinationRuleTreatsTheMissingMarkByStatistic) {
  CellSet cs;
  const int32_t kinds[] = {kBaseNmiss, kBaseN, kBaseSum, kBaseMin, kBaseMax, kBaseUss};
  cs.statistic_kinds = kinds;
  cs.statistic_count = 6;
  const double m = kZellMissing;
  struct Case {
    double existing[6], incoming[6], expected[6];
  };
  const Case cases[] = {
      {{1, 2, m, m, m, m}, {1, 3, 5, 4, 4, 25}, {2, 5, 5, 4, 4, 25}},
      {{0, 2, 5, 4, 4, 25}, {1, 0, m, m, m, m}, {1, 2, 5, 4, 4, 25}},
      {{0, 2, 0, -5, 5, 50}, {1, 0, m, m, m, m}, {1, 2, 0, -5, 5, 50}},  // a sum of 0 stays a sum
      {{1, 0, m, m, m, m}, {0, 2, 0, 0, 0, 0}, {1, 2, 0, 0, 0, 0}},
      {{1, 0, m, m, m, m}, {1, 0, m, m, m, m}, {2, 0, m, m, m, m}},
      {{0, 2, 5, 4, 9, 25}, {0, 1, -2, -2, 3, 4}, {0, 3, 3, -2, 9, 29}},
  };
  for (const Case& c : cases) {
    double e[6];
    std::copy(std::begin(c.existing), std::end(c.existing), e);
    combine_statistics(&cs, e, c.incoming);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e[i], c.expected[i]) << i;
  }
}

TEST_F(CrossingQueryTest, ListingGivesDistinctRankCombinationsInOrder) {
  CellSet* cs = nullptr;
  ASSERT_EQ(query_cells(db_, 2, "A       B       ", nullptr, &cs, 1), 0);
  const ZellClassRecord* a = db_->class_array[0];
  const ZellClassRecord* b = db_->class_array[1];
  // Displayed: A's values in reverse (Total first), B's values 3, 1 and Total.
  std::vector<int32_t> a_shown, b_shown = {3, 1, b->value_count - 1};
  for (int32_t v = a->value_count - 1; v >= 0; --v) a_shown.push_back(v);
  std::vector<ClassSelection> s(2);
  s[0] = {static_cast<int32_t>(a_shown.size()), a_shown.data(), a->value_count, nullptr, 1};
  s[1] = {3, b_shown.data(), b->value_count, nullptr, 0};
  const int32_t positions[] = {0, 1};
  std::set<std::pair<int32_t, int32_t>> expected;
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    const int32_t* k = cs->keys(e);
    auto ra = std::find(a_shown.begin(), a_shown.end(), k[0]);
    auto rb = std::find(b_shown.begin(), b_shown.end(), k[1]);
    if (ra != a_shown.end() && rb != b_shown.end())
      expected.insert(
          {static_cast<int32_t>(ra - a_shown.begin()), static_cast<int32_t>(rb - b_shown.begin())});
  }
  // The same list where the ranks span few numbers per cell (marked in a bitmap) and where B's
  // selection also names many values no cell holds (the numbers sorted).
  std::vector<int32_t> b_padded = b_shown;
  b_padded.resize(200000, b->value_count + 5);
  for (const std::vector<int32_t>* b_list : {&b_shown, &b_padded}) {
    s[1] = {static_cast<int32_t>(b_list->size()), b_list->data(), b->value_count, nullptr, 0};
    ASSERT_EQ(list_cell_combinations(cs, 2, positions, s.data(), 1), 0);
    ASSERT_EQ(cs->row_count, static_cast<int32_t>(expected.size())) << b_list->size();
    int32_t i = 0;
    for (const auto& [ra, rb] : expected) EXPECT_EQ(cs->row_combinations[i++], ra) << b_list->size();
  }
  EXPECT_EQ(list_cell_combinations(cs, 3, positions, s.data(), 1), 1);
  // A position whose selection finds no cell lists nothing and keeps the buffer.
  const int32_t capacity = cs->row_capacity;
  std::vector<int32_t> nothing = {b->value_count + 5};
  s[1] = {1, nothing.data(), b->value_count, nullptr, 0};
  ASSERT_EQ(list_cell_combinations(cs, 2, positions, s.data(), 1), 0);
  EXPECT_EQ(cs->row_count, 0);
  EXPECT_EQ(cs->row_capacity, capacity);
}

}  // namespace

namespace {

// A cell's derived statistics from the queried cells agree with the same statistics computed from
// the raw rows: mean and sample standard deviation of X, and N as a percentage of the total cell.
TEST_F(CrossingQueryTest, CellStatisticsFromQueriedCellsMatchTheRawRows) {
  CellSet* cs = nullptr;
  ASSERT_EQ(query_cells(db_, 1, "B       ", nullptr, &cs, 1), 0);
  const ZellClassRecord* b = db_->class_array[1];
  const std::vector<std::string> values = class_values(b);
  const int32_t total = b->value_count - 1;
  const uint32_t requested[] = {statistic_mask(kStatN) | statistic_mask(kStatAvg) | statistic_mask(kStatStd) |
                                    statistic_mask(kStatPctn),
                                0};
  double all = 0;
  for (const Row& r : rows_) all += std::isnan(r[4].number) ? 0 : 1;
  for (int32_t v = 0; v < total; ++v) {
    SCOPED_TRACE(values[static_cast<std::size_t>(v)]);
    double n = 0, sum = 0, squares = 0;
    for (const Row& r : rows_) {
      if (r[1].text != values[static_cast<std::size_t>(v)] || std::isnan(r[4].number)) continue;
      n += 1;
      sum += r[4].number;
    }
    const double mean = sum / n;
    for (const Row& r : rows_)
      if (r[1].text == values[static_cast<std::size_t>(v)] && !std::isnan(r[4].number))
        squares += (r[4].number - mean) * (r[4].number - mean);
    const int32_t key[] = {v};
    ASSERT_EQ(derive_cell_statistics(cs, key, requested, 0, total), 1);
    const double* out = db_->statistic_work;  // N, AVG, STD, PCTN in output order
    EXPECT_EQ(out[0], n);
    EXPECT_NEAR(out[1], mean, 1e-9);
    EXPECT_NEAR(out[2], std::sqrt(squares / (n - 1)), 1e-9);
    EXPECT_NEAR(out[3], 100 * n / all, 1e-9);
    // Without a percent base the percentage is missing.
    ASSERT_EQ(derive_cell_statistics(cs, key, requested, -1, -1), 1);
    EXPECT_EQ(db_->statistic_work[3], kZellMissing);
  }
  const int32_t absent[] = {b->value_count + 3};
  EXPECT_EQ(derive_cell_statistics(cs, absent, requested, 0, total), 0);
  // A computed-value cell carries no statistics.
  bool added = false;
  const int32_t computed_key[] = {b->value_count};
  CellEntry* computed = add_cell(cs, computed_key, &added);
  ASSERT_TRUE(added);
  computed->cell_flags = kCellComputed;
  EXPECT_EQ(derive_cell_statistics(cs, computed_key, requested, 0, total), 0);
}

}  // namespace

namespace {

// The cell of a key by a scan of the set's chain: what find_cell must answer, whichever index it
// reads.
const CellEntry* scanned_cell(const CellSet* cs, const std::vector<int32_t>& key) {
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next)
    if (std::equal(key.begin(), key.end(), cs->keys(e))) return e;
  return nullptr;
}

// Every key whose positions run from low to high (both included) finds the cell a scan of the chain
// finds; and the chain holds no cell outside those keys.
void expect_every_key_finds_the_scanned_cell(const CellSet* cs, const std::vector<int32_t>& low,
                                             const std::vector<int32_t>& high) {
  const auto n = static_cast<int32_t>(low.size());
  std::vector<int32_t> key = low;
  int64_t found = 0;
  for (;;) {
    const CellEntry* expected = scanned_cell(cs, key);
    ASSERT_EQ(find_cell(cs, key.data()), expected) << ::testing::PrintToString(key);
    found += expected != nullptr;
    int32_t j = n - 1;
    for (; j >= 0 && ++key[static_cast<std::size_t>(j)] > high[static_cast<std::size_t>(j)]; --j)
      key[static_cast<std::size_t>(j)] = low[static_cast<std::size_t>(j)];
    if (j < 0) break;
  }
  EXPECT_EQ(found, cs->cell_count);
}

// Every key over each position's values (one below and two above the stored range too) finds the
// cell the chain holds, before and after the direct index, and after the set changes under it.
TEST_F(CrossingQueryTest, DirectIndexFindsWhatTheChainHoldsAndIsDroppedWhenTheSetChanges) {
  const int32_t a_count = db_->class_array[0]->value_count, c_count = db_->class_array[2]->value_count;
  // A keeps values 0 and 2 only, so the ranks of the stored values skip one.
  std::vector<int32_t> a_selected = {0, 2};
  std::vector<ClassSelection> selections(4);
  selections[0].count = 2;
  selections[0].values = a_selected.data();
  struct Case {
    const char* names;
    std::vector<int32_t> counts;
    const ClassSelection* selections;
  };
  const Case cases[] = {{"C       A       ", {c_count, a_count}, selections.data()},
                        {"D       B       A       ",
                         {db_->class_array[3]->value_count, db_->class_array[1]->value_count, a_count},
                         nullptr},
                        {"A       ", {a_count}, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    const auto n = static_cast<int32_t>(c.counts.size());
    CellSet* cs = nullptr;
    ASSERT_EQ(query_cells(db_, n, c.names, c.selections, &cs, 1), 0);
    std::vector<int32_t> high;
    for (int32_t count : c.counts) high.push_back(count + 1);
    auto check_every_key = [&](const char* when) {
      SCOPED_TRACE(when);
      expect_every_key_finds_the_scanned_cell(cs, std::vector<int32_t>(static_cast<std::size_t>(n), -1),
                                              high);
    };
    // The query indexes a dense table's cells directly by their value numbers.
    ASSERT_NE(cs->direct_slots, nullptr);
    check_every_key("index of the query");
    index_cells_directly(cs);
    check_every_key("direct index");
    // A cell added under a value no cell held there yet.
    bool added = false;
    std::vector<int32_t> fresh(static_cast<std::size_t>(n), 0);
    fresh[0] = c.counts[0] + 1;
    ASSERT_NE(add_cell(cs, fresh.data(), &added), nullptr);
    ASSERT_TRUE(added);
    check_every_key("after a cell was added");
    // The cells filed again with the first key position moved up by one.
    index_cells_directly(cs);
    refile_cells(cs, [&](CellEntry* e) {
      cs->keys(e)[0] = std::min(cs->keys(e)[0] + 1, c.counts[0] + 1);
      return true;
    });
    check_every_key("after the cells were filed again");
  }
}

}  // namespace

namespace {

// Tables of many value combinations and few cells keep the hash index: the query, its totals and a
// look-up of every key agree with the rows' own sums and with a scan of the chain, for a table
// that is found directly and one that is not, in one database.
TEST_F(CubeTest, SparseAndDenseTablesRollUpAlike) {
  const std::vector<Column> columns = {{"P", true, 3}, {"Q", true, 3}, {"R", true, 3}, {"X", false, 8}};
  std::vector<Row> rows;
  std::mt19937 rng(5);
  auto pick = [&](int n) { return Value::str("v" + std::to_string(rng() % n)); };
  for (int i = 0; i < 300; ++i) {
    const double x = rng() % 13 == 0 ? NAN : static_cast<double>(static_cast<int>(rng() % 2000) - 700) / 8;
    rows.push_back({pick(40), pick(40), pick(3), Value::num(x)});
  }
  write_data_set("SPARSE", columns, rows);
  MemberSpec spec;
  spec.classes = {{"P", kOrderAscendingFormatted}, {"Q", kOrderData}, {"R", kOrderAscendingFormatted}};
  spec.hierarchies = {{"HPR", {"P", "R"}}};
  spec.variables = {{"X", 0xff & ~kBaseSumwgt, ""}};
  ASSERT_EQ(write_member("S", "SPARSE", spec), 0) << messages_->dump();
  ASSERT_EQ(open("S"), 0) << messages_->dump();
  struct Case {
    std::vector<std::string> classes;
    bool direct;
  };
  // P x Q x R: 41 x 41 x 4 combinations over at most 300 stored cells; P x R: 41 x 4.
  const Case cases[] = {
      {{"P", "Q", "R"}, false}, {{"R", "Q", "P"}, false}, {{"P", "R"}, true}, {{"R"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.classes));
    std::string names;
    for (const std::string& name : c.classes) names += host_name8(name);
    const auto n = static_cast<int32_t>(c.classes.size());
    for (int totals = 0; totals < 2; ++totals) {
      CellSet* cs = nullptr;
      ASSERT_EQ(query_cells(db_, n, names.data(), nullptr, &cs, totals), 0);
      EXPECT_EQ(cs->direct_slots != nullptr, c.direct);
      expect_cells_equal(reference_rollup(columns, rows, c.classes, spec.variables, totals == 1),
                         cell_set_texts(db_, cs, c.classes));
      std::vector<int32_t> last;
      for (const std::string& name : c.classes)
        last.push_back(find_zell_class(db_, host_name8(name).data(), nullptr)->value_count - 1);
      auto check_every_key = [&] {
        expect_every_key_finds_the_scanned_cell(cs, std::vector<int32_t>(static_cast<std::size_t>(n), 0),
                                                last);
      };
      check_every_key();
      // Filed again as they stand, straight after the query: every cell stays.
      const int64_t cells = cs->cell_count;
      refile_cells(cs, [](CellEntry*) { return true; });
      EXPECT_EQ(cs->cell_count, cells);
      check_every_key();
      expect_cells_equal(reference_rollup(columns, rows, c.classes, spec.variables, totals == 1),
                         cell_set_texts(db_, cs, c.classes));
      free_cell_set(cs);
    }
  }
}

}  // namespace

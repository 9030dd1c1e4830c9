// Sorted runs of cells (cell_runs.h) against a std::map, and the trie written straight to its
// streams from sorted cells (SortedTrieWriter), read back through the engine's own lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "cell_runs.h"
#include "engine_test_support.h"
#include "stored_trie_support.h"
#include "voqhost/catalog.h"

namespace {

using engine_test::Key;

struct RunsCase {
  const char* name;
  std::vector<int32_t> counts;  // member count per key position
  size_t budget_bytes;          // the arena's: a block is a quarter of it
  int contributions;
  int32_t set_bits = 0;  // set in every member: bits that never differ between keys
};

class CellRunsTest : public ::testing::TestWithParam<RunsCase> {};

// Adds the contributions through `lanes` lanes, each a contiguous share of them in order.
void add_in_lanes(CellRuns& runs, const std::vector<std::pair<Key, double>>& contributions) {
  const size_t lanes = size_t(runs.lanes());
  for (size_t i = 0; i < contributions.size(); ++i) {
    size_t lane = i * lanes / contributions.size();
    ASSERT_TRUE(runs.lane(int(lane)).add(contributions[i].first.data(), contributions[i].second));
  }
}

TEST_P(CellRunsTest, ReadsEveryCellOnceInKeyOrderWithItsSum) {
  const RunsCase& c = GetParam();
  engine_test::Handle owner(int32_t(c.counts.size()));
  SwapEntryCounts before = engine_swap_entry_counts();
  std::mt19937 rng(7);
  std::map<Key, double> expected;
  std::vector<std::pair<Key, double>> contributions;
  for (int i = 0; i < c.contributions; ++i) {
    Key k(c.counts.size());
    // Few distinct keys per position, so that keys repeat within and across runs.
    for (size_t p = 0; p < k.size(); ++p) {
      int32_t n = c.counts[p];
      k[p] = (rng() % 4 == 0 ? n - 1 : int32_t(rng() % uint32_t(std::min(n, 3)))) | c.set_bits;
    }
    double v = double(int(rng() % 201) - 100) / 8;  // exact sums in any order
    expected[k] += v;
    contributions.emplace_back(k, v);
  }
  auto expect_expected = [&](auto&& next, const std::string& what) {
    Key got(c.counts.size());
    double v = 0;
    auto it = expected.begin();
    while (next(got.data(), &v)) {
      ASSERT_NE(it, expected.end()) << what << ": more cells than keys";
      ASSERT_EQ(got, it->first) << what;
      EXPECT_EQ(v, it->second) << what;
      ++it;
    }
    EXPECT_EQ(it, expected.end()) << what << ": cells missing";
  };
  {
    // Runs stay in memory while the arena has spare blocks, then go to the catalog.
    RunArena arena(c.budget_bytes);
    CellRuns runs(owner.get(), c.counts, arena);
    for (const auto& [k, v] : contributions) runs.add(k.data(), v);
    // A member outside its position's count is refused, not packed into its neighbours' bits.
    Key outside(c.counts.size(), 0);
    outside.back() = c.counts.back();
    EXPECT_FALSE(runs.add(outside.data(), 1));
    outside.back() = -1;
    EXPECT_FALSE(runs.add(outside.data(), 1));
    runs.finish();
    expect_expected([&](int32_t* k, double* v) { return runs.next(k, v); }, "one reader");
    int32_t k[32];
    double v;
    EXPECT_FALSE(runs.next(k, &v));
    const size_t block_records = arena.block_words() / (runs.key_words() + 1);
    const size_t blocks = (size_t(c.contributions) + block_records - 1) / block_records;
    EXPECT_EQ(runs.runs_written() > 0, blocks > arena.spare_blocks());
  }
  // Three lanes, each a third of the contributions in order, read back whole and through key
  // ranges. With values of many significant bits every cell must be bit-identical however the
  // runs are split for reading.
  std::uniform_real_distribution<double> real(-100, 100);
  for (auto& contribution : contributions) contribution.second = real(rng);
  auto cells_of = [&](int parts) {
    RunArena arena(c.budget_bytes);
    CellRuns runs(owner.get(), c.counts, arena, 3);
    add_in_lanes(runs, contributions);
    std::vector<std::pair<Key, double>> cells;
    Key k(c.counts.size());
    double v;
    if (parts == 0) {
      while (runs.next(k.data(), &v)) cells.emplace_back(k, v);
      return cells;
    }
    auto readers = runs.split(parts);
    EXPECT_LE(readers.size(), size_t(parts));
    for (auto& reader : readers)
      while (reader->next(k.data(), &v)) cells.emplace_back(k, v);
    return cells;
  };
  auto whole = cells_of(0);
  EXPECT_EQ(whole.size(), expected.size());
  for (int parts : {1, 2, 5}) {
    auto split = cells_of(parts);
    ASSERT_EQ(split.size(), whole.size()) << parts;
    for (size_t i = 0; i < whole.size(); ++i) {
      ASSERT_EQ(split[i].first, whole[i].first) << parts;
      ASSERT_EQ(std::memcmp(&split[i].second, &whole[i].second, sizeof(double)), 0)
          << parts << " parts, cell " << i;
    }
  }
  SwapEntryCounts after = engine_swap_entry_counts();
  EXPECT_EQ(after.opened - before.opened, after.closed - before.closed) << "a run entry was left open";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CellRunsTest,
    ::testing::Values(RunsCase{"OneWordInMemory", {2658, 51, 337, 501, 41}, 1 << 22, 3000},
                      RunsCase{"OneWordManyRuns", {2658, 51, 337, 501, 41}, 4096, 3000},
                      RunsCase{"OneWordManyRunsLarge", {2658, 51, 337, 501, 41}, 1 << 18, 60000},
                      RunsCase{"OneMemberPositions", {1, 1, 7}, 4096, 500},
                      RunsCase{"TwoWordsManyRuns", {1 << 30, 1 << 30, 1 << 20, 5}, 4096, 2000},
                      RunsCase{"TwoWordsInMemory", {1 << 30, 1 << 30, 1 << 20, 5}, 1 << 22, 2000},
                      RunsCase{"NineWords", std::vector<int32_t>(18, INT32_MAX), 4096, 400},
                      // Blocks of thousands of records whose keys share set bits inside the digits
                      // that the sort passes over.
                      RunsCase{"SetBitsAmongVaryingOnes", {64, 64, 64, 64, 64}, 1 << 22, 40000, 36}),
    [](const auto& info) { return std::string(info.param.name); });

// A split by weight gives its ranges about equal sums of it. With the upper half of the keys weighing
// 15 times the lower, half of all the weight (8 n) is reached 14 / 15 of a half into the heavy keys:
// two ranges part at about 11 / 15 of the cells, where a split by cells parts at the middle. Every
// cell is read once either way.
TEST(CellRuns, SplitByWeightEvensOutTheWork) {
  engine_test::Handle owner(2);
  const int32_t n = 60000;
  auto first_range_cells = [&](const std::function<double(const int32_t*)>& weigh) {
    RunArena arena(1 << 22);
    CellRuns runs(owner.get(), {n, 1}, arena, 3);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t k[2] = {i, 0};
      EXPECT_TRUE(runs.lane(int(int64_t(i) * 3 / n)).add(k, 1.0));
    }
    auto readers = runs.split(2, 0, weigh);
    EXPECT_EQ(readers.size(), 2u);
    std::vector<size_t> cells;
    int32_t k[2];
    double v;
    for (auto& reader : readers) {
      cells.push_back(0);
      while (reader->next(k, &v)) ++cells.back();
    }
    EXPECT_EQ(cells[0] + cells[1], size_t(n));
    return cells[0];
  };
  EXPECT_NEAR(double(first_range_cells({})), n / 2.0, n / 50.0);
  EXPECT_NEAR(double(first_range_cells([&](const int32_t* k) { return k[0] < n / 2 ? 1.0 : 15.0; })),
              n * 11.0 / 15.0, n / 50.0);
}

// Ranges split by weight cover every cell once in key order and carry about equal weights: cells
// whose first member is below 16 weigh ten times the others. Each lane adds a key range in order, as
// the lanes of a pass do, so that a run's samples lie close. Runs in memory and on the catalog.
TEST(CellRuns, WeightedSplitBalancesTheRangesByWeight) {
  const std::vector<int32_t> counts{64, 200, 100};
  const auto weight = [](const int32_t* k) { return uint64_t(k[0] < 16 ? 10 : 1); };
  for (size_t budget : {size_t(1) << 24, size_t(1) << 20}) {
    SCOPED_TRACE(budget);
    engine_test::Handle owner(3);
    RunArena arena(budget);
    CellRuns runs(owner.get(), counts, arena, 3);
    std::mt19937 rng(5);
    std::map<Key, double> expected;
    std::vector<std::pair<Key, double>> contributions;
    for (int i = 0; i < 300000; ++i) {
      Key k{int32_t(rng() % 64), int32_t(rng() % 200), int32_t(rng() % 100)};
      const double v = double(int(rng() % 201) - 100) / 4;
      expected[k] += v;
      contributions.emplace_back(k, v);
    }
    std::sort(contributions.begin(), contributions.end());
    add_in_lanes(runs, contributions);
    uint64_t total = 0;
    for (const auto& [k, v] : expected) total += weight(k.data());
    const int parts = 6;
    auto readers = runs.split(parts, 0, [&](const int32_t* key) { return double(weight(key)); });
    ASSERT_EQ(readers.size(), size_t(parts));
    auto it = expected.begin();
    Key k(3);
    double v;
    for (auto& reader : readers) {
      uint64_t range_weight = 0;
      while (reader->next(k.data(), &v)) {
        ASSERT_NE(it, expected.end());
        ASSERT_EQ(k, it->first);
        EXPECT_EQ(v, it->second);
        range_weight += weight(k.data());
        ++it;
      }
      // A run is sampled every 1024 records: a range is off by a few samples at most.
      EXPECT_NEAR(double(range_weight), double(total) / parts, double(total) / parts * 0.1);
    }
    EXPECT_EQ(it, expected.end());
  }
}

TEST(CellRuns, AFailedRunWriteFailsWithAJump) {
  engine_test::Handle owner(2);
  engine_test::FailingIo io;
  engine_test::FailingIo::fail_write = kHostEntryDiskFull;
  bool jumped = false;
  {
    RunArena arena(64);
    CellRuns runs(owner.get(), {10, 10}, arena);
    try {
      for (int i = 0; i < 100; ++i) {
        int32_t k[2] = {i % 10, i / 10};
        runs.add(k, 1);
      }
    } catch (const HostJump&) {
      jumped = true;
    }
  }
  EXPECT_TRUE(jumped);
}

// Sorted cells written with SortedTrieWriter are found by lookups, absent keys are not, and the
// handle goes on taking ordinary insertions.
struct WriterCase {
  const char* name;
  int key_length;
  int cells;
  uint32_t spread;  // members per position
};

class SortedTrieWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P(SortedTrieWriterTest, LookupsFindWhatWasWritten) {
  const WriterCase& c = GetParam();
  engine_test::Handle h(c.key_length, 1, 0, 4);  // small stream buffers: the streams reach the entries
  std::mt19937 rng(11);
  std::map<Key, double> cells;
  while (int(cells.size()) < c.cells) {
    Key k(size_t(c.key_length));
    for (auto& m : k) m = int32_t(rng() % c.spread);
    cells[k] = double(cells.size()) + 0.5;
  }
  SortedTrieWriter writer(h.get());
  for (const auto& [k, v] : cells) writer.add(k.data(), &v);
  writer.finish();
  EXPECT_LT(h->pool->live_nodes, int64_t(c.spread) * 4) << "only the top-level list stays in memory";
  for (const auto& [k, v] : cells) {
    TrieItem* item = h.find(k);
    ASSERT_NE(item, nullptr) << "key " << k[0] << "," << k[1] << " lost";
    EXPECT_EQ(item->values[0], v);
  }
  Key absent(size_t(c.key_length), int32_t(c.spread));
  EXPECT_EQ(h.find(absent), nullptr);
  auto [stored, fresh] = h.insert(absent, -1);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(h.find(absent)->values[0], -1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SortedTrieWriterTest,
                         ::testing::Values(WriterCase{"TwoPositions", 2, 400, 40},
                                           WriterCase{"FivePositionsSparse", 5, 3000, 30},
                                           WriterCase{"FivePositionsDense", 5, 3000, 6},
                                           WriterCase{"OneCell", 4, 1, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SortedTrieWriter, ASavedTrieOpensWithEveryCell) {
  stored_test::Library lib;
  engine_test::Handle h(4, 1, 0, 4);
  std::mt19937 rng(5);
  std::map<Key, double> cells;
  while (cells.size() < 2000)
    cells[Key{int32_t(rng() % 20), int32_t(rng() % 9), int32_t(rng() % 300), int32_t(rng() % 5)}] =
        double(rng() % 1000);
  SortedTrieWriter writer(h.get());
  for (const auto& [k, v] : cells) writer.add(k.data(), &v);
  writer.finish();
  stored_test::Region r = stored_test::save(h, "sorted");
  stored_test::Stored s("sorted", 4, r, {});
  ASSERT_EQ(s.open_code(), 0);
  for (const auto& [k, v] : cells) {
    TrieItem* item = s.find(k);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->values[0], v);
  }
}

}  // namespace

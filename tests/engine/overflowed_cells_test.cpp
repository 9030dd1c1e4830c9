// Cells beyond a double: whatever way the engine writes a cell (saved from memory, swapped out, or
// handed over by a consolidation on one thread or several), a value that went beyond a double is
// stored as the host missing value, and the handle's count of such cells and its smallest key are
// those of the cells stored.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "consolidation_calls.h"
#include "stored_trie_support.h"
#include "voqhost/lists.h"

namespace {

using namespace consolidation_test;

std::vector<int> random_levels(std::mt19937& rng, int n, int depth) {
  std::vector<int> levels{0};
  for (int i = 1; i < n; ++i) {
    const int prev = levels.back();
    const int choice = int(rng() % 3);
    levels.push_back(choice == 0   ? std::min(prev + 1, depth - 1)
                     : choice == 1 ? prev
                                   : int(rng() % (prev + 1)));
  }
  return levels;
}

// Random hierarchies whose input holds a few cells of +-1e308, consolidated with budgets from tiny
// (every path swaps) to the default, on one thread and on four, then saved and read back: every
// stored value is finite or the host missing value, and the handle counted exactly the missing ones,
// naming the smallest.
TEST(OverflowedCells, TheCountIsThatOfTheMissingCellsStored) {
  std::mt19937 rng(6101);
  std::uniform_real_distribution<double> real(-1000, 1000);
  stored_test::Library library;
  MessageRecorder quiet;  // the consolidations' notes
  engine_set_min_lane_cells(8);
  const int previous = engine_set_consolidation_threads(1);
  int64_t counted = 0;
  for (int round = 0; round < 48; ++round) {
    Spec s;
    s.missing_value = kMissing;
    const int n_acc = 4 + int(rng() % 8), n_org = 4 + int(rng() % 12);
    s.dims = {DimensionSpec{"ACCOUNT", 'A', random_levels(rng, n_acc, 4)},
              DimensionSpec{"ORG", 'O', random_levels(rng, n_org, 4)},
              DimensionSpec{"PRODUCT", 'D', random_levels(rng, 10, 3)}};
    for (int i = 0; i < n_acc; ++i) s.dims[0].signs.push_back(rng() % 5 == 0 ? -1 : 1);
    s.account_position = 0;
    s.organization_position = 1;
    Cells input;
    const int n_cells = 50 + int(rng() % 700);
    for (int i = 0; i < n_cells; ++i) {
      Key k;
      for (const auto& d : s.dims) k.push_back(int(rng() % uint32_t(d.levels.size())));
      input[k] = rng() % 15 == 0 ? (rng() % 2 ? 1e308 : -1e308) : real(rng);
    }
    const int threads = round % 2 == 0 ? 1 : 4;
    engine_set_consolidation_threads(threads);
    const int64_t budget = round % 3 == 0 ? 0 : 40 + int(rng() % 300);
    engine_test::Handle h(3, 1, 0, budget > 0 ? 4 : 0);
    if (budget > 0) h->pool->node_budget = budget;
    for (const auto& [k, v] : input) h.insert(k, v);
    set_consolidation_fields(h.get(), s);
    Dimensions dims(s);
    FdbDimension* first = dims.first();
    ASSERT_EQ(
        engine_consolidate(h.get(), &first, dims.at(0), 0, 0, s.journal_position, 1, s.partner_position, 0,
                           nullptr, nullptr, kConsolidateIgnoreFruncon | kConsolidateNonOptimised, nullptr),
        0);
    const std::string member = "R" + std::to_string(round);
    int code = 0;
    const stored_test::Region region = stored_test::save(h, member, &code);
    ASSERT_EQ(code, 0);
    stored_test::Stored back(member, 3, region, {});
    ASSERT_EQ(back.open_code(), 0);
    int64_t missing = 0;
    Key smallest;
    for (const auto& [key, value] : engine_test::cells_of(back.get())) {
      if (std::isfinite(value)) continue;
      ASSERT_EQ(std::bit_cast<uint64_t>(value), kHostMissingBits) << "round " << round << ": " << value;
      if (missing++ == 0) smallest = key;  // the map walks the keys in order
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", threads " + std::to_string(threads) + ", budget " +
                 std::to_string(budget));
    EXPECT_EQ(h->overflowed_cells, missing);
    if (missing > 0) {
      ASSERT_NE(h->overflowed_key, nullptr);
      EXPECT_EQ(Key(h->overflowed_key, h->overflowed_key + 3), smallest);
    }
    counted += missing;
  }
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
  EXPECT_GT(counted, 100) << "the rounds reached totals beyond a double";
}

}  // namespace

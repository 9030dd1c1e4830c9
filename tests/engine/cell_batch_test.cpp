// engine_add_cells: a trie filled from batches of unordered cells holds the same cells, bit for bit,
// as one filled by an insert per row, whatever the memory limit (and so the number of runs).
// A cell the trie already holds gets the batch's sum for its key added once.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine_test_support.h"

namespace {

using engine_test::Handle;
using engine_test::Key;

struct BatchCase {
  const char* name;
  std::vector<int32_t> limits;
  int32_t memory_mb;  // 1: blocks of 4,096 rows, most runs on the temporary entry
  int rows;
  bool filled_before;  // the trie already holds cells: they are inserted, sums added to them
};

class CellBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(CellBatchTest, SameCellsAsAnInsertPerRow) {
  const BatchCase& c = GetParam();
  const int32_t kl = int32_t(c.limits.size());
  Handle by_row(kl), batched(kl, 1, c.memory_mb);
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> any(-1e6, 1e6);  // many significant bits: order shows
  auto draw_key = [&] {
    Key k(c.limits.size());
    for (size_t p = 0; p < k.size(); ++p) k[p] = int32_t(rng() % uint64_t(std::min(c.limits[p], 40)));
    return k;
  };
  auto add_by_row = [&](const Key& k, double v) {
    auto [item, made] = by_row.insert(k, v);
    if (!made) item->values[0] += v;
  };
  if (c.filled_before) {
    for (int i = 0; i < 500; ++i) {
      Key k = draw_key();
      double v = any(rng);
      add_by_row(k, v);
      auto [item, made] = batched.insert(k, v);
      if (!made) item->values[0] += v;
    }
  }
  // Cells already in the trie take the sum of the batch's values for their key, added once.
  const auto before = engine_test::cells_of(batched.get());
  const int64_t cells_before = int64_t(before.size());
  std::map<Key, double> batch_sums;
  std::vector<int32_t> keys;
  std::vector<double> values;
  auto flush = [&] {
    ASSERT_EQ(
        engine_add_cells(batched.get(), c.limits.data(), int32_t(values.size()), keys.data(), values.data()),
        0);
    keys.clear();
    values.clear();
  };
  for (int i = 0; i < c.rows; ++i) {
    Key k = draw_key();
    double v = any(rng);
    add_by_row(k, v);
    batch_sums[k] += v;
    keys.insert(keys.end(), k.begin(), k.end());
    values.push_back(v);
    if (values.size() == 777) flush();
  }
  flush();
  auto expected = engine_test::cells_of(by_row.get());
  if (c.filled_before) {
    expected = before;
    for (const auto& [k, v] : batch_sums) {
      auto at = expected.find(k);
      if (at == expected.end())
        expected[k] = v;
      else
        at->second += v;
    }
  }
  const int64_t made = engine_add_cells(batched.get(), c.limits.data(), 0, nullptr, nullptr);
  EXPECT_EQ(made, int64_t(expected.size()) - cells_before);
  EXPECT_EQ(batched->cell_batch, nullptr);
  // Found through the engine's own lookup, with the same bits.
  for (const auto& [k, v] : expected) {
    TrieItem* item = batched.find(k);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->values[0], v);
  }
  const auto got = engine_test::cells_of(batched.get());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellBatchTest,
    ::testing::Values(BatchCase{"FitsInOneBlock", {25, 400, 6, 10}, 256, 20000, false},
                      BatchCase{"ManyRunsOnTheTemporaryEntry", {25, 400, 6, 10}, 1, 120000, false},
                      BatchCase{"KeysOfTwoWords", {65535, 65535, 65535, 65535, 300}, 1, 60000, false},
                      BatchCase{"OnePosition", {1000}, 1, 30000, false},
                      BatchCase{"AddedToCellsAlreadyThere", {7, 9, 40}, 1, 60000, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CellBatch, RefusesMembersOutsideTheLimitsAndDiscardsAnOpenBatch) {
  Handle h(2);
  const int32_t limits[] = {3, 4};
  EXPECT_EQ(engine_add_cells(h.get(), limits, 0, nullptr, nullptr), 0) << "ending no batch adds nothing";
  const int32_t inside[] = {2, 3}, outside[] = {1, 4};
  const double one = 1;
  EXPECT_EQ(engine_add_cells(h.get(), limits, 1, inside, &one), 0);
  EXPECT_EQ(engine_add_cells(h.get(), limits, 1, outside, &one), -1);
  ASSERT_NE(h->cell_batch, nullptr);
  engine_reset(h.get());  // drops the open batch with the trie
  EXPECT_EQ(h->cell_batch, nullptr);
  EXPECT_EQ(engine_add_cells(h.get(), limits, 1, inside, &one), 0);
  EXPECT_EQ(engine_add_cells(h.get(), limits, 1, inside, &one), 0);
  EXPECT_EQ(engine_add_cells(h.get(), limits, 0, nullptr, nullptr), 1);
  ASSERT_NE(h.find({2, 3}), nullptr);
  EXPECT_EQ(h.find({2, 3})->values[0], 2.0);
  const int32_t zero_limit[] = {0, 4};
  Handle other(2);
  EXPECT_EQ(engine_add_cells(other.get(), zero_limit, 1, inside, &one), -1);
}

}  // namespace

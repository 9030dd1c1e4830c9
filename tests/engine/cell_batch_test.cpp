// engine_add_cells: a trie filled from batches of unordered cells holds the same cells, bit for bit,
// as one filled by an insert per row, whatever the memory limit (and so the number of runs).
// A cell the trie already holds gets the batch's sum for its key added once.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "consolidation_calls.h"
#include "engine_test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/parallel.h"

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

// A batch merged into an empty trie on the worker threads, its runs split into key ranges: the same
// cells, bit for bit, as the sums of the rows taken in order, and the same stored bytes as the merge
// on the calling thread alone. Few distinct members make every key recur in many runs and on both
// sides of the split points; a memory limit of 4 MB gives runs of 2,048 rows (split at keys sampled
// every 1,024 rows of a run), most of them on the temporary entry. On more than one thread every
// full block but the last is sorted on the worker threads while the adding goes on (handed): 4 MB
// gives blocks of 2,048 records of one-word keys and 1,365 of two-word keys, and 48 blocks kept in
// memory, the later ones on the temporary entry.
struct SplitCase {
  const char* name;
  std::vector<int32_t> limits;
  int32_t distinct;  // members drawn per position
  int32_t memory_mb;
  int rows;
  int threads;
  int64_t min_ranges;  // the key ranges the merge must be split into at least
  bool spills;         // runs go to the temporary entry
  int64_t handed;      // full blocks sorted on the worker threads
};

class CellBatchThreads : public ::testing::TestWithParam<SplitCase> {
 protected:
  void SetUp() override {
    split_records_ = engine_set_batch_split_records(0);
    threads_ = host_set_worker_threads(1);
  }
  void TearDown() override {
    engine_set_batch_split_records(split_records_);
    host_set_worker_threads(threads_);
  }
  int64_t split_records_ = 0;
  int threads_ = 0;
};

TEST_P(CellBatchThreads, SameCellsAndBytesAsOneThread) {
  const SplitCase& c = GetParam();
  const int32_t kl = int32_t(c.limits.size());
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  std::vector<int32_t> keys;
  std::vector<double> values;
  std::map<Key, double> expected;  // each key's values summed in row order
  for (int i = 0; i < c.rows; ++i) {
    Key k(c.limits.size());
    for (size_t p = 0; p < k.size(); ++p)
      k[p] = c.limits[p] - 1 - int32_t(rng() % uint64_t(std::min(c.limits[p], c.distinct)));
    const double v = any(rng);
    expected[k] += v;
    keys.insert(keys.end(), k.begin(), k.end());
    values.push_back(v);
  }
  std::vector<uint8_t> stored[2];
  for (int threads : {1, c.threads}) {
    SCOPED_TRACE(threads);
    host_set_worker_threads(threads);
    Handle h(kl, 1, c.memory_mb);
    engine_test::FailingIo io;  // counts the writes of runs to the temporary entry
    for (int from = 0; from < c.rows; from += 1000) {
      const int32_t n = int32_t(std::min(1000, c.rows - from));
      ASSERT_EQ(engine_add_cells(h.get(), c.limits.data(), n, keys.data() + size_t(from) * c.limits.size(),
                                 values.data() + from),
                0);
    }
    EXPECT_EQ(engine_test::FailingIo::writes.load() > 0, c.spills);
    EXPECT_EQ(engine_add_cells(h.get(), c.limits.data(), 0, nullptr, nullptr), int64_t(expected.size()));
    if (threads == 1)
      EXPECT_EQ(engine_last_batch_ranges(), 1);
    else
      EXPECT_GE(engine_last_batch_ranges(), c.min_ranges);
    EXPECT_EQ(engine_last_batch_handed_blocks(), threads == 1 ? 0 : c.handed);
    stored[threads > 1] = consolidation_test::stored_result(h.get());
    const auto got = engine_test::cells_of(h.get());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    for (const auto& [k, v] : expected) {
      TrieItem* item = h.find(k);
      ASSERT_NE(item, nullptr);
      ASSERT_EQ(item->values[0], v);
    }
  }
  EXPECT_TRUE(stored[0] == stored[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CellBatchThreads,
    ::testing::Values(SplitCase{"ManyRunsKeysInEveryRun", {25, 400, 6, 10}, 5, 4, 300000, 8, 8, true, 146},
                      SplitCase{"EveryKeyEqual", {25, 400, 6, 10}, 1, 4, 20000, 8, 1, false, 9},
                      SplitCase{"OneRunInMemory", {25, 400, 6, 10}, 40, 256, 4000, 4, 2, false, 0},
                      SplitCase{"MoreThreadsThanKeys", {3, 2}, 2, 4, 30000, 16, 2, false, 14},
                      SplitCase{
                          "KeysOfTwoWords", {65535, 65535, 65535, 65535, 300}, 6, 4, 200000, 8, 8, true, 146},
                      // 60 full blocks: the last is full when the batch ends, and is sorted then.
                      SplitCase{"BlocksThatFillExactly", {25, 400, 6, 10}, 40, 4, 60 * 2048, 8, 8, true, 59},
                      SplitCase{"OneBlockAndOneRow", {25, 400, 6, 10}, 40, 4, 2049, 2, 1, false, 1},
                      SplitCase{"OneRow", {25, 400, 6, 10}, 40, 4, 1, 8, 1, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A write of a run that fails on a worker thread fails the batch on the adding thread, with the
// code a failure on that thread gives, by a later add that fills a block (98 blocks, 48 kept); the
// batch is then dropped with its handed blocks, and the handle takes a new batch.
TEST_F(CellBatchThreads, AFailedWriteOfASortedBlockFailsTheBatch) {
  const std::vector<int32_t> limits = {25, 400, 6, 10};
  std::vector<int32_t> keys;
  std::vector<double> values;
  std::map<Key, double> expected;
  std::mt19937_64 rng(31);
  for (int i = 0; i < 200000; ++i) {
    Key k = {int32_t(rng() % 25), int32_t(rng() % 400), int32_t(rng() % 6), int32_t(rng() % 10)};
    keys.insert(keys.end(), k.begin(), k.end());
    values.push_back(double(i % 1000) / 8);
    expected[k] += values.back();
  }
  for (int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    host_set_worker_threads(threads);
    Handle h(4, 1, 4);
    engine_test::FailingIo io;
    engine_test::FailingIo::fail_write = kHostEntryDiskFull;
    int code = 0, from = 0;
    for (; from < 200000 && code == 0; from += 1000)
      code = host_guarded(h->error_jump, [&] {
        EXPECT_EQ(
            engine_add_cells(h.get(), limits.data(), 1000, &keys[size_t(from) * 4], &values[size_t(from)]),
            0);
      });
    EXPECT_EQ(code, kJumpWrite);
    EXPECT_LT(from, 200000) << "a full block's failed write fails a later add, not only the batch's end";
    EXPECT_GT(engine_test::FailingIo::writes.load(), 0);
    engine_reset(h.get());
    EXPECT_EQ(h->cell_batch, nullptr);
    engine_test::FailingIo::fail_write = 0;
    for (int at = 0; at < 200000; at += 1000)
      ASSERT_EQ(engine_add_cells(h.get(), limits.data(), 1000, &keys[size_t(at) * 4], &values[size_t(at)]),
                0);
    EXPECT_EQ(engine_add_cells(h.get(), limits.data(), 0, nullptr, nullptr), int64_t(expected.size()));
    EXPECT_TRUE(engine_test::cells_of(h.get()) == expected);
  }
}

}  // namespace

// The cells command's parallel steps against what one thread gives and against the values the test
// works out itself: the sort into member order, and the rows handed to the one writer in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cells_parallel.h"

namespace voq::cli {
namespace {

TEST(CellsThreads, CellsSortIntoTheirKeysOrderWhateverTheThreads) {
  struct Case {
    std::size_t cells;
    int32_t members;  // per dimension: few members make equal keys (and are counted into place), many
                      // keys too sparse to count
  };
  const Case kCases[] = {
      {0, 5},      {1, 5},      {2, 1},       {4095, 9},       {4097, 9}, {3 * 4096 + 5, 2},
      {40000, 30}, {40000, 70}, {3, 1 << 20}, {40000, 1 << 20}};
  std::mt19937 rng(7);
  const std::size_t k = 3;
  for (const Case& c : kCases) {
    std::vector<int32_t> keys(c.cells * k);
    for (int32_t& v : keys) v = int32_t(rng() % uint32_t(c.members));
    // The expected order: each cell's key tuple with its index, ordered as tuples.
    std::vector<std::tuple<int32_t, int32_t, int32_t, std::size_t>> tuples;
    for (std::size_t i = 0; i < c.cells; ++i)
      tuples.emplace_back(keys[i * k], keys[i * k + 1], keys[i * k + 2], i);
    std::sort(tuples.begin(), tuples.end());
    std::vector<uint32_t> expected;
    for (const auto& t : tuples) expected.push_back(uint32_t(std::get<3>(t)));
    const auto key_of = [&](std::size_t i) { return keys.data() + i * k; };
    for (std::size_t threads : {1u, 2u, 3u, 8u, 64u}) {
      SCOPED_TRACE(std::to_string(c.cells) + " cells, " + std::to_string(threads) + " threads");
      EXPECT_EQ(sort_cells<uint32_t>(key_of, k, c.cells, threads), expected);
    }
  }
}

TEST(CellsThreads, RowsReachTheWriterInTheirOrderAndStopWhenItSays) {
  struct Case {
    std::size_t rows, threads, part_rows, stop_at;  // stop_at: the row the writer refuses; rows: none
  };
  const Case kCases[] = {{0, 4, 3, 0},         {1, 4, 3, 1},       {5, 8, 1, 5},    {5, 8, 2, 0},
                         {100, 3, 7, 100},     {100, 3, 7, 49},    {100, 3, 7, 48}, {10000, 8, 64, 10000},
                         {10000, 8, 64, 9999}, {10000, 1, 64, 640}};
  const std::size_t length = 12;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.threads) + " threads, parts of " +
                 std::to_string(c.part_rows) + ", stop at " + std::to_string(c.stop_at));
    std::vector<std::size_t> seen;
    const std::size_t written = write_rows_in_order(
        c.rows, length, c.threads, c.part_rows,
        [&](std::size_t i, char* row) {
          std::memset(row, char('a' + i % 26), length);
          std::memcpy(row, &i, sizeof i);
        },
        [&](const char* rows, std::size_t count) {
          EXPECT_TRUE(count == c.part_rows || seen.size() + count == c.rows) << count;
          bool go_on = true;
          for (std::size_t r = 0; r < count; ++r) {
            const char* row = rows + r * length;
            std::size_t i;
            std::memcpy(&i, row, sizeof i);
            EXPECT_EQ(row[length - 1], char('a' + i % 26));
            seen.push_back(i);
            go_on = go_on && i != c.stop_at;
          }
          return go_on;
        });
    // Every part up to the one holding stop_at is handed over; the parts before it are written.
    const std::size_t stop_part = c.stop_at / c.part_rows;
    const std::size_t handed = std::min(c.rows, (stop_part + 1) * c.part_rows);
    std::vector<std::size_t> expected(handed);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(written, c.stop_at < c.rows ? stop_part * c.part_rows : c.rows);
  }
}

}  // namespace
}  // namespace voq::cli

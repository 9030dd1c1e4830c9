// The cells command's parallel steps against what one thread gives and against the values the test
// works out itself: the rows' texts turned back into members, the sort into member order, and the
// rows handed to the one writer in their order.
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

// Three dimensions of texts of widths 3, 5 and 2; member m of dimension p is "p-m" padded.
struct Dims {
  std::vector<int32_t> widths = {3, 5, 2};
  std::vector<int32_t> counts = {7, 40, 3};
  std::vector<std::string> texts;  // per dimension: the member texts end to end
  std::vector<std::unordered_map<std::string_view, int32_t>> tables;

  Dims() {
    for (std::size_t p = 0; p < widths.size(); ++p) {
      std::string all;
      for (int32_t m = 0; m < counts[p]; ++m) {
        std::string t = std::to_string(m) + char('a' + p);
        t.resize(static_cast<std::size_t>(widths[p]), ' ');
        all += t;
      }
      texts.push_back(all);
    }
    tables.resize(widths.size());
    for (std::size_t p = 0; p < widths.size(); ++p)
      for (int32_t m = 0; m < counts[p]; ++m)
        tables[p].emplace(std::string_view(texts[p]).substr(static_cast<std::size_t>(m * widths[p]),
                                                            static_cast<std::size_t>(widths[p])),
                          m);
  }
  std::vector<unsigned char> row(double value, const std::vector<int32_t>& key) const {
    std::vector<unsigned char> r(8);
    std::memcpy(r.data(), &value, 8);
    for (std::size_t p = 0; p < key.size(); ++p) {
      const char* t = texts[p].data() + key[p] * widths[p];
      r.insert(r.end(), t, t + widths[p]);
    }
    return r;
  }
};

// n cells in key order (leading members repeating, as the engine hands them over) or in random
// order; each cell's value is its number.
std::vector<std::vector<int32_t>> cell_keys(const Dims& d, std::size_t n, bool shuffled, std::mt19937& rng) {
  std::vector<std::vector<int32_t>> keys;
  for (int32_t a = 0; a < d.counts[0]; ++a)
    for (int32_t b = 0; b < d.counts[1]; ++b)
      for (int32_t c = 0; c < d.counts[2]; ++c) keys.push_back({a, b, c});
  std::vector<std::vector<int32_t>> picked;
  for (std::size_t i = 0; i < n; ++i) picked.push_back(keys[rng() % keys.size()]);
  if (!shuffled) std::sort(picked.begin(), picked.end());
  return picked;
}

TEST(CellsThreads, RowsTurnBackIntoTheirMembersInTheirOrder) {
  const Dims d;
  struct Case {
    std::size_t cells, threads, block_rows;
  };
  // No cell, one, more threads than cells, cells across the blocks and the buffer's refills.
  const Case kCases[] = {{0, 4, 3},  {1, 4, 3},  {5, 8, 1},    {7, 2, 3},
                         {24, 4, 3}, {25, 4, 3}, {1000, 3, 7}, {5000, 8, 64}};
  std::mt19937 rng(83);
  for (const Case& c : kCases)
    for (bool shuffled : {false, true}) {
      SCOPED_TRACE(std::to_string(c.cells) + " cells, " + std::to_string(c.threads) + " threads, blocks of " +
                   std::to_string(c.block_rows) + (shuffled ? ", shuffled" : ""));
      const auto keys = cell_keys(d, c.cells, shuffled, rng);
      CellRowTranslator many(d.widths, &d.tables, c.threads, c.block_rows),
          one(d.widths, &d.tables, 1, 1 << 20);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto r = d.row(double(i) + 0.5, keys[i]);
        ASSERT_EQ(r.size(), many.row_length());
        many.add(r.data());
        one.add(r.data());
      }
      many.finish();
      one.finish();
      ASSERT_EQ(many.cells(), keys.size());
      ASSERT_EQ(one.cells(), keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(std::vector<int32_t>(many.key(i), many.key(i) + 3), keys[i]) << i;
        EXPECT_EQ(many.value(i), double(i) + 0.5) << i;
        EXPECT_EQ(std::vector<int32_t>(one.key(i), one.key(i) + 3), keys[i]) << i;
      }
      EXPECT_FALSE(many.unknown());
    }
}

TEST(CellsThreads, ARowOfAnUnknownTextIsTold) {
  const Dims d;
  // The unknown text at each place of a block (of 4 rows) and of the buffer: first, inside, last.
  for (std::size_t bad : {0u, 2u, 3u, 4u, 11u, 12u, 13u}) {
    SCOPED_TRACE("unknown row " + std::to_string(bad));
    CellRowTranslator t(d.widths, &d.tables, 2, 3);
    for (std::size_t i = 0; i < 14; ++i) {
      auto r = d.row(double(i), {int32_t(i % 7), int32_t(i), 1});
      // The last dimension's text unknown, after rows whose text there was known.
      if (i == bad) std::memcpy(r.data() + 8 + 3 + 5, "zz", 2);
      t.add(r.data());
    }
    t.finish();
    EXPECT_TRUE(t.unknown());
    ASSERT_EQ(t.cells(), 14u);
    for (std::size_t i = 0; i < 14; ++i) {
      const std::vector<int32_t> expected =
          i == bad ? std::vector<int32_t>{-1, -1, -1} : std::vector<int32_t>{int32_t(i % 7), int32_t(i), 1};
      EXPECT_EQ(std::vector<int32_t>(t.key(i), t.key(i) + 3), expected) << i;
    }
  }
}

TEST(CellsThreads, CellsSortIntoTheirKeysOrderWhateverTheThreads) {
  struct Case {
    std::size_t cells;
    int32_t members;  // per dimension: few members make equal keys
  };
  const Case kCases[] = {{0, 5}, {1, 5}, {2, 1}, {4095, 9}, {4097, 9}, {3 * 4096 + 5, 2}, {40000, 30}};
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
        [&](const char* row) {
          std::size_t i;
          std::memcpy(&i, row, sizeof i);
          EXPECT_EQ(row[length - 1], char('a' + i % 26));
          seen.push_back(i);
          return i != c.stop_at;
        });
    const std::size_t handed = std::min(c.rows, c.stop_at + 1);
    std::vector<std::size_t> expected(handed);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(written, std::min(c.rows, c.stop_at));
  }
}

}  // namespace
}  // namespace voq::cli

// The summaries' growing tables: an array grown in steps of many sizes, from a block of its own to
// mapped regions moved into larger ones, keeps every element it was given; cleared room reads back
// as zero bits; and the cells' index, grown and dropped and built again, finds every key under the
// number it was first given.
#include "cube/database/big_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cube/database/summary_pass.h"

namespace voq::cube {
namespace {

TEST(BigArrayTest, GrowthPastEveryMappedSizeKeepsTheContents) {
  std::mt19937_64 rng(7);
  BigArray<uint64_t> array;
  std::vector<uint64_t> expected;
  std::vector<uint64_t> chunk;
  int capacities = 0;
  // 24 MiB of elements in appends of 1 to 40,000: past the block size and through several moves.
  while (expected.size() < (std::size_t{24} << 20) / sizeof(uint64_t)) {
    chunk.resize(1 + rng() % 40000);
    for (uint64_t& x : chunk) x = rng();
    const std::size_t capacity = array.capacity();
    if (rng() % 2 == 0) {
      array.append(chunk.data(), chunk.data() + chunk.size());
    } else {
      uint64_t* out = array.grow_by(chunk.size());
      for (std::size_t i = 0; i < chunk.size(); ++i) out[i] = chunk[i];
    }
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    ASSERT_EQ(array.size(), expected.size());
    if (array.capacity() != capacity) {
      ++capacities;
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), array.begin()))
          << "after growth to " << array.capacity();
    }
  }
  EXPECT_GE(capacities, 4);
  EXPECT_GE(array.capacity() * sizeof(uint64_t), 2 * kBigArrayBlock);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), array.begin()));

  // Moves hand the contents over and leave the source empty.
  BigArray<uint64_t> moved(std::move(array));
  EXPECT_EQ(array.size(), 0u);  // NOLINT(bugprone-use-after-move): moved from, empty by contract
  ASSERT_EQ(moved.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), moved.begin()));
  BigArray<uint64_t> assigned;
  assigned.append(expected.data(), expected.data() + 3);
  assigned = std::move(moved);
  ASSERT_EQ(assigned.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), assigned.begin()));
}

TEST(BigArrayTest, RoomAssignedClearedReadsZeroWhetherNewOrUsedBefore) {
  // Sizes below the block, at it and past it; each assigned first on fresh room, then on room
  // written all over, then larger than the room.
  for (const std::size_t n :
       {std::size_t{1000}, kBigArrayBlock / 4, kBigArrayBlock / 4 + 1, std::size_t{3} << 20}) {
    BigArray<int32_t> array;
    array.assign_zero(n);
    ASSERT_EQ(array.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(array[i], 0) << n << " at " << i;
    for (std::size_t i = 0; i < n; ++i) array[i] = static_cast<int32_t>(i) + 1;
    array.assign_zero(n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(array[i], 0) << n << " used, at " << i;
    for (std::size_t i = 0; i < n; ++i) array[i] = -1;
    array.clear();
    array.assign_zero(n / 2);
    for (std::size_t i = 0; i < n / 2; ++i) ASSERT_EQ(array[i], 0) << n << " half, at " << i;
    array.assign_zero(3 * n);
    ASSERT_EQ(array.size(), 3 * n);
    for (std::size_t i = 0; i < 3 * n; ++i) ASSERT_EQ(array[i], 0) << n << " larger, at " << i;
  }
}

TEST(BigArrayTest, CellIndexGrownDroppedAndBuiltAgainFindsEveryKey) {
  // Keys of three classes, many repeated, in an order that mixes new and met ones: the index grows
  // through many sizes; then it is dropped and every key is looked up again, and new keys follow.
  std::mt19937 rng(11);
  PassCells cells;
  cells.key_count = 3;
  std::unordered_map<uint64_t, int32_t> numbers;  // by key, the cell number it was first given
  auto look_up = [&](const std::vector<int32_t>& key, bool expect_added) {
    bool added = !expect_added;
    const int32_t cell = cells.find_or_add(key.data(), &added);
    const uint64_t packed = uint64_t(key[0]) << 32 | uint64_t(key[1]) << 16 | uint64_t(key[2]);
    const auto [at, fresh] = numbers.emplace(packed, static_cast<int32_t>(numbers.size()));
    EXPECT_EQ(added, fresh);
    EXPECT_EQ(added, expect_added);
    ASSERT_EQ(cell, at->second);
  };
  std::vector<std::vector<int32_t>> keys;
  for (int i = 0; i < 300000; ++i) {
    std::vector<int32_t> key = {static_cast<int32_t>(rng() % 700), static_cast<int32_t>(rng() % 3),
                                static_cast<int32_t>(rng() % 400)};
    const bool known = numbers.count(uint64_t(key[0]) << 32 | uint64_t(key[1]) << 16 | uint64_t(key[2])) > 0;
    look_up(key, !known);
    if (!known) keys.push_back(key);
  }
  ASSERT_EQ(cells.size(), static_cast<int32_t>(numbers.size()));
  ASSERT_GT(cells.size(), 100000);
  for (int32_t cell = 0; cell < cells.size(); ++cell)
    ASSERT_TRUE(std::equal(keys[cell].begin(), keys[cell].end(), cells.keys.data() + 3 * cell)) << cell;

  cells.drop_index();
  EXPECT_TRUE(cells.slots.empty());
  std::shuffle(keys.begin(), keys.end(), rng);
  for (const std::vector<int32_t>& key : keys) look_up(key, false);
  for (int32_t i = 0; i < 1000; ++i) look_up({1000 + i, 0, 0}, true);
  EXPECT_EQ(cells.size(), static_cast<int32_t>(numbers.size()));
}

TEST(BigArrayTest, ValueIndexEmptiedAndFilledAgainNumbersAfresh) {
  // A range's class values are emptied range after range, the index's room kept: every value of
  // the next range (the same texts, met in another order) gets the number of its first appearance
  // there, none of an earlier range.
  PassClass w;
  w.formatted_slot.assign(8, ' ');
  std::mt19937 rng(5);
  for (int range = 0; range < 4; ++range) {
    w.clear_values();
    std::unordered_map<std::string, int32_t> numbers;
    for (int i = 0; i < 20000 * (range % 2 + 1); ++i) {
      char text[16];
      std::snprintf(text, sizeof text, "V%07u", static_cast<unsigned>(rng() % 30000));
      std::copy(text, text + 8, w.formatted_slot.begin());
      bool added = false;
      const int32_t number = w.find_or_add_value(&added);
      const auto [at, fresh] = numbers.emplace(text, static_cast<int32_t>(numbers.size()));
      ASSERT_EQ(number, at->second) << text;
      ASSERT_EQ(added, fresh) << text;
      ASSERT_EQ(std::string(w.formatted(static_cast<std::size_t>(number)), 8), text);
    }
    EXPECT_EQ(w.value_count(), numbers.size());
  }
}

}  // namespace
}  // namespace voq::cube

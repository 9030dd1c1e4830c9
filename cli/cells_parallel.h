// The steps of the cells command: the engine's cells kept in blocks, then sorted into member order
// and the output rows laid out in parts, both on the worker threads. Whatever the number of threads,
// each step's result is the one a single thread gives, and the rows reach the one writer in their
// order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "voqhost/parallel.h"

namespace voq::cli {

// The cells as the engine hands them over (a value and k member positions each), kept in the order
// they came, in blocks: no copy of them all is made as they grow.
class CellBlocks {
 public:
  // block_rows is rounded up to a power of two.
  CellBlocks(std::size_t k, std::size_t block_rows);

  void add(double value, const int32_t* key) {
    if (held_ == block_rows_) {
      // Left unset until added: the cells are written once, not cleared first.
      Block& b = blocks_.emplace_back();
      b.keys.reset(new int32_t[block_rows_ * k_]);
      b.values.reset(new double[block_rows_]);
      held_ = 0;
    }
    Block& b = blocks_.back();
    std::memcpy(b.keys.get() + held_ * k_, key, k_ * sizeof(int32_t));
    b.values[held_] = value;
    ++held_;
    ++cells_;
  }
  std::size_t cells() const { return cells_; }
  // Cell i's k positions and its value.
  const int32_t* key(std::size_t i) const {
    return blocks_[i >> shift_].keys.get() + (i & (block_rows_ - 1)) * k_;
  }
  double value(std::size_t i) const { return blocks_[i >> shift_].values[i & (block_rows_ - 1)]; }

 private:
  struct Block {
    std::unique_ptr<int32_t[]> keys;
    std::unique_ptr<double[]> values;
  };
  std::size_t k_, block_rows_, shift_ = 0;
  std::size_t held_, cells_ = 0;  // held_: cells in the last block
  std::deque<Block> blocks_;
};

// The indexes 0 .. n-1 of cells whose k positions each are key_of(i)[0 .. k), in the order of their
// keys (lexicographic), equal keys in index order. Sorted in `threads` parts, merged on threads.
// REQUIRES: n fits Index.
template <class Index, class KeyOf>
std::vector<Index> sort_cells(KeyOf key_of, std::size_t k, std::size_t n, std::size_t threads);

// Lays out rows 0 .. n-1 in parts of `part_rows` on `threads` threads (build(i, row) fills row i's
// row_length bytes) and hands each part to write(rows, count) on the calling thread in their order,
// a bounded number of parts ahead. write returns false to stop: no part after it is handed over.
// Returns the rows of the parts written.
std::size_t write_rows_in_order(std::size_t n, std::size_t row_length, std::size_t threads,
                                std::size_t part_rows, const std::function<void(std::size_t, char*)>& build,
                                const std::function<bool(const char*, std::size_t)>& write);

// The order of sort_cells by counting, when the keys' members are few enough that every key has a
// number of its own (its members as digits, first position most significant) below a bound of a
// few times n: each cell is placed at its key's next slot, equal keys in index order. false (order
// untouched) when the keys are too sparse for it.
template <class Index, class KeyOf>
bool sort_cells_by_counting(KeyOf key_of, std::size_t k, std::size_t n, std::vector<Index>* order) {
  if (n < 2 || k == 0) return false;
  std::vector<uint64_t> base(k, 0);  // per position: one more than its largest member
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t* key = key_of(i);
    for (std::size_t p = 0; p < k; ++p) {
      if (key[p] < 0) return false;
      base[p] = std::max<uint64_t>(base[p], uint64_t(key[p]) + 1);
    }
  }
  const uint64_t limit = 4 * uint64_t(n) + 65536;
  uint64_t space = 1;
  for (uint64_t b : base) {
    if (space > limit / b) return false;
    space *= b;
  }
  const auto code = [&](std::size_t i) {
    const int32_t* key = key_of(i);
    uint64_t c = 0;
    for (std::size_t p = 0; p < k; ++p) c = c * base[p] + uint64_t(key[p]);
    return c;
  };
  std::vector<Index> next(space + 1, 0);  // first the count of each key, then its next slot
  for (std::size_t i = 0; i < n; ++i) ++next[code(i) + 1];
  for (uint64_t c = 1; c <= space; ++c) next[c] += next[c - 1];
  order->resize(n);
  for (std::size_t i = 0; i < n; ++i) (*order)[next[code(i)]++] = static_cast<Index>(i);
  return true;
}

template <class Index, class KeyOf>
std::vector<Index> sort_cells(KeyOf key_of, std::size_t k, std::size_t n, std::size_t threads) {
  std::vector<Index> order;
  if (sort_cells_by_counting(key_of, k, n, &order)) return order;
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<Index>(i);
  const auto before = [&](Index a, Index b) {
    const int32_t* ka = key_of(a);
    const int32_t* kb = key_of(b);
    for (std::size_t p = 0; p < k; ++p)
      if (ka[p] != kb[p]) return ka[p] < kb[p];
    return a < b;
  };
  // Parts of at least this many cells each: fewer cells are not worth a thread.
  constexpr std::size_t kLeast = 4096;
  std::size_t parts = std::max<std::size_t>(1, std::min(std::max<std::size_t>(threads, 1), n / kLeast));
  std::vector<std::size_t> bound(parts + 1);  // part p is [bound[p], bound[p+1])
  for (std::size_t p = 0; p <= parts; ++p) bound[p] = n * p / parts;
  const auto at = [](std::vector<Index>& v, std::size_t i) {
    return v.begin() + static_cast<std::ptrdiff_t>(i);
  };
  voq::run_parallel(parts,
                    [&](std::size_t p) { std::sort(at(order, bound[p]), at(order, bound[p + 1]), before); });
  // Neighbouring sorted runs merged in pairs, the pairs of a round on threads of their own.
  std::vector<Index> merged(parts > 1 ? n : 0);
  while (parts > 1) {
    voq::run_parallel(parts / 2, [&](std::size_t q) {
      std::merge(at(order, bound[2 * q]), at(order, bound[2 * q + 1]), at(order, bound[2 * q + 1]),
                 at(order, bound[2 * q + 2]), at(merged, bound[2 * q]), before);
    });
    if (parts % 2 != 0) std::copy(at(order, bound[parts - 1]), order.end(), at(merged, bound[parts - 1]));
    std::swap(order, merged);
    std::vector<std::size_t> next;
    for (std::size_t p = 0; p < parts; p += 2) next.push_back(bound[p]);
    next.push_back(n);
    bound = std::move(next);
    parts = bound.size() - 1;
  }
  return order;
}

}  // namespace voq::cli

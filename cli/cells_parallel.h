// The parallel steps of the cells command: the engine's rows turned back into member positions in
// blocks, the cells sorted into member order, and the output rows laid out in parts, all on the worker
// threads. Whatever the number of threads, each step's result is the one a single thread gives, and
// the rows reach the one writer in their order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "voqhost/parallel.h"

namespace voq::cli {

// Rows of fixed length (an 8-byte value, then one member text of a fixed width per dimension) turned
// into member positions (k per cell) and values, in the order they were added. The calling thread
// copies the rows into blocks; each full block is translated on a worker thread into a block of
// positions of its own, while the caller goes on. At most 2 * threads blocks of rows are held at
// once beside the results: the caller waits for one to come free.
class CellRowTranslator {
 public:
  // widths: each dimension's text width; tables: per dimension, text -> member position (read by the
  // workers, unchanged while they run). block_rows is rounded up to a power of two.
  CellRowTranslator(std::vector<int32_t> widths,
                    const std::vector<std::unordered_map<std::string_view, int32_t>>* tables,
                    std::size_t threads, std::size_t block_rows);
  ~CellRowTranslator();
  CellRowTranslator(const CellRowTranslator&) = delete;
  CellRowTranslator& operator=(const CellRowTranslator&) = delete;

  // Adds one row (row_length() bytes).
  void add(const unsigned char* row);
  // Translates the rows still held and waits for every block; call once after the last add. A
  // worker's failure is raised here or by a later add, on the calling thread.
  void finish();

  std::size_t row_length() const { return row_length_; }
  // The cells added; after finish.
  std::size_t cells() const { return cells_; }
  // Cell i's k positions (each -1 for a cell of an unknown text) and its value; after finish.
  const int32_t* key(std::size_t i) const {
    return blocks_[i >> shift_].keys.data() + (i & (block_rows_ - 1)) * widths_.size();
  }
  double value(std::size_t i) const { return blocks_[i >> shift_].values[i & (block_rows_ - 1)]; }
  // A row named a text that is in no table; after finish.
  bool unknown() const;

 private:
  struct Block {
    std::size_t raw = 0;   // the raw buffer holding its rows while it waits
    std::size_t rows = 0;  // rows in it
    std::vector<int32_t> keys;
    std::vector<double> values;
    bool unknown = false;
  };
  void submit();
  void translate(Block* block);
  void work();

  std::vector<int32_t> widths_;
  const std::vector<std::unordered_map<std::string_view, int32_t>>* tables_;
  std::size_t threads_, block_rows_, shift_ = 0, row_length_;
  std::size_t cells_ = 0;
  std::deque<Block> blocks_;  // addresses stay put as blocks are added
  std::vector<std::vector<unsigned char>> raw_;
  std::vector<std::size_t> free_raw_;  // raw buffers free to fill
  std::size_t filling_ = 0;            // the raw buffer being filled, its rows in held_
  std::size_t held_ = 0;
  bool have_buffer_ = false;
  // Shared with the workers under mutex_.
  std::mutex mutex_;
  std::condition_variable work_cv_, free_cv_;
  std::deque<Block*> queue_;
  std::size_t busy_ = 0;
  bool done_ = false;
  std::exception_ptr error_;  // the first failure of a worker, raised on the calling thread
  std::vector<std::thread> workers_;
};

// The indexes 0 .. n-1 of cells whose k positions each are key_of(i)[0 .. k), in the order of their
// keys (lexicographic), equal keys in index order. Sorted in `threads` parts, merged on threads.
// REQUIRES: n fits Index.
template <class Index, class KeyOf>
std::vector<Index> sort_cells(KeyOf key_of, std::size_t k, std::size_t n, std::size_t threads);

// Lays out rows 0 .. n-1 in parts of `part_rows` on `threads` threads (build(i, row) fills row i's
// row_length bytes) and hands them to write(row) on the calling thread in their order, a bounded
// number of parts ahead. write returns false to stop: no row after it is handed over. Returns the
// rows written.
std::size_t write_rows_in_order(std::size_t n, std::size_t row_length, std::size_t threads,
                                std::size_t part_rows, const std::function<void(std::size_t, char*)>& build,
                                const std::function<bool(const char*)>& write);

template <class Index, class KeyOf>
std::vector<Index> sort_cells(KeyOf key_of, std::size_t k, std::size_t n, std::size_t threads) {
  std::vector<Index> order(n);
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

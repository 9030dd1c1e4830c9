// The parallel steps of the cells command: the engine's rows turned back into member positions in
// blocks, the cells sorted into member order, and the output rows laid out in parts, all on the worker
// threads. Whatever the number of threads, each step's result is the one a single thread gives, and
// the rows reach the one writer in their order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voqhost/parallel.h"

namespace voq::cli {

// Rows of fixed length (an 8-byte value, then one member text of a fixed width per dimension) turned
// into member positions (k per row) and values, in the order they were added. Rows are held in a
// buffer of `threads` blocks; when it is full, each block is translated on a thread of its own, and
// the buffer is reused: at most threads * block_rows rows are held at once beside the results.
class CellRowTranslator {
 public:
  // widths: each dimension's text width; tables: per dimension, text -> member position.
  CellRowTranslator(std::vector<int32_t> widths,
                    const std::vector<std::unordered_map<std::string_view, int32_t>>* tables,
                    std::size_t threads, std::size_t block_rows);

  // Adds one row (row_length() bytes).
  void add(const unsigned char* row);
  // Translates the rows still held; call once after the last add.
  void finish();

  std::size_t row_length() const { return row_length_; }
  // k positions per cell, in the order the rows were added.
  const std::vector<int32_t>& keys() const { return keys_; }
  const std::vector<double>& values() const { return values_; }
  // A row named a text that is in no table: its cell is left out.
  bool unknown() const { return unknown_; }
  // Room for this many cells (a hint: more may come).
  void reserve(std::size_t cells);

 private:
  void flush();

  std::vector<int32_t> widths_;
  const std::vector<std::unordered_map<std::string_view, int32_t>>* tables_;
  std::size_t threads_, block_rows_, row_length_;
  std::vector<unsigned char> buffer_;
  std::size_t held_ = 0;
  std::vector<int32_t> keys_;
  std::vector<double> values_;
  bool unknown_ = false;
};

// The indexes 0 .. n-1 of the cells whose k positions each are keys[i*k .. i*k+k), in the order of
// their keys (lexicographic), equal keys in index order. Sorted in `threads` parts, merged on threads.
std::vector<std::size_t> sort_cells(const std::vector<int32_t>& keys, std::size_t k, std::size_t n,
                                    std::size_t threads);

// Lays out rows 0 .. n-1 in parts of `part_rows` on `threads` threads (build(i, row) fills row i's
// row_length bytes) and hands them to write(row) on the calling thread in their order, a bounded
// number of parts ahead. write returns false to stop: no row after it is handed over. Returns the
// rows written.
std::size_t write_rows_in_order(std::size_t n, std::size_t row_length, std::size_t threads,
                                std::size_t part_rows, const std::function<void(std::size_t, char*)>& build,
                                const std::function<bool(const char*)>& write);

}  // namespace voq::cli

// The parallel steps of the cells command (cells_parallel.h).
#include "cells_parallel.h"

#include <algorithm>

namespace voq::cli {

CellBlocks::CellBlocks(std::size_t k, std::size_t block_rows) : k_(k) {
  while ((std::size_t{1} << shift_) < std::max<std::size_t>(block_rows, 1)) ++shift_;
  // key() and value() split a cell's index by shift and mask, so the size must be exactly 1 <<
  // shift_: a request for 5000 gives shift_ 13 and blocks of 8192.
  block_rows_ = std::size_t{1} << shift_;
  held_ = block_rows_;  // the first add starts a block
}

std::size_t write_rows_in_order(std::size_t n, std::size_t row_length, std::size_t threads,
                                std::size_t part_rows, const std::function<void(std::size_t, char*)>& build,
                                const std::function<bool(const char*, std::size_t)>& write) {
  if (n == 0) return 0;
  part_rows = std::max<std::size_t>(part_rows, 1);
  // Rounded up to count a short last part: 10000 rows in parts of 4096 make 3, the last of 1808
  // rows.
  const std::size_t parts = (n + part_rows - 1) / part_rows;
  threads = std::max<std::size_t>(1, std::min(threads, parts));
  // Bounds the memory: at most two parts' buffers per thread are held, whatever n is.
  const std::size_t window = 2 * threads;
  std::vector<std::vector<char>> slots(window);
  std::size_t written = 0;
  voq::run_in_order(
      parts, threads, window,
      [&](std::size_t part, std::size_t slot, std::size_t) {
        const std::size_t begin = part * part_rows, end = std::min(n, begin + part_rows);
        std::vector<char>& buffer = slots[slot];
        buffer.resize((end - begin) * row_length);
        for (std::size_t i = begin; i < end; ++i) build(i, buffer.data() + (i - begin) * row_length);
      },
      [&](std::size_t part, std::size_t slot) {
        const std::size_t rows = std::min(n, (part + 1) * part_rows) - part * part_rows;
        // A refused part is left out of the count, so the result stays below n after a stop.
        if (!write(slots[slot].data(), rows)) return false;
        written += rows;
        return true;
      });
  return written;
}

}  // namespace voq::cli

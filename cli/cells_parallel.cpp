// The parallel steps of the cells command (cells_parallel.h).
#include "cells_parallel.h"

#include <algorithm>
#include <utility>

namespace voq::cli {

CellRowTranslator::CellRowTranslator(std::vector<int32_t> widths,
                                     const std::vector<std::unordered_map<std::string_view, int32_t>>* tables,
                                     std::size_t threads, std::size_t block_rows)
    : widths_(std::move(widths)),
      tables_(tables),
      threads_(std::max<std::size_t>(threads, 1)),
      block_rows_(std::max<std::size_t>(block_rows, 1)),
      row_length_(8) {
  for (int32_t w : widths_) row_length_ += static_cast<std::size_t>(w);
}

void CellRowTranslator::reserve(std::size_t cells) {
  keys_.reserve(cells * widths_.size());
  values_.reserve(cells);
}

void CellRowTranslator::add(const unsigned char* row) {
  if (buffer_.empty()) buffer_.resize(threads_ * block_rows_ * row_length_);
  std::memcpy(buffer_.data() + held_ * row_length_, row, row_length_);
  if (++held_ == threads_ * block_rows_) flush();
}

void CellRowTranslator::finish() {
  flush();
  buffer_ = std::vector<unsigned char>();
}

// The held rows in blocks of block_rows_, each on a thread: its cells' positions and values go to the
// block's place in keys_ and values_, so they stand in the order the rows came. A block remembers its
// last row's texts: the engine hands cells over in key order, so most texts repeat the row before.
void CellRowTranslator::flush() {
  if (held_ == 0) return;
  const std::size_t k = widths_.size(), first = values_.size();
  keys_.resize((first + held_) * k);
  values_.resize(first + held_);
  const std::size_t blocks = (held_ + block_rows_ - 1) / block_rows_;
  std::vector<std::vector<char>> refused(blocks);  // per block: 1 for a row with an unknown text
  voq::run_parallel(blocks, [&](std::size_t b) {
    const std::size_t begin = b * block_rows_, end = std::min(held_, begin + block_rows_);
    std::vector<std::string_view> last(k);
    std::vector<int32_t> last_position(k, -1);
    refused[b].assign(end - begin, 0);
    for (std::size_t r = begin; r < end; ++r) {
      const unsigned char* row = buffer_.data() + r * row_length_;
      std::memcpy(&values_[first + r], row, 8);
      std::size_t offset = 8;
      for (std::size_t p = 0; p < k; ++p) {
        const std::string_view text(reinterpret_cast<const char*>(row) + offset,
                                    static_cast<std::size_t>(widths_[p]));
        offset += static_cast<std::size_t>(widths_[p]);
        if (last_position[p] < 0 || text != last[p]) {
          auto it = (*tables_)[p].find(text);
          if (it == (*tables_)[p].end()) {
            refused[b][r - begin] = 1;
            last_position[p] = -1;
            break;
          }
          last[p] = text;
          last_position[p] = it->second;
        }
        keys_[(first + r) * k + p] = last_position[p];
      }
    }
  });
  // Cells with an unknown text are left out, the others closed up in their order.
  std::size_t to = first;
  for (std::size_t r = 0; r < held_; ++r) {
    if (refused[r / block_rows_][r % block_rows_] != 0) {
      unknown_ = true;
      continue;
    }
    if (to != first + r) {
      std::copy_n(keys_.begin() + static_cast<std::ptrdiff_t>((first + r) * k), k,
                  keys_.begin() + static_cast<std::ptrdiff_t>(to * k));
      values_[to] = values_[first + r];
    }
    ++to;
  }
  keys_.resize(to * k);
  values_.resize(to);
  held_ = 0;
}

std::vector<std::size_t> sort_cells(const std::vector<int32_t>& keys, std::size_t k, std::size_t n,
                                    std::size_t threads) {
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  const auto before = [&](std::size_t a, std::size_t b) {
    const auto ka = keys.begin() + static_cast<std::ptrdiff_t>(a * k);
    const auto kb = keys.begin() + static_cast<std::ptrdiff_t>(b * k);
    const auto [x, y] = std::mismatch(ka, ka + static_cast<std::ptrdiff_t>(k), kb);
    if (x != ka + static_cast<std::ptrdiff_t>(k)) return *x < *y;
    return a < b;
  };
  // Parts of at least this many cells each: fewer cells are not worth a thread.
  constexpr std::size_t kLeast = 4096;
  std::size_t parts = std::max<std::size_t>(1, std::min(std::max<std::size_t>(threads, 1), n / kLeast));
  // The parts' bounds: part p is [bound[p], bound[p+1]).
  std::vector<std::size_t> bound(parts + 1);
  for (std::size_t p = 0; p <= parts; ++p) bound[p] = n * p / parts;
  voq::run_parallel(parts, [&](std::size_t p) {
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(bound[p]),
              order.begin() + static_cast<std::ptrdiff_t>(bound[p + 1]), before);
  });
  // Neighbouring sorted runs merged in pairs, the pairs of a round on threads of their own.
  std::vector<std::size_t> merged(parts > 1 ? n : 0);
  while (parts > 1) {
    const std::size_t pairs = parts / 2;
    voq::run_parallel(pairs, [&](std::size_t q) {
      const auto at = [&](std::size_t i) { return order.begin() + static_cast<std::ptrdiff_t>(i); };
      std::merge(at(bound[2 * q]), at(bound[2 * q + 1]), at(bound[2 * q + 1]), at(bound[2 * q + 2]),
                 merged.begin() + static_cast<std::ptrdiff_t>(bound[2 * q]), before);
    });
    if (parts % 2 != 0)
      std::copy(order.begin() + static_cast<std::ptrdiff_t>(bound[parts - 1]), order.end(),
                merged.begin() + static_cast<std::ptrdiff_t>(bound[parts - 1]));
    std::swap(order, merged);
    std::vector<std::size_t> next;
    for (std::size_t p = 0; p < parts; p += 2) next.push_back(bound[p]);
    next.push_back(n);
    bound = std::move(next);
    parts = bound.size() - 1;
  }
  return order;
}

std::size_t write_rows_in_order(std::size_t n, std::size_t row_length, std::size_t threads,
                                std::size_t part_rows, const std::function<void(std::size_t, char*)>& build,
                                const std::function<bool(const char*)>& write) {
  if (n == 0) return 0;
  part_rows = std::max<std::size_t>(part_rows, 1);
  const std::size_t parts = (n + part_rows - 1) / part_rows;
  threads = std::max<std::size_t>(1, std::min(threads, parts));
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
        for (std::size_t r = 0; r < rows; ++r) {
          if (!write(slots[slot].data() + r * row_length)) return false;
          ++written;
        }
        return true;
      });
  return written;
}

}  // namespace voq::cli

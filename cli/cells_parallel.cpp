// The parallel steps of the cells command (cells_parallel.h).
#include "cells_parallel.h"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace voq::cli {

CellRowTranslator::CellRowTranslator(std::vector<int32_t> widths,
                                     const std::vector<std::unordered_map<std::string_view, int32_t>>* tables,
                                     std::size_t threads, std::size_t block_rows)
    : widths_(std::move(widths)),
      tables_(tables),
      threads_(std::max<std::size_t>(threads, 1)),
      row_length_(8) {
  for (int32_t w : widths_) row_length_ += static_cast<std::size_t>(w);
  while ((std::size_t{1} << shift_) < std::max<std::size_t>(block_rows, 1)) ++shift_;
  block_rows_ = std::size_t{1} << shift_;
  // The list of raw buffers never grows once the workers run: they read it.
  raw_.resize(2 * threads_);
  for (std::size_t r = raw_.size(); r-- > 0;) free_raw_.push_back(r);
}

CellRowTranslator::~CellRowTranslator() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void CellRowTranslator::add(const unsigned char* row) {
  if (!have_buffer_) {
    std::unique_lock<std::mutex> lock(mutex_);
    free_cv_.wait(lock, [&] { return !free_raw_.empty(); });
    if (error_) std::rethrow_exception(error_);
    filling_ = free_raw_.back();
    free_raw_.pop_back();
    have_buffer_ = true;
    lock.unlock();
    raw_[filling_].resize(block_rows_ * row_length_);
  }
  std::memcpy(raw_[filling_].data() + held_ * row_length_, row, row_length_);
  if (++held_ == block_rows_) submit();
}

// The block being filled goes to a worker (or, with one thread or none started, is translated here).
void CellRowTranslator::submit() {
  Block& block = blocks_.emplace_back();
  block.raw = filling_;
  block.rows = held_;
  cells_ += held_;
  held_ = 0;
  have_buffer_ = false;
  if (threads_ > 1 && workers_.empty()) {
    try {
      for (std::size_t i = 0; i + 1 < threads_; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  if (workers_.empty()) {
    translate(&block);
    std::lock_guard<std::mutex> lock(mutex_);
    free_raw_.push_back(block.raw);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(&block);
  }
  work_cv_.notify_one();
}

void CellRowTranslator::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [&] { return done_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Block* block = queue_.front();
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    std::exception_ptr error;
    try {
      translate(block);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    --busy_;
    free_raw_.push_back(block->raw);
    free_cv_.notify_all();
  }
}

void CellRowTranslator::finish() {
  if (held_ > 0) submit();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (have_buffer_) free_raw_.push_back(filling_);
    have_buffer_ = false;
    free_cv_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    done_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  raw_.clear();
  // A worker's failure (no memory for a block's positions) is raised here, on the calling thread.
  if (error_) std::rethrow_exception(error_);
}

bool CellRowTranslator::unknown() const {
  return std::any_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.unknown; });
}

// One block's rows into its positions and values. It remembers the last row's texts: the engine hands
// cells over in key order, so most texts repeat the row before. A row of an unknown text gets -1s.
void CellRowTranslator::translate(Block* block) {
  const std::size_t k = widths_.size();
  const unsigned char* rows = raw_[block->raw].data();
  block->keys.resize(block->rows * k);
  block->values.resize(block->rows);
  struct Seen {
    std::string_view text;
    int32_t position = -1;
  };
  std::vector<Seen> last(k);  // per dimension: the last text found and its member
  for (std::size_t r = 0; r < block->rows; ++r) {
    const unsigned char* row = rows + r * row_length_;
    int32_t* key = block->keys.data() + r * k;
    std::memcpy(&block->values[r], row, 8);
    std::size_t offset = 8;
    for (std::size_t p = 0; p < k; ++p) {
      const std::string_view text(reinterpret_cast<const char*>(row) + offset,
                                  static_cast<std::size_t>(widths_[p]));
      offset += static_cast<std::size_t>(widths_[p]);
      if (last[p].position < 0 || text != last[p].text) {
        auto it = (*tables_)[p].find(text);
        if (it == (*tables_)[p].end()) {
          block->unknown = true;
          std::fill(key, key + k, -1);
          last[p].position = -1;
          break;
        }
        last[p] = {text, it->second};
      }
      key[p] = last[p].position;
    }
  }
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

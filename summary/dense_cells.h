// The cells' sums of a summary over every combination of its classes' members, while those
// combinations are few: a table with a slot for each, filled row by row and drained in key order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace voq::summary {

// Zero-filled sums straight from the kernel, which clears a page as it is first touched. Rows add
// at random slots of a table of megabytes: a large table is asked for on huge pages (where the
// kernel gives them), so that the adds do not each miss the address cache.
class SumArray {
 public:
  SumArray() = default;
  explicit SumArray(std::size_t count);
  SumArray(const SumArray&) = delete;
  SumArray& operator=(const SumArray&) = delete;
  SumArray& operator=(SumArray&& other) noexcept;
  ~SumArray();
  double* data() const { return sums_; }

 private:
  double* sums_ = nullptr;
  std::size_t bytes_ = 0;
};

// The cells' sums while the combinations of the classes' members are few: a table with a slot for
// every combination, each row's value added into its cell's slot in row order, from 0, as the
// engine sums the records of a cell. A class holds members up to a capacity; a class that outgrows
// it widens the table (doubling its capacity, or to the exact counts where doubling would pass the
// bound). When even that would pass the table's bound, the cells so far go to the engine, one
// record each with its sum so far, and the later rows follow one by one: the engine adds a cell's
// records in the order they came, from 0, and a sum made from 0 is never -0, so each cell's sum is
// the one of its rows added one by one.
class DenseCells {
 public:
  DenseCells(std::size_t classes, int64_t max_cells)
      : caps_(classes, 0), strides_(classes, 0), offsets_(classes), max_cells_(max_cells) {}
  bool active() const { return active_; }

  // Makes room for `counts` members of each class. False when the table would pass its bound (or
  // its memory cannot be had): the table is then as it was.
  bool fit(const std::vector<int32_t>& counts);

  // Adds a range's rows: per row its local numbers class by class (keys) and its value (values);
  // local[c] gives class c's member of each local number.
  void add(const std::vector<int32_t>& keys, const std::vector<double>& values,
           const std::vector<const std::vector<int32_t>*>& local);

  // Gives every cell with a row to cell(key, sum) in ascending key order, then lets the table go:
  // the rows that follow go to the engine.
  template <class Cell>
  void drain(Cell&& cell) {
    std::vector<int32_t> key(caps_.size());
    for (std::size_t w = 0; w < present_.size(); ++w)
      for (uint64_t bits = present_[w]; bits != 0; bits &= bits - 1) {
        const int64_t at = static_cast<int64_t>(64 * w) + std::countr_zero(bits);
        for (std::size_t c = 0; c < caps_.size(); ++c)
          key[c] = static_cast<int32_t>(at / strides_[c] % caps_[c]);
        cell(key.data(), sums_.data()[at]);
      }
    active_ = false;
    sums_ = SumArray();
    std::vector<uint64_t>().swap(present_);
  }

 private:
  // The slots of a table of these capacities, or more than the bound where it would pass it.
  int64_t cells_of(const std::vector<int64_t>& caps) const;
  // Moves the cells into a table of the new capacities (each at least the one before's counts).
  void relayout(const std::vector<int64_t>& caps);

  std::vector<int64_t> caps_, strides_;
  std::vector<std::vector<int64_t>> offsets_;  // per class: each local number's member times its stride
  SumArray sums_;
  std::vector<uint64_t> present_;  // a bit per slot: the cell has a row
  int64_t max_cells_;
  bool active_ = true;
};

}  // namespace voq::summary

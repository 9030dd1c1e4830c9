// The dense table of a summary's cells (contract in dense_cells.h).
#include "dense_cells.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace voq::summary {

// Keeps one double per combination of member positions in a flat, zero-filled mapping, with a bit
// per slot for the cells that have received a row. Callers run fit before add: fit enlarges the
// capacities and has relayout move the occupied cells, and add turns keys into slots without a
// range check. Capacities, strides, sums and bits describe one layout and change together. When
// fit returns false, the old layout stands and the batch must not be added.
SumArray::SumArray(std::size_t count) : bytes_(std::max<std::size_t>(count, 1) * sizeof(double)) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  // A table of a huge page or more: one huge page more than asked, so that a huge page boundary
  // lies within, and the ends go back at once. A smaller one takes only its own pages.
  const std::size_t extra = bytes_ >= kHuge ? kHuge : 0;
  void* p = mmap(nullptr, bytes_ + extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(p);
  // Rounds up to a 2 MiB boundary: a start at 5 MiB gives 6 MiB, and the 1 MiB before it is
  // unmapped.
  const uintptr_t aligned = extra > 0 ? (start + kHuge - 1) & ~(kHuge - 1) : start,
                  end = start + bytes_ + extra;
  if (aligned > start) munmap(p, aligned - start);
  if (end > aligned + bytes_) munmap(reinterpret_cast<void*>(aligned + bytes_), end - (aligned + bytes_));
  if (extra > 0) madvise(reinterpret_cast<void*>(aligned), bytes_, MADV_HUGEPAGE);
  sums_ = reinterpret_cast<double*>(aligned);
}

SumArray& SumArray::operator=(SumArray&& other) noexcept {
  std::swap(sums_, other.sums_);
  std::swap(bytes_, other.bytes_);
  return *this;
}

SumArray::~SumArray() {
  if (sums_ != nullptr) munmap(sums_, bytes_);
}

bool DenseCells::fit(const std::vector<int32_t>& counts) {
  std::vector<int64_t> caps(caps_);
  bool grows = false;
  for (std::size_t c = 0; c < caps.size(); ++c)
    if (counts[c] > caps[c]) {
      // Doubling keeps relayouts rare: capacity 4 becomes 8 for a count of 5, and 20 for a count
      // of 20.
      caps[c] = std::max<int64_t>(counts[c], 2 * caps[c]);
      grows = true;
    }
  if (!grows) return true;
  if (cells_of(caps) > max_cells_) {
    // These can be smaller than the present capacities, so the counts must cover every position
    // already stored, or moved cells would collide.
    for (std::size_t c = 0; c < caps.size(); ++c) caps[c] = std::max<int64_t>(counts[c], 1);
    if (cells_of(caps) > max_cells_) return false;
  }
  try {
    relayout(caps);
  } catch (const std::bad_alloc&) {
    return false;  // the engine takes the rows instead
  }
  return true;
}

void DenseCells::add(const std::vector<int32_t>& keys, const std::vector<double>& values,
                     const std::vector<const std::vector<int32_t>*>& local) {
  const std::size_t n = caps_.size();
  for (std::size_t c = 0; c < n; ++c) {
    const std::vector<int32_t>& members = *local[c];
    offsets_[c].resize(members.size());
    // A key value indexes the column's local list, which gives the position in the table;
    // multiplying here leaves only additions per row.
    for (std::size_t k = 0; k < members.size(); ++k) offsets_[c][k] = members[k] * strides_[c];
  }
  double* sums = sums_.data();
  uint64_t* present = present_.data();
  const int32_t* key = keys.data();
  // The slots of a few rows are found and fetched first, so that their misses overlap.
  constexpr std::size_t kAhead = 32;
  int64_t at[kAhead];
  for (std::size_t row = 0; row < values.size(); row += kAhead) {
    const std::size_t rows = std::min(kAhead, values.size() - row);
    for (std::size_t i = 0; i < rows; ++i, key += n) {
      int64_t slot = 0;
      for (std::size_t c = 0; c < n; ++c) slot += offsets_[c][static_cast<std::size_t>(key[c])];
      __builtin_prefetch(&sums[slot], 1);
      at[i] = slot;
    }
    for (std::size_t i = 0; i < rows; ++i) {
      sums[at[i]] += values[row + i];
      // Slot 70 is bit 6 of word 1. The bit tells a sum of 0 from a cell without rows.
      present[at[i] >> 6] |= uint64_t{1} << (at[i] & 63);
    }
  }
}

int64_t DenseCells::cells_of(const std::vector<int64_t>& caps) const {
  int64_t cells = 1;
  for (int64_t cap : caps) {
    // Stops before the product can overflow: with a limit of 100, capacities 20 and 6 give 101, as
    // 6 exceeds 101 / 20 = 5.
    if (cap > (max_cells_ + 1) / std::max<int64_t>(cells, 1)) return max_cells_ + 1;
    cells *= cap;
  }
  return cells;
}

void DenseCells::relayout(const std::vector<int64_t>& caps) {
  const std::size_t n = caps.size();
  std::vector<int64_t> strides(n);
  int64_t stride = 1;
  for (std::size_t c = n; c-- > 0;) {
    strides[c] = stride;
    stride *= caps[c];
  }
  const auto cells = static_cast<std::size_t>(stride);
  SumArray sums(cells);
  std::vector<uint64_t> present((cells + 63) / 64, 0);
  for (std::size_t w = 0; w < present_.size(); ++w)
    for (uint64_t bits = present_[w]; bits != 0; bits &= bits - 1) {
      const int64_t from = static_cast<int64_t>(64 * w) + std::countr_zero(bits);
      int64_t to = 0;
      // When capacities 3 and 4 grow to 3 and 8, slot 9 is positions 2 and 1 and moves to 2 * 8 +
      // 1 = 17.
      for (std::size_t c = 0; c < n; ++c) to += from / strides_[c] % caps_[c] * strides[c];
      sums.data()[to] = sums_.data()[from];
      present[static_cast<std::size_t>(to >> 6)] |= uint64_t{1} << (to & 63);
    }
  // The members change only after the new tables are allocated and filled, so a bad_alloc leaves
  // the old ones usable.
  caps_ = caps;
  strides_ = std::move(strides);
  sums_ = std::move(sums);
  present_ = std::move(present);
}

}  // namespace voq::summary

// Sorting a lane's block by key, and summing its equal keys (CellRuns::sort_block).
#include <algorithm>
#include <array>
#include <bit>
#include <numeric>

#include "cell_runs.h"

namespace voq::engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kDigits = size_t(1) << kDigitBits;
constexpr size_t kInsertionRecords = 32;  // sort_range sorts ranges up to this size by insertion

// Stable least-significant-digit sort of n two-slot records at `data` on the key bits [low, low+bits)
// of their first slot, with 8-bit digits, using `spare` (room for n records). The records end up
// back at `data`. Only bits set in `varying` can differ between the keys: each digit starts at the
// next of them, so runs of bits that never differ cost no pass, and a digit counts only the values
// its varying bits can take. Meant for ranges that fit in the cache. The top digit leaves most
// ranges a few dozen records, where a pass's fixed work (its counts) would cost more than the
// records: up to kInsertionRecords of them are sorted by insertion.
void sort_range(uint64_t* data, uint64_t* spare, size_t n, int low, int bits, uint64_t varying) {
  if (n < 2 || bits <= 0) return;
  if (n <= kInsertionRecords) {
    for (size_t i = 1; i < n; ++i) {
      uint64_t k = data[2 * i], v = data[2 * i + 1];
      size_t j = i;
      for (; j > 0 && data[2 * (j - 1)] > k; --j) {
        data[2 * j] = data[2 * (j - 1)];
        data[2 * j + 1] = data[2 * (j - 1) + 1];
      }
      data[2 * j] = k;
      data[2 * j + 1] = v;
    }
    return;
  }
  uint64_t* from = data;
  uint64_t* to = spare;
  const int end = low + bits;
  const uint64_t within = (end >= 64 ? ~uint64_t(0) : (uint64_t(1) << end) - 1) & varying;
  for (int shift = low; shift < end; shift += 8) {
    const uint64_t above = within >> shift;
    if (above == 0) break;
    shift += std::countr_zero(above);
    // The digit's bits that vary: the others are the same in every key and do not order them.
    const uint64_t mask = (within >> shift) & 0xff;
    const size_t values = size_t(mask) + 1;
    size_t counts[256];
    std::fill_n(counts, values, size_t(0));
    for (size_t i = 0; i < n; ++i) ++counts[(from[2 * i] >> shift) & mask];
    if (counts[(from[0] >> shift) & mask] == n) continue;  // one digit value: nothing moves
    size_t sum = 0;
    for (size_t d = 0; d < values; ++d) sum += std::exchange(counts[d], sum);
    for (size_t i = 0; i < n; ++i) {
      size_t at = 2 * counts[(from[2 * i] >> shift) & mask]++;
      to[at] = from[2 * i];
      to[at + 1] = from[2 * i + 1];
    }
    std::swap(from, to);
  }
  if (from != data) std::copy_n(from, 2 * n, data);
}

}  // namespace

// One stable pass on the highest digit spreads the records into buckets small enough for the cache;
// each bucket is then sorted on the lower bits. Equal keys keep the order they came in. Only the
// bits that differ between the block's keys are sorted on, the highest digit ending at the highest
// of them: member numbers far below their field's limit leave the field's high bits zero.
void CellRuns::radix_sort(uint64_t** block, uint64_t** scratch, size_t n) const {
  const uint64_t* in = *block;
  uint64_t any = 0, all = ~uint64_t(0);
  for (size_t i = 0; i < n; ++i) {
    any |= in[2 * i];
    all &= in[2 * i];
  }
  const uint64_t varying = any ^ all;
  if (varying == 0) return;  // one key: the records stay in the order they came
  const int high = 63 - std::countl_zero(varying);
  const int low = std::countr_zero(varying);
  const int top_shift = std::max(low, high + 1 - kDigitBits);
  const uint64_t top_mask = (uint64_t(1) << (high + 1 - top_shift)) - 1;
  // On the stack: a sort of the run buffers allocates nothing, so it cannot run out of memory.
  std::array<size_t, kDigits + 1> counts{};
  for (size_t i = 0; i < n; ++i) ++counts[(in[2 * i] >> top_shift) & top_mask];
  size_t sum = 0;
  for (size_t d = 0; d <= kDigits; ++d) sum += std::exchange(counts[d], sum);
  const std::array<size_t, kDigits + 1> starts = counts;
  uint64_t* out = *scratch;
  for (size_t i = 0; i < n; ++i) {
    size_t at = 2 * counts[(in[2 * i] >> top_shift) & top_mask]++;
    out[at] = in[2 * i];
    out[at + 1] = in[2 * i + 1];
  }
  std::swap(*block, *scratch);
  for (size_t d = 0; d < kDigits; ++d) {
    size_t b = starts[d], e = starts[d + 1];
    sort_range(&(*block)[2 * b], &(*scratch)[2 * b], e - b, low, top_shift - low, varying);
  }
}

size_t CellRuns::sort_block(uint64_t** block, size_t n) {
  if (n == 0) return 0;
  const size_t stride = stride_, words = words_;
  std::vector<size_t> order(words == 1 ? 0 : n);
  uint64_t* scratch = arena_.take();
  if (words == 1) {
    radix_sort(block, &scratch, n);
  } else {
    uint64_t* in = *block;
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return less(&in[a * stride], &in[b * stride]); });
    for (size_t i = 0; i < n; ++i) std::copy_n(&in[order[i] * stride], stride, &scratch[i * stride]);
    std::swap(*block, scratch);
  }
  arena_.give(scratch);
  if (!sum_blocks_) return n;
  // Sum equal keys in the order their contributions came, each starting from 0 as a new cell does.
  uint64_t* records = *block;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t* rec = &records[i * stride];
    double v = value_of(rec);
    if (out > 0 && same(&records[(out - 1) * stride], rec)) {
      uint64_t* last = &records[(out - 1) * stride];
      double sum = value_of(last) + v;
      std::memcpy(&last[words], &sum, sizeof sum);
      continue;
    }
    uint64_t* to = &records[out * stride];
    std::copy_n(rec, words, to);
    double sum = 0.0 + v;
    std::memcpy(&to[words], &sum, sizeof sum);
    ++out;
  }
  return out;
}

}  // namespace voq::engine

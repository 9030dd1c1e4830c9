#include "code_sort.h"

#include <algorithm>
#include <utility>

namespace voq::engine {

namespace {

constexpr int kRadixBits = 11;
constexpr size_t kSmallSort = 2048;  // codes sorted by comparison

}  // namespace

// Sorts codes whose bits below `bits` may differ, least significant digit first, from one array into
// another and back, in as few passes of at most kRadixBits as the bits allow.
void sort_codes(std::vector<uint64_t>& codes, std::vector<uint64_t>& scratch, int bits) {
  const int passes = (bits + kRadixBits - 1) / kRadixBits, digit = (bits + passes - 1) / passes;
  scratch.resize(codes.size());
  std::vector<size_t> counts(size_t(1) << digit);
  const uint64_t mask = (uint64_t{1} << digit) - 1;
  for (int shift = 0; shift < bits; shift += digit) {
    std::fill(counts.begin(), counts.end(), 0);
    for (uint64_t x : codes) ++counts[size_t((x >> shift) & mask)];
    size_t at = 0;
    for (size_t& c : counts) at += std::exchange(c, at);
    for (uint64_t x : codes) scratch[counts[size_t((x >> shift) & mask)]++] = x;
    codes.swap(scratch);
  }
}

// The same in place: most significant digit first, codes swapped into their buckets, so that a
// worker needs no second array.
void sort_codes(uint64_t* codes, size_t n, int bits) {
  if (n <= kSmallSort || bits <= 0) {
    std::sort(codes, codes + n);  // the bits above `bits` are the same in every code here
    return;
  }
  const int digit = std::min(bits, kRadixBits);
  const int shift = bits - digit;
  const size_t buckets = size_t(1) << digit;
  const uint64_t mask = buckets - 1;
  std::vector<size_t> start(buckets + 1, 0), next(buckets);
  for (size_t i = 0; i < n; ++i) ++start[size_t((codes[i] >> shift) & mask) + 1];
  for (size_t d = 0; d < buckets; ++d) start[d + 1] += start[d];
  std::copy(start.begin(), start.end() - 1, next.begin());
  for (size_t d = 0; d < buckets; ++d) {
    while (next[d] < start[d + 1]) {
      uint64_t x = codes[next[d]];
      for (size_t to = size_t((x >> shift) & mask); to != d; to = size_t((x >> shift) & mask))
        std::swap(x, codes[next[to]++]);
      codes[next[d]++] = x;
    }
  }
  for (size_t d = 0; d < buckets; ++d) sort_codes(codes + start[d], start[d + 1] - start[d], shift);
}

}  // namespace voq::engine

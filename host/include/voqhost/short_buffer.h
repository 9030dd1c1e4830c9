// A buffer of n values: up to N inline (on the stack where the buffer is a local), more on the heap.
// For the per-call scratch of hot paths, which usually needs a few values and must not allocate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace voq {

template <class T, std::size_t N = 64>
class ShortBuffer {
 public:
  explicit ShortBuffer(std::size_t n) {
    if (n > N) heap_.resize(n);
  }
  // A copy of n values.
  ShortBuffer(const T* values, std::size_t n) : ShortBuffer(n) { std::copy(values, values + n, data()); }
  T* data() { return heap_.empty() ? inline_ : heap_.data(); }

 private:
  T inline_[N];
  std::vector<T> heap_;
};

}  // namespace voq

// Memory that one thread writes cell by cell while others write theirs: each allocation starts on
// a cache line of its own and fills whole lines, so that no two threads' hot data share a line.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace voq::engine {

constexpr size_t kCacheLine = 64;

template <class T>
struct CacheLineAllocator {
  using value_type = T;
  CacheLineAllocator() = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(rounded(n), std::align_val_t(kCacheLine))); }
  void deallocate(T* p, size_t n) noexcept { ::operator delete(p, rounded(n), std::align_val_t(kCacheLine)); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static size_t rounded(size_t n) { return (n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine; }
};

// A small per-thread array (a key being built, a cursor table) that its thread writes cell by cell.
template <class T>
using LineVector = std::vector<T, CacheLineAllocator<T>>;

}  // namespace voq::engine

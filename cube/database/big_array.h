// A growing array for the summaries' large tables (the class values' texts and index, the cells'
// keys, statistics and index).
//
// Below kBigArrayBlock bytes an array lives in a block of operator new. From there it lives in a
// region mapped on its own, aligned to kBigArrayBlock and marked for huge pages where the kernel
// gives them on request: where each first touch of a 4 KiB page costs a fault of tens of
// microseconds (a virtual machine), first touches of tables of hundreds of MiB are a good part of a
// summary's time, and a huge page is one fault for 512 pages. Where the kernel refuses the mark the
// pages stay small. A mapped array grows by moving its pages into a larger region rather than
// copying them: a copied table is touched twice, its old pages read and its new ones written, a
// moved one only where it is new; and the new region's room past the moved pages is not resident
// until it is written. A mapping that fails throws std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace voq::cube {

inline constexpr std::size_t kBigArrayBlock = std::size_t{2} << 20;

// A region of `bytes` (a multiple of kBigArrayBlock) at a kBigArrayBlock boundary, zero bits,
// marked for huge pages; null when it cannot be mapped.
void* map_big_region(std::size_t bytes);
void unmap_big_region(void* region, std::size_t bytes);
// Moves the pages of `region` (old_bytes, a multiple of kBigArrayBlock, of which `used` bytes
// hold data) to the start of a new region of new_bytes, whose room past them is zero bits; the old
// region is gone. Copies where the pages cannot be moved. Null (the old region as it was) when no
// new region can be mapped.
void* grow_big_region(void* region, std::size_t old_bytes, std::size_t used, std::size_t new_bytes);

template <class T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T> && kBigArrayBlock % sizeof(T) == 0);

 public:
  BigArray() = default;
  BigArray(const BigArray&) = delete;
  BigArray& operator=(const BigArray&) = delete;
  BigArray(BigArray&& other) noexcept { swap(other); }
  BigArray& operator=(BigArray&& other) noexcept {
    BigArray gone(std::move(*this));
    swap(other);
    return *this;
  }
  ~BigArray() { release(); }

  void swap(BigArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  // Empties the array, keeping its room.
  void clear() { size_ = 0; }

  // Appends [first, last), which must not lie in the array.
  void append(const T* first, const T* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n > 0) std::memcpy(grow_by(n), first, n * sizeof(T));
  }
  // Makes room for n more elements at the end and returns the first of them (unset).
  T* grow_by(std::size_t n) {
    if (n > capacity_ - size_) reserve(std::max(size_ + n, 2 * capacity_));
    T* out = data_ + size_;
    size_ += n;
    return out;
  }
  // Sets the size to n elements of zero bits. Room that is new comes cleared from the kernel:
  // only room used before, or a block of operator new, is cleared here.
  void assign_zero(std::size_t n) {
    if (n > capacity_) {
      release();
      reserve(n);
      if (capacity_ * sizeof(T) < kBigArrayBlock) std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
    } else if (n > 0) {
      std::memset(static_cast<void*>(data_), 0, n * sizeof(T));
    }
    size_ = n;
  }
  // Room for `count` elements in all.
  void reserve(std::size_t count) {
    if (count <= capacity_) return;
    if (count > (SIZE_MAX - kBigArrayBlock) / sizeof(T)) throw std::bad_alloc();
    std::size_t bytes = count * sizeof(T);
    if (bytes < kBigArrayBlock) {
      T* larger = static_cast<T*>(::operator new(bytes));
      if (size_ > 0) std::memcpy(static_cast<void*>(larger), data_, size_ * sizeof(T));
      ::operator delete(data_);
      data_ = larger;
      capacity_ = count;
      return;
    }
    bytes = (bytes + kBigArrayBlock - 1) / kBigArrayBlock * kBigArrayBlock;
    const std::size_t old_bytes = capacity_ * sizeof(T);
    void* region = nullptr;
    if (old_bytes >= kBigArrayBlock) {
      region = grow_big_region(data_, old_bytes, size_ * sizeof(T), bytes);
      if (region == nullptr) throw std::bad_alloc();
    } else {
      region = map_big_region(bytes);
      if (region == nullptr) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(region, data_, size_ * sizeof(T));
      ::operator delete(data_);
    }
    data_ = static_cast<T*>(region);
    capacity_ = bytes / sizeof(T);
  }

 private:
  void release() {
    const std::size_t bytes = capacity_ * sizeof(T);
    if (bytes >= kBigArrayBlock) {
      unmap_big_region(data_, bytes);
    } else {
      ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace voq::cube

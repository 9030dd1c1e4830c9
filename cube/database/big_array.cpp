// Mapped regions of BigArray (contract in big_array.h).
#include "cube/database/big_array.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace voq::cube {

void* map_big_region(std::size_t bytes) {
  // One block more than asked, so that a block boundary lies within; the ends around it go back.
  void* p = mmap(nullptr, bytes + kBigArrayBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kBigArrayBlock - 1) & ~(kBigArrayBlock - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t end = start + bytes + kBigArrayBlock;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  // A request: a kernel without huge pages, or with them off, leaves the pages small.
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_big_region(void* region, std::size_t bytes) {
  munmap(region, bytes);
}

void* grow_big_region(void* region, std::size_t old_bytes, std::size_t used, std::size_t new_bytes) {
  void* larger = map_big_region(new_bytes);
  if (larger == nullptr) return nullptr;
  // The old pages replace the start of the new region (both at block boundaries: whole huge pages
  // move as they are).
  if (mremap(region, old_bytes, old_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, larger) != MAP_FAILED)
    return larger;
  // Not moved: the old region is as it was, the new one perhaps cut where the move began. The
  // pages are copied into a region made anew.
  unmap_big_region(larger, new_bytes);
  larger = map_big_region(new_bytes);
  if (larger == nullptr) return nullptr;
  std::memcpy(larger, region, used);
  unmap_big_region(region, old_bytes);
  return larger;
}

}  // namespace voq::cube

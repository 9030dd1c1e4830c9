// Sorting the packed codes of cell combinations (the size estimate's exact counts): radix passes over
// the bits in which the codes may differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace voq::engine {

// Sorts codes whose bits below `bits` may differ, from `codes` into `scratch` and back; the result is
// in `codes`.
void sort_codes(std::vector<uint64_t>& codes, std::vector<uint64_t>& scratch, int bits);
// The same in place, needing no second array.
void sort_codes(uint64_t* codes, size_t n, int bits);

}  // namespace voq::engine

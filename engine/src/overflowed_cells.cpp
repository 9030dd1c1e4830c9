// Cells whose value went beyond a double. Their runs store the host missing value (encode_run); the
// handle counts them as it writes them, so that a producer reports what it stored.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine_internal.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"

namespace voq::engine {

bool overflowed_value(double v) {
  return !std::isfinite(v) && std::bit_cast<uint64_t>(v) != kHostMissingBits;
}

void keep_overflowed(int64_t* noted, int32_t* kept, int64_t count, const int32_t* smallest, size_t n) {
  if (count <= 0) return;
  if (*noted == 0 || std::lexicographical_compare(smallest, smallest + n, kept, kept + n))
    std::memcpy(kept, smallest, 4 * n);
  *noted += count;
}

namespace {

// Out of line: the callers check every cell they write, and note one rarely.
[[gnu::noinline]] void note_cells(tcb* t, int64_t* noted, int32_t** kept, int64_t count,
                                  const int32_t* smallest) {
  if (count <= 0 || smallest == nullptr) return;
  const size_t n = size_t(std::max(t->key_length, 0));
  if (*kept == nullptr) {
    *kept = static_cast<int32_t*>(ymalloc(kGeneralPool, std::max<size_t>(4 * n, 4), kYmZero));
    if (*kept == nullptr) engine_malloc_error(t);
  }
  keep_overflowed(noted, *kept, count, smallest, n);
}

}  // namespace

void note_overflowed_cells(tcb* t, int64_t count, const int32_t* smallest) {
  note_cells(t, &t->overflowed_cells, &t->overflowed_key, count, smallest);
}

void note_marker_cells(tcb* t, int64_t count, const int32_t* smallest) {
  note_cells(t, &t->marker_cells, &t->marker_key, count, smallest);
}

void note_overflowed(tcb* t, const int32_t* key, const double* values) {
  for (int i = 0; i < t->value_count; ++i)
    if (overflowed_value(values[i])) {
      note_overflowed_cells(t, 1, key);
      return;
    }
}

void release_overflowed(tcb* t) {
  ymfree(t->overflowed_key);
  t->overflowed_key = nullptr;
  t->overflowed_cells = 0;
  ymfree(t->marker_key);
  t->marker_key = nullptr;
  t->marker_cells = 0;
}

}  // namespace voq::engine

// How large a consolidation's result will at least be, found before any of the work is done.
//
// Every cell the roll-up makes is a combination of ancestors (or the members themselves) of one
// input cell's members, one per dimension. The cells made are therefore counted by the levels of
// their members: for each vector of levels, the distinct combinations of the input cells' ancestors
// at those levels. The count is a lower bound: a combination is counted only when the roll-up surely
// makes it (a balance account's period reaches its parent only as the first or last child, an
// organization stays put in the local currency, an input cell holding the missing marker makes
// nothing). Each cell takes at least its member byte and its value in the result's item stream, and
// each of its last-level lists a byte for its count.
#pragma once

#include <cstdint>

namespace voq::engine {

class Consolidation;
struct SourceCells;

struct ConsolidationEstimate {
  bool known = false;        // false: the bound does not cover this call; nothing is refused for it
  int64_t inputs = 0;        // input cells counted
  int64_t most = 0;          // the result holds at most this many cells (when made of the input cells)
  int64_t cells = 0;         // and at least this many (0 when `most` shows that it fits)
  int64_t lists = 0;         // in at least this many last-level lists (item runs), if the key order stays
  uint64_t item_bytes = 0;   // and its item stream at least this many bytes
  int64_t exact_counts = 0;  // vectors of levels counted
  double magnitude = 0;      // the largest magnitude of the input cells counted
  double seconds = 0;        // the time the estimate took
};

// With copy, the input cells as the estimate read them go there too, when they all lie inside their
// dimensions and fit in the node pool's budget (else it stays empty).
ConsolidationEstimate estimate_consolidation(Consolidation& c, SourceCells* copy = nullptr);

// The bytes one engine stream may hold (a little under 4 GB; engine_set_consolidation_stream_limit in
// test_hooks.h lowers it for the estimate's check).
uint64_t consolidation_stream_limit();

}  // namespace voq::engine

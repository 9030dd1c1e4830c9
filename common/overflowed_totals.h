// Totals beyond a double. A total of a consolidated or combined trie that overflows is stored as the
// host missing value, which every reader takes as missing; the engine counts such cells as it writes
// them (tcb.overflowed_cells, with the smallest key), and the producers say so once, with the count
// and the first of them (583/950).
#pragma once

#include <string>
#include <vector>

#include "voqtrie/engine.h"
#include "voqtrie/fdb_records.h"

namespace voq::common {

// Logs 583/950 when the trie of handle, written with the dimensions of the chain from first in key
// order, holds totals beyond a double, and 583/952 when totals of its consolidation came to its
// missing marker.
void report_overflowed_totals(const tcb* handle, const FdbDimension* first);

// The text a message names a cell by: "DIM=member, ..." with each member's ID (or its label
// without the leading dots).
std::string cell_text(const std::vector<const FdbDimension*>& dims, const int32_t* key);

}  // namespace voq::common

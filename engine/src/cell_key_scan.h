// A read-only scan of a trie's cells: every cell's key and first value, the trie left exactly as it
// was. Nodes in memory are followed; what has been swapped out is decoded from the streams where it
// lies, without bringing it back into the pool (the consuming walk of consuming_walk.h frees what it
// visits; this scan must leave the trie to the work that follows it).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine_internal.h"

namespace voq::engine {

// Calls on_cell(key, value) for every cell of t, in no particular order. Returns false, having
// stopped, when a stored record cannot belong where it was reached (the scan never jumps for that:
// the work that reads the trie afterwards reports it). A failed stream read takes the error jump.
using CellCallback = std::function<void(const int32_t* key, double value)>;
bool scan_cell_keys(tcb* t, const CellCallback& on_cell);

// The scan in parts, for several threads: the nodes of t's top-level list in order, and the scan of
// the cells under the nodes [first, last) of them, in the order scan_cell_keys gives them. The
// streams' reads are not shared between threads: with on_stored, a node whose cells lie in the streams
// is not read but passed to on_stored (its level and the key's members above it), to be scanned by
// scan_stored on one thread, its cells taking that node's place in the order.
enum class ScanOutcome { kScanned, kBadRecord };
using StoredCallback = std::function<void(TrieNode* node, int32_t level, const int32_t* prefix)>;
std::vector<TrieNode*> top_level_nodes(tcb* t);
ScanOutcome scan_top_level(tcb* t, TrieNode* const* first, TrieNode* const* last, const CellCallback& on_cell,
                           const StoredCallback& on_stored = {});
// The cells under a node that scan_top_level passed to on_stored.
ScanOutcome scan_stored(tcb* t, TrieNode* node, int32_t level, const int32_t* prefix,
                        const CellCallback& on_cell);

}  // namespace voq::engine

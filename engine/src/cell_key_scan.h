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
bool scan_cell_keys(tcb* t, const std::function<void(const int32_t* key, double value)>& on_cell);

// The scan in parts, for several threads: the nodes of t's top-level list in order, and the scan of
// the cells under the nodes [first, last) of them, in the order scan_cell_keys gives them. The
// streams' reads are not shared between threads: with memory_only a part stops at the first node
// whose cells lie in the streams (kInStreams), to be scanned again without it by one thread alone.
enum class ScanOutcome { kScanned, kBadRecord, kInStreams };
std::vector<TrieNode*> top_level_nodes(tcb* t);
ScanOutcome scan_top_level(tcb* t, TrieNode* const* first, TrieNode* const* last, bool memory_only,
                           const std::function<void(const int32_t* key, double value)>& on_cell);

}  // namespace voq::engine

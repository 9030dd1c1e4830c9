// The engine's test hooks: what tests and measurements change of the engine or count in it. Nothing
// in the engine calls these; production runs with the defaults.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine_internal.h"

namespace voq::engine {

// Replaces the catalog I/O behind the swap streams (to inject failures); returns the previous one.
// Null restores the host catalog.
const SwapIo* engine_set_swap_io(const SwapIo* io);

// Swap entries opened and closed since start.
struct SwapEntryCounts {
  long opened = 0;
  long closed = 0;
};
SwapEntryCounts engine_swap_entry_counts();

// Reads of stored bytes from the streams' entries since start, the bytes they brought back and the
// bytes of the records and item runs reloaded from them (what the reads were for).
struct SwapReadCounts {
  long reads = 0;
  uint64_t bytes = 0;
  uint64_t loaded = 0;
};
SwapReadCounts engine_swap_read_counts();

// Forgets the windows t read from its swap entries, so that the next record reloaded reads its entry.
void engine_forget_swap_windows(tcb* t);

// Dead bytes of either stream above which an insertion first compacts the trie.
void engine_set_compaction_threshold(uint64_t dead_bytes);

// Whether a save copies a trie held wholly in memory into flat arrays before writing it (the
// default) or always takes the general walk; both write the same bytes.
void engine_set_flat_save(bool on);

// Nodes a walk passes before it consults (or makes) a sibling list's index; 0 turns indexing off.
void engine_set_sibling_index_threshold(uint32_t nodes);

// With on, every swap-out scans the whole trie for the oldest stamp, every node moved out walks its
// list from the head and a swap entry is read back a whole buffer at a time, as before the faster
// ways, which are checked against this reference.
void engine_set_swap_reference(bool on);

// Input cells per worker below which a consolidation pass stays on one thread.
void engine_set_min_lane_cells(int64_t cells);

// Records an engine_add_cells batch holds at least before its merge into an empty trie is split
// over the worker threads (fewer are merged on the calling thread). Returns the previous setting.
int64_t engine_set_batch_split_records(int64_t records);
// The key ranges the last batch merge into an empty trie was split into (1: not split).
int64_t engine_last_batch_ranges();
// The full blocks of the last ended batch that were sorted on the worker threads rather than by the
// adding thread.
int64_t engine_last_batch_handed_blocks();

// The guess a consolidation's worker takes for the distance from a range's first second-level record
// to the last one of the range before, until it is known (the default, 16, is right for most;
// another guess makes the workers encode ranges again). Returns the previous guess.
uint64_t engine_set_carried_distance_guess(uint64_t bytes);

// The bytes of one engine stream a consolidation's result may take at least before the consolidation
// is refused (0 restores the streams' limit, a little under 4 GB); returns the previous limit.
uint64_t engine_set_consolidation_stream_limit(uint64_t bytes);

// Where a consolidation writes the wall and CPU time of each of its phases (null, the default: nowhere).
// Returns the previous target.
std::FILE* engine_set_consolidation_profile(std::FILE* out);

}  // namespace voq::engine

// Combination collection (engine_collect_combinations): the distinct member combinations that
// the cells of a trie take on chosen key positions.
//
// The caller sets, before the call, tcb.combination_key_size (4 per selected position),
// tcb.combination_key_offset (kCombinationKeyOffset) and tcb.combination_record_size
// (combination_record_size(count)). The engine fills tcb.combination_index (a host keyed index,
// keyed_index.h, holding every record), tcb.combination_chain (the records in the order first
// met, linked through CombinationRecord::next) and tcb.combination_count. The records lie in
// blocks of the caller's host pool, many to a block, and stay the caller's: they go with the pool,
// never one by one.
//
// A cell counts when its members pass the handle's filters, its first value is a number (not
// missing, infinite or NaN) and differs from tcb.missing_value, and no selected member maps to
// kCombinationExcluded. Member map i is indexed by the member at selected position i and holds
// map_lengths[i] entries; a member outside its map excludes the cell (one message per call).
// The flags: with kCombinationSortable the stored members are in the host's sortable byte order
// (vzcsint), so that flattening the index lists the combinations in ascending numeric order, first
// position most significant. kCombinationWholeKeys tells that the request selects every key
// position in order through identity maps: a combination met twice is then a key the trie holds
// twice, which only a damaged entry does, and is logged as an error (one per call).
//
// The scan consumes the nodes it visits; afterwards the handle is as engine_open_stored left it
// (a trie built in memory is spent).
#pragma once

#include <cstddef>
#include <cstdint>

#include "voqhost/keyed_index.h"

struct CombinationRecord {
  TreeNodeHeader links;     // the keyed index's links
  CombinationRecord* next;  // next record in the order first met
  int32_t* members() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* members() const { return reinterpret_cast<const int32_t*>(this + 1); }
};

inline constexpr int32_t kCombinationKeyOffset = static_cast<int32_t>(sizeof(CombinationRecord));
inline constexpr int32_t kCombinationExcluded = 0xffff;
inline constexpr int32_t kCombinationSortable = 1;
inline constexpr int32_t kCombinationWholeKeys = 2;

// Bytes of one record for count selected positions, rounded up to a multiple of 8.
inline constexpr int32_t combination_record_size(int32_t count) {
  return (kCombinationKeyOffset + 4 * count + 7) / 8 * 8;
}

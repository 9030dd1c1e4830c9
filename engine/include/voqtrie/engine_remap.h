// Member remapping during a merge.
//
// engine_merge_into takes a chain of FdbDimension records (one per key position, in key order); a
// dimension with a remap source replaces the member at its own position by the source's member map
// entry for the member found at the source's key position. The FdbDimension record belongs to the
// FDB description, so the code that owns it installs a reader that turns a chain into RemapSteps.
#pragma once

#include <cstdint>
#include <vector>

struct FdbDimension;

struct RemapStep {
  const int32_t* member_map = nullptr;  // null: the position is not remapped
  int32_t map_count = 0;                // entries of member_map
  int32_t key_position = 0;             // position of the member looked up in the map
};

using RemapChainReader = std::vector<RemapStep> (*)(FdbDimension* first);

// Installs the reader; returns the previous one.
RemapChainReader engine_set_remap_reader(RemapChainReader reader);

// The remap chain reader the engine uses unless a caller installs another: it reads the chain of
// FdbDimension records an FDB description hands to engine_merge_into. The dimension at chain
// position p with a remap source maps the member at p to
// remap_source->remap_array[key[remap_key_position]].
#include <vector>

#include "common/fdb_records.h"
#include "voqtrie/engine_remap.h"

std::vector<RemapStep> read_fdb_remap_chain(FdbDimension* first) {
  std::vector<RemapStep> steps;
  for (const FdbDimension* d = first; d != nullptr; d = d->next) {
    RemapStep step;
    const FdbDimension* source = d->remap_source;
    if (source != nullptr && source->remap_array != nullptr) {
      step.member_map = source->remap_array;
      step.map_count = source->member_count;
      step.key_position = d->remap_key_position;
    }
    steps.push_back(step);
  }
  return steps;
}

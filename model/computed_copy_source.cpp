/*
 * Snapshots each dimension's computed members at construction, then runs the model's compute class
 * for one key per call. Flags and member counts are read live from the model record, but the
 * member lists stay as built. Each computation overwrites the key in the model's shared lookup
 * item.
 */
#include "computed_copy_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "voqhost/modules.h"

namespace voq::model {

ModelComputedCopy::ModelComputedCopy(ConsolidationModelRecord* model)
    : model_(model),
      run_compute_(
          reinterpret_cast<RunComputeClassFn>(host_dispatch(kModelInterfaceId, kModelRunComputeClass))) {
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    std::vector<int32_t> members(d.computed, d.computed + d.computed_count);
    // Added members count only when flagged: computed {7, 9} and added {8, 3} with only 3 flagged
    // give {3, 7, 9} after the sort.
    for (int32_t k = 0; k < d.added_count && d.added_flags != nullptr; ++k)
      if (d.added_flags[d.added[k]] != 0) members.push_back(d.added[k]);
    std::sort(members.begin(), members.end());
    computed_.push_back(std::move(members));
  }
}

ComputedCopySource::Dimension ModelComputedCopy::dimension(int32_t i) const {
  const DimensionRecord& d = model_->dimensions[i];
  Dimension out;
  out.key_position = d.key_position;
  out.member_count = d.member_count;
  const std::vector<int32_t>& computed = computed_[static_cast<std::size_t>(i)];
  out.computed_count = static_cast<int32_t>(computed.size());
  // Points into computed_, so the list is valid only while this object lives.
  out.computed = computed.empty() ? nullptr : const_cast<int32_t*>(computed.data());
  out.kept = (d.flags & kDimSaveKeep) != 0;
  return out;
}

bool ModelComputedCopy::all_dimensions_kept() const {
  return (model_->flags & kModelSaveAllDimensions) != 0;
}

double ModelComputedCopy::compute(const int32_t* key) {
  auto* lookup = static_cast<ComputedCellRecord*>(model_->lookup_item);
  // NaN stands for a cell that cannot be computed here.
  if (run_compute_ == nullptr || lookup == nullptr) return std::numeric_limits<double>::quiet_NaN();
  std::memcpy(lookup->key, key, 4 * static_cast<std::size_t>(model_->dimension_count));
  // The message text is local and dropped on return; only the value reaches the caller.
  char message[200];
  std::memset(message, ' ', sizeof message);
  char* text = message;
  int32_t text_length = 0;
  return run_compute_(model_, model_->current_task_anchor, model_->current_context, &text, &text_length,
                      lookup);
}

}  // namespace voq::model

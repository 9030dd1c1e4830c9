// The model's side of the engine's computed copy (_SAVE_): the dimensions and their computed members
// as the copy enumerates them, and the compute class run for each computed key. It reads the marks
// and the call state that _SAVE_ keeps on the model record while the copy runs.
#pragma once

#include <vector>

#include "model_interface.h"
#include "model_record.h"
#include "voqtrie/computed_copy.h"

namespace voq::model {

class ModelComputedCopy final : public ComputedCopySource {
 public:
  // REQUIRES: the model's work key (lookup_item) holds a key of dimension_count members.
  explicit ModelComputedCopy(ConsolidationModelRecord* model);

  int32_t dimension_count() const override { return model_->dimension_count; }
  Dimension dimension(int32_t i) const override;
  bool all_dimensions_kept() const override;
  double compute(const int32_t* key) override;
  int32_t& computed_cell_count() override { return model_->computed_cell_count; }
  void copy_ended() override { model_->computed_key_index = nullptr; }

 private:
  ConsolidationModelRecord* model_;
  RunComputeClassFn run_compute_;
  // Per dimension: its computed values and, after them in member order, the members added at run
  // time that a save in place made the entry's (the trie the model reads does not hold their cells).
  std::vector<std::vector<int32_t>>
      computed_;  // run_compute_class, resolved through the model interface once
};

}  // namespace voq::model

/*
 * Derives the requested statistics of one stored cell, optionally against a total cell whose key
 * differs in a single class value. The result is 1 when the derivation ran, and 0 when the cell is
 * absent or is itself computed.
 */
#include "cube/cell_statistics.h"

#include <vector>

#include "cube/statistics/derived_statistics.h"

namespace voq::cube {

int derive_cell_statistics(CellSet* cs, const int32_t* key, const uint32_t* requested, int32_t total_position,
                           int32_t total_value) {
  const CellEntry* cell = find_cell(cs, key);
  if (cell == nullptr || (cell->cell_flags & kCellComputed) != 0) return 0;
  const CellEntry* total = nullptr;
  if (total_position >= 0 && total_value >= 0 && total_position < cs->class_count) {
    // With key {3, 5}, position 1 and value 0 the total looked up is {3, 0}. A computed cell found
    // there is dropped, so the derivation runs as if without a total.
    std::vector<int32_t> total_key(key, key + cs->class_count);
    total_key[static_cast<std::size_t>(total_position)] = total_value;
    total = find_cell(cs, total_key.data());
    if (total != nullptr && (total->cell_flags & kCellComputed) != 0) total = nullptr;
  }
  const ZellDatabase* db = cs->database;
  std::vector<StatisticVariable> variables(static_cast<std::size_t>(db->header.variable_count));
  for (int32_t v = 0; v < db->header.variable_count; ++v) {
    variables[v].base_mask = static_cast<uint32_t>(db->variables[v].statistic_mask);
    variables[v].weighted = has_weight_variable(db->variables[v].weight_name);
  }
  derive_statistics(variables, cs->statistics(cell), total != nullptr ? cs->statistics(total) : nullptr,
                    requested, db->statistic_work, db->header.missing_value);
  return 1;
}

}  // namespace voq::cube

// Cells of computed values: the cells a table gains for the computed values of its classes, and
// the test whether a cell key names one.
//
// No state of its own: the cells live in the table's CellSet. Invariants: an added cell is a copy
// of a table cell's key (a stored cell, or a computed cell of another class) with one class's value
// replaced by a computed value, flagged kCellComputed, its statistics missing until the program
// fills them; a key already present is not added again.
#include <algorithm>
#include <vector>

#include "cube/computed/computed_program.h"
#include "voqhost/messages.h"

namespace voq::cube {

int add_computed_cells(CellSet* cells, std::span<const ComputedClassKey> classes, double missing) {
  if (cells == nullptr) return 0;
  std::vector<int32_t> key(static_cast<std::size_t>(std::max(cells->class_count, 1)));
  for (const ComputedClassKey& c : classes) {
    if (c.descriptor == nullptr || c.key_position < 0 || c.key_position >= cells->class_count) continue;
    // The cells added for an earlier class are crossed with this class's computed values too (the
    // crossing of two computed values), whatever the order the values were added in; those added
    // for this class are not walked again.
    CellEntry* first_added = nullptr;
    for (int32_t k = 0; k < c.descriptor->computed_count; ++k) {
      const int32_t value = c.descriptor->computed_values[k];
      for (CellEntry* e = cells->first_entry; e != nullptr && e != first_added; e = e->next) {
        std::copy_n(cells->keys(e), cells->class_count, key.begin());
        key[static_cast<std::size_t>(c.key_position)] = value;
        const uint8_t flags = e->cell_flags;
        bool added = false;
        CellEntry* cell = add_cell(cells, key.data(), &added);
        if (cell == nullptr) {
          ypmlog(msg146::kOutOfMemory);
          return -1;
        }
        if (!added) continue;
        if (first_added == nullptr) first_added = cell;
        cell->cell_flags = static_cast<uint8_t>(flags | kCellComputed);
        std::fill_n(cells->statistics(cell), cells->statistic_count, missing);
      }
    }
  }
  return 0;
}

int key_has_computed_value(const int32_t* key, std::span<const ComputedClassKey> classes) {
  for (const ComputedClassKey& c : classes) {
    if (c.descriptor == nullptr || (c.descriptor->flags & (kClassAnalysis | kClassStatistics)) != 0) continue;
    for (int32_t k = 0; k < c.descriptor->computed_count; ++k)
      if (key[c.key_position] == c.descriptor->computed_values[k]) return 1;
  }
  return 0;
}

}  // namespace voq::cube

// Cells of one worker call held by their member keys: found by key, kept in the order they were
// first made (so that a roll-up pass can walk the cells that existed when it began), and the
// helpers the merge and the rebuild share: parents by level and the structure comparison of two
// FDB descriptions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "voqtrie/fdb_records.h"

namespace voq::consobj {

class CellStore {
 public:
  explicit CellStore(int32_t key_length) : key_length_(key_length) {}
  struct Cell {
    std::vector<int32_t> key;
    double value;
  };
  // The cell of key; when absent it is appended with value and *made is set.
  Cell* find_or_add(const int32_t* key, double value, bool* made);
  // Appends a new cell (the key must not be present).
  Cell* add(const int32_t* key, double value);
  std::size_t size() const { return cells_.size(); }
  Cell& at(std::size_t i) { return cells_[i]; }
  int32_t key_length() const { return key_length_; }

 private:
  int32_t key_length_;
  std::vector<Cell> cells_;
  std::map<std::vector<int32_t>, std::size_t> index_;
  std::vector<int32_t> probe_;  // the key being looked up
};

// Parent of every member at level `level` of a dimension: the nearest member before it at level
// - 1, whatever lies between (levels 0, 1, 0, 2: member 3 lies under member 1). This is the rule of
// the engine's consolidation, so that a rebuild or a merge derives the same totals as the build
// that consolidated the FDB. -1 for members at other levels and for members at `level` without one
// (583/25 logged with the label width, the label and the dimension name, as the engine logs it).
std::vector<int32_t> parents_at_level(const FdbDimension* d, int32_t level);

// Compares a later FDB's dimension with the first one's. 0 when they match; otherwise the
// number of the failed check: 1 names (32 characters), 2 member counts, 3 label widths or labels.
int compare_dimension(const FdbDimension* first, const FdbDimension* later);

// True when two blank-padded texts are equal: equal over the shorter width, and the rest of the
// longer one blank (or NUL).
bool same_padded_text(const char* a, int32_t a_width, const char* b, int32_t b_width);

// The 8-character dimension name without trailing blanks.
std::string dimension_name(const FdbDimension* d);

}  // namespace voq::consobj

/*
 * Holds cells in a vector, in creation order, with an ordered map from each key to its cell's
 * position there. Both ways of adding take that position from the vector's size before they
 * append, which keeps map and vector in step. The free functions work directly on dimension
 * records and share no state with the store.
 */
#include "consobj/cell_store.h"

#include <algorithm>
#include <cstring>

#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::consobj {

CellStore::Cell* CellStore::find_or_add(const int32_t* key, double value, bool* made) {
  probe_.assign(key, key + key_length_);  // reused: finding a cell allocates nothing
  // On a hit the map is unchanged and value is ignored.
  auto [it, added] = index_.try_emplace(probe_, cells_.size());
  *made = added;
  if (added) cells_.push_back({probe_, value});
  // The pointer lasts only until the next cell is added, since growth may move the vector's
  // storage.
  return &cells_[it->second];
}

CellStore::Cell* CellStore::add(const int32_t* key, double value) {
  std::vector<int32_t> k(key, key + key_length_);
  // The index copies k here, before the next line moves it away.
  index_.emplace(k, cells_.size());
  cells_.push_back({std::move(k), value});
  return &cells_.back();
}

std::vector<int32_t> parents_at_level(const FdbDimension* d, int32_t level) {
  const int32_t n = std::max(d->member_count, 0);
  std::vector<int32_t> parent(static_cast<std::size_t>(n), -1);
  if (d->levels == nullptr) return parent;
  int32_t candidate = -1;  // nearest member at level - 1 so far
  for (int32_t m = 0; m < n; ++m) {
    const int32_t l = d->levels[m];
    // Levels 0, 1, 1, 0, 1 at level 1 give parents -1, 0, 0, -1, 3.
    if (l == level - 1) {
      candidate = m;
    } else if (l == level) {
      parent[m] = candidate;
      if (candidate < 0) {
        std::string label = host_trim(d->long_labels + int64_t{m} * d->long_width, d->long_width);
        ypmlog(voq::msg583::kNoParent, d->long_width, label, dimension_name(d));
      }
    }
  }
  return parent;
}

int compare_dimension(const FdbDimension* first, const FdbDimension* later) {
  if (std::memcmp(first->name, later->name, sizeof first->name) != 0) return 1;
  if (first->member_count != later->member_count) return 2;
  // Widths first: equal bytes over count x width mean nothing when the widths differ.
  if (first->long_width != later->long_width) return 3;
  // Multiplied in 64 bits; a zero product skips the label pointers.
  const int64_t bytes = int64_t{std::max(first->member_count, 0)} * std::max(first->long_width, 0);
  if (bytes > 0 && std::memcmp(first->long_labels, later->long_labels, static_cast<std::size_t>(bytes)) != 0)
    return 3;
  return 0;
}

bool same_padded_text(const char* a, int32_t a_width, const char* b, int32_t b_width) {
  const int32_t common = std::min(a_width, b_width);
  if (std::memcmp(a, b, static_cast<std::size_t>(common)) != 0) return false;
  // With equal widths the loop below never runs, so either choice serves.
  const char* rest = a_width > b_width ? a : b;
  for (int32_t i = common; i < std::max(a_width, b_width); ++i)
    if (rest[i] != ' ' && rest[i] != '\0') return false;
  return true;
}

std::string dimension_name(const FdbDimension* d) {
  return host_trim(d->name, 8);
}

}  // namespace voq::consobj

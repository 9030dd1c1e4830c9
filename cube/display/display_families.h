// The display-attribute families of the ZELL Model: CELL (one cell of a table, named by a
// class=value address), CLASS (a class value, in every table), LBLCL (the label cell of a class
// value) and TITLE (a class's title), and the value ranges of (analysis variable, statistic) pairs.
// Each family is a hook that reaches its DisplayAttributes block; the shared rules of
// common/display_attributes set and read the attributes and their list items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cube/table/tables.h"
#include "voqhost/keyed_index.h"
#include "voqhost/lists.h"

namespace voq::cube {

// One addressed cell of a table: allocated zero-filled from the owning model's database pool on
// first use, linked into the table's cell attribute index, never freed on its own.
struct CellAttributeEntry {
  TreeNodeHeader links;
  DisplayAttributes attributes;
  int32_t key[1];  // one value number per class descriptor, -1 = class not named (allocated larger)
};
inline constexpr int32_t kCellKeyOffset = static_cast<int32_t>(offsetof(CellAttributeEntry, key));

// The entry of the cell that `address` names in the current table, made with its "CELL%d" list form
// on first use. *owner receives the model whose table holds the cell (an explode's sub-model when
// the address names one, else `model`). 0, or -1 after a message (no current table, unknown
// explode, unresolvable address, memory).
int find_cell_attributes(HostListRecord* address, ZellModelRecord* model, CallContext* context,
                         CellAttributeEntry** entry, const char* method, ZellModelRecord** owner);

// A class value by its texts, in the model's database.
struct ClassValueRequest {
  ZellModelRecord* model = nullptr;
  CallContext* context = nullptr;
  std::string_view class_name;
  std::string_view value;
  bool labels = false;  // the block of the value's label cell rather than of the value
};
// The block of a class value (labels: of its label cell), made with its "CLASS%d" / "LBLCL%d" list
// form on first use. 0, or the failing status after a message: -1 (no database, unknown class or
// value, memory) or -99 (value text too long).
int find_class_value_attributes(const ClassValueRequest& request, DisplayAttributes** block);

// Releases a range's texts (from the model's database pool) and its FONT list when `release`, then
// zeroes every field.
void clear_value_range(ZellModelRecord* model, ValueRange* range, bool release);

// The ranges of a pair, or null with *count 0.
ValueRange* pair_ranges(const ZellModelRecord* model, int32_t variable, int32_t statistic, int32_t* count);

}  // namespace voq::cube

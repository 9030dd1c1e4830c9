// The points where the tables meet method families that later work builds on top of them:
// cell attributes and value ranges, and the display formats of class values. Until a family
// exists a table has
// none of its parts, and each hook does nothing and succeeds.
#include "cube/tables.h"
#include "voqhost/messages.h"

namespace voq::cube {

int set_class_value_format(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t, const char*, int32_t) {
  return 0;
}

const DisplayAttributes* find_cell_attributes(TableRecord*, ZellModelRecord*) {
  return nullptr;
}

void apply_cell_ranges(ZellModelRecord*, int32_t, int32_t, double, DisplayAttributes*, int, int32_t*) {}

}  // namespace voq::cube

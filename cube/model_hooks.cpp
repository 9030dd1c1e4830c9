// The points where the tables meet method families that later work builds on top of them:
// computed class values and their program, cell attributes and value ranges, and the display
// formats of class values. Until a family exists a table has
// none of its parts, and each hook does nothing and succeeds.
#include "cube/tables.h"
#include "voqhost/messages.h"

namespace voq::cube {

int set_class_value_format(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t, const char*, int32_t) {
  return 0;
}

int add_computed_value_cells(ZellModelRecord*, CallContext*, TableRecord*) {
  return 0;
}

int add_computed_value_to_tables(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t) {
  return 0;
}

int delete_computed_value_from_tables(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t) {
  return 0;
}

int cell_has_computed_value(const int32_t*, ZellModelRecord*) {
  return 0;
}

int run_computed_cell(ZellModelRecord*, double*, char*, int32_t*) {
  return 0;
}

void set_program_class_variable(ZellModelRecord*, const ClassDescriptor*, int32_t) {}

const DisplayAttributes* find_cell_attributes(TableRecord*, ZellModelRecord*) {
  return nullptr;
}

void apply_cell_ranges(ZellModelRecord*, int32_t, int32_t, double, DisplayAttributes*, int, int32_t*) {}

}  // namespace voq::cube

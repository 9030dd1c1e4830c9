// The points where the database code meets method families that are built on top of it: tables
// (deleting them, marking their axes for rebuilding), the computed-value program and the display
// formats of class values. Until a family exists its hook has nothing to act on and succeeds.
#include "cube/zell_model.h"
#include "voqhost/messages.h"

namespace voq::cube {

void delete_all_tables(ZellModelRecord* model, CallContext*) {
  model->tables = nullptr;
  model->current_table = nullptr;
  model->expansion_tables = nullptr;
}

void mark_table_axes_dirty(ZellModelRecord*) {}

int find_explode_model(ZellModelRecord*, const char*, int32_t, ZellModelRecord**) {
  ypmlog(msg584::kNotAvailable, "_EXPLODE_");
  return -1;
}

int set_class_value_format(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t, const char*, int32_t) {
  return 0;
}

// Tables: until the table family exists no table holds a class, and there is no cell set.
int add_computed_value_to_tables(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t) {
  return 0;
}
int delete_computed_value_from_tables(ZellModelRecord*, CallContext*, ClassDescriptor*, int32_t) {
  return 0;
}
int add_computed_value_cells(ZellModelRecord*) {
  return 0;
}

}  // namespace voq::cube

// Soft size indexes: per table, the largest row and column sizes its viewers reported, or the sizes
// a size method set, keyed by position path.
//
// State owned here: each table's row_sizes and column_sizes index roots, its scratch search node
// and the free list of released nodes. Keys are paths zero-padded to stored classes + 2 positions,
// so (2, 1) and (2, 1, 0) are one key; a longer path has no entry. Nodes live in the CellSet's pool
// and are only ever recycled through the free list.
#include <algorithm>
#include <cstring>

#include "cube/object/zell_method.h"
#include "cube/table/tables.h"
#include "voqhost/keyed_index.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::cube {

namespace {

// The node size fixes the key width. SoftSizeEntry already holds one key position, so each 4 bytes
// beyond the struct add one more: a node 8 bytes larger than the struct gives 8 / 4 + 1 = 3
// positions.
int32_t key_count(const TableRecord* table) {
  return (table->size_node_size - static_cast<int32_t>(sizeof(SoftSizeEntry))) / 4 + 1;
}

// Lookup, insertion and the key copy all use this length, so they must keep agreeing on it; 3
// positions make 12 bytes.
int32_t key_bytes(const TableRecord* table) {
  return key_count(table) * 4;
}

// Fills the scratch node's key; false when the path is longer than a key.
bool set_search_key(TableRecord* table, const int32_t* path, int32_t length) {
  const int32_t n = key_count(table);
  if (length > n || table->size_search == nullptr) return false;
  // The scratch node is shared by the table's lookups, so positions of an earlier path must be
  // cleared. Without this, with 3 positions, searching (2) after (4, 5, 6) would look for (2, 5,
  // 6).
  std::fill(table->size_search->key, table->size_search->key + n, 0);
  if (length > 0) std::copy(path, path + length, table->size_search->key);
  return true;
}

// Takes the head of the free list, or else a new node from the pool. A recycled node still carries
// its old key, which find_or_insert overwrites before indexing it.
SoftSizeEntry* alloc_soft_size_entry(TableRecord* table) {
  SoftSizeEntry* node = table->free_sizes;
  if (node != nullptr) {
    // On the free list, links.left serves as the next pointer, so it must be read before the links
    // are reset.
    table->free_sizes = reinterpret_cast<SoftSizeEntry*>(node->links.left);
    node->links = TreeNodeHeader();
    node->second_size = node->row_size = node->column_size = 0;
    node->hard = 0;
    return node;
  }
  // Zero filling gives a new node the same starting state as a recycled one: no links, zero sizes
  // and hard 0.
  node = static_cast<SoftSizeEntry*>(ymalloc(table->cells->pool, table->size_node_size, kYmZero));
  if (node == nullptr) ypmlog(msg146::kOutOfMemory);
  return node;
}

// The node of the path in the index, inserted when absent; null after 146/3.
SoftSizeEntry* find_or_insert(TableRecord* table, void** root, const int32_t* path, int32_t length,
                              bool* inserted) {
  *inserted = false;
  if (SoftSizeEntry* found = find_soft_size(table, root, path, length)) return found;
  SoftSizeEntry* node = alloc_soft_size_entry(table);
  if (node == nullptr) return nullptr;
  std::memcpy(node->key, table->size_search->key, static_cast<std::size_t>(key_bytes(table)));
  host_index_insert(root, node, key_bytes(table), kSoftSizeKeyOffset);
  *inserted = true;
  return node;
}

// Fetches the model and the viewer's record for a size report. Returns 0 when both are ready and 1
// when there is no current table, which callers turn into success; the model and record lookups
// fail with -1.
int read_measured(CallContext* context, HostObject* object, int axis, ZellModelRecord** model_out,
                  ViewerInfoRecord** record_out, MethodCall& call) {
  MethodArguments args(call.context(), object, 1, {Arg::kList});
  if (!args) return args.status();
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  *model_out = model;
  if (model->current_table == nullptr) return 1;
  const int found = find_info_record(args.list(1), record_out);
  if (found == 1) {
    ypmlog(msg146::kViewerNotAttached);
    return -1;
  }
  // The axis only selects the message; the record is looked up the same way for rows and columns.
  if (found != 0) {
    ypmlog(axis == 1 ? msg146::kViewerBadRowRequest : msg146::kViewerBadRequest);
    return -1;
  }
  (void)context;
  return 0;
}

}  // namespace

SoftSizeEntry* find_soft_size(TableRecord* table, void* const* root, const int32_t* path, int32_t length) {
  if (table == nullptr || *root == nullptr || !set_search_key(table, path, length)) return nullptr;
  return static_cast<SoftSizeEntry*>(
      host_index_find(root, table->size_search, key_bytes(table), kSoftSizeKeyOffset));
}

// Empties an index by moving its nodes to the table's free list. With nodes A and B in the index
// and C already free, the list becomes A, B, C in the flattened order.
void release_soft_size_index(TableRecord* table, void** root) {
  if (*root == nullptr) return;
  host_index_flatten(root);
  auto* first = static_cast<SoftSizeEntry*>(*root);
  SoftSizeEntry* last = first;
  while (last->links.left != nullptr) last = reinterpret_cast<SoftSizeEntry*>(last->links.left);
  // The tail must take over the old free list before the head is replaced, or the nodes released
  // earlier could no longer be reused.
  last->links.left = reinterpret_cast<TreeNodeHeader*>(table->free_sizes);
  table->free_sizes = first;
  *root = nullptr;
}

// Drops the row and column sizes of the current table, including those set by a size method, since
// whole indexes are released whatever an entry's hard flag says.
int zell_clear_soft_resizes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  TableRecord* table = model->current_table;
  if (table == nullptr || table->cells == nullptr) return 0;
  release_soft_size_index(table, &table->row_sizes);
  release_soft_size_index(table, &table->column_sizes);
  return 0;
}

int zell_set_row_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  ZellModelRecord* model = nullptr;
  ViewerInfoRecord* record = nullptr;
  const int rc = read_measured(context, object, 1, &model, &record, call);
  if (rc != 0) return rc > 0 ? 0 : rc;
  TableRecord* table = model->current_table;
  if ((record->flags & kInfoMeasured) == 0) return 0;
  // A row path may have at most displayed_count positions; a longer one fails without a message
  // from here.
  if (record->address_length > table->displayed_count) return -1;
  // Either tree is enough for the table to have rows; with neither, the report is ignored.
  if (table->row_tree == nullptr && table->row_statistic_tree == nullptr) return 0;
  bool inserted = false;
  SoftSizeEntry* node =
      find_or_insert(table, &table->row_sizes, record->address, record->address_length, &inserted);
  if (node == nullptr) return -1;
  // Reports only ever raise a size: 20, then 15, then 32 leaves 20, 20 and 32. A new entry starts
  // from 0, so a negative report is stored as 0.
  node->row_size = std::max(inserted ? 0.0 : node->row_size, record->size);
  node->second_size = std::max(inserted ? 0.0 : node->second_size, record->second_size);
  return 0;
}

int zell_set_column_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  ZellModelRecord* model = nullptr;
  ViewerInfoRecord* record = nullptr;
  const int rc = read_measured(context, object, 2, &model, &record, call);
  if (rc != 0) return rc > 0 ? 0 : rc;
  TableRecord* table = model->current_table;
  if ((record->flags & kInfoMeasured) == 0) return 0;
  // Column positions share displayed_count with the row classes. With 4 displayed and 1 row class,
  // a column path may have up to 3 positions; a longer one is ignored and still returns 0.
  if (record->address_length + row_class_total(table) > table->displayed_count) return 0;
  if (table->column_tree == nullptr && table->column_statistic_tree == nullptr) return 0;
  bool inserted = false;
  SoftSizeEntry* node =
      find_or_insert(table, &table->column_sizes, record->address, record->address_length, &inserted);
  if (node == nullptr) return -1;
  node->column_size = std::max(inserted ? 0.0 : node->column_size, record->size);
  return 0;
}

namespace {

// Stores a size for either axis, replacing the old value instead of keeping the larger one as the
// viewer reports do, so it can also shrink a row or column.
int set_size(CallContext* context, HostObject* object, int axis) {
  ZellMethod method(context, object, 3, {Arg::kList, Arg::kNumber, Arg::kNumber});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (table == nullptr || table->cells == nullptr) return 0;
  int32_t* path = nullptr;
  int32_t length = 0;
  // From here on this function owns the path array, so later outcomes go through status to the one
  // ymfree at the end instead of returning early.
  list_to_int_array(model, method.args.list(1), &path, &length);
  const bool too_long =
      axis == 1 ? length > table->displayed_count : length + row_class_total(table) > table->displayed_count;
  const bool no_tree = axis == 1 ? table->row_tree == nullptr && table->row_statistic_tree == nullptr
                                 : table->column_tree == nullptr && table->column_statistic_tree == nullptr;
  int status = 0;
  if (!too_long && !no_tree) {
    bool inserted = false;
    SoftSizeEntry* node =
        find_or_insert(table, axis == 1 ? &table->row_sizes : &table->column_sizes, path, length, &inserted);
    if (node == nullptr) {
      status = -1;
    } else {
      // An absent number counts as size 0.
      const double size = method.args.number(2).value_or(0);
      if (axis == 1) {
        node->row_size = size;
        // A second size measured earlier belongs to the replaced row size, so it is dropped with
        // it.
        node->second_size = 0;
      } else {
        node->column_size = size;
      }
      // Distinguishes a set size from a measured one; the flag returns to 0 when the node is
      // recycled.
      node->hard = 1;
    }
  }
  ymfree(path);
  return status;
}

int remove_size(CallContext* context, HostObject* object) {
  ZellMethod method(context, object, 3, {Arg::kList, Arg::kNumber, Arg::kNumber});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (model->current_table == nullptr) return 0;
  int32_t* path = nullptr;
  int32_t length = 0;
  list_to_int_array(model, method.args.list(1), &path, &length);
  ymfree(path);
  return 0;
}

}  // namespace

// Axis 1 means rows and 2 columns; it selects the index, the path limit and the size field in
// set_size.
int zell_set_row_size(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_size(context, object, 1);
}
int zell_set_column_size(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_size(context, object, 2);
}
int zell_remove_row_size(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return remove_size(context, object);
}
int zell_remove_column_size(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return remove_size(context, object);
}

}  // namespace voq::cube

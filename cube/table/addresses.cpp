// Row and column addresses: numeric addresses (one position per level) and class addresses
// (class = value items) turned into position paths of the current table's trees.
//
// Paths handed out come from the model's pool and belong to the caller; every failure frees what
// was allocated and hands out null paths of length 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

int32_t* new_path(ZellModelRecord* model, int32_t count) {
  return static_cast<int32_t*>(
      ymalloc(model->pool, sizeof(int32_t) * static_cast<std::size_t>(std::max(count, 1)), kYmZero));
}

int read_list(ZellModelRecord* model, HostListRecord* list, int32_t** array, int32_t* count, bool absolute) {
  *array = nullptr;
  *count = 0;
  if (list == nullptr || list->item_count == 0) return -1;
  int32_t* out = new_path(model, list->item_count);
  if (out == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  int32_t k = 0;
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next, ++k) {
    double v = item->type == 'L' || item->is_character() ? 0 : item->number;
    if (host_is_special(v) || std::fabs(v) > 2147483647.0) v = 0;
    int32_t n = static_cast<int32_t>(v);
    out[k] = absolute ? std::abs(n) : n;
  }
  *array = out;
  *count = k;
  return 0;
}

std::string class_name_of(const ClassDescriptor* d) {
  return host_trim(d->name, 8);
}

// Text of the item named by class d in the address: 1 found (text set), 0 absent, -292 not text.
int class_item(HostListRecord* address, const ClassDescriptor* d, const char** text, int32_t* length) {
  const int rc = host_list_get_named_char(address, d->name, vzstrip(d->name, 8), 1, 1, text, length);
  if (rc == 0) return 1;
  if (rc == kListNotText) return kListNotText;
  return 0;
}

}  // namespace

int list_to_int_array(ZellModelRecord* model, HostListRecord* list, int32_t** array, int32_t* count) {
  return read_list(model, list, array, count, false);
}

int parse_cell_address(ZellModelRecord* model, HostListRecord* rows, HostListRecord* columns,
                       const char* method, uint32_t* flags, PathHolder* row, PathHolder* column) {
  *flags = 0;
  const int row_result = parse_axis_address(model, 1, flags, rows, &row->path, &row->length);
  if (row_result < 0) {
    ypmlog(msg584::kBadRowAddress, method);
    return -1;
  }
  const int column_result = parse_axis_address(model, 2, flags, columns, &column->path, &column->length);
  if (column_result < 0) {
    ypmlog(msg584::kBadColumnAddress, method);
    return -1;
  }
  if ((row_result != 0 || column_result != 0) && (*flags & kAddressStartsWithZero) == 0) {
    ypmlog(row_result != 0 ? msg584::kBadRowAddress : msg584::kBadColumnAddress, method);
    return -1;
  }
  return 0;
}

int parse_axis_address(ZellModelRecord* model, int axis, uint32_t* flags, HostListRecord* list,
                       int32_t** path, int32_t* length) {
  *path = nullptr;
  *length = 0;
  TableRecord* table = model->current_table;
  int32_t* array = nullptr;
  int32_t count = 0;
  if (list_to_int_array(model, list, &array, &count) != 0) return -1;
  int result = 0;
  bool checked = true;
  if (array[0] == 0) {
    checked = false;
  } else if (std::any_of(array, array + count, [](int32_t v) { return v < 0; })) {
    *flags |= kAddressNegative;
    ymfree(array);
    if (read_list(model, list, &array, &count, true) != 0) return -1;
    checked = false;
  }
  if (checked && table != nullptr && count != 0) {
    const int32_t rows = row_class_total(table);
    const int32_t columns = column_class_count(table);
    const bool no_classes = axis == 1 ? rows == 0 : columns == 0;
    if (find_axis_node(table, axis, array, count, nullptr, nullptr, nullptr, nullptr) != 0) {
      if (no_classes && count == 1 && array[0] == 1)
        checked = false;
      else
        result = -1;
    }
    if (checked && result == 0) {
      if (axis == 1) {
        const bool free_depth = model->expansion_tables != nullptr || table->explodes != nullptr;
        if (count < rows || (count > rows && !free_depth)) result = 2;
      } else if (count != columns) {
        result = 3;
      }
    }
  }
  if (result < 0) {
    ymfree(array);
    return result;
  }
  *path = array;
  *length = count;
  if (array[0] == 0) *flags |= kAddressStartsWithZero;
  return result;
}

namespace {

// An explode's row tree stands among the level's nodes with its own level: it answers only for its
// sub-model. Inside a sub-model's own tree every node is the level's.
bool answers_for(const AxisLevel* level, const AxisNode* node, const ZellModelRecord* sub_model) {
  return node->level == level || node->level->owner == sub_model;
}

}  // namespace

int32_t visible_position_of_value(const AxisLevel* level, int32_t value, const ZellModelRecord* sub_model) {
  for (int32_t p = 0; p < level->visible_count; ++p) {
    const AxisNode* node = level->visible_nodes[p];
    if (node->value == value && answers_for(level, node, sub_model)) return p + 1;
  }
  return 0;
}

int32_t VisiblePositions::of(const AxisLevel* level, int32_t value) {
  if (level != level_) {
    level_ = level;
    positions_.clear();
    by_value_.clear();
    int32_t lowest = 0, highest = -1;
    for (int32_t p = 0; p < level->visible_count; ++p) {
      const int32_t v = level->visible_nodes[p]->value;
      lowest = std::min(lowest, v);
      highest = std::max(highest, v);
    }
    if (lowest >= 0 && highest / 4 <= level->visible_count + 256) {
      // Value numbers no larger than a few times the nodes: one slot per value, no sort.
      by_value_.assign(static_cast<std::size_t>(highest) + 1, 0);
      for (int32_t p = level->visible_count; p-- > 0;)
        if (answers_for(level, level->visible_nodes[p], nullptr))
          by_value_[static_cast<std::size_t>(level->visible_nodes[p]->value)] = p + 1;
    } else {
      for (int32_t p = 0; p < level->visible_count; ++p)
        if (answers_for(level, level->visible_nodes[p], nullptr))
          positions_.emplace_back(level->visible_nodes[p]->value, p + 1);
      std::sort(positions_.begin(), positions_.end());
    }
  }
  return find(value);
}

int32_t VisiblePositions::find(int32_t value) const {
  if (!by_value_.empty())
    return value >= 0 && static_cast<std::size_t>(value) < by_value_.size()
               ? by_value_[static_cast<std::size_t>(value)]
               : 0;
  const auto at =
      std::lower_bound(positions_.begin(), positions_.end(), std::pair<int32_t, int32_t>(value, 0));
  return at != positions_.end() && at->first == value ? at->second : 0;
}

namespace {

void clear_path(PathHolder* holder) {
  ymfree(holder->path);
  holder->path = nullptr;
  holder->length = 0;
}

void hand_over(PathHolder* from, PathHolder* to) {
  ymfree(to->path);
  to->path = std::exchange(from->path, nullptr);
  to->length = std::exchange(from->length, 0);
}

// One class address being resolved: the row and column paths built so far and how many of the
// address's items they have used.
struct AddressWalk {
  explicit AddressWalk(const ClassAddressRequest& r) : request(r) {}

  const ClassAddressRequest& request;
  int32_t items = 0;
  int32_t matched = 0;
  PathHolder row;
  PathHolder column;
  const TableClassEntry* missing = nullptr;  // the first row class the address leaves out
  bool pseudo_named = false;                 // an analysis or statistics class is named

  PathHolder& path(int axis) { return axis == 1 ? row : column; }

  template <typename... A>
  void note(MessageId id, const A&... inserts) const {
    if (request.log) ypmlog(id, inserts...);
  }
  void note_incomplete(const ClassDescriptor* d) const {
    note(msg584::kAddressIncomplete, request.method, class_name_of(d));
  }

  bool value_of(ClassDescriptor* d, const char* text, int32_t length, int32_t* v) const {
    if (find_class_value(request.model, request.context, d, text, length, v) == 0) return true;
    if (request.log) log_unknown_class_value(d, text, std::min<int32_t>(length, 200));
    return false;
  }

  // Counts the item naming class d as used, with its value.
  void use(const ClassDescriptor* d, int32_t v) {
    if (request.class_values != nullptr) request.class_values[d->index] = v;
    ++matched;
  }
};

// An explode item, where the address has one, must name an explode of the table.
int check_explode_item(AddressWalk& walk) {
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(walk.request.address, "__EXPLODE__", 11, 1, 1, &text, &length) != 0 ||
      vzstrip(text, length) == 0)
    return 0;
  if (find_explode_record(walk.request.table, text, length) == nullptr) {
    walk.note(msg584::kUnknownExplode, host_trim(text, length));
    return -1;
  }
  ++walk.matched;
  return 0;
}

// Classes off the axes: a value named must be the one shown or one of the table's subsets.
int resolve_off_axis_classes(AddressWalk& walk) {
  TableRecord* table = walk.request.table;
  for (int32_t j = 0; j < table->entry_count; ++j) {
    TableClassEntry* e = &table->entries[j];
    if ((e->flags & kEntryNotDisplayed) == 0) continue;
    const char* text = nullptr;
    int32_t length = 0;
    if (class_item(walk.request.address, e->descriptor, &text, &length) != 1) continue;
    int32_t v = 0;
    if (!walk.value_of(e->descriptor, text, length, &v)) return -1;
    const bool shown = e->displayed_count > 0 && e->displayed_values[0] == v;
    if (!shown && std::find(e->subset, e->subset + e->subset_count, v) == e->subset + e->subset_count &&
        std::find(e->perm_subset, e->perm_subset + e->perm_subset_count, v) ==
            e->perm_subset + e->perm_subset_count) {
      if (walk.request.log)
        log_class_value_message(584, msg584::kValueNotInTable.number, e->name, 8, text, length);
      return -1;
    }
    walk.use(e->descriptor, v);
  }
  return 0;
}

// The level below the end of the axis path, or an error (logged) where the path leads nowhere.
int level_below(AddressWalk& walk, int axis, AxisLevel** level) {
  PathHolder& path = walk.path(axis);
  path.path[path.length] = 1;
  *level = nullptr;
  const int rc =
      find_axis_node(walk.request.table, axis, path.path, path.length + 1, nullptr, level, nullptr, nullptr);
  if (rc == 0 && *level != nullptr) return 0;
  walk.note(msg584::kAddressNoRow, walk.request.method);
  return rc != 0 ? rc : -1;
}

// Extends the axis path by the visible position of value v of class d on `level`.
int append_position(AddressWalk& walk, int axis, const AxisLevel* level, const ClassDescriptor* d,
                    int32_t v) {
  const int32_t position = visible_position_of_value(level, v, nullptr);
  if (position == 0) {
    walk.note(msg584::kAddressNoRow, walk.request.method);
    return -1;
  }
  PathHolder& path = walk.path(axis);
  path.path[path.length++] = position;
  walk.use(d, v);
  return 0;
}

// The displayed classes of one axis, outermost first. An address may leave out inner classes of
// an axis but not outer ones: a value of an inner class alone would be looked for among the outer
// class's values.
int resolve_axis_classes(AddressWalk& walk, int axis) {
  TableRecord* table = walk.request.table;
  const int32_t rows = row_class_total(table);
  const int32_t first = axis == 1 ? 0 : rows;
  const int32_t last = axis == 1 ? rows : table->displayed_count;
  const TableClassEntry* missing_column = nullptr;
  for (int32_t p = first; p < last; ++p) {
    TableClassEntry* e = displayed_entry(table, p);
    const char* text = nullptr;
    int32_t length = 0;
    const int found = class_item(walk.request.address, e->descriptor, &text, &length);
    if (found == kListNotText) {
      walk.note_incomplete(e->descriptor);
      return -1;
    }
    if (found == 0) {
      if (axis == 1 && walk.missing == nullptr) walk.missing = e;
      if (axis == 2 && missing_column == nullptr) missing_column = e;
      continue;
    }
    if (axis == 2 && vzstrip(text, length) == 0) {
      walk.note_incomplete(e->descriptor);
      return -1;
    }
    const TableClassEntry* left_out = axis == 1 ? walk.missing : missing_column;
    if (left_out != nullptr) {
      walk.note_incomplete(left_out->descriptor);
      return -1;
    }
    int32_t v = 0;
    if (!walk.value_of(e->descriptor, text, length, &v)) return -1;
    AxisLevel* level = nullptr;
    if (const int rc = level_below(walk, axis, &level); rc != 0) return rc;
    if (append_position(walk, axis, level, e->descriptor, v) != 0) return -1;
    if ((e->flags & (kEntryAnalysis | kEntryStatistics)) != 0) walk.pseudo_named = true;
  }
  return 0;
}

// Items left over name classes below the table's own row classes (expansion tables, explodes),
// one level after the other.
int resolve_rows_below(AddressWalk& walk) {
  while (walk.matched < walk.items) {
    AxisLevel* level = nullptr;
    if (level_below(walk, 1, &level) != 0) return -1;
    if (level->descriptor == nullptr) {
      walk.note(msg584::kAddressNoRow, walk.request.method);
      return -1;
    }
    const char* text = nullptr;
    int32_t length = 0;
    if (class_item(walk.request.address, level->descriptor, &text, &length) != 1) {
      walk.note_incomplete(level->descriptor);
      return -1;
    }
    if (vzstrip(text, length) == 0) return -1;
    int32_t v = 0;
    if (!walk.value_of(level->descriptor, text, length, &v)) return -1;
    if (append_position(walk, 1, level, level->descriptor, v) != 0) return -1;
  }
  return 0;
}

// The row the address names, checked for what the method will do with it.
int check_row_for_method(const AddressWalk& walk) {
  const char* method = walk.request.method;
  AxisNode* node = nullptr;
  if (walk.row.length > 0 && find_axis_node(walk.request.table, 1, walk.row.path, walk.row.length, &node,
                                            nullptr, nullptr, nullptr) != 0) {
    if (walk.missing != nullptr)
      walk.note_incomplete(walk.missing->descriptor);
    else
      walk.note(msg584::kAddressNoRow, method);
    return -1;
  }
  if (std::strcmp(method, "_GET_UNIQUE_VALUES_") == 0) {
    if (walk.row.length > 0 && node == nullptr) {
      walk.note(msg584::kAddressNoRow, method);
      return -1;
    }
  } else if (std::strcmp(method, "_GET_CLASS_ADDRESS_") == 0) {
    if (node != nullptr && node->child != nullptr) {
      walk.note_incomplete(node->child->descriptor);
      return -1;
    }
  } else if (method[0] == '_' && method[1] == 'C') {
    if (node == nullptr || node->child == nullptr || (node->child->flags & kNodeExpansion) == 0) {
      walk.note(msg584::kNothingToCollapse);
      return -1;
    }
  } else if (method[0] == '_' && method[1] == 'E') {
    if (walk.pseudo_named) {
      walk.note(msg584::kNotDrillable);
      return -1;
    }
    if (node == nullptr) {
      walk.note(msg584::kAddressNoRow, method);
      return -1;
    }
    if (node->child != nullptr || node->explode_tree != nullptr) {
      walk.note(msg584::kAlreadyDrilled, method);
      return -1;
    }
  }
  return 0;
}

// Whether resolved paths suit a caller of class_address_paths: 1 a row, 2 a column, -1 (logged) neither.
int address_kind(const ClassAddressRequest& request, const PathHolder& row, const PathHolder& column) {
  const auto has_zero = [](const PathHolder& p) {
    return std::find(p.path, p.path + p.length, 0) != p.path + p.length;
  };
  int result = 0;
  if (column.length == 0) {
    result = row.length > 0 ? 1 : -1;
    // Only classes held off the axes were named.
    if (result < 0 && request.log) ypmlog(msg584::kAddressNoRow, request.method);
  } else if (!request.columns_allowed) {
    if (request.log) ypmlog(msg584::kColumnAddressRefused);
    result = -1;
  } else if (has_zero(column)) {
    if (request.log) ypmlog(msg584::kAddressPositionZero, request.method);
    result = -1;
  } else {
    result = 2;
  }
  if (result > 0 && has_zero(row)) {
    if (request.log) ypmlog(msg584::kAddressPositionZero, request.method);
    result = -1;
  }
  return result;
}

}  // namespace

int resolve_class_address(const ClassAddressRequest& request, PathHolder* row, PathHolder* column) {
  clear_path(row);
  if (column != nullptr) clear_path(column);
  HostListRecord* address = request.address;
  AddressWalk walk(request);
  if (address == nullptr || address->item_count == 0) {
    walk.note(msg584::kEmptyAddress, request.method);
    return -1;
  }
  walk.items = address->item_count;
  if (check_explode_item(walk) != 0) return -1;
  walk.row.path = new_path(request.model, walk.items + request.table->displayed_count);
  walk.column.path = new_path(request.model, walk.items);
  if (walk.row.path == nullptr || walk.column.path == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  if (resolve_off_axis_classes(walk) != 0) return -1;
  if (const int rc = resolve_axis_classes(walk, 1); rc != 0) return rc;
  if (walk.matched < walk.items) {
    if (const int rc = resolve_axis_classes(walk, 2); rc != 0) return rc;
  }
  if (walk.matched < walk.items && walk.missing != nullptr) {
    walk.note_incomplete(walk.missing->descriptor);
    return -1;
  }
  if (resolve_rows_below(walk) != 0 || check_row_for_method(walk) != 0) return -1;
  hand_over(&walk.row, row);
  if (column != nullptr) hand_over(&walk.column, column);
  return 0;
}

int class_address_paths(const ClassAddressRequest& request, PathHolder* row, PathHolder* column) {
  clear_path(row);
  if (column != nullptr) clear_path(column);
  PathHolder rows, columns;
  if (const int rc = resolve_class_address(request, &rows, &columns); rc != 0) return rc;
  const int kind = address_kind(request, rows, columns);
  if (kind < 0) return -1;
  hand_over(&rows, row);
  if (column != nullptr) hand_over(&columns, column);
  return kind;
}

}  // namespace voq::cube

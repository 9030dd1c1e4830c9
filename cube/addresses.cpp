// Row and column addresses: numeric addresses (one position per level) and class addresses
// (class = value items) turned into position paths of the current table's trees.
//
// Paths handed out come from the model's pool and belong to the caller; every failure frees what
// was allocated and hands out null paths of length 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "cube/tables.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Allocates at least one zeroed element even for a count of 0, so a null result means only that
// memory ran out.
int32_t* new_path(ZellModelRecord* model, int32_t count) {
  return static_cast<int32_t*>(
      ymalloc(model->pool, sizeof(int32_t) * static_cast<std::size_t>(std::max(count, 1)), kYmZero));
}

// Turns a list into an array from the model's pool that the caller frees. A null or empty list
// gives -1 without a message, so on success the array has at least one element.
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
    // Nested lists and character items count as 0, which the axis parser treats as an address
    // starting with zero when it comes first.
    double v = item->type == 'L' || item->is_character() ? 0 : item->number;
    // Missing and oversized values become 0 before the cast, because converting a double outside
    // the int32 range is undefined. The bound also keeps std::abs below from meeting the one value
    // it cannot negate. Fractions are cut toward zero: 2.9 gives 2.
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
  // A non-text item is kept apart from an absent one so that callers can refuse it; other failure
  // codes count as absent.
  if (rc == kListNotText) return kListNotText;
  return 0;
}

}  // namespace

int list_to_int_array(ZellModelRecord* model, HostListRecord* list, int32_t** array, int32_t* count) {
  return read_list(model, list, array, count, false);
}

// Parses both axes into the holders, rows first. If the column address fails, the row path already
// parsed stays in its holder.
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
  // A positive result means that the path has the wrong depth for its axis. That is tolerated only
  // when an address starts with zero; the flag word is shared, so a leading zero on either axis
  // excuses the other one too.
  if ((row_result != 0 || column_result != 0) && (*flags & kAddressStartsWithZero) == 0) {
    ypmlog(row_result != 0 ? msg584::kBadRowAddress : msg584::kBadColumnAddress, method);
    return -1;
  }
  return 0;
}

// Gives 0 for a usable path, -1 for an unusable one, 2 for a row path of the wrong depth and 3 for
// a column path of the wrong length. With 2 and 3 the path is still handed out and the caller must
// free it; with -1 it is null.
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
  // A leading zero skips the tree check and is tested before the signs, so {0, -1} keeps its -1
  // and does not set the negative flag.
  if (array[0] == 0) {
    checked = false;
  } else if (std::any_of(array, array + count, [](int32_t v) { return v < 0; })) {
    *flags |= kAddressNegative;
    // The list is read again for absolute values: {2, -3} becomes {2, 3} with the negative flag
    // set, and is not checked against the tree.
    ymfree(array);
    if (read_list(model, list, &array, &count, true) != 0) return -1;
    checked = false;
  }
  if (checked && table != nullptr && count != 0) {
    const int32_t rows = row_class_total(table);
    const int32_t columns = column_class_count(table);
    const bool no_classes = axis == 1 ? rows == 0 : columns == 0;
    if (find_axis_node(table, axis, array, count, nullptr, nullptr, nullptr, nullptr) != 0) {
      // An axis without classes still has one addressable position: the path {1} is accepted
      // although no node was found for it.
      if (no_classes && count == 1 && array[0] == 1)
        checked = false;
      else
        result = -1;
    }
    if (checked && result == 0) {
      if (axis == 1) {
        const bool free_depth = model->expansion_tables != nullptr || table->explodes != nullptr;
        // Too few row positions give 2. Extra ones are allowed only where expansion tables or
        // explodes can add levels: with two row classes, {1} gives 2, and {1, 3, 1} gives 0 with
        // an explode and 2 without.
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

// The position counts from 1 among the visible nodes, as paths do; 0 means that the value is not
// visible on this level.
int32_t visible_position_of_value(const AxisLevel* level, int32_t value, const ZellModelRecord* sub_model) {
  for (int32_t p = 0; p < level->visible_count; ++p) {
    const AxisNode* node = level->visible_nodes[p];
    if (node->value != value) continue;
    // An explode's row tree stands among the level's nodes with its own level: it answers only
    // for its sub-model. Inside a sub-model's own tree every node is the level's.
    if (node->level != level && node->level->owner != sub_model) continue;
    return p + 1;
  }
  return 0;
}

// Resolves class items to positions in four steps: the classes off the axes, the row classes, the
// column classes, then levels below the table's own row classes. `matched` counts the items
// accounted for, and success needs all of them. On success the caller owns the paths; on failure
// the path outputs stay null, though class_values may already hold some entries.
int resolve_class_address(ZellModelRecord* model, TableRecord* table, CallContext* context,
                          const char* method, HostListRecord* address, int32_t** row_out,
                          int32_t* row_length_out, int32_t** column_out, int32_t* column_length_out,
                          int32_t* class_values, bool log) {
  *row_out = nullptr;
  *row_length_out = 0;
  if (column_out != nullptr) *column_out = nullptr;
  if (column_length_out != nullptr) *column_length_out = 0;
  if (address == nullptr || address->item_count == 0) {
    if (log) ypmlog(msg584::kEmptyAddress, method);
    return -1;
  }
  const int32_t items = address->item_count;
  int32_t matched = 0;
  const char* explode_text = nullptr;
  int32_t explode_length = 0;
  if (host_list_get_named_char(address, "__EXPLODE__", 11, 1, 1, &explode_text, &explode_length) == 0 &&
      vzstrip(explode_text, explode_length) > 0) {
    if (find_explode_record(table, explode_text, explode_length) == nullptr) {
      if (log) ypmlog(msg584::kUnknownExplode, host_trim(explode_text, explode_length));
      return -1;
    }
    ++matched;
  }
  // Room for one position per displayed class plus one per item: the row pass adds at most one per
  // row class, and the loop for the remaining items one per item.
  int32_t* row = new_path(model, items + table->displayed_count);
  int32_t* column = new_path(model, items);
  if (row == nullptr || column == nullptr) {
    ymfree(row);
    ymfree(column);
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  int32_t row_length = 0, column_length = 0;
  // Every failure after the allocation must leave through here, or both paths would stay in the
  // pool.
  auto fail = [&](int rc) {
    ymfree(row);
    ymfree(column);
    return rc;
  };
  auto value_of = [&](ClassDescriptor* d, const char* text, int32_t length, int32_t* v) {
    if (find_class_value(model, context, d, text, length, v) != 0) {
      // The text shown in the message is cut to 200 characters.
      if (log) log_unknown_class_value(d, text, std::min<int32_t>(length, 200));
      return false;
    }
    return true;
  };
  // Classes off the axes.
  for (int32_t j = 0; j < table->entry_count; ++j) {
    TableClassEntry* e = &table->entries[j];
    // Displayed classes are left to the two passes below, which need them in axis order.
    if ((e->flags & kEntryNotDisplayed) == 0) continue;
    const char* text = nullptr;
    int32_t length = 0;
    // An absent class is no error here. A non-text item is passed over too and stays unmatched.
    if (class_item(address, e->descriptor, &text, &length) != 1) continue;
    int32_t v = 0;
    if (!value_of(e->descriptor, text, length, &v)) return fail(-1);
    // The value need not occur on an axis, but the table must know it: as the entry's first
    // displayed value, or in its subset or permanent subset.
    const bool shown = e->displayed_count > 0 && e->displayed_values[0] == v;
    if (!shown && std::find(e->subset, e->subset + e->subset_count, v) == e->subset + e->subset_count &&
        std::find(e->perm_subset, e->perm_subset + e->perm_subset_count, v) ==
            e->perm_subset + e->perm_subset_count) {
      if (log) log_class_value_message(584, msg584::kValueNotInTable.number, e->name, 8, text, length);
      return fail(-1);
    }
    if (class_values != nullptr) class_values[e->descriptor->index] = v;
    ++matched;
  }
  // Row classes, then column classes.
  const TableClassEntry* missing = nullptr;
  bool pseudo_named = false;
  const int32_t rows = row_class_total(table);
  for (int pass = 1; pass <= 2; ++pass) {
    // An address whose items are used up by now names no column, so the column path stays empty.
    if (pass == 2 && matched >= items) break;
    const int32_t first = pass == 1 ? 0 : rows;
    const int32_t last = pass == 1 ? rows : table->displayed_count;
    int32_t* path = pass == 1 ? row : column;
    int32_t& length = pass == 1 ? row_length : column_length;
    for (int32_t p = first; p < last; ++p) {
      TableClassEntry* e = displayed_entry(table, p);
      const char* text = nullptr;
      int32_t text_length = 0;
      const int found = class_item(address, e->descriptor, &text, &text_length);
      if (found == kListNotText) {
        if (log) ypmlog(msg584::kAddressIncomplete, method, class_name_of(e->descriptor));
        return fail(-1);
      }
      if (found == 0) {
        // Only the first missing row class is remembered. It is not an error yet: with row classes
        // A and B, naming A alone gives a row path of length 1.
        if (pass == 1 && missing == nullptr) missing = e;
        continue;
      }
      if (pass == 2 && vzstrip(text, text_length) == 0) return fail(-1);
      // A row path cannot have a gap: naming B without the A before it leaves no parent node to
      // search under.
      if (pass == 1 && missing != nullptr) {
        if (log) ypmlog(msg584::kAddressIncomplete, method, class_name_of(missing->descriptor));
        return fail(-1);
      }
      int32_t v = 0;
      if (!value_of(e->descriptor, text, text_length, &v)) return fail(-1);
      // The 1 is a probe: find_axis_node needs a path that reaches this depth to return its level,
      // and the first position serves. With path {2} the probe is {2, 1}; if the value stands
      // third on that level, the path becomes {2, 3}.
      path[length] = 1;
      AxisLevel* level = nullptr;
      const int rc = find_axis_node(table, pass, path, length + 1, nullptr, &level, nullptr, nullptr);
      if (rc != 0 || level == nullptr) {
        if (log) ypmlog(msg584::kAddressNoRow, method);
        return fail(rc != 0 ? rc : -1);
      }
      // The null sub-model means that nodes whose own level differs from this one answer only if
      // that level has no owner.
      const int32_t position = visible_position_of_value(level, v, nullptr);
      if (position == 0) {
        if (log) ypmlog(msg584::kAddressNoRow, method);
        return fail(-1);
      }
      path[length++] = position;
      if ((e->flags & (kEntryAnalysis | kEntryStatistics)) != 0) pseudo_named = true;
      if (class_values != nullptr) class_values[e->descriptor->index] = v;
      ++matched;
    }
  }
  // Leftover items can only belong below a complete row path, so a missing row class ends the
  // search here.
  if (matched < items && missing != nullptr) {
    if (log) ypmlog(msg584::kAddressIncomplete, method, class_name_of(missing->descriptor));
    return fail(-1);
  }
  // Items left lie below the table's own row classes (expansion tables, explodes).
  while (matched < items) {
    // The same probe one level deeper. Which class comes next is read from the level found, since
    // the table's displayed entries do not cover it.
    row[row_length] = 1;
    AxisLevel* level = nullptr;
    if (find_axis_node(table, 1, row, row_length + 1, nullptr, &level, nullptr, nullptr) != 0 ||
        level == nullptr || level->descriptor == nullptr) {
      if (log) ypmlog(msg584::kAddressNoRow, method);
      return fail(-1);
    }
    const char* text = nullptr;
    int32_t text_length = 0;
    // The address must name the class of each level in turn. Every round either matches one item
    // or fails, so the loop ends.
    if (class_item(address, level->descriptor, &text, &text_length) != 1) {
      if (log) ypmlog(msg584::kAddressIncomplete, method, class_name_of(level->descriptor));
      return fail(-1);
    }
    if (vzstrip(text, text_length) == 0) return fail(-1);
    int32_t v = 0;
    if (!value_of(level->descriptor, text, text_length, &v)) return fail(-1);
    const int32_t position = visible_position_of_value(level, v, nullptr);
    if (position == 0) {
      if (log) ypmlog(msg584::kAddressNoRow, method);
      return fail(-1);
    }
    row[row_length++] = position;
    if (class_values != nullptr) class_values[level->descriptor->index] = v;
    ++matched;
  }
  AxisNode* row_node = nullptr;
  AxisLevel* row_level = nullptr;
  // Finds the node of the finished path for the method checks below. An address without row
  // classes skips this and leaves row_node null.
  if (row_length > 0 &&
      find_axis_node(table, 1, row, row_length, &row_node, &row_level, nullptr, nullptr) != 0) {
    if (log) {
      if (missing != nullptr)
        ypmlog(msg584::kAddressIncomplete, method, class_name_of(missing->descriptor));
      else
        ypmlog(msg584::kAddressNoRow, method);
    }
    return fail(-1);
  }
  // From here on the method name decides what the row may be; a method that fits no branch gets
  // the paths without a further check.
  if (std::strcmp(method, "_GET_UNIQUE_VALUES_") == 0) {
    if (row_length > 0 && row_node == nullptr) {
      if (log) ypmlog(msg584::kAddressNoRow, method);
      return fail(-1);
    }
  } else if (std::strcmp(method, "_GET_CLASS_ADDRESS_") == 0) {
    // A node with a child level is not a full row address, and the message names the class of that
    // next level.
    if (row_node != nullptr && row_node->child != nullptr) {
      if (log) ypmlog(msg584::kAddressIncomplete, method, class_name_of(row_node->child->descriptor));
      return fail(-1);
    }
  } else if (method[0] == '_' && method[1] == 'C') {
    // Collapsing needs a child level that an expansion created; the table's own levels do not
    // qualify.
    if (row_node == nullptr || row_node->child == nullptr || (row_node->child->flags & kNodeExpansion) == 0) {
      if (log) ypmlog(msg584::kNothingToCollapse);
      return fail(-1);
    }
  } else if (method[0] == '_' && method[1] == 'E') {
    // Set when a row or column item named an analysis or statistics entry; such a cell cannot be
    // expanded.
    if (pseudo_named) {
      if (log) ypmlog(msg584::kNotDrillable);
      return fail(-1);
    }
    if (row_node == nullptr) {
      if (log) ypmlog(msg584::kAddressNoRow, method);
      return fail(-1);
    }
    // Only a node with nothing below it can be expanded, neither a child level nor an explode
    // tree.
    if (row_node->child != nullptr || row_node->explode_tree != nullptr) {
      if (log) ypmlog(msg584::kAlreadyDrilled, method);
      return fail(-1);
    }
  }
  *row_out = row;
  *row_length_out = row_length;
  // A caller that passes no column_out gets no column path, so it is freed here even if column
  // items were matched.
  if (column_out != nullptr) {
    *column_out = column;
    if (column_length_out != nullptr) *column_length_out = column_length;
  } else {
    ymfree(column);
  }
  return 0;
}

// Gives 1 for a row address, 2 when columns are named too, and a negative code on failure. The
// outputs are set only on success, and the caller then frees the paths.
int class_address_paths(CallContext* context, ZellModelRecord* model, TableRecord* table, const char* method,
                        HostListRecord* address, int32_t** row_path, int32_t* row_length,
                        int32_t** column_path, int32_t* column_length, bool columns_allowed, bool log) {
  int32_t* row = nullptr;
  int32_t* column = nullptr;
  int32_t rows = 0, columns = 0;
  *row_path = nullptr;
  *row_length = 0;
  if (column_path != nullptr) *column_path = nullptr;
  if (column_length != nullptr) *column_length = 0;
  const int rc = resolve_class_address(model, table, context, method, address, &row, &rows, &column, &columns,
                                       nullptr, log);
  if (rc != 0) return rc;
  int result = 0;
  if (columns == 0) {
    // An address that names only classes off the axes resolves to no position at all and is
    // refused without a message.
    result = rows > 0 ? 1 : -1;
  } else if (!columns_allowed) {
    if (log) ypmlog(msg584::kColumnAddressRefused);
    result = -1;
  } else if (std::find(column, column + columns, 0) != column + columns) {
    if (log) ypmlog(msg584::kAddressPositionZero, method);
    result = -1;
  } else {
    result = 2;
  }
  // The row path is checked for both kinds of address, but only if nothing failed before, so a
  // single message is logged.
  if (result > 0 && std::find(row, row + rows, 0) != row + rows) {
    if (log) ypmlog(msg584::kAddressPositionZero, method);
    result = -1;
  }
  if (result < 0) {
    ymfree(row);
    ymfree(column);
    return -1;
  }
  *row_path = row;
  *row_length = rows;
  // The column path is handed over or freed, never dropped, because resolve_class_address
  // allocates it even when no column was named.
  if (column_path != nullptr)
    *column_path = column;
  else
    ymfree(column);
  if (column_length != nullptr) *column_length = columns;
  return result;
}

}  // namespace voq::cube

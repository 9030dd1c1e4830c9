// The cell value engine: format_cell_value turns a row path and a column path of the current table
// into the text of a data cell or a header label, with its raw value, soft sizes and the display
// attributes gathered from the class values along both paths.
//
// State used: the model's work buffers (stored-cell key, statistic request), regrown from its pool
// and zeroed before each cell, and the table's scratch attribute key. The routine is not reentrant
// for one model; whatever it changes for the duration of a call (the current table, a replaced path
// position) is put back by a scope guard on every way out.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "cube/computed/computed_program.h"
#include "cube/database/cell_statistics.h"
#include "cube/statistics/derived_statistics.h"
#include "cube/table/tables.h"
#include "voqhost/formats.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

bool is_pseudo(const TableClassEntry* e) {
  return (e->flags & (kEntryAnalysis | kEntryStatistics)) != 0;
}

// Puts back, on every way out, the model's current table and a path position replaced for the call.
class CellScope {
 public:
  explicit CellScope(ZellModelRecord* model) : model_(model), saved_table_(model->current_table) {}
  ~CellScope() {
    model_->current_table = saved_table_;
    if (replaced_ != nullptr) *replaced_ = replaced_value_;
    if (sub_model_ != nullptr) sub_model_->current_table = sub_saved_table_;
  }
  CellScope(const CellScope&) = delete;
  CellScope& operator=(const CellScope&) = delete;
  // Replaces *position by value for the duration of the call.
  void replace(int32_t* position, int32_t value) {
    replaced_ = position;
    replaced_value_ = *position;
    *position = value;
  }
  void keep_sub_model(ZellModelRecord* sub) {
    sub_model_ = sub;
    sub_saved_table_ = sub->current_table;
  }

 private:
  ZellModelRecord* model_;
  TableRecord* saved_table_;
  int32_t* replaced_ = nullptr;
  int32_t replaced_value_ = 0;
  ZellModelRecord* sub_model_ = nullptr;
  TableRecord* sub_saved_table_ = nullptr;
};

template <class T>
T* grow(ZellModelRecord* model, char** buffer, int32_t* size, int32_t count) {
  const auto bytes = static_cast<int32_t>(sizeof(T) * static_cast<std::size_t>(std::max(count, 1)));
  if (*buffer == nullptr || *size < bytes) {
    void* block =
        ymrealc(model->pool, *buffer, *buffer != nullptr ? *size : -1, static_cast<std::size_t>(bytes));
    if (block == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return nullptr;
    }
    *buffer = static_cast<char*>(block);
    *size = bytes;
  }
  std::memset(*buffer, 0, static_cast<std::size_t>(bytes));
  return reinterpret_cast<T*>(*buffer);
}

const char* value_text(const ClassDescriptor* d, int32_t v) {
  return d->values + static_cast<std::size_t>(v) * d->value_width;
}

void merge_value_attributes(DisplayAttributes* target, const ClassDescriptor* d, int32_t v, bool label) {
  if (target == nullptr || v < 0 || v >= d->value_count) return;
  DisplayAttributes* const* blocks = label ? d->label_attributes : d->value_attributes;
  if (blocks != nullptr && blocks[v] != nullptr) merge_display_attributes(target, blocks[v]);
}

// Hands out a label's text: pointed at the value text when *text_length is 0 on entry, else copied
// (at most 200 characters).
void label_text(const ClassDescriptor* d, int32_t v, char** text, int32_t* text_length) {
  if (text == nullptr || text_length == nullptr) return;
  const char* source = value_text(d, v);
  const int32_t width = std::min(d->value_width, kCellTextCapacity);
  if (*text_length == 0) {
    *text = const_cast<char*>(source);
  } else {
    std::memcpy(*text, source, static_cast<std::size_t>(width));
  }
  *text_length = vzstrip(source, width);
}

void hand_class_name(const CellValueOutputs& out, TableClassEntry* e) {
  if (out.class_name != nullptr) std::memcpy(out.class_name, e->name, 8);
  if (out.class_name_length != nullptr) *out.class_name_length = vzstrip(e->name, 8);
  if (out.entry != nullptr) *out.entry = e;
}

int format_label(ZellModelRecord* model, const int32_t* row_path, int32_t row_length,
                 const int32_t* column_path, int32_t column_length, char** text, int32_t* text_length,
                 const CellValueOutputs& out) {
  TableRecord* table = model->current_table;
  const int32_t rows = row_class_total(table);
  const int32_t columns = column_class_count(table);
  const bool row_given = row_length > 0 && row_path[0] != 0;
  const bool column_given = column_length > 0 && column_path[0] != 0;
  if (row_given && rows > 0) {
    // The copy outlives the scope that puts its replaced position back.
    std::vector<int32_t> path(row_path, row_path + row_length);
    CellScope scope(model);
    TableClassEntry* e = nullptr;
    ZellModelRecord* in_use = model;
    const int32_t* used = path.data();
    int32_t used_length = row_length;
    if (row_length > rows || table->explodes != nullptr) {
      TableRecord* owner_table = nullptr;
      ZellModelRecord* sub = nullptr;
      e = class_entry_at_position(table, 1, row_path, row_length, &owner_table, &sub);
      if (sub != nullptr) {
        const int32_t from = rows - 1;
        used = path.data() + from;
        used_length = row_length - from;
        scope.replace(&path[static_cast<std::size_t>(from)], 1);
        in_use = sub;
      }
    }
    if (e == nullptr && row_length <= rows) e = displayed_entry(table, row_length - 1);
    if (e == nullptr) return -1;
    AxisNode* node = nullptr;
    if (find_axis_node(in_use->current_table, 1, used, used_length, &node, nullptr, nullptr, nullptr) != 0 ||
        node == nullptr)
      return -1;
    const int32_t v = node->value;
    label_text(e->descriptor, v, text, text_length);
    if (out.row_size != nullptr || out.row_second_size != nullptr) {
      TableRecord* sized = in_use->current_table;
      const SoftSizeEntry* size = find_soft_size(sized, &sized->row_sizes, row_path, row_length);
      if (out.row_size != nullptr) *out.row_size = size != nullptr ? size->row_size : 0;
      if (out.row_second_size != nullptr) *out.row_second_size = size != nullptr ? size->second_size : 0;
      if (size != nullptr && out.size_set != nullptr) *out.size_set = size->hard;
    }
    hand_class_name(out, e);
    merge_value_attributes(out.row_side, e->descriptor, v, true);
    return 0;
  }
  if (column_given && columns > 0) {
    const int32_t depth = column_length + rows;
    if (depth > table->displayed_count) return 0;
    TableClassEntry* e = displayed_entry(table, depth - 1);
    AxisNode* node = nullptr;
    if (find_axis_node(table, 2, column_path, column_length, &node, nullptr, nullptr, nullptr) != 0 ||
        node == nullptr)
      return -1;
    label_text(e->descriptor, node->value, text, text_length);
    if (out.column_size != nullptr) {
      const SoftSizeEntry* size = find_soft_size(table, &table->column_sizes, column_path, column_length);
      *out.column_size = size != nullptr ? size->column_size : 0;
      if (size != nullptr && out.size_set != nullptr) *out.size_set = size->hard;
    }
    hand_class_name(out, e);
    merge_value_attributes(out.column_side, e->descriptor, node->value, true);
    return 0;
  }
  if (rows > 0 && columns > 0) return -1;
  if (text_length != nullptr) *text_length = 0;
  if (out.class_name_length != nullptr) *out.class_name_length = 0;
  return 0;
}

}  // namespace

void merge_display_attributes(DisplayAttributes* target, const DisplayAttributes* source) {
  if (target == nullptr || source == nullptr) return;
  if (source->foreground != nullptr && source->foreground_length != 0) {
    target->foreground = source->foreground;
    target->foreground_length = source->foreground_length;
  }
  if (source->background != nullptr && source->background_length != 0) {
    target->background = source->background;
    target->background_length = source->background_length;
  }
  if (source->border != nullptr) target->border = source->border;
  if (source->font_list_id != 0) target->font_list_id = source->font_list_id;
  if (source->flags != 0) target->flags = source->flags;
  if (source->justification != 0) target->justification = source->justification;
  if (source->pattern != 0) target->pattern = source->pattern;
  if (source->format_code != 0) {
    target->format_code = source->format_code;
    target->format_width = source->format_width;
    target->format_decimals = source->format_decimals;
  }
}

int is_total_cell(const int32_t* key, const ZellModelRecord* model) {
  const TableRecord* table = model->current_table;
  if (table == nullptr || table->entries == nullptr) return 0;
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry* e = &table->entries[j];
    if (is_pseudo(e)) continue;
    if (key[e->key_position] == e->descriptor->total_index) return 1;
  }
  return 0;
}

int32_t percent_base_class(const TableRecord* table) {
  std::vector<DisplayedClassKind> kinds;
  for (int32_t p = 0; p < table->displayed_count; ++p) {
    const TableClassEntry* e = displayed_entry(table, p);
    kinds.push_back((e->flags & kEntryStatistics) ? DisplayedClassKind::kStatistics
                    : (e->flags & kEntryAnalysis) ? DisplayedClassKind::kAnalysis
                                                  : DisplayedClassKind::kReal);
  }
  return percent_base_position(kinds, row_class_total(table));
}

ClassDescriptor* label_class_at(const TableRecord* table, const int32_t* path, int32_t length, int* axis,
                                TableClassEntry** entry) {
  if (table == nullptr || table->entries == nullptr || length < 1) return nullptr;
  const int32_t rows = row_class_total(table);
  const int32_t columns = column_class_count(table);
  int32_t position = 0;
  int side = 2;
  if (rows > 0 && length < columns) {
    position = rows + length - 1;
  } else if (rows > 0) {
    position = std::abs(path[length - 1]) - 1;
    side = 1;
  } else {
    position = length - 1;
  }
  if (position < 0 || position >= table->displayed_count) return nullptr;
  TableClassEntry* e = displayed_entry(table, position);
  if (axis != nullptr) *axis = side;
  if (entry != nullptr) *entry = e;
  return e->descriptor;
}

int32_t axis_value_at(ZellModelRecord* model, const int32_t* path, int32_t length, int axis) {
  AxisNode* node = nullptr;
  if (model->current_table == nullptr ||
      find_axis_node(model->current_table, axis, path, length, &node, nullptr, nullptr, nullptr) != 0 ||
      node == nullptr)
    return -1;
  return node->value;
}

int32_t format_number_text(double v, int32_t code, int32_t width, int32_t decimals, char* text) {
  width = std::clamp(width, 1, kCellTextCapacity);
  if (code != 0)
    yfxpn(v, width, decimals, code, text);
  else
    zfmt(v, width, decimals, text);
  vzstjus(text, width, 'l');
  return vzstrip(text, width);
}

namespace {

// One data cell being computed. The row may lead out of the model's table: into an explode's
// sub-model or into an expansion table, which then hold the cell (`in_use`, `table_in_use`) and
// see only the tail of the row path (`used_row`).
struct CellWalk {
  ZellModelRecord* model = nullptr;
  TableRecord* table = nullptr;
  ZellModelRecord* in_use = nullptr;
  TableRecord* table_in_use = nullptr;
  const int32_t* used_row = nullptr;
  int32_t used_length = 0;
  DisplayAttributes* fallback = nullptr;  // the attributes of the row's expansion, if any
  bool redirected = false;
  // What the class values along the paths make of the cell.
  int32_t* key = nullptr;       // stored-cell key
  uint32_t* request = nullptr;  // statistic request, by variable
  TableRecord* attribute_table = nullptr;
  bool computed = false;  // a computed statistic or analysis value
  int32_t variable = -1;
  int32_t statistic = -1;
  uint32_t mask = 0;
};

// Where the row leads past the table's own rows, the model or table that holds the cell.
int redirect_row(CellWalk& walk, CellScope& scope, int32_t* row, int32_t row_length) {
  TableRecord* table = walk.table;
  const int32_t rows = row_class_total(table);
  if (rows == 0 || (row_length <= rows && table->explodes == nullptr)) return 0;
  AxisNode* node = nullptr;
  AxisLevel* level = nullptr;
  uint32_t flags = 0;
  if (find_axis_node(table, 1, row, row_length, &node, &level, &flags, &walk.fallback) != 0) return -1;
  if ((node->flags & kNodeExplodeSubModel) != 0 && node->level->owner != nullptr) {
    walk.in_use = static_cast<ZellModelRecord*>(node->level->owner);
    scope.keep_sub_model(walk.in_use);
    walk.table_in_use = walk.in_use->current_table;
    const int32_t from = rows - 1;
    walk.used_row = row + from;
    walk.used_length = row_length - from;
    scope.replace(&row[from], 1);
    walk.redirected = true;
  } else if ((flags & kAxisPastTable) != 0 && level->owner != nullptr) {
    walk.table_in_use = static_cast<TableRecord*>(level->owner);
    const int32_t n = row_class_total(walk.table_in_use);
    walk.used_row = row + std::max(0, row_length - n);
    walk.used_length = std::min(n, row_length);
    walk.redirected = true;
  }
  return 0;
}

// The work buffers of the model in use, zeroed, and the attribute key of its table cleared.
int prepare_key(CellWalk& walk) {
  ZellModelRecord* in_use = walk.in_use;
  walk.key =
      grow<int32_t>(in_use, &in_use->work_buffer, &in_use->work_buffer_size, walk.table_in_use->entry_count);
  walk.request = grow<uint32_t>(in_use, &in_use->work_buffer2, &in_use->work_buffer2_size,
                                in_use->database->header.variable_count);
  if (walk.key == nullptr || walk.request == nullptr) return -1;
  walk.attribute_table = in_use != walk.model ? in_use->current_table : walk.table;
  std::fill(walk.attribute_table->cell_key, walk.attribute_table->cell_key + in_use->descriptor_count, -1);
  return 0;
}

// Value v of class entry e along the paths: into the key, or the statistic or analysis variable.
void record_value(CellWalk& walk, const TableClassEntry* e, int32_t v) {
  walk.attribute_table->cell_key[e->descriptor->index] = v;
  const ClassDescriptor* d = e->descriptor;
  if ((e->flags & kEntryStatistics) != 0) {
    walk.statistic = v;
    if (v < d->value_count - d->computed_count)
      walk.mask = kStatisticTable[walk.in_use->statistic_indexes[v]].mask;
    else
      walk.computed = true;
  } else if ((e->flags & kEntryAnalysis) != 0) {
    if (v >= d->value_count - d->computed_count)
      walk.computed = true;
    else
      walk.variable = v;
  } else {
    walk.key[e->key_position] = v;
  }
  set_program_class_variable(walk.in_use, d, v);
}

// The class values of the cell: classes off the axes, then the row, then the column; with the
// display attributes they bring.
int collect_class_values(CellWalk& walk, const int32_t* column_path, int32_t column_length,
                         const CellValueOutputs& out) {
  TableRecord* const table = walk.table;
  TableRecord* const table_in_use = walk.table_in_use;
  walk.model->current_table = table_in_use;
  for (int32_t j = 0; j < table_in_use->entry_count; ++j) {
    const TableClassEntry* e = &table_in_use->entries[j];
    if ((e->flags & kEntryNotDisplayed) == 0 || e->displayed_count == 0) continue;
    const int32_t v = e->displayed_values[0];
    record_value(walk, e, v);
    merge_value_attributes(out.column_side, e->descriptor, v, false);
  }
  const int32_t rows_in_use = row_class_total(table_in_use);
  for (int32_t i = 0; i < rows_in_use && i < walk.used_length; ++i) {
    const TableClassEntry* e = displayed_entry(table_in_use, i);
    AxisNode* node = nullptr;
    if (find_axis_node(table_in_use, 1, walk.used_row, i + 1, &node, nullptr, nullptr, nullptr) != 0)
      return -1;
    record_value(walk, e, node->value);
    const ClassDescriptor* d = e->descriptor;
    if (d->value_attributes != nullptr && d->value_attributes[node->value] != nullptr)
      merge_value_attributes(out.row_side, d, node->value, false);
    else if (walk.fallback != nullptr)
      merge_display_attributes(out.row_side, walk.fallback);
  }
  const int32_t rows = row_class_total(table);
  const int32_t columns = column_class_count(table);
  for (int32_t j = 0; j < columns && j < column_length; ++j) {
    const TableClassEntry* e = displayed_entry(table, rows + j);
    if (walk.redirected) {
      const TableClassEntry* same = find_class_in_table(table_in_use, e->name, 8, nullptr, false);
      if (same == nullptr) return -1;
      e = same;
    }
    AxisNode* node = nullptr;
    if (find_axis_node(table, 2, column_path, j + 1, &node, nullptr, nullptr, nullptr) != 0) return -1;
    record_value(walk, e, node->value);
    merge_value_attributes(out.column_side, e->descriptor, node->value, false);
  }
  if (const DisplayAttributes* cell = find_cell_attributes(walk.attribute_table, walk.in_use))
    merge_display_attributes(out.row_side, cell);
  return 0;
}

struct NumberFormat {
  int32_t code = 0;
  int32_t width = 0;
  int32_t decimals = 0;
};

// The model's format, unless the row side, else the column side, brings one.
NumberFormat cell_format(const ZellModelRecord* in_use, const CellValueOutputs& out) {
  for (const DisplayAttributes* side : {out.row_side, out.column_side}) {
    if (side != nullptr && side->format_code != 0)
      return {side->format_code, side->format_width, side->format_decimals};
  }
  return {in_use->format_code, in_use->format_width, in_use->format_decimals};
}

// Whether the stored cells yield the statistic: 0 where the cell is computed (walk.computed set)
// or the statistic or variable is not named.
int derive_stored_value(CellWalk& walk) {
  ZellModelRecord* in_use = walk.in_use;
  if (walk.computed || cell_has_computed_value(walk.key, in_use) != 0) {
    walk.computed = true;
    return 0;
  }
  const int32_t variables = in_use->database->header.variable_count;
  if (walk.variable < 0 || walk.variable >= variables || walk.mask == 0) return 0;
  walk.request[walk.variable] = walk.mask;
  const int32_t base = percent_base_class(walk.table_in_use);
  int32_t base_position = -1, base_total = -1;
  if (base >= 0) {
    const TableClassEntry* e = displayed_entry(walk.table_in_use, base);
    base_position = e->key_position;
    base_total = e->descriptor->total_index;
  }
  return derive_cell_statistics(walk.table_in_use->cells, walk.key, walk.request, base_position, base_total);
}

// What the cell shows: blank (a range says so), a program's text, or the formatted number.
struct CellShown {
  double value = 0;
  int32_t blank = 0;
  char program_text[kCellTextCapacity];
  int32_t program_length = -1;
};

void emit_cell_text(const CellShown& shown, const NumberFormat& format, const CellValueOutputs& out,
                    char* buffer, int32_t* text_length) {
  const bool as_text = shown.blank != 0 || shown.program_length >= 0;
  if (shown.blank != 0) {
    std::memset(buffer, ' ', kCellTextCapacity);
    *text_length = 0;
  } else if (shown.program_length >= 0) {
    const int32_t length = std::min(shown.program_length, kCellTextCapacity);
    std::memcpy(buffer, shown.program_text, static_cast<std::size_t>(length));
    *text_length = vzstrip(buffer, length);
  } else {
    *text_length = format_number_text(shown.value, format.code, format.width, format.decimals, buffer);
  }
  if (as_text) {
    if (out.row_side != nullptr) out.row_side->flags |= kAttributeShowsText;
    if (out.column_side != nullptr) out.column_side->flags |= kAttributeShowsText;
  }
}

}  // namespace

int format_cell_value(ZellModelRecord* model, const int32_t* row_path, int32_t row_length,
                      const int32_t* column_path, int32_t column_length, char** text, int32_t* text_length,
                      const CellValueOutputs& out) {
  TableRecord* table = model->current_table;
  if (table == nullptr || table->entries == nullptr) return -1;
  const bool row_given = row_length > 0 && row_path[0] != 0;
  const bool column_given = column_length > 0 && column_path[0] != 0;
  if (!row_given || !column_given)
    return format_label(model, row_path, row_length, column_path, column_length, text, text_length, out);

  if (out.raw_value != nullptr) *out.raw_value = host_missing_value();
  if ((row_length > 1 && table->row_tree == nullptr) || (column_length > 1 && table->column_tree == nullptr))
    return -1;
  // A copy of the row path, whose first position a redirected cell replaces for the call; it
  // outlives the scope that puts the position back.
  constexpr int32_t kOnStack = 16;
  int32_t row_on_stack[kOnStack];
  std::vector<int32_t> row_on_heap;
  int32_t* row = row_on_stack;
  if (row_length > kOnStack) {
    row_on_heap.resize(static_cast<std::size_t>(row_length));
    row = row_on_heap.data();
  }
  std::copy(row_path, row_path + row_length, row);
  CellScope scope(model);
  CellWalk walk{.model = model,
                .table = table,
                .in_use = model,
                .table_in_use = table,
                .used_row = row,
                .used_length = row_length};
  if (redirect_row(walk, scope, row, row_length) != 0) return -1;
  if (walk.table_in_use == nullptr || walk.table_in_use->entries == nullptr) return -1;
  // A program computing another cell asked for this one: its own cell's class values come back
  // into the data image afterwards.
  ProgramImageGuard image_guard(walk.in_use);
  if (prepare_key(walk) != 0) return -1;
  if (collect_class_values(walk, column_path, column_length, out) != 0) return -1;
  const NumberFormat format = cell_format(walk.in_use, out);

  ZellModelRecord* in_use = walk.in_use;
  const int found = derive_stored_value(walk);
  const int total = is_total_cell(walk.key, in_use);
  CellShown shown;
  shown.value = host_missing_value();
  if (found != 0) {
    shown.value = in_use->database->statistic_work[0];
    if (shown.value == in_use->database->header.missing_value) shown.value = host_missing_value();
  } else if (walk.computed) {
    double value = 0;
    if (run_computed_cell(in_use, &value, shown.program_text, &shown.program_length) != 0)
      shown.value = value;
  }
  if (out.raw_value != nullptr) *out.raw_value = shown.value;
  // A value range that holds the value gives the figure its format too.
  NumberFormat shown_format = format;
  if (const ValueRange* range = apply_cell_ranges(in_use, walk.variable, walk.statistic, shown.value,
                                                  out.row_side, total, &shown.blank);
      range != nullptr && range->format_code != 0)
    shown_format = {range->format_code, range->format_width, range->format_decimals};
  if (!host_is_special(shown.value) && in_use->multiplier != 0.0) shown.value *= in_use->multiplier;
  emit_cell_text(shown, shown_format, out, *text, text_length);
  if (out.class_name_length != nullptr) *out.class_name_length = 0;
  return 0;
}

}  // namespace voq::cube

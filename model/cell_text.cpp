// Cell content: the one routine that builds every text and value the model shows (data cells,
// label cells, spreadsheet row numbers and column letters, corners), the attribute merge and the
// value ranges it applies, and the method _GET_CELL_TEXT_.
//
// State owned: the model's text buffer, lookup item (a ComputedCellRecord that carries the key of the
// cell being built) and the computed-value cache of the FdbHandle (records made here, reset by the
// compute link).
// Invariants:
//  1. The lookup item holds a key for every dimension of the attached FDB;
//     they grow with the dimension count and are reused otherwise.
//  2. A cached computed value with flag 0x4 (computed without a text) is final until the cache is
//     reset; a value that came with a text is computed again on every call.
//  3. A label cell's attributes merge from the weakest to the strongest: level label, then value
//     label. A data cell's come from one resolution over all its dimensions (cell_display.cpp) and
//     are given to both sides alike.
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>

#include "grid_index.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/formats.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

constexpr int32_t kTextCapacity = 200;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool is_missing(double v) {
  return host_is_special(v);
}

// The key of the cell being built: the model's lookup item, grown to the dimension count.
ComputedCellRecord* lookup_item(ConsolidationModelRecord* model) {
  const auto size = static_cast<int32_t>(computed_cell_size(model->dimension_count));
  if (model->lookup_item == nullptr || model->lookup_item_capacity < size) {
    void* block = ymalloc(model->pool, static_cast<std::size_t>(size), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return nullptr;
    }
    ymfree(model->lookup_item);
    model->lookup_item = block;
    model->lookup_item_capacity = size;
  } else {
    std::memset(model->lookup_item, 0, static_cast<std::size_t>(size));
  }
  return static_cast<ComputedCellRecord*>(model->lookup_item);
}

void merge_value_attributes(AttributeRecord* target, AttributeRecord* const* records, int32_t member) {
  if (target != nullptr && records != nullptr && records[member] != nullptr)
    merge_attributes(target, records[member]);
}

void merge_level(AttributeRecord* target, AttributeRecord* records, int32_t count, int32_t level) {
  if (target != nullptr && records != nullptr && level >= 0 && level < count)
    merge_attributes(target, &records[level]);
}

// Formats a value into text (capacity 200) by the format, left-justified; the text's length.
int32_t format_value(double value, int32_t code, int32_t width, int32_t decimals, char* text) {
  const int32_t w = std::clamp(width, 1, kTextCapacity);
  std::memset(text, ' ', static_cast<std::size_t>(w));
  if (code == 0)
    zfmt(value, w, decimals, text);
  else
    yfxpn(value, w, decimals, code, text);
  // Left-justified, blank-padded to the width, as vzstjus(text, w, 'l') in one pass over the figure.
  int32_t first = 0;
  while (first < w && text[first] == ' ') ++first;
  const int32_t length = vzstrip(text + first, w - first);
  if (length <= 0) return vzstrip(text, w);
  if (first > 0) std::memmove(text, text + first, static_cast<std::size_t>(length));
  std::memset(text + length, ' ', static_cast<std::size_t>(w - length));
  return length;
}

// Bijective base 26: 1 A, 26 Z, 27 AA, 702 ZZ, 703 AAA (at most 8 letters).
int32_t column_letters(int32_t number, char* text) {
  char reversed[8];
  int32_t n = 0;
  while (number > 0 && n < 8) {
    const int32_t digit = (number - 1) % 26;
    reversed[n++] = kLetters[digit];
    number = (number - 1) / 26;
  }
  for (int32_t i = 0; i < n; ++i) text[i] = reversed[n - 1 - i];
  return n;
}

}  // namespace

void merge_attributes(AttributeRecord* target, AttributeRecord* source) {
  auto not_blank = [](const char* text, int32_t length) {
    return text != nullptr && length > 0 && vzstrip(text, length) > 0;
  };
  if (not_blank(source->foreground, source->foreground_length)) {
    target->foreground = source->foreground;
    target->foreground_length = source->foreground_length;
  }
  if (not_blank(source->background, source->background_length)) {
    target->background = source->background;
    target->background_length = source->background_length;
  }
  if (BorderRecord* b = source->border) {
    bool set = false;
    for (const voq::BorderSide* s : {&b->top, &b->left, &b->right, &b->bottom})
      set = set || s->color != nullptr || s->style != 0 || s->width != 0;
    if (set) target->border = b;
  }
  auto list_has_items = [](int32_t id) {
    HostListRecord* list = id != 0 ? host_list_record(id) : nullptr;
    return list != nullptr && list->item_count > 0;
  };
  if (list_has_items(source->font_list_id)) target->font_list_id = source->font_list_id;
  if (list_has_items(source->user_list_id)) target->user_list_id = source->user_list_id;
  if (source->pattern != 0) target->pattern = source->pattern;
  if (source->format_code != 0) {
    target->format_code = source->format_code;
    target->format_width = source->format_width;
    target->format_decimals = source->format_decimals;
  }
  if (source->flags != 0) target->flags = source->flags;
  if (source->range_count != 0) {
    target->ranges = source->ranges;
    target->range_count = source->range_count;
  }
  if (is_missing(source->multiplier)) {
    if (is_missing(target->multiplier) || target->multiplier == 0) target->multiplier = host_missing_value();
  } else if (source->multiplier != 0) {
    target->multiplier = source->multiplier;
  }
}

void apply_value_ranges(double value, AttributeRecord* row_side, AttributeRecord* column_side,
                        ConsolidationModelRecord* model) {
  AttributeRecord* target = nullptr;
  if (row_side != nullptr && row_side->range_count != 0) {
    target = row_side;
  } else if (column_side != nullptr && column_side->range_count != 0) {
    target = column_side;
  } else if (model->range_count != 0) {
    target = row_side != nullptr ? row_side : column_side;
    if (target == nullptr) return;
    target->ranges = model->ranges;
    target->range_count = model->range_count;
  } else {
    return;
  }
  const double v = is_missing(value) ? voq::kMostNegative : value;
  for (int32_t i = 0; i < target->range_count; ++i) {
    const RangeEntry& r = target->ranges[i];
    if ((r.min < v || (v == r.min && r.min == voq::kMostNegative)) && v <= r.max) {
      if (r.foreground != nullptr) {
        target->foreground = r.foreground;
        target->foreground_length = r.foreground_length;
      }
      if (r.background != nullptr) {
        target->background = r.background;
        target->background_length = r.background_length;
      }
      return;
    }
  }
}

int store_cell_input(ConsolidationModelRecord*, const CellInput&, HostObject*, CallContext*) {
  return 0;  // the model's data is read-only to viewers: typed input is accepted and not stored
}

namespace {

// One cell being built: the request with its counts narrowed by the spreadsheet margins, where the
// text goes, and the format and multiplier a data cell's value is shown with.
struct CellBuild {
  ConsolidationModelRecord* model = nullptr;
  CellTextRequest request;
  char* out = nullptr;        // null where the caller wants no text
  int32_t rows = 0;           // displayed row dimensions
  int32_t columns = 0;        // displayed column dimensions
  bool row_sheet = false;     // the row vector reaches into the spreadsheet's row numbers
  bool column_sheet = false;  // the column vector reaches into the spreadsheet's column letters
  int32_t format_code = 0;
  int32_t format_width = 0;
  int32_t format_decimals = 0;
  double multiplier = 0;

  void set_protected(int32_t p) const {
    if (request.is_protected != nullptr) *request.is_protected = p;
  }
  void set_length(int32_t n) const {
    if (request.text_length != nullptr) *request.text_length = n;
  }
};

// One axis of the address: its position vector and the number of levels it reaches.
struct AxisAddress {
  bool on_rows = false;
  int32_t axis = kRowAxis;
  int32_t* positions = nullptr;
  int32_t count = 0;
  AttributeRecord* side = nullptr;
};

AxisAddress axis_address(const CellBuild& b, bool on_rows) {
  const CellTextRequest& r = b.request;
  return on_rows ? AxisAddress{true, kRowAxis, r.row_positions, r.row_count, r.row_side}
                 : AxisAddress{false, kColumnAxis, r.column_positions, r.column_count, r.column_side};
}

// Chooses the text buffer, narrows the counts by the spreadsheet margins and takes the model's format
// and multiplier as the defaults.
CellBuild begin_cell(ConsolidationModelRecord* model, const CellTextRequest& request) {
  CellBuild b;
  b.model = model;
  b.request = request;
  b.format_code = model->format_code;
  b.format_width = model->format_width;
  b.format_decimals = model->format_decimals;
  b.multiplier = is_missing(model->multiplier) ? 0 : model->multiplier;
  b.set_protected(0);
  if (char** text = request.text; text != nullptr) {
    if (request.text_length != nullptr && *request.text_length != 0 && *text != nullptr) {
      b.out = *text;
    } else {
      b.out = model->text_buffer;
      *text = b.out;
    }
  }
  if ((model->flags & kModelNoUpdate) != 0) invalidate_header_trees(model);
  b.rows = model->row_dimension_count;
  b.columns = model->displayed_dimension_count - b.rows;
  if ((model->flags & kModelSpreadsheet) != 0) {
    CellTextRequest& r = b.request;
    if (r.column_count > 1 && r.column_count > b.columns) {
      --r.column_count;
      b.column_sheet = true;
    }
    if (r.row_count > 1 && r.row_count > b.rows) {
      --r.row_count;
      b.row_sheet = true;
    }
  }
  return b;
}

// The spreadsheet margin of a label: the row number or the column letters of the leaf. Protected.
int write_sheet_margin(const CellBuild& b, const AxisAddress& a) {
  b.set_protected(1);
  HeaderNode* node = nullptr;
  if (find_header_node(b.model, a.axis, a.positions, a.count, &node) != 0 || node == nullptr) return 0;
  if (b.out == nullptr) return 0;
  if (a.on_rows) {
    std::memset(b.out, ' ', 10);
    zfmt(node->leaf_number, 10, 0, b.out);
    vzstjus(b.out, 10, 'l');
    b.set_length(vzstrip(b.out, 10));
    if (a.side != nullptr) a.side->flags |= voq::kAttributeProtected;
  } else {
    b.set_length(column_letters(node->leaf_number, b.out));
  }
  return 0;
}

// The member's name, decorated under mode bit 0: an expand indicator, fill characters removed.
void write_label_name(const CellBuild& b, const DimensionRecord* d, int32_t member, int32_t chosen_index) {
  const char* name = d->value_names.present() ? d->value_names.name_of(member) : "";
  int32_t name_length = d->value_names.present() ? d->value_names.width : 0;
  const bool decorate = (b.request.mode & 1) != 0;
  if (decorate) {
    const int32_t skip = std::min(nofill_skip(d, member), name_length);
    name += skip;
    name_length -= skip;
  }
  int32_t n = 0;
  if (decorate && (d->flags & kDimIndicator) != 0) {
    const char* indicator = member_has_children(d, chosen_index) != 0  ? ">  "
                            : member_is_expanded(d, chosen_index) != 0 ? "<< "
                                                                       : "   ";
    std::memcpy(b.out, indicator, 3);
    n = 3;
  }
  name_length = std::min(name_length, kTextCapacity - n);
  std::memcpy(b.out + n, name, static_cast<std::size_t>(std::max(name_length, 0)));
  b.set_length(vzstrip(b.out, n + std::max(name_length, 0)));
}

// The stored height and label width of a row, or width of a column, and whether it is a hard size.
void copy_stored_size(const CellBuild& b, const AxisAddress& a) {
  const SizeIndexEntry* size = find_size_entry(b.model, a.positions, a.count, a.axis);
  if (size == nullptr) return;
  const CellTextRequest& r = b.request;
  if (a.on_rows) {
    if (r.row_height != nullptr) *r.row_height = size->height;
    if (r.row_label_width != nullptr) *r.row_label_width = size->label_width;
    if (r.hard_size != nullptr && (size->flags & kSizeHeightHard) != 0) *r.hard_size = 1;
  } else {
    if (r.column_width != nullptr) *r.column_width = size->width;
    if (r.hard_size != nullptr && (size->flags & kSizeWidthHard) != 0) *r.hard_size = 1;
  }
}

// A label cell of one axis: the dimension of the level the vector reaches.
int build_label_cell(const CellBuild& b, bool on_rows) {
  ConsolidationModelRecord* model = b.model;
  const CellTextRequest& r = b.request;
  const AxisAddress a = axis_address(b, on_rows);
  if (on_rows ? a.count > model->displayed_dimension_count
              : b.rows + a.count > model->displayed_dimension_count)
    return on_rows ? -1 : 0;
  DimensionRecord* d = model->dimension_at((on_rows ? 0 : b.rows) + a.count - 1);
  if (r.label_name != nullptr) std::memcpy(r.label_name, d->name, 8);
  if (r.label_name_length != nullptr) *r.label_name_length = vzstrip(d->name, 8);
  if (on_rows ? b.row_sheet : b.column_sheet) return write_sheet_margin(b, a);
  b.set_protected((model->flags & kModelProtectLabels) != 0 ? 1 : 0);
  const int32_t member = member_at_position(model, d, a.positions, a.count, a.axis, 1);
  if (member < 0) return -1;
  const int32_t chosen_index = member_at_position(model, d, a.positions, a.count, a.axis, 0);
  if (chosen_index < 0) return -1;
  if (b.out != nullptr) write_label_name(b, d, member, chosen_index);
  copy_stored_size(b, a);
  merge_level(a.side, d->level_label_attributes, d->level_label_count, d->level_of(member));
  merge_value_attributes(a.side, d->value_label_attributes, member);
  return 0;
}

// A corner cell: "A" or "1" at the spreadsheet's margins, else blank where one axis is empty.
int build_corner_cell(const CellBuild& b) {
  const CellTextRequest& r = b.request;
  if (r.label_name_length != nullptr) *r.label_name_length = 0;
  if ((b.model->flags & kModelSpreadsheet) != 0) {
    if (r.column_count != 0) {
      b.set_protected(1);
      if (b.out != nullptr) {
        b.out[0] = 'A';
        b.set_length(1);
      }
    } else if (r.row_count != 0) {
      b.set_protected(1);
      if (b.out != nullptr) {
        b.out[0] = '1';
        b.set_length(1);
      }
      if (r.row_side != nullptr) r.row_side->flags |= voq::kAttributeProtected;
    }
    return 0;
  }
  if (b.rows > 0 && b.columns > 0) return -1;
  b.set_length(0);
  return 0;
}

// The data cell's key: the held members, then the members the vectors reach. 0, or -1.
int resolve_cell_key(const CellBuild& b, ComputedCellRecord* cell) {
  ConsolidationModelRecord* model = b.model;
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if ((d.flags & kDimHeld) != 0 && d.chosen_count > 0) cell->key[d.key_position] = d.chosen[0];
  }
  for (bool on_rows : {true, false}) {
    const AxisAddress a = axis_address(b, on_rows);
    const int32_t first = on_rows ? 0 : b.rows;
    const int32_t levels = std::min(a.count, on_rows ? b.rows : b.columns);
    for (int32_t j = 0; j < levels; ++j) {
      DimensionRecord* d = model->dimension_at(first + j);
      const int32_t member = member_at_position(model, d, a.positions, j + 1, a.axis, 1);
      if (member < 0) return -1;
      cell->key[d->key_position] = member;
    }
  }
  return 0;
}

// The cell's display attributes, one resolution whatever axis its dimensions stand on, given to both
// sides; the format and the multiplier it is shown with, and its protection. 0, or -1 for no memory.
int resolve_presentation(CellBuild& b, const ComputedCellRecord* cell) {
  AttributeRecord resolved;
  if (resolve_cell_display(b.model, cell->key, &resolved) != 0) return -1;
  b.format_code = resolved.format_code;
  b.format_width = resolved.format_width;
  b.format_decimals = resolved.format_decimals;
  b.multiplier = resolved.multiplier;
  if ((resolved.flags & voq::kAttributeProtected) != 0) b.set_protected(1);
  if (b.request.row_side != nullptr) *b.request.row_side = resolved;
  if (b.request.column_side != nullptr) *b.request.column_side = resolved;
  return 0;
}

// The stored item of the cell, or null for a computed member, a summary line or no engine.
const TrieItem* load_stored_item(ConsolidationModelRecord* model, const ComputedCellRecord* cell) {
  FdbHandle* fdb = model->fdb;
  if (fdb == nullptr || fdb->engine == nullptr) return nullptr;
  std::memcpy(model->lookup_reference->key, cell->key,
              sizeof(int32_t) * static_cast<std::size_t>(model->dimension_count));
  TrieItem* reference = model->lookup_reference;
  return fdb->calls.find_item(fdb->engine, &reference);
}

// Recolours by the value, reports it, and applies the multiplier to a present value (not to a value
// shown unscaled, a ratio the compute class answered).
double finish_value(const CellBuild& b, double value, bool unscaled = false) {
  const CellTextRequest& r = b.request;
  apply_value_ranges(value, r.row_side, r.column_side, b.model);
  if (r.value != nullptr) *r.value = value;
  if (!is_missing(value) && b.multiplier != 0 && !unscaled) {
    value *= b.multiplier;
    if (r.multiplier != nullptr) *r.multiplier = b.multiplier;
  }
  return value;
}

void write_value(const CellBuild& b, double value) {
  if (b.out != nullptr)
    b.set_length(format_value(value, b.format_code, b.format_width, b.format_decimals, b.out));
}

// The value of a computed cell: cached, or run through the compute class and cached; a computation that
// returns a text shows that text (a failure's message too, unless the request asks for the missing
// value instead). 0, or -1 for no memory.
int emit_computed_value(const CellBuild& b, ComputedCellRecord* cell, ComputedCellRecord* record) {
  ConsolidationModelRecord* model = b.model;
  b.set_protected(1);
  char compute_text[kTextCapacity];
  std::memset(compute_text, ' ', sizeof compute_text);
  char* compute_text_ptr = compute_text;
  int32_t compute_length = 0;
  double value = 0;
  bool failed = false;
  bool unscaled = false;
  if (record == nullptr || (record->flags & kCellNoText) == 0) {
    value = run_compute_class(
        model, model->current_task_anchor != nullptr ? model->current_task_anchor : current_task_anchor(),
        b.request.context, &compute_text_ptr, &compute_length, cell);
    failed = model->compute_failed;
    unscaled = model->compute_unscaled;
    // A nested computation of the same cell may have cached it meanwhile.
    if (record == nullptr) record = find_computed_cell(model, cell->key);
    record = cache_computed_cell(model, cell->key, record, value, compute_length != 0, unscaled);
    if (record == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
  } else {
    value = record->value;
    unscaled = (record->flags & kCellUnscaled) != 0;
  }
  value = finish_value(b, value, unscaled);
  if (b.out == nullptr) return 0;
  if (compute_length == 0 || (failed && b.request.failure_as_missing)) {
    write_value(b, value);
  } else {
    const int32_t n = std::min(compute_length, kTextCapacity);
    std::memcpy(b.out, compute_text, static_cast<std::size_t>(n));
    b.set_length(n);
    if (b.request.row_side != nullptr) b.request.row_side->flags |= voq::kAttributeComputedText;
    if (b.request.column_side != nullptr) b.request.column_side->flags |= voq::kAttributeComputedText;
  }
  return 0;
}

// A data cell: its key, then its attributes, format, multiplier and value (stored, a blank summary
// line, or computed).
int build_data_cell(CellBuild& b) {
  ConsolidationModelRecord* model = b.model;
  ComputedCellRecord* cell = lookup_item(model);
  if (cell == nullptr) return -1;
  if (resolve_cell_key(b, cell) != 0 || resolve_presentation(b, cell) != 0) return -1;
  const bool computed = cell_on_computed_member(cell, model) != 0;
  const bool summary = cell_on_summary_line(cell, model) != 0;
  const TrieItem* item = computed || summary ? nullptr : load_stored_item(model, cell);

  if (item != nullptr) {
    double value = item->values[0];
    if (is_missing(value) || value == model->fdb->header.missing_marker) value = host_missing_value();
    write_value(b, finish_value(b, value));
  } else if (summary) {
    if (b.out != nullptr) {
      b.out[0] = ' ';
      b.set_length(1);
    }
    b.set_protected(computed ? 1 : 0);
  } else {
    ComputedCellRecord* record = find_computed_cell(model, cell->key);
    const bool cached = record != nullptr && (record->flags & kCellComputed) != 0;
    if ((!cached && !computed) || model->compute_class == nullptr) {
      write_value(b, finish_value(b, host_missing_value()));
      b.set_protected(computed ? 1 : 0);
    } else if (const int status = emit_computed_value(b, cell, record); status != 0) {
      return status;
    }
  }
  if ((model->flags & kModelProtectData) != 0) b.set_protected(1);
  if (b.request.label_name_length != nullptr) *b.request.label_name_length = 0;
  return 0;
}

}  // namespace

int build_cell_text(ConsolidationModelRecord* model, const CellTextRequest& request) {
  CellBuild b = begin_cell(model, request);
  if (const int status = ensure_header_trees(model, request.context); status != 0) return status;
  const CellTextRequest& r = b.request;
  const bool row_present = r.row_count != 0 && r.row_positions != nullptr && r.row_positions[0] != 0;
  const bool column_present =
      r.column_count != 0 && r.column_positions != nullptr && r.column_positions[0] != 0;
  if (row_present && column_present) return build_data_cell(b);
  if (row_present ? b.rows > 0 : column_present && b.columns > 0) return build_label_cell(b, row_present);
  return build_corner_cell(b);
}

// --- _GET_CELL_TEXT_ ---

int get_cell_text(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(
      frame.context(), object, 3,
      {voq::Arg::kList, voq::Arg::kList, voq::Arg::kResult, voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object, true);
  if (model == nullptr || !require_current_fdb(model, "_GET_CELL_TEXT_")) return -1;
  // Position vectors are short: they are read onto the stack.
  int32_t row_buffer[16], column_buffer[16];
  int32_t* row = nullptr;
  int32_t row_count = 0;
  if (const int status = read_int_list(model, args.list(1), &row, &row_count, row_buffer, 16); status != 0)
    return status;
  int32_t* column = nullptr;
  int32_t column_count = 0;
  if (const int status = read_int_list(model, args.list(2), &column, &column_count, column_buffer, 16);
      status != 0) {
    free_int_list(model, row, row_count, row_buffer);
    return status;
  }
  const int results = args.count() - 2;
  int status = 0;
  auto answer = [&](int n, std::string_view text) { status |= args.set_text(n, text.empty() ? " " : text); };

  if (has_negative_entry(row, row_count) == 0 && has_negative_entry(column, column_count) == 0) {
    char buffer[kTextCapacity];
    char* text = buffer;
    int32_t length = kTextCapacity;
    char label[8];
    int32_t label_length = 0;
    AttributeRecord row_side;
    AttributeRecord column_side;
    CellTextRequest request{.row_positions = row,
                            .row_count = row_count,
                            .column_positions = column,
                            .column_count = column_count,
                            .mode = 1,
                            .context = frame.context(),
                            .text = &text,
                            .text_length = &length,
                            .label_name = label,
                            .label_name_length = &label_length,
                            .row_side = &row_side,
                            .column_side = &column_side};
    int rc = build_cell_text(model, request);
    if (rc != 0) {
      ypmlog(voq::msg146::kCellTextFailed, "_GET_CELL_TEXT_");
      status = rc;
    } else {
      answer(3, std::string_view(text, static_cast<std::size_t>(length)));
      if (results >= 2) answer(4, std::string_view(label, static_cast<std::size_t>(label_length)));
      if (results >= 3) {
        row_side = AttributeRecord();
        column_side = AttributeRecord();
        text = buffer;
        length = kTextCapacity;
        request.mode = 0;  // the same cell undecorated
        rc = build_cell_text(model, request);
        if (rc != 0) {
          ypmlog(voq::msg146::kCellTextFailed, "_GET_CELL_TEXT_");
          status = rc;
        } else {
          answer(5, std::string_view(text, static_cast<std::size_t>(length)));
        }
      }
    }
  } else {
    // A dimension-title cell: the entries name the dimension by its display position. A position
    // past the displayed dimensions is refused rather than read.
    for (int32_t i = 0; i < row_count; ++i) row[i] = std::abs(row[i]);
    for (int32_t i = 0; i < column_count; ++i) column[i] = std::abs(column[i]);
    const int32_t rows = model->row_dimension_count;
    const int32_t columns = model->displayed_dimension_count - rows;
    int32_t position = 0;
    if (rows > 0 && column_count < columns)
      position = rows + column_count;
    else if (rows > 0)
      position = column[column_count - 1];
    else
      position = column_count;
    if (position < 0 || position >= model->displayed_dimension_count) {
      ypmlog(voq::msg146::kCellTextFailed, "_GET_CELL_TEXT_");
      status = -1;
    } else {
      const DimensionRecord* d = model->dimension_at(position);
      std::string title;
      if ((d->flags & kDimLabelSet) != 0) {
        const char* label = nullptr;
        int32_t length = 0;
        if (HostListRecord* list =
                d->attribute_list_id != 0 ? host_list_record(d->attribute_list_id) : nullptr)
          host_list_get_named_char(list, "LABEL", 5, 1, 1, &label, &length);
        title = std::string(strip(view(label, length)));
      } else {
        title = std::string(strip(std::string_view(d->name, 8)));
      }
      if (title.size() > static_cast<std::size_t>(kTextCapacity)) title.resize(kTextCapacity);
      for (int n = 3; n < 3 + results; ++n) answer(n, title);
    }
  }
  free_int_list(model, row, row_count, row_buffer);
  free_int_list(model, column, column_count, column_buffer);
  return status;
}

}  // namespace voq::model

// Cell content: the one routine that builds every text and value the model shows (data cells,
// label cells, spreadsheet row numbers and column letters, corners), the attribute merge and the
// value ranges it applies, and the method _GET_CELL_TEXT_.
//
// State owned: the model's text buffer, lookup item (a ComputedCellRecord that carries the key of the
// cell being built), cell key buffer (the search node of the cell attribute tree) and the computed-
// value cache of the FdbHandle (records made here, reset by the compute link).
// Invariants:
//  1. The lookup item and the cell key buffer hold a key for every dimension of the attached FDB;
//     they grow with the dimension count and are reused otherwise.
//  2. A cached computed value with flag 0x4 (computed without a text) is final until the cache is
//     reset; a value that came with a text is computed again on every call.
//  3. Attributes merge from the weakest to the strongest: level (or level label), then value (or
//     value label), then the addressed cell; the row side wins over the column side where one
//     value is chosen (format, multiplier, ranges).
#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>

#include "common/binary_tree.h"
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

// The search node of the cell attribute tree, its key one {member, 0} pair per dimension.
CellAttributeNode* cell_key_node(ConsolidationModelRecord* model, const int32_t* key) {
  const int32_t key_bytes = 8 * std::max(model->dimension_count, 1);
  const int32_t size = static_cast<int32_t>(sizeof(CellAttributeNode)) + key_bytes;
  if (model->cell_key_buffer == nullptr || model->cell_key_capacity < size) {
    void* block = ymalloc(model->pool, static_cast<std::size_t>(size), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return nullptr;
    }
    ymfree(model->cell_key_buffer);
    model->cell_key_buffer = static_cast<CellAttributeNode*>(block);
    model->cell_key_capacity = size;
  }
  CellAttributeNode* node = new (model->cell_key_buffer) CellAttributeNode();
  node->key = reinterpret_cast<unsigned char*>(node + 1);
  node->key_length = key_bytes;
  std::memset(node->key, 0, static_cast<std::size_t>(key_bytes));
  for (int32_t p = 0; p < model->dimension_count; ++p) std::memcpy(node->key + 8 * p, &key[p], 4);
  // A covering search: every dimension named, any node whose named dimensions agree matches.
  node->named_count = model->dimension_count;
  node->match_mode = 1;
  return node;
}

// The addressed-cell attributes of a key, or null. The walk grows its stack with the tree, so a tree
// of any height is searched to the end.
CellAttributeNode* find_cell_attributes(ConsolidationModelRecord* model, const int32_t* key) {
  if (model->cell_attribute_tree == nullptr) return nullptr;
  CellAttributeNode* probe = cell_key_node(model, key);
  if (probe == nullptr) return nullptr;
  void* head = model->cell_attribute_tree;
  for (void* n = ZTREORD(head); n != nullptr; n = ZTREORD(head)) {
    if (compare_cell_nodes(probe, n, model) == 0) {
      tree_walk_abort(head);
      return static_cast<CellAttributeNode*>(n);
    }
  }
  return nullptr;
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

int store_cell_input(ConsolidationModelRecord*, int32_t*, int32_t, int32_t*, int32_t, const char*, int32_t,
                     HostObject*, CallContext*) {
  return 0;  // the model's data is read-only to viewers: typed input is accepted and not stored
}

int build_cell_text(ConsolidationModelRecord* model, int32_t* row_positions, int32_t row_count,
                    int32_t* column_positions, int32_t column_count, double* value_out, char** text,
                    int32_t* text_length, char* label_name, int32_t* label_name_length,
                    AttributeRecord* row_side, AttributeRecord* column_side, double* column_width_out,
                    double* row_height_out, double* row_label_width_out, int32_t* protected_out, int32_t mode,
                    int32_t* hard_size_out, CallContext* context, double* multiplier_out) {
  int32_t format_code = model->format_code;
  int32_t format_width = model->format_width;
  int32_t format_decimals = model->format_decimals;
  double multiplier = is_missing(model->multiplier) ? 0 : model->multiplier;
  int32_t is_protected = 0;
  auto set_protected = [&](int32_t p) {
    is_protected = p;
    if (protected_out != nullptr) *protected_out = p;
  };
  set_protected(0);
  char* out = nullptr;
  if (text != nullptr) {
    if (text_length != nullptr && *text_length != 0 && *text != nullptr) {
      out = *text;
    } else {
      out = model->text_buffer;
      *text = out;
    }
  }
  auto set_length = [&](int32_t n) {
    if (text_length != nullptr) *text_length = n;
  };

  if ((model->flags & kModelNoUpdate) != 0) invalidate_header_trees(model);
  const int32_t rows = model->row_dimension_count;
  const int32_t columns = model->displayed_dimension_count - rows;
  bool row_sheet = false;
  bool column_sheet = false;
  if ((model->flags & kModelSpreadsheet) != 0) {
    if (column_count > 1 && column_count > columns) {
      --column_count;
      column_sheet = true;
    }
    if (row_count > 1 && row_count > rows) {
      --row_count;
      row_sheet = true;
    }
  }
  if (const int status = ensure_header_trees(model, context); status != 0) return status;

  const bool row_present = row_count != 0 && row_positions != nullptr && row_positions[0] != 0;
  const bool column_present = column_count != 0 && column_positions != nullptr && column_positions[0] != 0;

  if (!(row_present && column_present) && (row_present ? rows > 0 : column_present && columns > 0)) {
    // A label cell of one axis: the dimension of the level the vector reaches.
    const bool on_rows = row_present;
    const int32_t axis = on_rows ? kRowAxis : kColumnAxis;
    int32_t* positions = on_rows ? row_positions : column_positions;
    const int32_t count = on_rows ? row_count : column_count;
    if (on_rows ? count > model->displayed_dimension_count : rows + count > model->displayed_dimension_count)
      return on_rows ? -1 : 0;
    const int32_t display_position = (on_rows ? 0 : rows) + count - 1;
    DimensionRecord* d = model->dimension_at(display_position);
    if (label_name != nullptr) std::memcpy(label_name, d->name, 8);
    if (label_name_length != nullptr) *label_name_length = vzstrip(d->name, 8);
    if (on_rows ? row_sheet : column_sheet) {
      set_protected(1);
      HeaderNode* node = nullptr;
      if (find_header_node(model, axis, positions, count, &node) != 0 || node == nullptr) return 0;
      if (out == nullptr) return 0;
      if (on_rows) {
        std::memset(out, ' ', 10);
        zfmt(node->leaf_number, 10, 0, out);
        vzstjus(out, 10, 'l');
        set_length(vzstrip(out, 10));
        if (row_side != nullptr) row_side->flags |= voq::kAttributeProtected;
      } else {
        set_length(column_letters(node->leaf_number, out));
      }
      return 0;
    }
    set_protected((model->flags & kModelProtectLabels) != 0 ? 1 : 0);
    const int32_t member = member_at_position(model, d, positions, count, axis, 1);
    if (member < 0) return -1;
    const int32_t chosen_index = member_at_position(model, d, positions, count, axis, 0);
    if (chosen_index < 0) return -1;
    if (out != nullptr) {
      const char* name = d->value_names.present() ? d->value_names.name_of(member) : "";
      int32_t name_length = d->value_names.present() ? d->value_names.width : 0;
      if ((mode & 1) != 0 && (d->flags & kDimNoFill) != 0 && (d->flags & kDimLong) != 0) {
        const int32_t skip = std::min(static_cast<int32_t>(d->level_of(member)), name_length);
        name += skip;
        name_length -= skip;
      }
      int32_t n = 0;
      if ((mode & 1) != 0 && (d->flags & kDimIndicator) != 0) {
        const char* indicator = member_has_children(d, chosen_index) != 0  ? ">  "
                                : member_is_expanded(d, chosen_index) != 0 ? "<< "
                                                                           : "   ";
        std::memcpy(out, indicator, 3);
        n = 3;
      }
      name_length = std::min(name_length, kTextCapacity - n);
      std::memcpy(out + n, name, static_cast<std::size_t>(std::max(name_length, 0)));
      set_length(vzstrip(out, n + std::max(name_length, 0)));
    }
    if (const SizeIndexEntry* size = find_size_entry(model, positions, count, axis)) {
      if (on_rows) {
        if (row_height_out != nullptr) *row_height_out = size->height;
        if (row_label_width_out != nullptr) *row_label_width_out = size->label_width;
        if (hard_size_out != nullptr && (size->flags & kSizeHeightHard) != 0) *hard_size_out = 1;
      } else {
        if (column_width_out != nullptr) *column_width_out = size->width;
        if (hard_size_out != nullptr && (size->flags & kSizeWidthHard) != 0) *hard_size_out = 1;
      }
    }
    AttributeRecord* side = on_rows ? row_side : column_side;
    merge_level(side, d->level_label_attributes, d->level_label_count, d->level_of(member));
    merge_value_attributes(side, d->value_label_attributes, member);
    return 0;
  }

  if (!(row_present && column_present)) {
    // A corner cell.
    if (label_name_length != nullptr) *label_name_length = 0;
    if ((model->flags & kModelSpreadsheet) != 0) {
      if (column_count != 0) {
        set_protected(1);
        if (out != nullptr) {
          out[0] = 'A';
          set_length(1);
        }
      } else if (row_count != 0) {
        set_protected(1);
        if (out != nullptr) {
          out[0] = '1';
          set_length(1);
        }
        if (row_side != nullptr) row_side->flags |= voq::kAttributeProtected;
      }
      return 0;
    }
    if (rows > 0 && columns > 0) return -1;
    set_length(0);
    return 0;
  }

  // A data cell: its key, then its attributes, format, multiplier and value.
  ComputedCellRecord* cell = lookup_item(model);
  if (cell == nullptr) return -1;
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if ((d.flags & kDimHeld) != 0 && d.chosen_count > 0) cell->key[d.key_position] = d.chosen[0];
  }
  for (int32_t axis : {kRowAxis, kColumnAxis}) {
    const bool on_rows = axis == kRowAxis;
    const int32_t first = on_rows ? 0 : rows;
    const int32_t levels = std::min(on_rows ? row_count : column_count, on_rows ? rows : columns);
    int32_t* positions = on_rows ? row_positions : column_positions;
    AttributeRecord* side = on_rows ? row_side : column_side;
    for (int32_t j = 0; j < levels; ++j) {
      DimensionRecord* d = model->dimension_at(first + j);
      const int32_t member = member_at_position(model, d, positions, j + 1, axis, 1);
      if (member < 0) return -1;
      cell->key[d->key_position] = member;
      merge_level(side, d->level_attributes, d->level_count, d->level_of(member));
      merge_value_attributes(side, d->value_attributes, member);
    }
  }
  if (model->cell_attribute_tree != nullptr) {
    CellAttributeNode* node = find_cell_attributes(model, cell->key);
    if (model->cell_key_buffer == nullptr) return -1;  // out of memory for the search node
    if (node != nullptr && row_side != nullptr) merge_attributes(row_side, &node->attributes);
  }
  if (row_side != nullptr && row_side->format_code != 0) {
    format_code = row_side->format_code;
    format_width = row_side->format_width;
    format_decimals = row_side->format_decimals;
  } else if (column_side != nullptr && column_side->format_code != 0) {
    format_code = column_side->format_code;
    format_width = column_side->format_width;
    format_decimals = column_side->format_decimals;
  } else if (row_side != nullptr) {
    row_side->format_code = format_code;
    row_side->format_width = static_cast<int16_t>(format_width);
    row_side->format_decimals = static_cast<int16_t>(format_decimals);
  }
  if ((row_side != nullptr && (row_side->flags & voq::kAttributeProtected) != 0) ||
      (column_side != nullptr && (column_side->flags & voq::kAttributeProtected) != 0))
    set_protected(1);

  const bool computed = cell_on_computed_member(cell, model) != 0;
  const bool summary = cell_on_summary_line(cell, model) != 0;
  FdbHandle* fdb = model->fdb;
  const TrieItem* item = nullptr;
  if (!computed && !summary && fdb != nullptr && fdb->engine != nullptr) {
    std::memcpy(model->lookup_reference->key, cell->key,
                sizeof(int32_t) * static_cast<std::size_t>(model->dimension_count));
    TrieItem* reference = model->lookup_reference;
    item = fdb->calls.find_item(fdb->engine, &reference);
  }

  auto usable = [](double m) { return !is_missing(m) && m != 0; };
  if (row_side != nullptr && usable(row_side->multiplier)) {
    multiplier = row_side->multiplier;
  } else if (column_side != nullptr && usable(column_side->multiplier)) {
    multiplier = column_side->multiplier;
  } else {
    if (row_side != nullptr) row_side->multiplier = multiplier;
    if (column_side != nullptr) column_side->multiplier = multiplier;
  }
  auto finish_value = [&](double value) {
    apply_value_ranges(value, row_side, column_side, model);
    if (value_out != nullptr) *value_out = value;
    if (!is_missing(value) && multiplier != 0) {
      value *= multiplier;
      if (multiplier_out != nullptr) *multiplier_out = multiplier;
    }
    return value;
  };
  auto write_value = [&](double value) {
    if (out != nullptr) set_length(format_value(value, format_code, format_width, format_decimals, out));
  };

  if (item != nullptr) {
    double value = item->values[0];
    if (is_missing(value) || value == fdb->header.missing_marker) value = host_missing_value();
    write_value(finish_value(value));
  } else if (summary) {
    if (out != nullptr) {
      out[0] = ' ';
      set_length(1);
    }
    set_protected(computed ? 1 : 0);
  } else {
    ComputedCellRecord* record = find_computed_cell(model, cell->key);
    const bool cached = record != nullptr && (record->flags & kCellComputed) != 0;
    if ((!cached && !computed) || model->compute_class == nullptr) {
      write_value(finish_value(host_missing_value()));
      set_protected(computed ? 1 : 0);
    } else {
      set_protected(1);
      char compute_text[kTextCapacity];
      std::memset(compute_text, ' ', sizeof compute_text);
      char* compute_text_ptr = compute_text;
      int32_t compute_length = 0;
      double value = 0;
      if (record == nullptr || (record->flags & kCellNoText) == 0) {
        value = run_compute_class(
            model, model->current_task_anchor != nullptr ? model->current_task_anchor : current_task_anchor(),
            context, &compute_text_ptr, &compute_length, cell);
        // A nested computation of the same cell may have cached it meanwhile.
        if (record == nullptr) record = find_computed_cell(model, cell->key);
        record = cache_computed_cell(model, cell->key, record, value, compute_length != 0);
        if (record == nullptr) {
          ypmlog(voq::msg146::kOutOfMemory);
          return -1;
        }
      } else {
        value = record->value;
      }
      value = finish_value(value);
      if (out != nullptr) {
        if (compute_length == 0) {
          write_value(value);
        } else {
          const int32_t n = std::min(compute_length, kTextCapacity);
          std::memcpy(out, compute_text, static_cast<std::size_t>(n));
          set_length(n);
          if (row_side != nullptr) row_side->flags |= voq::kAttributeComputedText;
          if (column_side != nullptr) column_side->flags |= voq::kAttributeComputedText;
        }
      }
    }
  }
  if ((model->flags & kModelProtectData) != 0) set_protected(1);
  (void)is_protected;
  if (label_name_length != nullptr) *label_name_length = 0;
  return 0;
}

// --- _GET_CELL_TEXT_ ---

int get_cell_text(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(
      frame.context(), object, 3,
      {voq::Arg::kList, voq::Arg::kList, voq::Arg::kResult, voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object, true);
  if (model == nullptr || !require_fdb(model, "_GET_CELL_TEXT_")) return -1;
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
    int rc = build_cell_text(model, row, row_count, column, column_count, nullptr, &text, &length, label,
                             &label_length, &row_side, &column_side, nullptr, nullptr, nullptr, nullptr, 1,
                             nullptr, frame.context(), nullptr);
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
        rc = build_cell_text(model, row, row_count, column, column_count, nullptr, &text, &length, label,
                             &label_length, &row_side, &column_side, nullptr, nullptr, nullptr, nullptr, 0,
                             nullptr, frame.context(), nullptr);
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

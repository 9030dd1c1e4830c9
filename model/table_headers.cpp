// Hidden rows and columns, axis header lists and cell address conversions: the methods that read
// and prune the row and column header trees of the grid index.
//
// State owned: the saved hides (HIDEROW and HIDECOL sublists of the model object, "HIDE%d" items
// numbered by the model's hide counter) and the pruning of the header trees they cause. Invariants:
//  1. A hide removes a node with its subtree from its tree and its leaves from the leaf chain; the
//     leaf numbers of the other leaves never change, so spreadsheet coordinates keep their values and
//     hidden rows and columns leave gaps.
//  2. A hide is recorded only once it took effect; the re-display re-applies the recorded ones and
//     drops those whose address no longer resolves.
//  3. Every reader makes sure both trees exist first (ensure_header_trees), and a conversion refused
//     leaves its output lists empty.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dimension_layout.h"
#include "grid_index.h"
#include "methods.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

using voq::Arg;

HeaderNode*& tree_of(ConsolidationModelRecord* model, int32_t axis) {
  return axis == kRowAxis ? model->row_header_tree : model->column_header_tree;
}

// Display positions [first, end) of an axis.
std::pair<int32_t, int32_t> axis_positions(const ConsolidationModelRecord* model, int32_t axis) {
  return axis == kRowAxis
             ? std::pair<int32_t, int32_t>{0, model->row_dimension_count}
             : std::pair<int32_t, int32_t>{model->row_dimension_count, model->displayed_dimension_count};
}

HeaderNode* first_leaf(HeaderNode* node) {
  while (node != nullptr && node->first_child != nullptr) node = node->first_child;
  return node;
}

HeaderNode* last_leaf(HeaderNode* node) {
  while (node != nullptr && node->first_child != nullptr) {
    node = node->first_child;
    while (node->next != nullptr) node = node->next;
  }
  return node;
}

std::string_view dimension_name(const DimensionRecord& d) {
  return strip(std::string_view(d.name, 8));
}

int insert_named(HostListRecord* list, std::string_view name, std::string_view text, int32_t position = -1) {
  return host_list_insert_char(list, text.data(), static_cast<int32_t>(text.size()), position, name.data(),
                               static_cast<int32_t>(name.size()));
}

int clear(HostListRecord* list) {
  return list != nullptr && list->item_count > 0 ? host_list_clear(list, 0, nullptr) : 0;
}

// The text an address names a member by: its ID, or its value name where the FDB has no IDs.
const NameTable& id_table(const ConsolidationModelRecord* model, const DimensionRecord& d) {
  return model->fdb != nullptr && model->fdb->header.fdb_type != 1 && d.ids.present() ? d.ids : d.value_names;
}

// After an address that names no row or column: the first of its items, in the axis's display order,
// whose member its dimension does not hold, reported with the nearest name.
void log_unknown_address_member(ConsolidationModelRecord* model, int32_t axis, HostListRecord* address) {
  const auto [first, end] = axis_positions(model, axis);
  int32_t position = first;
  for (HostListItem* item = address != nullptr ? address->first_item : nullptr;
       item != nullptr && position < end; item = item->next, ++position) {
    if (!item->is_character()) return;
    DimensionRecord* d = model->dimension_at(position);
    const std::string_view text(item->text(), static_cast<std::size_t>(item->text_length()));
    if (find_member_by_value(d, text.data(), static_cast<int32_t>(text.size()), 1) < 0) {
      log_member_not_found(d, text, MemberNaming::kValueName);
      return;
    }
  }
}

// Takes node, a node of the axis's tree with siblings, out of the tree with its subtree, and its
// leaves out of the leaf chain.
void unlink_header_node(ConsolidationModelRecord* model, int32_t axis, HeaderNode* node) {
  if (node->next != nullptr) node->next->previous = node->previous;
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else if (node->parent != nullptr)
    node->parent->first_child = node->next;
  else
    tree_of(model, axis) = node->next;
  HeaderNode* first = first_leaf(node);
  HeaderNode* last = last_leaf(node);
  if (first->previous_leaf != nullptr) first->previous_leaf->next_leaf = last->next_leaf;
  if (last->next_leaf != nullptr) last->next_leaf->previous_leaf = first->previous_leaf;
  first->previous_leaf = last->next_leaf = nullptr;
  node->next = node->previous = nullptr;
  free_header_subtree(model, node);
}

int hide(CallContext* context, HostObject* object, int32_t axis) {
  const char* method = axis == kRowAxis ? "_HIDE_ROW_" : "_HIDE_COLUMN_";
  ModelMethod call(context, object, 1, {Arg::kList}, method);
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (int rc = ensure_header_trees(model, call.frame.context()); rc != 0) return rc;
  const bool replaying = (model->flags & kModelLayoutReapply) != 0;
  HeaderNode* node = nullptr;
  int32_t word = 0;
  if (resolve_cell_address(model, axis, call.args.list(1), &node, &word) != 0 || node == nullptr) {
    if (!replaying) {
      ypmlog(axis == kRowAxis ? voq::msg583::kRowNotFound : voq::msg583::kColumnNotFound);
      log_unknown_address_member(model, axis, call.args.list(1));
    }
    return -1;
  }
  if (node->previous == nullptr && node->next == nullptr) {
    if (!replaying) ypmlog(voq::msg583::kOnlySibling);
    return -1;
  }
  unlink_header_node(model, axis, node);

  int status = 0;
  HostListRecord* hidden =
      host_list_record(axis == kRowAxis ? model->hidden_rows_list_id : model->hidden_columns_list_id);
  if (hidden != nullptr) {
    HostListRecord* copy = nullptr;
    const int32_t id = host_list_create(&copy, nullptr, 'L');
    if (copy != nullptr) {
      host_list_copy(call.args.list(1), kListWithSublists, id, nullptr);
      const std::string name = "HIDE" + std::to_string(++model->hide_item_number);
      status = host_list_insert_sublist(hidden, id, -1, name.data(), static_cast<int32_t>(name.size()));
    }
  }
  send_to_viewers(model, "_UPDATE_DIM_");
  return status;
}

int unhide(CallContext* context, HostObject* object, int32_t axis) {
  ModelMethod call(context, object, 0, {});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  send_to_viewers(model, "_UPDATE_DIM_");
  if (axis == kRowAxis) {
    model->row_combinations = nullptr;
    model->row_combination_count = 0;
  } else {
    model->column_combinations = nullptr;
    model->column_combination_count = 0;
  }
  HeaderNode*& root = tree_of(model, axis);
  if (root != nullptr) free_header_subtree(model, root);
  root = nullptr;
  HostListRecord* hidden =
      host_list_record(axis == kRowAxis ? model->hidden_rows_list_id : model->hidden_columns_list_id);
  if (hidden != nullptr && hidden->item_count > 0) host_list_clear(hidden, kListWithSublists, nullptr);
  return 0;
}

// The item of an address list named after a dimension (its name without trailing blanks, or all 8
// characters); null when absent or not character.
const HostListItem* item_for(HostListRecord* address, const DimensionRecord& d) {
  const std::string_view stripped = dimension_name(d);
  for (const HostListItem* item = address != nullptr ? address->first_item : nullptr; item != nullptr;
       item = item->next) {
    std::string name = item->name;
    vztxxlt(name.data(), static_cast<int>(name.size()), 'U');
    if ((name == stripped || name == std::string_view(d.name, 8)) && item->is_character()) return item;
  }
  return nullptr;
}

// The sibling walk: the 1-based position of member among first and its following siblings, or 0.
int32_t sibling_position(HeaderNode* first, int32_t member, HeaderNode** found) {
  int32_t count = 1;
  for (HeaderNode* n = first; n != nullptr; n = n->next, ++count)
    if (n->member == member) {
      *found = n;
      return count;
    }
  return 0;
}

enum class Lookup { kValue, kId };

// Walks an address list down the row tree, then the column tree, in display order: for every
// displayed dimension the address names, the node of its member among the siblings of the level
// reached. visit(on_rows, node, position among the siblings) per level. A dimension the address
// does not name is skipped, or, with items_required, refused (583/81). 0, or -1 after the message.
template <class Visit>
int walk_address(ConsolidationModelRecord* model, HostListRecord* address, Lookup lookup, bool items_required,
                 Visit visit) {
  HeaderNode* level_first = nullptr;
  for (int32_t p = 0; p < model->displayed_dimension_count; ++p) {
    const bool on_rows = p < model->row_dimension_count;
    if (p == 0 || p == model->row_dimension_count)
      level_first = tree_of(model, on_rows ? kRowAxis : kColumnAxis);
    DimensionRecord* d = model->dimension_at(p);
    const HostListItem* item = item_for(address, *d);
    if (item == nullptr) {
      if (!items_required) continue;
      ypmlog(voq::msg583::kAddressItemMissing, std::string_view(d->name, 8));
      return -1;
    }
    const bool by_id = lookup == Lookup::kId && &id_table(model, *d) == &d->ids;
    const int32_t position = by_id ? find_member_by_id(d, item->text(), item->text_length(), 0)
                                   : find_member_by_value(d, item->text(), item->text_length(), 0);
    if (position < 0) {
      log_member_not_shown(d, std::string_view(item->text(), static_cast<std::size_t>(item->text_length())),
                           by_id ? MemberNaming::kId : MemberNaming::kValueName);
      return -1;
    }
    HeaderNode* found = nullptr;
    const int32_t count = sibling_position(level_first, d->chosen[position], &found);
    if (count == 0) {
      ypmlog(voq::msg583::kNotOnAxis);
      return -1;
    }
    visit(on_rows, found, count);
    level_first = found->first_child;
  }
  return 0;
}

}  // namespace

void prune_recorded_hides(ConsolidationModelRecord* model, int32_t axis) {
  HostListRecord* hidden =
      host_list_record(axis == kRowAxis ? model->hidden_rows_list_id : model->hidden_columns_list_id);
  if (hidden == nullptr) return;
  const uint32_t lenient = model->flags & kModelLayoutLenientAddress;
  model->flags |= kModelLayoutLenientAddress;  // as the re-display re-applies them
  for (HostListItem* item = hidden->first_item; item != nullptr; item = item->next) {
    if (item->type != 'L') continue;
    HeaderNode* node = nullptr;
    int32_t word = 0;
    if (resolve_cell_address(model, axis, host_list_record(item->sublist), &node, &word) == 0 &&
        node != nullptr && (node->previous != nullptr || node->next != nullptr))
      unlink_header_node(model, axis, node);
  }
  model->flags = (model->flags & ~kModelLayoutLenientAddress) | lenient;
}

int hide_row(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return hide(c, o, kRowAxis);
}
int hide_column(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return hide(c, o, kColumnAxis);
}
int unhide_rows(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return unhide(c, o, kRowAxis);
}
int unhide_columns(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return unhide(c, o, kColumnAxis);
}

int get_axis_headers(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 2, {Arg::kText, Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* list = call.args.list(2);
  int status = clear(list);
  if (model->fdb == nullptr) return status;
  if (int rc = ensure_header_trees(model, call.frame.context()); rc != 0) return rc;
  std::string word(call.args.text(1).value_or(""));
  vztxxlt(word.data(), static_cast<int>(word.size()), 'U');
  if (word != "ROW" && word != "COL") {
    ypmlog(voq::msg583::kBadModeOrOption,
           "argument 1 of _GET_AXIS_HEADERS_ is '" + word + "', and it takes ROW or COL");
    return -1;
  }
  const int32_t axis = word == "ROW" ? kRowAxis : kColumnAxis;
  const auto [first, end] = axis_positions(model, axis);
  if (first >= end || list == nullptr) return status;
  emit_header_lists(model, list, tree_of(model, axis), first);
  return status;
}

int get_dim_from_address(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  constexpr const char* kMethod = "_GET_DIM_FROM_ADDRESS_";
  ModelMethod call(context, object, 3, {Arg::kList, Arg::kList, Arg::kList}, kMethod);
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* result = call.args.list(3);
  int status = clear(result);
  HostListRecord* rows_list = call.args.list(1);
  HostListRecord* columns_list = call.args.list(2);
  for (HostListRecord* l : {rows_list, columns_list})
    if (l == nullptr || l->first_item == nullptr || l->first_item->type != 'N') {
      ypmlog(voq::msg146::kCellTextFailed, kMethod);
      return -1;
    }
  int32_t* rows = nullptr;
  int32_t* columns = nullptr;
  int32_t row_count = 0, column_count = 0;
  if (int rc = read_int_list(model, rows_list, &rows, &row_count); rc != 0) return rc;
  if (int rc = read_int_list(model, columns_list, &columns, &column_count); rc != 0) {
    free_int_list(model, rows, row_count);
    return rc;
  }
  const int32_t row_dimensions = model->row_dimension_count;
  const int32_t column_dimensions = model->displayed_dimension_count - row_dimensions;
  if ((model->flags & kModelSpreadsheet) != 0) {
    if (column_count > column_dimensions || columns[0] == 0) --column_count;
    if (row_count > row_dimensions || rows[0] == 0) --row_count;
  }
  // The spreadsheet header level stands last: only the dimensions' levels are read.
  const int32_t* row_vector = rows;
  const int32_t* column_vector = columns;
  int result_code = 0;
  if (!has_negative_entry(rows, row_count) && !has_negative_entry(columns, column_count)) {
    if (int rc = ensure_header_trees(model, call.frame.context()); rc != 0) {
      result_code = rc;
    } else {
      for (int32_t i = 0; i < model->dimension_count; ++i) {
        const DimensionRecord& d = model->dimensions[i];
        if ((d.flags & kDimHeld) != 0 && d.chosen_count > 0)
          status |= insert_named(result, dimension_name(d), member_name(d.value_names, d.chosen[0]));
      }
      struct Axis {
        int32_t axis;
        const int32_t* vector;
        int32_t count;
        int32_t first;
        int32_t dimensions;
      };
      const Axis axes[] = {{kRowAxis, row_vector, row_count, 0, row_dimensions},
                           {kColumnAxis, column_vector, column_count, row_dimensions, column_dimensions}};
      for (const Axis& a : axes) {
        for (int32_t level = 1; level <= a.dimensions && result_code == 0; ++level) {
          HeaderNode* node = nullptr;
          if (level > a.count || find_header_node(model, a.axis, a.vector, level, &node) != 0 ||
              node == nullptr) {
            if (a.count > 0 && a.vector[0] != 0) {
              ypmlog(voq::msg146::kCellTextFailed, kMethod);
              result_code = -1;
            }
            break;
          }
          const DimensionRecord& d = *model->dimension_at(a.first + level - 1);
          status |= insert_named(result, dimension_name(d), member_name(d.value_names, node->member));
        }
      }
    }
  }
  free_int_list(model, rows, row_count);
  free_int_list(model, columns, column_count);
  return result_code != 0 ? result_code : status;
}

int get_address_from_dim(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 3, {Arg::kList, Arg::kList, Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  model->current_context = call.frame.context();
  model->current_task_anchor = call.frame.anchor();
  HostListRecord* address = call.args.list(1);
  HostListRecord* rows = call.args.list(2);
  HostListRecord* columns = call.args.list(3);
  clear(rows);
  clear(columns);
  if (address == nullptr || address->item_count != model->dimension_count) {
    ypmlog(voq::msg146::kAddressCountDiffers);
    return -1;
  }
  if (model->fdb == nullptr) return -1;
  if (int rc = ensure_header_trees(model, call.frame.context()); rc != 0) return rc;
  auto fail = [&](int code) {
    clear(rows);
    clear(columns);
    return code;
  };
  int status = 0;
  const int walked =
      walk_address(model, address, Lookup::kValue, true, [&](bool on_rows, HeaderNode*, int32_t count) {
        status |= host_list_insert_number(on_rows ? rows : columns, count, -1);
      });
  if (walked != 0) return fail(walked);
  if ((model->flags & kModelSpreadsheet) != 0) {
    status |= host_list_insert_number(rows, 1, -1);
    status |= host_list_insert_number(columns, 1, -1);
  }
  if (rows->item_count == 0)
    status |= host_list_insert_number(rows, 1, -1);
  else if (columns->item_count == 0)
    status |= host_list_insert_number(columns, 1, -1);
  return status != 0 ? fail(status) : 0;
}

int get_spreadsheet_from_dim(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 3, {Arg::kList, Arg::kResult, Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  model->current_context = call.frame.context();
  model->current_task_anchor = call.frame.anchor();
  if (model->fdb == nullptr) return -1;
  if (int rc = ensure_header_trees(model, call.frame.context()); rc != 0) return rc;
  HostListRecord* address = call.args.list(1);
  std::string row_text, letters;
  const int walked =
      walk_address(model, address, Lookup::kId, false, [&](bool on_rows, HeaderNode* node, int32_t) {
        if (node->leaf_number <= 0) return;
        if (on_rows) {
          char text[16];
          std::snprintf(text, sizeof text, "%-10d", node->leaf_number);
          row_text = text;
        } else {
          letters = column_letters(node->leaf_number);
        }
      });
  if (walked != 0) return walked;
  return call.args.set_text(2, row_text) | call.args.set_text(3, letters);
}

int get_dim_from_spreadsheet(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 3, {Arg::kText, Arg::kText, Arg::kList}, "_GET_DIM_FROM_SPREADSHEET_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (int rc = ensure_header_trees(model, call.frame.context()); rc != 0) return rc;
  HostListRecord* result = call.args.list(3);
  int status = clear(result);
  std::string word(call.args.text(1).value_or(""));
  vztxxlt(word.data(), static_cast<int>(word.size()), 'U');
  if (word != "ROW" && word != "COL") {
    ypmlog(voq::msg583::kBadAxisWord);
    return -1;
  }
  const int32_t axis = word == "ROW" ? kRowAxis : kColumnAxis;
  // Only the first 200 characters count, as in the field the coordinate is held in.
  std::string_view coordinate = call.args.text(2).value_or("").substr(0, 200);
  while (!coordinate.empty() && coordinate.front() == ' ') coordinate.remove_prefix(1);
  coordinate = strip(coordinate);
  int64_t leaf = 0;
  if (axis == kRowAxis) {
    const auto [end, error] = std::from_chars(coordinate.data(), coordinate.data() + coordinate.size(), leaf);
    if (error != std::errc() || end != coordinate.data() + coordinate.size()) {
      ypmlog(voq::msg583::kBadRowNumber, std::string(coordinate));
      return -1;
    }
  } else {
    // At most 8 letters: a longer text cannot name a column, and would overflow the number.
    const auto number = column_number(coordinate);
    if (!number) {
      ypmlog(voq::msg583::kBadColumnLetters, std::string(coordinate));
      return -1;
    }
    leaf = *number;
  }
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if ((d.flags & kDimHeld) != 0 && d.chosen_count > 0)
      status |= insert_named(result, dimension_name(d), member_name(id_table(model, d), d.chosen[0]));
  }
  HeaderNode* node = first_leaf(tree_of(model, axis));
  while (node != nullptr && node->leaf_number != leaf) node = node->next_leaf;
  if (node == nullptr) return clear(result);
  const int32_t first = axis_positions(model, axis).first;
  int32_t depth = 0;
  for (HeaderNode* n = node->parent; n != nullptr; n = n->parent) ++depth;
  for (HeaderNode* n = node; n != nullptr; n = n->parent, --depth) {
    const DimensionRecord& d = *model->dimension_at(first + depth);
    status |= insert_named(result, dimension_name(d), member_name(id_table(model, d), n->member), 1);
  }
  return status;
}

}  // namespace voq::model

// Hidden rows and columns of a table (_HIDE_ROW_, _HIDE_COLUMN_, _UNHIDE_ROW_, _UNHIDE_COLUMN_,
// _GET_HIDDEN_) and the address routines they share with the drill state.
//
// A hidden entry is a HiddenRecord on the table (classes and value numbers of its
// axis) plus a HIDE item in the table's HIDE_ROW or HIDE_COL list holding the address as given.
// Hiding sets kNodeHidden on the node and drops it from its level's visible nodes; a level left
// without a visible node hides its parent node as well. After an axis rebuild the records mark the
// new nodes again (reapply_hidden_entries). Only innermost entries are hidden, and never the last
// visible entry of an axis.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cube/drill/drill_state.h"
#include "cube/object/zell_method.h"
#include "cube/table/class_methods.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

constexpr char kExplodeItem[] = "__EXPLODE__";

// The text of the explode item of an address, or empty.
std::string_view explode_name(HostListRecord* address) {
  const char* text = nullptr;
  int32_t length = 0;
  if (address == nullptr ||
      host_list_get_named_char(address, kExplodeItem, static_cast<int32_t>(std::strlen(kExplodeItem)), 1, 1,
                               &text, &length) != 0)
    return {};
  const int32_t stripped = vzstrip(text, length);
  return std::string_view(text, static_cast<std::size_t>(std::max(stripped, 0)));
}

void release_hidden(HiddenRecord* record) {
  ymfree(record->class_indexes);
  ymfree(record->value_numbers);
  ymfree(record);
}

HostListRecord* hide_list(const TableRecord* table, int axis) {
  return host_list_record(axis == 1 ? table->hide_row_list : table->hide_col_list);
}

HiddenRecord*& hidden_head(TableRecord* table, int axis) {
  return axis == 1 ? table->hidden_rows : table->hidden_columns;
}

// Hides a node in its level and rebuilds the level's visible nodes.
int hide_node(TableRecord* table, AxisNode* node) {
  node->flags |= kNodeHidden;
  return rebuild_visible_nodes(table, node->level);
}

// The table whose pool holds a level: an expansion table's, or `root`, the table at the top of the
// tree.
TableRecord* level_table(TableRecord* root, const AxisLevel* level) {
  if ((level->flags & kNodeExpansion) != 0 && level->owner != nullptr)
    return static_cast<TableRecord*>(level->owner);
  return root;
}

// The table whose rows an expansion table's rows hang in: the one it was made from.
TableRecord* root_table(TableRecord* table) {
  return (table->flags & kTableExpansion) != 0 && table->parent_table != nullptr ? table->parent_table
                                                                                 : table;
}

// Fills the scratch list `out` with the items of an address that name classes of one axis of a
// table: the part of a full address (parent rows included) that names a row of an expansion table.
// 0, -10 for an item that is not character-like (after its message), or -1 after 146/3 (`out` could
// not be made).
int take_axis_address(TableRecord* table, int axis, HostListRecord* address, const ScratchList& out) {
  if (out.id == 0) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  const int32_t rows = row_class_total(table);
  for (HostListItem* i = address->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) {
      ypmlog(msg146::kAddressNotCharacter);
      return -10;
    }
    const std::string name = host_trim(i->name);
    int32_t p = -1;
    if (find_class_in_table(table, name.data(), static_cast<int32_t>(name.size()), &p, true) == nullptr)
      continue;
    if ((axis == 1) != (p < rows)) continue;
    host_list_insert_char(out.record, i->text(), i->text_length(), -1, name.data(),
                          static_cast<int32_t>(name.size()));
  }
  return 0;
}

// True when an expansion table holds the row a full address names: every item names one of its
// row classes, or a class it is restricted to the item's value of.
bool expansion_matches(ZellModelRecord* model, TableRecord* table, HostListRecord* address) {
  const int32_t rows = row_class_total(table);
  for (HostListItem* i = address->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) return false;
    const std::string name = host_trim(i->name);
    if (name == kExplodeItem) continue;
    int32_t p = -1;
    if (find_class_in_table(table, name.data(), static_cast<int32_t>(name.size()), &p, true) != nullptr &&
        p < rows)
      continue;
    TableClassEntry* e =
        find_class_in_table(table, name.data(), static_cast<int32_t>(name.size()), nullptr, false);
    int32_t v = -1;
    if (e == nullptr || e->displayed_count < 1 ||
        find_class_value(model, nullptr, e->descriptor, i->text(), i->text_length(), &v) != 0 ||
        e->displayed_values[0] != v)
      return false;
  }
  return true;
}

}  // namespace

// After a node was hidden: every level left without a visible node hides its parent node too,
// across the expansion tables the levels belong to.
void hide_empty_ancestors(TableRecord* root, AxisLevel* level) {
  while (level != nullptr && level->visible_count == 0 && level->parent != nullptr) {
    AxisNode* parent = level->parent;
    if ((parent->flags & kNodeHidden) != 0) break;
    hide_node(level_table(root, parent->level), parent);
    level = parent->level;
  }
}

void log_address_error(int code, const char* method) {
  switch (code) {
    case kAddressLastVisibleInExplode:
      ypmlog(msg584::kLastVisibleInExplode, method);
      break;
    case kAddressLastVisible:
      ypmlog(msg584::kLastVisibleEntry, method);
      break;
    case kAddressUnknownValue:
      ypmlog(msg584::kAddressUnknownValue, method);
      break;
    case kAddressMissing:
      ypmlog(msg584::kEmptyAddress, method);
      break;
    case -4:
      ypmlog(msg584::kAddressUnusable, method);
      break;
    case -3:
      ypmlog(msg584::kAddressMismatch, method);
      break;
    case kAddressWrongCount:
      ypmlog(msg584::kAddressWrongCount, method);
      break;
    case -1:
      ypmlog(msg146::kOutOfMemory);
      break;
    default:
      ypslog(ypsstr("NO MESSAGE DEFINED YET: %s", method).c_str());
      break;
  }
}

int rebuild_visible_nodes(TableRecord* table, AxisLevel* level) {
  if (level == nullptr) return 0;
  std::vector<AxisNode*> nodes;
  auto explode_shown = [](const AxisNode* n) {
    return (n->flags & kNodeExploded) != 0 && n->explode_tree != nullptr &&
           (n->explode_tree->flags & kNodeHidden) == 0;
  };
  for (AxisNode* n = level; n != nullptr; n = n->next) {
    const bool before = (n->flags & kNodeExplodeBefore) != 0;
    if (before && explode_shown(n)) nodes.push_back(n->explode_tree);
    if ((n->flags & kNodeHidden) == 0) nodes.push_back(n);
    if (!before && explode_shown(n)) nodes.push_back(n->explode_tree);
  }
  HostPool* pool = table != nullptr && table->cells != nullptr ? table->cells->pool : nullptr;
  auto** array =
      static_cast<AxisNode**>(ymalloc(pool, sizeof(AxisNode*) * std::max<std::size_t>(nodes.size(), 1), 0));
  if (array == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  std::copy(nodes.begin(), nodes.end(), array);
  ymfree(level->visible_nodes);
  level->visible_nodes = array;
  level->visible_count = static_cast<int32_t>(nodes.size());
  return 0;
}

int resolve_axis_values(ZellModelRecord* model, int axis, HostListRecord* address, int32_t** class_indexes,
                        int32_t** value_numbers, int32_t* count) {
  *class_indexes = *value_numbers = nullptr;
  *count = 0;
  TableRecord* table = model->current_table;
  if (address == nullptr || table == nullptr) return kAddressMissing;
  const int32_t rows = row_class_total(table);
  const int32_t first = axis == 1 ? 0 : rows;
  const int32_t n = axis == 1 ? rows : column_class_count(table);
  int32_t items = 0;
  for (HostListItem* i = address->first_item; i != nullptr; i = i->next)
    if (i->name != kExplodeItem) ++items;
  if (items != n || n == 0) return kAddressWrongCount;
  HostPool* pool = table->cells->pool;
  auto* indexes = static_cast<int32_t*>(ymalloc(pool, sizeof(int32_t) * static_cast<std::size_t>(n), 0));
  auto* values = static_cast<int32_t*>(ymalloc(pool, sizeof(int32_t) * static_cast<std::size_t>(n), 0));
  auto fail = [&](int code) {
    ymfree(indexes);
    ymfree(values);
    return code;
  };
  if (indexes == nullptr || values == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return fail(-1);
  }
  for (int32_t k = 0; k < n; ++k) {
    const TableClassEntry* e = displayed_entry(table, first + k);
    const int32_t name_length = vzstrip(e->name, 8);
    const char* text = nullptr;
    int32_t length = 0;
    if (host_list_get_named_char(address, e->name, name_length, 1, 1, &text, &length) != 0)
      return fail(kAddressWrongCount);
    int32_t v = -1;
    if (find_class_value(model, nullptr, e->descriptor, text, length, &v) != 0 ||
        std::find(e->displayed_values, e->displayed_values + e->displayed_count, v) ==
            e->displayed_values + e->displayed_count)
      return fail(kAddressUnknownValue);
    indexes[k] = e->descriptor->index;
    values[k] = v;
  }
  *class_indexes = indexes;
  *value_numbers = values;
  *count = n;
  return 0;
}

namespace {

// Hides the entry `address` names in the model's current table. The HIDE item (a copy of `stored`,
// the address as given) goes to the HIDE list of `list_table`: the table itself, or for a row of an
// explode the parent's table.
// A saved hide whose address names, each value a value of its class, an entry the table does not
// show now (a row hidden in another layout, or left out by a subset or displayed values since): kept
// waiting, with its HIDE item, until the axis shows it.
// 1 when kept, 0 when the address is one to hide now, -1 after 146/3.
int keep_waiting_hide(TableRecord* table, ZellModelRecord* model, int axis, HostListRecord* address,
                      HostListRecord* list_table_hides) {
  std::vector<int32_t> indexes, values;
  for (HostListItem* i = address->first_item; i != nullptr; i = i->next) {
    if (i->name == kExplodeItem || !i->is_character()) return 0;
    const ClassDescriptor* d =
        find_class_descriptor(model, i->name.data(), static_cast<int32_t>(i->name.size()), nullptr);
    if (d == nullptr) return 0;
    // A value the class lacks now (a computed value deleted since the row was hidden) names no row:
    // the hide is kept, as the saved model kept it, and hides nothing.
    int32_t v = -1;
    if (find_class_value(model, nullptr, const_cast<ClassDescriptor*>(d), i->text(), i->text_length(), &v) !=
        0)
      v = -1;
    indexes.push_back(d->index);
    values.push_back(v);
  }
  // An entry the table shows now (of its own axis or of an expansion) is hidden now; one it does not
  // show (another layout, a subset, displayed values, an expansion not made) waits for it.
  if (find_recorded_node(table, axis, indexes.data(), values.data(), static_cast<int32_t>(indexes.size())) !=
      nullptr)
    return 0;
  if (model->expansion_tables != nullptr && axis == 1) {
    PathHolder row, column;
    AxisNode* node = nullptr;
    if (class_address_paths({.model = model, .table = table, .address = address, .log = false}, &row,
                            &column) >= 1 &&
        row.length > 0 &&
        find_axis_node(table, 1, row.path, row.length, &node, nullptr, nullptr, nullptr) == 0 &&
        node != nullptr && node->child == nullptr)
      return 0;
  }
  auto* record = static_cast<HiddenRecord*>(ymalloc(table->cells->pool, sizeof(HiddenRecord), 0));
  auto* record_indexes =
      static_cast<int32_t*>(ymalloc(table->cells->pool, sizeof(int32_t) * indexes.size(), 0));
  auto* record_values =
      static_cast<int32_t*>(ymalloc(table->cells->pool, sizeof(int32_t) * values.size(), 0));
  HostListRecord* copy = nullptr;
  const int32_t copy_id = record != nullptr && record_indexes != nullptr && record_values != nullptr
                              ? host_list_create(&copy, nullptr, 'L')
                              : 0;
  if (copy_id == 0 || host_list_copy(address, kListWithSublists | kListCopyAppend, copy_id, nullptr) == 0) {
    if (copy_id != 0) host_list_delete_by_id(copy_id, 1, nullptr);
    ymfree(record);
    ymfree(record_indexes);
    ymfree(record_values);
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  *record = HiddenRecord{};
  std::copy(indexes.begin(), indexes.end(), record_indexes);
  std::copy(values.begin(), values.end(), record_values);
  record->class_indexes = record_indexes;
  record->value_numbers = record_values;
  record->count = static_cast<int32_t>(indexes.size());
  record->address_list = copy;
  record->next = hidden_head(table, axis);
  hidden_head(table, axis) = record;
  host_list_insert_sublist(list_table_hides, copy_id, -1, "HIDE", 4);
  return 1;
}

int hide_in(ZellModelRecord* model, CallContext* context, int axis, HostListRecord* address,
            HostListRecord* stored, TableRecord* list_table, bool in_explode, const char* method) {
  TableRecord* const current = model->current_table;
  if ((model->flags & kModelReplaying) != 0 && !in_explode && address != nullptr) {
    const int kept = keep_waiting_hide(current, model, axis, address, hide_list(list_table, axis));
    if (kept != 0) return kept < 0 ? -1 : 0;
  }
  PathHolder row, column;
  const int found = class_address_paths({.model = model,
                                         .table = current,
                                         .context = context,
                                         .method = method,
                                         .address = address,
                                         .columns_allowed = axis == 2},
                                        &row, &column);
  if (found < 1) return send_handle_error(model->object, context, MessageId{}, -98);
  const int32_t* path = axis == 1 ? row.path : column.path;
  const int32_t length = axis == 1 ? row.length : column.length;
  AxisNode* node = nullptr;
  AxisLevel* level = nullptr;
  if (length == 0 || find_axis_node(current, axis, path, length, &node, &level, nullptr, nullptr) != 0 ||
      node == nullptr) {
    ypmlog(msg584::kNoNodeAtAddress, method);
    return -1;
  }
  if (node->child != nullptr) {
    const std::string lower =
        node->child->descriptor != nullptr ? host_trim(node->child->descriptor->name, 8) : "";
    ypmlog(msg584::kAddressIncomplete, method, lower);
    return -1;
  }
  if ((node->flags & kNodeHidden) != 0) return 0;  // hidden already
  TableRecord* table = level_table(current, level);
  // Nothing may hide the last visible entry of the axis.
  if (level->visible_count == 1) {
    const AxisLevel* l = level;
    int32_t steps = 0;
    while (l->visible_count == 1) {
      if (l->parent == nullptr || steps >= length) {
        const int code = in_explode ? kAddressLastVisibleInExplode : kAddressLastVisible;
        log_address_error(code, method);
        return code;
      }
      l = l->parent->level;
      ++steps;
    }
  }
  // A row of an expansion table is recorded there, by the part of the address naming its rows.
  std::optional<ScratchList> own;
  HostListRecord* own_address = address;
  if (table != current) {
    own.emplace();
    if (int rc = take_axis_address(table, axis, address, *own); rc != 0) return rc;
    own_address = own->record;
  }
  auto* record = static_cast<HiddenRecord*>(ymalloc(table->cells->pool, sizeof(HiddenRecord), 0));
  if (record == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  *record = HiddenRecord{};
  model->current_table = table;
  const int rc = resolve_axis_values(model, axis, own_address, &record->class_indexes, &record->value_numbers,
                                     &record->count);
  model->current_table = current;
  if (rc != 0) {
    ymfree(record);
    log_address_error(rc, method);
    return rc;
  }
  HostListRecord* copy = nullptr;
  const int32_t copy_id = host_list_create(&copy, nullptr, 'L');
  if (copy_id == 0 || host_list_copy(stored, kListWithSublists | kListCopyAppend, copy_id, nullptr) == 0) {
    if (copy_id != 0) host_list_delete_by_id(copy_id, 1, nullptr);
    release_hidden(record);
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  record->address_list = copy;
  record->node = node;
  record->next = hidden_head(table, axis);
  hidden_head(table, axis) = record;
  host_list_insert_sublist(hide_list(list_table, axis), copy_id, -1, "HIDE", 4);
  if (hide_node(table, node) != 0) return -1;
  hide_empty_ancestors(current, level);
  return 0;
}

int unhide_in(ZellModelRecord* model, int axis, HostListRecord* address, TableRecord* list_table,
              const char* method) {
  TableRecord* const current = model->current_table;
  int32_t* indexes = nullptr;
  int32_t* values = nullptr;
  int32_t count = 0;
  TableRecord* table = current;
  int rc = resolve_axis_values(model, axis, address, &indexes, &values, &count);
  // A row address that does not fit the table's rows may name a row of one of its expansion tables;
  // an expansion row that is not hidden is then not hidden, like any other.
  for (TableRecord* t = model->expansion_tables; rc == kAddressWrongCount && axis == 1 && t != nullptr;
       t = t->next) {
    if (root_table(t) != current || !expansion_matches(model, t, address)) continue;
    ScratchList own;
    if (int taken = take_axis_address(t, axis, address, own); taken != 0) return taken;
    model->current_table = t;
    const int found = resolve_axis_values(model, axis, own.record, &indexes, &values, &count);
    model->current_table = current;
    if (found == 0) {
      rc = 0;
      table = t;
    }
  }
  if (rc != 0) {
    log_address_error(rc, method);
    return rc;
  }
  HiddenRecord** link = &hidden_head(table, axis);
  for (; *link != nullptr; link = &(*link)->next) {
    const HiddenRecord* r = *link;
    if (r->count == count && std::equal(indexes, indexes + count, r->class_indexes) &&
        std::equal(values, values + count, r->value_numbers))
      break;
  }
  ymfree(indexes);
  ymfree(values);
  HiddenRecord* record = *link;
  if (record == nullptr) return -1;
  // Show the node again, and the ancestors that were hidden with it.
  if (AxisNode* node = record->node; node != nullptr && (node->flags & kNodeHidden) != 0) {
    node->flags &= ~kNodeHidden;
    AxisLevel* level = node->level;
    const bool was_empty = level->visible_count == 0;
    rebuild_visible_nodes(level_table(current, level), level);
    while (was_empty && level->parent != nullptr && (level->parent->flags & kNodeHidden) != 0) {
      AxisNode* parent = level->parent;
      parent->flags &= ~kNodeHidden;
      level = parent->level;
      const bool empty = level->visible_count == 0;
      rebuild_visible_nodes(level_table(current, level), level);
      if (!empty) break;
    }
  }
  *link = record->next;
  if (HostListRecord* list = hide_list(list_table, axis)) {
    int32_t position = 1;
    for (HostListItem* i = list->first_item; i != nullptr; i = i->next, ++position) {
      if (i->type == 'L' && record->address_list != nullptr && i->sublist == record->address_list->id) {
        host_list_delete_item(list, position);
        break;
      }
    }
  }
  if (record->address_list != nullptr) host_list_delete(record->address_list, 1, nullptr);
  release_hidden(record);
  return 0;
}

// The rows of an explode: the sub-model's part of an address naming its explode, as a scratch list
// (the classes its table shows, and names the parent's database does not know).
struct ExplodeAddress {
  ZellModelRecord* sub_model = nullptr;
  std::optional<ScratchList> list;
};

// 1 when the address names an explode of the current table (out filled), 0 when it names none, -1
// after a message.
int explode_address(ZellModelRecord* model, HostListRecord* address, ExplodeAddress* out) {
  const std::string_view name = explode_name(address);
  if (name.empty()) return 0;
  ExplodeRecord* e =
      find_explode_record(model->current_table, name.data(), static_cast<int32_t>(name.size()));
  if (e == nullptr || e->sub_model == nullptr || e->sub_model->current_table == nullptr) {
    ypmlog(msg584::kUnknownExplode, std::string(name));
    return -1;
  }
  out->sub_model = e->sub_model;
  out->list.emplace();
  if (out->list->id == 0) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  TableRecord* sub_table = e->sub_model->current_table;
  for (HostListItem* i = address->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) {
      ypmlog(msg146::kAddressNotCharacter);
      return -10;
    }
    const std::string item = host_trim(i->name);
    if (item == kExplodeItem) continue;
    const bool known =
        find_class_descriptor(model, item.data(), static_cast<int32_t>(item.size()), nullptr) != nullptr;
    if (known && find_class_in_table(sub_table, item.data(), static_cast<int32_t>(item.size()), nullptr,
                                     true) == nullptr)
      continue;
    host_list_insert_char(out->list->record, i->text(), i->text_length(), -1, item.data(),
                          static_cast<int32_t>(item.size()));
  }
  return 1;
}

}  // namespace

int hide_entry(ZellModelRecord* model, CallContext* context, int axis, HostListRecord* address,
               const char* method) {
  ExplodeAddress inner;
  const int in_explode = axis == 1 ? explode_address(model, address, &inner) : 0;
  if (in_explode < 0) return in_explode;
  if (in_explode == 0)
    return hide_in(model, context, axis, address, address, model->current_table, false, method);
  // A row of an explode is hidden in the sub-model's table; its HIDE item stays with the parent.
  ZellModelRecord* sub = inner.sub_model;
  if (int rc = ensure_table_axes(sub, sub->current_table, 0, context); rc != 0) return rc;
  return hide_in(sub, context, axis, inner.list->record, address, model->current_table, true, method);
}

int unhide_entry(ZellModelRecord* model, CallContext*, int axis, HostListRecord* address,
                 const char* method) {
  ExplodeAddress inner;
  const int in_explode = axis == 1 ? explode_address(model, address, &inner) : 0;
  if (in_explode < 0) return in_explode;
  if (in_explode == 0) return unhide_in(model, axis, address, model->current_table, method);
  return unhide_in(inner.sub_model, axis, inner.list->record, model->current_table, method);
}

AxisNode* find_recorded_node(const TableRecord* table, int axis, const int32_t* class_indexes,
                             const int32_t* value_numbers, int32_t count) {
  const int32_t rows = row_class_total(table);
  const int32_t first = axis == 1 ? 0 : rows;
  if (count != (axis == 1 ? rows : column_class_count(table))) return nullptr;
  // The record names a class=value pair per class of the axis, in any order: the entry it names
  // is the same whichever order the classes stand in, as its HIDE item (an address) says.
  AxisLevel* level = axis_tree(table, axis);
  AxisNode* node = nullptr;
  for (int32_t d = 0; d < count; ++d) {
    const int32_t index = level != nullptr ? displayed_entry(table, first + d)->descriptor->index : -1;
    const int32_t* at = std::find(class_indexes, class_indexes + count, index);
    if (level == nullptr || at == class_indexes + count) return nullptr;
    const int32_t value = value_numbers[at - class_indexes];
    node = nullptr;
    for (int32_t k = 0; k < level->node_count; ++k)
      if (level->all_nodes[k]->value == value) node = level->all_nodes[k];
    if (node == nullptr) return nullptr;
    level = node->child;
  }
  return node;
}

void reapply_hidden_entries(ZellModelRecord*, TableRecord* table) {
  for (int axis = 1; axis <= 2; ++axis) {
    for (HiddenRecord** link = &hidden_head(table, axis); *link != nullptr;) {
      HiddenRecord* r = *link;
      AxisNode* node = find_recorded_node(table, axis, r->class_indexes, r->value_numbers, r->count);
      r->node = node;
      link = &r->next;
      // An entry the table does not show now stays hidden for when it comes back, as its HIDE item
      // says: what is hidden does not depend on whether the table was drawn in between.
      if (node == nullptr) continue;
      if ((node->flags & kNodeHidden) == 0) {
        hide_node(table, node);
        hide_empty_ancestors(root_table(table), node->level);
      }
    }
  }
}

namespace {

int hide_method(CallContext* context, HostObject* object, int axis, bool hide, const char* method) {
  ZellMethod opening(context, object, 1, {Arg::kList}, method);
  if (!opening) return opening.status();
  ZellModelRecord* model = opening.model;
  CallContext* call_context = opening.call.context();
  if (int rc = ensure_table_axes(model, model->current_table, 0, call_context); rc != 0) return rc;
  HostListRecord* list = opening.args.list(1);
  const int status = hide ? hide_entry(model, call_context, axis, list, method)
                          : unhide_entry(model, call_context, axis, list, method);
  if (status == 0) inform_viewers(model, call_context, "_UPDATE_DIM_");
  return status;
}

}  // namespace

int zell_hide_row(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return hide_method(context, object, 1, true, "_HIDE_ROW_");
}
int zell_hide_column(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return hide_method(context, object, 2, true, "_HIDE_COLUMN_");
}
int zell_unhide_row(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return hide_method(context, object, 1, false, "_UNHIDE_ROW_");
}
int zell_unhide_column(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return hide_method(context, object, 2, false, "_UNHIDE_COLUMN_");
}

int zell_get_hidden(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view which = method.args.text(1).value_or(std::string_view());
  int axis = 0;
  if (which.size() == 3 && strncasecmp(which.data(), "ROW", 3) == 0) axis = 1;
  if (which.size() == 3 && strncasecmp(which.data(), "COL", 3) == 0) axis = 2;
  if (axis == 0) {
    ypmlog(msg584::kBadAxisWord, std::string(which));
    return -1;
  }
  HostListRecord* out = method.args.list(2);
  if (out == nullptr) return 0;
  // The list is replaced, as every getter's is: a list used again holds no item of an earlier call.
  if (out->item_count > 0) host_list_clear(out, kListWithSublists, nullptr);
  if (model->current_table == nullptr) return 0;
  HostListRecord* list = hide_list(model->current_table, axis);
  if (list == nullptr || list->item_count == 0) return 0;
  return host_list_copy(list, kListWithSublists | kListCopyAppend, out->id, nullptr) != 0 ? 0 : -1;
}

}  // namespace voq::cube

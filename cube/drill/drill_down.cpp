// Drill-down: _EXPAND_ opens a row of the current table by further classes. It makes an expansion
// table (EXPTBn, never an ordinary table) over the new classes, restricted to the row's class
// values, and hangs its row tree below the row's node, so that its rows appear nested in the
// parent's rows. _COLLAPSE_ takes it away again.
//
// Expansions survive rebuilds of the parent's rows: before a rebuild they are detached into the
// holder table's kept_expansions (remove_expansion_tables with keep), and afterwards hung in again
// below the row their saved class address (CLSLIST) names, innermost last; one whose row is gone
// is dropped (reapply_kept_expansions).
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cube/drill/drill_state.h"
#include "cube/object/zell_method.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

HostListRecord* named_sublist(HostListRecord* list, const char* name) {
  int32_t id = 0;
  if (list == nullptr ||
      host_list_get_named_sublist(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id) != 0)
    return nullptr;
  return host_list_record(id);
}

namespace {

// Frees an expansion table that is out of the model's chain, its holder's kept slots and its
// parent's EXPTABLE list: nothing names it any more.
void release_expansion(ZellModelRecord* model, TableRecord* table) {
  if (table->list_id != 0) host_list_delete_by_id(table->list_id, 1, nullptr);
  table->list_id = 0;
  if (model->current_table == table) model->current_table = table->parent_table;
  free_table_record(model, table);
}

void unlink_expansion(ZellModelRecord* model, TableRecord* table) {
  for (TableRecord** link = &model->expansion_tables; *link != nullptr; link = &(*link)->next) {
    if (*link == table) {
      *link = table->next;
      table->next = nullptr;
      return;
    }
  }
}

// Puts the expansion tables hanging below `first` and its siblings (inner ones first) into the
// holder's kept slots.
void collect_expansion_tables(TableRecord* table, TableRecord* holder, AxisNode* first) {
  for (AxisNode* n = first; n != nullptr; n = n->next) {
    if (n->child != nullptr) collect_expansion_tables(table, holder, n->child);
    auto* owner = static_cast<TableRecord*>(n->level->owner);
    if ((n->flags & kNodeExpansion) == 0 || owner == nullptr || owner == table) continue;
    for (int32_t k = 0; k < holder->kept_expansion_capacity; ++k) {
      if (holder->kept_expansions[k] == owner) break;
      if (holder->kept_expansions[k] == nullptr) {
        holder->kept_expansions[k] = owner;
        break;
      }
    }
  }
}

// The EXPTABLE list of a table's list form, made when absent.
HostListRecord* expansion_item(TableRecord* table) {
  HostListRecord* own = host_list_record(table->list_id);
  if (own == nullptr) return nullptr;
  if (HostListRecord* list = named_sublist(own, "EXPTABLE")) return list;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0) return nullptr;
  host_list_insert_sublist(own, id, -1, "EXPTABLE", 8);
  return list;
}

// Copies the displayed values, flags and subset of a class entry of the parent into the same class
// of a new table; entries of different classes are left alone.
int copy_class_entry_state(ZellModelRecord* model, TableClassEntry* target, const TableClassEntry* source) {
  if (target->descriptor != source->descriptor) return 0;
  return copy_entry_display(model->pool, target, source, false);
}

void changed(ZellModelRecord* model, CallContext* context) {
  if (model->current_table != nullptr) model->current_table->flags |= kTableRowsDirty | kTableColumnsDirty;
  inform_viewers(model, context, "_UPDATE_DIM_");
}

}  // namespace

int remove_expansion_tables(ZellModelRecord* model, TableRecord* table, AxisLevel* tree, bool keep) {
  if (table == nullptr || model->expansion_tables == nullptr) return 0;
  int32_t n = 0;
  for (TableRecord* t = model->expansion_tables; t != nullptr; t = t->next) ++n;
  TableRecord* holder = table->parent_table != nullptr ? table->parent_table : table;
  if (holder->kept_expansion_capacity < n) {
    const long old_size = holder->kept_expansions != nullptr
                              ? static_cast<long>(sizeof(TableRecord*)) * holder->kept_expansion_capacity
                              : -1;
    void* block = ymrealc(model->pool, holder->kept_expansions, old_size,
                          sizeof(TableRecord*) * static_cast<std::size_t>(n));
    if (block == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    holder->kept_expansions = static_cast<TableRecord**>(block);
    holder->kept_expansion_capacity = n;
  }
  std::fill(holder->kept_expansions, holder->kept_expansions + holder->kept_expansion_capacity, nullptr);
  collect_expansion_tables(table, holder, tree);
  std::vector<TableRecord*> collected;
  for (int32_t k = 0; k < holder->kept_expansion_capacity && holder->kept_expansions[k] != nullptr; ++k)
    collected.push_back(holder->kept_expansions[k]);
  for (TableRecord* t : collected) {
    if (t->row_tree != nullptr && t->row_tree->parent != nullptr) {
      t->row_tree->parent->child = nullptr;
      t->row_tree->parent = nullptr;
    }
  }
  HostListRecord* item = named_sublist(host_list_record(holder->list_id), "EXPTABLE");
  for (std::size_t k = 0; k < collected.size(); ++k) {
    TableRecord* t = collected[k];
    unlink_expansion(model, t);
    if (item != nullptr) {
      const std::string name = host_trim(t->name, 8);
      int32_t position = 1;
      for (HostListItem* i = item->first_item; i != nullptr; i = i->next, ++position) {
        if (host_trim(i->name) != name) continue;
        host_list_delete_item(item, position);
        break;
      }
    }
    if (!keep) {
      holder->kept_expansions[k] = nullptr;
      release_expansion(model, t);
    }
  }
  if (keep && !collected.empty()) model->flags |= kModelExpansionsWaiting;
  return 0;
}

void drop_listed_expansions(ZellModelRecord* model, TableRecord* table) {
  HostListRecord* item = named_sublist(host_list_record(table->list_id), "EXPTABLE");
  std::vector<TableRecord*> dropped;
  for (HostListItem* i = item != nullptr ? item->first_item : nullptr; i != nullptr; i = i->next) {
    for (TableRecord* t = model->expansion_tables; i->type == 'L' && t != nullptr; t = t->next) {
      if (t->list_id != i->sublist) continue;
      // One still hung below a row goes with that row.
      if (t->row_tree == nullptr || t->row_tree->parent == nullptr ||
          t->row_tree->parent->child != t->row_tree)
        dropped.push_back(t);
      break;
    }
  }
  for (TableRecord* t : dropped) {
    int32_t position = 1;
    for (HostListItem* i = item->first_item; i != nullptr; i = i->next, ++position)
      if (i->type == 'L' && i->sublist == t->list_id) {
        host_list_delete_item(item, position);
        break;
      }
    unlink_expansion(model, t);
    release_expansion(model, t);
  }
}

void reapply_kept_expansions(ZellModelRecord* model, CallContext* context) {
  TableRecord* table = model->current_table;
  if ((model->flags & kModelExpansionsWaiting) == 0 || table->kept_expansions == nullptr) return;
  model->flags &= ~kModelExpansionsWaiting;
  std::vector<TableRecord*> kept;
  for (int32_t k = 0; k < table->kept_expansion_capacity; ++k) {
    TableRecord* t = table->kept_expansions[k];
    if (t == nullptr || (t->flags & kTableExpansion) == 0) break;
    kept.push_back(t);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const TableRecord* a, const TableRecord* b) {
    return a->entry_count < b->entry_count;
  });
  for (TableRecord* t : kept) {
    HostListRecord* address = named_sublist(host_list_record(t->list_id), "CLSLIST");
    PathHolder row;
    AxisNode* node = nullptr;
    if (address != nullptr && class_address_paths({.model = model,
                                                   .table = table,
                                                   .context = context,
                                                   .method = "_EXPAND_",
                                                   .address = address,
                                                   .log = false},
                                                  &row, nullptr) >= 1) {
      if (find_axis_node(table, 1, row.path, row.length, &node, nullptr, nullptr, nullptr) != 0 ||
          node->child != nullptr)
        node = nullptr;
    }
    if (node != nullptr && t->row_tree != nullptr) {
      node->child = t->row_tree;
      t->row_tree->parent = node;
      // An expansion whose rows are all hidden hides the new parent row as well.
      hide_empty_ancestors(table, t->row_tree);
      t->next = model->expansion_tables;
      model->expansion_tables = t;
      if (HostListRecord* item = expansion_item(table))
        host_list_insert_sublist(item, t->list_id, -1, t->name, vzstrip(t->name, 8));
    } else {
      release_expansion(model, t);
    }
  }
  std::fill(table->kept_expansions, table->kept_expansions + table->kept_expansion_capacity, nullptr);
}

int rebuild_expansion_table_axes(ZellModelRecord* model, TableRecord* table, CallContext* context) {
  if (table == nullptr || (table->flags & kTableExpansion) == 0 || table->row_tree == nullptr ||
      table->row_tree->parent == nullptr)
    return 0;
  AxisNode* node = table->row_tree->parent;
  TableRecord* saved = model->current_table;
  model->current_table = table;
  model->flags |= kModelBuildingExpansion;
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
  const int status = ensure_table_axes(model, table, 0, context);
  model->flags &= ~kModelBuildingExpansion;
  model->current_table = saved;
  reapply_drill_state(model, context);
  if (table->row_tree != nullptr) {
    node->child = table->row_tree;
    table->row_tree->parent = node;
    // The new nodes of the expansion's hidden rows are marked once they hang below their row.
    if (table->hidden_rows != nullptr || table->hidden_columns != nullptr)
      reapply_hidden_entries(model, table);
  } else {
    node->child = nullptr;
  }
  return status;
}

namespace {

// The state the steps of one _EXPAND_ call share.
struct ExpandBuild {
  ZellModelRecord* model = nullptr;
  HostObject* object = nullptr;
  TableRecord* parent = nullptr;
  HostListRecord* address = nullptr;  // the row's class address
  HostListRecord* into = nullptr;     // the classes drilled into
  char totals = 'Y';
  PathHolder row;

  // What _MAKE_TABLE_ is given: the new table's classes and its WHERE list.
  HostListRecord* classes = nullptr;
  HostListRecord* where = nullptr;
  // The parent's list form and the parts of it the new table follows.
  HostListRecord* parent_list = nullptr;
  HostListRecord* parent_where = nullptr;
  HostListRecord* parent_classes = nullptr;
  int32_t rows = 0;  // the parent's row classes
  // The class order of the new table, the display status of the parent's column classes and the
  // subsets of its pseudo-classes.
  struct ColumnState {
    std::string name;
    const char* status;
  };
  std::vector<std::string> order;
  std::vector<ColumnState> statuses;
  std::vector<std::pair<std::string, HostListRecord*>> subsets;

  TableRecord* table = nullptr;  // the expansion table made
};

bool named_in(const ExpandBuild& b, const std::string& name) {
  for (HostListItem* i = b.into->first_item; i != nullptr; i = i->next)
    if (i->is_character() && strcasecmp(host_trim(i->text(), i->text_length()).c_str(), name.c_str()) == 0)
      return true;
  return false;
}

bool ordered(const ExpandBuild& b, const std::string& name) {
  for (const std::string& o : b.order)
    if (strcasecmp(o.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Files a copy of a WHERE sublist of the parent (an empty one when it is gone) under the class name.
void where_copy(ExpandBuild& b, const std::string& name, HostListRecord* source) {
  HostListRecord* copy = nullptr;
  const int32_t copy_id = host_list_create(&copy, nullptr, 'L');
  if (source != nullptr) host_list_copy(source, kListWithSublists | kListCopyAppend, copy_id, nullptr);
  host_list_insert_sublist(b.where, copy_id, -1, name.data(), static_cast<int32_t>(name.size()));
}

// The arguments: a row address, the classes to drill into and the totals flag (the parent's by
// default). False with the status the method returns when they do not name a row to expand.
bool read_expand_request(CallContext* context, MethodArguments& args, ExpandBuild& b, int* status) {
  *status = -1;
  b.address = args.list(1);
  b.into = args.list(2);
  if (b.address == nullptr || b.address->item_count == 0 || b.into == nullptr || b.into->item_count == 0) {
    ypmlog(msg584::kEmptyAddress, "_EXPAND_");
    return false;
  }
  if (args.given(3)) {
    const char c = args.character(3, ' ');
    if (c == 'N' || c == 'n')
      b.totals = 'N';
    else if (c != 'Y' && c != 'y') {
      ypmlog(msg584::kBadTotalsFlag, "_EXPAND_");
      return false;
    }
  } else if ((b.parent->flags & kTableNoTotals) != 0) {
    b.totals = 'N';
  }
  for (const HostListItem* i = b.into->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) continue;
    const ClassDescriptor* d = find_class_descriptor(b.model, i->text(), i->text_length(), nullptr);
    if (d == nullptr || d->class_record == nullptr) {
      log_unknown_class(b.model, std::string_view(i->text(), static_cast<std::size_t>(i->text_length())));
      return false;
    }
  }
  if (class_address_paths({.model = b.model,
                           .table = b.parent,
                           .context = context,
                           .method = "_EXPAND_",
                           .address = b.address},
                          &b.row, nullptr) < 1) {
    *status = send_handle_error(b.object, context, MessageId{}, -98);
    return false;
  }
  std::vector<int32_t> below(b.row.path, b.row.path + b.row.length);
  below.push_back(1);
  AxisNode* node = nullptr;
  if (find_axis_node(b.parent, 1, below.data(), static_cast<int32_t>(below.size()), &node, nullptr, nullptr,
                     nullptr) == 0) {
    ypmlog(msg584::kRowDrilled, "_EXPAND_");
    return false;
  }
  return true;
}

// The class order of the new table starts with the classes drilled into, then the parent's column
// classes in display order, each with its display status; subsets of the pseudo-classes among
// them are set on the new table by name.
void order_expansion_classes(ExpandBuild& b) {
  for (HostListItem* i = b.into->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) continue;
    host_list_insert_char(b.classes, i->text(), i->text_length(), -1);
    std::string name = host_trim(i->text(), i->text_length()).substr(0, 8);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!ordered(b, name)) b.order.push_back(name);
  }
  b.parent_list = host_list_record(b.parent->list_id);
  b.parent_where = named_sublist(b.parent_list, "WHERELIST");
  b.parent_classes = named_sublist(b.parent_list, "CLASSES");
  b.rows = row_class_total(b.parent);
  for (int32_t k = b.rows; k < b.parent->displayed_count; ++k) {
    const TableClassEntry* e = displayed_entry(b.parent, k);
    const std::string name = host_trim(e->name, 8);
    b.statuses.push_back({name, (e->flags & kEntryForced) != 0 ? "ALWAYS" : "MULTIVAL"});
    if (!ordered(b, name)) b.order.push_back(name);
  }
}

// The parent's column classes and the classes it does not display join the new table, restricted
// as in the parent; WHERE items on classes outside the table restrict it as they restrict the
// parent.
int restrict_as_parent(ExpandBuild& b) {
  TableRecord* parent = b.parent;
  for (HostListItem* i = b.parent_where != nullptr ? b.parent_where->first_item : nullptr; i != nullptr;
       i = i->next) {
    const std::string name = host_trim(i->name);
    if (find_class_in_table(parent, name.data(), static_cast<int32_t>(name.size()), nullptr, false) !=
        nullptr)
      continue;
    if (i->type == 'L')
      where_copy(b, name, host_list_record(i->sublist));
    else if (i->is_character())
      host_list_insert_char(b.where, i->text(), i->text_length(), -1, name.data(),
                            static_cast<int32_t>(name.size()));
  }
  for (int32_t j = 0; j < parent->entry_count; ++j) {
    TableClassEntry* e = &parent->entries[j];
    const std::string name = host_trim(e->name, 8);
    int32_t p = -1;
    find_class_in_table(parent, e->name, 8, &p, true);
    if (p >= 0 && p < b.rows) continue;  // a row class: restricted by the address below
    if (named_in(b, name)) {
      ypmlog(msg584::kClassNamedTwice, name);
      return -1;
    }
    if ((e->flags & (kEntryAnalysis | kEntryStatistics)) != 0) {
      HostListRecord* subset = named_sublist(named_sublist(b.parent_classes, name.c_str()), "SUBSET");
      if (subset != nullptr && subset->item_count > 0) b.subsets.emplace_back(name, subset);
      continue;
    }
    if (HostListRecord* subset = named_sublist(b.parent_where, name.c_str())) where_copy(b, name, subset);
    host_list_insert_char(b.classes, name.data(), static_cast<int32_t>(name.size()), -1);
  }
  return 0;
}

// The classes of the address join the new table, each restricted by the WHERE list to the row's
// value.
int restrict_to_row(CallContext* context, ExpandBuild& b) {
  int32_t k = 0;
  for (HostListItem* i = b.address->first_item; i != nullptr; i = i->next) {
    const std::string name = host_trim(i->name);
    if (name == "_ANLSYS_" || name == "_STATS_" || name == "__EXPLODE__" || !i->is_character()) continue;
    ++k;
    TableClassEntry* e =
        find_class_in_table(b.parent, name.data(), static_cast<int32_t>(name.size()), nullptr, true);
    if (e == nullptr && k <= b.row.length) {
      // A class of the expansion the row lies in (a second drill level): the entry at that depth.
      TableRecord* owner = nullptr;
      ZellModelRecord* sub = nullptr;
      e = class_entry_at_position(b.parent, 1, b.row.path, k, &owner, &sub);
      const std::string found = e != nullptr ? host_trim(e->name, 8) : std::string();
      if (e != nullptr && (owner == nullptr || sub != nullptr || found.size() != name.size() ||
                           strncasecmp(found.data(), name.data(), name.size()) != 0))
        e = nullptr;
    }
    if (e == nullptr) {
      ypmlog(msg584::kNotExpandable, name);
      return -1;
    }
    int32_t v = -1;
    if (find_class_value(b.model, context, e->descriptor, i->text(), i->text_length(), &v) != 0 ||
        std::find(e->displayed_values, e->displayed_values + e->displayed_count, v) ==
            e->displayed_values + e->displayed_count) {
      log_unknown_class_value(e->descriptor, i->text(), std::min<int32_t>(i->text_length(), 200));
      return -1;
    }
    if (named_in(b, name)) {
      ypmlog(msg584::kClassNamedTwice, name);
      return -1;
    }
    HostListRecord* value = nullptr;
    const int32_t value_id = host_list_create(&value, nullptr, 'L');
    host_list_insert_char(value, i->text(), i->text_length(), -1);
    host_list_insert_sublist(b.where, value_id, -1, name.data(), static_cast<int32_t>(name.size()));
    host_list_insert_char(b.classes, name.data(), static_cast<int32_t>(name.size()), -1);
  }
  return 0;
}

// The expansion table itself, through _MAKE_TABLE_ while the model builds an expansion. On
// failure the model no longer builds one.
int make_expansion_table(ExpandBuild& b, int32_t classes_id, int32_t where_id) {
  ZellModelRecord* model = b.model;
  model->flags |= kModelBuildingExpansion;
  std::vector<HostCallArgument> make = {HostCallArgument::num(classes_id), HostCallArgument::str("        "),
                                        HostCallArgument::num(where_id), HostCallArgument::str("N"),
                                        HostCallArgument::str(std::string(1, b.totals))};
  // A table made heads the chain under a name never given before (the head before may be gone).
  const std::string before = expansion_id(model->expansion_tables);
  int status = host_call_method(b.object, "_MAKE_TABLE_", make);
  b.table = model->expansion_tables;
  if (status != 0 || b.table == nullptr || expansion_id(b.table) == before) {
    model->flags &= ~kModelBuildingExpansion;
    return status != 0 ? status : -1;
  }
  return 0;
}

// The new table takes the parent's column classes, their order, display status and subsets
// through the class methods, so its list form says what it shows; the classes drilled into are
// shown even with a single value. Runs with the new table current.
int apply_class_methods(ExpandBuild& b) {
  HostObject* object = b.object;
  {
    ScratchList current;
    std::vector<HostCallArgument> get = {HostCallArgument::num(current.id)};
    host_call_method(object, "_GET_CLASS_ORDER_", get);
    for (HostListItem* i = current.record != nullptr ? current.record->first_item : nullptr; i != nullptr;
         i = i->next) {
      if (!i->is_character()) continue;
      const std::string name = host_trim(i->text(), i->text_length());
      if (!ordered(b, name)) b.order.push_back(name);
      for (const ExpandBuild::ColumnState& c : b.statuses) {
        if (strcasecmp(c.name.c_str(), name.c_str()) != 0) continue;
        std::vector<HostCallArgument> a = {HostCallArgument::str(name), HostCallArgument::str(c.status)};
        host_call_method(object, "_SET_CLASS_DISPLAY_STATUS_", a);
      }
      for (const auto& [subset_class, subset] : b.subsets) {
        if (strcasecmp(subset_class.c_str(), name.c_str()) != 0) continue;
        std::vector<HostCallArgument> a = {HostCallArgument::str(name), HostCallArgument::num(subset->id)};
        host_call_method(object, "_SET_SUBSET_LIST_", a);
      }
    }
  }
  for (HostListItem* i = b.into->first_item; i != nullptr; i = i->next) {
    if (!i->is_character()) continue;
    std::vector<HostCallArgument> a = {HostCallArgument::str(host_trim(i->text(), i->text_length())),
                                       HostCallArgument::str("ALWAYS")};
    host_call_method(object, "_SET_CLASS_DISPLAY_STATUS_", a);
  }
  int status = 0;
  {
    ScratchList order_list;
    for (const std::string& name : b.order)
      host_list_insert_char(order_list.record, name.data(), static_cast<int32_t>(name.size()), -1);
    std::vector<HostCallArgument> a = {HostCallArgument::num(order_list.id)};
    status = host_call_method(object, "_SET_CLASS_ORDER_", a);
  }
  if (status == 0) {
    // The class that leads the parent's columns now, or none: the COLUMN_CLASS item may name a class
    // the parent no longer shows (a statistic held off the axes as the only one shown).
    std::string text = b.rows < b.parent->displayed_count
                           ? std::string(displayed_entry(b.parent, b.rows)->name, 8)
                           : std::string("_NONE_  ");
    std::vector<HostCallArgument> a = {HostCallArgument::str(text)};
    status = host_call_method(object, "_SET_COLUMN_CLASS_", a);
  }
  return status;
}

// What the methods do not carry: the displayed values (their order among them) of the column
// classes, position by position, and the state of the classes the parent does not display.
int copy_parent_display(ExpandBuild& b) {
  TableRecord* parent = b.parent;
  TableRecord* table = b.table;
  int status = 0;
  for (int32_t k = b.rows; k < parent->displayed_count && status == 0; ++k) {
    const int32_t target = table->row_class_count + (k - b.rows);
    if (target >= table->displayed_count) break;
    if (copy_class_entry_state(b.model, displayed_entry(table, target), displayed_entry(parent, k)) != 0)
      status = -1;
  }
  for (int32_t j = 0; j < parent->entry_count && status == 0; ++j) {
    const TableClassEntry* source = &parent->entries[j];
    if ((source->flags & kEntryNotDisplayed) == 0) continue;
    if (TableClassEntry* target = find_class_in_table(table, source->name, 8, nullptr, false))
      if (copy_class_entry_state(b.model, target, source) != 0) status = -1;
  }
  return status;
}

// The new table's axes, and in its list form the row's address (CLSLIST), the classes drilled
// into (EXPLIST) and the totals flag (EXPTOT) that make it again after a rebuild.
void finish_expansion_table(CallContext* context, ExpandBuild& b) {
  TableRecord* table = b.table;
  rebuild_displayed_classes(table);
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
  ensure_table_axes(b.model, table, 0, context);
  if (HostListRecord* own = host_list_record(table->list_id)) {
    HostListRecord* copy = nullptr;
    const int32_t copy_id = host_list_create(&copy, nullptr, 'L');
    host_list_copy(b.address, kListWithSublists | kListCopyAppend, copy_id, nullptr);
    host_list_insert_sublist(own, copy_id, -1, "CLSLIST", 7);
    HostListRecord* names = nullptr;
    const int32_t names_id = host_list_create(&names, nullptr, 'L');
    int32_t k = 0;
    for (HostListItem* i = b.into->first_item; i != nullptr; i = i->next) {
      if (!i->is_character()) continue;
      const std::string item = "VALUE" + std::to_string(++k);
      host_list_insert_char(names, i->text(), i->text_length(), -1, item.data(),
                            static_cast<int32_t>(item.size()));
    }
    host_list_insert_sublist(own, names_id, -1, "EXPLIST", 7);
    host_list_set_named_char(own, &b.totals, 1, "EXPTOT", 6);
  }
}

// Hangs the expansion's rows below the row's node; an expansion without rows is taken away again.
// Runs with the parent current again.
int hang_expansion(ExpandBuild& b) {
  TableRecord* parent = b.parent;
  TableRecord* table = b.table;
  AxisNode* node = nullptr;
  if (find_axis_node(parent, 1, b.row.path, b.row.length, &node, nullptr, nullptr, nullptr) != 0) return -1;
  if (table->row_tree == nullptr || table->row_tree->visible_count == 0) {
    unlink_expansion(b.model, table);
    if (HostListRecord* item = expansion_item(parent)) {
      int32_t position = 1;
      for (HostListItem* i = item->first_item; i != nullptr; i = i->next, ++position)
        if (i->type == 'L' && i->sublist == table->list_id) {
          host_list_delete_item(item, position);
          break;
        }
    }
    release_expansion(b.model, table);
    b.table = nullptr;
    ypmlog(msg584::kExpansionEmpty);
  } else {
    node->child = table->row_tree;
    table->row_tree->parent = node;
  }
  return 0;
}

}  // namespace

int zell_expand(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kList, Arg::kList, Arg::kCharacter}, "_EXPAND_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* parent = model->current_table;
  if (ensure_table_axes(model, parent, 0, method.call.context()) != 0) return -1;
  ExpandBuild b;
  b.model = model;
  b.object = object;
  b.parent = parent;
  if (int status = 0; !read_expand_request(method.call.context(), method.args, b, &status)) return status;
  // The new table's classes: the classes drilled into, the parent's column classes and the classes
  // it does not display (restricted as in the parent), then the classes of the address, each
  // restricted by the WHERE list to the row's value.
  ScratchList classes, where;
  if (classes.id == 0 || where.id == 0) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  b.classes = classes.record;
  b.where = where.record;
  order_expansion_classes(b);
  if (restrict_as_parent(b) != 0 || restrict_to_row(method.call.context(), b) != 0) return -1;
  if (int status = make_expansion_table(b, classes.id, where.id); status != 0) return status;
  model->current_table = b.table;
  int status = apply_class_methods(b);
  if (status != 0) {
    model->current_table = parent;
    model->flags &= ~kModelBuildingExpansion;
    return status;
  }
  status = copy_parent_display(b);
  if (status == 0) finish_expansion_table(method.call.context(), b);
  model->current_table = parent;
  if (status == 0) status = hang_expansion(b);
  model->flags &= ~kModelBuildingExpansion;
  if (status == 0) changed(model, method.call.context());
  return status;
}

int zell_collapse(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList}, "_COLLAPSE_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  HostListRecord* address = method.args.list(1);
  if (address == nullptr || address->item_count == 0) {
    ypmlog(msg584::kEmptyAddress, "_COLLAPSE_");
    return -1;
  }
  if (int rc = ensure_table_axes(model, table, 0, method.call.context()); rc != 0) return rc;
  PathHolder row;
  if (class_address_paths({.model = model,
                           .table = table,
                           .context = method.call.context(),
                           .method = "_COLLAPSE_",
                           .address = address},
                          &row, nullptr) < 1)
    return send_handle_error(object, method.call.context(), MessageId{}, -99);
  AxisNode* node = nullptr;
  if (find_axis_node(table, 1, row.path, row.length, &node, nullptr, nullptr, nullptr) != 0) return -1;
  AxisLevel* child = node->child;
  if (child == nullptr || (child->flags & kNodeExpansion) == 0 || child->owner == nullptr) {
    ypmlog(msg584::kNothingToCollapse);
    const int rc = send_handle_error(object, method.call.context(), MessageId{}, -99);
    if (rc == 0) changed(model, method.call.context());
    return rc;
  }
  if ((node->flags & kNodeExpansion) != 0 && node->level->owner == child->owner) {
    ypmlog(msg584::kBadClassList, "_COLLAPSE_");
    return -1;
  }
  const int status = remove_expansion_tables(model, table, child, false);
  node->child = nullptr;
  if (status == 0) changed(model, method.call.context());
  return status;
}

}  // namespace voq::cube

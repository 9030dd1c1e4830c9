// Registering a table: register_table gives the current table, made over its cells, its list
// form and its class entries.
//
// State made here, all for the one table: its list form (under the object's TABLES item, or for an
// expansion under its parent's EXPTABLE item) with the __EXPLODE__, HIDE_ROW, HIDE_COL, CLASSES and
// CELLS lists; its arrays in its cell set's pool; one entry per class, then _ANLSYS_ and _STATS_,
// each with its class list. Invariants:
//   1. A table with entries is registered: register_table leaves it alone.
//   2. A failed allocation of the arrays leaves `entries` null, so the table counts as not
//      registered.
//   3. An entry's displayed values are the values its WHERE list kept, else all of them (the total
//      only with totals, the statistics only as far as stored); one of fewer than two values is
//      not displayed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

template <class T>
T* cell_alloc(TableRecord* table, std::size_t count) {
  return allocate<T>(table->cells->pool, count);
}

// The state the steps of register_table share.
struct TableRegistration {
  ZellModelRecord* model = nullptr;
  CallContext* context = nullptr;
  TableRecord* table = nullptr;
  HostObject* object = nullptr;
  HostListRecord* own = nullptr;  // the table's list form
  int32_t own_id = 0;
  HostListRecord* classes_list = nullptr;  // its CLASSES item
  int32_t n = 0;                           // its real classes; the two pseudo-classes follow
};

// The table's list form: under TABLES, or for an expansion under its parent's EXPTABLE, with the
// lists of its explodes and hidden rows and columns.
int make_table_list_form(TableRegistration& r, TableRecord* parent) {
  TableRecord* table = r.table;
  HostListRecord* tables = tables_list(r.object);
  if (tables == nullptr) {
    int32_t id = 0;
    tables = new_list(&id);
    if (tables == nullptr) return out_of_memory();
    host_list_set_named_sublist(r.object, id, "TABLES", 6);
  }
  if ((r.model->flags & kModelBuildingExpansion) != 0 && parent != nullptr) {
    int32_t parent_id = 0, exptable = 0;
    host_list_get_named_sublist(tables, parent->name, 8, 1, 1, &parent_id);
    HostListRecord* parent_list = host_list_record(parent_id);
    if (parent_list != nullptr &&
        host_list_get_named_sublist(parent_list, "EXPTABLE", 8, 1, 1, &exptable) != 0) {
      if (new_list(&exptable) == nullptr) return out_of_memory();
      host_list_insert_sublist(parent_list, exptable, -1, "EXPTABLE", 8);
    }
    r.own = new_list(&r.own_id);
    if (r.own == nullptr) return out_of_memory();
    host_list_insert_sublist(host_list_record(exptable), r.own_id, -1, table->name, 8);
  } else {
    if (host_list_get_named_sublist(tables, table->name, 8, 1, 1, &r.own_id) != 0 || r.own_id == 0) {
      if (new_list(&r.own_id) == nullptr) return out_of_memory();
      host_list_insert_sublist(tables, r.own_id, -1, table->name, 8);
    }
    r.own = host_list_record(r.own_id);
  }
  if (r.own == nullptr) return out_of_memory();
  if (new_list(&table->explode_list) == nullptr || new_list(&table->hide_row_list) == nullptr ||
      new_list(&table->hide_col_list) == nullptr)
    return out_of_memory();
  host_list_insert_sublist(r.own, table->explode_list, -1, "__EXPLODE__", 11);
  host_list_insert_sublist(r.own, table->hide_row_list, -1, "HIDE_ROW", 8);
  host_list_insert_sublist(r.own, table->hide_col_list, -1, "HIDE_COL", 8);
  table->list_id = r.own_id;
  return 0;
}

// The table's arrays in its cell set's pool, without trees yet. On failure `entries` stays null.
int allocate_table_arrays(TableRegistration& r) {
  TableRecord* table = r.table;
  table->row_tree = table->column_tree = nullptr;
  table->row_statistic_tree = table->column_statistic_tree = nullptr;
  table->free_nodes = nullptr;
  table->free_levels = nullptr;
  table->free_node_count = table->free_level_count = 0;
  table->node_blocks = table->level_blocks = AxisBlocks();
  table->row_class_count = 1;

  const int32_t n = r.n;
  const int32_t stored = r.model->database->header.class_count;
  table->display_order = cell_alloc<int32_t>(table, static_cast<std::size_t>(n + 2));
  table->key_positions = cell_alloc<int32_t>(table, static_cast<std::size_t>(n));
  table->requests = cell_alloc<ClassSelection>(table, static_cast<std::size_t>(n));
  table->size_node_size = static_cast<int32_t>(sizeof(SoftSizeEntry) + sizeof(int32_t) * (stored + 2));
  table->size_search =
      static_cast<SoftSizeEntry*>(ymalloc(table->cells->pool, table->size_node_size, kYmZero));
  table->entries = cell_alloc<TableClassEntry>(table, static_cast<std::size_t>(n + 2));
  table->cell_key = cell_alloc<int32_t>(table, static_cast<std::size_t>(r.model->descriptor_count));
  if (table->display_order == nullptr || table->key_positions == nullptr || table->requests == nullptr ||
      table->size_search == nullptr || table->entries == nullptr || table->cell_key == nullptr) {
    table->entries = nullptr;
    return out_of_memory();
  }
  for (int32_t j = 0; j < n; ++j) new (&table->requests[j]) ClassSelection();
  return 0;
}

// The CLASSES and CELLS items of the list form and its TABLE_TOTALS flag.
int make_class_lists(TableRegistration& r) {
  TableRecord* table = r.table;
  int32_t classes_id = 0;
  if (host_list_get_named_sublist(r.own, "CLASSES", 7, 1, 1, &classes_id) != 0) {
    if (new_list(&classes_id) == nullptr) return out_of_memory();
    host_list_insert_sublist(r.own, classes_id, -1, "CLASSES", 7);
  }
  if (host_list_get_named_sublist(r.own, "CELLS", 5, 1, 1, &table->cells_list) != 0) {
    if (new_list(&table->cells_list) == nullptr) return out_of_memory();
    host_list_insert_sublist(r.own, table->cells_list, -1, "CELLS", 5);
  }
  host_list_insert_char(r.own, (table->flags & kTableNoTotals) ? "N" : "Y", 1, -1, "TABLE_TOTALS", 12);
  table->entry_count = r.n + 2;
  table->displayed_count = 0;
  r.classes_list = host_list_record(classes_id);
  return 0;
}

// Entry j of the table (n: the analysis pseudo-class, n + 1: the statistics) with its class list:
// it shows the values the WHERE list kept, else every value (the total only with totals); a class
// of fewer than two values is not displayed.
int register_class_entry(TableRegistration& r, int32_t j) {
  ZellModelRecord* model = r.model;
  TableRecord* table = r.table;
  const int32_t n = r.n;
  TableClassEntry* e = new (&table->entries[j]) TableClassEntry();
  ClassDescriptor* d = nullptr;
  if (j == n + 1) {
    d = model->stats_descriptor;
    e->flags = kEntryStatistics;
    table->stats_entry = e;
  } else if (j == n) {
    d = model->anlsys_descriptor;
    e->flags = kEntryAnalysis;
    table->anlsys_entry = e;
  } else {
    d = find_class_descriptor(model, table->class_names + 8 * j, 8, nullptr);
  }
  if (d == nullptr) return -1;
  e->descriptor = d;
  e->name = d->name;
  e->key_position = j;
  const bool pseudo = j >= n;
  HostListRecord* class_list = new_list(&e->list_id);
  if (class_list == nullptr) return out_of_memory();
  host_list_insert_sublist(r.classes_list, e->list_id, -1, d->name, 8);
  HostListRecord* original = nullptr;
  if (pseudo) {
    int32_t id = 0;
    original = new_list(&id);
    if (original == nullptr) return out_of_memory();
    host_list_insert_sublist(class_list, id, -1, "ORIG_VALUES", 11);
  }
  host_list_insert_char(class_list, "MULTIVAL", 8, -1, "DISPLAY_STATUS", 14);
  for (const char* item : {"DISPLAYED_VALUES", "SUBSET", "PERM_SUBSET"}) {
    int32_t id = 0;
    if (new_list(&id) == nullptr) return out_of_memory();
    host_list_insert_sublist(class_list, id, -1, item, static_cast<int32_t>(std::strlen(item)));
  }
  e->displayed_values =
      static_cast<int32_t*>(ymalloc(model->pool, sizeof(int32_t) * std::max(d->value_count, 1), kYmZero));
  if (e->displayed_values == nullptr) return out_of_memory();
  const ClassSelection* s = (!pseudo && table->selection != nullptr) ? &table->selection[d->index] : nullptr;
  if (!pseudo && ((s != nullptr && s->count > 0) || (d->flags & kClassWhereTotal) != 0)) {
    // The class's computed values stand in the permanent subset after the values the WHERE list
    // keeps, as they do when added to a table made before them.
    const int32_t count =
        (s != nullptr ? s->count : 0) + ((d->flags & kClassWhereTotal) ? 1 : 0) + d->computed_count;
    e->perm_subset = static_cast<int32_t*>(ymalloc(model->pool, sizeof(int32_t) * count, 0));
    if (e->perm_subset == nullptr) return out_of_memory();
    for (int32_t k = 0; s != nullptr && k < s->count; ++k)
      e->perm_subset[e->perm_subset_count++] = s->values[k];
    if (d->flags & kClassWhereTotal) {
      e->perm_subset[e->perm_subset_count++] = d->total_index;
      d->flags &= ~kClassWhereTotal;
    }
    for (int32_t v = d->value_count - d->computed_count; v < d->value_count; ++v)
      e->perm_subset[e->perm_subset_count++] = v;
    std::copy(e->perm_subset, e->perm_subset + e->perm_subset_count, e->displayed_values);
    e->displayed_count = e->perm_subset_count;
  } else {
    int32_t count = d->value_count;
    if (!pseudo && (table->flags & kTableNoTotals)) --count;
    if (j == n + 1) count = std::min(count, model->stored_statistic_count);
    for (int32_t v = 0; v < count; ++v) e->displayed_values[v] = v;
    e->displayed_count = std::max(count, 0);
  }
  if (original != nullptr) {
    for (int32_t v = 0; v < d->value_count; ++v) {
      char name[24];
      const int len = std::snprintf(name, sizeof name, "VALUE%d", v + 1);
      const char* text = d->values + static_cast<std::size_t>(v) * d->value_width;
      host_list_insert_char(original, text, vzstrip(text, d->value_width), -1, name, len);
    }
  }
  if (e->displayed_count < 2)
    e->flags |= kEntryNotDisplayed;
  else
    table->display_order[table->displayed_count++] = j;
  refresh_class_list_item(model, e, "DISPLAYED_VALUES", 16, "_GET_DISPLAYED_CLASS_VALUES_", r.object,
                          r.context);
  refresh_class_list_item(model, e, "PERM_SUBSET", 11, "_GET_PERM_SUBSET_LIST_", r.object, r.context);
  return 0;
}

}  // namespace

int register_table(ZellModelRecord* model, CallContext* context, TableRecord* parent) {
  TableRecord* table = model->current_table;
  if (table == nullptr || table->entries != nullptr) return 0;
  TableRegistration r;
  r.model = model;
  r.context = context;
  r.table = table;
  r.object = model->object;
  r.n = table->cells->class_count;
  if (int rc = make_table_list_form(r, parent); rc != 0) return rc;
  if (int rc = allocate_table_arrays(r); rc != 0) return rc;
  if (int rc = make_class_lists(r); rc != 0) return rc;
  for (int32_t j = 0; j < r.n + 2; ++j)
    if (int rc = register_class_entry(r, j); rc != 0) return rc;
  rebuild_displayed_classes(table);
  if (table->row_class_count < table->displayed_count) {
    const TableClassEntry* first = displayed_entry(table, table->row_class_count);
    host_list_set_named_char(r.own, first->name, vzstrip(first->name, 8), "COLUMN_CLASS", 12);
  } else {
    host_list_set_named_char(r.own, "_NONE_", 6, "COLUMN_CLASS", 12);
  }
  return 0;
}

}  // namespace voq::cube

// Making and freeing tables: _MAKE_TABLE_, _DELETE_TABLE_ and the release of a table's cells and
// record. Finding tables and choosing the current one: table_lookup.cpp.
//
// State owned here: the model's `tables` chain (newest first), `current_table`, the counters of
// generated names, and each table's list form under the object's TABLES item (made by
// register_table, table_registration.cpp). Invariants:
//   1. Every ordinary table is in `tables` exactly once and has a TABLES sublist named by its name.
//   2. The current table is null or an ordinary table; expansion tables never become current.
//   3. A table's entries, display order and trees live in its CellSet's pool; deleting the table
//      releases them with the cell set, the TableRecord itself stays in the model's pool.
#include "cube/table/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cube/object/zell_method.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Name normalisation: trailing blanks removed, cut or padded to 8, upper case.
HostListRecord* table_list(HostObject* object, const TableRecord* table) {
  HostListRecord* tables = tables_list(object);
  int32_t id = 0;
  if (tables == nullptr || host_list_get_named_sublist(tables, table->name, 8, 1, 1, &id) != 0)
    return nullptr;
  return host_list_record(id);
}

void set_current_table_item(ZellModelRecord* model) {
  const TableRecord* t = model->current_table;
  if (t != nullptr)
    host_list_set_named_char(model->object, t->name, vzstrip(t->name, 8), "CURRENT_TABLE", 13);
  else
    host_list_set_named_char(model->object, " ", 1, "CURRENT_TABLE", 13);
}

void remove_table_list(HostObject* object, const TableRecord* table) {
  HostListRecord* tables = tables_list(object);
  if (tables == nullptr) return;
  const int32_t position = host_list_find_name(tables, table->name, 8);
  if (position == 0) return;
  int32_t id = 0;
  host_list_get_sublist(tables, position, &id);
  host_list_delete_item(tables, position);
  host_list_delete_by_id(id, 1, nullptr);
}

// Renames the items of a list VALUE1, VALUE2, ...
void name_items_value_n(HostListRecord* list) {
  if (list == nullptr) return;
  for (int32_t i = 1; i <= list->item_count; ++i) {
    char name[24];
    const int n = std::snprintf(name, sizeof name, "VALUE%d", i);
    host_list_get_item_name(list, i, nullptr, name, n);
  }
}

void free_selection(ZellModelRecord* model, ClassSelection* selection) {
  if (selection == nullptr) return;
  const int32_t n = model->database != nullptr ? model->database->header.class_count : 0;
  for (int32_t i = 0; i < n; ++i) ymfree(const_cast<int32_t*>(selection[i].values));
  ymfree(selection);
}

// WHERE list -> one selection per stored class. 0 (with *selection null when nothing restricts),
// or the failing status (-1 or a _HANDLE_ERROR_ status).
int build_where_selection(ZellModelRecord* model, CallContext* context, HostListRecord* where,
                          ClassSelection** out) {
  *out = nullptr;
  const int32_t m = where->item_count;
  const int32_t n = model->database->header.class_count;
  auto* selection = static_cast<ClassSelection*>(
      ymalloc(model->pool, sizeof(ClassSelection) * static_cast<std::size_t>(std::max(n, 1)), kYmZero));
  if (selection == nullptr) return out_of_memory();
  for (int32_t i = 0; i < n; ++i) new (&selection[i]) ClassSelection();
  int32_t matched = 0;
  int32_t selected = 0;
  int status = 0;
  for (int32_t c = 0; c < n && matched < m && status == 0; ++c) {
    ClassDescriptor* d = &model->descriptors[c];
    const int32_t position = host_list_find_name(where, d->name, vzstrip(d->name, 8));
    if (position == 0) continue;
    ++matched;
    if (load_class_values(model, context, d) != 0) {
      status = send_handle_error(model->object, context, MessageId{}, -1);
      break;
    }
    HostListItem* item = host_list_item_node(where, position);
    std::vector<std::string> texts;
    if (item->is_character()) {
      texts.emplace_back(item->text(), static_cast<std::size_t>(item->text_length()));
    } else if (item->type == 'L') {
      HostListRecord* values = host_list_record(item->sublist);
      if (values == nullptr) break;
      for (HostListItem* v = values->first_item; v != nullptr; v = v->next) {
        if (!v->is_character()) {
          ypmlog(msg584::kBadWhereItem);
          status = -1;
          break;
        }
        texts.emplace_back(v->text(), static_cast<std::size_t>(v->text_length()));
      }
    } else {
      ypmlog(msg584::kBadWhereItem);
      status = -1;
    }
    if (status != 0) break;
    auto* values = static_cast<int32_t*>(
        ymalloc(model->pool, sizeof(int32_t) * static_cast<std::size_t>(std::max(d->value_count, 1)), 0));
    if (values == nullptr) {
      status = out_of_memory();
      break;
    }
    std::fill(values, values + std::max(d->value_count, 1), -1);
    selection[c].values = values;
    selection[c].value_total = d->value_count;
    for (const std::string& text : texts) {
      const int length = vzstrip(text.data(), static_cast<int>(text.size()));
      int32_t found = -1;
      for (int32_t v = 0; v < d->value_count; ++v) {
        const char* value = d->values + static_cast<std::size_t>(v) * d->value_width;
        if (vzstrip(value, d->value_width) == length && std::memcmp(value, text.data(), length) == 0) {
          found = v;
          break;
        }
      }
      if (found < 0) {
        log_class_value_message(584, msg584::kUnknownWhereValue.number, d->name, 8, text.data(), length);
        status = -1;
        break;
      }
      if (found == d->total_index) {
        d->flags |= kClassWhereTotal;
      } else if (selection[c].count < d->value_count) {
        values[selection[c].count++] = found;
        ++selected;
      }
    }
  }
  if (status == 0 && matched < m) {
    ypmlog(msg584::kWhereNotMatched);
    status = -1;
  }
  if (status != 0 || selected == 0) {
    free_selection(model, selection);
    return status;
  }
  *out = selection;
  return 0;
}

void clear_where_totals(ZellModelRecord* model) {
  for (int32_t i = 0; i < model->descriptor_count; ++i) model->descriptors[i].flags &= ~kClassWhereTotal;
}

}  // namespace

namespace {

// What one _MAKE_TABLE_ call asks for and makes. fail() releases what it made so far, leaving the
// model as before.
struct MakeTableBuild {
  ZellModelRecord* model = nullptr;
  HostObject* object = nullptr;
  CallContext* context = nullptr;
  bool building_expansion = false;
  bool make_current = false;
  bool no_totals = false;
  bool named = false;
  std::string_view given;  // the name asked for
  HostListRecord* classes = nullptr;
  HostListRecord* where = nullptr;
  int32_t n = 0;  // the table's classes

  char* names = nullptr;  // the class names, 8 characters each
  ClassSelection* selection = nullptr;
  CellSet* cell_set = nullptr;
  TableRecord* table = nullptr;
  TableRecord* remembered = nullptr;  // the current table before the call

  int fail(int rc) {
    if (cell_set != nullptr) free_cell_set(cell_set);
    if (table != nullptr && model->current_table == table) model->current_table = remembered;
    ymfree(table);
    ymfree(names);
    free_selection(model, selection);
    clear_where_totals(model);
    return rc;
  }
};

// The flags, the name (not taken yet) and the class list (not empty, not more classes than the
// database has).
int read_make_table_request(MethodArguments& args, MakeTableBuild& b) {
  const ZellDatabase* db = b.model->database;
  if (db->header.hierarchy_count == 0) {
    ypmlog(msg584::kTableNoHierarchy);
    return -1;
  }
  const char current_flag = args.character(4, 'Y');
  const char totals_flag = args.character(5, 'Y');
  if (args.count() >= 4 && std::strchr("YNyn", current_flag) == nullptr) {
    ypmlog(msg584::kBadCurrentFlag);
    return -1;
  }
  if (args.count() >= 5 && std::strchr("YNyn", totals_flag) == nullptr) {
    ypmlog(msg584::kBadTotalsFlag, "_MAKE_TABLE_");
    return -1;
  }
  b.building_expansion = (b.model->flags & kModelBuildingExpansion) != 0;
  b.make_current = !(current_flag == 'N' || current_flag == 'n') && !b.building_expansion;
  b.no_totals = totals_flag == 'N' || totals_flag == 'n';
  b.given = args.text(2).value_or(std::string_view());
  b.named = vzstrip(b.given.data(), static_cast<int>(b.given.size())) > 0;
  if (b.named && find_table(b.model, b.given.data(), static_cast<int32_t>(b.given.size())) != nullptr) {
    const std::string text = host_trim(b.given);
    ypmlog(msg146::kTableNameTaken, static_cast<int>(text.size()), text);
    return -1;
  }
  b.classes = args.list(1);
  if (b.classes == nullptr || b.classes->item_count == 0) {
    ypmlog(msg584::kEmptyClassList);
    return -1;
  }
  b.n = b.classes->item_count;
  if (b.n > db->header.class_count) {
    // A name that is no class is the likelier slip: it is named, with the classes there are.
    for (const HostListItem* item = b.classes->first_item; item != nullptr; item = item->next) {
      const ClassDescriptor* d =
          item->is_character() ? find_class_descriptor(b.model, item->text(), item->text_length(), nullptr)
                               : nullptr;
      if (item->is_character() && (d == nullptr || d->class_record == nullptr)) {
        log_unknown_class(b.model,
                          std::string_view(item->text(), static_cast<std::size_t>(item->text_length())));
        return -1;
      }
    }
    ypmlog(msg146::kTooManyClasses, "_MAKE_TABLE_", db->header.class_count);
    return -1;
  }
  b.where = args.list(3);
  return 0;
}

// The class names, upper case, each a known class named once, with its values loaded.
int resolve_table_classes(MakeTableBuild& b) {
  int32_t i = 0;
  for (HostListItem* item = b.classes->first_item; item != nullptr; item = item->next, ++i) {
    if (!item->is_character()) {
      ypmlog(msg584::kBadClassList, "_MAKE_TABLE_");
      return -1;
    }
    char* field = b.names + 8 * i;
    vzstmov(field, 8, item->text(), std::min(item->text_length(), 8));
    vztxxlt(field, 8, 'U');
    ClassDescriptor* d = find_class_descriptor(b.model, field, 8, nullptr);
    if (d == nullptr || d->class_record == nullptr) {
      log_unknown_class(b.model, std::string_view(field, 8));
      return -1;
    }
    for (int32_t j = 0; j < i; ++j) {
      if (std::memcmp(b.names + 8 * j, field, 8) == 0) {
        ypmlog(msg584::kClassRepeated, host_trim(field, 8));
        return -1;
      }
    }
    if (load_class_values(b.model, b.context, d) != 0) return -1;
  }
  return 0;
}

// The table's cells, restricted by the WHERE list. False with the status the method returns
// (after fail) when there are none.
bool query_table_cells(MakeTableBuild& b, int* status) {
  if (b.where != nullptr && b.where->item_count > 0) {
    *status = build_where_selection(b.model, b.context, b.where, &b.selection);
    if (*status != 0) return false;
  }
  *status = query_cells(b.model->database, b.n, b.names, b.selection, &b.cell_set, 1);
  switch (*status) {
    case 0:
      return true;
    case kZellNoMemory:
      *status = send_handle_error(b.object, b.context, MessageId{}, -1);
      break;
    case kZellReadFailed:
      *status = send_handle_error(b.object, b.context, MessageId{}, -3);
      break;
    case kZellNoCell:
      *status = send_handle_error(b.object, b.context, MessageId{}, -4);
      break;
    case -1:
      break;
    default:
      yprlog(*status);
      break;
  }
  return false;
}

// The TableRecord over the cells, named as asked or by the next generated name, and current.
int make_table_record(MakeTableBuild& b) {
  ZellModelRecord* model = b.model;
  void* block = ymalloc(model->pool, sizeof(TableRecord), kYmZero);
  if (block == nullptr) return out_of_memory();
  TableRecord* table = new (block) TableRecord();
  b.table = table;
  if (b.no_totals) table->flags |= kTableNoTotals;
  if (b.named) {
    table_name_key(b.given.data(), static_cast<int32_t>(b.given.size()), table->name);
  } else {
    char generated[32];
    if (b.building_expansion) {
      std::snprintf(generated, sizeof generated, "EXPTB%ld", static_cast<long>(++model->expansion_counter));
      table->flags |= kTableExpansion;
    } else {
      std::snprintf(generated, sizeof generated, "SUBTB%ld", static_cast<long>(++model->subtable_counter));
    }
    vzstmov(table->name, 8, generated, std::min<int>(static_cast<int>(std::strlen(generated)), 8));
  }
  table->class_names = b.names;
  table->selection = b.selection;
  table->where_count = b.where != nullptr ? b.where->item_count : 0;
  table->cells = b.cell_set;
  model->current_table = table;
  if (b.cell_set->class_count == 0) {
    ypmlog(msg584::kBadClassList, "_MAKE_TABLE_");
    return -1;
  }
  return 0;
}

// The WHERE list and the class list as given, filed in the table's list form.
void file_request_lists(MakeTableBuild& b) {
  HostListRecord* own = table_list(b.object, b.table);
  if (own == nullptr) return;
  HostListRecord* copy = nullptr;
  int32_t copy_id = host_list_create(&copy, nullptr, 'L');
  if (copy_id != 0) {
    if (b.where != nullptr) host_list_copy(b.where, kListWithSublists | kListCopyAppend, copy_id, nullptr);
    for (HostListItem* it = copy->first_item; it != nullptr; it = it->next)
      if (it->type == 'L') name_items_value_n(host_list_record(it->sublist));
    host_list_insert_sublist(own, copy_id, -1, "WHERELIST", 9);
  }
  int32_t class_copy = host_list_create(&copy, nullptr, 'L');
  if (class_copy != 0) {
    host_list_copy(b.classes, kListWithSublists | kListCopyAppend, class_copy, nullptr);
    name_items_value_n(copy);
    host_list_insert_sublist(own, class_copy, -1, "CLASSLIST", 9);
  }
}

// The table joins the model's tables (an expansion its expansion tables) and stays current when
// asked.
void link_table(MakeTableBuild& b) {
  ZellModelRecord* model = b.model;
  TableRecord* table = b.table;
  if (!b.make_current)
    model->current_table = b.remembered;
  else
    set_current_table_item(model);
  if (b.building_expansion) {
    table->next = model->expansion_tables;
    model->expansion_tables = table;
    table->parent_table = b.remembered;
  } else {
    table->next = model->tables;
    model->tables = table;
  }
}

}  // namespace

int zell_make_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1,
                    {Arg::kList, Arg::kText, Arg::kList, Arg::kCharacter, Arg::kCharacter});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_MAKE_TABLE_") != 0) return -1;
  MakeTableBuild b;
  b.model = model;
  b.object = object;
  b.context = method.call.context();
  if (read_make_table_request(method.args, b) != 0) return -1;
  b.names = static_cast<char*>(ymalloc(model->pool, static_cast<std::size_t>(b.n) * 8, 0));
  if (b.names == nullptr) return out_of_memory();
  b.remembered = model->current_table;
  if (resolve_table_classes(b) != 0) return b.fail(-1);
  if (int status = 0; !query_table_cells(b, &status)) return b.fail(status);
  if (b.cell_set == nullptr) {
    ymfree(b.names);
    free_selection(model, b.selection);
  } else {
    if (int rc = make_table_record(b); rc != 0) return b.fail(rc);
    if (int rc = register_table(model, method.call.context(), b.remembered); rc != 0) return b.fail(rc);
    if (b.where != nullptr) clear_where_totals(model);
    if (int rc = add_computed_value_cells(model, method.call.context(), b.table); rc != 0) return b.fail(rc);
    file_request_lists(b);
    link_table(b);
  }
  if (b.make_current && model->current_table != nullptr) {
    refresh_class_order_item(model, object, method.call.context());
    mark_table_axes_dirty(model);
    inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  }
  return 0;
}

void free_index_tuple(ZellModelRecord*, int32_t* array, int32_t) {
  ymfree(array);
}

int free_table_cells(ZellModelRecord*, TableRecord* table) {
  if (table->cells != nullptr) free_cell_set(table->cells);
  table->cells = nullptr;
  table->entries = nullptr;
  table->row_tree = table->column_tree = nullptr;
  table->row_statistic_tree = table->column_statistic_tree = nullptr;
  table->free_nodes = nullptr;
  table->free_levels = nullptr;
  table->node_blocks = table->level_blocks = AxisBlocks();
  table->row_sizes = table->column_sizes = nullptr;
  table->free_sizes = nullptr;
  return 0;
}

void free_table_record(ZellModelRecord* model, TableRecord* table) {
  if (table == nullptr) return;
  // The entries stand in the cell set's pool: their arrays go first.
  for (int32_t j = 0; table->cells != nullptr && table->entries != nullptr && j < table->entry_count; ++j) {
    TableClassEntry& e = table->entries[j];
    ymfree(e.displayed_values);
    ymfree(e.perm_subset);
    ymfree(e.subset);
  }
  free_table_cells(model, table);
  free_selection(model, table->selection);
  ymfree(table->class_names);
  ymfree(table->kept_expansions);
  table->~TableRecord();
  ymfree(table);
}

void delete_all_tables(ZellModelRecord* model, CallContext* context) {
  while (TableRecord* table = model->tables) {
    model->tables = table->next;
    while (table->explodes != nullptr) remove_explode(model, table, table->explodes, context);
    remove_expansion_tables(model, table, table->row_tree, false);
    remove_table_list(model->object, table);
    free_table_cells(model, table);
  }
  model->current_table = nullptr;
  model->expansion_tables = nullptr;
  set_current_table_item(model);
}

int zell_delete_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (model->database == nullptr) {
    log_table_not_made(model, "_DELETE_TABLE_");
    return -1;
  }
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const bool all = name.size() == 5 && strncasecmp(name.data(), "_ALL_", 5) == 0;
  // With no table left (none made yet, or every one deleted) the name is simply not there.
  if (model->tables == nullptr && all) {
    ypmlog(voq::msg583::kNoTableToDelete);
    return -1;
  }
  char key[8];
  table_name_key(name.data(), static_cast<int32_t>(name.size()), key);
  TableRecord* before = model->current_table;
  bool deleted = false;
  for (TableRecord** link = &model->tables; *link != nullptr;) {
    TableRecord* table = *link;
    if (!all && std::memcmp(table->name, key, 8) != 0) {
      link = &table->next;
      continue;
    }
    *link = table->next;
    while (table->explodes != nullptr) remove_explode(model, table, table->explodes, method.call.context());
    remove_expansion_tables(model, table, table->row_tree, false);
    remove_table_list(object, table);
    free_table_cells(model, table);
    deleted = true;
  }
  if (!deleted) {
    const std::string text = host_trim(name);
    ypmlog(msg146::kTableNotFound, static_cast<int>(text.size()), text);
    return -1;
  }
  model->current_table = model->tables;
  int status = 0;
  if (model->current_table != before || before == nullptr) {
    status = register_table(model, method.call.context(), nullptr);
    set_current_table_item(model);
    mark_table_axes_dirty(model);
    inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  }
  return status;
}

}  // namespace voq::cube

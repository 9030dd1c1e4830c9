// Finding tables and their classes, and the current table: _TABLE_EXIST_, _SET_TABLE_, the
// display order of a table's classes and the current table's list items. Tables are made and freed
// in tables.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cube/object/zell_method.h"
#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

void mark_dirty(TableRecord* table) {
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
}

}  // namespace

void table_name_key(const char* name, int32_t length, char out[8]) {
  const int stripped = name != nullptr ? vzstrip(name, length) : 0;
  vzstmov(out, 8, name, std::min(stripped, 8));
  vztxxlt(out, 8, 'U');
}

HostListRecord* tables_list(HostObject* object) {
  int32_t id = 0;
  if (host_list_get_named_sublist(object, "TABLES", 6, 1, 1, &id) != 0) return nullptr;
  return host_list_record(id);
}

int send_to_self(ZellModelRecord* model, CallContext* context, const char* method) {
  CallContext block;
  block.count = 2;
  block.environment = context != nullptr ? context->environment : nullptr;
  return host_method_send(host_current_task(), model->environment, model->object, kSendByName, method,
                          static_cast<int32_t>(std::strlen(method)), &block);
}

void rebuild_displayed_classes(TableRecord* table) {
  // The order shown now, with the place of the first column class marked.
  constexpr int32_t kColumnsStart = -1;
  std::vector<int32_t> order;
  for (int32_t p = 0; p < table->displayed_count; ++p) {
    if (p == table->row_class_count) order.push_back(kColumnsStart);
    order.push_back(table->display_order[p]);
  }
  if (table->row_class_count >= table->displayed_count) order.push_back(kColumnsStart);
  const auto shown = [&](int32_t j) {
    const TableClassEntry& e = table->entries[j];
    return e.displayed_count >= 2 || (e.flags & kEntryForced) != 0;
  };
  // A class newly shown goes where the entry order puts it among the classes shown: before the first
  // of them that follows it in entry order (on the rows when that one is the first column class), or
  // after the last one (on the rows when no class stands on the columns). An explode's sub-table
  // shows the parent's column classes as its columns: a class newly shown there goes onto its rows,
  // after its own classes.
  for (int32_t j = 0; j < table->entry_count; ++j) {
    if (!shown(j) || std::find(order.begin(), order.end(), j) != order.end()) continue;
    auto at = std::find(order.begin(), order.end(), kColumnsStart);
    if ((table->flags & kTableExplode) == 0) {
      at = std::find_if(order.begin(), order.end(), [&](int32_t k) { return k > j; });
      if (at != order.begin() && *(at - 1) == kColumnsStart) --at;
    }
    order.insert(at, j);
  }
  // Classes that show fewer than two values and are not forced leave the display; the first column
  // class left out hands its place to the next class shown after it.
  for (int32_t j = 0; j < table->entry_count; ++j) {
    TableClassEntry* e = &table->entries[j];
    if (shown(j))
      e->flags &= ~kEntryNotDisplayed;
    else if (e->displayed_count == 1)
      e->flags |= kEntryNotDisplayed;
  }
  int32_t count = 0;
  int32_t rows = 0;
  for (const int32_t j : order) {
    if (j == kColumnsStart)
      rows = count;
    else if (shown(j))
      table->display_order[count++] = j;
  }
  table->displayed_count = count;
  table->row_class_count = rows;
}

TableRecord* find_table(ZellModelRecord* model, const char* name, int32_t length) {
  char key[8];
  table_name_key(name, length, key);
  for (TableRecord* t = model->tables; t != nullptr; t = t->next)
    if (std::memcmp(t->name, key, 8) == 0) return t;
  return nullptr;
}

TableClassEntry* find_class_in_table(TableRecord* table, const char* name, int32_t length, int32_t* index,
                                     bool displayed_only) {
  const int stripped = name != nullptr ? vzstrip(name, length) : 0;
  if (stripped >= 9) return nullptr;
  if (index != nullptr) *index = -1;
  if (table == nullptr || table->entries == nullptr) return nullptr;
  char key[8];
  vzstmov(key, 8, name, stripped);
  vztxxlt(key, 8, 'U');
  if (!displayed_only) {
    for (int32_t j = 0; j < table->entry_count; ++j) {
      if (std::memcmp(table->entries[j].name, key, 8) == 0) {
        if (index != nullptr) *index = j;
        return &table->entries[j];
      }
    }
  } else {
    for (int32_t p = 0; p < table->displayed_count; ++p) {
      TableClassEntry* e = displayed_entry(table, p);
      if (std::memcmp(e->name, key, 8) == 0) {
        if (index != nullptr) *index = p;
        return e;
      }
    }
  }
  return nullptr;
}

TableClassEntry* find_table_class(ZellModelRecord* model, const char* name, int32_t length, int32_t* index,
                                  bool displayed_only) {
  return find_class_in_table(model->current_table, name, length, index, displayed_only);
}

void refresh_class_order_item(ZellModelRecord* model, HostObject* object, CallContext* context) {
  TableRecord* table = model->current_table;
  if (table == nullptr) return;
  HostListRecord* own = host_list_record(table->list_id);
  if (own == nullptr) return;
  int32_t id = 0;
  if (host_list_get_named_sublist(own, "CLASS_ORDER", 11, 1, 1, &id) != 0) {
    if (new_list(&id) == nullptr) return;
    host_list_insert_sublist(own, id, -1, "CLASS_ORDER", 11);
  }
  CallContext block;
  block.count = 3;
  block.environment = context != nullptr ? context->environment : nullptr;
  double number = id;
  uint8_t status = 0;
  host_method_send(host_current_task(), model->environment, object, kSendByName, "_GET_CLASS_ORDER_", 17,
                   &block, kGroupNumber, &number, &status);
}

void refresh_class_list_item(ZellModelRecord* model, TableClassEntry* entry, const char* item,
                             int32_t item_length, const char* method, HostObject* object,
                             CallContext* context) {
  HostListRecord* list = host_list_record(entry->list_id);
  if (list == nullptr) return;
  int32_t id = 0;
  host_list_get_named_sublist(list, item, item_length, 1, 1, &id);
  CallContext block;
  block.count = 4;
  block.environment = context != nullptr ? context->environment : nullptr;
  double number = id;
  uint8_t status1 = 0, status2 = 0;
  host_method_send(host_current_task(), model->environment, object, kSendByName, method,
                   static_cast<int32_t>(std::strlen(method)), &block, kGroupText, entry->name, 8, &status1,
                   kGroupNumber, &number, &status2);
}

void mark_table_axes_dirty(ZellModelRecord* model) {
  if (model->current_table != nullptr) mark_dirty(model->current_table);
}

int zell_table_exist(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_TABLE_EXIST_") != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const bool found = name.empty()
                         ? model->current_table != nullptr
                         : find_table(model, name.data(), static_cast<int32_t>(name.size())) != nullptr;
  method.args.set_text(2, found ? "Y" : "N");
  return 0;
}

int zell_set_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_SET_TABLE_") != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  TableRecord* table =
      name.empty() ? model->current_table : find_table(model, name.data(), static_cast<int32_t>(name.size()));
  if (table == nullptr) {
    const std::string text = host_trim(name);
    ypmlog(msg584::kTableUnknown, static_cast<int>(text.size()), text);
    return -1;
  }
  model->current_table = table;
  host_list_set_named_char(object, table->name, 8, "CURRENT_TABLE", 13);
  refresh_class_order_item(model, object, method.call.context());
  mark_dirty(table);
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

}  // namespace voq::cube

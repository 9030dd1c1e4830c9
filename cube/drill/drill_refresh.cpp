// Drill rows are kept figures. An expansion's cells and an explode's breakdown are computed when
// they are made, from what the parent table shows then: the page (the displayed values of the
// classes held off the axes), the WHERE list, the column classes with their order, display status,
// subsets and values, totals, renamed values, computed class values and the program, the model's
// multiplier and format, the detail data set. So that a table shows what a new object given the
// final settings would show, whatever came before:
//
//   fresh --a method that may change a setting (mark_drill_state_stale)--> stale
//   stale --ensure_table_axes (refresh_drill_state)--> refreshing --> fresh
//
// The method table marks the model's tables stale after every such method: one place, whichever
// setting changed. A refresh takes the requests of the table's expansions (its EXPTABLE entries)
// and explodes (their EXPLODE_ items and the data set named), takes them away, rebuilds the rows
// and makes them again with _EXPAND_ and _EXPLODE_, outer expansions first, oldest explode first.
// An expansion whose row is gone is dropped, as a rebuild drops it; an explode whose row is gone
// waits for it as before. An explode keeps its name, so that the addresses naming it still find
// it, and takes what was set on it alone through that name (explode_settings.h). The
// entries shown hidden are shown while the drill rows are made again (records in an expansion or an
// explode go with it; a hidden row keeps its explode) and hidden again afterwards.
// The methods the refresh sends mark nothing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cube/drill/drill_state.h"
#include "cube/drill/explode_settings.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// The table's list of saved explodes that wait for their row (a saved model replayed).
constexpr const char* kWaitingItem = "EXPLODE_WAITING";

std::string named_text(HostListRecord* list, const char* name, const char* fallback) {
  const char* text = nullptr;
  int32_t length = 0;
  if (list == nullptr ||
      host_list_get_named_char(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text, &length) !=
          0 ||
      text == nullptr || length <= 0)
    return fallback;
  return std::string(text, static_cast<std::size_t>(length));
}

// A copy of a request's list, deleted with the request.
std::unique_ptr<ScratchList> copy_of(HostListRecord* source) {
  auto copy = std::make_unique<ScratchList>();
  if (copy->id != 0 && source != nullptr)
    host_list_copy(source, kListWithSublists | kListCopyAppend, copy->id, nullptr);
  return copy;
}

struct HiddenRequest {
  int axis = 1;
  std::unique_ptr<ScratchList> address;
};

struct ExpansionRequest {
  std::unique_ptr<ScratchList> address;  // the row's class address
  std::unique_ptr<ScratchList> into;     // the classes drilled into
  std::string totals;
};

struct ExplodeRequest {
  std::unique_ptr<ScratchList> address;
  std::unique_ptr<ScratchList> classes;
  std::unique_ptr<ExplodeSettings> settings;  // what was set on the explode alone
  std::string position, summary, totals, data_set;
  char name[8] = {};
};

// Whether two class addresses name the same classes with the same values, in the same order.
bool same_address(const HostListRecord* a, const HostListRecord* b) {
  if (a == nullptr || b == nullptr || a->item_count != b->item_count) return false;
  for (const HostListItem *i = a->first_item, *j = b->first_item; i != nullptr && j != nullptr;
       i = i->next, j = j->next) {
    if (i->type != j->type || host_trim(i->name) != host_trim(j->name)) return false;
    if (i->is_character() && host_trim(i->text(), i->text_length()) != host_trim(j->text(), j->text_length()))
      return false;
  }
  return true;
}

std::vector<ExpansionRequest> expansion_requests(TableRecord* table) {
  std::vector<ExpansionRequest> out;
  HostListRecord* list = named_sublist(host_list_record(table->list_id), "EXPTABLE");
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    HostListRecord* entry = i->type == 'L' ? host_list_record(i->sublist) : nullptr;
    HostListRecord* address = named_sublist(entry, "CLSLIST");
    HostListRecord* into = named_sublist(entry, "EXPLIST");
    if (address == nullptr || into == nullptr) continue;
    out.push_back({copy_of(address), copy_of(into), named_text(entry, "EXPTOT", "Y").substr(0, 1)});
  }
  // One request per row address: the newest record of an address is the one made again.
  for (std::size_t k = 0; k < out.size(); ++k)
    for (std::size_t m = k + 1; m < out.size();)
      if (same_address(out[k].address->record, out[m].address->record)) {
        out[k] = std::move(out[m]);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(m));
      } else {
        ++m;
      }
  // An expansion inside another one names the outer row's classes too: the outer ones first.
  std::stable_sort(out.begin(), out.end(), [](const ExpansionRequest& a, const ExpansionRequest& b) {
    return a.address->record->item_count < b.address->record->item_count;
  });
  return out;
}

// The explodes shown now; one whose row is gone waits for it as it is.
std::vector<ExplodeRequest> explode_requests(TableRecord* table) {
  std::vector<ExplodeRequest> out;
  for (ExplodeRecord* e = table->explodes; e != nullptr; e = e->next) {
    HostObject* sub = e->sub_object;
    if (sub == nullptr || e->node == nullptr) continue;
    ExplodeRequest r;
    r.address = copy_of(named_sublist(sub, "EXPLODE_ADDRESS"));
    r.classes = copy_of(named_sublist(sub, "EXPLODE_CLASSES"));
    r.settings = take_explode_settings(e);
    r.position = named_text(sub, "EXPLODE_AFTER", "A").substr(0, 1);
    r.summary = named_text(sub, "EXPLODE_SUMMARY", "N").substr(0, 1);
    r.totals = named_text(sub, "EXPLODE_WTOTALS", "Y").substr(0, 1);
    if (e->data_set != nullptr) r.data_set.assign(e->data_set, static_cast<std::size_t>(e->data_set_length));
    std::memcpy(r.name, e->name, 8);
    out.push_back(std::move(r));
  }
  std::reverse(out.begin(), out.end());  // oldest first, as they were made
  return out;
}

// Whether the address names an entry of the table's rows (axis 1) or columns (2) now, without
// messages.
bool entry_exists(ZellModelRecord* model, TableRecord* table, CallContext* context, int axis,
                  HostListRecord* address) {
  PathHolder row, column;
  AxisNode* node = nullptr;
  if (class_address_paths({.model = model,
                           .table = table,
                           .context = context,
                           .address = address,
                           .columns_allowed = axis == 2,
                           .log = false},
                          &row, &column) < 1)
    return false;
  const PathHolder& path = axis == 1 ? row : column;
  return path.length > 0 &&
         find_axis_node(table, axis, path.path, path.length, &node, nullptr, nullptr, nullptr) == 0 &&
         node != nullptr;
}

bool row_exists(ZellModelRecord* model, TableRecord* table, CallContext* context, HostListRecord* address) {
  return entry_exists(model, table, context, 1, address);
}

// The address lists of the entries shown hidden now: records of the table, of its expansions and of
// the explodes shown.
std::set<int32_t> shown_hidden_lists(ZellModelRecord* model, TableRecord* table) {
  std::set<int32_t> out;
  auto add = [&](const TableRecord* t) {
    for (const HiddenRecord* chain : {t->hidden_rows, t->hidden_columns})
      for (const HiddenRecord* r = chain; r != nullptr; r = r->next)
        if (r->node != nullptr && r->address_list != nullptr) out.insert(r->address_list->id);
  };
  add(table);
  for (const TableRecord* t = model->expansion_tables; t != nullptr; t = t->next) add(t);
  for (const ExplodeRecord* e = table->explodes; e != nullptr; e = e->next)
    if (e->node != nullptr && e->sub_model != nullptr && e->sub_model->current_table != nullptr)
      add(e->sub_model->current_table);
  return out;
}

// The entries shown hidden now, in the order they were hidden. Each is shown again (newest first):
// a record kept in an expansion or an explode goes with the drill rows, and a hidden row's drill
// rows are made again beside it.
std::vector<HiddenRequest> take_hidden_entries(ZellModelRecord* model, TableRecord* table) {
  const std::set<int32_t> shown = shown_hidden_lists(model, table);
  std::vector<HiddenRequest> out;
  for (int axis = 1; axis <= 2; ++axis) {
    HostListRecord* list = host_list_record(axis == 1 ? table->hide_row_list : table->hide_col_list);
    for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next)
      if (i->type == 'L' && shown.count(i->sublist) != 0)
        out.push_back({axis, copy_of(host_list_record(i->sublist))});
  }
  for (auto r = out.rbegin(); r != out.rend(); ++r) {
    std::vector<HostCallArgument> args = {HostCallArgument::num(r->address->id)};
    host_call_method(model->object, r->axis == 1 ? "_UNHIDE_ROW_" : "_UNHIDE_COLUMN_", args);
  }
  return out;
}

void hide_again(ZellModelRecord* model, TableRecord* table, CallContext* context,
                std::vector<HiddenRequest>& requests) {
  for (HiddenRequest& r : requests) {
    if (ensure_table_axes(model, table, 0, context) != 0) return;
    if (!entry_exists(model, table, context, r.axis, r.address->record)) continue;
    std::vector<HostCallArgument> args = {HostCallArgument::num(r.address->id)};
    host_call_method(model->object, r.axis == 1 ? "_HIDE_ROW_" : "_HIDE_COLUMN_", args);
  }
}

// The explode just made takes the name the request had: its record, its sub-table and its item of
// the table's __EXPLODE__ list.
void keep_explode_name(TableRecord* table, ExplodeRecord* made, const char* name) {
  HostListRecord* list = host_list_record(table->explode_list);
  int32_t position = 1;
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr;
       i = i->next, ++position) {
    if (i->type != 'L' || made->sub_object == nullptr || i->sublist != made->sub_object->number) continue;
    host_list_get_item_name(list, position, nullptr, name, vzstrip(name, 8));
    break;
  }
  std::memcpy(made->name, name, 8);
  if (made->sub_model != nullptr && made->sub_model->current_table != nullptr)
    std::memcpy(made->sub_model->current_table->name, name, 8);
}

void remake_expansions(ZellModelRecord* model, TableRecord* table, CallContext* context,
                       std::vector<ExpansionRequest>& requests) {
  for (ExpansionRequest& r : requests) {
    if (ensure_table_axes(model, table, 0, context) != 0) return;
    if (!row_exists(model, table, context, r.address->record)) continue;
    std::vector<HostCallArgument> args = {HostCallArgument::num(r.address->id),
                                          HostCallArgument::num(r.into->id), HostCallArgument::str(r.totals)};
    host_call_method(model->object, "_EXPAND_", args);
  }
}

void remake_explodes(ZellModelRecord* model, TableRecord* table, CallContext* context,
                     std::vector<ExplodeRequest>& requests) {
  for (ExplodeRequest& r : requests) {
    if (ensure_table_axes(model, table, 0, context) != 0) return;
    if (!row_exists(model, table, context, r.address->record)) continue;
    const ExplodeRecord* newest = table->explodes;
    std::vector<HostCallArgument> args = {HostCallArgument::num(r.address->id),
                                          HostCallArgument::num(r.classes->id),
                                          HostCallArgument::str(r.position),
                                          HostCallArgument::str(r.summary),
                                          HostCallArgument::str(r.totals),
                                          HostCallArgument::str(r.data_set),
                                          HostCallArgument::str("")};
    if (host_call_method(model->object, "_EXPLODE_", args) == 0 && table->explodes != nullptr &&
        table->explodes != newest) {
      keep_explode_name(table, table->explodes, r.name);
      apply_explode_settings(model, table, table->explodes, std::move(r.settings));
    }
  }
}

}  // namespace

void mark_drill_state_stale(HostObject* object) {
  auto* model = static_cast<ZellModelRecord*>(host_object_instance(object));
  if (model == nullptr || (model->flags & (kModelRefreshingDrill | kModelBuildingExpansion)) != 0) return;
  for (TableRecord* t = model->tables; t != nullptr; t = t->next) t->flags |= kTableDrillStale;
}

bool explode_row_shown(ZellModelRecord* model, TableRecord* table, HostListRecord* address) {
  if (ensure_table_axes(model, table, 0, nullptr) != 0) return false;
  // The address names a value of every row class and nothing else, as the explode's record does: an
  // explode waits while its classes do not make up the rows (one held off them since), as in the
  // model it was saved from.
  int32_t items = 0;
  for (HostListItem* i = address != nullptr ? address->first_item : nullptr; i != nullptr;
       i = i->next, ++items) {
    const std::string cls = host_trim(i->name);
    int32_t position = -1;
    if (find_class_in_table(table, cls.data(), static_cast<int32_t>(cls.size()), &position, true) ==
            nullptr ||
        position >= row_class_total(table))
      return false;
  }
  if (items != row_class_total(table)) return false;
  // A leaf row, not drilled already (an expansion made on the row later keeps the explode waiting).
  PathHolder row, column;
  AxisNode* node = nullptr;
  return class_address_paths({.model = model, .table = table, .address = address, .log = false}, &row,
                             &column) >= 1 &&
         row.length > 0 &&
         find_axis_node(table, 1, row.path, row.length, &node, nullptr, nullptr, nullptr) == 0 &&
         node != nullptr && node->child == nullptr;
}

void mark_waiting_explodes_stale(HostObject* object) {
  auto* model = static_cast<ZellModelRecord*>(host_object_instance(object));
  if (model == nullptr || (model->flags & (kModelRefreshingDrill | kModelBuildingExpansion)) != 0) return;
  for (TableRecord* t = model->tables; t != nullptr; t = t->next)
    if (const HostListRecord* w = named_sublist(host_list_record(t->list_id), kWaitingItem);
        w != nullptr && w->item_count > 0)
      t->flags |= kTableDrillStale;
}

void keep_explode_waiting(TableRecord* table, HostListRecord* entry, std::string_view name) {
  HostListRecord* own = host_list_record(table->list_id);
  if (own == nullptr) return;
  HostListRecord* waiting = named_sublist(own, kWaitingItem);
  if (waiting == nullptr) {
    int32_t id = 0;
    if ((waiting = new_list(&id)) == nullptr) return;
    host_list_insert_sublist(own, id, -1, kWaitingItem, static_cast<int32_t>(std::strlen(kWaitingItem)));
  }
  HostListRecord* copy = nullptr;
  const int32_t id = host_list_create(&copy, nullptr, 'L');
  if (id == 0) return;
  host_list_copy(entry, kListWithSublists | kListCopyAppend, id, nullptr);
  host_list_insert_sublist(waiting, id, -1, name.data(), static_cast<int32_t>(name.size()));
}

namespace {

// Makes the saved explodes that wait for their row and whose row the table shows now; each one made
// leaves the waiting list.
void make_waiting_explodes(ZellModelRecord* model, TableRecord* table) {
  HostListRecord* waiting = named_sublist(host_list_record(table->list_id), kWaitingItem);
  for (int32_t position = 1; waiting != nullptr && position <= waiting->item_count;) {
    HostListItem* item = waiting->first_item;
    for (int32_t k = 1; k < position && item != nullptr; ++k) item = item->next;
    HostListRecord* entry = item != nullptr && item->type == 'L' ? host_list_record(item->sublist) : nullptr;
    if (entry == nullptr || make_saved_explode(model, table, entry) == 1) {
      ++position;
      continue;
    }
    host_list_delete_item(waiting, position);  // made, or not to be made
  }
}

}  // namespace

int refresh_drill_state(ZellModelRecord* model, TableRecord* table, CallContext* context) {
  table->flags &= ~kTableDrillStale;
  const HostListRecord* waiting = named_sublist(host_list_record(table->list_id), kWaitingItem);
  if (table->explodes == nullptr && model->expansion_tables == nullptr &&
      (waiting == nullptr || waiting->item_count == 0))
    return 0;
  model->flags |= kModelRefreshingDrill;
  TableRecord* saved = model->current_table;
  // A current expansion may be one this refresh frees: it is found again by its name, or the table
  // stands in for it.
  const std::string saved_expansion =
      saved != nullptr && (saved->flags & kTableExpansion) != 0 ? expansion_id(saved) : std::string();
  model->current_table = table;
  // The rows as the settings give them now, with the drill rows made before hung in again.
  int status = ensure_table_axes(model, table, 0, context);
  std::vector<ExpansionRequest> expansions = expansion_requests(table);
  std::vector<ExplodeRequest> explodes = explode_requests(table);
  if (status == 0 && (!expansions.empty() || !explodes.empty())) {
    std::vector<HiddenRequest> hidden = take_hidden_entries(model, table);
    for (ExplodeRecord* e = table->explodes; e != nullptr;) {
      ExplodeRecord* next = e->next;
      if (e->node != nullptr) remove_explode(model, table, e, context);
      e = next;
    }
    status = remove_expansion_tables(model, table, table->row_tree, false);
    if (status == 0) drop_listed_expansions(model, table);
    table->flags |= kTableRowsDirty | kTableColumnsDirty;
    if (status == 0) {
      remake_expansions(model, table, context, expansions);
      remake_explodes(model, table, context, explodes);
      hide_again(model, table, context, hidden);
      status = ensure_table_axes(model, table, 0, context);
    }
  }
  if (status == 0 && waiting != nullptr && waiting->item_count > 0) {
    make_waiting_explodes(model, table);
    status = ensure_table_axes(model, table, 0, context);
  }
  if (!saved_expansion.empty()) {
    saved = table;
    for (TableRecord* t = model->expansion_tables; t != nullptr; t = t->next)
      if (expansion_id(t) == saved_expansion) saved = t;
  }
  model->current_table = saved;
  model->flags &= ~kModelRefreshingDrill;
  return status;
}

}  // namespace voq::cube

// Explodes on the parent table: hanging a breakdown beside its row, finding its row again after a
// rebuild, taking it away (_IMPLODE_) and moving it between after and before its row
// (_CHANGE_EXPLODE_POSITION_). Making one is explode.cpp.
//
// State kept here, per table: the chain of ExplodeRecords (`explodes`, newest first) and the
// __EXPLODE__ list with one item per named record. Invariants:
//   1. An exploded node (kNodeExploded) holds the row tree of its record's sub-table in
//      `explode_tree`, and stands beside it in its level's visible nodes.
//   2. A record whose row is gone after a rebuild keeps its class address and has no node until the
//      row comes back.
//   3. Removing a record unlinks it, deletes its __EXPLODE__ item by its whole name, unmarks its row
//      when the row still shows its sub-table, and ends its sub-object.
#include <string>
#include <string_view>

#include "cube/drill/drill_state.h"
#include "cube/drill/explode_settings.h"
#include "cube/object/zell_method.h"
#include "cube/table/class_methods.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

void delete_explode_item(TableRecord* table, const char* name8) {
  HostListRecord* list = host_list_record(table->explode_list);
  if (list == nullptr) return;
  const std::string name = host_trim(name8, 8);
  if (name.empty()) return;  // a record not named yet
  int32_t position = 1;
  for (HostListItem* i = list->first_item; i != nullptr; i = i->next, ++position) {
    if (host_trim(i->name) != name) continue;
    host_list_delete_item(list, position);
    return;
  }
}

void unlink_explode(TableRecord* table, ExplodeRecord* explode) {
  for (ExplodeRecord** link = &table->explodes; *link != nullptr; link = &(*link)->next) {
    if (*link != explode) continue;
    *link = explode->next;
    return;
  }
}

}  // namespace

int attach_explode_node(TableRecord* table, ZellModelRecord* sub_model, AxisNode* node, uint32_t flags,
                        CallContext* context) {
  node->flags |= kNodeExploded;
  if ((flags & kExplodeBefore) != 0)
    node->flags |= kNodeExplodeBefore;
  else
    node->flags &= ~kNodeExplodeBefore;
  TableRecord* sub_table = sub_model->current_table;
  ensure_table_axes(sub_model, sub_table, 0, context);
  node->explode_tree = sub_table != nullptr ? sub_table->row_tree : nullptr;
  return rebuild_visible_nodes(table, node->level);
}

void reapply_explodes(ZellModelRecord*, TableRecord* table, CallContext* context) {
  for (ExplodeRecord* e = table->explodes; e != nullptr; e = e->next) {
    AxisNode* node = find_recorded_node(table, 1, e->class_indexes, e->value_numbers, e->count);
    if (node == nullptr || node->child != nullptr) {
      e->node = nullptr;  // the row is gone: the explode waits for it
      continue;
    }
    e->node = node;
    if ((node->flags & kNodeExploded) == 0 && e->sub_model != nullptr)
      attach_explode_node(table, e->sub_model, node, e->flags, context);
  }
}

void remove_explode(ZellModelRecord*, TableRecord* table, ExplodeRecord* explode, CallContext*) {
  unlink_explode(table, explode);
  // The whole name: TM1 must not take TM12's item.
  delete_explode_item(table, explode->name);
  if (explode->node != nullptr && (explode->node->flags & kNodeExploded) != 0 &&
      explode->sub_model != nullptr && explode->sub_model->current_table != nullptr &&
      explode->node->explode_tree == explode->sub_model->current_table->row_tree) {
    explode->node->flags &= ~(kNodeExploded | kNodeExplodeBefore);
    explode->node->explode_tree = nullptr;
    rebuild_visible_nodes(table, explode->node->level);
  }
  if (explode->sub_object != nullptr) host_object_terminate(explode->sub_object);
  ymfree(explode->class_indexes);
  ymfree(explode->value_numbers);
  ymfree(explode->data_set);
  delete explode->settings;
  ymfree(explode);
}

int zell_implode(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList}, "_IMPLODE_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (int rc = ensure_table_axes(model, table, 0, method.call.context()); rc != 0) return rc;
  PathHolder row;
  if (class_address_paths({.model = model,
                           .table = table,
                           .context = method.call.context(),
                           .method = "_IMPLODE_",
                           .address = method.args.list(1)},
                          &row, nullptr) < 1)
    return send_handle_error(object, method.call.context(), MessageId{}, -99);
  AxisNode* node = nullptr;
  AxisLevel* level = nullptr;
  if (find_axis_node(table, 1, row.path, row.length, &node, &level, nullptr, nullptr) != 0 || node == nullptr)
    return 0;
  if ((node->flags & kNodeExploded) == 0) {
    ypmlog(msg584::kNotExploded);
    return 0;
  }
  AxisLevel* tree = node->explode_tree;
  node->flags &= ~(kNodeExploded | kNodeExplodeBefore);
  node->explode_tree = nullptr;
  for (ExplodeRecord* e = table->explodes; e != nullptr; e = e->next) {
    const bool owned = tree != nullptr ? tree->owner == e->sub_model : e->node == node;
    if (!owned) continue;
    e->node = nullptr;
    remove_explode(model, table, e, method.call.context());
    break;
  }
  rebuild_visible_nodes(table, level);
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

int zell_change_explode_position(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText, Arg::kCharacter}, "_CHANGE_EXPLODE_POSITION_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  const char position = method.args.character(2, 'A');
  const bool before = position == 'B' || position == 'b';
  if (!before && position != 'A' && position != 'a') {
    ypmlog(msg584::kBadPosition, std::string(1, position));
    return -1;
  }
  if (int rc = ensure_table_axes(model, table, 0, method.call.context()); rc != 0) return rc;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  ExplodeRecord* e = find_explode_record(table, name.data(), static_cast<int32_t>(name.size()));
  if (e == nullptr) {
    ypmlog(msg584::kUnknownExplode, host_trim(name));
    return -1;
  }
  if (before)
    e->flags |= kExplodeBefore;
  else
    e->flags &= ~kExplodeBefore;
  if (e->sub_object != nullptr) host_list_set_named_char(e->sub_object, &position, 1, "EXPLODE_AFTER", 13);
  int status = 0;
  if (e->node != nullptr) {
    if (before)
      e->node->flags |= kNodeExplodeBefore;
    else
      e->node->flags &= ~kNodeExplodeBefore;
    status = rebuild_visible_nodes(table, e->node->level);
  }
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return status;
}

}  // namespace voq::cube

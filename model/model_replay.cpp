// _RESTORE_ATTRIBUTES_ and _RESET_TABLE_: a whole table definition put in place at once. The replay
// reads a saved definition list (the model object's own items, or a copy of them) and sends the
// model the methods a user would call to build it; the reset throws the definition away and builds
// the attached database's default table again. Built: both, with every item family of the list.
//
// The replay works on a copy of the definition list with all its sublists, read into a plan of sends
// (replay_plan.cpp) before anything is sent: a definition that is the object's own items (or shares
// their sublists) is read as it was, although the sends clear and refill those items (the attach
// empties the object's DIMENSIONS, RESIZE and HIDE lists whose sublist ids the plan passes on).
//
// Invariants:
//  1. NOUPDATE is set while the sends run and clear when either method ends.
//  2. The replay does not examine the results of what it sends: each method reports for itself.
//     The one exception is the attach: without a table no later step can succeed, so a failed
//     attach ends the replay (result -1). A CELLS entry without an address stops the replay there
//     (583/55, result -1: what came before it stays replayed).
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dimension_layout.h"
#include "grid_index.h"
#include "methods.h"
#include "model_internal.h"
#include "replay_plan.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

// The names a dimension's value names are: LONG, SHORT or ID.
const char* value_naming(const DimensionRecord& d) {
  if (d.short_labels.present() && d.value_names.names == d.short_labels.names) return "SHORT";
  if (d.ids.present() && d.value_names.names == d.ids.names) return "ID";
  return "LONG";
}

// A recorded rename made again, under the names it was made in, where the attached entry still holds
// the old name and not the new one (an entry saved after the rename holds the new name already, and
// a member the entry no longer holds has nothing to rename): then silently passed over.
void replay_rename(ConsolidationModelRecord* model, HostObject* object, const Step& step) {
  const std::string_view dimension = strip(step.arguments[0].text);
  int32_t index = -1;
  DimensionRecord* d =
      find_dimension(model, dimension.data(), static_cast<int32_t>(dimension.size()), &index, 0);
  if (d == nullptr) return;
  const std::string before = value_naming(*d);
  const bool switched = step.text != before;
  const auto set_naming = [&](const std::string& naming) {
    SendArguments arguments{step.arguments[0], HostCallArgument::str(naming)};
    send_method(object, "_SET_DIM_DISPLAY_STATUS_", arguments);
  };
  if (switched) set_naming(step.text);
  std::string old_name = step.arguments[1].text;
  std::string new_name = step.arguments[2].text;
  if (member_of_value(d, old_name) < 0 && value_naming(*d) == std::string_view("LONG")) {
    // Long labels recorded with "." for the fill: indented as this model shows them.
    for (std::string* name : {&old_name, &new_name})
      for (std::size_t k = 0; k < name->size() && (*name)[k] == '.'; ++k) (*name)[k] = d->fill_character;
  }
  if (value_naming(*d) == step.text && member_of_value(d, old_name) >= 0 &&
      member_of_value(d, new_name) < 0) {
    SendArguments arguments{step.arguments[0], HostCallArgument::str(old_name),
                            HostCallArgument::str(new_name)};
    send_method(object, "_SET_DIM_VALUE_", arguments);
  }
  if (switched) set_naming(before);
}

// The whole table's defaults of a reset: no ranges (the RANGE item dropped) and no format.
void table_defaults(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame) {
  SendArguments no_range;
  send_method(object, "_SET_RANGE_", no_range);
  int32_t position = 1;
  for (const HostListItem* i = object->first_item; i != nullptr; i = i->next, ++position) {
    if (i->type != 'L' || item_name(i) != "RANGE") continue;
    const int32_t range = i->sublist;
    host_list_delete_item(object, position);
    host_list_delete_by_id(range, 1, frame.anchor());
    break;
  }
  SendArguments blank{HostCallArgument::str(" ")};
  send_method(object, "_SET_FORMAT_", blank);
  refresh_table_layout(model, object, frame.context());
}

// A reset after a save in place: the entry holds what the save wrote (the computed values as stored
// members) and the trie the model opened does not, so the entry is attached again, with the
// selection and the password of the attach, and the whole table's defaults set.
int reattach_saved_entry(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame) {
  const std::string entry(strip(std::string_view(model->entry_name, sizeof model->entry_name)));
  HostListRecord* selection = nullptr;
  int32_t selection_id = 0;
  if (model->selection_entry_count > 0) {
    selection_id = host_list_create(&selection, frame.anchor(), 'L');
    if (selection == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    for (int32_t e = 0; e < model->selection_entry_count; ++e) {
      const SelectionEntry& s = model->selection_entries[e];
      HostListRecord* names = nullptr;
      const int32_t names_id = host_list_create(&names, frame.anchor(), 'L');
      if (names == nullptr) continue;
      for (int32_t j = 0; j < s.name_count; ++j) {
        const std::string_view name = strip(std::string_view(
            s.member_names + static_cast<int64_t>(j) * kSelectionNameLength, kSelectionNameLength));
        host_list_insert_char(names, name.data(), static_cast<int32_t>(name.size()), -1);
      }
      const std::string_view dimension = strip(std::string_view(s.name, 8));
      host_list_insert_sublist(selection, names_id, -1, dimension.data(),
                               static_cast<int32_t>(dimension.size()));
    }
  }
  const char* kept = model->entry_password;
  std::string password(
      strip(std::string_view(kept, std::find(kept, kept + sizeof model->entry_password, '\0') - kept)));
  SendArguments arguments{HostCallArgument::str(entry), HostCallArgument::num(selection_id),
                          HostCallArgument::str(password)};
  std::fill(password.begin(), password.end(), ' ');
  const int status = send_method(object, "_SET_TABLE_", arguments);
  std::fill(arguments[2].text.begin(), arguments[2].text.end(), ' ');
  if (selection != nullptr) host_list_delete(selection, kListWithSublists, frame.anchor());
  if (status != 0 || model->fdb == nullptr) return -1;
  table_defaults(model, object, frame);
  return 0;
}

}  // namespace

// The definition replayed onto the model; a password that is not blank opens the entry the
// definition names (the password a model attached with, when it attaches its own entry again).
static int replay_definition(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame,
                             HostListRecord* definition, std::string_view password) {
  Plan plan;
  int32_t snapshot = 0;
  if (definition != nullptr) {
    snapshot = host_list_copy(definition, kListWithSublists, 0, frame.anchor());
    if (snapshot == 0) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    make_plan(plan, host_list_record(snapshot, frame.anchor()));
  }
  struct DropSnapshot {
    int32_t id;
    TaskAnchor* anchor;
    ~DropSnapshot() {
      if (id != 0) host_list_delete_by_id(id, kListWithSublists, anchor);
    }
  } drop_snapshot{snapshot, frame.anchor()};

  model->flags |= kModelNoUpdate;
  // Set while the sends run (cleared whichever way the method ends).
  struct Restoring {
    ConsolidationModelRecord* model;
    ~Restoring() { model->restoring_definition = false; }
  } restoring{model};
  model->restoring_definition = true;
  bool stopped = false;  // by a CELLS entry without an address
  for (Step& step : plan.steps) {
    if (step.kind == Step::Kind::kStop) break;
    switch (step.kind) {
      case Step::Kind::kSend:
        send_method(object, step.method, step.arguments);
        break;
      case Step::Kind::kSetTable: {
        HostListRecord* selection = nullptr;
        const int32_t id = host_list_create(&selection, frame.anchor(), 'L');
        if (selection == nullptr) {
          ypmlog(voq::msg146::kOutOfMemory);
          model->flags &= ~kModelNoUpdate;
          return -1;
        }
        bool made = true;
        for (const auto& [name, members] : step.selection) {
          HostListRecord* names = nullptr;
          const int32_t names_id = host_list_create(&names, frame.anchor(), 'L');
          if (names == nullptr) {
            made = false;
            break;
          }
          for (const std::string& member : members)
            host_list_insert_char(names, member.data(), static_cast<int32_t>(member.size()), -1);
          host_list_insert_sublist(selection, names_id, -1, name.data(), static_cast<int32_t>(name.size()));
        }
        if (!made) {
          host_list_delete(selection, kListWithSublists, frame.anchor());
          ypmlog(voq::msg146::kOutOfMemory);
          model->flags &= ~kModelNoUpdate;
          return -1;
        }
        if (selection->item_count > 0 || !password.empty())
          step.arguments.push_back(HostCallArgument::num(selection->item_count > 0 ? id : 0));
        if (!password.empty()) step.arguments.push_back(HostCallArgument::str(std::string(password)));
        model->replaying_definition = true;
        model->replayed_renames = std::move(step.renames);
        model->replayed_fills = std::move(step.fills);
        send_method(object, step.method, step.arguments);
        if (!password.empty())
          std::fill(step.arguments.back().text.begin(), step.arguments.back().text.end(), ' ');
        model->replaying_definition = false;
        model->replayed_renames.clear();
        model->replayed_fills.clear();
        if (HostListRecord* still = host_list_record(id))
          host_list_delete(still, kListWithSublists, frame.anchor());
        if (model->fdb == nullptr) {
          // Every later step needs the table: one message instead of a failure for each of them.
          ypmlog(voq::msg583::kReplayNotAttached, step.arguments[0].text);
          model->flags &= ~kModelNoUpdate;
          refresh_table_layout(model, object, frame.context());
          return -1;
        }
        break;
      }
      case Step::Kind::kRename:
        replay_rename(model, object, step);
        break;
      case Step::Kind::kAddedMembers: {
        // The stored members made computed: found by ID, or by the label an FDB stores; one the entry
        // no longer holds is left out with a warning, as a member of a list is.
        int32_t index = -1;
        DimensionRecord* d =
            find_dimension(model, step.text.data(), static_cast<int32_t>(step.text.size()), &index, 0);
        if (d == nullptr) break;
        bool changed = false;
        for (const auto& [kind, names] : step.selection)
          for (const std::string& name : names) {
            const int32_t m = added_member_named(d, name, kind == "ID");
            if (m < 0) {
              ypmlog(voq::msg583::kReplayMemberLeftOut, name, std::string_view(d->name, 8),
                     strip(std::string_view(model->entry_name, sizeof model->entry_name)));
              continue;
            }
            if (member_is_computed(d, m) || member_is_summary(d, m)) continue;
            if (make_member_computed(model, d, m) != 0) {
              ypmlog(voq::msg146::kOutOfMemory);
              break;
            }
            changed = true;
          }
        if (changed) refresh_table_layout(model, object, frame.context());
        break;
      }
      case Step::Kind::kWaitingColumn: {
        // A dimension that left the columns and waits to lead them again when it is shown again.
        int32_t index = -1;
        if (find_dimension(model, step.text.data(), static_cast<int32_t>(step.text.size()), &index, 1) ==
                nullptr &&
            (index = -1, find_dimension(model, step.text.data(), static_cast<int32_t>(step.text.size()),
                                        &index, 0)) != nullptr)
          model->waiting_column.assign(model->dimensions[index].name, 8);
        break;
      }
      case Step::Kind::kKeepSizes:
        model->flags |= kModelKeepRestoredSizes;
        break;
      case Step::Kind::kRefresh:
        model->flags &= ~kModelNoUpdate;
        refresh_table_layout(model, object, frame.context());
        model->flags |= kModelNoUpdate;
        break;
      case Step::Kind::kResetCache:
        reset_computed_cache(model);
        break;
      case Step::Kind::kLog:
        ypmlog(voq::msg583::kCellEntryWithoutAddress, step.text);
        stopped = true;
        break;
      case Step::Kind::kLogNoDimensions:
        ypmlog(voq::msg583::kReplayWithoutDimensions);
        break;
      case Step::Kind::kStop:
        break;
    }
  }
  model->flags &= ~kModelNoUpdate;
  refresh_table_layout(model, object, frame.context());
  return stopped ? -1 : 0;
}

int restore_attributes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {voq::Arg::kList});
  if (!call) return call.status();
  return replay_definition(call.model, object, call.frame, call.args.list(1), {});
}

int reattach_after_save(ConsolidationModelRecord* model, HostObject* object, MethodFrame& frame) {
  HostListRecord* own = host_list_record(host_list_copy(object, kListWithSublists, 0, frame.anchor()));
  if (own == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return 1;
  }
  const char* kept = model->entry_password;
  std::string password(
      strip(std::string_view(kept, std::find(kept, kept + sizeof model->entry_password, '\0') - kept)));
  const int replayed = replay_definition(model, object, frame, own, password);
  std::fill(password.begin(), password.end(), ' ');
  host_list_delete(own, kListWithSublists, frame.anchor());
  if (model->fdb == nullptr) return -1;
  return replayed == 0 ? 0 : 1;
}

int reset_table(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 0, {});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (model->fdb == nullptr) return 0;
  if (model->saved_version) return reattach_saved_entry(model, object, call.frame);

  // Computed values and summary lines, the last first: members the definition added to the database's
  // own (a summary line left behind would stay a member of the default table).
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    DimensionRecord* d = &model->dimensions[i];
    for (auto [members, count] :
         {std::pair{&d->computed, &d->computed_count}, std::pair{&d->summary, &d->summary_count}})
      while (*count > 0 && *members != nullptr) {
        const int32_t member = (*members)[*count - 1];
        const int32_t before = *count;
        const std::string value(member_name(d->value_names, member));
        if (delete_dimension_member(model, d, value.data(), static_cast<int32_t>(value.size()), member) !=
                0 ||
            *count >= before) {
          ypmlog(voq::msg146::kOutOfMemory);
          return -1;
        }
      }
  }
  // Fill characters back to ".".
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    DimensionRecord& d = model->dimensions[i];
    NameTable& names = d.long_labels;  // the table the fill character indents
    if (names.present() && d.fill_character != '.') {
      for (int32_t m = 0; m < d.member_count; ++m) {
        char* name = names.names + static_cast<int64_t>(m) * names.width;
        // Only the level indentation is fill (a flat dimension's labels keep their own text).
        const int32_t indent = std::clamp(d.level_of(m), 0, names.width);
        for (int32_t k = 0; k < indent && name[k] == d.fill_character; ++k) name[k] = '.';
      }
    }
    d.fill_character = '.';
  }

  // The renames stay (the open database's names keep them): each dimension's RENAMED list is kept
  // over the rebuild of the dimension entries, so that the definition still records them.
  std::vector<std::pair<std::string, int32_t>> renamed;
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    const int32_t id = sublist_item(host_list_record(d.attribute_list_id), "RENAMED");
    if (id == 0) continue;
    const int32_t copy = host_list_copy(host_list_record(id), kListWithSublists, 0, call.frame.anchor());
    if (copy != 0) renamed.push_back({std::string(d.name, 8), copy});
  }

  // The table built again over the open database, with its selection.
  SelectionEntry* selection = model->selection_entries;
  const int32_t selection_count = model->selection_entry_count;
  model->selection_entries = nullptr;
  model->selection_entry_count = 0;
  clear_size_index(model, &model->row_size_index, 1, call.frame.anchor());
  clear_size_index(model, &model->column_size_index, 1, call.frame.anchor());
  model->row_item_number = model->column_item_number = 0;
  forget_layout(model);
  free_model_structures(model);
  model->selection_entries = selection;
  model->selection_entry_count = selection_count;
  free_dimension_arrays(model);
  model->flags |= kModelNoUpdate;
  build_table(model, object, call.frame, true);
  model->flags &= ~kModelNoUpdate;
  for (const auto& [name, copy] : renamed) {
    HostListRecord* entry = nullptr;
    for (int32_t i = 0; model->fdb != nullptr && i < model->dimension_count && entry == nullptr; ++i)
      if (std::memcmp(model->dimensions[i].name, name.data(), 8) == 0)
        entry = host_list_record(model->dimensions[i].attribute_list_id);
    if (entry == nullptr || host_list_insert_sublist(entry, copy, -1, "RENAMED", 7) != 0)
      host_list_delete_by_id(copy, kListWithSublists, call.frame.anchor());
  }
  if (model->fdb == nullptr) return 0;  // the rebuild failed and detached the model
  table_defaults(model, object, call.frame);
  return 0;
}

}  // namespace voq::model

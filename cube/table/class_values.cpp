// Class values, labels and display status: _GET_CLASS_VALUES_ (37), the display status (46, 47),
// _SET_DISPLAYED_CLASS_VALUES_ (48), _GET_PERM_SUBSET_LIST_ (51), class labels (60, 61), total
// labels (62, 63) and the renaming of a class value, _SET_CLASS_VALUE_ (90).
//
// State owned here: a descriptor's value texts after they are loaded (a rename keeps the value's
// number, so cell keys, displayed values and subsets never change), its label buffer and the flags
// kClassLabelSet and kClassTotalLabel, an entry's forced flag and displayed values. Invariants:
//   1. After a rename no list form holds the old text where it named the renamed value: the
//      displayed values, the permanent subset, the WHERE list, the cell addresses, the expansion
//      addresses, the computed values, the per-value attribute lists and the value ranges.
//   2. ORIG_VALUES and CHANGED_VALUES pair every rename of a stored value (old text, new text) in
//      the order made, so that a replay can apply them again.
//   3. A refused call changes nothing: every check comes before the first change.
#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The longest value text a class may take: the program variables of the class values hold 200.
constexpr int32_t kValueTextLimit = 200;

bool is_pseudo(const ClassDescriptor* d) {
  return (d->flags & (kClassAnalysis | kClassStatistics)) != 0;
}

bool name_is(std::string_view item_name, std::string_view name) {
  const std::string a = host_trim(item_name);
  return a.size() == name.size() && strncasecmp(a.data(), name.data(), a.size()) == 0;
}

HostListRecord* named_sublist(HostListRecord* list, std::string_view name) {
  int32_t id = 0;
  if (list == nullptr ||
      host_list_get_named_sublist(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id) != 0)
    return nullptr;
  return host_list_record(id);
}

// Every character item of `list` whose text is `old_text` gets `new_text`; with `class_name`, only
// the items named by that class (an address holds values of other classes, which may read alike).
// Texts compare without trailing blanks.
void replace_list_value_text(HostListRecord* list, std::string_view old_text, std::string_view new_text,
                             std::string_view class_name = {}) {
  if (list == nullptr) return;
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    if (!item->is_character()) continue;
    if (!class_name.empty() && !name_is(item->name, class_name)) continue;
    if (host_trim(item->text(), item->text_length()) != old_text) continue;
    host_list_replace_text(list, item, new_text.data(), static_cast<int32_t>(new_text.size()));
  }
}

ClassDescriptor* database_class(ZellModelRecord* model, std::string_view name) {
  return model->database != nullptr
             ? find_class_descriptor(model, name.data(), static_cast<int32_t>(name.size()), nullptr)
             : nullptr;
}

// The table's WHERE list: items named by the class hold a value text or a sublist of them.
void rename_in_where_list(HostListRecord* own, std::string_view class_name, std::string_view old_text,
                          std::string_view new_text) {
  HostListRecord* where = named_sublist(own, "WHERELIST");
  if (where == nullptr) return;
  for (HostListItem* item = where->first_item; item != nullptr; item = item->next) {
    if (!name_is(item->name, class_name)) continue;
    if (item->is_character()) {
      if (host_trim(item->text(), item->text_length()) == old_text)
        host_list_replace_text(where, item, new_text.data(), static_cast<int32_t>(new_text.size()));
    } else if (item->type == 'L') {
      replace_list_value_text(host_list_record(item->sublist), old_text, new_text);
    }
  }
}

// The class=value addresses of the table's cell attributes.
void rename_in_cell_addresses(const TableRecord* table, std::string_view class_name,
                              std::string_view old_text, std::string_view new_text) {
  HostListRecord* cells = host_list_record(table->cells_list);
  if (cells == nullptr) return;
  for (HostListItem* item = cells->first_item; item != nullptr; item = item->next) {
    if (item->type != 'L') continue;
    replace_list_value_text(named_sublist(host_list_record(item->sublist), "ADDRESS"), old_text, new_text,
                            class_name);
  }
}

// The class=value addresses of the table's hidden rows and columns and of its explodes' rows, by
// which they are hidden and made again.
void rename_in_drill_addresses(const TableRecord* table, std::string_view class_name,
                               std::string_view old_text, std::string_view new_text) {
  for (int32_t id : {table->hide_row_list, table->hide_col_list}) {
    HostListRecord* hidden = host_list_record(id);
    for (HostListItem* item = hidden != nullptr ? hidden->first_item : nullptr; item != nullptr;
         item = item->next)
      if (item->type == 'L')
        replace_list_value_text(host_list_record(item->sublist), old_text, new_text, class_name);
  }
  for (const ExplodeRecord* e = table->explodes; e != nullptr; e = e->next)
    if (e->sub_object != nullptr)
      replace_list_value_text(named_sublist(e->sub_object, "EXPLODE_ADDRESS"), old_text, new_text,
                              class_name);
}

// The items of the class's attribute list that name values: computed values, per-value attribute
// lists, value ranges, and the pairs of renamed values.
void rename_in_class_attributes(ZellModelRecord* model, ClassDescriptor* d, std::string_view old_text,
                                std::string_view new_text, bool computed) {
  const std::string class_name = trimmed(d->name, 8);
  HostListRecord* list = host_list_record(d->list_id);
  if (list != nullptr) {
    for (HostListItem* item = list->first_item; item != nullptr; item = item->next) {
      if (item->type != 'L') continue;
      HostListRecord* sublist = host_list_record(item->sublist);
      const std::string name = host_trim(item->name);
      if (name_is(name, "COMP_VAL")) {
        replace_list_value_text(sublist, old_text, new_text);
      } else if (strncasecmp(name.c_str(), "CLASS", 5) == 0 || strncasecmp(name.c_str(), "LBLCL", 5) == 0) {
        const char* text = nullptr;
        int32_t length = 0;
        if (sublist != nullptr && host_list_get_named_char(sublist, "VALUE", 5, 1, 1, &text, &length) == 0 &&
            host_trim(text, length) == old_text)
          host_list_set_named_char(sublist, new_text.data(), static_cast<int32_t>(new_text.size()), "VALUE",
                                   5);
      } else if (!computed && name_is(name, "ORIG_VALUES")) {
        host_list_insert_char(sublist, old_text.data(), static_cast<int32_t>(old_text.size()), -1,
                              old_text.data(), static_cast<int32_t>(old_text.size()));
      } else if (!computed && name_is(name, "CHANGED_VALUES")) {
        host_list_insert_char(sublist, new_text.data(), static_cast<int32_t>(new_text.size()), -1,
                              new_text.data(), static_cast<int32_t>(new_text.size()));
      }
    }
  }
  // Value ranges name an analysis variable and a statistic; both kinds live in the _ANLSYS_ list.
  if (!is_pseudo(d) || model->anlsys_descriptor == nullptr) return;
  HostListRecord* ranges = host_list_record(model->anlsys_descriptor->list_id);
  if (ranges == nullptr) return;
  for (HostListItem* item = ranges->first_item; item != nullptr; item = item->next) {
    if (item->type != 'L' || !name_is(item->name, "RANGE")) continue;
    HostListRecord* range = host_list_record(item->sublist);
    const char* text = nullptr;
    int32_t length = 0;
    if (range != nullptr &&
        host_list_get_named_char(range, class_name.data(), static_cast<int32_t>(class_name.size()), 1, 1,
                                 &text, &length) == 0 &&
        host_trim(text, length) == old_text)
      host_list_set_named_char(range, new_text.data(), static_cast<int32_t>(new_text.size()),
                               class_name.data(), static_cast<int32_t>(class_name.size()));
  }
}

// Sends _SET_CLASS_VALUE_ (class, old, new [, explode]) to an object; the status of the send.
int send_set_class_value(ZellModelRecord* model, HostObject* object, CallContext* context,
                         std::string_view name, std::string_view old_text, std::string_view new_text,
                         std::string_view explode = {}) {
  const auto cut = [](std::string_view s) { return static_cast<int>(std::min<std::size_t>(s.size(), 200)); };
  CallContext block;
  block.count = explode.empty() ? 5 : 6;
  block.environment = context != nullptr ? context->environment : nullptr;
  uint8_t status[4] = {};
  if (explode.empty())
    return host_method_send(host_current_task(), model->environment, object, kSendByName, "_SET_CLASS_VALUE_",
                            17, &block, kGroupPlainText, name.data(), cut(name), &status[0], kGroupPlainText,
                            old_text.data(), cut(old_text), &status[1], kGroupPlainText, new_text.data(),
                            cut(new_text), &status[2]);
  return host_method_send(host_current_task(), model->environment, object, kSendByName, "_SET_CLASS_VALUE_",
                          17, &block, kGroupPlainText, name.data(), cut(name), &status[0], kGroupPlainText,
                          old_text.data(), cut(old_text), &status[1], kGroupPlainText, new_text.data(),
                          cut(new_text), &status[2], kGroupPlainText, explode.data(), cut(explode),
                          &status[3]);
}

}  // namespace

int find_displayed_value(ZellModelRecord* model, CallContext* context, const TableClassEntry* entry,
                         const char* text, int32_t length, bool by_number) {
  int32_t v = -1;
  const int found = find_class_value(model, context, entry->descriptor, text, length, &v);
  if (found != 0) return found;
  if (by_number) return v;
  const int32_t* begin = entry->displayed_values;
  const int32_t* end = begin + entry->displayed_count;
  const int32_t* place = std::find(begin, end, v);
  return place == end ? -1 : static_cast<int32_t>(place - entry->displayed_values);
}

// _GET_CLASS_VALUES_ (class name, list [, output width [, explode]]): every value of the class in
// value-number order: stored values, the total, computed values.
int zell_get_class_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kList, Arg::kResult, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_GET_CLASS_VALUES_") != 0) return -1;
  HostListRecord* list = method.args.list(2);
  if (list != nullptr && list->item_count > 0) host_list_clear(list, 0, nullptr);
  ZellModelRecord* target = nullptr;
  if (explode_target(model, method.args.text(4), "_GET_CLASS_VALUES_", &target) != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  ClassDescriptor* d = database_class(target, name);
  if (d == nullptr) return unknown_class(name);
  if (load_class_values(target, method.call.context(), d) != 0) return -1;
  std::vector<int32_t> all(static_cast<std::size_t>(d->value_count));
  for (int32_t v = 0; v < d->value_count; ++v) all[static_cast<std::size_t>(v)] = v;
  const int result = fill_value_list(list, d, all.data(), d->value_count, nullptr);
  if (method.args.given(3)) method.args.set_number(3, d->value_width);
  return result;
}

// _GET_CLASS_DISPLAY_STATUS_ (class name, output): ALWAYS for a forced class, else MULTIVAL.
int zell_get_class_display_status(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  TableClassMethod opening(context, object, 2, {Arg::kText, Arg::kResult}, "_GET_CLASS_DISPLAY_STATUS_");
  if (!opening) return opening.status();
  const TableClassEntry* e = opening.entry;
  return opening.args.set_text(2, (e->flags & kEntryForced) != 0 ? "ALWAYS" : "MULTIVAL");
}

// _SET_CLASS_DISPLAY_STATUS_ (class name, status): ALWAYS keeps the class displayed with a single
// value, MULTIVAL displays it only while it shows two values or more.
int zell_set_class_display_status(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  TableClassMethod opening(context, object, 2, {Arg::kText, Arg::kText}, "_SET_CLASS_DISPLAY_STATUS_");
  if (!opening) return opening.status();
  TableClassEntry* e = opening.entry;
  const std::string_view given = opening.args.text(2).value_or(std::string_view());
  std::string status(given.substr(0, 8));
  vztxxlt(status.data(), static_cast<int>(status.size()), 'U');
  if (given.size() == 6 && status == "ALWAYS") {
    e->flags |= kEntryForced;
  } else if (given.size() == 8 && status == "MULTIVAL") {
    e->flags &= ~kEntryForced;
  } else {
    ypmlog(msg584::kUnknownDisplayStatus, std::string(given));
    return -1;
  }
  if (HostListRecord* list = host_list_record(e->list_id); list != nullptr)
    host_list_set_named_char(list, status.data(), static_cast<int32_t>(status.size()), "DISPLAY_STATUS", 14);
  refresh_class_order_item(opening.model, object, opening.call.context());
  rebuild_displayed_classes(opening.model->current_table);
  opening.model->current_table->flags |= kTableRowsDirty | kTableColumnsDirty;
  inform_viewers(opening.model, opening.call.context(), "_UPDATE_DIM_");
  return 0;
}

// _SET_DISPLAYED_CLASS_VALUES_ (class name, list of value texts [, explode]): the values the class
// shows, in list order, among its subsets.
int zell_set_displayed_class_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kList, Arg::kText}, "_SET_DISPLAYED_CLASS_VALUES_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  ZellModelRecord* target = nullptr;
  if (explode_target(model, method.args.text(3), "_SET_DISPLAYED_CLASS_VALUES_", &target) != 0) return -1;
  if (require_current_table(target, "_SET_DISPLAYED_CLASS_VALUES_") != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  TableClassEntry* e =
      find_table_class(target, name.data(), static_cast<int32_t>(name.size()), nullptr, false);
  if (e == nullptr) return unknown_class(name);
  const ClassDescriptor* d = e->descriptor;
  HostListRecord* list = method.args.list(2);
  if (list == nullptr || list->item_count == 0) {
    ypmlog(msg584::kEmptyAddress, "_SET_DISPLAYED_CLASS_VALUES_");
    return -1;
  }
  if (list->item_count > d->value_count) {
    ypmlog(msg584::kTooManyValues, "_SET_DISPLAYED_CLASS_VALUES_", std::string(e->name, 8));
    return -1;
  }
  std::vector<int32_t> values;
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    if (!item->is_character()) {
      ypmlog(msg146::kAddressNotCharacter);
      return -1;
    }
    const int32_t v =
        find_displayed_value(target, method.call.context(), e, item->text(), item->text_length(), true);
    const auto refuse = [&](MessageId id) {
      log_class_value_message(id.catalog, id.number, e->name, 8, item->text(), item->text_length());
      return -1;
    };
    if (v < 0) {
      log_unknown_class_value(e->descriptor, item->text(), item->text_length());
      return -1;
    }
    if (e->perm_subset_count > 0 && std::find(e->perm_subset, e->perm_subset + e->perm_subset_count, v) ==
                                        e->perm_subset + e->perm_subset_count)
      return refuse(msg584::kValueNotInPermSubset);
    if (e->subset_count > 0 &&
        std::find(e->subset, e->subset + e->subset_count, v) == e->subset + e->subset_count)
      return refuse(msg584::kValueNotInTable);
    if (std::find(values.begin(), values.end(), v) != values.end()) {
      ypmlog(msg584::kValueListedTwice, trimmed(item->text(), item->text_length()));
      return -1;
    }
    values.push_back(v);
  }
  std::copy(values.begin(), values.end(), e->displayed_values);
  e->displayed_count = static_cast<int32_t>(values.size());

  TableRecord* table = target->current_table;
  HostObject* target_object = target->object;
  rebuild_displayed_classes(table);
  refresh_class_list_item(target, e, "DISPLAYED_VALUES", 16, "_GET_DISPLAYED_CLASS_VALUES_", target_object,
                          method.call.context());
  refresh_class_order_item(target, target_object, method.call.context());
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
  const int status = ensure_table_axes(target, table, 0, method.call.context());
  if (status == 0) {
    rebuild_expansion_table_axes(target, table, method.call.context());
    table->flags |= kTableRowsDirty | kTableColumnsDirty;
    inform_viewers(target, method.call.context(), "_UPDATE_DIM_");
    if (target != model) {
      model->current_table->flags |= kTableRowsDirty | kTableColumnsDirty;
      inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
      const std::string_view explode = method.args.text(3).value_or(std::string_view());
      const ExplodeSettingArgument kept[] = {ExplodeSettingArgument::of_text(name),
                                             ExplodeSettingArgument::of_list(list),
                                             ExplodeSettingArgument::of_text(explode)};
      keep_explode_setting(model, explode, "_SET_DISPLAYED_CLASS_VALUES_", kept);
    }
  }
  return status;
}

// _GET_PERM_SUBSET_LIST_ (class name, list): VALUE1, VALUE2, ... the values the table's WHERE list
// allows the class.
int zell_get_perm_subset_list(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  TableClassMethod opening(context, object, 2, {Arg::kText, Arg::kList}, "_GET_PERM_SUBSET_LIST_");
  if (!opening) return opening.status();
  const TableClassEntry* e = opening.entry;
  return fill_value_list(opening.args.list(2), e->descriptor, e->perm_subset, e->perm_subset_count, "VALUE");
}

// _GET_CLASS_LABEL_ (class name, output): the label, or the class name when none is set.
int zell_get_class_label(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kResult}, "_GET_CLASS_LABEL_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const ClassDescriptor* d = database_class(model, name);
  if (d == nullptr) return unknown_class(name);
  if ((d->flags & kClassLabelSet) != 0 && d->label != nullptr)
    return method.args.set_text(2, trimmed(d->label, d->label_length));
  return method.args.set_text(2, trimmed(d->name, 8));
}

// _SET_CLASS_LABEL_ (class name [, label]): the class's label; none (the class name) when the label
// is absent or empty.
int zell_set_class_label(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText, Arg::kText}, "_SET_CLASS_LABEL_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  ClassDescriptor* d = database_class(model, name);
  if (d == nullptr) return unknown_class(name);
  const std::string label =
      trimmed(method.args.text(2).value_or(std::string_view()).data(),
              static_cast<int32_t>(method.args.text(2).value_or(std::string_view()).size()));
  HostListRecord* list = host_list_record(d->list_id);
  if (!label.empty()) {
    const auto length = static_cast<int32_t>(label.size());
    if (d->label == nullptr || d->label_length < length) {
      auto* buffer = static_cast<char*>(ymalloc(model->pool, static_cast<std::size_t>(length), 0));
      if (buffer == nullptr) {
        ypmlog(msg146::kOutOfMemory);
        return -1;
      }
      ymfree(d->label);
      d->label = buffer;
      d->label_length = length;
    }
    vzstmov(d->label, d->label_length, label.data(), length);
    d->flags |= kClassLabelSet;
    if (list != nullptr) host_list_set_named_char(list, label.data(), length, "LABEL", 5);
  } else {
    d->flags &= ~kClassLabelSet;
    if (list != nullptr) host_list_set_named_char(list, d->name, vzstrip(d->name, 8), "LABEL", 5);
  }
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

// The stored class that the total-label methods name in argument 1, in the model or the explode
// named in argument 3 (*target), with its values loaded; null after the message.
static ClassDescriptor* total_label_class(ZellModelRecord* model, CallContext* context, MethodArguments& args,
                                          const char* method, ZellModelRecord** target) {
  if (explode_target(model, args.text(3), method, target) != 0) return nullptr;
  const std::string_view name = args.text(1).value_or(std::string_view());
  ClassDescriptor* d = database_class(*target, name);
  if (d == nullptr) {
    unknown_class(name);
    return nullptr;
  }
  if (is_pseudo(d)) {
    ypmlog(msg584::kPseudoClassTotal, std::string(d->name, 8));
    return nullptr;
  }
  return load_class_values(*target, context, d) == 0 ? d : nullptr;
}

// _GET_TOTAL_LABEL_ (class name, output [, explode]): the text of the class's total value.
int zell_get_total_label(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kResult, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_GET_TOTAL_LABEL_") != 0) return -1;
  ZellModelRecord* target = nullptr;
  ClassDescriptor* d =
      total_label_class(model, method.call.context(), method.args, "_GET_TOTAL_LABEL_", &target);
  if (d == nullptr) return -1;
  return method.args.set_text(2, value_text(d, d->total_index));
}

// _SET_TOTAL_LABEL_ (class name [, label [, explode]]): renames the class's total value to the
// label, or back to the model's default total text.
int zell_set_total_label(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText, Arg::kText, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_SET_TOTAL_LABEL_") != 0) return -1;
  ZellModelRecord* target = nullptr;
  ClassDescriptor* d =
      total_label_class(model, method.call.context(), method.args, "_SET_TOTAL_LABEL_", &target);
  if (d == nullptr) return -1;
  const std::string_view given = method.args.text(2).value_or(std::string_view());
  const std::string label = trimmed(given.data(), static_cast<int32_t>(given.size()));
  const std::string text = label.empty() ? trimmed(target->total_label, target->total_label_length) : label;
  const std::string current(value_text(d, d->total_index));
  // The total already reads so: nothing to rename. Otherwise the new text must not name another
  // value (the default text is checked too: a class may hold a value that reads like it).
  if (text != current) {
    int32_t v = -1;
    if (find_class_value(target, method.call.context(), d, text.data(), static_cast<int32_t>(text.size()),
                         &v) == 0) {
      ypmlog(msg584::kComputedValueExists, text, trimmed(d->name, 8));
      return -1;
    }
  }
  if (label.empty())
    d->flags &= ~kClassTotalLabel;
  else
    d->flags |= kClassTotalLabel;
  if (text != current)
    send_set_class_value(target, target->object, method.call.context(), trimmed(d->name, 8), current, text);
  if (target != model) {
    const std::string_view explode = method.args.text(3).value_or(std::string_view());
    const ExplodeSettingArgument kept[] = {
        ExplodeSettingArgument::of_text(method.args.text(1).value_or(std::string_view())),
        ExplodeSettingArgument::of_text(given), ExplodeSettingArgument::of_text(explode)};
    keep_explode_setting(model, explode, "_SET_TOTAL_LABEL_", kept);
  }
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

// _SET_CLASS_VALUE_ (class name, old text, new text [, explode]): renames one value of a class
// everywhere the model shows or lists it.
int zell_set_class_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 3, {Arg::kText, Arg::kText, Arg::kText, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_SET_CLASS_VALUE_") != 0) return -1;
  const std::optional<std::string_view> explode = method.args.text(4);
  ZellModelRecord* target = nullptr;
  if (explode_target(model, explode, "_SET_CLASS_VALUE_", &target) != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  ClassDescriptor* d = database_class(target, name);
  if (d == nullptr) return unknown_class(name);
  const std::string_view old_given = method.args.text(2).value_or(std::string_view());
  const std::string_view new_given = method.args.text(3).value_or(std::string_view());
  const std::string old_text = trimmed(old_given.data(), static_cast<int32_t>(old_given.size()));
  const std::string new_text = trimmed(new_given.data(), static_cast<int32_t>(new_given.size()));
  int32_t n = -1;
  if (find_class_value(target, method.call.context(), d, old_text.data(),
                       static_cast<int32_t>(old_text.size()), &n) != 0) {
    log_unknown_class_value(d, old_text.data(), static_cast<int32_t>(old_text.size()));
    return -1;
  }
  if (static_cast<int32_t>(new_text.size()) > kValueTextLimit) {
    ypmlog(msg584::kClassValueTooLong, new_text.substr(0, kValueTextLimit));
    return -1;
  }
  int32_t existing = -1;
  if (find_class_value(target, method.call.context(), d, new_text.data(),
                       static_cast<int32_t>(new_text.size()), &existing) == 0) {
    ypmlog(msg584::kComputedValueExists, new_text, trimmed(d->name, 8));
    return -1;
  }

  // The value buffer first: a failure here leaves every list with the old text, and the value
  // keeps its old text too (the class may stay wider).
  const auto new_length = static_cast<int32_t>(new_text.size());
  if (new_length > d->value_width &&
      widen_class_values(target, method.call.context(), d, new_length, nullptr, 0, 0) < 0)
    return -1;
  char* slot = d->values + static_cast<std::size_t>(n) * d->value_width;
  vzstmov(slot, d->value_width, new_text.data(), new_length);
  if (int rc = build_value_index(target, d); rc != 0) {
    vzstmov(slot, d->value_width, old_text.data(), static_cast<int32_t>(old_text.size()));
    build_value_index(target, d);
    return rc;
  }

  const std::string class_name = trimmed(d->name, 8);
  if (TableRecord* current = target->current_table; current != nullptr) {
    std::vector<GatheredEntry> gathered;
    collect_class_entries(target, d->name, 8, &gathered, nullptr, true);
    for (const GatheredEntry& g : gathered) {
      target->current_table = g.table;
      refresh_class_list_item(target, g.entry, "DISPLAYED_VALUES", 16, "_GET_DISPLAYED_CLASS_VALUES_",
                              target->object, method.call.context());
      if (g.entry->subset_count > 0)
        refresh_class_list_item(target, g.entry, "SUBSET", 6, "_GET_SUBSET_LIST_", target->object,
                                method.call.context());
      replace_list_value_text(named_sublist(host_list_record(g.entry->list_id), "PERM_SUBSET"), old_text,
                              new_text);
    }
    target->current_table = current;
    // A WHERE list or a cell address may name the class in a table that does not show it.
    for (TableRecord* chain : {target->tables, target->expansion_tables}) {
      for (TableRecord* t = chain; t != nullptr; t = t->next) {
        HostListRecord* own = host_list_record(t->list_id);
        rename_in_where_list(own, class_name, old_text, new_text);
        rename_in_cell_addresses(t, class_name, old_text, new_text);
        rename_in_drill_addresses(t, class_name, old_text, new_text);
        if ((t->flags & kTableExpansion) != 0)
          replace_list_value_text(named_sublist(own, "CLSLIST"), old_text, new_text, class_name);
      }
    }
  }
  const bool computed = n >= d->value_count - d->computed_count && d->computed_count > 0;
  rename_in_class_attributes(target, d, old_text, new_text, computed);

  // The explodes of the current table share its column classes: they take the same renaming.
  if (target == model && model->current_table != nullptr) {
    int32_t position = -1;
    const bool column_class = find_table_class(model, d->name, 8, &position, true) != nullptr &&
                              position >= model->current_table->row_class_count;
    if (column_class) {
      model->flags |= kModelPassingToExplodes;
      int rc = 0;
      for (ZellModelRecord* sub_model : explode_sub_models(model->current_table)) {
        if (sub_model == nullptr || sub_model->current_table == nullptr) continue;
        // A breakdown holds only the values of its detail rows: one without the value has nothing
        // to rename, and the parent's rename stands.
        ClassDescriptor* own = find_class_descriptor(sub_model, d->name, 8, nullptr);
        if (own == nullptr || find_class_value(sub_model, method.call.context(), own, old_text.data(),
                                               static_cast<int32_t>(old_text.size()), nullptr) != 0)
          continue;
        const std::string explode_name = trimmed(sub_model->current_table->name, 8);
        rc = send_set_class_value(model, object, method.call.context(), class_name, old_text, new_text,
                                  explode_name);
        if (rc != 0) break;
      }
      model->flags &= ~kModelPassingToExplodes;
      if (rc != 0) return rc;
    }
  } else if (target != model) {
    const std::string_view explode_name = explode.value_or(std::string_view());
    const ExplodeSettingArgument kept[] = {
        ExplodeSettingArgument::of_text(name), ExplodeSettingArgument::of_text(old_given),
        ExplodeSettingArgument::of_text(new_given), ExplodeSettingArgument::of_text(explode_name)};
    keep_explode_setting(model, explode_name, "_SET_CLASS_VALUE_", kept);
  }
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

}  // namespace voq::cube

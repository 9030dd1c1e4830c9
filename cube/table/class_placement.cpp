// Class placement and order: _SET_COLUMN_CLASS_ (21) and _GET_COLUMN_CLASS_ (22), the split
// character (23, 24), the order of a table's classes (25, 26), subsets (27, 28), value counts (29),
// paging a page-by class (30), and the class lists of a table (31 to 33).
//
// State owned here: where the current table's classes stand and which values they show, that is
// the table's entry order, display order and row_class_count, each entry's subset and displayed
// values, and the descriptors' split characters. Invariants kept by every setter:
//   1. The display order holds, in entry order, exactly the entries that show two values or more or
//      are forced; the others carry kEntryNotDisplayed.
//   2. The list form says what the getters answer: the table's COLUMN_CLASS and CLASS_ORDER, an
//      entry's SUBSET and DISPLAYED_VALUES, a class's SPLIT_CHAR. Setters refresh them by sending
//      the getters to the object itself.
//   3. A refused call logs its message and changes nothing: every check comes before the first
//      change.
// A setter that changes what the table shows marks both trees for rebuilding and sends
// _UPDATE_DIM_; paging changes only values and sends _UPDATE_.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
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

// ---------------------------------------------------------------------------------------------
// Shared routines of the class methods (class_methods.h)

void log_table_not_made(const ZellModelRecord* model, const char* method) {
  if (model->database == nullptr)
    ypmlog(voq::msg583::kNoDatabaseOpen);
  else
    ypmlog(msg146::kTableNotMade, "_MAKE_TABLE_", method);
}

int require_current_table(ZellModelRecord* model, const char* method) {
  if (model->current_table != nullptr) return 0;
  log_table_not_made(model, method);
  return -1;
}

TableClassMethod::TableClassMethod(CallContext* context, HostObject* object, int minimum,
                                   std::initializer_list<voq::Arg> types, const char* method)
    : ZellMethod(context, object, minimum, types, method) {
  if (model == nullptr) return;
  const std::string_view name = args.text(1).value_or(std::string_view());
  entry = find_table_class(model, name.data(), static_cast<int32_t>(name.size()), nullptr, false);
  if (entry == nullptr) unknown_class(name);
}

ZellMethod::ZellMethod(CallContext* context, HostObject* object, int minimum, std::span<const voq::Arg> types,
                       const char* table_needed_by)
    : call(context, object), args(call.context(), object, minimum, types) {
  if (!args) return;
  model = call.model();
  if (model != nullptr && table_needed_by != nullptr && require_current_table(model, table_needed_by) != 0)
    model = nullptr;
}

int unknown_class(const char* name, int32_t length) {
  ypmlog(msg584::kUnknownClass, trimmed(name, length));
  return -1;
}

std::string trimmed(const char* text, int32_t length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<std::size_t>(std::max(0, vzstrip(text, length))));
}

std::string_view value_text(const ClassDescriptor* d, int32_t v) {
  const char* text = d->values + static_cast<std::size_t>(v) * d->value_width;
  return {text, static_cast<std::size_t>(std::max(0, vzstrip(text, d->value_width)))};
}

void log_unknown_class_value(const ClassDescriptor* d, const char* value, int32_t length) {
  constexpr int32_t kShown = 20;
  std::string values;
  const int32_t count = d != nullptr && d->values != nullptr ? d->value_count : 0;
  for (int32_t v = 0; v < count && v < kShown; ++v)
    values += (v > 0 ? ", " : "") + std::string(value_text(d, v));
  if (count > kShown) values += ", ... (" + std::to_string(count) + " in all)";
  ypmlog(msg584::kUnknownClassValue,
         std::string(value, static_cast<std::size_t>(std::clamp<int32_t>(length, 0, 200))),
         d != nullptr ? trimmed(d->name, 8) : std::string(), values);
}

void log_unknown_class(const ZellModelRecord* model, std::string_view name) {
  ypmlog(msg584::kUnknownClass, host_trim(name));
  std::string classes;
  for (int32_t i = 0; i < model->descriptor_count; ++i)
    if (model->descriptors[i].class_record != nullptr)
      classes += (classes.empty() ? "" : ", ") + host_trim(model->descriptors[i].name, 8);
  ypmlog(msg584::kDatabaseClasses, classes);
}

int explode_target(ZellModelRecord* model, std::optional<std::string_view> explode, const char* method,
                   ZellModelRecord** target) {
  if (!explode || vzstrip(explode->data(), static_cast<int>(explode->size())) <= 0) {
    *target = model;
    return 0;
  }
  if (require_current_table(model, method) != 0) return -1;
  ZellModelRecord* sub_model = nullptr;
  if (find_explode_model(model, explode->data(), static_cast<int32_t>(explode->size()), &sub_model) != 0 ||
      sub_model == nullptr)
    return -1;
  *target = sub_model;
  return 0;
}

namespace {

int fill_list(HostListRecord* list, int32_t count, const char* prefix,
              const std::function<std::string_view(int32_t)>& text_of) {
  if (list == nullptr) return -1;
  if (list->item_count > 0) host_list_clear(list, 0, nullptr);
  if (count <= 0) return 0;
  // The item names are the prefix and the item's number: "VALUE1", "VALUE2", ...
  const auto prefix_length =
      prefix != nullptr ? static_cast<int32_t>(std::min<std::size_t>(std::strlen(prefix), 20)) : 0;
  return host_list_append_texts(list, count, prefix, prefix_length, text_of);
}

}  // namespace

int fill_value_list(HostListRecord* list, const ClassDescriptor* d, const int32_t* values, int32_t count,
                    const char* prefix) {
  return fill_list(list, count, prefix, [&](int32_t k) { return value_text(d, values[k]); });
}

int fill_text_list(HostListRecord* list, const std::string_view* texts, int32_t count, const char* prefix) {
  return fill_list(list, count, prefix, [&](int32_t k) { return texts[k]; });
}

// ---------------------------------------------------------------------------------------------

int collect_class_entries(ZellModelRecord* model, const char* name, int32_t length,
                          std::vector<GatheredEntry>* entries, int32_t* display_index, bool all_tables) {
  entries->clear();
  if (display_index != nullptr) *display_index = -1;
  const int stripped = name != nullptr ? vzstrip(name, length) : 0;
  if (stripped > 8) return -1;
  char key[8];
  vzstmov(key, 8, name, stripped);
  vztxxlt(key, 8, 'U');
  TableRecord* current = model->current_table;
  int32_t position = -1;
  TableClassEntry* own = find_class_in_table(current, key, 8, &position, true);
  if (own != nullptr) {
    if (display_index != nullptr) *display_index = position;
  } else {
    own = find_class_in_table(current, key, 8, nullptr, false);
  }
  if (own == nullptr && !all_tables &&
      (find_class_descriptor(model, key, 8, nullptr) == nullptr || model->expansion_tables == nullptr))
    return -1;
  if (own != nullptr) entries->push_back({own, current});
  // Of the expansions, those the current table's EXPTABLE list holds (what it shows and saves) whose
  // row exists in the table's layout now, as the next rebuild hangs them again: the address names a
  // displayed value of every row class (a leaf row: one inside which a later layout placed another
  // row class, a statistic or the variables has no expansion) and of no column class, and a value
  // of a class held off the axes that the class holds. A class of the address the table lacks is
  // an outer expansion's.
  std::vector<int32_t> listed;
  const auto on_rows = [model, current](HostListRecord* address) {
    if (address == nullptr) return false;
    const int32_t rows = row_class_total(current);
    int32_t named_rows = 0;
    for (HostListItem* i = address->first_item; i != nullptr; i = i->next) {
      const std::string cls = host_trim(i->name);
      if (cls == "__EXPLODE__") continue;
      int32_t position = -1;
      TableClassEntry* e =
          find_class_in_table(current, cls.data(), static_cast<int32_t>(cls.size()), &position, true);
      if (e == nullptr)
        e = find_class_in_table(current, cls.data(), static_cast<int32_t>(cls.size()), nullptr, false);
      if (e == nullptr) continue;
      int32_t v = -1;
      if (!i->is_character() ||
          find_class_value(model, nullptr, e->descriptor, i->text(), i->text_length(), &v) != 0)
        return false;
      if (position >= rows) return false;  // a column class
      if (position >= 0) {
        if (std::find(e->displayed_values, e->displayed_values + e->displayed_count, v) ==
            e->displayed_values + e->displayed_count)
          return false;
        ++named_rows;
      } else if (!(e->displayed_count > 0 && e->displayed_values[0] == v) &&
                 std::find(e->subset, e->subset + e->subset_count, v) == e->subset + e->subset_count &&
                 std::find(e->perm_subset, e->perm_subset + e->perm_subset_count, v) ==
                     e->perm_subset + e->perm_subset_count) {
        return false;
      }
    }
    return named_rows == rows;
  };
  if (!all_tables && current != nullptr)
    if (HostListRecord* list = named_sublist(host_list_record(current->list_id), "EXPTABLE"))
      for (HostListItem* i = list->first_item; i != nullptr; i = i->next)
        if (i->type == 'L' && on_rows(named_sublist(host_list_record(i->sublist), "CLSLIST")))
          listed.push_back(i->sublist);
  const auto gather = [&](TableRecord* chain, bool listed_only) {
    for (TableRecord* t = chain; t != nullptr; t = t->next) {
      if (t == current || t->entries == nullptr) continue;
      if (listed_only && std::find(listed.begin(), listed.end(), t->list_id) == listed.end()) continue;
      for (int32_t j = 0; j < t->entry_count; ++j) {
        if (std::memcmp(t->entries[j].name, key, 8) == 0) {
          entries->push_back({&t->entries[j], t});
          break;
        }
      }
    }
  };
  gather(model->expansion_tables, !all_tables);
  if (all_tables) gather(model->tables, false);
  return 0;
}

namespace {

void mark_rebuild(TableRecord* table) {
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
}

void set_column_class_item(const TableRecord* table, const char* text, int32_t length) {
  if (HostListRecord* own = host_list_record(table->list_id); own != nullptr)
    host_list_set_named_char(own, text, length, "COLUMN_CLASS", 12);
}

void refresh_entry_item(ZellModelRecord* model, HostObject* object, CallContext* context,
                        TableClassEntry* entry, const char* item, const char* getter) {
  refresh_class_list_item(model, entry, item, static_cast<int32_t>(std::strlen(item)), getter, object,
                          context);
}

}  // namespace

void refresh_layout_items(HostObject* object) {
  auto* model = static_cast<ZellModelRecord*>(host_object_instance(object));
  if (model == nullptr || model->current_table == nullptr || model->current_table->entries == nullptr ||
      (model->flags & (kModelRefreshingDrill | kModelBuildingExpansion | kModelExplodeSubModel)) != 0)
    return;
  const TableRecord* table = model->current_table;
  refresh_class_order_item(model, object, nullptr);
  if (table->row_class_count >= table->displayed_count) {
    set_column_class_item(table, "_NONE_", 6);
  } else {
    const char* name = displayed_entry(table, table->row_class_count)->name;
    set_column_class_item(table, name, std::max(0, vzstrip(name, 8)));
  }
}

// _SET_COLUMN_CLASS_ (class name): the displayed class that leads the columns, or _NONE_.
int zell_set_column_class(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText}, "_SET_COLUMN_CLASS_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  // _NONE_ is recognised with trailing blanks too: the class order hands back the name it read
  // from _GET_COLUMN_CLASS_ in a blank-padded buffer.
  const int stripped = vzstrip(name.data(), static_cast<int>(name.size()));
  if (stripped == 6 && strncasecmp(name.data(), "_NONE_", 6) == 0) {
    table->row_class_count = table->displayed_count;
    set_column_class_item(table, "_NONE_", 6);
  } else {
    int32_t position = -1;
    if (find_table_class(model, name.data(), static_cast<int32_t>(name.size()), &position, true) == nullptr)
      return unknown_class(name);
    table->row_class_count = position;
    char upper[8];
    const int length = std::min(stripped, 8);
    std::memcpy(upper, name.data(), static_cast<std::size_t>(length));
    vztxxlt(upper, length, 'U');
    set_column_class_item(table, upper, length);
  }
  refresh_class_order_item(model, object, method.call.context());
  mark_rebuild(table);
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

// _GET_COLUMN_CLASS_ (output): the first column class, 8 characters, or _NONE_.
int zell_get_column_class(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kResult}, "_GET_COLUMN_CLASS_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const TableRecord* table = model->current_table;
  if (table->row_class_count >= table->displayed_count) return method.args.set_text(1, "_NONE_");
  return method.args.set_text(1, std::string_view(displayed_entry(table, table->row_class_count)->name, 8));
}

// _SET_SPLIT_CHARACTER_ (class name [, character [, explode]]): the character at which the viewers
// split the class's value labels; none when the character is absent or empty.
int zell_set_split_character(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kText, Arg::kCharacter, Arg::kText}, "_SET_SPLIT_CHARACTER_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  ZellModelRecord* target = nullptr;
  if (explode_target(model, method.args.text(3), "_SET_SPLIT_CHARACTER_", &target) != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  ClassDescriptor* d = find_class_descriptor(target, name.data(), static_cast<int32_t>(name.size()), nullptr);
  if (d == nullptr) return unknown_class(name);
  const char character = method.args.character(2, '\0');
  HostListRecord* list = host_list_record(d->list_id);
  if (character == '\0') {
    d->flags &= ~kClassSplitChar;
    if (list != nullptr) host_list_set_named_char(list, "", 0, "SPLIT_CHAR", 10);
  } else {
    d->split_char = character;
    d->flags |= kClassSplitChar;
    if (list != nullptr) host_list_set_named_char(list, &character, 1, "SPLIT_CHAR", 10);
  }
  if (target != model) {
    const std::string_view explode = method.args.text(3).value_or(std::string_view());
    const ExplodeSettingArgument kept[] = {
        ExplodeSettingArgument::of_text(name),
        ExplodeSettingArgument::of_text(std::string_view(&character, character == '\0' ? 0 : 1)),
        ExplodeSettingArgument::of_text(explode)};
    keep_explode_setting(model, explode, "_SET_SPLIT_CHARACTER_", kept);
  }
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

// _GET_SPLIT_CHARACTER_ (class name, output [, explode]).
int zell_get_split_character(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kResult, Arg::kText}, "_GET_SPLIT_CHARACTER_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  ZellModelRecord* target = nullptr;
  if (explode_target(model, method.args.text(3), "_GET_SPLIT_CHARACTER_", &target) != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const ClassDescriptor* d =
      find_class_descriptor(target, name.data(), static_cast<int32_t>(name.size()), nullptr);
  if (d == nullptr) return unknown_class(name);
  if ((d->flags & kClassSplitChar) == 0) return method.args.set_text(2, "");
  return method.args.set_text(2, std::string_view(&d->split_char, 1));
}

// _SET_CLASS_ORDER_ (list of every class of the table, pseudo-classes included): the new entry
// order. The first column class stays the same class.
int zell_set_class_order(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList}, "_SET_CLASS_ORDER_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  HostListRecord* list = method.args.list(1);
  const int32_t given = list != nullptr ? list->item_count : 0;
  if (given != table->entry_count) {
    ypmlog(msg584::kClassOrderCount, given, table->entry_count);
    return -1;
  }
  std::vector<int32_t> order;
  order.reserve(static_cast<std::size_t>(given));
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next) {
    if (!item->is_character()) {
      ypmlog(msg146::kAddressNotCharacter);
      return -1;
    }
    int32_t index = -1;
    const TableClassEntry* e = find_table_class(model, item->text(), item->text_length(), &index, false);
    if (e == nullptr) return unknown_class(item->text(), item->text_length());
    if (std::find(order.begin(), order.end(), index) != order.end()) {
      ypmlog(msg584::kClassRepeated, std::string(e->name, 8));
      return -1;
    }
    order.push_back(index);
  }

  // The first column class by name, as _GET_COLUMN_CLASS_ answers it.
  char column_class[201];
  std::memset(column_class, ' ', sizeof column_class);
  uint8_t status = 0;
  {
    CallContext block;
    block.count = 3;
    block.environment = method.call.context()->environment;
    host_method_send(host_current_task(), model->environment, object, kSendByName, "_GET_COLUMN_CLASS_", 18,
                     &block, kGroupText, column_class, 200, &status);
  }
  const int32_t column_length = static_cast<unsigned char>(column_class[0]);

  auto* entries = static_cast<TableClassEntry*>(
      ymalloc(table->cells->pool, sizeof(TableClassEntry) * static_cast<std::size_t>(given), kYmZero));
  if (entries == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  for (int32_t i = 0; i < given; ++i) {
    entries[i] = table->entries[order[static_cast<std::size_t>(i)]];
    if (entries[i].flags & kEntryAnalysis) table->anlsys_entry = &entries[i];
    if (entries[i].flags & kEntryStatistics) table->stats_entry = &entries[i];
  }
  ymfree(table->entries);
  table->entries = entries;
  table->displayed_count = 0;
  for (int32_t j = 0; j < table->entry_count; ++j) {
    TableClassEntry* e = &table->entries[j];
    if (e->displayed_count < 2 && (e->flags & kEntryForced) == 0) {
      e->flags |= kEntryNotDisplayed;
    } else {
      e->flags &= ~kEntryNotDisplayed;
      table->display_order[table->displayed_count++] = j;
    }
  }
  table->row_class_count = table->displayed_count;

  // The name comes back blank-padded in the whole buffer, as a 200-character argument.
  char argument[200];
  vzstmov(argument, 200, column_class + 1, std::min<int32_t>(column_length, 200));
  {
    CallContext block;
    block.count = 3;
    block.environment = method.call.context()->environment;
    host_method_send(host_current_task(), model->environment, object, kSendByName, "_SET_COLUMN_CLASS_", 18,
                     &block, kGroupPlainText, argument, 200, &status);
  }
  refresh_class_order_item(model, object, method.call.context());
  mark_rebuild(table);
  inform_viewers(model, method.call.context(), "_UPDATE_DIM_");
  return 0;
}

// _GET_CLASS_ORDER_ (list): DIMENSION1, DIMENSION2, ... holding the entries' 8-character names.
int zell_get_class_order(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList}, "_GET_CLASS_ORDER_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const TableRecord* table = model->current_table;
  std::vector<std::string_view> names;
  for (int32_t j = 0; j < table->entry_count; ++j) names.emplace_back(table->entries[j].name, 8);
  return fill_text_list(method.args.list(1), names.data(), static_cast<int32_t>(names.size()), "DIMENSION");
}

// _SET_SUBSET_LIST_ (class name, list of value texts): the values the class may show, in list
// order; an empty list drops the subset.
int zell_set_subset_list(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  TableClassMethod opening(context, object, 2, {Arg::kText, Arg::kList}, "_SET_SUBSET_LIST_");
  if (!opening) return opening.status();
  TableClassEntry* e = opening.entry;
  const ClassDescriptor* d = e->descriptor;
  HostListRecord* list = opening.args.list(2);
  if (list == nullptr || list->item_count == 0) {
    ymfree(e->subset);
    e->subset = nullptr;
    e->subset_count = 0;
    if (e->perm_subset_count > 0) {
      std::copy(e->perm_subset, e->perm_subset + e->perm_subset_count, e->displayed_values);
      e->displayed_count = e->perm_subset_count;
    } else {
      for (int32_t v = 0; v < d->value_count; ++v) e->displayed_values[v] = v;
      e->displayed_count = d->value_count;
    }
  } else {
    auto* subset = static_cast<int32_t*>(
        ymalloc(opening.model->pool, sizeof(int32_t) * static_cast<std::size_t>(list->item_count), 0));
    if (subset == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    int32_t count = 0;
    const auto refuse = [&] {
      ymfree(subset);
      return -1;
    };
    for (HostListItem* item = list->first_item; item != nullptr; item = item->next) {
      if (!item->is_character()) {
        ypmlog(msg146::kAddressNotCharacter);
        return refuse();
      }
      const int32_t v = find_displayed_value(opening.model, opening.call.context(), e, item->text(),
                                             item->text_length(), true);
      if (v < 0) {
        log_unknown_class_value(e->descriptor, item->text(), item->text_length());
        return refuse();
      }
      if (e->perm_subset_count > 0 && std::find(e->perm_subset, e->perm_subset + e->perm_subset_count, v) ==
                                          e->perm_subset + e->perm_subset_count) {
        log_class_value_message(584, msg584::kValueNotInPermSubset.number, e->name, 8, item->text(),
                                item->text_length());
        return refuse();
      }
      if (std::find(subset, subset + count, v) == subset + count) subset[count++] = v;
    }
    // Only values of the class were taken, each once: they fit the room for value_count.
    std::copy(subset, subset + count, e->displayed_values);
    e->displayed_count = count;
    ymfree(e->subset);
    e->subset = subset;
    e->subset_count = count;
  }
  rebuild_displayed_classes(opening.model->current_table);
  refresh_entry_item(opening.model, object, opening.call.context(), e, "SUBSET", "_GET_SUBSET_LIST_");
  refresh_entry_item(opening.model, object, opening.call.context(), e, "DISPLAYED_VALUES",
                     "_GET_DISPLAYED_CLASS_VALUES_");
  refresh_class_order_item(opening.model, object, opening.call.context());
  mark_rebuild(opening.model->current_table);
  inform_viewers(opening.model, opening.call.context(), "_UPDATE_DIM_");
  return 0;
}

// _GET_SUBSET_LIST_ (class name, list): VALUE1, VALUE2, ... the subset's values in subset order.
int zell_get_subset_list(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  TableClassMethod opening(context, object, 2, {Arg::kText, Arg::kList}, "_GET_SUBSET_LIST_");
  if (!opening) return opening.status();
  const TableClassEntry* e = opening.entry;
  return fill_value_list(opening.args.list(2), e->descriptor, e->subset, e->subset_count, "VALUE");
}

// _GET_NUMBER_OF_VALUES_ (class name, output [, output [, explode]]): the class's value count and
// the number of values it shows in the current table (missing without a table).
int zell_get_number_of_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kResult, Arg::kResult, Arg::kText});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_GET_NUMBER_OF_VALUES_") != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  const std::optional<std::string_view> explode = method.args.text(4);
  if (model->current_table == nullptr) {
    if (explode && vzstrip(explode->data(), static_cast<int>(explode->size())) > 0) {
      ypmlog(msg584::kUnknownExplode, host_trim(*explode));
      return -1;
    }
    const ClassDescriptor* d =
        find_class_descriptor(model, name.data(), static_cast<int32_t>(name.size()), nullptr);
    if (d == nullptr) return unknown_class(name);
    method.args.set_number(2, d->value_count);
    if (method.args.given(3)) method.args.set_number(3, host_missing_value());
    return 0;
  }
  ZellModelRecord* target = nullptr;
  if (explode_target(model, explode, "_GET_NUMBER_OF_VALUES_", &target) != 0) return -1;
  const TableClassEntry* e =
      find_table_class(target, name.data(), static_cast<int32_t>(name.size()), nullptr, false);
  if (e == nullptr) return unknown_class(name);
  method.args.set_number(2, e->descriptor->value_count);
  if (method.args.given(3)) method.args.set_number(3, e->displayed_count);
  return 0;
}

// _PAGEBY_ (class name, signed step): moves a class that shows one value through its values (or
// its permanent subset), stopping at the first and the last.
int zell_pageby(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  TableClassMethod opening(context, object, 2, {Arg::kText, Arg::kInteger}, "_PAGEBY_");
  if (!opening) return opening.status();
  TableClassEntry* e = opening.entry;
  if (e->displayed_count > 1) {
    ypmlog(msg584::kPagebyShowsMany, std::string(e->name, 8));
    return -1;
  }
  // A class that shows no value (a one-value class of a table without totals) has no current
  // value to page from.
  if (e->displayed_count < 1) {
    ypmlog(msg584::kPagebyShowsNone, std::string(e->name, 8));
    return -1;
  }
  const int64_t step = opening.args.integer(2).value_or(0);
  const int32_t current = e->displayed_values[0];
  int32_t next = 0, first = 0, last = 0;
  if (e->perm_subset_count <= 0) {
    last = e->descriptor->value_count - 1;
    next = static_cast<int32_t>(std::clamp<int64_t>(current + step, first, last));
  } else {
    const int32_t* begin = e->perm_subset;
    const int32_t* end = begin + e->perm_subset_count;
    const int64_t p = std::find(begin, end, current) - begin;
    next = begin[std::clamp<int64_t>(p + step, 0, e->perm_subset_count - 1)];
    first = begin[0];
    last = end[-1];
  }
  // The notes name the class, as the model's name its dimension.
  if (next == first)
    relay_message(opening.model, opening.call.context(), msg146::kFirstValueShown, {host_trim(e->name, 8)});
  else if (next == last)
    relay_message(opening.model, opening.call.context(), msg146::kLastValueShown, {host_trim(e->name, 8)});
  e->displayed_values[0] = next;
  // The page is what the class shows: its DISPLAYED_VALUES item says so for a replay. A page outside
  // the class's subset takes the place of the value it left there, so that the subset holds what the
  // table shows (a saved definition sets the subset before the page).
  if (e->subset_count > 0 &&
      std::find(e->subset, e->subset + e->subset_count, next) == e->subset + e->subset_count) {
    int32_t* left = std::find(e->subset, e->subset + e->subset_count, current);
    if (left != e->subset + e->subset_count) {
      *left = next;
      refresh_entry_item(opening.model, object, opening.call.context(), e, "SUBSET", "_GET_SUBSET_LIST_");
    }
  }
  refresh_entry_item(opening.model, object, opening.call.context(), e, "DISPLAYED_VALUES",
                     "_GET_DISPLAYED_CLASS_VALUES_");
  // The rows and columns a table shows are the combinations of the held values: another page
  // collects them again.
  ZellModelRecord* model = opening.model;
  TableRecord* table = model->current_table;
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
  const int status = ensure_table_axes(model, table, 0, opening.call.context());
  if (status == 0) {
    rebuild_expansion_table_axes(model, table, opening.call.context());
    table->flags |= kTableRowsDirty | kTableColumnsDirty;
  }
  inform_viewers(model, opening.call.context(), "_UPDATE_");
  return status;
}

// _GET_DISPLAYED_CLASS_VALUES_ (class name, list [, output width [, explode]]): VALUE1, VALUE2, ...
// the values the class shows, in display order.
int zell_get_displayed_class_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kList, Arg::kResult, Arg::kText},
                    "_GET_DISPLAYED_CLASS_VALUES_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  ZellModelRecord* target = nullptr;
  if (explode_target(model, method.args.text(4), "_GET_DISPLAYED_CLASS_VALUES_", &target) != 0) return -1;
  const std::string_view name = method.args.text(1).value_or(std::string_view());
  std::vector<GatheredEntry> gathered;
  if (collect_class_entries(target, name.data(), static_cast<int32_t>(name.size()), &gathered, nullptr,
                            false) != 0 ||
      gathered.empty())
    return unknown_class(name);
  const TableClassEntry* e = gathered.front().entry;
  const int result =
      fill_value_list(method.args.list(2), e->descriptor, e->displayed_values, e->displayed_count, "VALUE");
  if (method.args.given(3)) method.args.set_number(3, e->descriptor->value_width);
  return result;
}

// _GET_CLASS_VARS_ (list): the classes of the current table in entry order, or without a table the
// classes of the database (then _ANLSYS_ and _STATS_).
int zell_get_class_vars(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (method.call.require_database(model, "_GET_CLASS_VARS_") != 0) return -1;
  std::vector<std::string_view> names;
  if (const TableRecord* table = model->current_table; table != nullptr) {
    for (int32_t j = 0; j < table->entry_count; ++j)
      names.emplace_back(table->entries[j].name, std::max(0, vzstrip(table->entries[j].name, 8)));
  } else {
    for (int32_t i = 0; i < model->descriptor_count; ++i)
      names.emplace_back(model->descriptors[i].name, std::max(0, vzstrip(model->descriptors[i].name, 8)));
  }
  return fill_text_list(method.args.list(1), names.data(), static_cast<int32_t>(names.size()), nullptr);
}

// _GET_DISPLAYED_CLASS_VARS_ (list): DIMENSION1, DIMENSION2, ... the displayed classes in display
// order.
int zell_get_displayed_class_vars(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kList}, "_GET_DISPLAYED_CLASS_VARS_");
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  const TableRecord* table = model->current_table;
  std::vector<std::string_view> names;
  for (int32_t p = 0; p < table->displayed_count; ++p) {
    const char* n = displayed_entry(table, p)->name;
    names.emplace_back(n, std::max(0, vzstrip(n, 8)));
  }
  return fill_text_list(method.args.list(1), names.data(), static_cast<int32_t>(names.size()), "DIMENSION");
}

}  // namespace voq::cube

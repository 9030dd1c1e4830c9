// Computed class values: _ADD_COMPUTED_VALUE_ (53), _GET_COMPUTED_VALUES_ (54) and
// _DELETE_COMPUTED_VALUE_ (99).
//
// State owned here: a descriptor's computed values. They are the class's last values (after the
// stored values and the total), listed in `computed_values` in the order they were added; a value
// is computed exactly when its number is at or above value_count - computed_count. The per-value
// attribute arrays have value_count entries, and for the pseudo-classes the _ANLSYS_ range arrays
// have one entry per (analysis variable, statistic) pair, row by row per variable.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cube/computed/computed_program.h"
#include "cube/drill/drill_state.h"
#include "cube/object/zell_model.h"
#include "cube/table/tables.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Class names sit in 8-character fields that need not be terminated, so the length is always
// given. Clamping it at 0 keeps a negative result from becoming a huge size.
std::string class_name(const ClassDescriptor* d) {
  return std::string(d->name, static_cast<std::size_t>(std::max(0, vzstrip(d->name, 8))));
}

// Copies the range arrays of _ANLSYS_ from (old_v x old_s) to (new_v x new_s), leaving out the
// variable drop_v and the statistic drop_s (-1: none); new pairs start at 0.
int reshape_range_arrays(ZellModelRecord* model, int32_t old_v, int32_t old_s, int32_t new_v, int32_t new_s,
                         int32_t drop_v, int32_t drop_s) {
  // Pairs are stored row by row per variable, so a change in the number of statistics moves nearly
  // every pair. With 2 statistics growing to 3, the pair (variable 1, statistic 0) goes from index
  // 2 to index 3.
  ClassDescriptor* anlsys = model->anlsys_descriptor;
  if (anlsys == nullptr) return 0;
  const auto pairs = static_cast<std::size_t>(new_v) * static_cast<std::size_t>(new_s);
  auto* arrays = allocate<void*>(model->pool, pairs);
  auto* counts = allocate<int32_t>(model->pool, pairs);
  auto* lists = allocate<int32_t>(model->pool, pairs);
  // All three blocks are obtained before the descriptor is touched. If one is refused, the others
  // are given back and the old arrays stay in use, still matching each other.
  if (arrays == nullptr || counts == nullptr || lists == nullptr) {
    ymfree(arrays);
    ymfree(counts);
    ymfree(lists);
    return out_of_memory();
  }
  // v and s walk the old shape, nv and ns the new one. A dropped row or column advances only the
  // old counter, which closes the gap.
  for (int32_t v = 0, nv = 0; v < old_v && nv < new_v; ++v) {
    if (v == drop_v) continue;
    for (int32_t s = 0, ns = 0; s < old_s && ns < new_s; ++s) {
      if (s == drop_s) continue;
      const std::size_t from = static_cast<std::size_t>(v) * old_s + s;
      const std::size_t to = static_cast<std::size_t>(nv) * new_s + ns;
      // Only the pointer is copied, not the range array behind it. The kept pairs go on using the
      // same arrays after the old outer block is freed below.
      if (anlsys->range_arrays != nullptr) arrays[to] = anlsys->range_arrays[from];
      if (anlsys->range_counts != nullptr) counts[to] = anlsys->range_counts[from];
      if (anlsys->range_lists != nullptr) lists[to] = anlsys->range_lists[from];
      ++ns;
    }
    ++nv;
  }
  ymfree(anlsys->range_arrays);
  ymfree(anlsys->range_counts);
  ymfree(anlsys->range_lists);
  anlsys->range_arrays = arrays;
  anlsys->range_counts = counts;
  anlsys->range_lists = lists;
  return 0;
}

// True for the analysis variables and the statistics. Their value counts are the two dimensions of
// the range arrays, so adding or deleting one of their values must also call reshape_range_arrays.
bool is_pseudo(const ClassDescriptor* d) {
  return (d->flags & (kClassAnalysis | kClassStatistics)) != 0;
}

// Resizes a per-value pointer array to `count` entries, keeping the first `keep` (and, when
// `remove` >= 0, dropping that entry).
int resize_attributes(ZellModelRecord* model, DisplayAttributes*** array, int32_t old_count, int32_t count,
                      int32_t remove) {
  // Used both to grow and to shrink. Going from 5 to 4 entries with remove = 2, the entries 0, 1,
  // 3 and 4 land at 0 to 3. When growing, the loop writes nothing for the new last value, which
  // has no attributes to carry over.
  auto* fresh = allocate<DisplayAttributes*>(model->pool, static_cast<std::size_t>(count));
  if (fresh == nullptr) return out_of_memory();
  for (int32_t i = 0, j = 0; i < old_count && j < count; ++i) {
    if (i == remove) continue;
    // A class without an attribute array gets one of null pointers, so afterwards the array has an
    // entry for each value.
    fresh[j++] = *array != nullptr ? (*array)[i] : nullptr;
  }
  ymfree(*array);
  *array = fresh;
  return 0;
}

// The COMP_VAL list of the class's attribute list follows _GET_COMPUTED_VALUES_.
void refresh_computed_list(ZellModelRecord* model, CallContext* context, ClassDescriptor* d,
                           HostObject* object) {
  // Looks up the COMP_VAL sublist and has the object itself fill it through _GET_COMPUTED_VALUES_,
  // so the list is built in one place, zell_get_computed_values. That method clears the list
  // first, hence repeated refreshes do not pile up items. The statuses are not looked at: a failed
  // refresh does not undo the change to the class.
  TaskAnchor* anchor = host_current_task();
  HostListRecord* list = host_list_record(d->list_id, anchor);
  if (list == nullptr) return;
  int32_t sublist = 0;
  host_list_get_named_sublist(list, "COMP_VAL", 8, 1, 1, &sublist);
  // The list is handed over as a number argument, and those are passed as doubles by address.
  double id = sublist;
  CallContext block;
  block.count = 4;
  block.environment = nullptr;
  uint8_t status[2] = {};
  (void)context;
  host_method_send(anchor, model->environment, object, kSendByName, "_GET_COMPUTED_VALUES_", 21, &block,
                   kGroupPlainText, d->name, 8, &status[0], kGroupNumber, &id, &status[1]);
}

// Renames the per-value attribute items after value N left: CLASS<k+1> becomes CLASS<k>.
void renumber_value_items(ClassDescriptor* d, int32_t n, int32_t old_count) {
  // Value numbers start at 0 and item names at 1, so value n owns CLASS<n+1> and LBLCL<n+1>. With
  // n = 2 and 5 old values, CLASS3 goes with its sublist, then CLASS4 becomes CLASS3 and CLASS5
  // becomes CLASS4.
  HostListRecord* list = host_list_record(d->list_id, host_current_task());
  if (list == nullptr) return;
  for (const char* prefix : {"CLASS", "LBLCL"}) {
    // Takes the item out of the list by name and hands its sublist id to the caller, who either
    // deletes the sublist or files it under another name. False means there was no such item,
    // which is normal for a value without attributes.
    const auto remove = [&](int32_t number, int32_t* sublist) {
      char name[32];
      const int length = std::snprintf(name, sizeof name, "%s%d", prefix, number);
      const int32_t position = host_list_find_name(list, name, length);
      if (position <= 0) return false;
      if (sublist != nullptr) host_list_get_sublist(list, position, sublist);
      host_list_delete_item(list, position);
      return true;
    };
    int32_t gone = 0;
    if (remove(n + 1, &gone) && gone != 0) host_list_delete_by_id(gone, 1, host_current_task());
    // The order must be ascending: each step fills the name that the step before has just vacated.
    // Going down from the top would for a while leave two items with the same name, and the lookup
    // by name could take the wrong one.
    for (int32_t k = n + 1; k < old_count; ++k) {
      int32_t sublist = 0;
      if (!remove(k + 1, &sublist)) continue;
      char name[32];
      const int length = std::snprintf(name, sizeof name, "%s%d", prefix, k);
      host_list_set_named_sublist(list, sublist, name, length);
    }
  }
}

// Removes every RANGE sublist of the _ANLSYS_ attribute list whose item named like the class holds
// the value text.
void remove_value_ranges(ZellModelRecord* model, const ClassDescriptor* d, std::string_view value) {
  ClassDescriptor* anlsys = model->anlsys_descriptor;
  TaskAnchor* anchor = host_current_task();
  HostListRecord* list = anlsys != nullptr ? host_list_record(anlsys->list_id, anchor) : nullptr;
  if (list == nullptr) return;
  const std::string name = class_name(d);
  // Runs from the last item to the first, because deleting an item moves the later ones down.
  // Counting upwards would skip the item after each deleted one.
  for (int32_t position = list->item_count; position >= 1; --position) {
    const HostListItem* item = host_list_item_node(list, position);
    if (item == nullptr || item->type != 'L' ||
        host_trim(item->name.data(), static_cast<int>(item->name.size())) != "RANGE")
      continue;
    const int32_t range = item->sublist;
    if (range == 0) continue;
    const char* text = nullptr;
    int32_t length = 0;
    // A range without an item named like this class does not depend on the deleted value and is
    // kept.
    if (host_list_get_named_char(host_list_record(range, anchor), name.data(),
                                 static_cast<int32_t>(name.size()), 1, 1, &text, &length) != 0)
      continue;
    // Trailing padding is trimmed before comparing, since the value passed in was stripped as
    // well.
    if (host_trim(text, length) != value) continue;
    // The item goes first and then the sublist it referred to, so the attribute list holds no
    // reference to a deleted list.
    host_list_delete_item(list, position);
    host_list_delete_by_id(range, 1, anchor);
  }
}

// The method's (sub-)model and object, after the current-table check and the optional explode.
struct Target {
  ZellModelRecord* model = nullptr;
  HostObject* object = nullptr;
  bool explode = false;
};

int resolve_target(ZellModelRecord* model, HostObject* object, const char* method, const char* explode,
                   int32_t explode_length, Target* target) {
  // The check is on the model that was called, even when an explode is named, because the explode
  // is looked up from that model.
  if (model->current_table == nullptr) {
    log_table_not_made(model, method);
    return -1;
  }
  target->model = model;
  target->object = object;
  // A blank explode name counts as none given, so the method then works on the model itself.
  if (explode != nullptr && vzstrip(explode, explode_length) > 0) {
    if (find_explode_model(model, explode, explode_length, &target->model) != 0) return -1;
    target->object = target->model->object;
    target->explode = true;
  }
  return 0;
}

// Returns null after logging the unknown class. A model without a database takes the same path, as
// it has no class to find.
ClassDescriptor* lookup_class(ZellModelRecord* model, const char* name, int32_t length) {
  ClassDescriptor* d =
      model->database != nullptr ? find_class_descriptor(model, name, length, nullptr) : nullptr;
  if (d == nullptr)
    ypmlog(msg584::kUnknownClass, std::string(name != nullptr ? name : "",
                                              static_cast<std::size_t>(std::max(0, vzstrip(name, length)))));
  return d;
}

}  // namespace

int add_computed_value(ZellModelRecord* model, CallContext* context, ClassDescriptor* d, const char* text,
                       int32_t length) {
  // Changes the descriptor alone and returns the new value's number, or a negative number when the
  // value is refused. The new number is the old value_count, so the existing numbers in tables and
  // cell keys stay valid. Bringing the value into the tables is left to
  // add_computed_value_to_tables.
  const int32_t stripped = std::max(0, vzstrip(text, length));
  int32_t existing = 0;
  // A result of 0 means the text was found. Stored and computed values share one list, so a
  // computed value may not repeat the text of either kind.
  if (find_class_value(model, context, d, text, length, &existing) == 0) {
    std::string name = class_name(d);
    vztxxlt(name.data(), static_cast<int>(name.size()), 'U');
    ypmlog(msg584::kComputedValueExists, std::string(text, static_cast<std::size_t>(stripped)), name);
    return -1;
  }
  if (stripped > kProgramField && stripped <= d->value_width) return -1;
  // Widening has to come before value_width and value_count are read below, because the offsets in
  // the new block are worked out from the wider field.
  if (stripped > d->value_width && widen_class_values(model, context, d, stripped, nullptr, 0, 0) < 0)
    return -1;

  const int32_t n = d->value_count;
  const auto width = static_cast<std::size_t>(d->value_width);
  auto* values = allocate<char>(model->pool, (static_cast<std::size_t>(n) + 1) * width);
  if (values == nullptr) return out_of_memory();
  if (d->values != nullptr) std::memcpy(values, d->values, static_cast<std::size_t>(n) * width);
  // The new value goes right after the n old ones: with n = 4 and a width of 8 the block has 40
  // bytes and the value starts at 32.
  vzstmov(values + static_cast<std::size_t>(n) * width, d->value_width, text, stripped);
  ymfree(d->values);
  d->values = values;
  d->value_count = n + 1;
  // The index is built from the descriptor, so the new block and the raised count must both be in
  // place first.
  if (int rc = build_value_index(model, d); rc != 0) return rc;
  if (resize_attributes(model, &d->value_attributes, n, n + 1, -1) != 0 ||
      resize_attributes(model, &d->label_attributes, n, n + 1, -1) != 0)
    return -1;
  if (is_pseudo(d)) {
    // value_count was raised above, so v and s already describe the new shape, and the old shape
    // is one less in the dimension that grew. Adding a statistic to 3 variables and 4 statistics
    // gives v = 3 and s = 5, and the copy goes from 3 x 4 to 3 x 5.
    const int32_t v = model->anlsys_descriptor->value_count, s = model->stats_descriptor->value_count;
    const bool statistic = (d->flags & kClassStatistics) != 0;
    if (reshape_range_arrays(model, statistic ? v : v - 1, statistic ? s - 1 : s, v, s, -1, -1) != 0)
      return -1;
  }
  auto* computed = allocate<int32_t>(model->pool, static_cast<std::size_t>(d->computed_count) + 1);
  if (computed == nullptr) return out_of_memory();
  if (d->computed_values != nullptr)
    std::memcpy(computed, d->computed_values, static_cast<std::size_t>(d->computed_count) * sizeof(int32_t));
  computed[d->computed_count] = n;
  ymfree(d->computed_values);
  d->computed_values = computed;
  // With this the two counts agree again. If a class has 6 values of its own, the first computed
  // value gets number 6 and value_count - computed_count is 7 - 1 = 6, so numbers from 6 on are
  // computed.
  ++d->computed_count;
  return n;
}

int delete_computed_value(ZellModelRecord* model, CallContext* context, ClassDescriptor* d, const char* text,
                          int32_t length) {
  // Undoes add_computed_value on the descriptor and returns the number the value had. Callers need
  // that number to clean up the tables, where the later values must each move down by one.
  const int32_t stripped = std::max(0, vzstrip(text, length));
  // A copy of the text is kept because it is needed again for the ranges, after the block of
  // values has been replaced.
  const std::string value(text != nullptr ? text : "", static_cast<std::size_t>(stripped));
  int32_t n = -1;
  if (find_class_value(model, context, d, text, length, &n) != 0) {
    log_unknown_class_value(d, value.data(), static_cast<int32_t>(value.size()));
    return -1;
  }
  const int32_t* begin = d->computed_values;
  const int32_t* end = begin + d->computed_count;
  // Being found among the class's values is not enough: only a number listed in computed_values
  // may be deleted, so stored values and the total are refused with a message.
  const int32_t* place = begin != nullptr ? std::find(begin, end, n) : end;
  if (place == end) {
    ypmlog(msg584::kNotComputedValue, value);
    return -1;
  }
  const int32_t old_count = d->value_count;
  const auto width = static_cast<std::size_t>(d->value_width);
  auto* values = allocate<char>(model->pool, static_cast<std::size_t>(old_count - 1) * width);
  if (values == nullptr) return out_of_memory();
  // Two copies close the gap around value n. With 7 values of width 8 and n = 5, the first 40
  // bytes stay where they are and the 8 bytes at 48 move to 40.
  std::memcpy(values, d->values, static_cast<std::size_t>(n) * width);
  std::memcpy(values + static_cast<std::size_t>(n) * width,
              d->values + static_cast<std::size_t>(n + 1) * width,
              static_cast<std::size_t>(old_count - n - 1) * width);
  ymfree(d->values);
  d->values = values;
  if (resize_attributes(model, &d->value_attributes, old_count, old_count - 1, n) != 0 ||
      resize_attributes(model, &d->label_attributes, old_count, old_count - 1, n) != 0)
    return -1;
  d->value_count = old_count - 1;
  if (int rc = build_value_index(model, d); rc != 0) return rc;
  // Takes old_count because value_count has already been lowered; with the new count the last item
  // would keep its old name.
  renumber_value_items(d, n, old_count);
  if (is_pseudo(d)) {
    remove_value_ranges(model, d, value);
    // Here the counts are already lowered, so the old shape is one more in the dimension that
    // shrank. The value leaves as a row for an analysis variable and as a column for a statistic.
    const int32_t v = model->anlsys_descriptor->value_count, s = model->stats_descriptor->value_count;
    const bool statistic = (d->flags & kClassStatistics) != 0;
    if (reshape_range_arrays(model, statistic ? v : v + 1, statistic ? s + 1 : s, v, s, statistic ? -1 : n,
                             statistic ? n : -1) != 0)
      return -1;
  }
  int32_t kept = 0;
  for (int32_t i = 0; i < d->computed_count; ++i) {
    const int32_t number = d->computed_values[i];
    if (number == n) continue;
    // Compacts in place, which works because kept never passes i. Deleting number 6 from 5, 6, 7
    // leaves 5, 6, in the order they were added.
    d->computed_values[kept++] = number > n ? number - 1 : number;
  }
  d->computed_count = kept;
  return n;
}

// ---------------------------------------------------------------------------------------------
// The tables' side: every table holding the class shows the value with its cells; the cell value
// engine and _GET_VALUES_ run the program for the cells that hold one.

namespace {

// The real classes of a table with computed values, in entry order.
std::vector<ComputedClassKey> computed_classes(const TableRecord* table) {
  std::vector<ComputedClassKey> classes;
  if (table == nullptr || table->entries == nullptr) return classes;
  for (int32_t j = 0; j < table->entry_count; ++j) {
    const TableClassEntry& e = table->entries[j];
    // Entries for the analysis variables and statistics are passed over, so no computed cells are
    // made for their values and no key counts as computed because of them.
    if ((e.flags & (kEntryAnalysis | kEntryStatistics)) != 0 || e.descriptor == nullptr ||
        e.descriptor->computed_count == 0)
      continue;
    classes.push_back({e.key_position, e.descriptor});
  }
  return classes;
}

// Replaces *array by a block of `room` entries from the model's pool holding its first `keep`.
bool resize_values(ZellModelRecord* model, int32_t** array, int32_t keep, int32_t room) {
  // A room of 0 still yields a block of one entry, so an emptied subset has a valid array. The
  // caller must see to it that keep does not exceed room. On failure the old array is left in
  // place.
  auto* fresh = allocate<int32_t>(model->pool, static_cast<std::size_t>(std::max(room, 1)));
  if (fresh == nullptr) return false;
  if (*array != nullptr && keep > 0)
    std::memcpy(fresh, *array, static_cast<std::size_t>(keep) * sizeof(int32_t));
  ymfree(*array);
  *array = fresh;
  return true;
}

// Removes value n from a value-number array and numbers the later values one lower; the count of
// entries left.
int32_t drop_value(int32_t* values, int32_t count, int32_t n) {
  // Works in place and returns the new count, which the caller must store. Dropping 3 from 0, 3, 5
  // leaves 0, 4 and returns 2.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] == n) continue;
    values[kept++] = values[i] > n ? values[i] - 1 : values[i];
  }
  return kept;
}

// The list items of a class entry follow its arrays, the viewers redraw the table.
void refresh_entry(ZellModelRecord* model, CallContext* context, TableRecord* table, TableClassEntry* e) {
  // The refreshes below are not told which table they are for, so the table is made the current
  // one while they run. The previous current table is put back at the end, and there must be no
  // return in between.
  TableRecord* current = model->current_table;
  model->current_table = table;
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
  inform_viewers(model, context, "_UPDATE_DIM_");
  refresh_class_list_item(model, e, "DISPLAYED_VALUES", 16, "_GET_DISPLAYED_CLASS_VALUES_", model->object,
                          context);
  refresh_class_list_item(model, e, "SUBSET", 6, "_GET_SUBSET_LIST_", model->object, context);
  refresh_class_list_item(model, e, "PERM_SUBSET", 11, "_GET_PERM_SUBSET_LIST_", model->object, context);
  refresh_class_order_item(model, model->object, context);
  model->current_table = current;
}

}  // namespace

int add_computed_value_cells(ZellModelRecord* model, CallContext*, TableRecord* table) {
  if (table == nullptr) table = model->current_table;
  // Without a table, cells or a database there is nothing to fill, and that counts as success.
  if (table == nullptr || table->cells == nullptr || model->database == nullptr) return 0;
  const std::vector<ComputedClassKey> classes = computed_classes(table);
  if (classes.empty()) return 0;
  // The cells start with missing statistics; their values come from running the program later.
  // Calling this again for the same table is harmless, as keys already there are not added twice.
  return add_computed_cells(table->cells, classes, model->database->header.missing_value);
}

int cell_has_computed_value(const int32_t* key, ZellModelRecord* model) {
  // Key positions come from the current table, so the key must belong to that table's cell set.
  // The class list is built anew for each call.
  return key_has_computed_value(key, computed_classes(model->current_table));
}

int add_computed_value_to_tables(ZellModelRecord* model, CallContext* context, ClassDescriptor* d,
                                 int32_t n) {
  std::vector<GatheredEntry> gathered;
  collect_class_entries(model, d->name, 8, &gathered, nullptr, true);
  for (const GatheredEntry& g : gathered) {
    TableClassEntry* e = g.entry;
    // The block is sized to the raised value_count, which leaves room for the append below even if
    // the table shows every value of the class.
    if (!resize_values(model, &e->displayed_values, e->displayed_count, d->value_count))
      return out_of_memory();
    // An expansion table shows a class it does not display by its one value alone.
    if ((g.table->flags & kTableExpansion) == 0 || (e->flags & kEntryNotDisplayed) == 0) {
      e->displayed_values[e->displayed_count++] = n;
      for (auto [array, count] :
           {std::pair{&e->perm_subset, &e->perm_subset_count}, std::pair{&e->subset, &e->subset_count}}) {
        // A subset with no entries stays that way: appending n would turn it into a subset holding
        // the new value alone.
        if (*count == 0) continue;
        if (!resize_values(model, array, *count, *count + 1)) return out_of_memory();
        (*array)[(*count)++] = n;
      }
    }
    refresh_entry(model, context, g.table, e);
    TableRecord* current = model->current_table;
    model->current_table = g.table;
    const int rc = add_computed_value_cells(model, context, g.table);
    model->current_table = current;
    if (rc != 0) return -1;
    // The displayed classes and expansion axes are rebuilt last, once the entry's arrays and the
    // cells both know the new value.
    rebuild_displayed_classes(g.table);
    rebuild_expansion_table_axes(model, g.table, context);
  }
  return 0;
}

int delete_computed_value_from_tables(ZellModelRecord* model, CallContext* context, ClassDescriptor* d,
                                      int32_t n) {
  std::vector<GatheredEntry> gathered;
  collect_class_entries(model, d->name, 8, &gathered, nullptr, true);
  for (const GatheredEntry& g : gathered) {
    TableClassEntry* e = g.entry;
    // The descriptor has already closed its gap, so the table arrays must drop n and lower the
    // later numbers in the same way, or they would point at the wrong values.
    e->displayed_count = drop_value(e->displayed_values, e->displayed_count, n);
    // A class must show at least one value, so when the deleted one was the only one displayed,
    // the class falls back to its value 0.
    if (e->displayed_count == 0) e->displayed_values[e->displayed_count++] = 0;
    if (!resize_values(model, &e->displayed_values, e->displayed_count, d->value_count))
      return out_of_memory();
    for (auto [array, count] :
         {std::pair{&e->perm_subset, &e->perm_subset_count}, std::pair{&e->subset, &e->subset_count}}) {
      if (*array == nullptr || *count == 0) continue;
      const int32_t kept = drop_value(*array, *count, n);
      if (!resize_values(model, array, kept, kept)) return out_of_memory();
      *count = kept;
    }
    refresh_entry(model, context, g.table, e);
    // The cells are filed again: the value's own cells go, later computed values move down.
    CellSet* cells = g.table->cells;
    const int32_t position = e->key_position;
    if (cells != nullptr && position >= 0 && position < cells->class_count) {
      // The key is changed inside the cell, so the cells have to be filed anew for lookups to find
      // them under the changed key. Returning false drops the cell, true keeps it.
      refile_cells(cells, [&](CellEntry* cell) {
        // A cell without the computed mark holds stored values, whose numbers lie below every
        // computed one, so the deletion cannot affect its key.
        if ((cell->cell_flags & kCellComputed) == 0) return true;
        int32_t& value = cells->keys(cell)[position];
        if (value == n) return false;
        // After value 6 is deleted, a cell filed under 7 has to carry 6, the number the descriptor
        // now gives that value.
        if (value > n) --value;
        return true;
      });
    }
    rebuild_displayed_classes(g.table);
    rebuild_expansion_table_axes(model, g.table, context);
  }
  return 0;
}

void set_program_class_variable(ZellModelRecord* model, const ClassDescriptor* d, int32_t value) {
  // A value number outside the class leaves the variable as it was, so the caller must pass a
  // valid one or the program sees the previous cell's value.
  if (model->program_image == nullptr || d == nullptr || d->values == nullptr || value < 0 ||
      value >= d->value_count)
    return;
  // The variable is placed by the descriptor's index, not by its position in the table: index 2
  // gives offset 16 + 200 x 2 = 416, where _GET_COMP_CELL_ADDRESS_ reads it back.
  set_class_variable(model, d->index, d->values + static_cast<std::size_t>(value) * d->value_width,
                     d->value_width);
}

int run_computed_cell(ZellModelRecord* model, double* value, char* text, int32_t* text_length) {
  // The cell's class variables must be in the image before this call. 0 means that no program
  // could be run and the outputs are untouched; 1 means a run was asked for and the outputs are
  // set, with VALUE still missing if the program gave none.
  ProgramParentData* p = program_parent(model);
  if (model->program_image == nullptr || p == nullptr || p->frame == nullptr || p->label_init < 0 ||
      (p->state_flags & kProgramStopped) != 0)
    return 0;
  auto* image = static_cast<char*>(model->program_image);
  const double missing = host_missing_value();
  // The results of the cell before are wiped first. Otherwise a program that leaves VALUE,
  // BLANK_OK or STRING unset would hand that cell's results to this one.
  std::memcpy(image, &missing, 8);
  std::memcpy(image + 8, &missing, 8);
  char* string = image + model->program_data_size;
  std::memset(string, ' ', kProgramField);
  run_computed_value_program(model, p, host_current_task());
  std::memcpy(value, image, 8);
  double blank_ok = 0;
  std::memcpy(&blank_ok, image + 8, 8);
  // A missing value is not equal to 0, so without this an unset BLANK_OK would count as switched
  // on.
  if (host_is_special(blank_ok)) blank_ok = 0;
  const int32_t length = std::max(0, vzstrip(string, kProgramField));
  *text_length = -1;
  // Three outcomes: a STRING gives its stripped length, a blank STRING with BLANK_OK set gives
  // length 0, and otherwise the length is -1 and text is not written. The text buffer must hold
  // 200 characters and gets no terminator.
  if (blank_ok != 0 || length > 0) {
    std::memcpy(text, string, kProgramField);
    *text_length = length;
  }
  // The copy and the flags belong to the run just finished and are reset so that the next request
  // starts without them.
  p->data_copy = nullptr;
  p->request_flags = 0;
  return 1;
}

// _GET_COMP_CELL_ADDRESS_ (list): the class = value items of the cell being computed, read from the
// program's class variables, in the current table's entry order.
int zell_get_comp_cell_address(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  HostListRecord* list = nullptr;
  int32_t count = 0;
  if (int rc = host_method_get_arguments(call.context(), object, 1, 1, &count, kArgList, &list, nullptr);
      rc != 0)
    return rc;
  ProgramParentData* p = program_parent(model);
  // Outside a run the class variables may still hold the values of some earlier cell, so the
  // method is refused rather than answering with an old address.
  if (p == nullptr || (p->state_flags & kProgramRunning) == 0 || model->program_image == nullptr) {
    ypmlog(msg584::kNoProgramRun, "_GET_COMP_CELL_ADDRESS_");
    return -1;
  }
  if (list == nullptr) return -1;
  TaskAnchor* anchor = host_current_task();
  if (list->item_count > 0) host_list_clear(list, 0, anchor);
  const TableRecord* table = model->current_table;
  int result = 0;
  for (int32_t j = 0; table != nullptr && table->entries != nullptr && j < table->entry_count; ++j) {
    const TableClassEntry& e = table->entries[j];
    // The variable holds at most 200 characters of a wider value.
    const char* text =
        static_cast<const char*>(model->program_image) + class_variable_offset(e.descriptor->index);
    const int32_t length = std::max(0, vzstrip(text, std::min(e.descriptor->value_width, kProgramField)));
    // Each item is appended at the end under the class's name. Failures are gathered into the
    // result, so one bad insert does not keep the other classes out of the list.
    result |= host_list_insert_char(list, text, length, -1, e.name, 8);
  }
  return result;
}

namespace {

// _ADD_COMPUTED_VALUE_ and _DELETE_COMPUTED_VALUE_ (class, value text [, explode name]): the
// descriptor changes first, then every table holding the class, the COMP_VAL list and the viewers.
int change_computed_value(CallContext* context, HostObject* object, const char* method, bool add) {
  MethodCall call(context, object);
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  const char *name = nullptr, *text = nullptr, *explode = nullptr;
  int32_t name_length = 0, text_length = 0, explode_length = 0, count = 0;
  if (int rc = host_method_get_arguments(call.context(), object, 2, 3, &count, kArgText, &name, &name_length,
                                         kArgText, &text, &text_length, kArgText, &explode, &explode_length);
      rc != 0)
    return rc;
  Target target;
  if (resolve_target(model, object, method, explode, explode_length, &target) != 0) return -1;
  ClassDescriptor* d = lookup_class(target.model, name, name_length);
  if (d == nullptr) return -1;
  int32_t position = -1;
  const bool displayed = find_table_class(target.model, d->name, 8, &position, true) != nullptr;
  // Positions count the row classes first: with 2 row classes, positions 0 and 1 are rows and 2
  // onward are columns. This is settled before the change and used after it to decide whether the
  // explodes need the value too.
  const bool column_class = displayed && position >= target.model->current_table->row_class_count;
  // An explode's computed value belongs to one of its own row classes below the first.
  if (add && target.explode) {
    if (!displayed || column_class) {
      ypmlog(msg584::kUnknownClass, class_name(d));
      return -1;
    }
    if (position == 0) {
      ypmlog(msg584::kExplodeFirstClass, class_name(d));
      return -1;
    }
  }
  const int32_t n = add ? add_computed_value(target.model, call.context(), d, text, text_length)
                        : delete_computed_value(target.model, call.context(), d, text, text_length);
  if (n < 0) return -1;
  // The current table gets its cells first, and the pass over all tables holding the class
  // follows. Where both reach the same table, the second adds no cell twice.
  if (add && add_computed_value_cells(target.model, call.context(), target.model->current_table) != 0)
    return -1;
  const int tables = add ? add_computed_value_to_tables(target.model, call.context(), d, n)
                         : delete_computed_value_from_tables(target.model, call.context(), d, n);
  if (tables != 0) return -1;
  refresh_computed_list(target.model, call.context(), d, target.object);
  mark_table_axes_dirty(target.model);
  inform_viewers(target.model, call.context(), "_UPDATE_DIM_");
  // The value was changed in the explode's own model, so the model that was called needs its axes
  // marked and its viewers informed as well. The call is then kept with its arguments under the
  // explode's name.
  if (target.explode) {
    mark_table_axes_dirty(model);
    inform_viewers(model, call.context(), "_UPDATE_DIM_");
    const std::string_view explode_name(explode, static_cast<std::size_t>(explode_length));
    const ExplodeSettingArgument arguments[] = {
        ExplodeSettingArgument::of_text(std::string_view(name, static_cast<std::size_t>(name_length))),
        ExplodeSettingArgument::of_text(std::string_view(text, static_cast<std::size_t>(text_length))),
        ExplodeSettingArgument::of_text(explode_name)};
    keep_explode_setting(model, explode_name, method, arguments);
  } else if (column_class) {
    // The explodes of the table share its column classes: they take the value too.
    for (ZellModelRecord* sub_model : explode_sub_models(model->current_table)) {
      // The same method is sent to each sub-model without an explode name, so the sub-model treats
      // the class as its own and passes the value on to its own explodes in turn. The statuses are
      // not checked: a sub-model that refuses does not stop the others.
      if (sub_model == nullptr || sub_model->object == nullptr) continue;
      CallContext block;
      block.count = 4;
      uint8_t status[2] = {};
      host_method_send(host_current_task(), model->environment, sub_model->object, kSendByName, method,
                       static_cast<int32_t>(std::strlen(method)), &block, kGroupPlainText, d->name, 8,
                       &status[0], kGroupPlainText, text, std::min(text_length, kProgramField), &status[1]);
    }
  }
  return 0;
}

}  // namespace

int zell_add_computed_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return change_computed_value(context, object, "_ADD_COMPUTED_VALUE_", true);
}

int zell_delete_computed_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return change_computed_value(context, object, "_DELETE_COMPUTED_VALUE_", false);
}

// _GET_COMPUTED_VALUES_ (class, list [, explode name]): VALUE1, VALUE2, ... in the order added.
int zell_get_computed_values(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  ZellModelRecord* model = call.model();
  if (model == nullptr) return -1;
  const char *name = nullptr, *explode = nullptr;
  int32_t name_length = 0, explode_length = 0, count = 0;
  HostListRecord* list = nullptr;
  if (int rc = host_method_get_arguments(call.context(), object, 2, 3, &count, kArgText, &name, &name_length,
                                         kArgList, &list, nullptr, kArgText, &explode, &explode_length);
      rc != 0)
    return rc;
  Target target;
  if (resolve_target(model, object, "_GET_COMPUTED_VALUES_", explode, explode_length, &target) != 0)
    return -1;
  ClassDescriptor* d = lookup_class(target.model, name, name_length);
  if (d == nullptr || list == nullptr) return -1;
  TaskAnchor* anchor = host_current_task();
  // Clearing first makes the list match the class exactly, also after a deletion; a class without
  // computed values leaves it empty and returns 0.
  if (list->item_count > 0) host_list_clear(list, 0, anchor);
  int result = 0;
  for (int32_t k = 0; k < d->computed_count; ++k) {
    const char* value = d->values + static_cast<std::size_t>(d->computed_values[k]) * d->value_width;
    char item[32];
    // Items are numbered by the order of adding, not by value number: with computed values 6 and
    // 7, VALUE1 holds the text of value 6 and VALUE2 that of value 7.
    const int item_length = std::snprintf(item, sizeof item, "VALUE%d", k + 1);
    result |= host_list_insert_char(list, value, std::max(0, vzstrip(value, d->value_width)), -1, item,
                                    item_length);
  }
  return result;
}

}  // namespace voq::cube

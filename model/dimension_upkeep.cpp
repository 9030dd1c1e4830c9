// Dimension lookup and model list upkeep: finding a dimension by name, number lists, the DIM_ORDER
// and PRECEDENCE refreshes, the axis combinations, and releasing an attached table (the members'
// names and the attribute records that follow them are value_names_upkeep.cpp's).
//
// State owned: none of its own; it works on the model record, its DimensionRecords and the
// object's lists. Invariant kept: a release forgets everything built over the old table in one
// place (release_table): the axis combinations and header trees first (forget_layout), then the
// attribute records and lists, the FDB handle with its pool, the catalog entry, the dimension
// records. Nothing freed is reachable from the model afterwards.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "attribute_record_lists.h"
#include "cell_attributes.h"
#include "grid_index.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

// Deletes only when the id resolves to a list record, so the release code below can pass its ids
// without checking them first.
void delete_list(int32_t id, int with_sublists) {
  if (HostListRecord* list = host_list_record(id)) host_list_delete(list, with_sublists, nullptr);
}

// Releases the records of one attribute array, removing each record's item from the dimension's
// attribute list first.
void release_attribute_array(HostListRecord* dimension_list, AttributeRecord* records, int32_t count) {
  // A null array counts as empty whatever the count says. The list item has to go first:
  // release_attribute_record resets the record, and with it the list_id by which the item is
  // found.
  for (int32_t i = 0; records != nullptr && i < count; ++i) {
    // Positions start at 1, so 0 can stand for "not found" and skip the deletion.
    if (int32_t position = find_sublist_item(dimension_list, records[i].list_id))
      host_list_delete_item(dimension_list, position);
    release_attribute_record(records[i]);
  }
}

// Empties the named sublist but leaves the list itself attached to the object; a null object or a
// failed lookup changes nothing.
void clear_object_list(HostObject* object, const char* name) {
  int32_t id = 0;
  if (object == nullptr ||
      host_list_get_named_sublist(object, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id) != 0)
    return;
  if (HostListRecord* list = host_list_record(id)) host_list_clear(list, 0, nullptr);
}

// The id of the object's sublist item `name`, or 0.
int32_t object_sublist(HostObject* object, const char* name) {
  int32_t id = 0;
  if (object == nullptr ||
      host_list_get_named_sublist(object, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id) != 0)
    return 0;
  return id;
}

// The getter is sent even when the object has no such sublist; its argument is then 0.
void send_list_getter(HostObject* object, const char* item, const char* getter) {
  SendArguments arguments{HostCallArgument::num(object_sublist(object, item))};
  send_method(object, getter, arguments);
}

}  // namespace

// Returns the 1-based position among all items, not only the sublists: in a list of a text,
// sublist 7 and sublist 9, id 9 gives 3. A null list, id 0 or an id that is not there gives 0.
int32_t find_sublist_item(HostListRecord* list, int32_t id) {
  if (list == nullptr || id == 0) return 0;
  int32_t position = 1;
  for (HostListItem* item = list->first_item; item != nullptr; item = item->next, ++position)
    if (item->type == 'L' && item->sublist == id) return position;
  return 0;
}

// Frees what the record refers to and resets it to its default state, but does not free the record
// itself. Its storage stays with the caller: a record inside a tree node goes with the node, one
// inside an array stays where it is.
void release_attribute_record(AttributeRecord& a) {
  delete_list(a.range_list_id, 1);
  delete_list(a.font_list_id, 0);
  delete_list(a.user_list_id, 1);
  for (int32_t& side : a.side_list_ids) {
    delete_list(side, 0);
    side = 0;
  }
  delete_list(a.list_id, 1);
  voq::free_ranges(a.ranges, a.range_count);
  if (a.border != nullptr) {
    // The colour strings hang off the border block, so they must be freed before the block is.
    for (voq::BorderSide* s : {&a.border->top, &a.border->left, &a.border->right, &a.border->bottom})
      ymfree(s->color);
    ymfree(a.border);
  }
  ymfree(a.foreground);
  ymfree(a.background);
  a = AttributeRecord();
}

// --- release ---

void forget_layout(ConsolidationModelRecord* model) {
  invalidate_header_trees(model);
}

// Drops the attributes and member arrays of the dimensions but keeps the DimensionRecords and
// their count. It does nothing without an FdbHandle and its pool, so it has to run before
// fdb_close.
void clear_dimension_tables(ConsolidationModelRecord* model) {
  if (model->fdb == nullptr || model->fdb->pool == nullptr) return;
  HostListRecord* cells = host_list_record(model->cells_list_id);
  if (model->cell_attribute_tree != nullptr) {
    // Flattening turns the tree into a chain linked through the left pointers, which lets the loop
    // free every node without recursion. The next pointer is read before the node is freed.
    void* chain = model->cell_attribute_tree;
    host_index_flatten(&chain);
    for (auto* node = static_cast<CellAttributeNode*>(chain); node != nullptr;) {
      auto* next = reinterpret_cast<CellAttributeNode*>(node->links.left);
      if (int32_t position = find_sublist_item(cells, node->attributes.list_id))
        host_list_delete_item(cells, position);
      release_attribute_record(node->attributes);
      ymfree(node->key);
      ymfree(node);
      node = next;
    }
  }
  // Buffer and capacity are reset together; a capacity left standing beside a null buffer would
  // promise room that is gone.
  ymfree(model->cell_key_buffer);
  model->cell_attribute_tree = nullptr;
  model->cell_key_buffer = nullptr;
  model->cell_key_capacity = 0;

  for (int32_t i = 0; model->dimensions != nullptr && i < model->dimension_count; ++i) {
    DimensionRecord& d = model->dimensions[i];
    HostListRecord* list = host_list_record(d.attribute_list_id);
    release_attribute_array(list, d.level_attributes, d.level_count);
    release_attribute_array(list, d.level_label_attributes, d.level_label_count);
    // Unlike the level arrays, these hold one pointer per member, and members without attributes
    // have null there. The loop therefore runs to member_count and skips the nulls.
    for (AttributeRecord** records : {d.value_attributes, d.value_label_attributes}) {
      for (int32_t m = 0; records != nullptr && m < d.member_count; ++m) {
        if (records[m] == nullptr) continue;
        if (int32_t position = find_sublist_item(list, records[m]->list_id))
          host_list_delete_item(list, position);
        release_attribute_record(*records[m]);
        records[m] = nullptr;
      }
    }
    d.level_attributes = d.level_label_attributes = nullptr;
    d.value_attributes = d.value_label_attributes = nullptr;
    d.level_count = d.level_label_count = 0;
    // The chosen members are forgotten before the arrays below are freed, and the zero count makes
    // loops over them, such as the one in members_all_extra, run no times.
    d.chosen = nullptr;
    d.chosen_count = 0;
    for (int32_t** array : {&d.selected, &d.subset, &d.permanent_subset, &d.computed, &d.added, &d.summary}) {
      ymfree(*array);
      *array = nullptr;
    }
    d.selected_count = d.subset_count = d.permanent_subset_count = 0;
    d.computed_count = d.added_count = d.summary_count = 0;
    ymfree(d.member_kinds.flags);
    d.member_kinds = MemberKinds();
    // The attribute list goes last because the steps above still look up and remove items in it.
    delete_list(d.attribute_list_id, 1);
    d.attribute_list_id = 0;
  }
  for (const char* name : {"DIMENSIONS", "PRECEDENCE", "DIM_ORDER"}) clear_object_list(model->object, name);
}

namespace {
// May be called twice in a row, as release_table does: the first call leaves a null array and a
// count of 0, so the second finds no entries.
void free_selection(ConsolidationModelRecord* model) {
  // The member numbers come from the FdbHandle's pool (fdb_open_data) and go with it.
  for (int32_t i = 0; i < model->selection_entry_count; ++i) ymfree(model->selection_entries[i].member_names);
  ymfree(model->selection_entries);
  model->selection_entries = nullptr;
  model->selection_entry_count = 0;
}
}  // namespace

// Returns early when there is no FdbHandle or pool, which leaves the selection untouched;
// release_table therefore frees the selection once more itself.
void free_model_structures(ConsolidationModelRecord* model) {
  if (model->fdb == nullptr || model->fdb->pool == nullptr) return;
  model->row_size_index = model->column_size_index = nullptr;
  model->scratch_size_entry = model->size_free_list = nullptr;
  free_selection(model);
  model->precedence = nullptr;
  clear_dimension_tables(model);
}

// The order matters. The structures are freed while the FdbHandle is open, because
// clear_dimension_tables checks for it and its pool, and the dimension array goes last because
// that same function walks it.
void release_table(ConsolidationModelRecord* model) {
  forget_layout(model);
  free_model_structures(model);
  free_selection(model);  // also made by an attach that failed before its FdbHandle existed
  if (model->fdb != nullptr) fdb_close(model->fdb);
  model->fdb = nullptr;
  model->lookup_reference = nullptr;
  // The engine handle never reads the entry once closed; the entry goes last.
  if (model->entry != nullptr) ycclose(model->entry, 0);
  model->entry = nullptr;
  std::memset(model->entry_password, 0, sizeof model->entry_password);
  free_dimension_arrays(model);
}

// The counts are zeroed with the arrays, so loops bounded by them, as in find_dimension, never
// touch the freed blocks. first_dimension is only cleared, not freed on its own.
void free_dimension_arrays(ConsolidationModelRecord* model) {
  for (void** block :
       {reinterpret_cast<void**>(&model->dimensions), reinterpret_cast<void**>(&model->display_order),
        reinterpret_cast<void**>(&model->request_key_positions),
        reinterpret_cast<void**>(&model->request_filters)}) {
    ymfree(*block);
    *block = nullptr;
  }
  model->first_dimension = nullptr;
  model->dimension_count = 0;
  model->displayed_dimension_count = 0;
  model->row_dimension_count = 0;
}

// --- lookup ---

DimensionRecord* find_dimension(ConsolidationModelRecord* model, const char* name, int32_t length,
                                int32_t* index, int displayed_only) {
  // The name is brought to the form the records are compared in: no outer blanks, upper case,
  // padded with blanks to 8 bytes. " sales" becomes "SALES" and three blanks. A name longer than 8
  // after stripping cannot match and is refused before the copy into key, which would otherwise
  // overflow.
  std::string_view text = view(name, length);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  text = strip(text);
  if (text.size() > 8) return nullptr;
  char key[8];
  std::memset(key, ' ', 8);
  if (!text.empty()) std::memcpy(key, text.data(), text.size());
  vztxxlt(key, 8, 'U');
  // The meaning of *index depends on this flag: a display position when only displayed dimensions
  // are searched, otherwise an index into model->dimensions. The two are not interchangeable.
  if (displayed_only) {
    for (int32_t p = 0; p < model->displayed_dimension_count; ++p) {
      DimensionRecord* d = model->dimension_at(p);
      if (std::memcmp(d->name, key, 8) == 0) {
        if (index != nullptr) *index = p;
        return d;
      }
    }
  } else {
    for (int32_t i = 0; i < model->dimension_count; ++i) {
      if (std::memcmp(model->dimensions[i].name, key, 8) == 0) {
        if (index != nullptr) *index = i;
        return &model->dimensions[i];
      }
    }
  }
  if (index != nullptr) *index = -1;
  return nullptr;
}

// Returns 0 with the numbers in *array, or -1 with *array null for a null or empty list, a
// non-numeric item or failed allocation. The result may be the caller's own buffer, so it must be
// released through free_int_list with that same buffer.
int read_int_list(ConsolidationModelRecord* model, HostListRecord* list, int32_t** array, int32_t* count,
                  int32_t* buffer, int32_t capacity) {
  *array = nullptr;
  if (list == nullptr || list->item_count == 0) return -1;
  const int32_t n = list->item_count;
  // The caller's buffer serves when the list fits: with a capacity of 16, 16 items use it and 17
  // are allocated from the model's pool.
  const bool own = buffer == nullptr || n > capacity;
  auto* values = own ? static_cast<int32_t*>(
                           ymalloc(model->pool, sizeof(int32_t) * static_cast<std::size_t>(n), kYmZero))
                     : buffer;
  if (values == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  int32_t i = 0;
  for (const HostListItem* item = list->first_item; item != nullptr && i < n; item = item->next, ++i) {
    // Numbers only: a character item or a sublist refuses the list.
    if (item->type == 'C' || item->type == 'L' || item->is_character()) {
      if (own) ymfree(values);
      return -1;
    }
    const double v = item->number;
    // The range test comes before the cast, since converting a double outside the int32_t range is
    // undefined. Fractions are cut toward zero: 3.9 gives 3 and -2.5 gives -2, while 3000000000
    // and special values give 0.
    values[i] = host_is_special(v) || std::fabs(v) > 2147483647.0 ? 0 : static_cast<int32_t>(v);
  }
  // If the chain ends before item_count, the rest is zeroed here; a caller's buffer, unlike the
  // allocated one, may hold old values.
  for (; i < n; ++i) values[i] = 0;
  *array = values;
  *count = n;
  return 0;
}

void free_int_list(ConsolidationModelRecord*, int32_t* array, int32_t, const int32_t* buffer) {
  // Only an array that read_int_list allocated differs from the buffer; the buffer stays the
  // caller's.
  if (array != buffer) ymfree(array);
}

// A negative count is treated as 0, so the range is never reversed and the answer is 0.
int has_negative_entry(const int32_t* array, int32_t count) {
  return std::any_of(array, array + std::max(count, 0), [](int32_t v) { return v < 0; }) ? 1 : 0;
}

void refresh_dim_order_item(ConsolidationModelRecord*, HostObject* object, CallContext*) {
  send_list_getter(object, "DIM_ORDER", "_GET_DIM_ORDER_");
}

void refresh_precedence_item(ConsolidationModelRecord*, HostObject* object, CallContext*) {
  send_list_getter(object, "PRECEDENCE", "_GET_DIM_PRECEDENCE_");
}

void log_dimension_message(voq::MessageId message, const char* dimension, int32_t dimension_length,
                           const char* value, int32_t value_length) {
  std::string name;
  if (dimension != nullptr) {
    // The name is shown as find_dimension compares it, in upper case and padded to 8; longer names
    // are cut.
    name.assign(8, ' ');
    std::memcpy(name.data(), dimension, static_cast<std::size_t>(std::clamp(dimension_length, 0, 8)));
    vztxxlt(name.data(), 8, 'U');
  }
  std::string text;
  if (value != nullptr) text.assign(value, static_cast<std::size_t>(std::clamp(value_length, 0, 199)));
  // When both are given, the value is the first message parameter and the dimension name the
  // second.
  if (dimension != nullptr && value != nullptr)
    ypmlog(message, text, name);
  else if (dimension != nullptr)
    ypmlog(message, name);
  else if (value != nullptr)
    ypmlog(message, text);
  else
    ypmlog(message);
}

// A dimension with no chosen member also gives 1, so collect_axis_combinations adds no filter for
// it when it is held or on the other axis.
int members_all_extra(const DimensionRecord* d) {
  for (int32_t i = 0; i < d->chosen_count; ++i)
    if (!member_is_computed(d, d->chosen[i]) && !member_is_added(d, d->chosen[i])) return 0;
  return 1;
}

int collect_axis_combinations(ConsolidationModelRecord* model, int32_t axis) {
  FdbHandle* fdb = model->fdb;
  const int32_t rows = model->row_dimension_count;
  const int32_t shown = model->displayed_dimension_count;
  // Row dimensions come first in display order and column dimensions follow. With 2 row dimensions
  // out of 5 displayed, axis 1 covers positions 0 and 1, and the column axis covers 2 to 4.
  const bool on_rows = axis == 1;
  const int32_t first = on_rows ? 0 : rows, last = on_rows ? rows : shown;  // the axis's display positions
  if (fdb == nullptr || first >= last) return 0;
  // A dimension of the axis that shows no member leaves the axis without a line: to the collector a
  // filter of no member means every member, whose positions the chosen members do not hold.
  for (int32_t p = first; p < last; ++p) {
    if (model->dimension_at(p)->chosen_count > 0) continue;
    // The static element gives the model a non-null pointer to go with the count of 0.
    static int32_t no_lines[1];
    (on_rows ? fdb->row_combination_count : fdb->column_combination_count) = 0;
    (on_rows ? model->row_combinations : model->column_combinations) = no_lines;
    (on_rows ? model->row_combination_count : model->column_combination_count) = 0;
    return 0;
  }
  int32_t entries = 0;
  // Appends one dimension to the two parallel request arrays and returns its slot. The filter
  // borrows d.chosen rather than copying it, so the chosen members must not change until the
  // collector returns.
  auto add = [&](const DimensionRecord& d, int32_t on_axis) {
    model->request_key_positions[entries] = d.combination_position;
    FilterEntry& f = model->request_filters[entries];
    f = FilterEntry{};
    std::memcpy(f.name, d.name, 8);
    f.count = d.chosen_count;
    f.member_count = d.member_count;
    f.members = d.chosen;
    f.on_axis = on_axis;
    return entries++;
  };
  // Held dimensions take the first slots, then the axis's own, then those of the other axis. With
  // one held dimension and two on the axis, the axis gets slots 1 and 2.
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    if ((d.flags & kDimHeld) != 0 && members_all_extra(&d) == 0) add(d, 0);
  }
  // These are indexed by request slot, not by dimension. Slots that are not on the axis keep null
  // arrays and zero counts from the vectors' initialization.
  const std::size_t n = static_cast<std::size_t>(std::max(model->dimension_count, 1));
  std::vector<int32_t*> computed(n), added(n), summary(n);
  std::vector<int32_t> computed_counts(n), added_counts(n), summary_counts(n);
  // Dimensions of the axis are added even when all their chosen members are computed or added,
  // unlike those in the loops before and after.
  for (int32_t p = first; p < last; ++p) {
    const DimensionRecord& d = *model->dimension_at(p);
    const auto slot = static_cast<std::size_t>(add(d, 1));
    computed[slot] = d.computed, computed_counts[slot] = d.computed_count;
    added[slot] = d.added, added_counts[slot] = d.added_count;
    summary[slot] = d.summary, summary_counts[slot] = d.summary_count;
  }
  for (int32_t p = on_rows ? rows : 0; p < (on_rows ? shown : rows); ++p) {
    const DimensionRecord& d = *model->dimension_at(p);
    if (members_all_extra(&d) == 0) add(d, 0);
  }
  // The request only points into the local vectors and the model's arrays, so it is valid for this
  // one call.
  CombinationRequest request;
  request.entry_count = entries;
  request.key_positions = model->request_key_positions;
  request.filters = model->request_filters;
  request.axis = axis;
  request.computed = {computed.data(), computed_counts.data()};
  request.added = {added.data(), added_counts.data()};
  request.summary = {summary.data(), summary_counts.data()};
  if (fdb_collect_combinations(fdb, request) != 0) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  // The model shares the FdbHandle's result arrays instead of copying them, so these pointers are
  // good only as long as the handle keeps those arrays.
  if (on_rows) {
    model->row_combinations = fdb->row_combinations;
    model->row_combination_count = fdb->row_combination_count;
  } else {
    model->column_combinations = fdb->column_combinations;
    model->column_combination_count = fdb->column_combination_count;
  }
  return 0;
}

}  // namespace voq::model

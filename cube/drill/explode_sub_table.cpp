// The explode's sub-table shows what the parent shows: the parent's classes with their values
// mapped into the sub-model, display state copied entry by entry, and the renames the parent made
// to its column classes' values made again on the sub-object.
#include <algorithm>
#include <string>
#include <vector>

#include "cube/drill/drill_state.h"
#include "cube/drill/explode_parts.h"
#include "voqhost/lists.h"
#include "voqhost/method_service.h"
#include "voqhost/strings.h"

namespace voq::cube::explode {

// The value of a parent's class (real, not a column class) in the sub-table: the same text among
// the sub-model's values, or the total when the parent shows its total or a computed value, or
// the text is not there.
int32_t sub_value_of(const ClassDescriptor* parent, int32_t v, const ClassDescriptor* sub) {
  const int32_t stored = stored_value(parent, v);
  if (stored >= 0 && sub->class_record != nullptr) {
    const ZellClassRecord* pr = parent->class_record;
    const ZellClassRecord* sr = sub->class_record;
    const std::string text =
        host_trim(pr->values + static_cast<std::size_t>(stored) * pr->value_width, pr->value_width);
    for (int32_t k = 0; k + 1 < sr->value_count; ++k)
      if (host_trim(sr->values + static_cast<std::size_t>(k) * sr->value_width, sr->value_width) == text)
        return k;
  }
  return sub->total_index >= 0 ? sub->total_index : 0;
}

// Shows exactly one value of a sub-table entry; `shown` forces it onto the display.
void show_single_value(TableClassEntry* e, int32_t value, bool shown) {
  e->displayed_values[0] = std::clamp(value, 0, std::max(e->descriptor->value_count - 1, 0));
  e->displayed_count = 1;
  e->subset_count = 0;
  if (shown)
    e->flags = (e->flags & ~kEntryNotDisplayed) | kEntryForced;
  else
    e->flags = (e->flags & ~kEntryForced) | kEntryNotDisplayed;
}

// Copies the display state of a parent's class entry into the sub-table's entry of that class:
// computed values the sub-model lacks are added to it first, then displayed values, flags and
// subset follow (value numbers mapped past the total). 0, the failing _ADD_COMPUTED_VALUE_ status,
// or -1 after 146/3.
int copy_class_entry_state(ZellModelRecord* sub, TableClassEntry* target, const TableClassEntry* source) {
  const ClassDescriptor* sd = source->descriptor;
  const ClassDescriptor* td = target->descriptor;
  if (sd != td && sd->computed_count > 0 && td->computed_count == 0) {
    const std::string name = host_trim(sd->name, 8);
    for (int32_t k = sd->value_count - sd->computed_count; k < sd->value_count; ++k) {
      std::string text =
          host_trim(sd->values + static_cast<std::size_t>(k) * sd->value_width, sd->value_width);
      if (text.size() > 200) text.resize(200);
      std::vector<HostCallArgument> args = {HostCallArgument::str(name), HostCallArgument::str(text)};
      if (int status = host_call_method(sub->object, "_ADD_COMPUTED_VALUE_", args); status != 0)
        return status;
    }
  }
  return copy_entry_display(sub->pool, target, source, !is_pseudo(source));
}

// Renames the parent made to a class's values are made on the sub-object too, for the values the
// sub-object holds (a breakdown holds only those of its detail rows).
void replay_value_renames(ZellModelRecord* sub, HostObject* sub_object, const ClassDescriptor* source) {
  const ClassDescriptor* own = find_class_descriptor(sub, source->name, 8, nullptr);
  if (own == nullptr || own->values == nullptr) return;
  const auto holds = [&](std::string_view text) {
    for (int32_t v = 0; v < own->value_count; ++v)
      if (host_trim(own->values + static_cast<std::size_t>(v) * own->value_width, own->value_width) == text)
        return true;
    return false;
  };
  HostListRecord* attributes = host_list_record(source->list_id);
  int32_t changed_id = 0, original_id = 0;
  if (attributes == nullptr ||
      host_list_get_named_sublist(attributes, "CHANGED_VALUES", 14, 1, 1, &changed_id) != 0 ||
      host_list_get_named_sublist(attributes, "ORIG_VALUES", 11, 1, 1, &original_id) != 0)
    return;
  HostListRecord* changed = host_list_record(changed_id);
  HostListRecord* original = host_list_record(original_id);
  if (changed == nullptr || original == nullptr || changed->item_count != original->item_count) return;
  const std::string name = host_trim(source->name, 8);
  for (HostListItem *c = changed->first_item, *o = original->first_item; c != nullptr && o != nullptr;
       c = c->next, o = o->next) {
    if (!c->is_character() || !o->is_character() || c->text_length() == 0 || o->text_length() == 0) continue;
    if (!holds(host_trim(o->text(), o->text_length()))) continue;
    std::vector<HostCallArgument> args = {HostCallArgument::str(name),
                                          HostCallArgument::str(std::string(o->text(), o->text_length())),
                                          HostCallArgument::str(std::string(c->text(), c->text_length()))};
    host_call_method(sub_object, "_SET_CLASS_VALUE_", args);
  }
}

// The value ranges and total display the parent keeps (its pairs' RANGE lists), given to the
// breakdown as the parent shows them, whenever they were set: an explode made after them, or made
// again, shows its figures as the parent's rows do. A pair the breakdown lacks is left out.
void take_parent_ranges(ZellModelRecord* model, ZellModelRecord* sub, HostObject* sub_object) {
  const ClassDescriptor* anlsys = model->anlsys_descriptor;
  const ClassDescriptor* stats = model->stats_descriptor;
  if (anlsys == nullptr || stats == nullptr || anlsys->range_lists == nullptr) return;
  const ClassDescriptor* own_anlsys = sub->anlsys_descriptor;
  const ClassDescriptor* own_stats = sub->stats_descriptor;
  const int32_t pairs = anlsys->value_count * stats->value_count;
  for (int32_t index = 0; index < pairs; ++index) {
    HostListRecord* range =
        anlsys->range_lists[index] != 0 ? host_list_record(anlsys->range_lists[index]) : nullptr;
    if (range == nullptr || range->item_count == 0) continue;
    const int32_t v = index / stats->value_count, s = index % stats->value_count;
    const std::string variable =
        host_trim(anlsys->values + static_cast<std::size_t>(v) * anlsys->value_width, anlsys->value_width);
    const std::string statistic =
        host_trim(stats->values + static_cast<std::size_t>(s) * stats->value_width, stats->value_width);
    int32_t own_v = -1, own_s = -1;
    if (own_anlsys == nullptr || own_stats == nullptr ||
        find_class_value(sub, nullptr, const_cast<ClassDescriptor*>(own_anlsys), variable.data(),
                         static_cast<int32_t>(variable.size()), &own_v) != 0 ||
        find_class_value(sub, nullptr, const_cast<ClassDescriptor*>(own_stats), statistic.data(),
                         static_cast<int32_t>(statistic.size()), &own_s) != 0)
      continue;
    int32_t settings = range->item_count;
    for (HostListItem* i = range->first_item; i != nullptr; i = i->next)
      if (i->name == "_ANLSYS_" || i->name == "_STATS_") --settings;
    const char* total = nullptr;
    int32_t total_length = 0;
    if (host_list_get_named_char(range, "TOTAL_DISPLAY", 13, 1, 1, &total, &total_length) == 0) {
      --settings;
      std::vector<HostCallArgument> args = {
          HostCallArgument::str(variable), HostCallArgument::str(statistic),
          HostCallArgument::str(std::string(total, static_cast<std::size_t>(total_length)))};
      host_call_method(sub_object, "_SET_TOTAL_DISPLAY_", args);
    }
    if (settings > 0) {
      std::vector<HostCallArgument> args = {HostCallArgument::str(variable), HostCallArgument::str(statistic),
                                            HostCallArgument::num(range->id)};
      host_call_method(sub_object, "_SET_RANGE_", args);
    }
  }
}

}  // namespace voq::cube::explode

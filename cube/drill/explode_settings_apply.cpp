// Applies an explode's settings (explode_settings.h) to the explode just made: each to the values it
// holds now, a setting whose value, class or place is not there waiting without a message.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cube/drill/explode_parts.h"
#include "cube/drill/explode_settings.h"
#include "cube/drill/explode_settings_internal.h"
#include "cube/table/class_methods.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace explode_settings_detail {

bool applying_through_parent = false;

}  // namespace explode_settings_detail

using namespace explode_settings_detail;

namespace {

struct ApplyingGuard {
  ApplyingGuard() { applying_through_parent = true; }
  ~ApplyingGuard() { applying_through_parent = false; }
  ApplyingGuard(const ApplyingGuard&) = delete;
  ApplyingGuard& operator=(const ApplyingGuard&) = delete;
};

// Whether every class value a cell address names is held by the explode now.
bool address_held(ZellModelRecord* sub, HostListRecord* address) {
  for (const HostListItem* i = address != nullptr ? address->first_item : nullptr; i != nullptr;
       i = i->next) {
    if (!i->is_character() || i->name.empty() || upper(host_trim(i->name)) == "__EXPLODE__") continue;
    ClassDescriptor* d = sub_class(sub, i->name);
    const std::string t = trimmed(std::string_view(i->text(), i->text_length()));
    if (d == nullptr ||
        find_class_value(sub, nullptr, d, t.data(), static_cast<int32_t>(t.size()), nullptr) != 0)
      return false;
  }
  return true;
}

// Whether the parent's table shows the explode's cell the address names now (checked without a
// message: a cell not shown waits).
bool parent_shows_cell(ZellModelRecord* parent, TableRecord* table, const std::string& method,
                       HostListRecord* address) {
  if (ensure_table_axes(parent, table, 0, nullptr) != 0) return false;
  PathHolder row;
  return resolve_class_address(
             {.model = parent, .table = table, .method = method.c_str(), .address = address, .log = false},
             &row, nullptr) == 0;
}

// Applies the state to the explode's sub-model, in an order in which each step finds what it needs:
// its program and computed values, split characters and renames, total labels, then the values shown,
// the row order and the display attributes.
void apply(ZellModelRecord* parent, TableRecord* parent_table, ExplodeRecord* e) {
  ExplodeSettings& s = *e->settings;
  ZellModelRecord* sub = e->sub_model;
  if (sub == nullptr || sub->object == nullptr || sub->current_table == nullptr) return;
  TableRecord* table = sub->current_table;
  const bool through_parent =
      parent != nullptr && parent->object != nullptr && parent->current_table == parent_table;
  const std::string name = host_trim(e->name, 8);
  if (s.has_source)
    call_sub(sub, "_SET_SOURCE_", {HostCallArgument::str(s.source), HostCallArgument::str(s.option)});
  for (ExplodeClassSettings& c : s.classes) {
    ClassDescriptor* d = sub_class(sub, c.name);
    if (d == nullptr) continue;
    // A computed value belongs to a row class below the first.
    int32_t position = -1;
    const bool row_below_first =
        find_class_in_table(table, c.name.data(), static_cast<int32_t>(c.name.size()), &position, true) !=
            nullptr &&
        position > 0 && position < row_class_total(table);
    for (const std::string& v : c.computed)
      if (row_below_first && value_of_key(sub, d, c, {'C', v}) < 0 &&
          find_class_value(sub, nullptr, d, v.data(), static_cast<int32_t>(v.size()), nullptr) != 0)
        call_sub(sub, "_ADD_COMPUTED_VALUE_", {HostCallArgument::str(c.name), HostCallArgument::str(v)});
    if (c.has_split)
      call_sub(sub, "_SET_SPLIT_CHARACTER_",
               {HostCallArgument::str(c.name), HostCallArgument::str(std::string(c.split ? 1 : 0, c.split))});
    for (const auto& [key, to] : c.renames) {
      const int32_t v = value_of_key(sub, d, c, key);
      if (v < 0) continue;
      const std::string now = shown_text(d, v);
      int32_t other = -1;
      if (now == to ||
          find_class_value(sub, nullptr, d, to.data(), static_cast<int32_t>(to.size()), &other) == 0)
        continue;  // shown so already, or the text names another value now
      call_sub(sub, "_SET_CLASS_VALUE_",
               {HostCallArgument::str(c.name), HostCallArgument::str(now), HostCallArgument::str(to)});
    }
    if (c.has_total_label) {
      const std::string now = shown_text(d, d->total_index);
      int32_t other = -1;
      if (c.total_label.empty() || c.total_label == now ||
          find_class_value(sub, nullptr, d, c.total_label.data(), static_cast<int32_t>(c.total_label.size()),
                           &other) != 0)
        call_sub(sub, "_SET_TOTAL_LABEL_",
                 {HostCallArgument::str(c.name), HostCallArgument::str(c.total_label)});
    }
  }
  for (ExplodeClassSettings& c : s.classes) {
    if (!c.has_displayed) continue;
    TableClassEntry* entry =
        find_class_in_table(table, c.name.data(), static_cast<int32_t>(c.name.size()), nullptr, false);
    if (entry == nullptr) continue;
    ClassDescriptor* d = entry->descriptor;
    // The values held now, within the table's subsets; none held: the explode shows what it shows.
    std::vector<int32_t> values;
    for (const ExplodeValueKey& k : c.displayed) {
      const int32_t v = value_of_key(sub, d, c, k);
      if (v < 0 || std::find(values.begin(), values.end(), v) != values.end()) continue;
      if (entry->perm_subset_count > 0 &&
          std::find(entry->perm_subset, entry->perm_subset + entry->perm_subset_count, v) ==
              entry->perm_subset + entry->perm_subset_count)
        continue;
      if (entry->subset_count > 0 && std::find(entry->subset, entry->subset + entry->subset_count, v) ==
                                         entry->subset + entry->subset_count)
        continue;
      values.push_back(v);
    }
    if (values.empty()) continue;
    ScratchList texts;
    for (int32_t v : values) {
      const std::string t = shown_text(d, v);
      host_list_insert_char(texts.record, t.data(), static_cast<int32_t>(t.size()), -1);
    }
    call_sub(sub, "_SET_DISPLAYED_CLASS_VALUES_",
             {HostCallArgument::str(c.name), HostCallArgument::num(texts.id)});
  }
  // The row classes in the kept order, those the explode shows now.
  const std::vector<std::string> now = row_order(sub);
  std::vector<std::string> wanted;
  for (const std::string& n : s.row_order)
    if (std::find(now.begin(), now.end(), n) != now.end()) wanted.push_back(n);
  for (std::size_t k = 1; k < wanted.size(); ++k)
    call_sub(
        sub, "_MOVE_CLASS_VAR_",
        {HostCallArgument::str(wanted[k]), HostCallArgument::str(wanted[k - 1]), HostCallArgument::str("A")});
  for (const ExplodeAttributeSetting& a : s.attributes) {
    std::vector<HostCallArgument> args;
    std::vector<std::unique_ptr<ScratchList>> held;
    bool applies = true;
    for (std::size_t k = 0; k < a.texts.size() && applies; ++k) {
      if (static_cast<int>(k) + 1 == a.value_argument) {
        ClassDescriptor* d = sub_class(sub, a.texts[0]);
        const int32_t v = d != nullptr ? value_of_key(sub, d, class_settings(s, a.texts[0]), a.value) : -1;
        applies = v >= 0;
        if (applies) args.push_back(HostCallArgument::str(shown_text(d, v)));
      } else if (a.lists[k] != nullptr) {
        // A cell's address: sent to the parent as the user sent it, with the explode's name now (the
        // cell is keyed as the parent keys it); without the name to the sub-model itself when the
        // explode's table is not the parent's current one.
        held.push_back(std::make_unique<ScratchList>());
        ScratchList& copy = *held.back();
        host_list_copy(a.lists[k]->record, kListWithSublists | kListCopyAppend, copy.id, nullptr);
        // Each value by the text it shows now; one the explode does not hold makes the setting wait.
        std::size_t n = 0;
        for (HostListItem* i = copy.record->first_item; i != nullptr && applies; i = i->next, ++n)
          if (k == 0 && n < a.address.size() && a.address[n].kind != '\0') {
            std::string text = address_text(s, sub, i, a.address[n], &applies);
            // The parent names the value by its own text.
            if (applies && through_parent)
              text = address_text(ExplodeSettings{}, parent, i, a.address[n], &applies);
            host_list_replace_text(copy.record, i, text.data(), static_cast<int32_t>(text.size()));
          }
        int32_t position = 1;
        for (HostListItem* i = copy.record->first_item; i != nullptr; ++position) {
          HostListItem* next = i->next;
          if (i->is_character() && is_explode_item(i)) {
            if (through_parent) {
              host_list_replace_text(copy.record, i, name.data(), static_cast<int32_t>(name.size()));
            } else {
              host_list_delete_item(copy.record, position);
              --position;
            }
          }
          i = next;
        }
        if (applies && starts_with(a.method, "_SET_CELL_") && k == 0)
          applies = through_parent ? parent_shows_cell(parent, parent_table, a.method, copy.record)
                                   : address_held(sub, copy.record);
        args.push_back(HostCallArgument::num(copy.id));
      } else {
        args.push_back(HostCallArgument::str(a.texts[k]));
      }
    }
    if (!applies) continue;
    if (through_parent && !a.address.empty()) {
      const ApplyingGuard guard;
      host_call_method(parent->object, a.method, args);
    } else {
      host_call_method(sub->object, a.method, args);
    }
  }
}

}  // namespace

void apply_explode_settings(ZellModelRecord* model, TableRecord* table, ExplodeRecord* explode,
                            std::unique_ptr<ExplodeSettings> settings) {
  if (explode == nullptr || settings == nullptr) return;
  delete explode->settings;
  explode->settings = settings.release();
  apply(model, table, explode);
  write_saved_form(explode);
  // The parent's rows take the explode's rows as they are now.
  table->flags |= kTableRowsDirty | kTableColumnsDirty;
}

}  // namespace voq::cube

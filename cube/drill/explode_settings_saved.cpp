// The saved form of an explode's settings (explode_settings.h) is the sub-object's EXPLODE_SETTINGS
// list, written from the state after every change: an unnamed sublist per setting holding the
// method's name (item METHOD), then the arguments of a call that makes it (texts, and copies of
// lists), the explode's name last, values named by their stored text. A saved definition's list is
// read back into state (read_explode_settings), whatever order its calls came in.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cube/drill/explode_settings.h"
#include "cube/drill/explode_settings_internal.h"
#include "cube/table/class_methods.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"

namespace voq::cube {

using namespace explode_settings_detail;

namespace {

constexpr const char* kSettingsItem = "EXPLODE_SETTINGS";
constexpr const char* kMethodItem = "METHOD";

// The sub-object's EXPLODE_SETTINGS list, made when absent and emptied; null when it cannot be made.
HostListRecord* empty_settings_list(HostObject* sub_object) {
  if (HostListRecord* list = named_sublist(sub_object, kSettingsItem)) {
    host_list_clear(list, kListWithSublists, nullptr);
    return list;
  }
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0 || host_list_set_named_sublist(sub_object, id, kSettingsItem,
                                             static_cast<int32_t>(std::strlen(kSettingsItem))) != 0)
    return nullptr;
  return list;
}

// One call of the saved form: METHOD, then texts and lists.
struct SavedCall {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  SavedCall(HostListRecord* into, std::string_view method) {
    id = host_list_create(&record, nullptr, 'L');
    if (id == 0) return;
    host_list_insert_char(record, method.data(), static_cast<int32_t>(method.size()), -1, kMethodItem,
                          static_cast<int32_t>(std::strlen(kMethodItem)));
    host_list_insert_sublist(into, id, -1);
  }
  SavedCall& text(std::string_view t) {
    if (record != nullptr) host_list_insert_char(record, t.data(), static_cast<int32_t>(t.size()), -1);
    return *this;
  }
  // Appends a copy of the list; the copy.
  HostListRecord* list(HostListRecord* source) {
    if (record == nullptr) return nullptr;
    HostListRecord* copy = nullptr;
    const int32_t copy_id = host_list_create(&copy, nullptr, 'L');
    if (copy_id == 0) return nullptr;
    if (source != nullptr) host_list_copy(source, kListWithSublists | kListCopyAppend, copy_id, nullptr);
    host_list_insert_sublist(record, copy_id, -1);
    return copy;
  }
};

// The text of an attribute's class value in the saved form.
std::string key_text(const ExplodeSettings* s, ZellModelRecord* sub, const ExplodeAttributeSetting& a) {
  const std::string name = upper(trimmed(a.texts[0]));
  for (const ExplodeClassSettings& c : s->classes)
    if (c.name == name) return saved_text(sub_class(sub, name), c, a.value);
  return saved_text(sub_class(sub, name), ExplodeClassSettings{}, a.value);
}

}  // namespace

namespace explode_settings_detail {

void write_saved_form(ExplodeRecord* e) {
  const ExplodeSettings* s = e->settings;
  ZellModelRecord* sub = e->sub_model;
  if (s == nullptr || e->sub_object == nullptr) return;
  HostListRecord* out = empty_settings_list(e->sub_object);
  if (out == nullptr) return;
  const std::string name = host_trim(e->name, 8);
  if (s->has_source) SavedCall(out, "_SET_SOURCE_").text(s->source).text(s->option).text(name);
  for (const ExplodeClassSettings& c : s->classes)
    for (const std::string& v : c.computed)
      SavedCall(out, "_ADD_COMPUTED_VALUE_").text(c.name).text(v).text(name);
  // Renames and total labels before the values shown, which are written by the texts they give.
  for (const ExplodeClassSettings& c : s->classes) {
    ClassDescriptor* d = sub_class(sub, c.name);
    if (c.has_split)
      SavedCall(out, "_SET_SPLIT_CHARACTER_")
          .text(c.name)
          .text(std::string_view(&c.split, c.split ? 1 : 0))
          .text(name);
    for (const auto& [key, to] : c.renames) {
      const std::string from =
          key.kind == 'T' ? (d != nullptr ? std::string(value_text(d, d->total_index)) : "Total") : key.text;
      SavedCall(out, "_SET_CLASS_VALUE_").text(c.name).text(trimmed(from)).text(to).text(name);
    }
    if (c.has_total_label) SavedCall(out, "_SET_TOTAL_LABEL_").text(c.name).text(c.total_label).text(name);
  }
  for (const ExplodeClassSettings& c : s->classes) {
    if (!c.has_displayed) continue;
    ClassDescriptor* d = sub_class(sub, c.name);
    ScratchList values;
    for (const ExplodeValueKey& k : c.displayed) {
      const std::string t = saved_text(d, c, k);
      host_list_insert_char(values.record, t.data(), static_cast<int32_t>(t.size()), -1);
    }
    SavedCall call(out, "_SET_DISPLAYED_CLASS_VALUES_");
    call.text(c.name);
    call.list(values.record);
    call.text(name);
  }
  for (std::size_t k = 1; k < s->row_order.size(); ++k)
    SavedCall(out, "_MOVE_CLASS_VAR_").text(s->row_order[k]).text(s->row_order[k - 1]).text("A").text(name);
  for (const ExplodeAttributeSetting& a : s->attributes) {
    SavedCall call(out, a.method);
    for (std::size_t k = 0; k < a.texts.size(); ++k) {
      if (static_cast<int>(k) + 1 == a.value_argument)
        call.text(key_text(s, sub, a));
      else if (a.lists[k] != nullptr) {
        // A cell's address names the explode by its name now, and its values by the texts they
        // show now.
        HostListRecord* address = call.list(a.lists[k]->record);
        std::size_t n = 0;
        for (HostListItem* i = address != nullptr ? address->first_item : nullptr; i != nullptr;
             i = i->next, ++n) {
          if (i->is_character() && is_explode_item(i)) {
            host_list_replace_text(address, i, name.data(), static_cast<int32_t>(name.size()));
          } else if (k == 0 && n < a.address.size() && a.address[n].kind != '\0') {
            bool held = false;
            const std::string text = address_text(*s, sub, i, a.address[n], &held);
            host_list_replace_text(address, i, text.data(), static_cast<int32_t>(text.size()));
          }
        }
      } else
        call.text(a.texts[k]);
    }
    if (a.value_argument > 0) call.text(name);
  }
}

// The arguments of a saved call (its items after METHOD).
std::vector<CallArgument> saved_arguments(HostListRecord* call) {
  std::vector<CallArgument> out;
  const HostListItem* method = call != nullptr ? call->first_item : nullptr;
  for (const HostListItem* a = method != nullptr ? method->next : nullptr; a != nullptr; a = a->next) {
    CallArgument arg;
    if (a->type == 'L')
      arg.list = host_list_record(a->sublist);
    else if (a->is_character())
      arg.text.assign(a->text(), static_cast<std::size_t>(a->text_length()));
    else
      arg.text = std::to_string(a->number);
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace explode_settings_detail

std::unique_ptr<ExplodeSettings> read_explode_settings(ExplodeRecord* explode, HostListRecord* saved) {
  if (explode == nullptr || saved == nullptr || saved->item_count == 0) return nullptr;
  auto s = std::make_unique<ExplodeSettings>();
  for (const HostListItem* i = saved->first_item; i != nullptr; i = i->next) {
    HostListRecord* call = i->type == 'L' ? host_list_record(i->sublist) : nullptr;
    const HostListItem* method = call != nullptr ? call->first_item : nullptr;
    if (method == nullptr || !method->is_character()) continue;
    const std::string name = upper(trimmed(std::string_view(method->text(), method->text_length())));
    std::vector<CallArgument> a = saved_arguments(call);
    if (!starts_with(name, "_SET_CELL_") && !a.empty() && a.back().list == nullptr) a.pop_back();
    absorb_any(*s, explode->sub_model, name, a, false);
  }
  return s;
}

}  // namespace voq::cube

// What was set on an explode alone, through its name (its own display attributes and formats, its
// own program, computed values added to it alone, the values its classes show and their order,
// renamed values, its total labels and split characters, the order of its classes), belongs to the
// explode. When the drill rows are made again after a parent setting changed, or a saved definition
// is replayed, the explode is a new sub-object: it is given those settings again, in the order they
// were made, so that it shows what an explode made once and then given them shows.
//
// Each such call is kept on the sub-object as an unnamed sublist of its EXPLODE_SETTINGS list: the
// method's name (item METHOD), then the call's arguments in order (texts, numbers, and copies of the
// lists given). A call given again that fails now (a value the explode does not show under the new
// page) stays kept for when it applies again.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "cube/drill/drill_state.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

constexpr const char* kSettingsItem = "EXPLODE_SETTINGS";
constexpr const char* kMethodItem = "METHOD";

// The sub-object's list of kept calls, made when absent; null when it cannot be made.
HostListRecord* settings_list(HostObject* sub_object) {
  if (HostListRecord* list = named_sublist(sub_object, kSettingsItem)) return list;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0 || host_list_set_named_sublist(sub_object, id, kSettingsItem,
                                             static_cast<int32_t>(std::strlen(kSettingsItem))) != 0)
    return nullptr;
  return list;
}

// Explode names compare without trailing blanks, in any case.
bool same_explode_name(std::string_view a, std::string_view b) {
  const std::string x = host_trim(a.data(), static_cast<int32_t>(a.size()));
  const std::string y = host_trim(b.data(), static_cast<int32_t>(b.size()));
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return std::toupper(static_cast<unsigned char>(p)) == std::toupper(static_cast<unsigned char>(q));
         });
}

std::string_view item_text(const HostListItem* i) {
  return std::string_view(i->text(), static_cast<std::size_t>(i->text_length()));
}

// A copy of a list, as a new list; 0 when it cannot be made.
int32_t copy_list(HostListRecord* source) {
  HostListRecord* copy = nullptr;
  const int32_t id = host_list_create(&copy, nullptr, 'L');
  if (id != 0 && source != nullptr) host_list_copy(source, kListWithSublists | kListCopyAppend, id, nullptr);
  return id;
}

}  // namespace

void keep_explode_setting(ZellModelRecord* model, std::string_view explode, std::string_view method,
                          std::span<const ExplodeSettingArgument> arguments) {
  // Given again: kept already. Passed on by the parent: the parent keeps it.
  if ((model->flags & (kModelRefreshingDrill | kModelPassingToExplodes)) != 0) return;
  const ExplodeRecord* e =
      find_explode_record(model->current_table, explode.data(), static_cast<int32_t>(explode.size()));
  if (e == nullptr || e->sub_object == nullptr) return;
  HostListRecord* kept = settings_list(e->sub_object);
  HostListRecord* call = nullptr;
  const int32_t id = host_list_create(&call, nullptr, 'L');
  if (kept == nullptr || id == 0) return;
  host_list_insert_char(call, method.data(), static_cast<int32_t>(method.size()), -1, kMethodItem,
                        static_cast<int32_t>(std::strlen(kMethodItem)));
  for (const ExplodeSettingArgument& a : arguments) {
    if (a.list != nullptr)
      host_list_insert_sublist(call, copy_list(a.list), -1);
    else if (a.is_text)
      host_list_insert_char(call, a.text.data(), static_cast<int32_t>(a.text.size()), -1);
    else
      host_list_insert_number(call, a.number, -1);
  }
  host_list_insert_sublist(kept, id, -1);
}

void rename_explode_in_settings(HostListRecord* kept, std::string_view from, std::string_view to) {
  for (HostListItem* i = kept != nullptr ? kept->first_item : nullptr; i != nullptr; i = i->next) {
    HostListRecord* call = i->type == 'L' ? host_list_record(i->sublist) : nullptr;
    const HostListItem* method = call != nullptr ? call->first_item : nullptr;
    for (HostListItem* a = method != nullptr ? method->next : nullptr; a != nullptr; a = a->next) {
      if (a->is_character() && same_explode_name(item_text(a), from)) {
        host_list_replace_text(call, a, to.data(), static_cast<int32_t>(to.size()));
        continue;
      }
      // A cell's address names the explode in its __EXPLODE__ item.
      HostListRecord* address = a->type == 'L' ? host_list_record(a->sublist) : nullptr;
      for (HostListItem* c = address != nullptr ? address->first_item : nullptr; c != nullptr; c = c->next)
        if (c->is_character() && c->name == "__EXPLODE__" && same_explode_name(item_text(c), from))
          host_list_replace_text(address, c, to.data(), static_cast<int32_t>(to.size()));
    }
  }
}

void give_explode_settings(ZellModelRecord* model, const char* name, HostListRecord* kept) {
  const ExplodeRecord* e = find_explode_record(model->current_table, name, 8);
  if (kept == nullptr || kept->item_count == 0 || e == nullptr || e->sub_object == nullptr) return;
  HostListRecord* list = settings_list(e->sub_object);
  if (list == nullptr) return;
  host_list_copy(kept, kListWithSublists | kListCopyAppend, list->id, nullptr);
  for (const HostListItem* i = kept->first_item; i != nullptr; i = i->next) {
    HostListRecord* call = i->type == 'L' ? host_list_record(i->sublist) : nullptr;
    const HostListItem* method = call != nullptr ? call->first_item : nullptr;
    if (method == nullptr || !method->is_character()) continue;
    std::vector<HostCallArgument> arguments;
    for (const HostListItem* a = method->next; a != nullptr; a = a->next) {
      if (a->type == 'L')
        arguments.push_back(HostCallArgument::num(a->sublist));
      else if (a->is_character())
        arguments.push_back(
            HostCallArgument::str(std::string(a->text(), static_cast<std::size_t>(a->text_length()))));
      else
        arguments.push_back(HostCallArgument::num(a->number));
    }
    model->flags |= kModelPassingToExplodes;
    host_call_method(model->object,
                     std::string_view(method->text(), static_cast<std::size_t>(method->text_length())),
                     arguments);
    model->flags &= ~kModelPassingToExplodes;
  }
}

}  // namespace voq::cube

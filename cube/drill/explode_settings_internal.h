// What the files of the explode settings share: the keys, the state's changes and the helpers of
// explode_settings.cpp, used by the applying to a made explode (explode_settings_apply.cpp) and by
// the saved form (explode_settings_saved.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cube/drill/explode_settings.h"

namespace voq::cube::explode_settings_detail {

std::string upper(std::string s);
std::string trimmed(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);

// One argument of a call, as kept or read: a text, or a list.
struct CallArgument {
  std::string text;
  HostListRecord* list = nullptr;
};

ExplodeClassSettings& class_settings(ExplodeSettings& s, std::string_view name);
ClassDescriptor* sub_class(ZellModelRecord* sub, std::string_view name);
std::string shown_text(const ClassDescriptor* d, int32_t v);
// The value number of a key on the explode now, or -1 when it does not hold the value.
int32_t value_of_key(ZellModelRecord* sub, ClassDescriptor* d, const ExplodeClassSettings& c,
                     const ExplodeValueKey& key);
// The text a key is written by in the saved form: the text it shows by the kept settings (a renamed
// value by its new text, the total by its label), else its stored text or its computed value's name.
std::string saved_text(const ClassDescriptor* d, const ExplodeClassSettings& c, const ExplodeValueKey& key);
// The row classes of the explode's table after its first, in order.
std::vector<std::string> row_order(ZellModelRecord* sub);
int call_sub(ZellModelRecord* sub, const char* method, std::vector<HostCallArgument> args);
bool is_explode_item(const HostListItem* i);
// The text an address item's key names now: the value's text on the explode when it holds the
// value, else the text the saved form names it by (`held` false).
std::string address_text(const ExplodeSettings& s, ZellModelRecord* sub, const HostListItem* i,
                         const ExplodeValueKey& key, bool* held);
// A call made on the explode (live, or read from a saved form) changes the state: a display
// attribute as such, any other setting as what it sets.
void absorb_any(ExplodeSettings& s, ZellModelRecord* sub, std::string_view method,
                const std::vector<CallArgument>& a, bool live);

// Set while a kept cell setting is sent to the parent again: the call keeps nothing.
extern bool applying_through_parent;

// Writes the sub-object's EXPLODE_SETTINGS list from the explode's state.
void write_saved_form(ExplodeRecord* e);
// The arguments of a saved call (its items after METHOD).
std::vector<CallArgument> saved_arguments(HostListRecord* call);

}  // namespace voq::cube::explode_settings_detail

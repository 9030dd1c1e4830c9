// What was set on an explode alone, through its name, is state of the explode (explode_settings.h):
// a call that succeeded on the explode changes that state, and an explode made again applies it to
// the values it holds now. Nothing is sent again as the user sent it: a value is found by its
// identity, so that a rename (the explode's own or the parent's) reaches every setting naming it,
// and a setting whose value, class or place is not there now waits without a message.
//
// This file keeps the state (the keys, and the calls that change it); explode_settings_apply.cpp
// applies it to a made explode, explode_settings_saved.cpp writes and reads its saved form.
#include "cube/drill/explode_settings.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cube/drill/explode_parts.h"
#include "cube/drill/explode_settings_internal.h"
#include "cube/table/class_methods.h"
#include "voqhost/lists.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace explode_settings_detail {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(std::string_view s) {
  return host_trim(s.data(), static_cast<int32_t>(s.size()));
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

ExplodeClassSettings& class_settings(ExplodeSettings& s, std::string_view name) {
  const std::string key = upper(trimmed(name));
  for (ExplodeClassSettings& c : s.classes)
    if (c.name == key) return c;
  s.classes.push_back({});
  s.classes.back().name = key;
  return s.classes.back();
}

ClassDescriptor* sub_class(ZellModelRecord* sub, std::string_view name) {
  const std::string key = trimmed(name);
  return sub != nullptr ? find_class_descriptor(sub, key.data(), static_cast<int32_t>(key.size()), nullptr)
                        : nullptr;
}

std::string shown_text(const ClassDescriptor* d, int32_t v) {
  const std::string_view t = value_text(d, v);
  return trimmed(t);
}

// The value number of a key on the explode now, or -1 when it does not hold the value.
int32_t value_of_key(ZellModelRecord* sub, ClassDescriptor* d, const ExplodeClassSettings& c,
                     const ExplodeValueKey& key) {
  if (d == nullptr) return -1;
  if (key.kind == 'T') return d->total_index;
  if (key.kind == 'S') {
    const ZellClassRecord* r = d->class_record;
    if (r == nullptr) return -1;
    for (int32_t v = 0; v + 1 < r->value_count; ++v)
      if (host_trim(r->values + static_cast<std::size_t>(v) * r->value_width, r->value_width) == key.text)
        return v;
    return -1;
  }
  std::string text = key.text;
  for (const auto& [k, to] : c.renames)
    if (k == key) text = to;
  for (const std::string& t : {text, key.text}) {
    int32_t v = -1;
    if (find_class_value(sub, nullptr, d, t.data(), static_cast<int32_t>(t.size()), &v) == 0 &&
        explode::stored_value(d, v) < 0 && v != d->total_index)
      return v;
  }
  return -1;
}

// The text a key is written by in the saved form: the text it shows by the kept settings (a renamed
// value by its new text, the total by its label), else its stored text or its computed value's name.
std::string saved_text(const ClassDescriptor* d, const ExplodeClassSettings& c, const ExplodeValueKey& key) {
  for (const auto& [k, to] : c.renames)
    if (k == key) return to;
  if (key.kind != 'T') return key.text;
  if (c.has_total_label && !c.total_label.empty()) return c.total_label;
  return d != nullptr ? shown_text(d, d->total_index) : std::string("Total");
}

// The row classes of the explode's table after its first, in order.
std::vector<std::string> row_order(ZellModelRecord* sub) {
  std::vector<std::string> out;
  TableRecord* t = sub != nullptr ? sub->current_table : nullptr;
  if (t == nullptr) return out;
  const int32_t rows = row_class_total(t);
  for (int32_t p = 1; p < rows; ++p)
    if (const TableClassEntry* e = displayed_entry(t, p)) out.push_back(upper(host_trim(e->name, 8)));
  return out;
}

int call_sub(ZellModelRecord* sub, const char* method, std::vector<HostCallArgument> args) {
  return host_call_method(sub->object, method, args);
}

bool is_explode_item(const HostListItem* i) {
  return upper(host_trim(i->name)) == "__EXPLODE__";
}

// The text an address item's key names now: the value's text on the explode when it holds the
// value, else the text the saved form names it by (`held` false).
std::string address_text(const ExplodeSettings& s, ZellModelRecord* sub, const HostListItem* i,
                         const ExplodeValueKey& key, bool* held) {
  ClassDescriptor* d = sub_class(sub, i->name);
  static const ExplodeClassSettings kNone;
  const std::string name = upper(trimmed(i->name));
  const ExplodeClassSettings* c = &kNone;
  for (const ExplodeClassSettings& k : s.classes)
    if (k.name == name) c = &k;
  const int32_t v = value_of_key(sub, d, *c, key);
  *held = v >= 0;
  return v >= 0 ? shown_text(d, v) : saved_text(d, *c, key);
}

}  // namespace explode_settings_detail

using namespace explode_settings_detail;

namespace {

// The identity of value v of a class of the explode.
ExplodeValueKey key_of_value(const ClassDescriptor* d, const ExplodeClassSettings& c, int32_t v) {
  if (explode::stored_value(d, v) >= 0) {
    const ZellClassRecord* r = d->class_record;
    return {'S', host_trim(r->values + static_cast<std::size_t>(v) * r->value_width, r->value_width)};
  }
  if (v == d->total_index) return {'T', ""};
  const std::string text = shown_text(d, v);
  for (const auto& [key, to] : c.renames)
    if (key.kind == 'C' && to == text) return key;
  return {'C', text};
}

// The identity of the value a text names on the explode: a renamed text first, then a value the
// explode shows by it, else the stored value of that text (a value not held now).
ExplodeValueKey key_of_text(ZellModelRecord* sub, ClassDescriptor* d, const ExplodeClassSettings& c,
                            std::string_view given) {
  const std::string text = trimmed(given);
  for (const auto& [key, to] : c.renames)
    if (to == text) return key;
  if (std::find(c.computed.begin(), c.computed.end(), text) != c.computed.end()) return {'C', text};
  if (c.has_total_label && !c.total_label.empty() && c.total_label == text) return {'T', ""};
  int32_t v = -1;
  if (d != nullptr &&
      find_class_value(sub, nullptr, d, text.data(), static_cast<int32_t>(text.size()), &v) == 0)
    return key_of_value(d, c, v);
  return {'S', text};
}

std::vector<ExplodeValueKey> displayed_keys(ZellModelRecord* sub, std::string_view name,
                                            const ExplodeClassSettings& c) {
  std::vector<ExplodeValueKey> out;
  const std::string key = trimmed(name);
  TableRecord* t = sub != nullptr ? sub->current_table : nullptr;
  const TableClassEntry* e =
      t != nullptr ? find_class_in_table(t, key.data(), static_cast<int32_t>(key.size()), nullptr, false)
                   : nullptr;
  if (e == nullptr) return out;
  for (int32_t k = 0; k < e->displayed_count; ++k)
    out.push_back(key_of_value(e->descriptor, c, e->displayed_values[k]));
  return out;
}

// A call made on the explode (live: it has run on the sub-model; otherwise it is read from a saved
// form and runs nowhere, except a move, which is made on the sub-model to learn the order it leaves)
// changes the state.
void absorb(ExplodeSettings& s, ZellModelRecord* sub, std::string_view method,
            const std::vector<CallArgument>& a, bool live) {
  auto text = [&](std::size_t n) { return n < a.size() ? a[n].text : std::string(); };
  auto list = [&](std::size_t n) { return n < a.size() ? a[n].list : nullptr; };
  if (method == "_SET_SOURCE_") {
    s.has_source = true;
    s.source = text(0);
    s.option = text(1);
    return;
  }
  if (method == "_MOVE_CLASS_VAR_") {
    if (!live)
      call_sub(sub, "_MOVE_CLASS_VAR_",
               {HostCallArgument::str(text(0)), HostCallArgument::str(text(1)),
                HostCallArgument::str(text(2).empty() ? "A" : text(2))});
    s.row_order = row_order(sub);
    return;
  }
  ExplodeClassSettings& c = class_settings(s, text(0));
  ClassDescriptor* d = sub_class(sub, text(0));
  if (method == "_SET_DISPLAYED_CLASS_VALUES_") {
    c.has_displayed = true;
    c.displayed.clear();
    for (HostListItem* i = list(1) != nullptr ? list(1)->first_item : nullptr; i != nullptr; i = i->next)
      if (i->is_character())
        c.displayed.push_back(key_of_text(sub, d, c, std::string_view(i->text(), i->text_length())));
  } else if (method == "_MOVE_CLASS_VALUE_") {
    if (!live)
      call_sub(
          sub, "_MOVE_CLASS_VALUE_",
          {HostCallArgument::str(text(0)), HostCallArgument::str(text(1)), HostCallArgument::str(text(2)),
           HostCallArgument::str(text(3)), HostCallArgument::str(text(4).empty() ? "A" : text(4))});
    c.has_displayed = true;
    c.displayed = displayed_keys(sub, text(0), c);
  } else if (method == "_SET_CLASS_VALUE_") {
    ExplodeValueKey key;
    if (live) {
      // Renamed already: a stored value or the total is found by its new text, a computed value is
      // known by its old one.
      const std::string from = trimmed(text(1)), to = trimmed(text(2));
      int32_t v = -1;
      if (d != nullptr &&
          find_class_value(sub, nullptr, d, to.data(), static_cast<int32_t>(to.size()), &v) == 0 &&
          (explode::stored_value(d, v) >= 0 || v == d->total_index)) {
        key = key_of_value(d, c, v);
      } else {
        key = {'C', from};
        for (const auto& [k, t] : c.renames)
          if (k.kind == 'C' && t == from) key = k;
      }
    } else {
      key = key_of_text(sub, d, c, text(1));
    }
    const std::string to = trimmed(text(2));
    auto at = std::find_if(c.renames.begin(), c.renames.end(), [&](const auto& r) { return r.first == key; });
    if (at != c.renames.end())
      at->second = to;
    else
      c.renames.emplace_back(key, to);
  } else if (method == "_SET_TOTAL_LABEL_") {
    c.has_total_label = true;
    c.total_label = trimmed(text(1));
  } else if (method == "_SET_SPLIT_CHARACTER_") {
    c.has_split = true;
    c.split = text(1).empty() ? '\0' : text(1)[0];
  } else if (method == "_ADD_COMPUTED_VALUE_") {
    const std::string name = trimmed(text(1));
    if (std::find(c.computed.begin(), c.computed.end(), name) == c.computed.end()) c.computed.push_back(name);
  } else if (method == "_DELETE_COMPUTED_VALUE_") {
    const std::string given = trimmed(text(1));
    std::string name = given;
    for (const auto& [key, to] : c.renames)
      if (key.kind == 'C' && to == given) name = key.text;
    c.computed.erase(std::remove(c.computed.begin(), c.computed.end(), name), c.computed.end());
    std::erase_if(c.renames, [&](const auto& r) { return r.first.kind == 'C' && r.first.text == name; });
  }
}

std::string item_text(const HostListItem* i) {
  return i->is_character() ? trimmed(std::string_view(i->text(), i->text_length()))
                           : std::to_string(i->number);
}

// The key of the class value an item of a cell's address names on the explode (a text item named by
// a class of the explode); kind '\0' for another item, kept as given.
ExplodeValueKey address_key(ExplodeSettings& s, ZellModelRecord* sub, const HostListItem* i) {
  if (!i->is_character() || i->name.empty() || is_explode_item(i)) return {'\0', ""};
  ClassDescriptor* d = sub_class(sub, i->name);
  if (d == nullptr) return {'\0', ""};
  return key_of_text(sub, d, class_settings(s, i->name), item_text(i));
}

// A display attribute set on the explode, the explode name left out: replaces the setting of the
// same slot on the same target. A cell's address is held by the keys of the values it names.
void absorb_attribute(ExplodeSettings& s, ZellModelRecord* sub, std::string_view method,
                      const std::vector<CallArgument>& a) {
  ExplodeAttributeSetting setting;
  setting.method = std::string(method);
  const bool value = starts_with(method, "_SET_CLASS_") || starts_with(method, "_SET_LBLCL_");
  for (const CallArgument& arg : a) {
    setting.texts.push_back(arg.text);
    std::shared_ptr<ScratchList> copy;
    if (arg.list != nullptr) {
      copy = std::make_shared<ScratchList>();
      if (copy->id != 0) host_list_copy(arg.list, kListWithSublists | kListCopyAppend, copy->id, nullptr);
    }
    setting.lists.push_back(copy);
  }
  if (value && setting.texts.size() >= 2) {
    setting.value_argument = 2;
    ExplodeClassSettings& c = class_settings(s, setting.texts[0]);
    setting.value = key_of_text(sub, sub_class(sub, setting.texts[0]), c, setting.texts[1]);
  }
  if (starts_with(method, "_SET_CELL_") && !a.empty() && a[0].list != nullptr)
    for (const HostListItem* i = a[0].list->first_item; i != nullptr; i = i->next)
      setting.address.push_back(address_key(s, sub, i));
  // The same target: every argument but the last (the attribute's value) alike.
  auto same_target = [&](const ExplodeAttributeSetting& o) {
    if (o.method != setting.method || o.texts.size() != setting.texts.size()) return false;
    if (!setting.address.empty()) {
      if (o.address.size() != setting.address.size() || o.lists[0] == nullptr) return false;
      const HostListItem* i = o.lists[0]->record->first_item;
      const HostListItem* j = setting.lists[0]->record->first_item;
      for (std::size_t k = 0; k < o.address.size() && i != nullptr && j != nullptr;
           ++k, i = i->next, j = j->next)
        if (!(o.address[k] == setting.address[k]) || upper(host_trim(i->name)) != upper(host_trim(j->name)) ||
            (o.address[k].kind == '\0' && !is_explode_item(i) && item_text(i) != item_text(j)))
          return false;
    }
    for (std::size_t k = 0; k + 1 < o.texts.size(); ++k) {
      if (static_cast<int>(k) + 1 == setting.value_argument) {
        if (!(o.value == setting.value)) return false;
        continue;
      }
      if (k == 0 && !setting.address.empty()) continue;
      const bool l1 = o.lists[k] != nullptr, l2 = setting.lists[k] != nullptr;
      if (l1 != l2) return false;
      if (l1 ? host_list_dump(o.lists[k]->record) != host_list_dump(setting.lists[k]->record)
             : upper(trimmed(o.texts[k])) != upper(trimmed(setting.texts[k])))
        return false;
    }
    return true;
  };
  auto at = std::find_if(s.attributes.begin(), s.attributes.end(), same_target);
  if (at != s.attributes.end())
    *at = std::move(setting);
  else
    s.attributes.push_back(std::move(setting));
}
// The parent renamed a value of one of its column classes, which the explode shows too: a computed
// value (or a value of a pseudo-class), known by its text, is known by the new text from now on.
void follow_parent_rename(ExplodeSettings& s, std::string_view class_name, std::string_view from,
                          std::string_view to) {
  const std::string name = upper(trimmed(class_name)), old_text = trimmed(from), new_text = trimmed(to);
  auto follow = [&](ExplodeValueKey& key) {
    if (key.kind == 'C' && key.text == old_text) key.text = new_text;
  };
  for (ExplodeClassSettings& c : s.classes) {
    if (c.name != name) continue;
    for (ExplodeValueKey& k : c.displayed) follow(k);
  }
  for (ExplodeAttributeSetting& a : s.attributes) {
    if (a.value_argument > 0 && !a.texts.empty() && upper(trimmed(a.texts[0])) == name) follow(a.value);
    if (a.address.empty() || a.lists.empty() || a.lists[0] == nullptr) continue;
    std::size_t n = 0;
    for (const HostListItem* i = a.lists[0]->record->first_item; i != nullptr && n < a.address.size();
         i = i->next, ++n)
      if (upper(host_trim(i->name)) == name) follow(a.address[n]);
  }
}

}  // namespace

namespace explode_settings_detail {

void absorb_any(ExplodeSettings& s, ZellModelRecord* sub, std::string_view method,
                const std::vector<CallArgument>& a, bool live) {
  if (starts_with(method, "_SET_CELL_") || starts_with(method, "_SET_LBLCL_") ||
      (starts_with(method, "_SET_CLASS_") && method != "_SET_CLASS_VALUE_"))
    absorb_attribute(s, sub, method, a);
  else
    absorb(s, sub, method, a, live);
}
}  // namespace explode_settings_detail

void keep_explode_setting(ZellModelRecord* model, std::string_view explode, std::string_view method,
                          std::span<const ExplodeSettingArgument> arguments) {
  // Made again: applied from the state. Passed on by the parent: the parent's own setting, except
  // that a rename of a value kept by its text (a computed value) reaches the keys naming it.
  if ((model->flags & kModelRefreshingDrill) != 0 || applying_through_parent) return;
  ExplodeRecord* e =
      find_explode_record(model->current_table, explode.data(), static_cast<int32_t>(explode.size()));
  if (e == nullptr || e->sub_model == nullptr) return;
  if ((model->flags & kModelPassingToExplodes) != 0) {
    if (method == "_SET_CLASS_VALUE_" && arguments.size() >= 3 && e->settings != nullptr) {
      follow_parent_rename(*e->settings, arguments[0].text, arguments[1].text, arguments[2].text);
      write_saved_form(e);
    }
    return;
  }
  std::vector<CallArgument> a;
  for (const ExplodeSettingArgument& arg : arguments) {
    CallArgument c;
    if (arg.list != nullptr)
      c.list = arg.list;
    else if (arg.is_text)
      c.text = std::string(arg.text);
    else
      c.text = std::to_string(arg.number);
    a.push_back(std::move(c));
  }
  // The explode's name, the last argument of a call by name, is not part of the setting.
  const bool named_last = !starts_with(method, "_SET_CELL_");
  if (named_last && !a.empty() && a.back().list == nullptr &&
      upper(trimmed(a.back().text)) == upper(trimmed(explode)))
    a.pop_back();
  if (e->settings == nullptr) e->settings = new ExplodeSettings();
  absorb_any(*e->settings, e->sub_model, method, a, true);
  write_saved_form(e);
}

std::unique_ptr<ExplodeSettings> take_explode_settings(ExplodeRecord* explode) {
  std::unique_ptr<ExplodeSettings> s(explode != nullptr ? explode->settings : nullptr);
  if (explode != nullptr) explode->settings = nullptr;
  return s;
}

}  // namespace voq::cube

// Dimension types, account types and value renaming: which dimension carries a type letter (the
// account dimension 'A', the time dimension 'P', and 'C', 'J', 'O', 'S', 'T'), the account type
// letters of the account dimension's members, and renaming a value everywhere the model keeps it.
//
// State owned: none but the value-name table and list items a rename rewrites. The type getters
// answer the last dimension carrying the letter, the account-type methods read the first; a rename
// is refused before anything changes when its new name is taken or longer than 200 characters.
// The formulas of the model's user lists that name a renamed member by the renamed text follow it:
// the compute class rewrites them (_RENAME_FORMULA_MEMBER_).
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "cell_attributes.h"
#include "dimension_layout.h"
#include "methods.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

using voq::Arg;

int dimension_of_type(CallContext* context, HostObject* object, char letter) {
  ModelMethod call(context, object, 1, {Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  std::string_view name;
  for (int32_t i = 0; i < model->dimension_count; ++i)
    if (model->dimensions[i].type_letter == letter) name = std::string_view(model->dimensions[i].name, 8);
  return call.args.set_text(1, name);
}

// The first dimension of letter 'A' with account type codes; null after 583/94.
DimensionRecord* account_dimension(ConsolidationModelRecord* model) {
  if (model->fdb == nullptr) {
    ypmlog(voq::msg146::kNoFdbAttached);
    return nullptr;
  }
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    DimensionRecord* d = &model->dimensions[i];
    if (d->type_letter != 'A') continue;
    if (d->account_types != nullptr) return d;
    break;
  }
  ypmlog(voq::msg583::kNoAccountTypes);
  return nullptr;
}

}  // namespace

int get_account_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'A');
}
int get_type_t_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'T');
}
int get_type_o_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'O');
}
int get_type_c_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'C');
}
int get_time_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'P');
}
int get_type_s_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'S');
}
int get_type_j_dimension(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_of_type(c, o, 'J');
}

int get_account_type(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 2, {Arg::kText, Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  DimensionRecord* d = account_dimension(model);
  if (d == nullptr) return -1;
  const std::string_view value = *call.args.text(1);
  const int32_t m = member_of_value(d, value);
  if (m < 0) {
    log_member_not_found(d, value, MemberNaming::kValueName);
    return -1;
  }
  const char letter = account_type_letter(d->account_types[m]);
  return call.args.set_text(2, std::string_view(&letter, 1));
}

int get_accounts_of_type(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kCharacter, Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* list = call.args.list(2);
  if (list == nullptr) {
    ypmlog(voq::msg583::kBadModeOrOption,
           "argument 2 of _GET_ACCOUNTS_OF_TYPE_ is no list: give a list (@NAME) to fill");
    return -1;
  }
  int status = list->item_count > 0 ? host_list_clear(list, 0, nullptr) : 0;
  DimensionRecord* d = account_dimension(model);
  if (d == nullptr) return -1;
  char letter = call.args.character(1, ' ');
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  const auto code = kAccountTypeTable.find(letter);
  if (code == std::string_view::npos) {
    ypmlog(voq::msg583::kBadAccountType, std::string_view(&letter, 1));
    return -1;
  }
  const NameTable& names = d->value_names;
  for (int32_t m = 0; m < d->member_count; ++m)
    if (d->account_types[m] == static_cast<int16_t>(code))
      status |= host_list_insert_char(list, names.name_of(m), names.width, -1);
  return status;
}

namespace {

// The stored formulas the model's user lists hold (the first item of each FORMULA sublist), of the
// members of every dimension and of the addressed cells.
std::set<int32_t> formula_references(ConsolidationModelRecord* model) {
  std::set<int32_t> references;
  auto take = [&](int32_t list_id) {
    HostListRecord* list = list_id != 0 ? host_list_record(list_id) : nullptr;
    int32_t formula = 0;
    double reference = 0;
    if (list != nullptr && host_list_get_named_sublist(list, "FORMULA", 7, 1, 1, &formula) == 0 &&
        host_list_get_number(host_list_record(formula), 1, &reference) == 0 && !host_is_special(reference) &&
        reference >= 1 && reference < 2147483648.0)
      references.insert(static_cast<int32_t>(reference));
  };
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    const DimensionRecord& d = model->dimensions[i];
    for (int32_t m = 0; d.value_attributes != nullptr && m < d.member_count; ++m)
      if (d.value_attributes[m] != nullptr) take(d.value_attributes[m]->user_list_id);
  }
  walk_cell_tree(model, [&](CellAttributeNode* node) {
    take(node->attributes.user_list_id);
    return true;
  });
  return references;
}

// Tells the compute class that the member a formula names as old_text is now named new_text, for every
// formula of the model's lists. Nothing without a compute class that offers the method.
void rename_in_formulas(ConsolidationModelRecord* model, const DimensionRecord& d,
                        const std::string& old_text, const std::string& new_text) {
  constexpr std::string_view kMethod = "_RENAME_FORMULA_MEMBER_";
  HostClass* compute_class = model->compute_class;
  if (compute_class == nullptr || model->object == nullptr ||
      std::none_of(compute_class->spec.methods.begin(), compute_class->spec.methods.end(),
                   [&](const HostMethodName& m) { return m.name == kMethod; }))
    return;
  const std::set<int32_t> references = formula_references(model);
  if (references.empty()) return;
  int32_t& object_id = model->compute_object_ids[0];
  if (object_id == 0)
    object_id = host_class_instantiate(model->environment, compute_class,
                                       static_cast<double>(model->object->number), 0, 3);
  HostObject* compute = object_id != 0 ? host_object_record(object_id) : nullptr;
  if (compute == nullptr) return;
  const std::string dimension(strip(std::string_view(d.name, 8)));
  for (int32_t reference : references) {
    SendArguments arguments{HostCallArgument::num(reference), HostCallArgument::str(dimension),
                            HostCallArgument::str(old_text), HostCallArgument::str(new_text)};
    send_method(compute, kMethod, arguments);
  }
}

// A value name as the definition records it: under long labels its leading fill characters (as many as
// the member's level) written as ".", the fill a freshly attached entry shows.
std::string recorded_name(const DimensionRecord& d, int32_t member, std::string_view name) {
  std::string text(name);
  if (d.value_names.names != d.long_labels.names) return text;
  const auto level = static_cast<std::size_t>(std::max(d.level_of(member), 0));
  for (std::size_t k = 0; k < level && k < text.size() && text[k] == d.fill_character; ++k) text[k] = '.';
  return text;
}

// Adds a rename to the dimension entry's RENAMED list (OLDn, NEWn and NAMESn, the names the value
// names were: LONG, SHORT or ID), so that a replayed definition finds the member in an entry that
// still holds its old name and renames it again.
void record_rename(const DimensionRecord& d, int32_t member, std::string_view old_name,
                   std::string_view new_name) {
  HostListRecord* entry = host_list_record(d.attribute_list_id);
  if (entry == nullptr) return;
  int32_t id = 0;
  host_list_get_named_sublist(entry, "RENAMED", 7, 1, 1, &id);
  HostListRecord* renamed = host_list_record(id);
  if (renamed == nullptr) {
    id = host_list_create(&renamed, nullptr, 'L');
    if (renamed == nullptr || host_list_insert_sublist(entry, id, -1, "RENAMED", 7) != 0) return;
  }
  const std::string n = std::to_string(renamed->item_count / 3 + 1);
  const char* names = d.value_names.names == d.short_labels.names ? "SHORT"
                      : d.value_names.names == d.ids.names        ? "ID"
                                                                  : "LONG";
  for (const auto& [item, text] :
       {std::pair{"OLD", recorded_name(d, member, old_name)},
        std::pair{"NEW", recorded_name(d, member, new_name)}, std::pair{"NAMES", std::string(names)}}) {
    const std::string name = item + n;
    host_list_insert_char(renamed, text.data(), static_cast<int32_t>(text.size()), -1, name.data(),
                          static_cast<int32_t>(name.size()));
  }
}

// Whether the model keeps a hidden row or column (HIDEROW, HIDECOL).
bool has_recorded_hides(const ConsolidationModelRecord* model) {
  for (int32_t id : {model->hidden_rows_list_id, model->hidden_columns_list_id})
    if (const HostListRecord* list = host_list_record(id); list != nullptr && list->item_count > 0)
      return true;
  return false;
}

}  // namespace

int set_dim_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 3, {Arg::kText, Arg::kText, Arg::kText}, "_SET_DIM_VALUE_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  const std::string_view old_value = *call.args.text(2);
  const std::string_view new_value = *call.args.text(3);
  const int32_t m = member_of_value(d, old_value);
  if (m < 0) {
    log_member_not_found(d, old_value, MemberNaming::kValueName);
    return -1;
  }
  // A name wider than 200 characters would widen the table past every lookup's field.
  if (new_value.size() > 200) {
    ypmlog(voq::msg583::kNameTooLong, static_cast<int>(new_value.size()), 200);
    return -1;
  }
  if (member_of_value(d, new_value) >= 0) {
    ypmlog(voq::msg583::kValueExists, field200(new_value), std::string_view(d->name, 8));
    return -1;
  }
  const std::string old_field = field200(old_value);
  const std::string new_field = field200(new_value);
  // Formulas name a member by its value name where the FDB is flat or the dimension has no IDs, and by
  // its ID otherwise: a rename of that text is one they follow.
  const bool formulas_follow =
      call.model->fdb->header.fdb_type == 1 || !d->ids.present() || d->value_names.names == d->ids.names;
  const std::string old_text(strip(member_name(d->value_names, m)));
  const int result = rename_dimension_value(call.model, d, old_field.data(), m, new_field.data(),
                                            static_cast<int32_t>(new_value.size()));
  // A failed rename leaves the attributes under the old name, where the value still is.
  if (result != 0) return result;
  const std::string new_text(strip(member_name(d->value_names, m)));
  if (formulas_follow) rename_in_formulas(call.model, *d, old_text, new_text);
  record_rename(*d, m, old_text, new_text);
  refresh_items(call.model, d, object, call.frame.context(),
                {kDisplayedItem, kComputedItem, kSummaryItem, kSubsetItem, kPermSubsetItem});
  rename_value_in_attributes(call.model, d, old_value.data(), static_cast<int32_t>(old_value.size()),
                             new_value.data(), static_cast<int32_t>(new_value.size()));
  // A recorded hide that names the member by its old name no longer names a row or column: the hides
  // are applied again, so that it is dropped now, as the next layout change would drop it, rather than
  // leave the row hidden by a hide the model no longer keeps.
  if (has_recorded_hides(call.model)) redisplay_after_layout_change(call.model, object, call.frame.context());
  notify_viewers(call.model, "_UPDATE_");
  return 0;
}

}  // namespace voq::model

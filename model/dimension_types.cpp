// Dimension types, account types and value renaming: which dimension carries a type letter (the
// account dimension 'A', the time dimension 'P', and 'C', 'J', 'O', 'S', 'T'), the account type
// letters of the account dimension's members, and renaming a value everywhere the model keeps it.
//
// State owned: none but the value-name table and list items a rename rewrites. The type getters
// answer the last dimension carrying the letter, the account-type methods read the first; a rename
// is refused before anything changes when its new name is taken or longer than 200 characters.
#include <string>

#include "dimension_layout.h"
#include "methods.h"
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
    log_not_a_value(value, *d);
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
    ypmlog(voq::msg583::kBadModeOrOption);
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

int set_dim_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 3, {Arg::kText, Arg::kText, Arg::kText}, "_SET_DIM_VALUE_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  const std::string_view old_value = *call.args.text(2);
  const std::string_view new_value = *call.args.text(3);
  const int32_t m = member_of_value(d, old_value);
  if (m < 0) {
    log_not_a_value(old_value, *d);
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
  const int result = rename_dimension_value(call.model, d, old_field.data(), m, new_field.data(),
                                            static_cast<int32_t>(new_value.size()));
  // A failed rename leaves the attributes under the old name, where the value still is.
  if (result != 0) return result;
  refresh_items(call.model, d, object, call.frame.context(),
                {kDisplayedItem, kComputedItem, kSummaryItem, kSubsetItem, kPermSubsetItem});
  rename_value_in_attributes(call.model, d, old_value.data(), static_cast<int32_t>(old_value.size()),
                             new_value.data(), static_cast<int32_t>(new_value.size()));
  notify_viewers(call.model, "_UPDATE_");
  return 0;
}

}  // namespace voq::model

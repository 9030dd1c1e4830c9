// Whole-table settings: the display format, multiplier and value ranges that apply where no level,
// value, label or cell attribute overrides them.
//
// State owned: the format code, width and decimals with flag 0x400 (the width is the format's
// default), the multiplier (1.0 after _SET_TABLE_, the host missing value = none) and the range
// entries with the range list of the ConsolidationModelRecord; mirrored in the object's FORMAT,
// MULTIPLIER and RANGE items. Invariant: the range entries always describe the range list's last
// accepted content; a refused list leaves no ranges at all.
#include <algorithm>
#include <string>

#include "common/display_attributes.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

constexpr int16_t kNoFormatWidth = 32;
constexpr int16_t kNoFormatDecimals = 2;

void set_object_text(HostObject* object, std::string_view name, std::string_view text) {
  host_list_set_named_char(object, text.data(), static_cast<int32_t>(text.size()), name.data(),
                           static_cast<int32_t>(name.size()));
}

}  // namespace

int set_format(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 0, {voq::Arg::kText}, "_SET_FORMAT_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  const std::string text(call.args.text(1).value_or(""));
  int status = 0;
  if (!voq::format_text_clears(text)) {
    voq::FormatSetting setting;
    const int parsed = voq::parse_format(text, &setting);
    if (parsed == -2) {
      // The host knows the text's form but not its format's name: refused like any other bad format.
      std::string field(200, ' ');
      field.replace(0, std::min<std::size_t>(text.size(), 200), text.substr(0, 200));
      ypmlog(voq::msg146::kFormatRefused, field);
    }
    // Code, width and decimals change together or not at all: a refused format leaves the table's
    // format, its item and the table as they were.
    if (parsed != 0) return -1;
    model->format_code = setting.code;
    model->format_width = setting.width;
    if (setting.default_width)
      model->flags |= kModelDefaultFormatWidth;
    else
      model->flags &= ~kModelDefaultFormatWidth;
    model->format_decimals = setting.decimals;
    status = send_method(object, "_CLEAR_SOFT_RESIZES_");
    set_object_text(object, "FORMAT", text);
  } else {
    model->format_width = kNoFormatWidth;
    model->format_decimals = kNoFormatDecimals;
    model->format_code = 0;
    status = send_method(object, "_CLEAR_SOFT_RESIZES_");
    set_object_text(object, "FORMAT", " ");
  }
  notify_setting_changed(model);
  return status;
}

int get_format(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {voq::Arg::kResult}, "_GET_FORMAT_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  return call.args.set_text(1, voq::format_text(model->format_code, model->format_width,
                                                (model->flags & kModelDefaultFormatWidth) != 0));
}

int set_multiplier(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 0, {voq::Arg::kNumber});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  // No argument gives 1; a missing, infinite or NaN argument arrives as "no number": the multiplier
  // becomes missing.
  const double value = call.args.given(1) ? call.args.number(1).value_or(host_missing_value()) : 1.0;
  // 0 would show every value as 0 (the cells take it as no multiplier at all): refused, the
  // multiplier and the MULTIPLIER item stay as they were.
  if (value == 0) {
    ypmlog(voq::msg583::kMultiplierZero);
    return -1;
  }
  model->multiplier = host_is_special(value) ? host_missing_value() : value;
  host_list_set_named_number(object, value, "MULTIPLIER", 10);
  notify_setting_changed(model);
  return 0;
}

int get_multiplier(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {voq::Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  return call.args.set_number(1, model->multiplier);
}

int set_range(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 0, {voq::Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  TaskAnchor* anchor = call.frame.anchor();
  HostListRecord* argument = call.args.list(1);
  const bool given = argument != nullptr && argument->item_count > 0;
  // The new ranges are read whole first, into the model pool (whole-table ranges outlive the attached
  // table): a list refused changes nothing.
  RangeEntry* ranges = nullptr;
  int32_t count = 0;
  if (given && voq::parse_ranges(model->pool, argument, &ranges, &count) != 0) return -1;
  if (HostListRecord* kept = model->range_list_id != 0 ? host_list_record(model->range_list_id) : nullptr) {
    host_list_clear(kept, kListWithSublists, anchor);
  } else {
    HostListRecord* created = nullptr;
    model->range_list_id = host_list_create(&created, anchor, 'L');
  }
  voq::free_ranges(model->ranges, model->range_count);
  model->ranges = ranges;
  model->range_count = count;
  if (!given) {
    model->range_list_id = 0;  // the model keeps no range list
    notify_setting_changed(model);
    return 0;
  }
  if (model->range_list_id != 0) {
    host_list_copy(argument, kListWithSublists, model->range_list_id, anchor);
    host_list_set_named_sublist(object, model->range_list_id, "RANGE", 5);
  }
  notify_setting_changed(model);
  return 0;
}

int get_range(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {voq::Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* result = call.args.list(1);
  if (result == nullptr) return 0;
  host_list_clear(result, kListWithSublists, call.frame.anchor());
  if (HostListRecord* list = model->range_list_id != 0 ? host_list_record(model->range_list_id) : nullptr)
    host_list_copy(list, kListWithSublists, result->id, call.frame.anchor());
  return 0;
}

}  // namespace voq::model

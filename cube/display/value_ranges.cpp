// Value ranges of the ZELL Model: _SET_RANGE_ and _GET_RANGE_ keep, per pair of an analysis variable
// (a value of _ANLSYS_) and a statistic (a value of _STATS_), a list of ranges whose display
// attributes a cell of the pair takes when its value lies in them; apply_cell_ranges is the cell
// value engine's side (the first range that holds the value wins). _SET_TOTAL_DISPLAY_ and
// _GET_TOTAL_DISPLAY_ keep the pair's total display in the same place: the TOTAL_DISPLAY item of
// the pair's RANGE list and the total_off flag of its first range.
//
// State owned: the _ANLSYS_ descriptor's range_arrays (ValueRange arrays from the database's pool),
// range_counts and range_lists (the pair's RANGE list, filed as RANGE under the _ANLSYS_ class list).
//
// Invariants:
//  1. A pair's count is the number of ranges of its array; both are 0 when it has none.
//  2. A _SET_RANGE_ that fails leaves the pair's ranges and RANGE list as they were: the given
//     list is read whole before anything of the pair changes.
//  3. A pair's total display (total_off of its first range, and the TOTAL_DISPLAY item) survives
//     _SET_RANGE_: a list without a first range keeps the flag in a zero-bound range of its own.
#include <bit>
#include <cfloat>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/display_attributes.h"
#include "cube/display/display_families.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// A missing value compares as the smallest positive normal double.
constexpr double kMissingCompared = std::bit_cast<double>(uint64_t{0x0010000000000000});

// The pair index of (variable text, statistic text) in a model's current table; -1 after 584/24.
int find_pair(ZellModelRecord* model, CallContext* context, std::string_view variable,
              std::string_view statistic, int32_t* index) {
  ClassDescriptor* anlsys = model->anlsys_descriptor;
  ClassDescriptor* stats = model->stats_descriptor;
  if (anlsys == nullptr || stats == nullptr || anlsys->range_arrays == nullptr) return -1;
  int32_t v = -1, s = -1;
  if (find_class_value(model, context, anlsys, variable.data(), static_cast<int32_t>(variable.size()), &v) <
      0) {
    log_unknown_class_value(anlsys, variable.data(),
                            std::min<int32_t>(static_cast<int32_t>(variable.size()), 200));
    return -1;
  }
  if (find_class_value(model, context, stats, statistic.data(), static_cast<int32_t>(statistic.size()), &s) <
      0) {
    log_unknown_class_value(stats, statistic.data(),
                            std::min<int32_t>(static_cast<int32_t>(statistic.size()), 200));
    return -1;
  }
  *index = v * stats->value_count + s;
  return 0;
}

std::string_view item_text(HostListRecord* list, const char* name, int32_t n) {
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(list, name, static_cast<int32_t>(std::strlen(name)), n, 1, &text, &length) !=
          0 ||
      text == nullptr || length <= 0)
    return {};
  return {text, static_cast<std::size_t>(length)};
}

// Names the pair in its RANGE list: the _ANLSYS_ and _STATS_ items.
void name_pair(HostListRecord* range_list, std::string_view variable, std::string_view statistic) {
  host_list_set_named_char(range_list, variable.data(), static_cast<int32_t>(variable.size()), "_ANLSYS_", 8);
  host_list_set_named_char(range_list, statistic.data(), static_cast<int32_t>(statistic.size()), "_STATS_",
                           7);
}

// The pair's RANGE list: the one it has, or a new one filed as RANGE under the _ANLSYS_ class list
// (*result takes the status of filing it). Null after 146/3.
HostListRecord* pair_range_list(ClassDescriptor* anlsys, int32_t index, TaskAnchor* anchor, int* result) {
  int32_t& list_id = anlsys->range_lists[index];
  if (HostListRecord* kept = list_id != 0 ? host_list_record(list_id) : nullptr) return kept;
  HostListRecord* created = nullptr;
  list_id = host_list_create(&created, anchor, 'L');
  if (list_id == 0) {
    ypmlog(msg146::kOutOfMemory);
    return nullptr;
  }
  if (HostListRecord* parent = anlsys->list_id != 0 ? host_list_record(anlsys->list_id) : nullptr)
    *result = host_list_insert_sublist(parent, list_id, -1, "RANGE", 5);
  return created;
}

bool copy_text(HostPool* pool, std::string_view text, char** out, int32_t* length) {
  if (text.empty()) return true;
  *out = static_cast<char*>(ymalloc(pool, text.size(), 0));
  if (*out == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return false;
  }
  std::memcpy(*out, text.data(), text.size());
  *length = static_cast<int32_t>(text.size());
  return true;
}

// One _SET_RANGE_ pass over a model. *result takes the statuses the method returns; *format_told
// whether _CLEAR_SOFT_RESIZES_ was sent in this call. 0 to go on with the next model, -1 to end.
class RangeSetter {
 public:
  RangeSetter(CallContext* context, HostListRecord* given, std::string_view variable,
              std::string_view statistic)
      : context_(context), given_(given), variable_(variable), statistic_(statistic) {}

  int run(ZellModelRecord* model, int* result) {
    int32_t index = 0;
    if (find_pair(model, context_, variable_, statistic_, &index) != 0) return -1;
    ClassDescriptor* anlsys = model->anlsys_descriptor;
    TaskAnchor* anchor = host_current_task();
    // The old ranges' total display flag stays with the pair.
    auto** arrays = reinterpret_cast<ValueRange**>(anlsys->range_arrays);
    bool total_off = false;
    for (int32_t i = 0; arrays[index] != nullptr && i < anlsys->range_counts[index]; ++i)
      total_off = total_off || arrays[index][i].total_off != 0;
    // The new ranges are read whole first: a list refused anywhere changes nothing (invariant 2).
    ranges_.clear();
    refused_ = false;
    const int rc = read_ranges(model, total_off, result);
    ValueRange* array = nullptr;
    if (rc == 0 && !refused_ && !ranges_.empty()) {
      array = static_cast<ValueRange*>(
          ymalloc(model->database->pool, sizeof(ValueRange) * ranges_.size(), kYmZero));
      if (array == nullptr) ypmlog(msg146::kOutOfMemory);
    }
    if (rc != 0 || refused_ || (array == nullptr && !ranges_.empty())) {
      for (ValueRange& r : ranges_) clear_value_range(model, &r, true);
      ranges_.clear();
      *result = -1;
      return -1;
    }
    // The RANGE list: a copy of the given list naming the pair.
    const int32_t kept_id = anlsys->range_lists[index];
    std::string total_display;
    if (HostListRecord* kept = kept_id != 0 ? host_list_record(kept_id) : nullptr) {
      total_display = item_text(kept, "TOTAL_DISPLAY", 1);
      host_list_clear(kept, kListWithSublists, anchor);
    }
    HostListRecord* range_list = pair_range_list(anlsys, index, anchor, result);
    if (range_list == nullptr) return -1;
    if (given_ != nullptr && given_->item_count > 0) {
      host_list_copy(given_, kListWithSublists | kListCopyAppend, range_list->id, anchor);
      name_pair(range_list, variable_, statistic_);
    }
    // The total display set before stays with the pair, in the list as in the flag (invariant 3),
    // so that the list still says what _GET_TOTAL_DISPLAY_ answers and a saved model replays it.
    if (!total_display.empty() && (given_ == nullptr || item_text(given_, "TOTAL_DISPLAY", 1).empty())) {
      host_list_set_named_char(range_list, total_display.data(), static_cast<int32_t>(total_display.size()),
                               "TOTAL_DISPLAY", 13);
      name_pair(range_list, variable_, statistic_);
    }
    // The old ranges go, the new take their place.
    for (int32_t i = 0; arrays[index] != nullptr && i < anlsys->range_counts[index]; ++i)
      clear_value_range(model, &arrays[index][i], true);
    ymfree(arrays[index]);
    arrays[index] = array;
    for (std::size_t i = 0; i < ranges_.size(); ++i) new (&array[i]) ValueRange(ranges_[i]);
    anlsys->range_counts[index] = static_cast<int32_t>(ranges_.size());
    ranges_.clear();
    inform_viewers(model, context_, "_UPDATE_");
    return 0;
  }

 private:
  // The ranges of the given list. A list that holds sublists other than FONT gives one range per
  // such sublist, in order, each read from its first item of every name (a script's `item` keeps one
  // item of a name per list, so this is how a script gives several); any other list is read flat:
  // range n = 1, 2, ... from the n-th item of each name, until a range has no attribute.
  int read_ranges(ZellModelRecord* model, bool total_off, int* result) {
    if (given_ == nullptr) return 0;
    std::vector<HostListRecord*> parts;
    for (HostListItem* i = given_->first_item; i != nullptr; i = i->next)
      if (i->type == 'L' && host_trim(i->name) != "FONT")
        if (HostListRecord* part = host_list_record(i->sublist)) parts.push_back(part);
    if (parts.empty()) {
      for (int32_t n = 1;; ++n) {
        bool found = false;
        if (int rc = read_range(model, given_, n, n, n == 1 && total_off, result, &found); rc != 0 || !found)
          return rc;
      }
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
      bool found = false;
      const auto number = static_cast<int32_t>(k + 1);
      if (int rc = read_range(model, parts[k], 1, number, k == 0 && total_off, result, &found); rc != 0)
        return rc;
      if (!found) {
        ypmlog(msg584::kRangeEmpty, number, std::string(variable_), std::string(statistic_));
        return -1;
      }
    }
    return 0;
  }

  // Range `number` from the n-th item of each name of `source`; *found false when it names no
  // attribute (then nothing is kept).
  int read_range(ZellModelRecord* model, HostListRecord* source, int32_t n, int32_t number, bool total_off,
                 int* result, bool* found_any) {
    HostPool* pool = model->database->pool;
    ValueRange range;
    int found = 0;
    auto fail = [&] {
      clear_value_range(model, &range, true);
      return -1;
    };
    // Colours are checked as the class and cell colours are.
    for (const char* name : {"COLOR", "BACKGROUND_COLOR"})
      if (const std::string_view color = item_text(source, name, n); !voq::color_known(color)) {
        ypmlog(msg583::kColorUnknown, std::string(color));
        return fail();
      }
    if (const std::string_view color = item_text(source, "COLOR", n); !color.empty()) {
      if (!copy_text(pool, color, &range.color, &range.color_length)) return fail();
      ++found;
    }
    if (const std::string_view background = item_text(source, "BACKGROUND_COLOR", n); !background.empty()) {
      if (!copy_text(pool, background, &range.background_color, &range.background_color_length))
        return fail();
      ++found;
    }
    if (const std::string_view pattern = item_text(source, "PATTERN", n); !pattern.empty()) {
      const int code = voq::pattern_code(pattern);
      if (code < 0) {
        ypmlog(msg584::kUnknownPattern, static_cast<int>(pattern.size()), std::string(pattern));
        return fail();
      }
      range.pattern = static_cast<int16_t>(code);
      ++found;
    }
    int32_t font = 0;
    if (host_list_get_named_sublist(source, "FONT", 4, n, 1, &font) == 0 && font != 0) {
      if (HostListRecord* font_source = host_list_record(font)) {
        range.font_list = host_list_copy(font_source, kListWithSublists, 0, host_current_task());
        ++found;
      }
    }
    if (const std::string_view format = item_text(source, "FORMAT", n); !format.empty()) {
      ++found;
      if (read_format(model, format, &range, result) != 0) return fail();
    }
    if (total_off) {
      range.total_off = 1;
      // The flag alone, with no range to carry it: a zero-bound range keeps it.
      if (found == 0 && !has_number(source, "MIN", n) && !has_number(source, "MAX", n)) {
        ranges_.push_back(range);
        return 0;
      }
      ++found;
    }
    if (found == 0) return 0;
    *found_any = true;
    double low = 0, high = 0;
    const bool has_low = host_list_get_named_number(source, "MIN", 3, n, 1, &low) == 0;
    const bool has_high = host_list_get_named_number(source, "MAX", 3, n, 1, &high) == 0;
    if (!has_low || !has_high) {
      ypmlog(msg584::kRangeBoundMissing, number, std::string(variable_), std::string(statistic_),
             std::string(has_low ? "MAX" : "MIN"));
      return fail();
    }
    range.low = host_is_special(low) ? -DBL_MAX : low;
    range.high = host_is_special(high) ? DBL_MAX : high;
    ranges_.push_back(range);
    return 0;
  }

  static bool has_number(HostListRecord* source, const char* name, int32_t n) {
    double value = 0;
    return host_list_get_named_number(source, name, static_cast<int32_t>(std::strlen(name)), n, 1, &value) ==
           0;
  }

  // A range's FORMAT item. An invalid format refuses the list (the reading goes on, so that every
  // such format is named); a format whose name the host does not know ends the reading.
  int read_format(ZellModelRecord* model, std::string_view text, ValueRange* range, int* result) {
    std::string copy(text.substr(0, 16));
    for (char& c : copy) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!voq::format_text_clears(copy)) {
      voq::FormatSetting setting;
      const int rc = voq::parse_format(copy, &setting, false);
      if (rc == -1) {
        ypmlog(msg146::kFormatRefused, copy);
        refused_ = true;
        return 0;
      }
      if (rc != 0) {
        ypmlog(msg146::kFormatRefused, copy);
        return -1;
      }
      range->format_code = setting.code;
      range->format_width = setting.width;
      range->format_decimals = setting.decimals;
      if (setting.default_width) range->flags |= voq::kAttributeDefaultWidth;
    }
    if (!format_told_) {
      format_told_ = true;
      *result = send_to_self(model, context_, "_CLEAR_SOFT_RESIZES_");
    }
    return 0;
  }

  CallContext* context_;
  HostListRecord* given_;
  std::string_view variable_;
  std::string_view statistic_;
  std::vector<ValueRange> ranges_;
  bool refused_ = false;  // a range was refused while the reading went on
  bool format_told_ = false;
};

}  // namespace

void clear_value_range(ZellModelRecord* model, ValueRange* range, bool release) {
  (void)model;
  if (release) {
    if (range->color_length != 0) ymfree(range->color);
    if (range->background_color_length != 0) ymfree(range->background_color);
    if (range->font_list != 0) host_list_delete_by_id(range->font_list, 1, host_current_task());
  }
  *range = ValueRange();
}

void release_value_ranges(ZellModelRecord* model) {
  ClassDescriptor* anlsys = model->anlsys_descriptor;
  const ClassDescriptor* stats = model->stats_descriptor;
  // A build that ran out of memory may have left the counts unmade (the arrays are then empty).
  if (anlsys == nullptr || stats == nullptr || anlsys->range_arrays == nullptr ||
      anlsys->range_counts == nullptr)
    return;
  const int32_t pairs = anlsys->value_count * stats->value_count;
  for (int32_t i = 0; i < pairs; ++i) {
    auto* ranges = static_cast<ValueRange*>(anlsys->range_arrays[i]);
    for (int32_t k = 0; ranges != nullptr && k < anlsys->range_counts[i]; ++k)
      clear_value_range(model, &ranges[k], true);
    ymfree(ranges);
    anlsys->range_arrays[i] = nullptr;
    anlsys->range_counts[i] = 0;
  }
}

ValueRange* pair_ranges(const ZellModelRecord* model, int32_t variable, int32_t statistic, int32_t* count) {
  *count = 0;
  const ClassDescriptor* anlsys = model->anlsys_descriptor;
  const ClassDescriptor* stats = model->stats_descriptor;
  if (anlsys == nullptr || stats == nullptr || anlsys->range_arrays == nullptr || variable < 0 ||
      statistic < 0 || variable >= anlsys->value_count || statistic >= stats->value_count)
    return nullptr;
  const int32_t index = variable * stats->value_count + statistic;
  *count = anlsys->range_counts[index];
  return static_cast<ValueRange*>(anlsys->range_arrays[index]);
}

const ValueRange* apply_cell_ranges(ZellModelRecord* model, int32_t variable, int32_t statistic, double v,
                                    DisplayAttributes* block, int total, int32_t* blank) {
  int32_t count = 0;
  const ValueRange* ranges = pair_ranges(model, variable, statistic, &count);
  if (ranges == nullptr || count == 0) return nullptr;
  // A caller that asks for no attributes still gets its total cells blanked.
  *blank = 0;
  const double value = host_is_special(v) ? kMissingCompared : v;
  for (int32_t i = 0; i < count; ++i) {
    const ValueRange& r = ranges[i];
    if (r.total_off != 0 && total == 1) *blank = 1;
    const bool holds =
        (value > r.low || (value == kMissingCompared && r.low == kMissingCompared)) && value <= r.high;
    if (!holds) continue;
    if (block == nullptr) return &r;
    if (r.color_length != 0) {
      block->foreground = r.color;
      block->foreground_length = r.color_length;
    }
    if (r.background_color_length != 0) {
      block->background = r.background_color;
      block->background_length = r.background_color_length;
    }
    if (r.font_list != 0) block->font_list_id = r.font_list;
    if (r.pattern != 0) block->pattern = r.pattern;
    if (r.format_code != 0) {
      block->format_code = r.format_code;
      block->format_width = r.format_width;
      block->format_decimals = r.format_decimals;
    }
    if (r.flags != 0) block->flags = r.flags;
    return &r;
  }
  return nullptr;
}

namespace {

// The opening the pair methods share: (analysis variable, statistic, a third argument) on a model
// whose current table is made. `model` is null when the call cannot go on; `status` is then what the
// method returns.
struct PairCall {
  MethodCall call;
  MethodArguments args;
  ZellModelRecord* model = nullptr;
  int status = -1;

  PairCall(CallContext* context, HostObject* object, Arg third, const char* method)
      : call(context, object), args(call.context(), object, 3, {Arg::kText, Arg::kText, third}) {
    if (!args) {
      status = args.status();
      return;
    }
    ZellModelRecord* m = call.model();
    if (m == nullptr) return;
    if (m->current_table == nullptr || m->database == nullptr) {
      log_table_not_made(m, method);
      return;
    }
    model = m;
  }
  std::string_view variable() const { return args.text(1).value_or(""); }
  std::string_view statistic() const { return args.text(2).value_or(""); }
  // The pair the texts name on the call's model: 0 with *index set, or -1 after a message.
  int find_pair_index(int32_t* index) {
    *index = 0;
    return find_pair(model, call.context(), variable(), statistic(), index) != 0 ? -1 : 0;
  }
  // The pair's RANGE list, or null when it has none.
  HostListRecord* range_list(int32_t index) const {
    const int32_t id = model->anlsys_descriptor->range_lists[index];
    return id != 0 ? host_list_record(id) : nullptr;
  }
};

// The model and every explode sub-model of its current table.
std::vector<ZellModelRecord*> model_and_sub_models(ZellModelRecord* model) {
  std::vector<ZellModelRecord*> models = explode_sub_models(model->current_table);
  models.insert(models.begin(), model);
  return models;
}

}  // namespace

// _SET_RANGE_ (slot 92): (analysis variable, statistic, range list), for the model and every explode
// sub-model of its current table.
int zell_set_range(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  PairCall pc(context, object, Arg::kList, "_SET_RANGE_");
  if (pc.model == nullptr) return pc.status;
  ZellModelRecord* model = pc.model;
  MethodCall& call = pc.call;
  std::vector<ZellModelRecord*> models = model_and_sub_models(model);
  RangeSetter setter(call.context(), pc.args.list(3), pc.variable(), pc.statistic());
  int result = 0;
  for (ZellModelRecord* m : models)
    if (setter.run(m, &result) != 0) return -1;
  inform_viewers(model, call.context(), "_UPDATE_");
  return result;
}

// _GET_RANGE_ (slot 93): (analysis variable, statistic, list filled with the pair's RANGE list).
int zell_get_range(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  PairCall pc(context, object, Arg::kList, "_GET_RANGE_");
  if (pc.model == nullptr) return pc.status;
  int32_t index = 0;
  if (pc.find_pair_index(&index) != 0) return -1;
  HostListRecord* out = pc.args.list(3);
  TaskAnchor* anchor = host_current_task();
  host_list_clear(out, kListWithSublists, anchor);
  if (HostListRecord* list = pc.range_list(index))
    host_list_copy(list, kListWithSublists | kListCopyAppend, out->id, anchor);
  return 0;
}

namespace {

// The texts of _SET_TOTAL_DISPLAY_: ON and OFF in any case, each as a prefix of the text (ONE and
// OFFICE count too); -1 for any other text.
int total_display_flag(std::string_view value) {
  if (value.size() >= 3 && strncasecmp(value.data(), "OFF", 3) == 0) return 1;
  if (value.size() >= 2 && strncasecmp(value.data(), "ON", 2) == 0) return 0;
  return -1;
}

}  // namespace

// _SET_TOTAL_DISPLAY_ (analysis variable, statistic, ON or OFF): whether the pair's total cells
// show, for the model and every explode sub-model of its current table. Another text is refused
// (584/931) before anything changes: it would be read back as set while the totals stay as they were.
int zell_set_total_display(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  PairCall pc(context, object, Arg::kText, "_SET_TOTAL_DISPLAY_");
  if (pc.model == nullptr) return pc.status;
  MethodCall& call = pc.call;
  const std::string_view variable = pc.variable();
  const std::string_view statistic = pc.statistic();
  const std::string_view value = pc.args.text(3).value_or("");
  std::vector<ZellModelRecord*> models = model_and_sub_models(pc.model);
  const int flag = total_display_flag(value);
  TaskAnchor* anchor = host_current_task();
  int result = 0;
  for (ZellModelRecord* m : models) {
    int32_t index = 0;
    if (find_pair(m, call.context(), variable, statistic, &index) != 0) return -1;
    if (value.empty()) {
      ypmlog(msg584::kEmptyTotalDisplay, 0, std::string(), "_SET_TOTAL_DISPLAY_");
      return -1;
    }
    if (flag < 0) {
      ypmlog(msg584::kBadTotalDisplay, std::string(variable), std::string(statistic), std::string(value));
      return -1;
    }
    ClassDescriptor* anlsys = m->anlsys_descriptor;
    HostListRecord* range_list = pair_range_list(anlsys, index, anchor, &result);
    if (range_list == nullptr) return -1;
    host_list_set_named_char(range_list, value.data(), static_cast<int32_t>(value.size()), "TOTAL_DISPLAY",
                             13);
    name_pair(range_list, variable, statistic);
    auto** arrays = reinterpret_cast<ValueRange**>(anlsys->range_arrays);
    if (arrays[index] == nullptr) {
      void* block = ymalloc(m->database->pool, sizeof(ValueRange), kYmZero);
      if (block == nullptr) {
        ypmlog(msg146::kOutOfMemory);
        return -1;
      }
      arrays[index] = new (block) ValueRange();
      anlsys->range_counts[index] = 1;
    }
    arrays[index][0].total_off = static_cast<int16_t>(flag);
    inform_viewers(m, call.context(), "_UPDATE_");
  }
  return result;
}

// _GET_TOTAL_DISPLAY_ (analysis variable, statistic, output): the text the pair's total display was
// set with, or a blank when it never was.
int zell_get_total_display(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  PairCall pc(context, object, Arg::kResult, "_GET_TOTAL_DISPLAY_");
  if (pc.model == nullptr) return pc.status;
  int32_t index = 0;
  if (pc.find_pair_index(&index) != 0) return -1;
  HostListRecord* list = pc.range_list(index);
  const std::string_view shown = list != nullptr ? item_text(list, "TOTAL_DISPLAY", 1) : std::string_view();
  return pc.args.set_text(3, shown.empty() ? std::string_view(" ") : shown);
}

}  // namespace voq::cube

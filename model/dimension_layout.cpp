// What the dimension layout families share: argument checks with their messages, member lists
// replaced whole, the viewer notification, the common ending of a layout change and the
// spreadsheet column letters.
//
// State owned: none beyond the member lists it replaces. A list is replaced only after its new
// contents are complete, so a refused call leaves every list as it was.
#include "dimension_layout.h"

#include <algorithm>
#include <cstring>

#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::model {

// Cutting comes before padding, so the result has exactly 200 characters: "SALES" gains 195
// blanks, and a 230-character text loses its last 30.
std::string field200(std::string_view text) {
  std::string field(text.substr(0, 200));
  field.resize(200, ' ');
  return field;
}

DimensionRecord* find_dimension_or_log(ConsolidationModelRecord* model, std::string_view name, int32_t* index,
                                       int displayed_only) {
  int32_t found = -1;
  DimensionRecord* d =
      find_dimension(model, name.data(), static_cast<int32_t>(name.size()), &found, displayed_only);
  if (d == nullptr) {
    // A dimension of the FDB that shows one value is on no axis; say so rather than deny it exists.
    // Without an FDB there is no dimension to name yet.
    int32_t any = -1;
    if (model->fdb == nullptr)
      ypmlog(voq::msg146::kNoFdbAttached);
    else if (displayed_only != 0 &&
             find_dimension(model, name.data(), static_cast<int32_t>(name.size()), &any, 0) != nullptr)
      ypmlog(voq::msg583::kDimensionOnNoAxis, std::string(name));
    else {
      ypmlog(voq::msg146::kNotADimension, field200(name));
      std::string names;
      for (int32_t i = 0; i < model->dimension_count; ++i)
        names += (i > 0 ? ", " : "") + std::string(strip(std::string_view(model->dimensions[i].name, 8)));
      ypmlog(voq::msg583::kFdbDimensions, names);
    }
  }
  // The index is written after a failed search too, so a caller's earlier value does not survive a
  // refused name.
  if (index != nullptr) *index = found;
  return d;
}

DimensionMethod::DimensionMethod(CallContext* context, HostObject* object, int minimum,
                                 std::initializer_list<voq::Arg> types, const char* fdb_needed_by)
    : ModelMethod(context, object, minimum, types, fdb_needed_by) {
  // Without a model there is nothing to search; dimension keeps its null initializer, so the
  // object tests false.
  if (model == nullptr) return;
  dimension = find_dimension_or_log(model, args.text(1).value_or(""));
}

// The closing 1 asks for a member number, where position_of_value passes 0 for a display position.
// Any negative answer is folded into -1.
int32_t member_of_value(DimensionRecord* d, std::string_view value) {
  const int32_t m = find_member_by_value(d, value.data(), static_cast<int32_t>(value.size()), 1);
  return m >= 0 ? m : -1;
}

int32_t position_of_value(DimensionRecord* d, std::string_view value) {
  const int32_t p = find_member_by_value(d, value.data(), static_cast<int32_t>(value.size()), 0);
  return p >= 0 ? p : -1;
}

// SHORT wins when both flags are set. A flag whose table is absent is passed over, so ID without
// an ID table ends at the long labels.
void select_value_names(DimensionRecord* d) {
  d->value_names = (d->flags & kDimShort) != 0 && d->short_labels.present() ? d->short_labels
                   : (d->flags & kDimId) != 0 && d->ids.present()           ? d->ids
                                                                            : d->long_labels;
}

bool replace_member_list(ConsolidationModelRecord* model, int32_t*& list, int32_t& count,
                         const std::vector<int32_t>& members) {
  int32_t* fresh = nullptr;
  // An empty vector allocates nothing and leaves a null list with count 0, so readers must accept
  // a null pointer.
  if (!members.empty()) {
    fresh = static_cast<int32_t*>(ymalloc(model->pool, sizeof(int32_t) * members.size()));
    if (fresh == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return false;
    }
    std::copy(members.begin(), members.end(), fresh);
  }
  // The old list is freed only once the copy is complete; freeing it earlier would leave the
  // caller a dangling pointer when the allocation fails.
  if (list != nullptr) ymfree(list);
  list = fresh;
  count = static_cast<int32_t>(members.size());
  return true;
}

// The copy goes into the existing array, which must already have room for member_count entries.
// Surplus members are dropped without a message: 12 given to a dimension of 10 keep the first 10.
void set_displayed(DimensionRecord* d, const std::vector<int32_t>& members) {
  const std::size_t n = std::min(members.size(), static_cast<std::size_t>(d->member_count));
  std::copy_n(members.begin(), n, d->chosen);
  d->chosen_count = static_cast<int32_t>(n);
}

void send_to_viewers(ConsolidationModelRecord* model, std::string_view method) {
  for (int32_t i = 0; i < model->viewer_count; ++i) {
    HostObject* viewer = host_object_record(model->viewer_ids[i]);
    if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
    send_method(viewer, method);
  }
}

void notify_viewers(ConsolidationModelRecord* model, std::string_view method) {
  if ((model->flags & kModelNoUpdate) != 0 || model->viewer_count == 0) return;
  send_to_viewers(model, method);
  // This depends on viewer_count alone, so the flag is set even when send_to_viewers skipped every
  // viewer.
  if ((model->flags & kModelTemplateNew) != 0) model->flags |= kModelTemplateChanged;
}

// Unlike notify_viewers, this does not look at NOUPDATE.
void tell_viewers(ConsolidationModelRecord* model, voq::MessageId message, std::string_view insert) {
  if (model->viewer_count == 0) {
    ypmlog(message, insert);
    return;
  }
  const std::string text(strip(ypmstr(message, insert).substr(0, 200)));
  for (int32_t i = 0; i < model->viewer_count; ++i) {
    HostObject* viewer = host_object_record(model->viewer_ids[i]);
    if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
    SendArguments arguments{HostCallArgument::str(text)};
    send_method(viewer, "_SET_MSG_", arguments);
  }
}

// Row dimensions come first in the display order, so the index row_dimension_count is the first
// column dimension. With 2 rows of 3 displayed dimensions it is index 2; with 3 of 3 there is
// none.
void store_column_dim(ConsolidationModelRecord* model, HostObject* object) {
  const std::string name = model->row_dimension_count < model->displayed_dimension_count
                               ? std::string(model->dimension_at(model->row_dimension_count)->name, 8)
                               : std::string("_NONE_");
  host_list_set_named_char(object, name.data(), static_cast<int32_t>(name.size()), "COLUMN_DIM", 10);
  // Written once a dimension has waited, blank when none waits (a reader without the item skips it).
  int32_t position = host_list_find_name(object, "COLUMN_WAITING", 14);
  // An item that already exists is overwritten even when nothing waits, or the last waiting name
  // would stay in the list.
  if (position > 0 || !model->waiting_column.empty()) {
    const std::string waiting = model->waiting_column.empty() ? std::string(" ") : model->waiting_column;
    host_list_set_named_char(object, waiting.data(), static_cast<int32_t>(waiting.size()), "COLUMN_WAITING",
                             14);
  }
}

void refresh_items(ConsolidationModelRecord* model, DimensionRecord* d, HostObject* object,
                   CallContext* context, std::initializer_list<ListItem> items) {
  for (const ListItem& item : items)
    refresh_dimension_list_item(model, d, item.item, item.getter, object, context);
}

// The dimension's member lists must be final before this call, because the getters behind the
// items read them. The rebuild precedes DIM_ORDER, whose getter walks the displayed dimensions,
// and the re-display follows once the items are refilled.
void end_layout_change(ConsolidationModelRecord* model, DimensionRecord* d, HostObject* object,
                       CallContext* context, std::initializer_list<ListItem> items) {
  rebuild_displayed_dimensions(model, nullptr);
  refresh_items(model, d, object, context, items);
  refresh_dim_order_item(model, object, context);
  redisplay_after_layout_change(model, object, context);
}

// Letters are found from the last to the first. Subtracting 1 makes A to Z stand for 1 to 26 with
// no zero digit: 28 gives 27 % 26 = 1, a B, then 27 / 26 = 1, an A, hence "AB".
std::string column_letters(int64_t n) {
  std::string letters;
  if (n < 1) return letters;
  // The test lets a ninth letter in, which is how the check after the loop recognizes a number too
  // large: 217180147158 is still "ZZZZZZZZ", and the next number comes back empty.
  while (n > 0 && letters.size() <= kMaxColumnLetters) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  if (letters.size() > kMaxColumnLetters) letters.clear();
  return letters;
}

// The inverse of column_letters: "AB" gives 1, then 1 * 26 + 2 = 28.
std::optional<int64_t> column_number(std::string_view letters) {
  if (letters.empty() || letters.size() > kMaxColumnLetters) return std::nullopt;
  int64_t n = 0;  // 8 letters stay below 26^9, far inside int64
  for (char c : letters) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    n = n * 26 + (c - 'A' + 1);
  }
  return n;
}

// The range test must come first, since indexing a string_view is unchecked. Codes run from 0,
// itself a blank, to 26, a Z.
char account_type_letter(int code) {
  return code >= 0 && code < static_cast<int>(kAccountTypeTable.size()) ? kAccountTypeTable[code] : ' ';
}

}  // namespace voq::model

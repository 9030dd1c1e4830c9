// Row and column dimensions and precedence: which displayed dimension starts the columns, the
// order of all dimensions, moving one displayed dimension before or after another, the dimension
// lists, and the precedence that orders the keys of the cell attribute tree.
//
// State owned: the order of the DimensionRecords in the model's array (stored order), the display
// order and row count, and the precedence. Invariants kept:
//  1. The display order lists exactly the dimensions that show two or more members or are ALWAYS;
//     the row count lies between 0 and the number of displayed dimensions.
//  2. The precedence names every dimension once, by its key position (the dimension's place in the
//     FDB's keys): it follows a dimension wherever a reorder moves its record, and the cell
//     attribute keys, laid out by key position, never need rewriting.
//  3. A refused call changes nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "cell_attributes.h"
#include "dimension_layout.h"
#include "methods.h"
#include "voqhost/keyed_index.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

using voq::Arg;

void point_first_dimension(ConsolidationModelRecord* model) {
  model->first_dimension = nullptr;
  for (int32_t i = 0; i < model->dimension_count; ++i)
    if ((model->dimensions[i].flags & kDimFirst) != 0) model->first_dimension = &model->dimensions[i];
}

// The dimensions an order list names, as stored indexes in list order; nullopt after the message.
// Names over all dimensions; unknown names are skipped when skip_unknown, a repeat is refused.
std::optional<std::vector<int32_t>> named_dimensions(ConsolidationModelRecord* model, HostListRecord* list,
                                                     bool skip_unknown) {
  std::vector<int32_t> order;
  std::vector<char> used(static_cast<std::size_t>(model->dimension_count), 0);
  for (HostListItem* item = list != nullptr ? list->first_item : nullptr; item != nullptr;
       item = item->next) {
    if (!item->is_character()) {
      ypmlog(voq::msg146::kAddressNotCharacter);
      return std::nullopt;
    }
    const std::string_view name(item->text(), static_cast<std::size_t>(item->text_length()));
    int32_t index = -1;
    if (find_dimension(model, name.data(), static_cast<int32_t>(name.size()), &index, 0) == nullptr) {
      if (skip_unknown) continue;
      ypmlog(voq::msg146::kNotADimension, field200(name));
      return std::nullopt;
    }
    if (used[index]++ != 0) {
      ypmlog(voq::msg583::kClassVariableTwice, field200(name));
      return std::nullopt;
    }
    order.push_back(index);
  }
  return order;
}

// A list that does not name every dimension once: the dimensions it leaves out, or the name it
// refuses (unknown, repeated, not a text).
void log_dimensions_left_out(ConsolidationModelRecord* model, HostListRecord* list, const char* method) {
  const auto named = named_dimensions(model, list, false);
  if (!named) return;
  std::vector<char> used(static_cast<std::size_t>(model->dimension_count), 0);
  for (int32_t i : *named) used[static_cast<std::size_t>(i)] = 1;
  std::vector<std::string> missing;
  for (int32_t i = 0; i < model->dimension_count; ++i)
    if (used[static_cast<std::size_t>(i)] == 0)
      missing.emplace_back(strip(std::string_view(model->dimensions[i].name, 8)));
  if (missing.empty()) {
    ypmlog(voq::msg146::kAddressCountDiffers);
    return;
  }
  std::string names = missing.size() == 1 ? "the dimension " : "the dimensions ";
  for (std::size_t k = 0; k < missing.size(); ++k)
    names += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + missing[k];
  ypmlog(voq::msg583::kDimensionsLeftOut, method, names, model->dimension_count);
}

int dimension_list(CallContext* context, HostObject* object, bool stripped) {
  ModelMethod call(context, object, 1, {Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* list = call.args.list(1);
  int status = list != nullptr && list->item_count > 0 ? host_list_clear(list, 0, nullptr) : 0;
  for (int32_t i = 0; i < model->dimension_count; ++i) {
    std::string_view name(model->dimensions[i].name, 8);
    if (stripped) name = strip(name);
    const std::string item = "DIMENSION" + std::to_string(i + 1);
    status |= host_list_insert_char(list, name.data(), static_cast<int32_t>(name.size()), -1, item.data(),
                                    static_cast<int32_t>(item.size()));
  }
  return status;
}

}  // namespace

int set_column_dim(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kText});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  const std::string_view name = *call.args.text(1);
  std::string upper(name);
  vztxxlt(upper.data(), static_cast<int>(upper.size()), 'U');
  // The user's choice replaces a column dimension that waits to be shown again.
  model->waiting_column.clear();
  if (upper == "_NONE_") {
    model->row_dimension_count = static_cast<int16_t>(model->displayed_dimension_count);
  } else {
    int32_t position = -1;
    if (find_dimension_or_log(model, name, &position, 1) == nullptr) return -1;
    model->row_dimension_count = static_cast<int16_t>(position);
  }
  store_column_dim(model, object);
  redisplay_after_layout_change(model, object, call.frame.context());
  return 0;
}

int get_column_dim(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kResult});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (model->row_dimension_count >= model->displayed_dimension_count) return call.args.set_text(1, "_NONE_");
  return call.args.set_text(1, std::string_view(model->dimension_at(model->row_dimension_count)->name, 8));
}

int get_dimensions(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_list(c, o, false);
}
int get_dimension_names(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  return dimension_list(c, o, true);
}

int set_dim_order(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* list = call.args.list(1);
  const bool replaying = (model->flags & kModelNoUpdate) != 0;
  if (!replaying && !require_fdb(model, "_SET_DIM_ORDER_")) return -1;
  const int32_t items = list != nullptr ? list->item_count : 0;
  if (!replaying && items != model->dimension_count) {
    log_dimensions_left_out(model, list, "_SET_DIM_ORDER_");
    return -1;
  }
  auto named = named_dimensions(model, list, replaying);
  if (!named) return -1;
  std::vector<int32_t> order = std::move(*named);
  std::vector<char> used(static_cast<std::size_t>(model->dimension_count), 0);
  for (int32_t i : order) used[i] = 1;
  for (int32_t i = 0; i < model->dimension_count; ++i)
    if (used[i] == 0) order.push_back(i);

  SendArguments column{HostCallArgument::str(std::string(200, ' '))};
  send_method(object, "_GET_COLUMN_DIM_", column);

  // Each record moves whole; the display order is carried over to the new indexes first, so that
  // the rebuild keeps the same dimension at the start of the columns where it can.
  std::vector<DimensionRecord> records(model->dimensions, model->dimensions + model->dimension_count);
  std::vector<int32_t> new_index(static_cast<std::size_t>(model->dimension_count));
  for (int32_t k = 0; k < model->dimension_count; ++k) {
    model->dimensions[k] = records[order[k]];
    new_index[order[k]] = k;
  }
  for (int32_t p = 0; p < model->displayed_dimension_count; ++p)
    model->display_order[p] = new_index[model->display_order[p]];
  if (model->dragged_dimension != nullptr)
    model->dragged_dimension = &model->dimensions[new_index[model->dragged_dimension - model->dimensions]];
  point_first_dimension(model);
  rebuild_displayed_dimensions(model, nullptr);
  SendArguments again{HostCallArgument::str(std::string(strip(column[0].text)))};
  const std::string waiting = model->waiting_column;  // the order leaves a waiting dimension waiting
  send_method(object, "_SET_COLUMN_DIM_", again);
  model->waiting_column = waiting;
  refresh_dim_order_item(model, object, call.frame.context());
  redisplay_after_layout_change(model, object, call.frame.context());
  return 0;
}

int move_dim_var(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 2, {Arg::kText, Arg::kText, Arg::kCharacter});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  int32_t s = -1, t = -1;
  if (find_dimension_or_log(model, *call.args.text(1), &s, 1) == nullptr) return -1;
  if (find_dimension_or_log(model, *call.args.text(2), &t, 1) == nullptr) return -1;
  const char position = call.args.given(3) ? call.args.character(3, 'A') : 'A';
  int32_t d = t;
  if (position == 'B' || position == 'b') {
    d = t - 1;
  } else if (position != 'A' && position != 'a' && position != ' ') {
    ypmlog(voq::msg583::kBadPosition, std::string_view(&position, 1));
    return -1;
  }
  const int32_t rows = model->row_dimension_count;
  int32_t new_rows = rows;
  if (s < rows && rows <= d) new_rows = rows - 1;
  if (d < rows && rows <= s) new_rows = rows + 1;
  // Before its successor or after its predecessor, on the same axis: nothing moves.
  if (d == s || (d + 1 == s && new_rows == rows)) return 0;
  // The records rotate through the stored slots the display order names.
  const int32_t shown = model->displayed_dimension_count;
  std::vector<DimensionRecord> records;
  for (int32_t p = 0; p < shown; ++p) records.push_back(*model->dimension_at(p));
  const DimensionRecord moved = records[s];
  records.erase(records.begin() + s);
  records.insert(records.begin() + (s < d ? d : d + 1), moved);
  for (int32_t p = 0; p < shown; ++p) *model->dimension_at(p) = records[p];
  model->row_dimension_count = static_cast<int16_t>(new_rows);
  model->waiting_column.clear();
  model->dragged_dimension = nullptr;
  point_first_dimension(model);
  rebuild_displayed_dimensions(model, nullptr);
  store_column_dim(model, object);
  refresh_dim_order_item(model, object, call.frame.context());
  redisplay_after_layout_change(model, object, call.frame.context());
  return 0;
}

int set_dim_precedence(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kList}, "_SET_DIM_PRECEDENCE_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* list = call.args.list(1);
  if ((list != nullptr ? list->item_count : 0) != model->dimension_count) {
    log_dimensions_left_out(model, list, "_SET_DIM_PRECEDENCE_");
    return -1;
  }
  // A repeated dimension is refused: the precedence would leave another out of the cell keys'
  // order, and distinct cell attributes would compare equal and be lost at the re-sort.
  auto named = named_dimensions(model, list, false);
  if (!named) return -1;
  for (int32_t i = 0; i < model->dimension_count; ++i)
    model->precedence[i] = model->dimensions[(*named)[i]].key_position;
  resort_cell_tree(model);
  refresh_precedence_item(model, object, call.frame.context());
  notify_viewers(model, "_UPDATE_");
  return 0;
}

}  // namespace voq::model

// Drag and drop: a viewer drags a run of header values of one dimension to another place in its
// display order, or a whole dimension (by its name in the corner, or by a header onto another
// dimension) to another position, possibly on the other axis. The model recognises its own drag
// data by a representation name made of the host task number and the object id, and moves by
// sending itself _MOVE_DIM_VALUE_ or _MOVE_DIM_VAR_.
//
// State owned while a drag goes on: the dragged dimension and the model flags row-drag (0x2),
// column-drag (0x4), axis-change (0x8) and insert-before (0x10); and the description list the viewer
// hands in, which the drag fills: (dimension, first, last) when the drag starts, a fourth item (the
// target header) for a value move, or (dimension, target dimension) for a dimension move. Every
// display position taken from a viewer's list is checked against the displayed dimensions first.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/drag_data.h"
#include "dimension_layout.h"
#include "grid_index.h"
#include "methods.h"
#include "viewer_protocol.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {

// The code of an operation word: a word matches a keyword it begins, ignoring case, tried in the
// order MOVE, COPY, LINK; 0 for a word that matches none.
int dnd_operation_code(std::string_view word) {
  struct Keyword {
    std::string_view name;
    int code;
  };
  static constexpr Keyword kKeywords[] = {{"MOVE", 6083}, {"COPY", 3007}, {"LINK", 6219}};
  for (const Keyword& k : kKeywords) {
    if (word.empty() || word.size() > k.name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(word[i])) == k.name[i];
    if (same) return k.code;
  }
  return 0;
}

namespace {

using voq::Arg;

constexpr uint32_t kDragFlags = kModelDragRow | kModelDragColumn;

std::string representation_name(const HostObject* object) {
  char name[41];
  std::snprintf(name, sizeof name, "_CNS_DATA_%d:%d", host_task_number(vtself()), object->number);
  return name;
}

bool is_own_representation(const HostObject* object, std::string_view text) {
  return voq::is_own_drag_representation(text, representation_name(object));
}

std::string dimension_name(const DimensionRecord* d) {
  return std::string(strip(std::string_view(d->name, 8)));
}

// The last number of a position list. False for an absent or empty list or a non-number.
bool last_position(HostListRecord* list, double* value) {
  return list != nullptr && list->item_count > 0 && host_list_get_number(list, -1, value) == 0 &&
         std::isfinite(*value);
}

// A position list with absolute values; false when it cannot be read or is empty or too long.
bool read_abs_position_list(ConsolidationModelRecord* model, HostListRecord* list,
                            std::vector<int32_t>* out) {
  if (!read_positions(list, max_request_positions(model), out) || out->empty()) return false;
  for (int32_t& p : *out) p = std::abs(p);
  return true;
}

// The dimension a header list of n positions belongs to: the column dimension at that level
// (r + n - 1, one less when the list reaches the spreadsheet letters) or the row dimension (n - 1,
// one less past the row dimensions). Null when that lies outside the displayed dimensions.
DimensionRecord* header_dimension(ConsolidationModelRecord* model, int32_t n, bool columns) {
  const int32_t r = model->row_dimension_count;
  const int32_t d = model->displayed_dimension_count;
  int32_t position = 0;
  if (columns)
    position = r + n > d ? r + n - 2 : r + n - 1;
  else
    position = n > r ? n - 2 : n - 1;
  if (position < 0 || position >= d || (columns ? position < r : position >= r)) return nullptr;
  return model->dimension_at(position);
}

// The text of the header at a position list, on the axis of the dragged dimension.
std::string header_text(ConsolidationModelRecord* model, HostListRecord* list, CallContext* context) {
  std::vector<int32_t> positions;
  if (!read_abs_position_list(model, list, &positions)) return {};
  char* text = nullptr;
  int32_t length = 0;
  const auto n = static_cast<int32_t>(positions.size());
  CellTextRequest request{.context = context, .text = &text, .text_length = &length};
  if ((model->flags & kModelDragRow) != 0) {
    request.row_positions = positions.data();
    request.row_count = n;
  } else {
    request.column_positions = positions.data();
    request.column_count = n;
  }
  const int rc = build_cell_text(model, request);
  if (rc != 0 || text == nullptr || length <= 0) return {};
  return std::string(strip(std::string_view(text, static_cast<std::size_t>(length))));
}

void set_item(HostListRecord* list, int32_t position, std::string_view text) {
  // Positions past the end append, so a short list grows to the position.
  while (list->item_count + 1 < position) host_list_insert_char(list, " ", 1, -1);
  host_list_set_char(list, position, text.data(), static_cast<int32_t>(text.size()));
}

// Fills the description: (flag != -1) the dimension's name, then the first header's text, then
// (flag != -1) the second header's text, after the items the list holds.
void describe_dragged_headers(ConsolidationModelRecord* model, HostListRecord* description, int flag,
                              const DimensionRecord* d, HostListRecord* first, HostListRecord* second,
                              CallContext* context) {
  int32_t c = description->item_count;
  if (flag != -1) set_item(description, ++c, dimension_name(d));
  set_item(description, ++c, header_text(model, first, context));
  if (flag != -1) set_item(description, ++c, header_text(model, second, context));
}

// A drag over a range of headers of one axis (columns or rows): the dimension of the first header's
// level becomes the dragged one and the description names it and both headers. -1 when the axis
// shows no dimension or the level is none of its dimensions.
int drag_headers(ConsolidationModelRecord* model, HostListRecord* description, bool columns,
                 HostListRecord* first, HostListRecord* second, CallContext* context) {
  const int32_t rows = model->row_dimension_count;
  if (columns ? model->displayed_dimension_count == rows : rows == 0) return -1;
  DimensionRecord* d = header_dimension(model, first->item_count, columns);
  if (d == nullptr) return -1;
  model->dragged_dimension = d;
  model->flags |= columns ? kModelDragColumn : kModelDragRow;
  describe_dragged_headers(model, description, 0, d, first, second, context);
  return 0;
}

// A dimension move: the description becomes (dragged dimension, target dimension).
void make_dimension_move(HostListRecord* description, const DimensionRecord* target) {
  host_list_delete_item(description, 3);
  host_list_delete_item(description, 2);
  set_item(description, 2, dimension_name(target));
}

std::string list_text(HostListRecord* list, int32_t position, bool* ok) {
  unsigned char counted[256];
  if (host_list_get_char(list, position, counted) != 0) {
    *ok = false;
    return {};
  }
  return std::string(reinterpret_cast<const char*>(counted + 1), counted[0]);
}

}  // namespace

// _GET_DRAG_DATA_ (and _GET_DRAG_DATA_LIST_): the representation the model offers and its one
// operation, MOVE, as the sublists REPS and OPS.
int get_drag_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kList});
  if (!call) return call.status();
  HostListRecord* list = call.args.list(1);
  if (list == nullptr) return -1;
  const std::string name = representation_name(object);
  HostListRecord* reps = nullptr;
  const int32_t reps_id = host_list_create(&reps, call.frame.anchor(), 'G');
  if (reps_id == 0) return 1;
  host_list_insert_sublist(list, reps_id, 1, "REPS", 4);
  host_list_set_char(reps, 1, name.data(), static_cast<int32_t>(name.size()));
  HostListRecord* ops = nullptr;
  const int32_t ops_id = host_list_create(&ops, call.frame.anchor(), 'G');
  if (ops_id == 0) return 1;
  host_list_insert_sublist(list, ops_id, 1, "OPS", 3);
  host_list_set_char(ops, 1, "MOVE", 4);
  return 0;
}

// _DROP_DATA_: the drag starts on a corner cell (a dimension) or on a range of headers (values).
int drop_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(
      frame.context(), object, 7,
      {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList, Arg::kList, Arg::kList});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  HostListRecord* description = args.list(3);
  HostListRecord* row1 = args.list(4);
  HostListRecord* column1 = args.list(5);
  HostListRecord* row2 = args.list(6);
  HostListRecord* column2 = args.list(7);
  double r1 = 0, c1 = 0, r2 = 0, c2 = 0;
  if (description == nullptr || !last_position(row1, &r1) || !last_position(column1, &c1) ||
      !last_position(row2, &r2) || !last_position(column2, &c2))
    return -1;
  if (r1 < 0 || r2 < 0) return -1;
  if (c1 < 0) {
    std::vector<int32_t> positions;
    if (!read_abs_position_list(model, column1, &positions)) return -1;
    int32_t axis = 0;
    DimensionRecord* d =
        find_corner_dimension(model, positions.data(), static_cast<int32_t>(positions.size()), &axis);
    if (d != nullptr) {
      model->dragged_dimension = d;
      const std::string name = dimension_name(d);
      const std::string first =
          d->chosen_count > 0 && d->value_names.present()
              ? std::string(member_name(d->value_names, d->chosen[0]))
              : (d->value_names.present() ? std::string(member_name(d->value_names, 0)) : std::string());
      set_item(description, 1, name);
      set_item(description, 2, first);
      set_item(description, 3, first);
      model->flags |= axis == kRowAxis ? kModelDragRow : kModelDragColumn;
    }
    return 0;
  }
  if (!is_own_representation(object, args.text(1).value_or(""))) return 0;
  if (r1 == 0 && r2 == 0 && c1 != 0 && c2 != 0)
    return drag_headers(model, description, true, column1, column2, frame.context());
  if (c1 == 0 && c2 == 0 && r1 != 0 && r2 != 0)
    return drag_headers(model, description, false, row1, row2, frame.context());
  return -1;
}

// _DROP_TEXT_: whether the drag may be dropped on a target cell (" " yes, "C" no); an accepted target
// turns the description into a value move or a dimension move.
int drop_text(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 6,
                            {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList, Arg::kResult});
  if (!args) return args.status();
  const bool own = is_own_representation(object, args.text(1).value_or(""));
  dnd_operation_code(args.text(2).value_or(""));
  HostListRecord* description = args.list(3);
  HostListRecord* rows = args.list(4);
  HostListRecord* columns = args.list(5);
  int status = 0;
  ConsolidationModelRecord* model = nullptr;
  if (rows == nullptr || rows->item_count == 0 || columns == nullptr || columns->item_count == 0) {
    status = 1;
  } else {
    model = frame.model(object);
    if (model == nullptr) return -1;
    if (!own) {
      // Another object's or task's drag: nothing to take from it here.
    } else if (description == nullptr || description->item_count != 3) {
      status = 1;
    } else {
      double a = 0, b = 0;
      if (!last_position(rows, &a) || !last_position(columns, &b)) status = 1;
      if (status == 0 && a < 0) return -1;
      const bool dragging_rows = (model->flags & kModelDragRow) != 0;
      const bool dragging_columns = (model->flags & kModelDragColumn) != 0;
      if (status == 0 && b < 0) {
        std::vector<int32_t> positions;
        if (!read_abs_position_list(model, columns, &positions)) return -1;
        int32_t axis = 0;
        if (DimensionRecord* d = find_corner_dimension(model, positions.data(),
                                                       static_cast<int32_t>(positions.size()), &axis)) {
          make_dimension_move(description, d);
          if ((axis == kRowAxis && dragging_columns) || (axis == kColumnAxis && dragging_rows))
            model->flags |= kModelDropOtherAxis;
        }
        model->flags &= ~kDragFlags;
        return 0;
      }
      if (status == 0 && a == 0 && b != 0) {
        DimensionRecord* target = model->displayed_dimension_count == model->row_dimension_count
                                      ? (model->displayed_dimension_count > 0
                                             ? model->dimension_at(model->displayed_dimension_count - 1)
                                             : nullptr)
                                      : header_dimension(model, columns->item_count, true);
        if (target == nullptr) {
          status = 1;
        } else if (target == model->dragged_dimension && !dragging_rows) {
          describe_dragged_headers(model, description, -1, target, columns, nullptr, frame.context());
        } else {
          if (dragging_rows) model->flags |= kModelDropOtherAxis;
          make_dimension_move(description, target);
        }
      } else if (status == 0 && a != 0 && b == 0) {
        DimensionRecord* target = nullptr;
        if (model->row_dimension_count == 0) {
          target = model->displayed_dimension_count > 0 ? model->dimension_at(0) : nullptr;
          model->flags |= kModelDropBefore;
        } else {
          target = header_dimension(model, rows->item_count, false);
        }
        if (target == nullptr) {
          status = 1;
        } else if (target == model->dragged_dimension && !dragging_columns) {
          describe_dragged_headers(model, description, -1, target, rows, nullptr, frame.context());
        } else {
          if (dragging_columns) model->flags |= kModelDropOtherAxis;
          make_dimension_move(description, target);
        }
      } else {
        status = 1;
      }
    }
  }
  if (model != nullptr) model->flags &= ~kDragFlags;
  return status | args.set_text(6, status == 0 ? " " : "C");
}

// _DROP_MOVE_: the drop performs the move the description holds.
int drop_move(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 5, {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (!is_own_representation(object, call.args.text(1).value_or(""))) return 0;
  HostListRecord* description = call.args.list(3);
  const int32_t items = description != nullptr ? description->item_count : 0;
  bool ok = true;
  if (items == 4) {
    SendArguments move;
    for (int32_t i = 1; i <= 4; ++i) move.push_back(HostCallArgument::str(list_text(description, i, &ok)));
    if (!ok) return -1;
    send_method(object, "_MOVE_DIM_VALUE_", move);
    return 0;
  }
  if (items != 2) return -1;
  std::string placement = "A";
  if ((model->flags & kModelDropBefore) != 0) {
    placement = "B";
    model->flags &= ~kModelDropBefore;
  }
  const std::string dragged = list_text(description, 1, &ok);
  const std::string target = list_text(description, 2, &ok);
  if (!ok) return -1;
  const bool other_axis = (model->flags & kModelDropOtherAxis) != 0;
  std::string first_column;
  if (other_axis) {
    SendArguments get{HostCallArgument::str("")};
    send_method(object, "_GET_COLUMN_DIM_", get);
    first_column = std::string(strip(get[0].text));
    auto same = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
          return false;
      return true;
    };
    if (same(first_column, strip(dragged))) {
      // The dragged dimension leaves the columns: the one displayed after it becomes the first.
      int32_t index = -1;
      find_dimension(model, dragged.data(), static_cast<int32_t>(dragged.size()), &index, 1);
      first_column = index >= 0 && index + 1 < model->displayed_dimension_count
                         ? dimension_name(model->dimension_at(index + 1))
                         : std::string("_NONE_");
    } else if (first_column == "_NONE_") {
      first_column = dragged;
    }
  }
  SendArguments move{HostCallArgument::str(dragged), HostCallArgument::str(target),
                     HostCallArgument::str(placement)};
  send_method(object, "_MOVE_DIM_VAR_", move);
  if (other_axis) {
    SendArguments set{HostCallArgument::str(first_column)};
    send_method(object, "_SET_COLUMN_DIM_", set);
    model->flags &= ~kModelDropOtherAxis;
  }
  return 0;
}

// _VALIDATE_DROP_DATA_: accepted as it comes.
int validate_drop_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(frame.context(), object, 4, {Arg::kText, Arg::kText, Arg::kList, Arg::kText});
  if (!args) return args.status();
  return frame.model(object) == nullptr ? -1 : 0;
}

// _MOVE_DIM_VALUE_: moves the displayed values first..last of a dimension after (or before) a target.
int move_dim_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  DimensionMethod call(context, object, 4, {Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kText},
                       "_MOVE_DIM_VALUE_");
  if (!call) return call.status();
  DimensionRecord* d = call.dimension;
  int32_t found[3];
  for (int n = 0; n < 3; ++n) {
    const std::string_view value = call.args.text(n + 2).value_or("");
    found[n] = find_member_by_value(d, value.data(), static_cast<int32_t>(value.size()), 0);
    if (found[n] < 0 || found[n] >= d->chosen_count) {
      log_member_not_shown(d, value, MemberNaming::kValueName);
      return -1;
    }
  }
  const std::string_view placement = call.args.text(5).value_or("");
  int32_t t = found[2];
  if (placement == "B" || placement == "b") {
    t = found[2] - 1;
  } else if (!(placement.empty() || placement == "A" || placement == "a" || strip(placement).empty())) {
    ypmlog(voq::msg583::kBadPosition, placement);
    return -1;
  }
  const int32_t lo = std::min(found[0], found[1]);
  const int32_t hi = std::max(found[0], found[1]);
  if (lo <= t && t <= hi) {
    ypmlog(voq::msg146::kDropOntoItself);
    return -1;
  }
  const std::vector<int32_t> block(d->chosen + lo, d->chosen + hi + 1);
  const auto k = static_cast<int32_t>(block.size());
  if (t > hi) {
    std::copy(d->chosen + hi + 1, d->chosen + t + 1, d->chosen + lo);
    std::copy(block.begin(), block.end(), d->chosen + t - k + 1);
  } else if (t < lo - 1) {
    std::copy_backward(d->chosen + t + 1, d->chosen + lo, d->chosen + hi + 1);
    std::copy(block.begin(), block.end(), d->chosen + t + 1);
  }
  refresh_items(call.model, d, object, call.frame.context(), {kDisplayedItem});
  if ((call.model->flags & kModelNoUpdate) == 0)
    refresh_table_layout(call.model, object, call.frame.context());
  return 0;
}

}  // namespace voq::model

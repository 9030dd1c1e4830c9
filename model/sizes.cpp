// Row and column sizes: what viewers measured (soft) and what was set explicitly (hard), kept in the
// row and column size indexes under position vectors, and the hard sizes recorded in the resize list
// so that a saved definition keeps them.
//
// State owned: the size entries' height, width and label width with their hard flags; the resize
// list (one "ROW%d" or "COLUMN%d" sublist per position with a hard size, holding ADDRESS and the
// SIZE, HEIGHT or WIDTH set) with the row and column item numbers; the model flags soft-size hold
// (0x800) and skip-next-clear (0x1000). Soft sizes only grow until the next soft clear; hard sizes
// go only with _CLEAR_ALL_RESIZES_. _CLEAR_SOFT_RESIZES_ lives with the size indexes (grid_index.cpp).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "grid_index.h"
#include "methods.h"
#include "viewer_protocol.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

using voq::Arg;

// Which field of an entry a resize method sets.
struct ResizeKind {
  int32_t axis;
  double SizeIndexEntry::*field;
  uint32_t flag;
  const char* item;  // the numeric item of the entry's resize sublist
};
constexpr ResizeKind kResizeColumn{kColumnAxis, &SizeIndexEntry::width, kSizeWidthHard, "SIZE"};
constexpr ResizeKind kResizeRow{kRowAxis, &SizeIndexEntry::height, kSizeHeightHard, "SIZE"};
constexpr ResizeKind kResizeColumnDim{kColumnAxis, &SizeIndexEntry::height, kSizeHeightHard, "HEIGHT"};
constexpr ResizeKind kResizeRowDim{kRowAxis, &SizeIndexEntry::width, kSizeWidthHard, "WIDTH"};

// The entry's resize sublist, made (with ADDRESS, a copy of the position list) on first use.
int32_t resize_sublist(ConsolidationModelRecord* model, SizeIndexEntry* entry, int32_t axis,
                       HostListRecord* positions, TaskAnchor* anchor) {
  if (entry->resize_item != 0 && host_list_record(entry->resize_item, anchor) != nullptr)
    return entry->resize_item;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, anchor, 'L');
  if (id == 0) {
    ypmlog(voq::msg146::kOutOfMemory);
    return 0;
  }
  entry->resize_item = id;
  if (HostListRecord* resize =
          model->resize_list_id != 0 ? host_list_record(model->resize_list_id, anchor) : nullptr) {
    int32_t& number = axis == kColumnAxis ? model->column_item_number : model->row_item_number;
    char name[24];
    const int length = std::snprintf(name, sizeof name, axis == kColumnAxis ? "COLUMN%d" : "ROW%d", ++number);
    host_list_insert_sublist(resize, id, -1, name, length);
  }
  const int32_t address = host_list_copy(positions, kListWithSublists, 0, anchor);
  if (address == 0) {
    ypmlog(voq::msg146::kOutOfMemory);
    return 0;
  }
  host_list_insert_sublist(list, address, -1, "ADDRESS", 7);
  return id;
}

// Why a position list names no header, or an empty text when it is one.
std::string position_list_fault(HostListRecord* list, int32_t limit) {
  if (list == nullptr || list->item_count == 0) return "the list is empty";
  if (list->item_count > limit) {
    char text[96];
    std::snprintf(text, sizeof text, "it holds %d items, more than a position list can (%d)",
                  list->item_count, limit);
    return text;
  }
  for (int32_t i = 1; i <= list->item_count; ++i) {
    double value = 0;
    if (host_list_get_number(list, i, &value) != 0 || !std::isfinite(value) || std::fabs(value) > 1e9) {
      char text[64];
      std::snprintf(text, sizeof text, "its item %d is not a position number", i);
      return text;
    }
  }
  return {};
}

int resize(CallContext* context, HostObject* object, const ResizeKind& kind, const char* method) {
  ModelMethod call(context, object, 2, {Arg::kList, Arg::kNumber, Arg::kNumber});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  if (model->fdb == nullptr) return 0;
  HostListRecord* list = call.args.list(1);
  const double size = call.args.number(2).value_or(0);
  const char* axis_name = kind.axis == kColumnAxis ? "column" : "row";
  std::vector<int32_t> positions;
  if (const std::string fault = position_list_fault(list, max_request_positions(model)); !fault.empty()) {
    ypmlog(voq::msg583::kPositionListRefused, method, axis_name, fault);
    return -1;
  }
  read_positions(list, max_request_positions(model), &positions);
  const int32_t r = model->row_dimension_count;
  const int32_t d = model->displayed_dimension_count;
  const auto n = static_cast<int32_t>(positions.size());
  const int32_t extra = kind.axis == kColumnAxis ? r + n - d : n - r;
  if (extra > 0) {
    // The spreadsheet's letters or numbers stand one level past the axis's dimensions: only that
    // one position is dropped; a longer list names no header, and nothing is set.
    if ((model->flags & kModelSpreadsheet) == 0 || extra > 1) {
      ypmlog(voq::msg583::kResizePastAxis, method, n, kind.axis == kColumnAxis ? d - r : r, axis_name);
      return 0;
    }
    positions.pop_back();
  }
  if (const int status = ensure_header_trees(model, call.frame.context()); status != 0) return status;
  if ((kind.axis == kColumnAxis ? model->column_header_tree : model->row_header_tree) == nullptr) return 0;
  SizeIndexEntry* entry =
      insert_size_entry(model, positions.data(), static_cast<int32_t>(positions.size()), kind.axis);
  if (entry == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  entry->*kind.field = size;
  entry->flags |= kind.flag;
  const int32_t sublist = resize_sublist(model, entry, kind.axis, list, call.frame.anchor());
  if (sublist == 0) return -1;
  host_list_set_named_number(host_list_record(sublist, call.frame.anchor()), size, kind.item,
                             static_cast<int32_t>(std::strlen(kind.item)));
  return 0;
}

// _SET_ROW_INFO_ (axis 1) and _SET_COLUMN_INFO_ (axis 2): a measured size or a typed header label.
int set_info(CallContext* context, HostObject* object, int32_t axis) {
  ModelMethod call(context, object, 1, {Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  const bool rows = axis == kRowAxis;
  ViewerInfoRecord* r = nullptr;
  if (const int found = find_header_request(model, call.args.list(1), &r); found != 0) {
    ypmlog(found == 1 ? voq::msg146::kViewerNotAttached
                      : (rows ? voq::msg146::kViewerBadRowRequest : voq::msg146::kViewerBadRequest));
    return -1;
  }
  std::vector<int32_t> positions(r->address, r->address + r->address_length);
  const auto count = static_cast<int32_t>(positions.size());
  if ((r->flags & kInfoMeasured) == 0) {
    if (r->text == nullptr || r->text_length <= 0) return 0;
    CellInput input{.text = r->text, .length = r->text_length};
    if (rows) {
      input.row_positions = positions.data();
      input.row_count = count;
    } else {
      input.column_positions = positions.data();
      input.column_count = count;
    }
    const int rc = store_cell_input(model, input, object, call.frame.context());
    if (rc != 0) {
      ypmlog(voq::msg146::kCellTextFailed, rows ? "_SET_ROW_INFO_" : "_SET_COLUMN_INFO_");
      return rc;
    }
    return 0;
  }
  if (count > model->displayed_dimension_count) return -1;
  SizeIndexEntry* entry = insert_size_entry(model, positions.data(), count, axis);
  if (entry == nullptr) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  if (rows) {
    entry->height = std::max(entry->height, r->size);
    entry->label_width = std::max(entry->label_width, r->second_size);
  } else {
    entry->width = std::max(entry->width, r->size);
  }
  return 0;
}

}  // namespace

int set_row_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_info(context, object, kRowAxis);
}

int set_column_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return set_info(context, object, kColumnAxis);
}

int resize_column(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return resize(context, object, kResizeColumn, "_RESIZE_COLUMN_");
}

int resize_row(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return resize(context, object, kResizeRow, "_RESIZE_ROW_");
}

int resize_column_dim(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return resize(context, object, kResizeColumnDim, "_RESIZE_COLUMN_DIM_");
}

int resize_row_dim(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return resize(context, object, kResizeRowDim, "_RESIZE_ROW_DIM_");
}

// _CLEAR_ALL_RESIZES_: every size goes, hard ones too, and the resize list is emptied.
int clear_all_resizes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  if (model->fdb == nullptr) return 0;
  clear_size_index(model, &model->row_size_index, 1, frame.anchor());
  clear_size_index(model, &model->column_size_index, 1, frame.anchor());
  model->row_item_number = 0;
  model->column_item_number = 0;
  if ((model->flags & kModelNoUpdate) == 0) refresh_table_layout(model, object, frame.context());
  return 0;
}

// _HOLD_SOFT_RESIZES_: soft sizes are neither cleared nor reported until the release.
int hold_soft_resizes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  model->flags |= kModelHoldSoftSizes;
  return 0;
}

// _RELEASE_SOFT_RESIZES_: ends the hold; the first soft clear after it is skipped.
int release_soft_resizes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  model->flags = (model->flags & ~kModelHoldSoftSizes) | kModelSkipSoftClear;
  return 0;
}

}  // namespace voq::model

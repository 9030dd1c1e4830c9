// Viewer request blocks: the header cells (TERC) and runs of data cells (TEVL) a viewer asks for,
// answered into the viewer's own records, and the values a viewer types in.
//
// State owned: the model's data text buffer (data_text_buffer, data_text_capacity), which holds the
// texts of the last _GET_DATA_ answer, 200 characters per requested cell. The header answers point
// into the model's text buffer or the dimension records. Both stay valid until the next request.
// A request is checked whole before anything is answered: a block that does not hold the records
// or positions the call names is refused (146/438, 146/439) and never read past.
#include <cmath>
#include <cstring>

#include "dimension_layout.h"
#include "grid_index.h"
#include "methods.h"
#include "viewer_protocol.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::model {
namespace {

using voq::Arg;

constexpr int32_t kCellTextCapacity = 200;
// The most cells one _GET_DATA_ or _SET_DATA_ call may name (keeps count × 200 far from overflow).
constexpr double kMaxRequestCells = 1 << 20;

constexpr uint32_t kAnswerRight = kJustifyRight;
constexpr uint32_t kAnswerLeft = kJustifyLeft;
constexpr uint32_t kAnswerMiddle = kJustifyMiddle;
constexpr uint32_t kAnswerProtected = 0x20;  // the header or cell is protected

bool vector_ok(const int32_t* positions, int32_t count, int32_t limit) {
  return count >= 0 && count <= limit && (count == 0 || positions != nullptr);
}

void set_unit(char* unit, const char* text) {
  std::memcpy(unit, text, 3);
}

void answer_split(ConsolidationModelRecord* model, const char* name, int32_t length, ViewerInfoRecord* r) {
  int32_t index = -1;
  const DimensionRecord* d = find_dimension(model, name, length, &index, 0);
  if (d != nullptr && (d->flags & kDimSplitSet) != 0) {
    r->flags |= kInfoSplitChar;
    r->split_char = d->split_character;
  }
}

namespace {

// One side's colours and font laid over a record (a cell or a header answer): what the side sets
// replaces what the record has.
template <class Record>
void lay_colors_and_font(Record* r, const AttributeRecord& side) {
  if (side.foreground != nullptr) {
    r->color = side.foreground;
    r->color_length = side.foreground_length;
  }
  if (side.background != nullptr) {
    r->background_color = side.background;
    r->background_color_length = side.background_length;
  }
  if (side.font_list_id != 0) r->font = font_with_items(side.font_list_id);
}

}  // namespace

// Colours, font, border and pattern of one attribute side into a header answer.
void copy_attributes_to_request(const AttributeRecord& a, ViewerInfoRecord* r) {
  lay_colors_and_font(r, a);
  if (a.border != nullptr) r->border = *a.border;
  r->pattern = a.pattern;
}

// The common start of the header answers: the instance, the answering state and the block.
// 1 when the method is to answer; otherwise *result holds what it returns.
int header_request(MethodFrame& frame, HostObject* object, ConsolidationModelRecord** model,
                   ViewerInfoRecord** record, int* result) {
  voq::MethodArguments args(frame.context(), object, 1, {Arg::kList});
  if (!args) {
    *result = args.status();
    return 0;
  }
  *model = frame.model(object, false, true);
  if (*model == nullptr) {
    *result = -1;
    return 0;
  }
  *result = 0;
  if (!answers_viewers(*model)) return 0;
  const int found = find_header_request(*model, args.list(1), record);
  if (found != 0) {
    relay_to_viewers(*model, found == 1 ? voq::msg146::kViewerNotAttached : voq::msg146::kViewerBadRequest);
    *result = -1;
    return 0;
  }
  return 1;
}

// The answer of one axis header (column: axis 2, row: axis 1).
int answer_header(ConsolidationModelRecord* model, CallContext* context, ViewerInfoRecord* r, int32_t axis) {
  const bool rows = axis == kRowAxis;
  const int32_t row_dims = model->row_dimension_count;
  const int32_t axis_dims = rows ? row_dims : model->displayed_dimension_count - row_dims;
  const bool sheet = (model->flags & kModelSpreadsheet) != 0;
  if (axis_dims == 0 && !sheet) {
    r->size = rows ? 1.0 : 0.0;
    set_unit(r->size_unit, "FIT");
    return 0;
  }
  std::vector<int32_t> positions(r->address, r->address + r->address_length);
  r->text_length = 0;
  char* text = nullptr;
  int32_t length = 0;
  char name[8];
  int32_t name_length = 0;
  AttributeRecord side;
  double size = 0;
  double label_width = 0;
  int32_t is_protected = 0;
  int32_t hard = 0;
  const auto count = static_cast<int32_t>(positions.size());
  CellTextRequest request{.mode = 1,
                          .context = context,
                          .text = &text,
                          .text_length = &length,
                          .label_name = name,
                          .label_name_length = &name_length,
                          .hard_size = &hard,
                          .is_protected = &is_protected};
  if (rows) {
    request.row_positions = positions.data();
    request.row_count = count;
    request.row_side = &side;
    request.row_height = &size;
    request.row_label_width = &label_width;
  } else {
    request.column_positions = positions.data();
    request.column_count = count;
    request.column_side = &side;
    request.column_width = &size;
  }
  const int rc = build_cell_text(model, request);
  if (rc != 0) {
    ypmlog(voq::msg146::kCellTextFailed, rows ? "_GET_ROW_INFO_" : "_GET_COLUMN_INFO_");
    return rc;
  }
  if (!rows && (model->flags & kModelHideMultiplier) != 0 && text != nullptr) {
    if (const void* bar = std::memchr(text, '|', static_cast<std::size_t>(std::max(length, 0))))
      length = static_cast<int32_t>(static_cast<const char*>(bar) - text);
  }
  r->text = text;
  r->text_length = length;
  if (rows)
    r->flags |= model->row_justification |
                ((side.flags & voq::kAttributeProtected) != 0 ? kAnswerRight : kAnswerLeft);
  else
    r->flags |= model->column_justification | kAnswerMiddle;
  if (is_protected != 0) r->flags |= kAnswerProtected;
  if (name_length > 0) answer_split(model, name, name_length, r);
  if (((model->flags & kModelHoldSoftSizes) == 0 || hard != 0) && size != 0) {
    r->size = size;
    set_unit(r->size_unit, "PT ");
    if (hard != 0) r->flags |= kInfoSizeSet;
  } else {
    r->size = rows ? 1.0 : 0.0;
    set_unit(r->size_unit, "FIT");
  }
  if (rows) {
    r->second_size = label_width;
    set_unit(r->second_size_unit, label_width != 0 ? "PT " : "FIT");
    r->flags |= kInfoSecondSize;
  }
  copy_attributes_to_request(side, r);
  return 0;
}

// The data text buffer sized for count cells and cleared. False after 146/3.
bool prepare_data_buffer(ConsolidationModelRecord* model, int32_t count) {
  const int32_t need = count * kCellTextCapacity;
  if (model->data_text_buffer == nullptr || model->data_text_capacity < need) {
    ymfree(model->data_text_buffer);
    model->data_text_buffer = nullptr;
    model->data_text_capacity = 0;
    void* block = ymalloc(model->pool, static_cast<std::size_t>(std::max(need, 1)), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return false;
    }
    model->data_text_buffer = static_cast<char*>(block);
    model->data_text_capacity = need;
  } else {
    std::memset(model->data_text_buffer, 0, static_cast<std::size_t>(model->data_text_capacity));
  }
  return true;
}

// The common start of _GET_DATA_ and _SET_DATA_: the cell records of the block, checked against
// the count. 1 when the method is to go on.
int cell_request(MethodFrame& frame, HostObject* object, ConsolidationModelRecord** model,
                 ViewerCellRecord** cells, int32_t* count, int* result) {
  voq::MethodArguments args(frame.context(), object, 2, {Arg::kList, Arg::kNumber});
  if (!args) {
    *result = args.status();
    return 0;
  }
  *model = frame.model(object, false, true);
  if (*model == nullptr) {
    *result = -1;
    return 0;
  }
  *result = 0;
  if (!answers_viewers(*model)) return 0;
  HostListRecord* list = args.list(1);
  ViewerTagBlock* block = viewer_tag_block(list);
  if (block == nullptr) {
    relay_to_viewers(*model, voq::msg146::kViewerNotAttached);
    *result = -1;
    return 0;
  }
  // The count must be a whole number of cells the block holds; every vector must fit a position
  // vector. Anything else is refused before a record is read.
  const double n = args.number(2).value_or(-1);
  bool usable = std::memcmp(block->tag, kViewerCellTag, 4) == 0 && block->cell_count > 0 &&
                block->cells != nullptr && std::isfinite(n) && n >= 0 && n == std::floor(n) &&
                n <= kMaxRequestCells && n <= block->cell_count;
  const int32_t limit = max_request_positions(*model);
  if (usable && n > 0)
    usable = vector_ok(block->cells[0].row_address, block->cells[0].row_address_length, limit);
  for (int32_t i = 0; usable && i < static_cast<int32_t>(n); ++i)
    usable = vector_ok(block->cells[i].column_address, block->cells[i].column_address_length, limit);
  if (!usable) {
    relay_to_viewers(*model, voq::msg146::kViewerBadRequest);
    *result = -1;
    return 0;
  }
  *cells = block->cells;
  *count = static_cast<int32_t>(n);
  return 1;
}

}  // namespace

int32_t max_request_positions(const ConsolidationModelRecord* model) {
  return std::max(model->dimension_count, 1) + 1;
}

int find_header_request(const ConsolidationModelRecord* model, HostListRecord* list,
                        ViewerInfoRecord** record) {
  *record = nullptr;
  ViewerTagBlock* block = viewer_tag_block(list);
  if (block == nullptr) return 1;
  if (std::memcmp(block->tag, kViewerInfoTag, 4) != 0 || block->info == nullptr ||
      block->info->address_length <= 0 ||
      !vector_ok(block->info->address, block->info->address_length, max_request_positions(model)))
    return 2;
  *record = block->info;
  return 0;
}

void relay_to_viewers(ConsolidationModelRecord* model, voq::MessageId message) {
  tell_viewers(model, message, {});
}

bool answers_viewers(const ConsolidationModelRecord* model) {
  return (model->flags & (kModelNoUpdate | kModelNoDisplayedValues)) == 0 && model->fdb != nullptr;
}

DimensionRecord* find_corner_dimension(ConsolidationModelRecord* model, const int32_t* positions,
                                       int32_t count, int32_t* axis) {
  const int32_t r = model->row_dimension_count;
  const int32_t d = model->displayed_dimension_count;
  const int32_t c = count;
  const int32_t v = count > 0 ? positions[count - 1] : 0;
  int32_t position = -1;
  int32_t on = kColumnAxis;
  if ((model->flags & kModelSpreadsheet) == 0) {
    if (r == 0) {
      position = c - 1;
    } else if (c < d - r) {
      position = r + c - 1;
    } else {
      position = v - 1;
      on = kRowAxis;
    }
  } else if (r != 0 && c < d - r + 1) {
    position = r + c - 1;
  } else if (r == 0) {
    position = c > d ? -1 : c - 1;
  } else if (v <= r) {
    position = v - 1;
    on = kRowAxis;
  }
  if (position < 0 || position >= d) return nullptr;
  if (axis != nullptr) *axis = on;
  return model->dimension_at(position);
}

int32_t font_with_items(int32_t font_list_id) {
  HostListRecord* font = font_list_id != 0 ? host_list_record(font_list_id) : nullptr;
  return font != nullptr && font->item_count > 0 ? font_list_id : 0;
}

void merge_row_border(BorderRecord* cell, const BorderRecord& row) {
  if ((row.flags & voq::kBorderTop) != 0) cell->top = row.top;
  if ((row.flags & voq::kBorderBottom) != 0) cell->bottom = row.bottom;
  if ((cell->flags & voq::kBorderRight) == 0) cell->right = row.right;
  if ((cell->flags & voq::kBorderLeft) == 0) cell->left = row.left;
  cell->flags |= row.flags;
}

bool read_positions(HostListRecord* list, int32_t limit, std::vector<int32_t>* positions) {
  positions->clear();
  if (list == nullptr) return true;
  if (list->item_count > limit) return false;
  for (int32_t i = 1; i <= list->item_count; ++i) {
    double value = 0;
    if (host_list_get_number(list, i, &value) != 0 || !std::isfinite(value) || std::fabs(value) > 1e9)
      return false;
    positions->push_back(static_cast<int32_t>(value));
  }
  return true;
}

namespace {

int get_header_info(CallContext* context, HostObject* object, int32_t axis) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = nullptr;
  ViewerInfoRecord* r = nullptr;
  int result = 0;
  if (header_request(frame, object, &model, &r, &result) == 0) return result;
  return answer_header(model, frame.context(), r, axis);
}

}  // namespace

// _GET_COLUMN_INFO_: the text, width and attributes of one column header.
int get_column_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return get_header_info(context, object, kColumnAxis);
}

// _GET_ROW_INFO_: the text, height, label width and attributes of one row header.
int get_row_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return get_header_info(context, object, kRowAxis);
}

// _GET_CORNER_INFO_: the name (or label) of the dimension a corner cell shows.
int get_corner_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = nullptr;
  ViewerInfoRecord* r = nullptr;
  int result = 0;
  if (header_request(frame, object, &model, &r, &result) == 0) return result;
  DimensionRecord* d = find_corner_dimension(model, r->address, r->address_length, nullptr);
  if (d == nullptr) return 0;
  if ((d->flags & kDimLabelSet) != 0 && d->label != nullptr) {
    r->text = d->label;
    r->text_length = vzstrip(d->label, d->label_capacity);
  } else {
    r->text = d->name;
    r->text_length = vzstrip(d->name, 8);
  }
  if ((d->flags & kDimSplitSet) != 0) {
    r->flags |= kInfoSplitChar;
    r->split_char = d->split_character;
  }
  r->flags |= kAnswerMiddle;
  return 0;
}

namespace {}  // namespace

// _GET_DATA_: the texts, justification and merged attributes of a run of cells of one row.
int get_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = nullptr;
  ViewerCellRecord* cells = nullptr;
  int32_t count = 0;
  int result = 0;
  if (cell_request(frame, object, &model, &cells, &count, &result) == 0) return result;
  if (!require_current_fdb(model, "_GET_DATA_") || !prepare_data_buffer(model, count)) return -1;
  if (count == 0) return 0;
  std::vector<int32_t> row(cells[0].row_address, cells[0].row_address + cells[0].row_address_length);
  int32_t used = 0;
  for (int32_t i = 0; i < count; ++i) {
    ViewerCellRecord& cell = cells[i];
    std::vector<int32_t> column(cell.column_address, cell.column_address + cell.column_address_length);
    AttributeRecord row_side;
    AttributeRecord column_side;
    char* text = model->data_text_buffer + used;
    int32_t length = kCellTextCapacity;
    int32_t is_protected = 0;
    const int rc = build_cell_text(model, {.row_positions = row.data(),
                                           .row_count = static_cast<int32_t>(row.size()),
                                           .column_positions = column.data(),
                                           .column_count = static_cast<int32_t>(column.size()),
                                           .mode = 1,
                                           .context = frame.context(),
                                           .text = &text,
                                           .text_length = &length,
                                           .row_side = &row_side,
                                           .column_side = &column_side,
                                           .is_protected = &is_protected});
    if (rc != 0) {
      ypmlog(voq::msg146::kCellTextFailed, "_GET_DATA_");
      return rc;
    }
    length = std::clamp(length, 0, kCellTextCapacity);
    cell.text = model->data_text_buffer + used;
    cell.text_length = length;
    const bool computed = ((row_side.flags | column_side.flags) & voq::kAttributeComputedText) != 0;
    cell.flags |= model->row_justification | (computed ? kAnswerLeft : kAnswerRight);
    if (is_protected != 0) cell.flags |= kAnswerProtected;
    // The column side first, then the row side over it.
    lay_colors_and_font(&cell, column_side);
    if (column_side.border != nullptr) cell.border = *column_side.border;
    cell.pattern = column_side.pattern;
    lay_colors_and_font(&cell, row_side);
    if (row_side.border != nullptr) merge_row_border(&cell.border, *row_side.border);
    if (row_side.pattern != 0 || column_side.pattern == 0) cell.pattern = row_side.pattern;
    used += length;
  }
  return 0;
}

// _SET_DATA_: hands what a viewer typed into each cell to the model's input rule.
int set_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  ConsolidationModelRecord* model = nullptr;
  ViewerCellRecord* cells = nullptr;
  int32_t count = 0;
  int result = 0;
  if (cell_request(frame, object, &model, &cells, &count, &result) == 0) return result;
  for (int32_t i = 0; i < count; ++i) {
    ViewerCellRecord& cell = cells[i];
    // Each typed cell carries its own row; one that does not fit a vector is taken as none.
    std::vector<int32_t> row;
    if (vector_ok(cell.row_address, cell.row_address_length, max_request_positions(model)))
      row.assign(cell.row_address, cell.row_address + cell.row_address_length);
    std::vector<int32_t> column(cell.column_address, cell.column_address + cell.column_address_length);
    const int rc = store_cell_input(model,
                                    {.row_positions = row.data(),
                                     .row_count = static_cast<int32_t>(row.size()),
                                     .column_positions = column.data(),
                                     .column_count = static_cast<int32_t>(column.size()),
                                     .text = cell.text,
                                     .length = cell.text != nullptr ? std::max(cell.text_length, 0) : 0},
                                    object, frame.context());
    if (rc != 0) {
      ypmlog(voq::msg146::kCellTextFailed, "_SET_DATA_");
      return rc;
    }
  }
  return 0;
}

}  // namespace voq::model

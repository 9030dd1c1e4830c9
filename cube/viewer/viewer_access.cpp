// Viewer data access: a table viewer attaches, asks for the extents below header addresses, the
// header cells (TERC) and runs of data cells (TEVL) of the current table, and detaches.
//
// State owned here: the model's viewers array (viewer_count ids, newest last), the object item
// VIEWERID (the newest viewer, 0 when none) and data_buffer, which holds the texts of the last
// _GET_DATA_ request: 200 bytes per requested record, never written past.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "cube/object/zell_method.h"
#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Overlays only what a sets: a null or zero-length colour, a zero font and a null border leave the
// caller's values alone. zell_get_data relies on this to lay row attributes over column ones by
// calling it twice. A null border argument keeps border handling with the caller.
void copy_attributes(const DisplayAttributes& a, const char** color, int32_t* color_length,
                     const char** background, int32_t* background_length, int32_t* font,
                     BorderRecord* border) {
  if (a.foreground != nullptr && a.foreground_length != 0) {
    *color = a.foreground;
    *color_length = a.foreground_length;
  }
  if (a.background != nullptr && a.background_length != 0) {
    *background = a.background;
    *background_length = a.background_length;
  }
  if (a.font_list_id != 0) *font = a.font_list_id;
  if (border != nullptr && a.border != nullptr) *border = *a.border;
}

// Fills results 2 to 5 of an extent method. The statuses are ORed, so a failing result does not
// stop the later ones from being set, yet still makes the return value nonzero.
int answer_extent(MethodArguments& args, int32_t count, int32_t deeper, int32_t size, const char* unit) {
  int status = args.set_number(2, count);
  status |= args.set_number(3, deeper);
  status |= args.set_number(4, size);
  status |= args.set_text(5, unit);
  return status;
}

// The opening of the header and label info methods: the call, the viewer's info list, the model,
// its current table and the list's request record. Without a current table the method answers 0
// and fills nothing; a list without a valid request fails it (146, relayed to the viewers).
// record is null when the method returns `result` at once.
struct InfoMethod {
  // Each early return leaves record null, and callers test only that before returning result. A
  // missing table therefore ends the method with 0, while bad arguments, a missing model or an
  // unusable list end it with a failing status.
  InfoMethod(CallContext* context, HostObject* object)
      : call(context, object), args(call.context(), object, 1, {Arg::kList}) {
    if (!args) {
      result = args.status();
      return;
    }
    model = call.model();
    if (model == nullptr) {
      result = -1;
      return;
    }
    table = model->current_table;
    if (table == nullptr) return;
    // 1 means that nothing is attached to the list, 2 that the attachment has another tag or no
    // usable address. The two cases give the viewers different messages.
    const int found = find_info_record(args.list(1), &record);
    if (found == 0) return;
    relay_message(model, call.context(), found == 1 ? msg146::kViewerNotAttached : msg146::kViewerBadRequest);
    record = nullptr;
    result = -1;
  }

  // Members are initialised in declaration order and args is built from call.context(), so call
  // must stay declared before args.
  MethodCall call;
  MethodArguments args;
  ZellModelRecord* model = nullptr;
  TableRecord* table = nullptr;
  ViewerInfoRecord* record = nullptr;
  int result = 0;
};

// Adds to flags and split_char only when the class defines a split character. A null entry is
// accepted and changes nothing, so callers can pass on whatever the lookup left them.
void split_character(const TableClassEntry* e, uint32_t* flags, char* split_char) {
  if (e != nullptr && (e->descriptor->flags & kClassSplitChar) != 0) {
    *flags |= kInfoSplitChar;
    *split_char = e->descriptor->split_char;
  }
}

}  // namespace

// Sends the formatted message to each attached viewer through its _SET_MSG_ method, or writes it
// to the log when none is attached. The text is formatted once and shared by the sends.
void relay_message(ZellModelRecord* model, CallContext* context, MessageId id,
                   const std::vector<std::string>& inserts) {
  if (model->viewer_count == 0) {
    ypmlog_v(id.catalog, id.number, inserts);
    return;
  }
  const std::string text = ypmstr_v(id.catalog, id.number, inserts);
  for (int32_t i = 0; i < model->viewer_count; ++i) {
    HostObject* viewer = host_object_record(model->viewers[i]);
    // An id in the array may no longer resolve to an object, or the object may not accept methods.
    // Such viewers are skipped and the message still goes to the others.
    if (viewer == nullptr || (viewer->flags & kObjectAcceptsMethods) == 0) continue;
    CallContext block;
    block.count = 3;
    block.environment = nullptr;
    uint8_t status = 0;
    // 9 is the length of the method name and must change with it. At most 200 bytes of text are
    // passed, so a 260-byte message arrives cut to its first 200. The send status is not examined:
    // one viewer's failure does not stop the loop.
    host_method_send(host_current_task(), model->environment, viewer, kSendByName, "_SET_MSG_", 9, &block,
                     kGroupText, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 200)),
                     &status);
  }
  (void)context;
}

namespace {

// The block a viewer attached to holder when it carries tag: 0; 1 without an attachment, 2 with
// another tag.
int tagged_block(HostListRecord* holder, const char* tag, ViewerTagBlock** block) {
  *block = nullptr;
  if (holder == nullptr || holder->attachment == nullptr) return 1;
  *block = viewer_tag_block(holder);
  // The tag is compared as exactly four bytes, without needing a terminator. Callers may use the
  // block only when the answer is 0.
  return *block == nullptr || std::memcmp((*block)->tag, tag, 4) != 0 ? 2 : 0;
}

}  // namespace

// Answers 0 with the record set, or tagged_block's code with the record null. A block with the
// right tag but an empty address also counts as 2, so callers can use address and address_length
// without checking them again.
int find_info_record(HostListRecord* holder, ViewerInfoRecord** record) {
  *record = nullptr;
  ViewerTagBlock* block = nullptr;
  if (const int rc = tagged_block(holder, kViewerInfoTag, &block); rc != 0) return rc;
  if (block->info == nullptr || block->info->address_length <= 0 || block->info->address == nullptr) return 2;
  *record = block->info;
  return 0;
}

// Works like find_info_record for the cell tag. On success count is at least 1, which lets
// zell_get_data read the first record without a further test; on failure it is 0 and records is
// null.
int find_cell_records(HostListRecord* holder, ViewerCellRecord** records, int32_t* count) {
  *records = nullptr;
  *count = 0;
  ViewerTagBlock* block = nullptr;
  if (const int rc = tagged_block(holder, kViewerCellTag, &block); rc != 0) return rc;
  if (block->cell_count <= 0 || block->cells == nullptr) return 2;
  *records = block->cells;
  *count = block->cell_count;
  return 0;
}

namespace {

// The extent methods take a position list and six results.
constexpr Arg kAxisExtentArgs[] = {Arg::kList,   Arg::kResult, Arg::kResult, Arg::kResult,
                                   Arg::kResult, Arg::kResult, Arg::kResult};

// The entries below the axis position a list names (none or empty: the outermost level).
struct AxisChildren {
  PathHolder path;
  int32_t count = 0;
  int32_t deeper = 0;
  int32_t expansion = 0;
};

// Reads the list and makes the axis of the current table: 0, or the failing status.
int count_children_at(ZellModelRecord* model, CallContext* context, int axis, HostListRecord* list,
                      AxisChildren* children) {
  // A null or empty list skips the conversion and leaves the path empty with length 0, which
  // selects the outermost level.
  if (list != nullptr && list->item_count > 0 &&
      list_to_int_array(model, list, &children->path.path, &children->path.length) != 0)
    return -1;
  TableRecord* table = model->current_table;
  // The axis must be made before it is counted, because the count below reads the table's axis. A
  // failure here is returned unchanged and children keeps its zero counts.
  if (int rc = ensure_table_axes(model, table, axis, context); rc != 0) return rc;
  children->count = count_axis_children(table, axis, children->path.path, children->path.length,
                                        &children->deeper, &children->expansion);
  return 0;
}

}  // namespace

int zell_get_column_extent(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 7, std::span<const Arg>(kAxisExtentArgs));
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (table == nullptr) return 0;
  const int32_t columns = column_class_count(table);
  // Without column classes there is still one column to show. It is answered as a single entry
  // with nothing deeper and size 1 in unit LN, without making the column axis.
  if (columns == 0) return answer_extent(method.args, 1, 0, 1, "LN");
  HostListRecord* list = method.args.list(1);
  const int32_t given = list != nullptr ? list->item_count : 0;
  // Asking for a level beyond the displayed classes fills no results. With 2 row classes and 4
  // displayed classes, one given position passes (1 + 2 + 1 = 4), while two give 5 and return 0
  // here.
  if (given + row_class_total(table) + 1 > table->displayed_count) return 0;
  AxisChildren children;
  if (int rc = count_children_at(model, method.call.context(), 2, list, &children); rc != 0) return rc;
  return answer_extent(method.args, children.count, children.deeper, 0, "FIT");
}

int zell_get_row_extent(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 7, std::span<const Arg>(kAxisExtentArgs));
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (table == nullptr) return 0;
  AxisChildren children;
  if (int rc = count_children_at(model, method.call.context(), 1, method.args.list(1), &children); rc != 0)
    return rc;
  const int32_t* path = children.path.path;
  const int32_t length = children.path.length;
  const int32_t n = children.count;
  int32_t deeper = children.deeper;
  // An axis position without entries is still answered as one row, so the viewer gets an extent of
  // 1 and not 0.
  if (n == 0) {
    answer_extent(method.args, 1, 0, 0, "FIT");
    return 0;
  }
  // Holds the id of the position list, not a number of positions. It stays 0 until an entry with
  // children is found, because the list is created on demand.
  int32_t positions = 0;
  HostListRecord* position_list = nullptr;
  // Two cases answer deeper as 0 and list the expandable entries instead: nothing is deeper but an
  // expansion exists, or the path already covers the row classes and something is still deeper.
  // With 2 row classes, a path of length 2 meets the second condition, since 2 + 1 > 2.
  if ((deeper == 0 && children.expansion != 0) || (length + 1 > row_class_total(table) && deeper != 0)) {
    deeper = 0;
    AxisNode* node = nullptr;
    AxisLevel* level = nullptr;
    // An empty path names no node, so the search starts at the root level. Otherwise the children
    // of the addressed node are scanned; if the node is not found, level stays null and the loop
    // does nothing.
    if (length == 0) {
      level = table->row_tree;
    } else if (find_axis_node(table, 1, path, length, &node, nullptr, nullptr, nullptr) == 0 &&
               node != nullptr) {
      level = node->child;
    }
    for (int32_t k = 0; level != nullptr && k < level->visible_count; ++k) {
      if (level->visible_nodes[k]->child == nullptr) continue;
      if (position_list == nullptr) {
        positions = host_list_create(&position_list, nullptr, 'L');
        if (positions == 0) {
          ypmlog(msg146::kOutOfMemory);
          return -1;
        }
      }
      // Positions are 1-based among the visible nodes. With children under the first and third of
      // three nodes, the list holds 1 and 3.
      if (host_list_insert_integer(position_list, k + 1, -1) != 0) {
        ypmlog(msg146::kOutOfMemory);
        return -1;
      }
    }
  }
  int status = answer_extent(method.args, n, deeper, 0, "FIT");
  // Result 6 is set only when there is something to list. It carries the list's id, so the list is
  // deliberately not deleted here.
  if (position_list != nullptr && position_list->item_count > 0)
    status = method.args.set_number(6, positions);
  return status;
}

int zell_get_label_extent(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 6,
                    {Arg::kList, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (table == nullptr) return 0;
  const int32_t c = column_class_count(table);
  // The label area keeps at least one row label column, even for a table without row classes.
  const int32_t r = row_class_total(table) > 0 ? row_class_total(table) : 1;
  HostListRecord* list = method.args.list(1);
  const int32_t given = list != nullptr ? list->item_count : 0;
  // Levels above the last column class have one label with more below it; the last level has the
  // row labels side by side. With 3 column classes, lists of 0 and 1 positions answer 1 and deeper
  // 1, and a list of 2 answers r and deeper 0. With 0 or 1 column classes an empty list already
  // answers r.
  if (given <= c - 2)
    answer_extent(method.args, 1, 1, 0, "FIT");
  else
    answer_extent(method.args, r, 0, 0, "FIT");
  return 0;
}

namespace {

// Shared body of the row and column info methods: axis 1 is rows, anything else columns. The
// record's address is passed to format_cell_value as the row or the column address, with the other
// side empty, so that the header text comes back instead of a data value.
int header_info(CallContext* context, HostObject* object, int axis, const char* method) {
  InfoMethod info(context, object);
  if (info.record == nullptr) return info.result;
  ZellModelRecord* model = info.model;
  ViewerInfoRecord* record = info.record;
  const bool rows = axis == 1;
  // An axis without classes has no header text to format. Only the default size is filled in, and
  // text, flags and attributes stay as the viewer left them.
  if ((rows ? row_class_total(info.table) : column_class_count(info.table)) == 0) {
    record->size = rows ? 1.0 : 0.0;
    // Units are three bytes without a terminator, hence the blank in "PT " to fill the field.
    std::memcpy(record->size_unit, "FIT", 3);
    return 0;
  }
  if (int rc = ensure_table_axes(model, info.table, axis, info.call.context()); rc != 0) return rc;
  // Cleared before formatting, so that a failure below leaves the record with an empty text
  // instead of a length from an earlier request.
  record->text_length = 0;
  char* text = nullptr;
  int32_t text_length = 0;
  char class_name[8];
  DisplayAttributes side;
  double size = 0, second = 0;
  int32_t size_set = 0;
  TableClassEntry* entry = nullptr;
  CellValueOutputs out;
  out.class_name = class_name;
  out.size_set = &size_set;
  out.entry = &entry;
  int rc = 0;
  // Only the outputs of the requested side are connected. The other side's pointers keep their
  // defaults, and the second size exists for rows alone.
  if (rows) {
    out.row_side = &side;
    out.row_size = &size;
    out.row_second_size = &second;
    rc = format_cell_value(model, record->address, record->address_length, nullptr, 0, &text, &text_length,
                           out);
  } else {
    out.column_side = &side;
    out.column_size = &size;
    rc = format_cell_value(model, nullptr, 0, record->address, record->address_length, &text, &text_length,
                           out);
  }
  if (rc != 0) {
    ypmlog(msg146::kCellTextFailed, method);
    return rc;
  }
  record->text = text;
  record->text_length = text_length;
  // Flags are ORed in, so bits already present in the record survive. Row headers get kJustifyLeft
  // in addition to the model's row justification.
  record->flags |= (rows ? model->row_justification : model->column_justification) | kJustifySet;
  if (rows) record->flags |= kJustifyLeft;
  split_character(entry, &record->flags, &record->split_char);
  // Zero means that no size was found: the viewer is told to fit, with 1.0 for rows and 0.0 for
  // columns. Only a nonzero size is given in points, and only then is kInfoSizeSet considered.
  if (size == 0) {
    record->size = rows ? 1.0 : 0.0;
    std::memcpy(record->size_unit, "FIT", 3);
  } else {
    record->size = size;
    std::memcpy(record->size_unit, "PT ", 3);
    if (size_set != 0) record->flags |= kInfoSizeSet;
  }
  if (rows) {
    record->second_size = second;
    std::memcpy(record->second_size_unit, second == 0 ? "FIT" : "PT ", 3);
    record->flags |= kInfoSecondSize;
  }
  copy_attributes(side, &record->color, &record->color_length, &record->background_color,
                  &record->background_color_length, &record->font, &record->border);
  record->pattern = side.pattern;
  return 0;
}

}  // namespace

int zell_get_column_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_info(context, object, 2, "_GET_COLUMN_INFO_");
}

int zell_get_row_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_info(context, object, 1, "_GET_ROW_INFO_");
}

int zell_get_label_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  InfoMethod info(context, object);
  if (info.record == nullptr) return info.result;
  ViewerInfoRecord* record = info.record;
  TableClassEntry* entry = nullptr;
  ClassDescriptor* d = label_class_at(info.table, record->address, record->address_length, nullptr, &entry);
  // An address that names no class is not an error: the method answers 0 and leaves the record
  // untouched.
  if (d == nullptr) return 0;
  // A label that has been set takes precedence over the class name, which is a field of 8
  // characters. In both cases the record points into the descriptor, so the text is valid only as
  // long as the descriptor is.
  if ((d->flags & kClassLabelSet) != 0 && d->label != nullptr) {
    record->text = d->label;
    record->text_length = vzstrip(d->label, d->label_length);
  } else {
    record->text = d->name;
    record->text_length = vzstrip(d->name, 8);
  }
  split_character(entry, &record->flags, &record->split_char);
  copy_attributes(d->title_attributes, &record->color, &record->color_length, &record->background_color,
                  &record->background_color_length, &record->font, &record->border);
  record->pattern = d->title_attributes.pattern;
  return 0;
}

// Fills the first count cell records of the list for one row. Texts are written to the model's
// data_buffer and the records point into it, so the next request overwrites the texts of this one.
// A failing cell ends the run, with the earlier records already filled.
int zell_get_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kList, Arg::kNumber});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (table == nullptr) return 0;
  ViewerCellRecord* records = nullptr;
  int32_t available = 0;
  const int found = find_cell_records(method.args.list(1), &records, &available);
  if (found == 1) {
    relay_message(model, method.call.context(), msg146::kViewerNotAttached);
    return -1;
  }
  const double asked = method.args.number(2).value_or(0);
  // The count must be one the block can hold: the records are never read past.
  if (found != 0 || !(asked >= 1) || asked > available) {
    relay_message(model, method.call.context(), msg146::kViewerBadRequest);
    return -1;
  }
  const auto count = static_cast<int32_t>(asked);
  const int32_t needed = count * kCellTextCapacity;
  // The buffer is reused when it is large enough and replaced only when it must grow. Its old
  // content is not needed, so it is freed before the new one is allocated.
  if (model->data_buffer == nullptr || model->data_buffer_size < needed) {
    ymfree(model->data_buffer);
    // Reset before the allocation, so that a failure leaves a null buffer with size 0 and the next
    // request allocates again.
    model->data_buffer_size = 0;
    model->data_buffer = static_cast<char*>(ymalloc(model->pool, static_cast<std::size_t>(needed), kYmZero));
    if (model->data_buffer == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    model->data_buffer_size = needed;
  } else {
    std::memset(model->data_buffer, 0, static_cast<std::size_t>(needed));
  }
  // Both axes must be current before cells are addressed through them. The check is made once,
  // ahead of the loop, and costs nothing when neither axis is dirty.
  if ((table->flags & (kTableRowsDirty | kTableColumnsDirty)) != 0) {
    if (int rc = ensure_table_axes(model, table, 1, method.call.context()); rc != 0) return rc;
    if (int rc = ensure_table_axes(model, table, 2, method.call.context()); rc != 0) return rc;
  }
  char* cursor = model->data_buffer;
  // The run lies in one row: the row address is read from the first record and used for all of
  // them. Only the column address is taken from each record.
  const int32_t* row = records[0].row_address;
  const int32_t row_length = records[0].row_address_length;
  for (int32_t k = 0; k < count; ++k) {
    ViewerCellRecord& r = records[k];
    DisplayAttributes row_side, column_side;
    CellValueOutputs out;
    out.row_side = &row_side;
    out.column_side = &column_side;
    char* text = cursor;
    int32_t text_length = r.text_length != 0 ? r.text_length : kCellTextCapacity;
    if (int rc = format_cell_value(model, row, row_length, r.column_address, r.column_address_length, &text,
                                   &text_length, out);
        rc != 0) {
      ypmlog(msg146::kCellTextFailed, "_GET_DATA_");
      return rc;
    }
    r.text = text;
    r.text_length = text_length;
    // Column attributes go in first and row attributes second, so where both set a colour or font
    // the row wins. The order of the two calls decides this.
    copy_attributes(column_side, &r.color, &r.color_length, &r.background_color, &r.background_color_length,
                    &r.font, &r.border);
    r.pattern = column_side.pattern;
    if (column_side.justification != 0)
      r.flags |= static_cast<uint32_t>(column_side.justification) | kJustifySet | model->row_justification;
    copy_attributes(row_side, &r.color, &r.color_length, &r.background_color, &r.background_color_length,
                    &r.font, nullptr);
    if (row_side.justification != 0)
      r.flags |= static_cast<uint32_t>(row_side.justification) | kJustifySet | model->row_justification;
    // Borders are merged edge by edge. The row's top and bottom replace the column's when flagged,
    // while right and left come from the row only if the column has not set them. The flags are
    // joined last, because the tests above need the column's own bits.
    if (row_side.border != nullptr) {
      const BorderRecord& b = *row_side.border;
      if (b.flags & kBorderTop) r.border.top = b.top;
      if (b.flags & kBorderBottom) r.border.bottom = b.bottom;
      if ((r.border.flags & kBorderRight) == 0) r.border.right = b.right;
      if ((r.border.flags & kBorderLeft) == 0) r.border.left = b.left;
      r.border.flags |= b.flags;
    }
    // The row's pattern wins unless it is 0 and the column has one: column 3 with row 0 stays 3,
    // column 3 with row 5 becomes 5.
    if (r.pattern == 0 || row_side.pattern != 0) r.pattern = row_side.pattern;
    // With no justification from either side, the content decides: left if either side is marked
    // as showing text, otherwise right.
    if (row_side.justification == 0 && column_side.justification == 0) {
      const bool shows_text =
          (row_side.flags & kAttributeShowsText) != 0 || (column_side.flags & kAttributeShowsText) != 0;
      r.flags |= model->row_justification | kJustifySet | (shows_text ? kJustifyLeft : kJustifyRight);
    }
    // Texts lie end to end, each inside its own 200-byte slot of the buffer.
    if (text == cursor) cursor += std::clamp(text_length, 0, kCellTextCapacity);
  }
  return 0;
}

// Registers the viewer as the newest one, then sends it a list of resize attributes through
// _SET_ATTRIBUTES_. Ids are not checked for duplicates: a viewer attached twice is stored twice
// and takes two detaches to remove.
int zell_attach_viewer(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 1, {Arg::kObject});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  HostObject* viewer = method.args.object(1);
  if (viewer == nullptr) return -1;
  void* grown = ymrealc(kGeneralPool, model->viewers, -1, sizeof(int32_t) * (model->viewer_count + 1));
  if (grown == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  // Stored only after the null check, so a failed growth leaves the old array and its count in
  // use.
  model->viewers = static_cast<int32_t*>(grown);
  model->viewers[model->viewer_count] = viewer->number;
  host_list_set_named_integer(object, viewer->number, "VIEWERID", 8);
  if (object->status != nullptr) object->status->attach_bits |= 0x21;
  ++model->viewer_count;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  for (const char* item : {"RESIZE_COLUMNS", "RESIZE_ROWS", "RESIZE_COLUMN_LABELS", "RESIZE_ROW_LABELS"}) {
    if (host_list_insert_char(list, "Y", 1, -1, item, static_cast<int32_t>(std::strlen(item))) != 0) {
      host_list_delete_by_id(id, 1, nullptr);
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
  }
  // The list travels as its numeric id, in the double that a number argument needs. It serves this
  // one call and is deleted straight after it.
  double number = id;
  uint8_t status = 0;
  host_method_send(host_current_task(), model->environment, viewer, kSendByName, "_SET_ATTRIBUTES_", 16,
                   method.call.context(), kGroupNumber, &number, &status);
  host_list_delete_by_id(id, 1, nullptr);
  return 0;
}

// Removes the named viewer, or the newest when no argument is given. A viewer that is not attached
// changes nothing and answers 0. If an id is stored twice, the older entry goes first.
int zell_detach_viewer(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 0, {Arg::kObject});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (model->viewer_count == 0) return 0;
  int32_t index = model->viewer_count - 1;
  if (method.args.given(1)) {
    HostObject* viewer = method.args.object(1);
    const int32_t id = viewer != nullptr ? viewer->number : 0;
    index = static_cast<int32_t>(std::find(model->viewers, model->viewers + model->viewer_count, id) -
                                 model->viewers);
    if (index == model->viewer_count) return 0;
  }
  // Closes the gap and keeps the order of attachment, on which VIEWERID depends. Removing 9 from
  // 7, 9, 12 gives 7, 12 and leaves VIEWERID at 12; removing 12 makes it 9.
  std::copy(model->viewers + index + 1, model->viewers + model->viewer_count, model->viewers + index);
  --model->viewer_count;
  // The last viewer leaving frees the array instead of shrinking it to nothing.
  if (model->viewer_count == 0) {
    ymfree(model->viewers);
    // The pointer must be null again, because the next attach passes it to ymrealc as the block to
    // grow.
    model->viewers = nullptr;
  }
  host_list_set_named_integer(object, model->viewer_count > 0 ? model->viewers[model->viewer_count - 1] : 0,
                              "VIEWERID", 8);
  if (object->status != nullptr) object->status->attach_bits |= 0x21;
  return 0;
}

}  // namespace voq::cube

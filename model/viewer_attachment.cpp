// Viewer attachment and header queries: the viewers attached to the model, how the header areas of
// the grid are shaped, and everything the model knows about one cell as a host list.
//
// State owned: the model's viewer ids (viewer_ids, viewer_count; model pool, grown and shrunk one
// entry at a time, in attachment order) and the object's numeric item VIEWERID (the newest viewer
// still attached, 0 when none).
#include <cmath>
#include <cstring>
#include <string>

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

// Two bits in one mask, ORed into attach_bits so that whatever else is set there survives.
constexpr uint8_t kObjectAttributesChanged = 0x21;

// Attach and detach both call this after writing VIEWERID. An object without a status record is
// skipped.
void mark_attributes_changed(HostObject* object) {
  if (object->status != nullptr) object->status->attach_bits |= kObjectAttributesChanged;
}

// Count, deeper flag, size and unit of a header query (arguments 2 to 5).
int answer_header_shape(const voq::MethodArguments& args, int32_t count, int32_t deeper, double size,
                        std::string_view unit) {
  // The statuses are ORed, so a failed store does not stop the later ones; a nonzero result says
  // that some store failed, not which one.
  int status = args.set_number(2, count);
  status |= args.set_number(3, deeper);
  status |= args.set_number(4, size);
  status |= args.set_text(5, unit);
  return status;
}

// Levels of an axis's tree (first-child links from the root).
int32_t tree_depth(const HeaderNode* root) {
  // Only the first branch is followed, so the result is the depth of that branch and stands for
  // the whole tree. A null root gives 0, which get_label_header_info takes as the cue to count
  // dimensions instead.
  int32_t depth = 0;
  for (const HeaderNode* n = root; n != nullptr; n = n->first_child) ++depth;
  return depth;
}

// The range is half-open, first up to but not including end. An axis without dimensions therefore
// gives false.
bool axis_has_nomissing(const ConsolidationModelRecord* model, int32_t first, int32_t end) {
  for (int32_t p = first; p < end; ++p)
    if ((model->dimension_at(p)->flags & kDimNoMissing) != 0) return true;
  return false;
}

// The shape query of one axis (slots 3 and 6).
int header_info(CallContext* context, HostObject* object, int32_t axis) {
  MethodFrame frame(context);
  voq::MethodArguments args(
      frame.context(), object, 7,
      {Arg::kList, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  // A model that is not answering returns 0 with the result arguments left unset, so a caller
  // cannot tell this from an answer by the status alone.
  if (!answers_viewers(model)) return 0;
  const int32_t r = model->row_dimension_count;
  const int32_t d = model->displayed_dimension_count;
  HostListRecord* list = args.list(1);
  const int32_t n = list != nullptr ? list->item_count : 0;
  const bool sheet = (model->flags & kModelSpreadsheet) != 0;
  if (axis == kColumnAxis) {
    // With r == d no dimension lies across, so there is a single column of size 1 in "LN" and
    // nothing below it.
    if (r == d) return answer_header_shape(args, 1, 0, 1.0, "LN");
    // The n positions have used up the column dimensions once n >= d - r. With r = 1 and d = 3, n
    // = 1 gives 3 > 3 and goes on to the trees, while n = 2 gives 4 > 3 and stops here: one last
    // column for a spreadsheet, unset results for other models.
    if (n + r + 1 > d) return sheet ? answer_header_shape(args, 1, 0, 1.0, "LN") : 0;
  } else {
    // Rows are tested against d first and r second. With r = 2 and d = 3 in a model that is no
    // spreadsheet, n = 2 passes this test and gets the single "FIT" answer below, while n = 3
    // returns with nothing set. A spreadsheet gets the "FIT" answer for both.
    if (n + 1 > d && !sheet) return 0;
    if (n + 1 > r) return answer_header_shape(args, 1, 0, 0.0, "FIT");
  }
  if (const int status = ensure_header_trees(model, frame.context()); status != 0) return status;
  std::vector<int32_t> positions;
  // A missing list reads as no positions, which asks about the top of the axis. Refused are lists
  // longer than max_request_positions (dimension_count, at least 1, plus 1) and items that are not
  // finite numbers within 1e9 either way.
  if (!read_positions(list, max_request_positions(model), &positions)) {
    ypmlog(voq::msg583::kPositionListRefused,
           axis == kColumnAxis ? "_GET_COLUMN_HEADER_INFO_" : "_GET_ROW_HEADER_INFO_",
           axis == kColumnAxis ? "column" : "row", "its items must be position numbers");
    return -1;
  }
  int32_t deeper = 0;
  const int32_t children =
      count_header_children(model, axis, positions.data(), static_cast<int32_t>(positions.size()), &deeper);
  // The size asked for runs across the header area: a level of column headers has a height, a
  // level of row headers a width. That is the opposite of _GET_COLUMN_INFO_ and _GET_ROW_INFO_,
  // which give a column's width and a row's height.
  const uint32_t hard = axis == kColumnAxis ? kSizeHeightHard : kSizeWidthHard;
  double size = 0;
  // Size 0 with "FIT" stands unless the size entry carries the hard flag; an entry without it is
  // ignored.
  std::string_view unit = "FIT";
  if (const SizeIndexEntry* entry =
          find_size_entry(model, positions.data(), static_cast<int32_t>(positions.size()), axis);
      entry != nullptr && (entry->flags & hard) != 0) {
    size = axis == kColumnAxis ? entry->height : entry->width;
    unit = "PT ";
  }
  // A spreadsheet still answers one level below its last dimension (the early returns above), so
  // the deeper flag must not be 0 here or a viewer would stop one level short.
  if (sheet && deeper == 0) deeper = 1;
  return answer_header_shape(args, children, deeper, size, unit);
}

// The item of a dimension in a cell address: its value text, or empty when absent.
bool address_value(HostListRecord* address, const DimensionRecord* d, const char** text, int32_t* length) {
  // The name field is eight characters wide, and vzstrip supplies the length without the padding.
  // False means the list gave no such item, and the caller must not go on with text.
  return host_list_get_named_char(address, d->name, vzstrip(d->name, 8), 1, 1, text, length) == 0;
}

// Position -1 appends, so the items stand in the list in the order of the calls. Failures collect
// in status and do not stop the caller.
void add_text(HostListRecord* list, std::string_view name, std::string_view text, int* status) {
  *status |= host_list_insert_char(list, text.data(), static_cast<int32_t>(text.size()), -1, name.data(),
                                   static_cast<int32_t>(name.size()));
}

// Id 0 still produces an item, an empty one, so the name is present in the answer whether or not
// there is a sublist.
void add_sublist_or_empty(HostListRecord* list, std::string_view name, int32_t id, int* status) {
  *status |= id != 0 ? host_list_insert_sublist(list, id, -1, name.data(), static_cast<int32_t>(name.size()))
                     : host_list_insert_empty(list, -1, name.data(), static_cast<int32_t>(name.size()));
}

std::string_view text_or_default(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? std::string_view(text, static_cast<std::size_t>(length))
                                       : std::string_view("DEFAULT");
}

// A copy (with sublists) of a kept list when it has items, else 0.
int32_t copy_if_items(int32_t id, TaskAnchor* anchor) {
  // Id 0, an id without a record and an empty list all end as 0, which add_sublist_or_empty then
  // turns into an empty item.
  HostListRecord* list = id != 0 ? host_list_record(id, anchor) : nullptr;
  if (list == nullptr || list->item_count == 0) return 0;
  return host_list_copy(list, kListWithSublists, 0, anchor);
}

}  // namespace

// _ATTACH_VIEWER_: the viewer joins the model's viewers and is told which sizes it may report. A
// viewer that does not take them (an object that is no viewer) is not attached: a failed attach
// leaves the viewers as they were, so that the model never sends its notices to such an object.
int attach_viewer(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kObject});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  // A model with this flag returns 0 without attaching the viewer, so a zero status does not prove
  // that it joined.
  if ((model->flags & kModelNoUpdate) != 0) return 0;
  HostObject* viewer = call.args.object(1);
  if (viewer == nullptr) return -1;
  HostListRecord* list = nullptr;
  // The list only carries the message to the viewer. Each return after this point has to delete it
  // first, and a new early return must do the same.
  const int32_t id = host_list_create(&list, call.frame.anchor(), 'L');
  if (id == 0) {
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  for (const char* item : {"RESIZE_COLUMNS", "RESIZE_ROWS", "RESIZE_COLUMN_LABELS", "RESIZE_ROW_LABELS"}) {
    if (host_list_insert_char(list, "Y", 1, -1, item, static_cast<int32_t>(std::strlen(item))) != 0) {
      host_list_delete_by_id(id, 1, call.frame.anchor());
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
  }
  // The array grows before the count does, and the result goes into its own pointer first, so a
  // failed allocation does not overwrite viewer_ids with null.
  void* grown = ymrealc(model->pool, model->viewer_ids, -1,
                        sizeof(int32_t) * static_cast<std::size_t>(model->viewer_count + 1));
  if (grown == nullptr) {
    host_list_delete_by_id(id, 1, call.frame.anchor());
    ypmlog(voq::msg146::kOutOfMemory);
    return -1;
  }
  model->viewer_ids = static_cast<int32_t*>(grown);
  // The id is written at the old count, the slot just gained. List, VIEWERID and count are all
  // updated before the message goes out, so the viewer already counts as attached while it handles
  // _SET_ATTRIBUTES_.
  model->viewer_ids[model->viewer_count] = viewer->number;
  host_list_set_named_integer(object, viewer->number, "VIEWERID", 8);
  mark_attributes_changed(object);
  ++model->viewer_count;
  SendArguments arguments{HostCallArgument::num(id)};
  const int sent = send_method(viewer, "_SET_ATTRIBUTES_", arguments);
  // Deleted before the result is looked at, so success and refusal share one release.
  host_list_delete_by_id(id, 1, call.frame.anchor());
  if (sent != 0) {
    // The object did not take the sizes (the host said why): it leaves again, the newest viewer
    // before it is VIEWERID again.
    --model->viewer_count;
    // With 7 and 9 attached and 12 refusing, the count falls from 3 back to 2 and VIEWERID returns
    // to 9. The spare third slot stays allocated; the next attach sizes the array from the count
    // again.
    host_list_set_named_integer(
        object, model->viewer_count > 0 ? model->viewer_ids[model->viewer_count - 1] : 0, "VIEWERID", 8);
    // No viewers means a null array, here as in detach_viewer. The pointer must be cleared with
    // the free, because the next attach hands it to ymrealc.
    if (model->viewer_count == 0) {
      ymfree(model->viewer_ids);
      model->viewer_ids = nullptr;
    }
    return -1;
  }
  return 0;
}

// _DETACH_VIEWER_: the given viewer (or the newest) leaves; an unknown viewer changes nothing.
int detach_viewer(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 0, {Arg::kObject});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  // Leaving on a zero count also keeps the default index below from becoming -1.
  if ((model->flags & kModelNoUpdate) != 0 || model->viewer_count == 0) return 0;
  int32_t index = model->viewer_count - 1;
  if (call.args.given(1)) {
    HostObject* viewer = call.args.object(1);
    // An argument that is given but holds no object is looked up as id 0; it does not fall back to
    // the newest viewer.
    const int32_t id = viewer != nullptr ? viewer->number : 0;
    // The first match is taken, so a viewer attached twice stays listed once after one detach.
    index = static_cast<int32_t>(std::find(model->viewer_ids, model->viewer_ids + model->viewer_count, id) -
                                 model->viewer_ids);
    if (index == model->viewer_count) return 0;
  }
  // Closing the gap by shifting keeps attachment order, on which VIEWERID depends. From 4, 9, 12,
  // removing 9 leaves 4, 12 and VIEWERID 12; removing 12 leaves 4, 9 and VIEWERID 9. The copy
  // needs the old count, so the decrement comes after it.
  std::copy(model->viewer_ids + index + 1, model->viewer_ids + model->viewer_count,
            model->viewer_ids + index);
  --model->viewer_count;
  // The last viewer is handled by a free, which keeps a size of zero away from ymrealc.
  if (model->viewer_count == 0) {
    ymfree(model->viewer_ids);
    model->viewer_ids = nullptr;
  } else if (void* shrunk = ymrealc(model->pool, model->viewer_ids, -1,
                                    sizeof(int32_t) * static_cast<std::size_t>(model->viewer_count))) {
    // When shrinking fails the old, larger block simply stays in use; viewer_count, not the block
    // size, bounds each read.
    model->viewer_ids = static_cast<int32_t*>(shrunk);
  }
  host_list_set_named_integer(
      object, model->viewer_count > 0 ? model->viewer_ids[model->viewer_count - 1] : 0, "VIEWERID", 8);
  mark_attributes_changed(object);
  return 0;
}

// _GET_VIEWERS_: the attached viewers' ids, in attachment order.
int get_viewers(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 1, {Arg::kList});
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  // The caller's list is left untouched in this case, old items included; it is not emptied.
  if ((model->flags & kModelNoUpdate) != 0) return 0;
  HostListRecord* list = call.args.list(1);
  if (list == nullptr) return -1;
  // Old items go first so that the answer holds nothing but the current viewers, and no items when
  // there are none.
  if (list->item_count > 0) host_list_clear(list, 0, call.frame.anchor());
  int status = 0;
  for (int32_t i = 0; i < model->viewer_count; ++i)
    status |= host_list_insert_number(list, model->viewer_ids[i], -1);
  return status;
}

// _GET_COLUMN_HEADER_INFO_: the positions in the list lead down the column header tree, and the
// size answered is a height.
int get_column_header_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_info(context, object, kColumnAxis);
}

// _GET_ROW_HEADER_INFO_: the same query down the row header tree, with a width as the size.
int get_row_header_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  return header_info(context, object, kRowAxis);
}

// _GET_LABEL_HEADER_INFO_: how the corner above the row labels is divided at a column-header level.
int get_label_header_info(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodFrame frame(context);
  voq::MethodArguments args(
      frame.context(), object, 6,
      {Arg::kList, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult, Arg::kResult});
  if (!args) return args.status();
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  // Narrower than answers_viewers: kModelNoDisplayedValues is not tested, so the corner is still
  // described when the header queries return without an answer.
  if ((model->flags & kModelNoUpdate) != 0 || model->fdb == nullptr) return 0;
  if (const int status = ensure_header_trees(model, frame.context()); status != 0) return status;
  const int32_t r = model->row_dimension_count;
  const int32_t d = model->displayed_dimension_count;
  int32_t row_depth = tree_depth(model->row_header_tree);
  // With an empty tree the depth comes from the number of dimensions, at least 1 for rows, unless
  // one of them carries kDimNoMissing; then it stays 0.
  if (row_depth == 0 && !axis_has_nomissing(model, 0, r)) row_depth = std::max(r, 1);
  int32_t column_depth = tree_depth(model->column_header_tree);
  if (column_depth == 0 && !axis_has_nomissing(model, r, d)) column_depth = d - r;
  HostListRecord* list = args.list(1);
  const int32_t n = list != nullptr ? list->item_count : 0;
  int32_t count = 1;
  int32_t deeper = 1;
  if ((model->flags & kModelSpreadsheet) == 0) {
    // The corner stays one undivided part until the last column-header level. With column_depth 3,
    // n = 0 and 1 give count 1 and deeper 1, and n = 2 gives one part per row level and deeper 0.
    if (n > column_depth - 2) {
      count = row_depth;
      deeper = 0;
    }
  } else if (n > column_depth - 1) {
    count = r > 0 ? row_depth + 1 : row_depth;
    deeper = 0;
  }
  answer_header_shape(args, count, deeper, 0.0, "FIT");
  return 0;
}

namespace {

// The position vectors of the cell an address list names: one value per dimension, each found among
// the chosen members and on its axis under the level above. 0, or -1 after the message.
int resolve_attribute_address(ConsolidationModelRecord* model, HostListRecord* address,
                              std::vector<int32_t>* row, std::vector<int32_t>* column) {
  const int32_t r = model->row_dimension_count;
  const HeaderNode* found = nullptr;
  // Row dimensions come first, then column dimensions, and each axis is walked from its root down.
  // Both vectors are written by index, so the caller must have sized them to r and d - r.
  for (int32_t p = 0; p < model->displayed_dimension_count; ++p) {
    DimensionRecord* d = model->dimension_at(p);
    const char* text = nullptr;
    int32_t length = 0;
    if (!address_value(address, d, &text, &length)) {
      ypmlog(voq::msg583::kAddressItemMissing, std::string(strip(std::string_view(d->name, 8))));
      return -1;
    }
    const int32_t position = find_member_by_value(d, text, length, 0);
    if (position < 0 || position >= d->chosen_count) {
      log_member_not_shown(d, std::string_view(text, static_cast<std::size_t>(std::max(length, 0))),
                           MemberNaming::kValueName);
      return -1;
    }
    // Header nodes carry member numbers, not places among the chosen members, so the place is
    // translated before the tree is searched.
    const int32_t member = d->chosen[position];
    const bool on_rows = p < r;
    // The search restarts at a root for the first dimension of each axis and otherwise stays among
    // the children of the node found one level up. It must read found before found is cleared
    // below.
    const HeaderNode* level = p == 0 || p == r
                                  ? (on_rows ? model->row_header_tree : model->column_header_tree)
                                  : (found != nullptr ? found->first_child : nullptr);
    // Positions count siblings from 1. If a level holds members 5, 2, 8 and the address names
    // member 2, the loop breaks with index 2.
    int32_t index = 1;
    found = nullptr;
    for (const HeaderNode* n = level; n != nullptr; n = n->next, ++index)
      if (n->member == member) {
        found = n;
        break;
      }
    // A chosen member can still be absent under this particular parent, which is why this is a
    // different message from the one for members not shown.
    if (found == nullptr) {
      ypmlog(voq::msg583::kNotOnAxis);
      return -1;
    }
    (on_rows ? (*row)[static_cast<std::size_t>(p)] : (*column)[static_cast<std::size_t>(p - r)]) = index;
  }
  return 0;
}

// One attribute set: the column side first, the row side over it.
struct MergedAttributes {
  // The colour texts and ranges are borrowed from the attribute records and are not copied, unlike
  // the font and user lists.
  const char* color = nullptr;
  int32_t color_length = 0;
  const char* background = nullptr;
  int32_t background_length = 0;
  int32_t format_code = 0;
  int16_t format_width = 0;
  bool default_width = false;
  double multiplier = 0;
  const RangeEntry* ranges = nullptr;
  int32_t range_count = 0;
  int32_t font = 0;  // copies of the kept lists, or 0
  int32_t user = 0;
  int16_t pattern = 0;
  BorderRecord border;
};

MergedAttributes merge_sides(const AttributeRecord& row_side, const AttributeRecord& column_side,
                             TaskAnchor* anchor) {
  MergedAttributes m;
  // Order decides precedence: the row side comes second, so what it sets replaces the column's
  // value, and what it leaves unset lets the column's value through.
  for (const AttributeRecord* side : {&column_side, &row_side}) {
    if (side->foreground != nullptr) {
      m.color = side->foreground;
      m.color_length = side->foreground_length;
    }
    if (side->background != nullptr) {
      m.background = side->background;
      m.background_length = side->background_length;
    }
    // Code, width and default-width flag move together, so that a row's code is never paired with
    // a column's width.
    if (side->format_code != 0) {
      m.format_code = side->format_code;
      m.format_width = side->format_width;
      m.default_width = (side->flags & voq::kAttributeDefaultWidth) != 0;
    }
    // Both a special value and 0 count as not set; if neither side sets a multiplier, the answer
    // is 0.
    if (!host_is_special(side->multiplier) && side->multiplier != 0) m.multiplier = side->multiplier;
    if (side->range_count > 0) {
      m.ranges = side->ranges;
      m.range_count = side->range_count;
    }
  }
  // An empty row font gives way to the column's font. The user list below is picked by its id
  // alone.
  m.font = copy_if_items(
      font_with_items(row_side.font_list_id) != 0 ? row_side.font_list_id : column_side.font_list_id, anchor);
  m.user =
      copy_if_items(row_side.user_list_id != 0 ? row_side.user_list_id : column_side.user_list_id, anchor);
  m.pattern = column_side.pattern;
  // With column pattern 3, a row pattern of 0 leaves 3 and a row pattern of 5 gives 5, the same
  // rule as in get_data.
  if (row_side.pattern != 0 || m.pattern == 0) m.pattern = row_side.pattern;
  if (column_side.border != nullptr) m.border = *column_side.border;
  // Borders do not follow the simple row-over-column rule: merge_row_border lets the row win at
  // top and bottom where it sets them, but keeps the column's left and right where those are set.
  if (row_side.border != nullptr) merge_row_border(&m.border, *row_side.border);
  return m;
}

// The RANGE sublist (MIN and MAX per range), or 0 for none.
int32_t emit_range_list(const MergedAttributes& m, TaskAnchor* anchor, int* status) {
  if (m.range_count <= 0) return 0;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, anchor, 'L');
  // The list is flat and its names repeat: two ranges give MIN, MAX, MIN, MAX, so a reader must
  // pair the items by order.
  for (int32_t i = 0; list != nullptr && i < m.range_count; ++i) {
    *status |= host_list_insert_number(list, m.ranges[i].min, -1, "MIN", 3);
    *status |= host_list_insert_number(list, m.ranges[i].max, -1, "MAX", 3);
  }
  return id;
}

// The BORDER sublist: a sublist of colour, width and style per side.
int32_t emit_border_list(const BorderRecord& border, TaskAnchor* anchor, int* status) {
  // Built even when neither side has a border, in which case the colours read DEFAULT.
  HostListRecord* sides = nullptr;
  const int32_t sides_id = host_list_create(&sides, anchor, 'L');
  if (sides == nullptr) return sides_id;
  const std::pair<const char*, const BorderSide*> named[] = {
      {"TOP", &border.top}, {"LEFT", &border.left}, {"RIGHT", &border.right}, {"BOTTOM", &border.bottom}};
  for (const auto& [name, side] : named) {
    HostListRecord* list = nullptr;
    const int32_t id = host_list_create(&list, anchor, 'L');
    if (list == nullptr) continue;
    add_text(list, "BORDER_COLOR", text_or_default(side->color, side->color_length), status);
    const std::string_view width = voq::border_width_name(side->width);
    // A single blank is the name for a width that is not set, and it is answered as DEFAULT like
    // the other attributes.
    add_text(list, "BORDER_WIDTH", width == " " ? "DEFAULT" : width, status);
    add_text(list, "BORDER_STYLE", voq::border_style_name(side->style), status);
    *status |= host_list_insert_sublist(sides, id, -1, name, static_cast<int32_t>(std::strlen(name)));
  }
  return sides_id;
}

}  // namespace

// _GET_CELL_ATTRIBUTES_: the text, value and every display attribute of the cell an address names.
int get_cell_attributes(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ModelMethod call(context, object, 2, {Arg::kList, Arg::kList}, "_GET_CELL_ATTRIBUTES_");
  if (!call) return call.status();
  ConsolidationModelRecord* model = call.model;
  HostListRecord* address = call.args.list(1);
  HostListRecord* output = call.args.list(2);
  const int32_t items = address != nullptr ? address->item_count : 0;
  // The address needs as many items as the model has dimensions, including those not displayed,
  // though only the displayed ones are looked up by name.
  if (items != model->dimension_count || output == nullptr) {
    ypmlog(voq::msg583::kAddressLengthDiffers, std::to_string(items), std::to_string(model->dimension_count));
    return -1;
  }
  const int32_t r = model->row_dimension_count;
  std::vector<int32_t> row(static_cast<std::size_t>(std::max(r, 0)));
  std::vector<int32_t> column(static_cast<std::size_t>(std::max(model->displayed_dimension_count - r, 0)));
  // The trees must be ready before the address is resolved, because resolving walks them node by
  // node.
  if (const int status = ensure_header_trees(model, call.frame.context()); status != 0) return status;
  if (resolve_attribute_address(model, address, &row, &column) != 0) return -1;
  double value = 0;
  char buffer[200];
  char* text = buffer;
  // Goes in as the room in the buffer and comes back as the length of the text.
  int32_t length = sizeof buffer;
  AttributeRecord row_side;
  AttributeRecord column_side;
  int32_t is_protected = 0;
  if (const int rc = build_cell_text(model, {.row_positions = row.data(),
                                             .row_count = static_cast<int32_t>(row.size()),
                                             .column_positions = column.data(),
                                             .column_count = static_cast<int32_t>(column.size()),
                                             .mode = 1,
                                             .context = call.frame.context(),
                                             .text = &text,
                                             .text_length = &length,
                                             .value = &value,
                                             .row_side = &row_side,
                                             .column_side = &column_side,
                                             .is_protected = &is_protected});
      rc != 0)
    return rc;
  const MergedAttributes m = merge_sides(row_side, column_side, call.frame.anchor());

  // Cleared only once the address is resolved and the cell text built, so an earlier failure
  // leaves the caller's list as it was.
  if (output->item_count > 0) host_list_clear(output, 0, call.frame.anchor());
  int status = 0;
  add_text(output, "COLOR", text_or_default(m.color, m.color_length), &status);
  add_text(output, "BACKGROUND_COLOR", text_or_default(m.background, m.background_length), &status);
  add_sublist_or_empty(output, "FONT", m.font, &status);
  add_sublist_or_empty(output, "USER", m.user, &status);
  const std::string_view pattern_text = voq::pattern_name(m.pattern);
  add_text(output, "PATTERN", pattern_text.empty() ? "DEFAULT" : pattern_text, &status);
  add_text(output, "FORMAT",
           m.format_code != 0 ? voq::format_text(m.format_code, m.format_width, m.default_width) : "DEFAULT",
           &status);
  add_text(output, "PROTECT", is_protected != 0 ? "Y" : "N", &status);
  status |= host_list_insert_number(output, m.multiplier, -1, "MULTIPLIER", 10);
  add_sublist_or_empty(output, "RANGE", emit_range_list(m, call.frame.anchor(), &status), &status);
  add_sublist_or_empty(output, "BORDER", emit_border_list(m.border, call.frame.anchor(), &status), &status);
  // The length is clamped to the 200 characters of the buffer before a view is made from it, so a
  // negative length gives empty text.
  add_text(output, "TEXT", std::string_view(text, static_cast<std::size_t>(std::clamp(length, 0, 200))),
           &status);
  // The unformatted number goes out beside TEXT, so a caller need not parse the formatted form.
  status |= host_list_insert_number(output, value, -1, "NUMERIC_VALUE", 13);
  return status;
}

}  // namespace voq::model

// Drag and drop of header cells in a table viewer, and the two moves a drop performs: a run of
// displayed class values moved after (or before) another value of the same class
// (_MOVE_CLASS_VALUE_), and a class moved to another display position (_MOVE_CLASS_VAR_).
//
// A drag: the offers (_GET_DRAG_REPS_, _GET_DROP_REPS_) name one representation, this object's
// drag data name, and the operation MOVE; _GET_DRAG_DATA_ fills the drag data list (class, first
// value, last value) and remembers the dragged entry and its axis in the model's flags;
// _VALIDATE_DROP_DATA_ rewrites the list for the target (a target value appended, or the target
// class in place of the values); _DROP_DATA_ sends the move to the object itself.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/drag_data.h"
#include "cube/drill/drill_state.h"
#include "cube/object/zell_method.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Model flags of a drag.
constexpr uint32_t kDragRows = 0x2;
// Set when the drag starts on a column label or column class title; zell_validate_drop_data
// compares it with the side of the target and clears it once the target is settled.
constexpr uint32_t kDragColumns = 0x4;
// The dragged class changes sides between rows and columns. It outlives the validation, because
// zell_drop_data reads it to move the row/column boundary as well, and clears it afterwards.
constexpr uint32_t kDragCrosses = 0x8;
// Set for a drop on the row side of a table that shows no row classes: the class must go in front
// of the first displayed one, so zell_drop_data sends the direction B instead of A.
constexpr uint32_t kDragPlaceBefore = 0x10;
// The drag took a class as a whole by its title, not a run of its values, so a drop on the same
// class has no value to move and is refused.
constexpr uint32_t kDragClassTitle = 0x800;

constexpr char kExplodeItem[] = "__EXPLODE__";
constexpr int32_t kExplodeItemLength = 11;

// Task number and object number together tell this object's drags from those of another object or
// task. With 32-bit numbers the longest name is 11 + 11 + 1 + 11 = 34 characters, which fits the
// 41-byte buffer.
std::string drag_data_name(const HostObject* object) {
  char name[41];
  std::snprintf(name, sizeof name, "_ZELL_DATA_%d:%d", host_task_number(vtself()), object->number);
  return name;
}

bool is_own_drag_data(const HostObject* object, std::string_view representation) {
  return voq::is_own_drag_representation(representation, drag_data_name(object));
}

// Gives an empty view for a null list, a missing item or an item that is not text, so callers need
// one emptiness test. The view borrows the item's storage: copy it before the list is changed.
std::string_view item_text(HostListRecord* list, int32_t position) {
  HostListItem* item = list != nullptr ? host_list_item_node(list, position) : nullptr;
  if (item == nullptr || !item->is_character()) return {};
  return std::string_view(item->text(), static_cast<std::size_t>(item->text_length()));
}

// Empty when the list is null or carries no explode name; callers take that as a drag outside the
// explodes.
std::string explode_item(HostListRecord* list) {
  const char* text = nullptr;
  int32_t length = 0;
  if (list == nullptr ||
      host_list_get_named_char(list, kExplodeItem, kExplodeItemLength, 1, 1, &text, &length) != 0)
    return {};
  return host_trim(text, length);
}

// The last number of an address list.
bool last_number(HostListRecord* list, double* value) {
  // The last number decides what an address points at (label, title or data cell), so an empty
  // list or a last item that is not a number fails here instead of being read as 0.
  if (list == nullptr || list->item_count < 1) return false;
  return host_list_get_number(list, list->item_count, value) == 0;
}

// An address list as positions (absolute values for a label-corner path).
std::vector<int32_t> positions(HostListRecord* list, bool absolute) {
  // With absolute set, -1, -2 becomes 1, 2: a class title is addressed by negative column
  // positions whose sizes form the path that label_class_at expects.
  std::vector<int32_t> out;
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    const auto v = static_cast<int32_t>(i->number);
    out.push_back(absolute ? std::abs(v) : v);
  }
  return out;
}

// The value texts lie packed at a fixed width: value 3 of a class 8 wide starts at byte 24. The
// caller must have checked v against value_count and must pass the width along, as the next value
// follows directly.
const char* value_text(const ClassDescriptor* d, int32_t v) {
  return d->values + static_cast<std::size_t>(v) * d->value_width;
}

// Appends the class name (with a last address) and the value texts at the addresses.
int fill_drag_data(ZellModelRecord* model, HostListRecord* list, HostListRecord* first, HostListRecord* last,
                   const TableClassEntry* entry, int axis) {
  // With both addresses the list gains three items: class, first value, last value. With last null
  // just one value text is added, which is how a drop target's value is put behind the dragged
  // run.
  if (last != nullptr) host_list_insert_char(list, entry->name, 8, -1);
  for (HostListRecord* address : {first, last}) {
    if (address == nullptr) continue;
    const std::vector<int32_t> path = positions(address, false);
    const int32_t v = axis_value_at(model, path.data(), static_cast<int32_t>(path.size()), axis);
    // An address that leads to no value of this class must stop here, since the number is about to
    // be used as an offset into the value texts.
    if (v < 0 || v >= entry->descriptor->value_count) return -1;
    host_list_insert_char(list, value_text(entry->descriptor, v), entry->descriptor->value_width, -1);
  }
  return 0;
}

// Replaces the values of the drag data (items 2 and 3) by the target class's name.
void name_target_class(HostListRecord* list, const TableClassEntry* target) {
  // Item 3 goes first because deleting item 2 would renumber it. A list of class, first, last
  // becomes class, target, and the shorter list is what tells zell_drop_data to move a class.
  host_list_delete_item(list, 3);
  host_list_delete_item(list, 2);
  host_list_insert_char(list, target->name, 8, 2);
}

// An entry that belongs to another table, such as that of an explode, lies outside this array and
// gets -1, as does null.
int32_t entry_index(const TableRecord* table, const TableClassEntry* entry) {
  return entry != nullptr && entry >= table->entries && entry < table->entries + table->entry_count
             ? static_cast<int32_t>(entry - table->entries)
             : -1;
}

// The test for 0 or more matters: an entry of another table has index -1 and would otherwise match
// a drag_state of -1.
bool is_dragged(const ZellModelRecord* model, const TableRecord* table, const TableClassEntry* entry) {
  return entry_index(table, entry) == model->drag_state && model->drag_state >= 0;
}

// Position of a value text among the entry's displayed values, or -1.
int32_t displayed_position(ZellModelRecord* model, CallContext* context, const TableClassEntry* entry,
                           std::string_view text) {
  // Two steps: the text is turned into a value number of the class, then that number is searched
  // in the display order. A value the class knows but does not display ends up as -1 too.
  int32_t v = -1;
  if (find_class_value(model, context, entry->descriptor, text.data(), static_cast<int32_t>(text.size()),
                       &v) != 0)
    return -1;
  const int32_t* begin = entry->displayed_values;
  const int32_t* end = begin + entry->displayed_count;
  const int32_t* at = std::find(begin, end, v);
  return at == end ? -1 : static_cast<int32_t>(at - begin);
}

// The explode sub-model named by an explode name argument, or the model itself; null after a
// failure (-1 without a message when the explode is not there).
ZellModelRecord* working_model(ZellModelRecord* model, const MethodArguments& args, int n) {
  // A blank or missing name means no explode. The callers rely on this and compare the result with
  // their own model to learn whether they work on an explode.
  const std::string name = host_trim(args.text(n).value_or(std::string_view()));
  if (name.empty()) return model;
  ExplodeRecord* e =
      find_explode_record(model->current_table, name.data(), static_cast<int32_t>(name.size()));
  return e != nullptr ? e->sub_model : nullptr;
}

// A move made on an explode through its name is kept with the explode: the call's texts, with the
// position character at `position`, the explode's name last (argument `explode`).
void keep_move_on_explode(ZellModelRecord* caller, const MethodArguments& args, const char* method,
                          int position, int explode) {
  // The position argument is read as a character, not as a text, so it is filled in separately;
  // left out, it is recorded as A, the same default the move itself used.
  const char direction = args.character(position, 'A');
  std::vector<ExplodeSettingArgument> kept;
  for (int n = 1; n <= explode; ++n)
    kept.push_back(ExplodeSettingArgument::of_text(
        n == position ? std::string_view(&direction, 1) : args.text(n).value_or(std::string_view())));
  keep_explode_setting(caller, args.text(explode).value_or(std::string_view()), method, kept);
}

// Trees are marked dirty before the viewers hear of the change, so a viewer that asks back at once
// gets rebuilt ones. An explode's rows show inside the caller's table, so a move there touches
// both models.
void tables_changed(ZellModelRecord* model, ZellModelRecord* caller, CallContext* context) {
  mark_table_axes_dirty(model);
  inform_viewers(model, context, "_UPDATE_DIM_");
  if (caller != model) {
    mark_table_axes_dirty(caller);
    inform_viewers(caller, context, "_UPDATE_DIM_");
  }
}

}  // namespace

// Takes class, first value, last value, target value, direction and explode name. The texts become
// positions in the entry's displayed_values, and the run is shifted inside that array in place;
// its length does not change. The checks come before the first write, so a refused move leaves the
// order as it was.
int zell_move_class_value(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 4,
                    {Arg::kText, Arg::kText, Arg::kText, Arg::kText, Arg::kCharacter, Arg::kText},
                    "_MOVE_CLASS_VALUE_");
  if (!method) return method.status();
  MethodCall& call = method.call;
  const MethodArguments& args = method.args;
  ZellModelRecord* caller = method.model;
  ZellModelRecord* model = working_model(caller, args, 6);
  if (model == nullptr) return -1;
  TableRecord* table = model->current_table;
  if (ensure_table_axes(model, table, 0, call.context()) != 0) return -1;
  const std::string_view class_name = args.text(1).value_or(std::string_view());
  // The class need not stand on an axis: the order of its displayed values may be changed while it
  // is not shown. For an explode the test below is stricter.
  TableClassEntry* entry =
      find_class_in_table(table, class_name.data(), static_cast<int32_t>(class_name.size()), nullptr, false);
  if (entry == nullptr) {
    // The message gets the name as a field of exactly 200 characters, padded with blanks or cut.
    std::string padded(class_name);
    padded.resize(200, ' ');
    ypmlog(msg584::kUnknownClass, padded);
    return -1;
  }
  const char direction = args.character(5, 'A');
  if (args.count() == 5 && std::strchr("AaBb", direction) == nullptr) {
    ypmlog(msg584::kBadPosition, std::string(1, direction));
    return -1;
  }
  // An explode has its own row classes but takes its columns from the parent table, so just the
  // values of its row classes can be reordered through it.
  if (model != caller) {
    int32_t p = -1;
    find_class_in_table(table, class_name.data(), static_cast<int32_t>(class_name.size()), &p, true);
    if (p < 0 || p >= row_class_total(table)) {
      ypmlog(msg584::kOutsideExplodeRows, std::string(class_name));
      return -1;
    }
  }
  // Positions of the first, last and target value, in this order. All three must be displayed, or
  // nothing is moved.
  int32_t p[3];
  for (int k = 0; k < 3; ++k) {
    const std::string_view text = args.text(2 + k).value_or(std::string_view());
    p[k] = displayed_position(model, call.context(), entry, text);
    if (p[k] < 0) {
      log_unknown_class_value(entry->descriptor, text.data(),
                              std::min<int32_t>(static_cast<int32_t>(text.size()), 200));
      return -1;
    }
  }
  // The run may be named from either end, so the two positions are sorted. From here on p3 is the
  // position after which the run goes: before position 4 is the same as after 3, and before
  // position 0 gives -1, the front.
  int32_t p1 = std::min(p[0], p[1]), p2 = std::max(p[0], p[1]), p3 = p[2];
  if (direction == 'B' || direction == 'b') --p3;
  // A target inside the run has no meaning. With a run of 2 to 4, p3 values of 2, 3 and 4 are
  // refused, which includes placing it before position 5, where it already stands.
  if (p1 <= p3 && p3 <= p2) {
    ypmlog(msg146::kDropOntoItself);
    return -1;
  }
  int32_t* values = entry->displayed_values;
  // The run is copied out because the shift below overwrites its places.
  const std::vector<int32_t> run(values + p1, values + p2 + 1);
  const auto length = static_cast<int32_t>(run.size());
  // Towards the end: the values between run and target close up to the left, then the run follows
  // them. From 10 20 30 40 50 with run 0 to 1 and p3 = 3, 30 40 move to the front and the result
  // is 30 40 10 20 50.
  if (p3 > p2) {
    std::copy(values + p2 + 1, values + p3 + 1, values + p1);
    std::copy(run.begin(), run.end(), values + p1 + (p3 - p2));
  } else {
    // Towards the front: the values between target and run move right by the run's length. The
    // copy runs backward since source and destination may overlap. With run 3 to 4 and p3 = 0, 10
    // 20 30 40 50 becomes 10 40 50 20 30.
    std::copy_backward(values + p3 + 1, values + p1, values + p1 + length);
    std::copy(run.begin(), run.end(), values + p3 + 1);
  }
  refresh_class_list_item(model, entry, "DISPLAYED_VALUES", 16, "_GET_DISPLAYED_CLASS_VALUES_",
                          model == caller ? object : model->object, call.context());
  // Recorded once the move has been made, so a refused one is not kept. Arguments 5 and 6 are the
  // direction and the explode name.
  if (model != caller) keep_move_on_explode(caller, args, "_MOVE_CLASS_VALUE_", 5, 6);
  tables_changed(model, caller, call.context());
  return 0;
}

// Takes class, target class, direction and explode name. Only the order of the displayed classes
// changes, not row_class_count, so a move across the boundary pushes another class over it: with A
// B on the rows and C on the columns, A after C gives B C on the rows and A on the columns.
int zell_move_class_var(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 2, {Arg::kText, Arg::kText, Arg::kCharacter, Arg::kText},
                    "_MOVE_CLASS_VAR_");
  if (!method) return method.status();
  MethodCall& call = method.call;
  const MethodArguments& args = method.args;
  ZellModelRecord* caller = method.model;
  ZellModelRecord* model = working_model(caller, args, 4);
  if (model == nullptr) return -1;
  TableRecord* table = model->current_table;
  const std::string_view name = args.text(1).value_or(std::string_view());
  const std::string_view target = args.text(2).value_or(std::string_view());
  int32_t p1 = -1, p2 = -1;
  if (find_class_in_table(table, name.data(), static_cast<int32_t>(name.size()), &p1, true) == nullptr) {
    ypmlog(msg584::kUnknownClass, std::string(name));
    return -1;
  }
  const char direction = args.character(3, 'A');
  if (args.count() == 3 && std::strchr("AaBb", direction) == nullptr) {
    ypmlog(msg584::kBadPosition, std::string(1, direction));
    return -1;
  }
  const int32_t rows = row_class_total(table);
  // Through an explode, the class at position 0 cannot be moved, and neither the class nor its
  // target may be a column class, as the columns belong to the parent.
  if (model != caller) {
    if (p1 == 0) {
      ypmlog(msg584::kExplodeFirstRowClass, std::string(name));
      return -1;
    }
    if (p1 >= rows) {
      ypmlog(msg584::kOutsideExplodeRows, std::string(name));
      return -1;
    }
  }
  if (find_class_in_table(table, target.data(), static_cast<int32_t>(target.size()), &p2, true) == nullptr) {
    ypmlog(msg584::kUnknownClass, std::string(target));
    return -1;
  }
  if (model != caller && p2 >= rows) {
    ypmlog(msg584::kOutsideExplodeTarget, std::string(name));
    return -1;
  }
  // As for values, before a position means after the one in front of it; -1 stands for the front.
  if (direction == 'B' || direction == 'b') --p2;
  // The class already stands there, for example position 1 moved before position 2. Returning here
  // spares the viewers an update.
  if (p1 == p2) return 0;
  // The entry records themselves change places while display_order stays as it is. An entry
  // pointer taken before the move may therefore name another class afterwards.
  auto slot = [&](int32_t p) -> TableClassEntry& { return table->entries[table->display_order[p]]; };
  const TableClassEntry moved = slot(p1);
  // The entries between move one place left: A B C D with p1 = 0 and p2 = 2 becomes B C A D.
  if (p1 < p2) {
    for (int32_t p = p1; p < p2; ++p) slot(p) = slot(p + 1);
    slot(p2) = moved;
  } else {
    // The entries between move one place right: A B C D with p1 = 3 and p2 = 0 becomes A D B C.
    // With p2 = -1 the class lands in slot 0.
    for (int32_t p = p1; p > p2 + 1; --p) slot(p) = slot(p - 1);
    slot(p2 + 1) = moved;
  }
  // These two point into the entries array, whose records have just moved, so they are found again
  // by their flags; a table without such an entry keeps null.
  table->stats_entry = table->anlsys_entry = nullptr;
  for (int32_t j = 0; j < table->entry_count; ++j) {
    if ((table->entries[j].flags & kEntryStatistics) != 0) table->stats_entry = &table->entries[j];
    if ((table->entries[j].flags & kEntryAnalysis) != 0) table->anlsys_entry = &table->entries[j];
  }
  // The boundary has kept its position but may now have another class behind it, so the stored
  // name of the first column class is written anew, or _NONE_ when there are no columns.
  if (HostListRecord* own = host_list_record(table->list_id)) {
    if (column_class_count(table) == 0)
      host_list_set_named_char(own, "_NONE_", 6, "COLUMN_CLASS", 12);
    else
      host_list_set_named_char(own, displayed_entry(table, table->row_class_count)->name, 8, "COLUMN_CLASS",
                               12);
  }
  refresh_class_order_item(model, model == caller ? object : model->object, call.context());
  if (model != caller) keep_move_on_explode(caller, args, "_MOVE_CLASS_VAR_", 3, 4);
  tables_changed(model, caller, call.context());
  return 0;
}

// Fills the offers list with the sublists REPS, this object's data name, and OPS. The later steps
// accept data under that name alone, which ties a drag to the object it started in. Returns 1 when
// a list cannot be created.
int zell_get_drag_reps(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 1, {Arg::kList});
  if (!args) return args.status();
  HostListRecord* offers = args.list(1);
  HostListRecord* reps = nullptr;
  const int32_t reps_id = host_list_create(&reps, nullptr, 'G');
  if (reps_id == 0) return 1;
  const std::string name = drag_data_name(object);
  host_list_insert_sublist(offers, reps_id, 1, "REPS", 4);
  host_list_insert_char(reps, name.data(), static_cast<int32_t>(name.size()), 1);
  HostListRecord* ops = nullptr;
  const int32_t ops_id = host_list_create(&ops, nullptr, 'G');
  if (ops_id == 0) return 1;
  host_list_insert_sublist(offers, ops_id, 1, "OPS", 3);
  host_list_insert_char(ops, "MOVE", 4, 1);
  return 0;
}

// The last numbers of the addresses tell what was grabbed: a negative column is a class title, row
// 0 with a column is a column label, column 0 with a row is a row label. The matching branch
// stores the entry index in drag_state, sets the side flag for the validation and fills the list
// with class, first and last value.
int zell_get_drag_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 7,
                    {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList, Arg::kList, Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  TableRecord* table = model->current_table;
  if (table == nullptr) return 0;
  HostListRecord* list = method.args.list(3);
  HostListRecord* first_row = method.args.list(4);
  HostListRecord* first_column = method.args.list(5);
  HostListRecord* last_row = method.args.list(6);
  HostListRecord* last_column = method.args.list(7);
  // Every refusal says why: a viewer's drag that describes nothing is otherwise a silent -1.
  const auto refuse = [](const char* why) {
    ypmlog(msg584::kNoDragHere, std::string(why));
    return -1;
  };
  // In order: first row, last row, first column, last column.
  double a = 0, b = 0, c = 0, d = 0;
  if (!last_number(first_row, &a) || !last_number(last_row, &b) || !last_number(first_column, &c) ||
      !last_number(last_column, &d) || list == nullptr)
    return refuse("each of the four position lists (arguments 4 to 7) must end in a number");
  if (a < 0 || b < 0) return refuse("a row position is negative");
  if (ensure_table_axes(model, table, 1, method.call.context()) != 0) return -1;
  const int32_t rows = row_class_total(table);
  const int32_t columns = column_class_count(table);
  if (c >= 0) {
    if (!is_own_drag_data(object, method.args.text(1).value_or(std::string_view()))) return 0;
    if (a == 0 && b == 0 && c != 0 && d != 0) {
      if (columns == 0) return refuse("the table has no column classes");
      const int32_t depth = first_column->item_count;
      if (depth < 1 || depth > columns)
        return refuse("the column positions go deeper than the column classes");
      // The number of positions gives the level: with two row classes, one column position names
      // display position 2, the first column class.
      TableClassEntry* entry = displayed_entry(table, rows + depth - 1);
      model->drag_state = entry_index(table, entry);
      model->flags |= kDragColumns;
      if (fill_drag_data(model, list, first_column, last_column, entry, 2) != 0)
        return refuse("the column positions name no column label");
      return 0;
    }
    if (c == 0 && d == 0 && a != 0 && b != 0) {
      if (rows == 0) return refuse("the table has no row classes");
      const int32_t depth = first_row->item_count;
      TableClassEntry* entry = nullptr;
      ZellModelRecord* sub = nullptr;
      if (depth <= rows) {
        entry = displayed_entry(table, depth - 1);
      } else {
        // A path longer than the row classes leads into rows hung below them, by an expansion or
        // an explode. The entry then belongs to another table, so drag_state becomes -1 and no
        // drop target counts as the same class.
        const std::vector<int32_t> path = positions(first_row, false);
        TableRecord* owner = nullptr;
        entry = class_entry_at_position(table, 1, path.data(), depth, &owner, &sub);
      }
      if (entry == nullptr) return refuse("no class stands at the row positions given");
      model->drag_state = entry_index(table, entry);
      model->flags |= kDragRows;
      if (fill_drag_data(model, list, first_row, last_row, entry, 1) != 0)
        return refuse("the row positions name no row label");
      // The explode's name travels as a fourth item, so that the drop can be held to the same
      // explode and the move sent to it.
      if (sub != nullptr && sub->current_table != nullptr)
        host_list_set_named_char(list, sub->current_table->name, vzstrip(sub->current_table->name, 8),
                                 kExplodeItem, kExplodeItemLength);
      return 0;
    }
    // Reached for data cells, for the corner, and when first and last do not lie on the same side.
    return refuse(
        "give row labels (column positions ending in 0) or column labels (row positions ending in 0), "
        "or a class title (a negative column position)");
  }
  const std::vector<int32_t> path = positions(first_column, true);
  int axis = 0;
  TableClassEntry* entry = nullptr;
  if (label_class_at(table, path.data(), static_cast<int32_t>(path.size()), &axis, &entry) == nullptr ||
      entry == nullptr)
    return refuse("no class title stands at the label positions given");
  model->drag_state = entry_index(table, entry);
  if (find_class_in_table(table, entry->name, 8, nullptr, true) == nullptr)
    return refuse("the class of that title is not displayed");
  const ClassDescriptor* descriptor = entry->descriptor;
  // A title stands for no single value, so the first displayed one is given twice. That keeps the
  // list in the three-item form the validation requires.
  const int32_t v = entry->displayed_count > 0 ? entry->displayed_values[0] : 0;
  const int32_t length = vzstrip(value_text(descriptor, v), descriptor->value_width);
  host_list_insert_char(list, entry->name, 8, -1);
  host_list_insert_char(list, value_text(descriptor, v), length, -1);
  host_list_insert_char(list, value_text(descriptor, v), length, -1);
  model->flags |= (axis == 1 ? kDragRows : kDragColumns) | kDragClassTitle;
  return 0;
}

// Decides between the two moves by rewriting the list: a target of the same class on the same side
// gets its value appended (a value move), another class replaces the values (a class move). It
// also notes in the flags what zell_drop_data must know about the side and the direction.
int zell_validate_drop_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 6,
                    {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList, Arg::kResult});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  // Argument 6 gets a blank for an accepted drop and C for a refused one; a failure to store it is
  // merged into the status.
  auto answer = [&](int code) { return code | method.args.set_text(6, code == 0 ? " " : "C"); };
  HostListRecord* list = method.args.list(3);
  HostListRecord* row = method.args.list(4);
  HostListRecord* column = method.args.list(5);
  if (row == nullptr || column == nullptr || row->item_count == 0 || column->item_count == 0)
    return answer(1);
  TableRecord* table = model->current_table;
  if (table == nullptr) return 0;
  if (ensure_table_axes(model, table, 0, method.call.context()) != 0) return -1;
  if (!is_own_drag_data(object, method.args.text(1).value_or(std::string_view()))) return answer(0);
  double r = 0, k = 0;
  if (list == nullptr || list->item_count < 3 || !last_number(row, &r) || !last_number(column, &k))
    return answer(1);
  const std::string explode = explode_item(list);
  // A fourth item can be nothing but the explode name at this stage, since the target has not been
  // added yet.
  if (list->item_count == 4 && explode.empty()) {
    ypmlog(msg584::kDragExplodeMissing, "_VALIDATE_DROP_DATA_");
    return answer(-1);
  }
  if (r < 0) return -1;
  const int32_t rows = row_class_total(table);
  const int32_t columns = column_class_count(table);
  // These describe the start of one drag and are cleared when its target is settled, so that they
  // do not colour the next one. kDragCrosses and kDragPlaceBefore are left for zell_drop_data.
  const uint32_t kDragKinds = kDragRows | kDragColumns | kDragClassTitle;
  // A drop on a class title names no value, so it is a class move whatever was dragged.
  if (k < 0) {
    const std::vector<int32_t> path = positions(column, true);
    int axis = 0;
    TableClassEntry* target = nullptr;
    if (label_class_at(table, path.data(), static_cast<int32_t>(path.size()), &axis, &target) == nullptr ||
        target == nullptr)
      return answer(1);
    name_target_class(list, target);
    if (((model->flags & kDragColumns) != 0 && axis == 1) || ((model->flags & kDragRows) != 0 && axis == 2))
      model->flags |= kDragCrosses;
    model->flags &= ~kDragKinds;
    return 0;
  }
  int refused = 0;
  bool target_in_explode = false;
  if (r == 0 && k != 0) {
    const int32_t depth = column->item_count;
    TableClassEntry* target = nullptr;
    if (columns == 0)
      target = displayed_entry(table, table->displayed_count - 1);
    else if (depth >= 1 && depth <= columns)
      target = displayed_entry(table, rows + depth - 1);
    if (target == nullptr) {
      refused = 1;
    } else if (is_dragged(model, table, target) && (model->flags & kDragRows) == 0) {
      // Same class, same side. Otherwise the target's value is appended as the item that makes
      // zell_drop_data move values.
      if ((model->flags & kDragClassTitle) != 0) {
        ypmlog(msg146::kDropOntoItself);
        refused = 1;
      } else if (fill_drag_data(model, list, column, nullptr, target, 2) != 0) {
        refused = 1;
      }
    } else {
      // A class coming from the rows is bound for the columns. This also covers a table without
      // columns, where the last displayed class serves as target.
      if ((model->flags & kDragRows) != 0) model->flags |= kDragCrosses;
      name_target_class(list, target);
    }
    model->flags &= ~kDragKinds;
  } else if (r != 0 && k == 0) {
    const int32_t depth = row->item_count;
    TableClassEntry* target = nullptr;
    if (rows == 0) {
      target = table->displayed_count > 0 ? displayed_entry(table, 0) : nullptr;
      // With no row classes there is nothing to drop behind, so the first displayed class is the
      // target and the dragged one goes in front of it.
      model->flags |= kDragPlaceBefore;
    } else if (depth <= rows) {
      target = displayed_entry(table, depth - 1);
    } else {
      const std::vector<int32_t> path = positions(row, false);
      TableRecord* owner = nullptr;
      ZellModelRecord* sub = nullptr;
      target = class_entry_at_position(table, 1, path.data(), depth, &owner, &sub);
      const std::string sub_name = sub != nullptr && sub->current_table != nullptr
                                       ? host_trim(sub->current_table->name, 8)
                                       : std::string();
      target_in_explode = sub != nullptr;
      // Both ends must lie in the same explode, or both outside one. The dragged name is compared
      // as a prefix of the target's.
      if (target == nullptr || explode != sub_name.substr(0, explode.size()) ||
          (sub == nullptr) != explode.empty()) {
        ypmlog(msg584::kDragExplodeMismatch, "_VALIDATE_DROP_DATA_");
        return answer(-1);
      }
    }
    if (target == nullptr) {
      refused = 1;
    } else if (is_dragged(model, table, target) && (model->flags & kDragColumns) == 0) {
      if ((model->flags & kDragClassTitle) != 0) {
        ypmlog(msg146::kDropOntoItself);
        refused = 1;
      } else if (fill_drag_data(model, list, row, nullptr, target, 1) != 0) {
        refused = 1;
      }
    } else {
      if ((model->flags & kDragColumns) != 0) model->flags |= kDragCrosses;
      // The explode item is taken out while the values are replaced and put back by name, leaving
      // class, target, explode: three items, still a class move for zell_drop_data.
      if (list->item_count == 4) host_list_delete_item(list, 4);
      name_target_class(list, target);
      if (!explode.empty())
        host_list_set_named_char(list, explode.data(), static_cast<int32_t>(explode.size()), kExplodeItem,
                                 kExplodeItemLength);
    }
    model->flags &= ~kDragKinds;
  } else {
    // Both last numbers are 0 or both are not: the corner or a data cell, neither of which is a
    // place for a class or a value.
    refused = 1;
    model->flags &= ~kDragKinds;
  }
  // A drag out of an explode may end neither on the table's own labels nor on the other side.
  if (!explode.empty() && (!target_in_explode || (model->flags & kDragCrosses) != 0)) {
    ypmlog(msg584::kDragExplodeMismatch, "_VALIDATE_DROP_DATA_");
    return answer(-1);
  }
  return answer(refused);
}

// Reads the list as the validation left it: more than three items are a value move, fewer a class
// move. The moves are sent to the object by method name. A class that changes sides needs two
// calls, the move and then the new column class.
int zell_drop_data(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  ZellMethod method(context, object, 5, {Arg::kText, Arg::kText, Arg::kList, Arg::kList, Arg::kList});
  if (!method) return method.status();
  ZellModelRecord* model = method.model;
  if (model->current_table == nullptr) return 0;
  if (!is_own_drag_data(object, method.args.text(1).value_or(std::string_view()))) return 0;
  HostListRecord* list = method.args.list(3);
  if (list == nullptr) return -1;
  std::string explode = explode_item(list);
  if (explode.size() > 8) explode.resize(8);
  // A single blank stands for no explode; the move methods trim it to nothing and work on the
  // object's own table.
  if (explode.empty()) explode = " ";
  const bool with_explode = explode != " ";
  if (list->item_count > 3) {
    const std::string_view name = item_text(list, 1), first = item_text(list, 2), last = item_text(list, 3);
    // With an explode name in fourth place the appended target value is the fifth item.
    const std::string_view target = item_text(list, with_explode ? 5 : 4);
    if (name.empty() || target.empty()) return -1;
    std::vector<HostCallArgument> move = {HostCallArgument::str(std::string(name)),
                                          HostCallArgument::str(std::string(first)),
                                          HostCallArgument::str(std::string(last)),
                                          HostCallArgument::str(std::string(target)),
                                          HostCallArgument::str("A"),
                                          HostCallArgument::str(explode)};
    host_call_method(object, "_MOVE_CLASS_VALUE_", move);
    return 0;
  }
  if (list->item_count < 2) return -1;
  std::string direction = "A";
  // Used up by this drop, so that the next one goes behind its target again.
  if ((model->flags & kDragPlaceBefore) != 0) {
    direction = "B";
    model->flags &= ~kDragPlaceBefore;
  }
  const std::string dragged = host_trim(item_text(list, 1));
  const std::string target = host_trim(item_text(list, 2));
  if (dragged.empty() || target.empty()) return -1;
  const bool crosses = (model->flags & kDragCrosses) != 0;
  std::string column_class;
  // The move leaves the number of row classes alone, so the class that shall head the columns is
  // worked out here, from the layout before the move.
  if (crosses) {
    std::vector<HostCallArgument> get = {HostCallArgument::str(std::string(200, ' '))};
    host_call_method(object, "_GET_COLUMN_CLASS_", get);
    const std::string current = host_trim(get[0].text);
    column_class = current;
    TableRecord* table = model->current_table;
    // The class heading the columns is leaving them, so the next one takes over. From A B on the
    // rows and C D on the columns, dragging C behind A makes D the column class: A C B, then D. If
    // none follows, no columns remain.
    if (strcasecmp(current.c_str(), dragged.c_str()) == 0) {
      int32_t p = -1;
      find_class_in_table(table, dragged.data(), static_cast<int32_t>(dragged.size()), &p, true);
      column_class = p >= 0 && p + 1 < table->displayed_count
                         ? host_trim(displayed_entry(table, p + 1)->name, 8)
                         : std::string("_NONE_");
    } else if (current == "_NONE_") {
      // The table had no columns; the dragged class becomes the first.
      column_class = dragged;
    }
  }
  std::vector<HostCallArgument> move = {HostCallArgument::str(dragged), HostCallArgument::str(target),
                                        HostCallArgument::str(direction), HostCallArgument::str(explode)};
  host_call_method(object, "_MOVE_CLASS_VAR_", move);
  if (crosses) {
    // Sent after the move, because the boundary is set by naming a class in the new order.
    std::vector<HostCallArgument> set = {HostCallArgument::str(column_class)};
    host_call_method(object, "_SET_COLUMN_CLASS_", set);
    model->flags &= ~kDragCrosses;
  }
  return 0;
}

// Checks the arguments and that the object has a model; it changes nothing, as the drop has
// already done the work.
int zell_drag_done(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodCall call(context, object);
  MethodArguments args(call.context(), object, 4, {Arg::kText, Arg::kText, Arg::kList, Arg::kText});
  if (!args) return args.status();
  return call.model() == nullptr ? -1 : 0;
}

}  // namespace voq::cube

// The ZELL Model's method table: the one list of its 162 methods. The host's name table and the
// method vector are both built from it (voq::bind_class); a method whose family is not built yet
// answers with message 584/900 naming the method and fails.
#include "cube/object/method_table.h"

#include <string>

#include "cube/computed/computed_program.h"
#include "cube/table/tables.h"
#include "voqhost/messages.h"
#include "voqhost/program_runtime.h"

namespace voq::cube {

// Binds each slot number of the ZELL Model to a host name and a routine, wrapped in the guards
// that routine needs. A call goes from the table entry through its wrappers to a zell_ routine,
// and the status comes back the same way. The settled layer refuses a call while the model's
// computed-value program runs, and two outer layers mark drill rows or waiting explodes for
// remaking once the routine has returned. Routines share one signature, so they can be passed as
// template arguments, and an entry's position must equal its slot number because refusals look up
// the name by index.
int zell_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Runs behind settled in slot 1: ending the model releases its tables, database and pool, which
// the caller of a running program may still be walking. It has no after-call layer, as those work
// on the object once the routine has returned, and by then the record is gone.
int zell_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Replaces the database and with it the class descriptors, so pointers to descriptors, value
// buffers or tables taken before the call must not be used after it. Slot 2 is therefore refused
// during a program run.
int zell_set_zell_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_summary_zell(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Adding a value reaches past the class descriptor: every table holding the class gains the value
// and its cells. That is why slot 53 is both refused during a program run and followed by marking
// the drill rows stale.
int zell_add_computed_value(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_computed_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Mirrors the adding routine and carries the same two layers in slot 99, since cells disappear
// from the tables and drill figures may have been made with the deleted value.
int zell_delete_computed_value(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_comp_cell_address(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Makes the current table that many other methods require; without one they fail with message
// 146/396 naming _MAKE_TABLE_. Slot 3 is guarded by settled because making a table can change what
// a running program's caller walks.
int zell_make_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_delete_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_column_extent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_column_info(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Stays callable while the program runs, since its entry has no settled layer. Changes made here
// must keep it from ending, replacing or reshaping the table, or slot 7 needs that layer.
int zell_get_data(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_row_extent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_row_info(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_clear_soft_resizes(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Bound without settled and without a stale mark, as is the column routine below. That holds only
// while the change leaves the table's shape and the figures of the drill rows alone.
int zell_set_row_info(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_column_info(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// The multiplier starts at 1.0 and drill figures are made with it, so slot 34 marks them stale. It
// has no settled layer: the table's rows and columns stay in place, only the figures differ.
int zell_set_multiplier(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_multiplier(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_cell_text(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_table_exist(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Attaching and detaching must keep viewers and viewer_count in step, because inform_viewers sends
// to the ids counted there.
int zell_attach_viewer(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_detach_viewer(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_format(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Treated like the multiplier: slot 45 marks drill rows stale but is not refused during a program
// run, as a format changes how figures are shown and not which cells exist.
int zell_set_format(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_address(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_label_extent(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_label_info(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_row_size(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_column_size(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_remove_row_size(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_remove_column_size(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_hierarchies(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_from_address(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_unique_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_combinations(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_row_justification(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_column_justification(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_row_justification(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_column_justification(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Serves 62 slots: 67 to 86, 108 to 139, 145, 146 and 151 to 158. Their entries hold the very same
// function pointer, so the routine must learn from the call itself whether it gets or sets, and
// for which attribute and target. A new attribute method needs handling inside this routine as
// well as a table entry.
int zell_display_attribute(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Ranges belong to a pair of analysis variable and statistic, kept on the _ANLSYS_ descriptor at v
// x stats_count + s: with 3 statistics, variable 2 and statistic 1 use word 7. The low bound is
// exclusive and the high one inclusive, so with ranges 0 to 10 and 10 to 20 the value 10 takes the
// first.
int zell_set_range(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_range(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_total_display(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_total_display(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_table_definition(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_creation_date(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_description(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_zell_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_dataset(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Writing is one of the actions that run the computed-value program, and slot 52 has no settled
// layer of its own. The methods that would reshape the table are the ones refused while it runs.
int zell_write(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Hiding needs settled but no mark for waiting explodes, because taking a row away cannot supply
// the row that a saved explode waits for.
int zell_hide_row(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_hide_column(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Differs from the column routine below: slot 149 also marks waiting explodes stale, since a saved
// explode waits for a row and this call may bring that row back. A column coming back has no such
// effect, so slot 150 has settled alone.
int zell_unhide_row(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_unhide_column(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_hidden(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Moving a value changes the layout that drill rows were made from, so slot 13 stacks both layers:
// settled inside, the stale mark outside.
int zell_move_class_value(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_move_class_var(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Fills two slots, 14 (_GET_DRAG_REPS_) and 15 (_GET_DROP_REPS_), so a change made for dragging
// changes the answer for dropping too.
int zell_get_drag_reps(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_drag_data(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Validation is bound as a plain query while the drop itself, slot 18, is guarded and marks drill
// rows stale. Keep changes to the model out of this routine, as nothing here would refuse them
// during a program run or mark the drill rows afterwards.
int zell_validate_drop_data(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_drop_data(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_drag_done(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_restore_attributes(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// The detail dataset is among the settings that drill figures come from, so slot 144 marks them
// stale after the change.
int zell_set_detail_dataset(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_detail_dataset(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Adds drill rows and so reshapes the table, which needs settled. Slot 65 does not mark the
// existing drill rows stale, because no setting they were made from changes.
int zell_expand(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_explode(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Removing an explode, like collapsing an expansion, may show a row again. Slots 141 and 66
// therefore mark waiting explodes stale, where slots 140 and 65 do not.
int zell_implode(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_change_explode_position(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_collapse(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

// Class placement (class_placement.cpp) and class values (class_values.cpp).
int zell_set_column_class(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_column_class(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Guarded by settled in slot 23 but without a stale mark, unlike the class order and subset
// routines below, whose changes decide which values appear and in what order.
int zell_set_split_character(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_split_character(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_class_order(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_order(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_subset_list(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_subset_list(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_number_of_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Slot 30 carries both layers: a page change alters which part of the data the table shows, and
// drill figures made for the earlier page would no longer match.
int zell_pageby(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_displayed_class_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_vars(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_displayed_class_vars(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_display_status(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_class_display_status(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_displayed_class_values(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_perm_subset_list(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_class_label(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Labels are text and no drill figure is computed from them, so slot 61 has settled without a
// stale mark; the total label in slot 63 is treated the same way.
int zell_set_class_label(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_get_total_label(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_total_label(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
// Although its name is close to the label routines, slot 90 also marks drill rows stale, because
// drill rows are tied to class values.
int zell_set_class_value(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

namespace {

// Slot 94 fails at once, without a message and without looking at the object.
int always_fails(CallContext*, HostObject*, uintptr_t, uintptr_t) {
  // The same failure status as a refused or badly opened method gives. The entry has to exist even
  // so: without it _SET_ROW_SIZE_ and everything after it would move down one index, and refusals
  // would name the wrong method.
  return -1;
}

// A method that ends, replaces or reshapes the model's table or database. While the model's
// computed-value program runs (the model draws, writes or computes a cell), the method is refused
// as _SET_SOURCE_ is: what the program's caller walks stays in place under it.
template <MethodRoutine Routine, int32_t Slot>
int settled(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // Asked before the routine is entered, so a refused call has changed nothing in the table or
  // database. Testing inside the routine would risk finding out after part of the work was done.
  if (model_runs_its_program(object)) {
    // Uses Slot as an index into the table and not as a search key. The number in the wrapper must
    // repeat the entry's own: settled<&zell_drop_data, 18> reports _DROP_DATA_, while a mistyped
    // 17 would compile and report _VALIDATE_DROP_DATA_.
    ypmlog(msg158::kObjectLocked, std::string(kZellMethods[Slot].name));
    return -1;
  }
  // Goes through the same bounded layer as the unguarded entries, so settled adds nothing but the
  // check and the routine's status passes back unchanged.
  return voq::bounded<Routine>(context, object, p1, p2);
}

// A method that may change a setting the figures of drill rows (expansions, explodes) were made
// from: afterwards the model's tables make them again before they are next shown.
template <MethodRoutine Routine>
int marks_drill_stale(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // Routine may itself be a wrapper. Slot 13 runs marks_drill_stale, then settled, then bounded,
  // then zell_move_class_value, and the innermost status comes back through all of them.
  const int status = Routine(context, object, p1, p2);
  // Comes after the routine so that the mark applies to the state the routine leaves behind. The
  // status is not looked at: a method that returns -1 marks the drill rows too, which covers a
  // setting changed before the failure at the price of remaking rows that may still be right.
  mark_drill_state_stale(object);
  refresh_layout_items(object);
  // Hands back the routine's own status; the two calls before it cannot turn a success into a
  // failure or hide one.
  return status;
}

// A method that may show a row again without changing a setting: a saved explode waiting for the row
// is made when the table is next shown.
template <MethodRoutine Routine>
int shows_rows_again(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // The rows must be back before waiting explodes are marked, so the routine runs first. Slots 66,
  // 141 and 149 use this wrapper, each with settled inside it.
  const int status = Routine(context, object, p1, p2);
  // Lighter than the mark for a changed setting: it concerns the explodes still waiting for a row,
  // and there is no layout refresh. As there, it runs whatever the status was.
  mark_waiting_explodes_stale(object);
  return status;
}

}  // namespace

// Position, first field and the number given to settled must agree in every entry; the compiler
// checks none of this. Too many entries fail to compile, but too few leave empty ones at the end
// without an error. Choose wrappers by effect: bounded alone for a query, settled when the table
// or database may be reshaped, marks_drill_stale when drill figures depend on the setting,
// shows_rows_again when a row may return. Slots 34, 45 and 102 mark drill rows stale without
// settled. The header's extern declaration gives this const array external linkage.
const MethodEntry kZellMethods[kZellSlotCount] = {
    {0, "_INIT_", &voq::bounded<&zell_init>},
    {1, "_TERM_", &settled<&zell_term, 1>},
    {2, "_SET_ZELL_TABLE_", &settled<&zell_set_zell_table, 2>},
    {3, "_MAKE_TABLE_", &settled<&zell_make_table, 3>},
    {4, "_DELETE_TABLE_", &settled<&zell_delete_table, 4>},
    {5, "_GET_COLUMN_EXTENT_", &voq::bounded<&zell_get_column_extent>},
    {6, "_GET_COLUMN_INFO_", &voq::bounded<&zell_get_column_info>},
    {7, "_GET_DATA_", &voq::bounded<&zell_get_data>},
    {8, "_GET_ROW_EXTENT_", &voq::bounded<&zell_get_row_extent>},
    {9, "_GET_ROW_INFO_", &voq::bounded<&zell_get_row_info>},
    {10, "_CLEAR_SOFT_RESIZES_", &voq::bounded<&zell_clear_soft_resizes>},
    {11, "_SET_ROW_INFO_", &voq::bounded<&zell_set_row_info>},
    {12, "_SET_COLUMN_INFO_", &voq::bounded<&zell_set_column_info>},
    {13, "_MOVE_CLASS_VALUE_", &marks_drill_stale<&settled<&zell_move_class_value, 13>>},
    {14, "_GET_DRAG_REPS_", &voq::bounded<&zell_get_drag_reps>},
    {15, "_GET_DROP_REPS_", &voq::bounded<&zell_get_drag_reps>},
    {16, "_GET_DRAG_DATA_", &voq::bounded<&zell_get_drag_data>},
    {17, "_VALIDATE_DROP_DATA_", &voq::bounded<&zell_validate_drop_data>},
    {18, "_DROP_DATA_", &marks_drill_stale<&settled<&zell_drop_data, 18>>},
    {19, "_DRAG_DONE_", &voq::bounded<&zell_drag_done>},
    {20, "_MOVE_CLASS_VAR_", &marks_drill_stale<&settled<&zell_move_class_var, 20>>},
    {21, "_SET_COLUMN_CLASS_", &marks_drill_stale<&settled<&zell_set_column_class, 21>>},
    {22, "_GET_COLUMN_CLASS_", &voq::bounded<&zell_get_column_class>},
    {23, "_SET_SPLIT_CHARACTER_", &settled<&zell_set_split_character, 23>},
    {24, "_GET_SPLIT_CHARACTER_", &voq::bounded<&zell_get_split_character>},
    {25, "_SET_CLASS_ORDER_", &marks_drill_stale<&settled<&zell_set_class_order, 25>>},
    {26, "_GET_CLASS_ORDER_", &voq::bounded<&zell_get_class_order>},
    {27, "_SET_SUBSET_LIST_", &marks_drill_stale<&settled<&zell_set_subset_list, 27>>},
    {28, "_GET_SUBSET_LIST_", &voq::bounded<&zell_get_subset_list>},
    {29, "_GET_NUMBER_OF_VALUES_", &voq::bounded<&zell_get_number_of_values>},
    {30, "_PAGEBY_", &marks_drill_stale<&settled<&zell_pageby, 30>>},
    {31, "_GET_DISPLAYED_CLASS_VALUES_", &voq::bounded<&zell_get_displayed_class_values>},
    {32, "_GET_CLASS_VARS_", &voq::bounded<&zell_get_class_vars>},
    {33, "_GET_DISPLAYED_CLASS_VARS_", &voq::bounded<&zell_get_displayed_class_vars>},
    {34, "_SET_MULTIPLIER_", &marks_drill_stale<&voq::bounded<&zell_set_multiplier>>},
    {35, "_GET_MULTIPLIER_", &voq::bounded<&zell_get_multiplier>},
    {36, "_GET_CELL_TEXT_", &voq::bounded<&zell_get_cell_text>},
    {37, "_GET_CLASS_VALUES_", &voq::bounded<&zell_get_class_values>},
    {38, "_TABLE_EXIST_", &voq::bounded<&zell_table_exist>},
    {39, "_GET_HIERARCHIES_", &voq::bounded<&zell_get_hierarchies>},
    {40, "_GET_CLASS_FROM_ADDRESS_", &voq::bounded<&zell_get_class_from_address>},
    {41, "_ATTACH_VIEWER_", &voq::bounded<&zell_attach_viewer>},
    {42, "_DETACH_VIEWER_", &voq::bounded<&zell_detach_viewer>},
    {43, "_SET_TABLE_", &settled<&zell_set_table, 43>},
    {44, "_GET_FORMAT_", &voq::bounded<&zell_get_format>},
    {45, "_SET_FORMAT_", &marks_drill_stale<&voq::bounded<&zell_set_format>>},
    {46, "_GET_CLASS_DISPLAY_STATUS_", &voq::bounded<&zell_get_class_display_status>},
    {47, "_SET_CLASS_DISPLAY_STATUS_", &marks_drill_stale<&settled<&zell_set_class_display_status, 47>>},
    {48, "_SET_DISPLAYED_CLASS_VALUES_", &marks_drill_stale<&settled<&zell_set_displayed_class_values, 48>>},
    {49, "_GET_CLASS_ADDRESS_", &voq::bounded<&zell_get_class_address>},
    {50, "_RESTORE_ATTRIBUTES_", &settled<&zell_restore_attributes, 50>},
    {51, "_GET_PERM_SUBSET_LIST_", &voq::bounded<&zell_get_perm_subset_list>},
    {52, "_WRITE_", &voq::bounded<&zell_write>},
    {53, "_ADD_COMPUTED_VALUE_", &marks_drill_stale<&settled<&zell_add_computed_value, 53>>},
    {54, "_GET_COMPUTED_VALUES_", &voq::bounded<&zell_get_computed_values>},
    {55, "_GET_VALUES_", &voq::bounded<&zell_get_values>},
    {56, "_GET_TABLE_", &voq::bounded<&zell_get_table>},
    {57, "_GET_TABLE_DEFINITION_", &voq::bounded<&zell_get_table_definition>},
    {58, "_GET_LABEL_EXTENT_", &voq::bounded<&zell_get_label_extent>},
    {59, "_GET_LABEL_INFO_", &voq::bounded<&zell_get_label_info>},
    {60, "_GET_CLASS_LABEL_", &voq::bounded<&zell_get_class_label>},
    {61, "_SET_CLASS_LABEL_", &settled<&zell_set_class_label, 61>},
    {62, "_GET_TOTAL_LABEL_", &voq::bounded<&zell_get_total_label>},
    {63, "_SET_TOTAL_LABEL_", &settled<&zell_set_total_label, 63>},
    {64, "_GET_UNIQUE_VALUES_", &voq::bounded<&zell_get_unique_values>},
    {65, "_EXPAND_", &settled<&zell_expand, 65>},
    {66, "_COLLAPSE_", &shows_rows_again<&settled<&zell_collapse, 66>>},
    {67, "_GET_LBLCL_FONT_", &voq::bounded<&zell_display_attribute>},
    {68, "_GET_LBLCL_COLOR_", &voq::bounded<&zell_display_attribute>},
    {69, "_GET_LBLCL_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {70, "_GET_LBLCL_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {71, "_SET_LBLCL_FONT_", &voq::bounded<&zell_display_attribute>},
    {72, "_SET_LBLCL_COLOR_", &voq::bounded<&zell_display_attribute>},
    {73, "_SET_LBLCL_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {74, "_SET_LBLCL_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {75, "_GET_CLASS_FONT_", &voq::bounded<&zell_display_attribute>},
    {76, "_GET_CLASS_COLOR_", &voq::bounded<&zell_display_attribute>},
    {77, "_GET_CLASS_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {78, "_GET_CLASS_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {79, "_GET_CLASS_FORMAT_", &voq::bounded<&zell_display_attribute>},
    {80, "_SET_CLASS_FONT_", &voq::bounded<&zell_display_attribute>},
    {81, "_SET_CLASS_COLOR_", &voq::bounded<&zell_display_attribute>},
    {82, "_SET_CLASS_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {83, "_SET_CLASS_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {84, "_SET_CLASS_FORMAT_", &voq::bounded<&zell_display_attribute>},
    {85, "_GET_CELL_COLOR_", &voq::bounded<&zell_display_attribute>},
    {86, "_SET_CELL_COLOR_", &voq::bounded<&zell_display_attribute>},
    {87, "_GET_COMP_CELL_ADDRESS_", &voq::bounded<&zell_get_comp_cell_address>},
    {88, "_GET_CREATION_DATE_", &voq::bounded<&zell_get_creation_date>},
    {89, "_GET_CLASS_COMBINATIONS_", &voq::bounded<&zell_get_class_combinations>},
    {90, "_SET_CLASS_VALUE_", &marks_drill_stale<&settled<&zell_set_class_value, 90>>},
    {91, "_GET_DESCRIPTION_", &voq::bounded<&zell_get_description>},
    {92, "_SET_RANGE_", &settled<&zell_set_range, 92>},
    {93, "_GET_RANGE_", &voq::bounded<&zell_get_range>},
    {94, "_NOT_AVAILABLE_", &always_fails},
    {95, "_SET_ROW_SIZE_", &voq::bounded<&zell_set_row_size>},
    {96, "_SET_COLUMN_SIZE_", &voq::bounded<&zell_set_column_size>},
    {97, "_REMOVE_ROW_SIZE_", &voq::bounded<&zell_remove_row_size>},
    {98, "_REMOVE_COLUMN_SIZE_", &voq::bounded<&zell_remove_column_size>},
    {99, "_DELETE_COMPUTED_VALUE_", &marks_drill_stale<&settled<&zell_delete_computed_value, 99>>},
    {100, "_GET_ZELL_TABLE_", &voq::bounded<&zell_get_zell_table>},
    {101, "_GET_DATASET_", &voq::bounded<&zell_get_dataset>},
    {102, "_SET_SOURCE_", &marks_drill_stale<&voq::bounded<&zell_set_source>>},
    {103, "_SUMMARY_ZELL_", &settled<&zell_summary_zell, 103>},
    {104, "_GET_ROW_JUSTIFICATION_", &voq::bounded<&zell_get_row_justification>},
    {105, "_GET_COLUMN_JUSTIFICATION_", &voq::bounded<&zell_get_column_justification>},
    {106, "_SET_ROW_JUSTIFICATION_", &voq::bounded<&zell_set_row_justification>},
    {107, "_SET_COLUMN_JUSTIFICATION_", &voq::bounded<&zell_set_column_justification>},
    {108, "_GET_TITLE_FONT_", &voq::bounded<&zell_display_attribute>},
    {109, "_GET_TITLE_COLOR_", &voq::bounded<&zell_display_attribute>},
    {110, "_GET_TITLE_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {111, "_GET_TITLE_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {112, "_SET_TITLE_FONT_", &voq::bounded<&zell_display_attribute>},
    {113, "_SET_TITLE_COLOR_", &voq::bounded<&zell_display_attribute>},
    {114, "_SET_TITLE_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {115, "_SET_TITLE_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {116, "_GET_CELL_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {117, "_GET_CELL_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {118, "_GET_CELL_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {119, "_SET_CELL_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {120, "_SET_CELL_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {121, "_SET_CELL_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {122, "_GET_CLASS_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {123, "_GET_CLASS_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {124, "_GET_CLASS_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {125, "_SET_CLASS_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {126, "_SET_CLASS_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {127, "_SET_CLASS_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {128, "_GET_LBLCL_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {129, "_GET_LBLCL_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {130, "_GET_LBLCL_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {131, "_SET_LBLCL_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {132, "_SET_LBLCL_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {133, "_SET_LBLCL_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {134, "_GET_TITLE_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {135, "_GET_TITLE_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {136, "_GET_TITLE_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {137, "_SET_TITLE_BORDER_COLOR_", &voq::bounded<&zell_display_attribute>},
    {138, "_SET_TITLE_BORDER_STYLE_", &voq::bounded<&zell_display_attribute>},
    {139, "_SET_TITLE_BORDER_WIDTH_", &voq::bounded<&zell_display_attribute>},
    {140, "_EXPLODE_", &settled<&zell_explode, 140>},
    {141, "_IMPLODE_", &shows_rows_again<&settled<&zell_implode, 141>>},
    {142, "_GET_HIDDEN_", &voq::bounded<&zell_get_hidden>},
    {143, "_GET_DETAIL_DATASET_", &voq::bounded<&zell_get_detail_dataset>},
    {144, "_SET_DETAIL_DATASET_", &marks_drill_stale<&settled<&zell_set_detail_dataset, 144>>},
    {145, "_GET_CLASS_JUSTIFICATION_", &voq::bounded<&zell_display_attribute>},
    {146, "_SET_CLASS_JUSTIFICATION_", &voq::bounded<&zell_display_attribute>},
    {147, "_HIDE_ROW_", &settled<&zell_hide_row, 147>},
    {148, "_HIDE_COLUMN_", &settled<&zell_hide_column, 148>},
    {149, "_UNHIDE_ROW_", &shows_rows_again<&settled<&zell_unhide_row, 149>>},
    {150, "_UNHIDE_COLUMN_", &settled<&zell_unhide_column, 150>},
    {151, "_GET_CELL_FONT_", &voq::bounded<&zell_display_attribute>},
    {152, "_SET_CELL_FONT_", &voq::bounded<&zell_display_attribute>},
    {153, "_GET_CELL_FORMAT_", &voq::bounded<&zell_display_attribute>},
    {154, "_SET_CELL_FORMAT_", &voq::bounded<&zell_display_attribute>},
    {155, "_GET_CELL_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {156, "_SET_CELL_BACKGROUND_COLOR_", &voq::bounded<&zell_display_attribute>},
    {157, "_GET_CELL_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {158, "_SET_CELL_PATTERN_", &voq::bounded<&zell_display_attribute>},
    {159, "_GET_TOTAL_DISPLAY_", &voq::bounded<&zell_get_total_display>},
    {160, "_SET_TOTAL_DISPLAY_", &settled<&zell_set_total_display, 160>},
    {161, "_CHANGE_EXPLODE_POSITION_", &settled<&zell_change_explode_position, 161>},
};

// Static storage and constant initialisation make the array ready before kZellClass is built and
// keep it alive for the whole run, so the identity may refer to it without a copy. Class
// descriptors keep the id of their attribute list within GLOBAL_CLASS_ATTRIBUTES, so that name
// must stay in step with the code that looks it up.
constexpr std::string_view kZellSublists[] = {"GLOBAL_CLASS_ATTRIBUTES", "TABLES"};
// The fields are positional: class name, module, the host's program class, then the starting
// sublists. Swapping two of the strings could still compile, so check the order against
// ClassIdentity when changing it.
const ClassIdentity kZellClass = {kZellClassName, "VOQOCUBE", kHostProgramClassName, kZellSublists};

}  // namespace voq::cube

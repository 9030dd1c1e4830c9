// The method routines of the Consolidation Model, by family. Each family file opens with the state
// it owns; method_table.cpp binds them to their slots.
#pragma once

#include <cstdint>

#include "voqhost/objects.h"

namespace voq::model {

// Declares the routines behind the model's method table, which all share one signature so that a
// single function pointer type can hold them. The macro writes that signature once; the
// definitions are written out by hand and must match it, because in C++ a different parameter list
// declares another overload and leaves the declared routine undefined at link time. The flag and
// export routines leave p1 and p2 unnamed and read their arguments from the object through an
// argument list. They return 0 on success, and otherwise -1 or the status of the argument check.
// The display-attribute slots instead go through a template that carries a slot number.
#define VOQ_MODEL_METHOD(name) int name(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2)

// lifecycle.cpp
VOQ_MODEL_METHOD(model_init);
VOQ_MODEL_METHOD(model_term);
VOQ_MODEL_METHOD(not_available);
VOQ_MODEL_METHOD(empty_method);

// attach.cpp
VOQ_MODEL_METHOD(set_table);
VOQ_MODEL_METHOD(get_table);

// fdb_info.cpp
VOQ_MODEL_METHOD(get_fdb_type);
VOQ_MODEL_METHOD(get_creation_date);
VOQ_MODEL_METHOD(get_description);
VOQ_MODEL_METHOD(set_description);
VOQ_MODEL_METHOD(set_passwords);
VOQ_MODEL_METHOD(set_fdb_description);

// dimension_queries.cpp
VOQ_MODEL_METHOD(get_subset_list);
VOQ_MODEL_METHOD(get_perm_subset_list);
VOQ_MODEL_METHOD(get_number_of_levels);
VOQ_MODEL_METHOD(get_number_of_values);
VOQ_MODEL_METHOD(get_dim_values);
VOQ_MODEL_METHOD(get_displayed_dim_values);
VOQ_MODEL_METHOD(get_computed_values);
VOQ_MODEL_METHOD(get_summary_lines);
VOQ_MODEL_METHOD(get_numrows);
VOQ_MODEL_METHOD(get_values);
VOQ_MODEL_METHOD(get_dim_value_level);
VOQ_MODEL_METHOD(get_dim_value_id);
VOQ_MODEL_METHOD(get_dim_id_desc);
VOQ_MODEL_METHOD(is_computed);
VOQ_MODEL_METHOD(get_dim_order);
VOQ_MODEL_METHOD(get_dim_precedence);

// dimension_expansion.cpp
VOQ_MODEL_METHOD(expand_level);
VOQ_MODEL_METHOD(collapse_level);
VOQ_MODEL_METHOD(set_subset_list);
VOQ_MODEL_METHOD(set_displayed_dim_values);
VOQ_MODEL_METHOD(is_expandable);
VOQ_MODEL_METHOD(is_expanded);

// hierarchy_navigation.cpp
VOQ_MODEL_METHOD(get_dim_value_descendants);
VOQ_MODEL_METHOD(get_dim_value_leaves);
VOQ_MODEL_METHOD(get_dim_value_ancestors);
VOQ_MODEL_METHOD(get_dim_value_siblings);
VOQ_MODEL_METHOD(step_dim_value);

// computed_members.cpp
VOQ_MODEL_METHOD(add_computed_value);
VOQ_MODEL_METHOD(add_summary_line);
VOQ_MODEL_METHOD(add_computed_member);
VOQ_MODEL_METHOD(delete_computed_value);
VOQ_MODEL_METHOD(delete_summary_line);

// dimension_axes.cpp
VOQ_MODEL_METHOD(set_column_dim);
VOQ_MODEL_METHOD(get_column_dim);
VOQ_MODEL_METHOD(set_dim_order);
VOQ_MODEL_METHOD(get_dimensions);
VOQ_MODEL_METHOD(get_dimension_names);
VOQ_MODEL_METHOD(move_dim_var);
VOQ_MODEL_METHOD(set_dim_precedence);

// dimension_display.cpp
VOQ_MODEL_METHOD(get_dim_display_status);
VOQ_MODEL_METHOD(set_dim_display_status);
VOQ_MODEL_METHOD(set_split_character);
VOQ_MODEL_METHOD(get_split_character);
VOQ_MODEL_METHOD(set_fill_character);
VOQ_MODEL_METHOD(get_fill_character);
VOQ_MODEL_METHOD(protect_labels);
VOQ_MODEL_METHOD(protect_data);
VOQ_MODEL_METHOD(get_dim_label);
VOQ_MODEL_METHOD(set_dim_label);
VOQ_MODEL_METHOD(get_row_justification);
VOQ_MODEL_METHOD(set_row_justification);
VOQ_MODEL_METHOD(get_column_justification);
VOQ_MODEL_METHOD(set_column_justification);

// dimension_types.cpp
VOQ_MODEL_METHOD(get_account_dimension);
VOQ_MODEL_METHOD(get_type_t_dimension);
VOQ_MODEL_METHOD(get_type_o_dimension);
VOQ_MODEL_METHOD(get_type_c_dimension);
VOQ_MODEL_METHOD(get_time_dimension);
VOQ_MODEL_METHOD(get_type_s_dimension);
VOQ_MODEL_METHOD(get_type_j_dimension);
VOQ_MODEL_METHOD(set_dim_value);
VOQ_MODEL_METHOD(get_account_type);
VOQ_MODEL_METHOD(get_accounts_of_type);

// table_headers.cpp
VOQ_MODEL_METHOD(hide_row);
VOQ_MODEL_METHOD(hide_column);
VOQ_MODEL_METHOD(unhide_rows);
VOQ_MODEL_METHOD(unhide_columns);
VOQ_MODEL_METHOD(get_axis_headers);
VOQ_MODEL_METHOD(get_dim_from_address);
VOQ_MODEL_METHOD(get_address_from_dim);
VOQ_MODEL_METHOD(get_spreadsheet_from_dim);
VOQ_MODEL_METHOD(get_dim_from_spreadsheet);

// grid_index.cpp
VOQ_MODEL_METHOD(clear_soft_resizes);

// cell_text.cpp
VOQ_MODEL_METHOD(get_cell_text);

// compute_link.cpp
VOQ_MODEL_METHOD(set_compute_class);
VOQ_MODEL_METHOD(get_compute_class);
VOQ_MODEL_METHOD(update_viewers);

// table_settings.cpp
VOQ_MODEL_METHOD(set_format);
VOQ_MODEL_METHOD(get_format);
VOQ_MODEL_METHOD(set_multiplier);
VOQ_MODEL_METHOD(get_multiplier);
VOQ_MODEL_METHOD(set_range);
VOQ_MODEL_METHOD(get_range);

// model_flags.cpp
VOQ_MODEL_METHOD(get_model_attributes);
// Takes one text of attribute words and changes only the bits whose words occur in it; a text with
// none of the known words is refused with -1.
VOQ_MODEL_METHOD(set_model_attributes);
// Takes 0 or 1 as an integer argument; another value is logged and refused, and the bit keeps its
// state.
VOQ_MODEL_METHOD(set_template_new);
VOQ_MODEL_METHOD(get_template_new);
VOQ_MODEL_METHOD(set_template_changed);
VOQ_MODEL_METHOD(get_template_changed);
// Takes the flag name first and the value second. Clearing the flag also refreshes the table
// layout, while setting it changes only the bit.
VOQ_MODEL_METHOD(set_flag);
// The flag name is argument 1, so the answer, 1 or 0, comes back in argument 2.
VOQ_MODEL_METHOD(get_flag);

// viewer_blocks.cpp
VOQ_MODEL_METHOD(get_column_info);
VOQ_MODEL_METHOD(get_row_info);
VOQ_MODEL_METHOD(get_corner_info);
VOQ_MODEL_METHOD(get_data);
VOQ_MODEL_METHOD(set_data);

// viewer_attachment.cpp
VOQ_MODEL_METHOD(attach_viewer);
VOQ_MODEL_METHOD(detach_viewer);
VOQ_MODEL_METHOD(get_viewers);
VOQ_MODEL_METHOD(get_column_header_info);
VOQ_MODEL_METHOD(get_row_header_info);
VOQ_MODEL_METHOD(get_label_header_info);
VOQ_MODEL_METHOD(get_cell_attributes);

// sizes.cpp
VOQ_MODEL_METHOD(set_row_info);
VOQ_MODEL_METHOD(set_column_info);
VOQ_MODEL_METHOD(resize_column);
VOQ_MODEL_METHOD(resize_row);
VOQ_MODEL_METHOD(resize_column_dim);
VOQ_MODEL_METHOD(resize_row_dim);
VOQ_MODEL_METHOD(clear_all_resizes);
VOQ_MODEL_METHOD(hold_soft_resizes);
VOQ_MODEL_METHOD(release_soft_resizes);

// drag_drop.cpp
VOQ_MODEL_METHOD(get_drag_data);
VOQ_MODEL_METHOD(drop_data);
VOQ_MODEL_METHOD(drop_text);
VOQ_MODEL_METHOD(drop_move);
VOQ_MODEL_METHOD(validate_drop_data);
VOQ_MODEL_METHOD(move_dim_value);

// model_save.cpp
VOQ_MODEL_METHOD(save_model);

// model_write.cpp
VOQ_MODEL_METHOD(write_table);

// model_export.cpp
VOQ_MODEL_METHOD(export_fdb);
// Takes two lists after the data set name and hands them to the engine's ordered writer. Its rows
// have four numeric variables of 8 bytes each, 32 bytes in all, whereas export_fdb writes one
// character variable per dimension plus VALUE.
VOQ_MODEL_METHOD(export_fdb_ordered);

// model_replay.cpp
VOQ_MODEL_METHOD(restore_attributes);
VOQ_MODEL_METHOD(reset_table);

#undef VOQ_MODEL_METHOD

// attribute_methods.cpp: the display-attribute slots of the LEVEL, LBLLV, CELL, DIM and LBLDM
// families share one routine; each slot's entry is this thin wrapper with its slot number.
int attribute_method(int slot, CallContext* context, HostObject* object);
// The common signature has no room for a slot number, so the number is a template argument: each
// Slot value yields its own function, whose address can stand in a table. The attribute_slot<5>
// entry, for example, calls attribute_method with slot 5.
template <int Slot>
int attribute_slot(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // Only the slot, context and object are forwarded; the two trailing words are dropped, so
  // attribute_method can't depend on them. Its status goes back unchanged.
  return attribute_method(Slot, context, object);
}

}  // namespace voq::model

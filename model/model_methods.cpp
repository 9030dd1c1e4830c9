// The Consolidation Model's 236 methods: slot, name, alias names and routine. A slot whose family
// is not built yet answers as _NOT_AVAILABLE_ does (message 583/49, result -1).
//
// Names: where the dimension methods name a slot differently from the class's slot list, the
// dimension methods' name is the slot's name and the other is an alias, unless another slot bears
// it (the list's _GET_DIM_ORDER_ at 43 and _GET_DISPLAYED_DIM_VALUES_ at 80 are slots 49 and 48).
// The short colour and pattern setter names the definition replay sends are aliases too.
#include "model_methods.h"

#include "method_frame.h"
#include "methods.h"
#include "model_record.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"

namespace voq::model {
namespace {

// Must equal the slot of the _NOT_AVAILABLE_ row in kModelMethods. model_method_available reads it
// to tell the one row that is meant to run not_available from a slot that merely borrows that
// routine. If the row got another number and this constant did not follow, asking for
// _NOT_AVAILABLE_ by name would answer false.
constexpr int32_t kNotAvailableSlot = 176;

// Ending the model or replacing its FDB while it computes a cell (a callback of the computation,
// such as a business driver, sends it) would pull what the computation walks from under it: the
// method is refused then, as a locked object's setting is.
template <MethodRoutine Routine>
int settled(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2, const char* name) {
  // The test comes before voq::bounded is entered, so on a refusal neither the routine nor its
  // wrapper runs. An object for which peek_model gives null is not refused here: it goes on to the
  // routine like any call. The comparison is with zero, so a depth of 1 and a depth of 3 refuse
  // alike, and the method goes through again once the depth is back at 0.
  if (const ConsolidationModelRecord* m = peek_model(object); m != nullptr && m->compute_depth > 0) {
    // The message carries the method name handed in by the caller, because the template knows its
    // routine only as a pointer and has no name to print. The literal in each wrapper below
    // therefore has to stay the same as the name in its table row, or the log would point at
    // another method.
    ypmlog(voq::msg158::kObjectLocked, name);
    // The same result a slot without a routine gives, so the number alone does not tell a sender
    // which of the two happened; the logged message does. Neither p1 nor p2 has been read at this
    // point, and the table and the model's life are as they were before the call.
    return -1;
  }
  // From here the method behaves as an unguarded row does, with the same wrapper and the same four
  // arguments, and its result is passed back unchanged. A guarded method thus differs from the
  // others only by the test above.
  return voq::bounded<Routine>(context, object, p1, p2);
}
// A table row holds a routine that takes context, object, p1 and p2, while settled needs the
// method name as a fifth argument. This function has the shape the row wants and fills in the
// name. Another method that must not run during a computation needs the same pair: a small
// function like this one, and its address in the row in place of voq::bounded.
int settled_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // Example: a business driver called while compute_depth is 1 sends _TERM_; settled logs the
  // message with "_TERM_" and returns -1, and model_term is not called. Sent again with the depth
  // at 0, the same call reaches model_term.
  return settled<&model_term>(context, object, p1, p2, "_TERM_");
}
// The counterpart of settled_term for slot 2. Replacing the table is held back for the same reason
// as ending the model: the computation that sent the message goes on after the callback returns
// and still needs the table it started with.
int settled_set_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // On a refusal the new table named by the arguments is not looked at, so a sender that gets -1
  // here has to send the message again after the computation if it still wants the change.
  return settled<&set_table>(context, object, p1, p2, "_SET_TABLE_");
}

// Rows run from slot 0 to 235 without a gap, so a row's position equals its slot number; keep it
// so when editing. Where a row uses attribute_slot, its template argument repeats the slot, as in
// row 13 with attribute_slot<13>: the shared routine learns from it which method was sent, so both
// numbers must change together. Two rows may share a routine, as 53 and 54 do with get_drag_data.
// The optional last braces hold alias names. Slots 1 and 2 go through the settled functions
// instead of voq::bounded directly.
const voq::MethodEntry kModelMethods[] = {
    {0, "_INIT_", &voq::bounded<&model_init>},
    {1, "_TERM_", &settled_term},
    {2, "_SET_TABLE_", &settled_set_table},
    {3, "_GET_COLUMN_HEADER_INFO_", &voq::bounded<&get_column_header_info>},
    {4, "_GET_COLUMN_INFO_", &voq::bounded<&get_column_info>},
    {5, "_GET_DATA_", &voq::bounded<&get_data>},
    {6, "_GET_ROW_HEADER_INFO_", &voq::bounded<&get_row_header_info>},
    {7, "_GET_ROW_INFO_", &voq::bounded<&get_row_info>},
    {8, "_SET_FORMAT_", &voq::bounded<&set_format>},
    {9, "_COLLAPSE_LEVEL_", &voq::bounded<&collapse_level>},
    {10, "_EXPAND_LEVEL_", &voq::bounded<&expand_level>},
    {11, "_GET_FORMAT_", &voq::bounded<&get_format>},
    {12, "_GET_CELL_TEXT_", &voq::bounded<&get_cell_text>},
    {13, "_GET_LEVEL_FONT_", &voq::bounded<&attribute_slot<13>>},
    {14, "_GET_LEVEL_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<14>>},
    {15, "_GET_LEVEL_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<15>>},
    {16, "_GET_LEVEL_BORDER_COLOR_", &voq::bounded<&attribute_slot<16>>},
    {17, "_GET_LEVEL_BORDER_STYLE_", &voq::bounded<&attribute_slot<17>>},
    {18, "_GET_LEVEL_BORDER_WIDTH_", &voq::bounded<&attribute_slot<18>>},
    {19, "_SET_LEVEL_FONT_", &voq::bounded<&attribute_slot<19>>},
    {20, "_SET_LEVEL_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<20>>, {"_SET_LEVEL_COLOR_"}},
    {21, "_SET_LEVEL_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<21>>},
    {22, "_SET_LEVEL_BORDER_COLOR_", &voq::bounded<&attribute_slot<22>>},
    {23, "_SET_LEVEL_BORDER_STYLE_", &voq::bounded<&attribute_slot<23>>},
    {24, "_SET_LEVEL_BORDER_WIDTH_", &voq::bounded<&attribute_slot<24>>},
    {25, "_SET_COLUMN_DIM_", &voq::bounded<&set_column_dim>},
    {26, "_GET_COLUMN_DIM_", &voq::bounded<&get_column_dim>},
    {27, "_SET_SPLIT_CHARACTER_", &voq::bounded<&set_split_character>},
    {28, "_GET_SPLIT_CHARACTER_", &voq::bounded<&get_split_character>},
    {29, "_ADD_COMPUTED_VALUE_", &voq::bounded<&add_computed_value>},
    {30, "_SET_FILL_CHARACTER_", &voq::bounded<&set_fill_character>},
    {31, "_GET_FILL_CHARACTER_", &voq::bounded<&get_fill_character>},
    {32, "_WRITE_", &voq::bounded<&write_table>},
    {33, "_SET_DIM_ORDER_", &voq::bounded<&set_dim_order>},
    {34, "_GET_DIMENSIONS_", &voq::bounded<&get_dimensions>},
    {35, "_SET_SUBSET_LIST_", &voq::bounded<&set_subset_list>},
    {36, "_GET_SUBSET_LIST_", &voq::bounded<&get_subset_list>},
    {37, "_GET_NUMBER_OF_LEVELS_", &voq::bounded<&get_number_of_levels>},
    {38, "_GET_NUMBER_OF_VALUES_", &voq::bounded<&get_number_of_values>, {"_GET_DIM_COUNTS_"}},
    {39, "_GET_ADDRESS_FROM_DIM_", &voq::bounded<&get_address_from_dim>, {"_GET_DIM_ADDRESS_"}},
    {40, "_GET_FDB_TYPE_", &voq::bounded<&get_fdb_type>},
    {41, "_GET_DIM_FROM_ADDRESS_", &voq::bounded<&get_dim_from_address>},
    {42, "_GET_DIM_VALUES_", &voq::bounded<&get_dim_values>},
    {43, "_GET_DIMENSION_NAMES_", &voq::bounded<&get_dimension_names>},
    {44, "_GET_NUMROWS_", &voq::bounded<&get_numrows>},
    {45, "_ADD_COMPUTED_MEMBER_", &voq::bounded<&add_computed_member>, {"_ADD_DIM_VALUE_BY_ID_"}},
    {46, "_SET_COMPUTE_CLASS_", &voq::bounded<&set_compute_class>},
    {47, "_GET_VALUES_", &voq::bounded<&get_values>},
    {48, "_GET_DISPLAYED_DIM_VALUES_", &voq::bounded<&get_displayed_dim_values>, {"_GET_ALL_DIM_VALUES_"}},
    {49, "_GET_DIM_ORDER_", &voq::bounded<&get_dim_order>, {"_GET_DIM_NAMES_"}},
    {50, "_GET_DIM_VALUE_DESCENDANTS_", &voq::bounded<&get_dim_value_descendants>, {"_GET_DESCENDANTS_"}},
    {51, "_STEP_DIM_VALUE_", &voq::bounded<&step_dim_value>, {"_SHOW_DISPLAYED_VALUES_"}},
    {52, "_MOVE_DIM_VALUE_", &voq::bounded<&move_dim_value>},
    {53, "_GET_DRAG_DATA_", &voq::bounded<&get_drag_data>},
    {54, "_GET_DRAG_DATA_LIST_", &voq::bounded<&get_drag_data>},
    {55, "_DROP_DATA_", &voq::bounded<&drop_data>},
    {56, "_DROP_TEXT_", &voq::bounded<&drop_text>},
    {57, "_DROP_MOVE_", &voq::bounded<&drop_move>},
    {58, "_VALIDATE_DROP_DATA_", &voq::bounded<&validate_drop_data>},
    {59, "_MOVE_DIM_VAR_", &voq::bounded<&move_dim_var>},
    {60, "_CLEAR_SOFT_RESIZES_", &voq::bounded<&clear_soft_resizes>},
    {61, "_SET_ROW_INFO_", &voq::bounded<&set_row_info>},
    {62, "_SET_COLUMN_INFO_", &voq::bounded<&set_column_info>},
    {63, "_NO_OPERATION_", &voq::bounded<&empty_method>},
    {64, "_SET_DATA_", &voq::bounded<&set_data>},
    {65, "_SAVE_", &voq::bounded<&save_model>},
    {66, "_PROTECT_LABELS_", &voq::bounded<&protect_labels>},
    {67, "_PROTECT_DATA_", &voq::bounded<&protect_data>},
    {68, "_SET_MULTIPLIER_", &voq::bounded<&set_multiplier>},
    {69, "_GET_MULTIPLIER_", &voq::bounded<&get_multiplier>},
    {70, "_ADD_SUMMARY_LINE_", &voq::bounded<&add_summary_line>},
    {71, "_SET_LEVEL_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<71>>, {"_SET_LEVEL_PATTERN_"}},
    {72, "_GET_LEVEL_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<72>>},
    {73, "_GET_DIM_DISPLAY_STATUS_", &voq::bounded<&get_dim_display_status>},
    {74, "_SET_DIM_DISPLAY_STATUS_", &voq::bounded<&set_dim_display_status>},
    {75, "_ATTACH_VIEWER_", &voq::bounded<&attach_viewer>},
    {76, "_DETACH_VIEWER_", &voq::bounded<&detach_viewer>},
    {77, "_GET_COMPUTED_VALUES_", &voq::bounded<&get_computed_values>, {"_GET_DIM_VALUE_DESCRIPTIONS_"}},
    {78, "_GET_SUMMARY_LINES_", &voq::bounded<&get_summary_lines>, {"_GET_DIM_VALUE_LABELS_"}},
    {79, "_SET_DISPLAYED_DIM_VALUES_", &voq::bounded<&set_displayed_dim_values>},
    {80, "_GET_PERM_SUBSET_LIST_", &voq::bounded<&get_perm_subset_list>},
    {81, "_GET_TABLE_", &voq::bounded<&get_table>},
    {82, "_GET_DIM_VALUE_ANCESTORS_", &voq::bounded<&get_dim_value_ancestors>, {"_GET_ANCESTORS_"}},
    {83, "_RESTORE_ATTRIBUTES_", &voq::bounded<&restore_attributes>},
    {84, "_GET_DIM_VALUE_SIBLINGS_", &voq::bounded<&get_dim_value_siblings>, {"_GET_HIERARCHY_"}},
    {85, "_CLEAR_ALL_RESIZES_", &voq::bounded<&clear_all_resizes>},
    {86, "_GET_COMPUTE_CLASS_", &voq::bounded<&get_compute_class>},
    {87, "_GET_AXIS_HEADERS_", &voq::bounded<&get_axis_headers>, {"_GET_DIM_COMBINATIONS_"}},
    {88, "_GET_LBLLV_FONT_", &voq::bounded<&attribute_slot<88>>},
    {89, "_GET_LBLLV_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<89>>},
    {90, "_GET_LBLLV_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<90>>},
    {91, "_GET_LBLLV_BORDER_COLOR_", &voq::bounded<&attribute_slot<91>>},
    {92, "_GET_LBLLV_BORDER_STYLE_", &voq::bounded<&attribute_slot<92>>},
    {93, "_GET_LBLLV_BORDER_WIDTH_", &voq::bounded<&attribute_slot<93>>},
    {94, "_SET_LBLLV_FONT_", &voq::bounded<&attribute_slot<94>>},
    {95, "_SET_LBLLV_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<95>>, {"_SET_LBLLV_COLOR_"}},
    {96, "_SET_LBLLV_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<96>>},
    {97, "_SET_LBLLV_BORDER_COLOR_", &voq::bounded<&attribute_slot<97>>},
    {98, "_SET_LBLLV_BORDER_STYLE_", &voq::bounded<&attribute_slot<98>>},
    {99, "_SET_LBLLV_BORDER_WIDTH_", &voq::bounded<&attribute_slot<99>>},
    {100, "_SET_LBLLV_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<100>>, {"_SET_LBLLV_PATTERN_"}},
    {101, "_GET_LBLLV_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<101>>},
    {102, "_GET_ACCOUNT_DIMENSION_", &voq::bounded<&get_account_dimension>},
    {103, "_GET_TYPE_T_DIMENSION_", &voq::bounded<&get_type_t_dimension>, {"_GET_T_DIMENSION_"}},
    {104, "_GET_TYPE_O_DIMENSION_", &voq::bounded<&get_type_o_dimension>, {"_GET_O_DIMENSION_"}},
    {105, "_GET_TYPE_C_DIMENSION_", &voq::bounded<&get_type_c_dimension>, {"_GET_C_DIMENSION_"}},
    {106, "_GET_TIME_DIMENSION_", &voq::bounded<&get_time_dimension>},
    {107, "_GET_TYPE_S_DIMENSION_", &voq::bounded<&get_type_s_dimension>, {"_GET_S_DIMENSION_"}},
    {108, "_GET_TYPE_J_DIMENSION_", &voq::bounded<&get_type_j_dimension>, {"_GET_J_DIMENSION_"}},
    {109, "_IS_EXPANDABLE_", &voq::bounded<&is_expandable>, {"_HAS_CHILDREN_"}},
    {110, "_IS_EXPANDED_", &voq::bounded<&is_expanded>},
    {111, "_GET_LEVEL_FORMAT_", &voq::bounded<&attribute_slot<111>>},
    {112, "_SET_LEVEL_FORMAT_", &voq::bounded<&attribute_slot<112>>},
    {113, "_GET_LEVEL_PROTECT_", &voq::bounded<&attribute_slot<113>>},
    {114, "_SET_LEVEL_PROTECT_", &voq::bounded<&attribute_slot<114>>},
    {115, "_GET_CELL_FORMAT_", &voq::bounded<&attribute_slot<115>>},
    {116, "_SET_CELL_FORMAT_", &voq::bounded<&attribute_slot<116>>},
    {117, "_GET_CELL_PROTECT_", &voq::bounded<&attribute_slot<117>>},
    {118, "_SET_CELL_PROTECT_", &voq::bounded<&attribute_slot<118>>},
    {119, "_GET_CELL_FONT_", &voq::bounded<&attribute_slot<119>>},
    {120, "_GET_CELL_COLOR_", &voq::bounded<&attribute_slot<120>>},
    {121, "_GET_CELL_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<121>>},
    {122, "_GET_CELL_BORDER_COLOR_", &voq::bounded<&attribute_slot<122>>},
    {123, "_GET_CELL_BORDER_STYLE_", &voq::bounded<&attribute_slot<123>>},
    {124, "_GET_CELL_BORDER_WIDTH_", &voq::bounded<&attribute_slot<124>>},
    {125, "_SET_CELL_FONT_", &voq::bounded<&attribute_slot<125>>},
    {126, "_SET_CELL_COLOR_", &voq::bounded<&attribute_slot<126>>},
    {127, "_SET_CELL_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<127>>},
    {128, "_SET_CELL_BORDER_COLOR_", &voq::bounded<&attribute_slot<128>>},
    {129, "_SET_CELL_BORDER_STYLE_", &voq::bounded<&attribute_slot<129>>},
    {130, "_SET_CELL_BORDER_WIDTH_", &voq::bounded<&attribute_slot<130>>},
    {131, "_SET_CELL_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<131>>, {"_SET_CELL_PATTERN_"}},
    {132, "_GET_CELL_PATTERN_", &voq::bounded<&attribute_slot<132>>},
    {133, "_GET_LABEL_HEADER_INFO_", &voq::bounded<&get_label_header_info>},
    {134, "_GET_CORNER_INFO_", &voq::bounded<&get_corner_info>},
    {135, "_GET_DIM_LABEL_", &voq::bounded<&get_dim_label>},
    {136, "_SET_DIM_LABEL_", &voq::bounded<&set_dim_label>},
    {137, "_GET_DIM_FORMAT_", &voq::bounded<&attribute_slot<137>>},
    {138, "_SET_DIM_FORMAT_", &voq::bounded<&attribute_slot<138>>},
    {139, "_GET_DIM_PROTECT_", &voq::bounded<&attribute_slot<139>>},
    {140, "_SET_DIM_PROTECT_", &voq::bounded<&attribute_slot<140>>},
    {141, "_GET_DIM_FONT_", &voq::bounded<&attribute_slot<141>>},
    {142, "_GET_DIM_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<142>>},
    {143, "_GET_DIM_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<143>>},
    {144, "_GET_DIM_BORDER_COLOR_", &voq::bounded<&attribute_slot<144>>},
    {145, "_GET_DIM_BORDER_STYLE_", &voq::bounded<&attribute_slot<145>>},
    {146, "_GET_DIM_BORDER_WIDTH_", &voq::bounded<&attribute_slot<146>>},
    {147, "_SET_DIM_FONT_", &voq::bounded<&attribute_slot<147>>},
    {148, "_SET_DIM_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<148>>, {"_SET_DIM_COLOR_"}},
    {149, "_SET_DIM_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<149>>},
    {150, "_SET_DIM_BORDER_COLOR_", &voq::bounded<&attribute_slot<150>>},
    {151, "_SET_DIM_BORDER_STYLE_", &voq::bounded<&attribute_slot<151>>},
    {152, "_SET_DIM_BORDER_WIDTH_", &voq::bounded<&attribute_slot<152>>},
    {153, "_SET_DIM_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<153>>, {"_SET_DIM_PATTERN_"}},
    {154, "_GET_DIM_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<154>>},
    {155, "_GET_LBLDM_FONT_", &voq::bounded<&attribute_slot<155>>},
    {156, "_GET_LBLDM_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<156>>},
    {157, "_GET_LBLDM_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<157>>},
    {158, "_GET_LBLDM_BORDER_COLOR_", &voq::bounded<&attribute_slot<158>>},
    {159, "_GET_LBLDM_BORDER_STYLE_", &voq::bounded<&attribute_slot<159>>},
    {160, "_GET_LBLDM_BORDER_WIDTH_", &voq::bounded<&attribute_slot<160>>},
    {161, "_SET_LBLDM_FONT_", &voq::bounded<&attribute_slot<161>>},
    {162, "_SET_LBLDM_FOREGROUND_COLOR_", &voq::bounded<&attribute_slot<162>>, {"_SET_LBLDM_COLOR_"}},
    {163, "_SET_LBLDM_BACKGROUND_COLOR_", &voq::bounded<&attribute_slot<163>>},
    {164, "_SET_LBLDM_BORDER_COLOR_", &voq::bounded<&attribute_slot<164>>},
    {165, "_SET_LBLDM_BORDER_STYLE_", &voq::bounded<&attribute_slot<165>>},
    {166, "_SET_LBLDM_BORDER_WIDTH_", &voq::bounded<&attribute_slot<166>>},
    {167, "_SET_LBLDM_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<167>>, {"_SET_LBLDM_PATTERN_"}},
    {168, "_GET_LBLDM_BACKGROUND_PATTERN_", &voq::bounded<&attribute_slot<168>>},
    {169, "_GET_CELL_MULTIPLIER_", &voq::bounded<&attribute_slot<169>>},
    {170, "_SET_CELL_MULTIPLIER_", &voq::bounded<&attribute_slot<170>>},
    {171, "_GET_DIM_MULTIPLIER_", &voq::bounded<&attribute_slot<171>>},
    {172, "_SET_DIM_MULTIPLIER_", &voq::bounded<&attribute_slot<172>>},
    {173, "_GET_LEVEL_MULTIPLIER_", &voq::bounded<&attribute_slot<173>>},
    {174, "_SET_LEVEL_MULTIPLIER_", &voq::bounded<&attribute_slot<174>>},
    {175, "_GET_CREATION_DATE_", &voq::bounded<&get_creation_date>},
    {176, "_NOT_AVAILABLE_", &voq::bounded<&not_available>},
    {177, "_GET_DESCRIPTION_", &voq::bounded<&get_description>},
    {178, "_SET_DESCRIPTION_", &voq::bounded<&set_description>},
    {179, "_SET_DIM_VALUE_", &voq::bounded<&set_dim_value>},
    {180, "_SET_DIM_RANGE_", &voq::bounded<&attribute_slot<180>>},
    {181, "_GET_DIM_RANGE_", &voq::bounded<&attribute_slot<181>>},
    {182, "_DELETE_COMPUTED_VALUE_", &voq::bounded<&delete_computed_value>},
    {183, "_DELETE_SUMMARY_LINE_", &voq::bounded<&delete_summary_line>},
    {184, "_CELL_EXIST_", &voq::bounded<&attribute_slot<184>>},
    {185, "_GET_DIM_VALUE_LEVEL_", &voq::bounded<&get_dim_value_level>},
    {186, "_GET_DIM_VALUE_ID_", &voq::bounded<&get_dim_value_id>},
    {187, "_GET_DIM_ID_DESC_", &voq::bounded<&get_dim_id_desc>},
    {188, "_IS_COMPUTED_", &voq::bounded<&is_computed>},
    {189, "_GET_CELL_LIST_", &voq::bounded<&attribute_slot<189>>},
    {190, "_SET_CELL_LIST_", &voq::bounded<&attribute_slot<190>>},
    {191, "_GET_DIM_LIST_", &voq::bounded<&attribute_slot<191>>},
    {192, "_SET_DIM_LIST_", &voq::bounded<&attribute_slot<192>>},
    {193, "_HIDE_COLUMN_", &voq::bounded<&hide_column>},
    {194, "_HIDE_ROW_", &voq::bounded<&hide_row>},
    {195, "_UNHIDE_COLUMNS_", &voq::bounded<&unhide_columns>},
    {196, "_UNHIDE_ROWS_", &voq::bounded<&unhide_rows>},
    {197, "_GET_ACCOUNT_TYPE_", &voq::bounded<&get_account_type>},
    {198, "_GET_MODEL_ATTRIBUTES_", &voq::bounded<&get_model_attributes>},
    {199, "_SET_MODEL_ATTRIBUTES_", &voq::bounded<&set_model_attributes>},
    {200, "_GET_SPREADSHEET_FROM_DIM_", &voq::bounded<&get_spreadsheet_from_dim>, {"_GET_COLUMN_LETTERS_"}},
    {201, "_GET_DIM_FROM_SPREADSHEET_", &voq::bounded<&get_dim_from_spreadsheet>},
    {202, "_RESIZE_COLUMN_", &voq::bounded<&resize_column>},
    {203, "_RESIZE_ROW_", &voq::bounded<&resize_row>},
    {204, "_GET_ROW_JUSTIFICATION_", &voq::bounded<&get_row_justification>},
    {205, "_SET_ROW_JUSTIFICATION_", &voq::bounded<&set_row_justification>},
    {206, "_GET_COLUMN_JUSTIFICATION_", &voq::bounded<&get_column_justification>},
    {207, "_SET_COLUMN_JUSTIFICATION_", &voq::bounded<&set_column_justification>},
    {208, "_GET_VIEWERS_", &voq::bounded<&get_viewers>},
    {209, "_HOLD_SOFT_RESIZES_", &voq::bounded<&hold_soft_resizes>},
    {210, "_RELEASE_SOFT_RESIZES_", &voq::bounded<&release_soft_resizes>},
    {211, "_RESIZE_COLUMN_DIM_", &voq::bounded<&resize_column_dim>},
    {212, "_RESIZE_ROW_DIM_", &voq::bounded<&resize_row_dim>},
    {213, "_UPDATE_VIEWERS_", &voq::bounded<&update_viewers>},
    {214, "_SET_RANGE_", &voq::bounded<&set_range>},
    {215, "_GET_RANGE_", &voq::bounded<&get_range>},
    {216, "_RESET_TABLE_", &voq::bounded<&reset_table>},
    {217, "_GET_ACCOUNTS_OF_TYPE_", &voq::bounded<&get_accounts_of_type>, {"_GET_DIM_VALUE_TYPE_"}},
    {218, "_GET_CELL_RANGE_", &voq::bounded<&attribute_slot<218>>},
    {219, "_SET_CELL_RANGE_", &voq::bounded<&attribute_slot<219>>},
    {220, "_GET_LEVEL_RANGE_", &voq::bounded<&attribute_slot<220>>},
    {221, "_SET_LEVEL_RANGE_", &voq::bounded<&attribute_slot<221>>},
    {222, "_SET_DIM_PRECEDENCE_", &voq::bounded<&set_dim_precedence>},
    {223, "_GET_DIM_PRECEDENCE_", &voq::bounded<&get_dim_precedence>},
    {224, "_GET_DIM_VALUE_LEAVES_", &voq::bounded<&get_dim_value_leaves>, {"_GET_DESCENDANTS_TO_LEVEL_"}},
    {225, "_GET_CELL_ATTRIBUTES_", &voq::bounded<&get_cell_attributes>},
    {226, "_SET_PASSWORDS_", &voq::bounded<&set_passwords>},
    {227, "_SET_FDB_DESCRIPTION_", &voq::bounded<&set_fdb_description>},
    {228, "_SET_TEMPLATE_NEW_", &voq::bounded<&set_template_new>},
    {229, "_GET_TEMPLATE_NEW_", &voq::bounded<&get_template_new>},
    {230, "_SET_TEMPLATE_CHANGED_", &voq::bounded<&set_template_changed>},
    {231, "_GET_TEMPLATE_CHANGED_", &voq::bounded<&get_template_changed>},
    {232, "_EXPORT_FDB_", &voq::bounded<&export_fdb>},
    {233, "_SET_FLAG_", &voq::bounded<&set_flag>},
    {234, "_GET_FLAG_", &voq::bounded<&get_flag>},
    {235, "_EXPORT_FDB_ORDERED_", &voq::bounded<&export_fdb_ordered>},
};

}  // namespace

// Gives a view of the table, not a copy. The array has static storage, so the span and pointers to
// its rows stay good for the rest of the program, and nobody has to free them. The elements are
// const: a caller can read rows but not swap a routine.
std::span<const voq::MethodEntry> model_methods() {
  // The span takes its length from the array type, so a row added to the table is seen by callers
  // without a count to update here.
  return kModelMethods;
}

// Tells whether a method name, or one of its aliases, leads to a real routine. The answer comes
// from the table alone: no object is needed and no method is run. For example "_GET_DIM_COUNTS_"
// differs from every slot name but equals the alias in row 38, whose routine is
// get_number_of_values, so the answer is true.
bool model_method_available(std::string_view name) {
  // A plain walk in slot order that stops at the first row bearing the name. If a name stood in
  // two rows, the lower slot would decide, which is why an alias must not repeat the name of
  // another slot.
  for (const voq::MethodEntry& m : kModelMethods) {
    // The match is exact: upper and lower case differ, and the underscores at both ends belong to
    // the name. "_get_data_" or "GET_DATA" does not find row 5.
    bool named = name == m.name;
    // Keeping the earlier value of named on the left means that a match, once found, is not undone
    // by a later alias that differs.
    for (std::string_view alias : m.aliases) named = named || name == alias;
    // The routine is compared by address, which works because voq::bounded<&not_available> is one
    // function however many rows name it. An unbuilt slot has to be given exactly that pointer to
    // be reported as unavailable; a different stub would count as built. The slot test is the
    // exception for row 176, which holds that pointer on purpose and still answers true.
    if (named) return m.routine != &voq::bounded<&not_available> || m.slot == kNotAvailableSlot;
  }
  // A name the table does not know gets the same answer as a slot that is not built, so false does
  // not tell the two apart.
  return false;
}

// Returns the same object on each call, so callers may keep the reference or compare its address.
// The list of names is static because the identity is built from it and outlives the call; a local
// array would be gone once the function returned.
const voq::ClassIdentity& model_class_identity() {
  // Lists every object keeps from the start: the attach fills and clears them, never replaces them.
  static constexpr std::string_view kSublists[] = {"DIMENSIONS", "HIDEROW",   "HIDECOL",   "CELLS",
                                                   "RESIZE",     "DIM_ORDER", "PRECEDENCE"};
  // Built on the first call, and the language makes that safe even when two threads arrive
  // together. The arguments go by position: the empty braces hold the third place so that the
  // sublist names land in the fourth.
  static const voq::ClassIdentity kIdentity{kModelClassName, kModelModuleName, {}, kSublists};
  return kIdentity;
}

}  // namespace voq::model

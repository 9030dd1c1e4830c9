// The ZELL Model's method table: the one list of its 162 methods. The host's method-name table and
// the MethodVector are both built from it; a slot whose routine is not built yet answers with
// message 584/900 naming the method and fails.
#include "cube/method_table.h"

#include <cstring>
#include <iterator>
#include <string>

#include "cube/cube_messages.h"
#include "cube/zell_model.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"

namespace voq::cube {

// Maps the slots of the ZELL Model class to method names and routines. One constant table feeds
// both directions: the class specification hands out each name with its slot number, and the slot
// lookup turns a number back into something callable. Built methods are stored through a wrapper
// that runs them inside the host's method boundary. Rows without a routine stay in the table, so
// their names are still registered, and the lookup substitutes a shared fallback that logs a
// message and fails. Nothing here changes at run time.
int zell_init(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_term(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_set_zell_table(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);
int zell_summary_zell(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2);

namespace {

// Every method body runs inside the method boundary: a fatal host failure fails the method.
template <MethodRoutine Routine>
int bounded(CallContext* context, HostObject* object, uintptr_t p1, uintptr_t p2) {
  // The routine is a template argument, not a captured value, so each instantiation is an ordinary
  // function with the same signature as the method itself. That is what lets its address sit in a
  // constant table with no extra state. The boundary's result is returned as the method's result.
  return host_method_boundary([&] { return Routine(context, object, p1, p2); });
}

// One routine serves every slot that has no routine of its own. It is not told the slot number, so
// it asks the host for the current method's name using the two parameter words, which must
// therefore arrive unchanged. The context and object are not used.
int not_available(CallContext*, HostObject*, uintptr_t p1, uintptr_t p2) {
  ypmlog(kCatalogZell, msg584::kNotAvailable, std::string(host_method_current_name(p1, p2)));
  // Failing, rather than returning 0, keeps a caller from taking an unbuilt method for one that
  // ran.
  return -1;
}

}  // namespace

// The position of a row must equal its slot number: the lookup indexes this array directly, while
// the registration sends the slot field. If row 103 moved to position 104, the host would register
// _SUMMARY_ZELL_ under 103 but the lookup for 103 would find another row. The declared size makes
// an extra row a compile error, but a missing one only leaves a zeroed last entry with slot 0 and
// a null name. To make a method available, replace its nullptr with the bounded wrapper around its
// routine; name and slot stay as they are.
const ZellMethod kZellMethods[kZellSlotCount] = {
    {0, "_INIT_", &bounded<&zell_init>},
    {1, "_TERM_", &bounded<&zell_term>},
    {2, "_SET_ZELL_TABLE_", &bounded<&zell_set_zell_table>},
    {3, "_MAKE_TABLE_", nullptr},
    {4, "_DELETE_TABLE_", nullptr},
    {5, "_GET_COLUMN_EXTENT_", nullptr},
    {6, "_GET_COLUMN_INFO_", nullptr},
    {7, "_GET_DATA_", nullptr},
    {8, "_GET_ROW_EXTENT_", nullptr},
    {9, "_GET_ROW_INFO_", nullptr},
    {10, "_CLEAR_SOFT_RESIZES_", nullptr},
    {11, "_SET_ROW_INFO_", nullptr},
    {12, "_SET_COLUMN_INFO_", nullptr},
    {13, "_MOVE_CLASS_VALUE_", nullptr},
    {14, "_GET_DRAG_REPS_", nullptr},
    {15, "_GET_DROP_REPS_", nullptr},
    {16, "_GET_DRAG_DATA_", nullptr},
    {17, "_VALIDATE_DROP_DATA_", nullptr},
    {18, "_DROP_DATA_", nullptr},
    {19, "_DRAG_DONE_", nullptr},
    {20, "_MOVE_CLASS_VAR_", nullptr},
    {21, "_SET_COLUMN_CLASS_", nullptr},
    {22, "_GET_COLUMN_CLASS_", nullptr},
    {23, "_SET_SPLIT_CHARACTER_", nullptr},
    {24, "_GET_SPLIT_CHARACTER_", nullptr},
    {25, "_SET_CLASS_ORDER_", nullptr},
    {26, "_GET_CLASS_ORDER_", nullptr},
    {27, "_SET_SUBSET_LIST_", nullptr},
    {28, "_GET_SUBSET_LIST_", nullptr},
    {29, "_GET_NUMBER_OF_VALUES_", nullptr},
    {30, "_PAGEBY_", nullptr},
    {31, "_GET_DISPLAYED_CLASS_VALUES_", nullptr},
    {32, "_GET_CLASS_VARS_", nullptr},
    {33, "_GET_DISPLAYED_CLASS_VARS_", nullptr},
    {34, "_SET_MULTIPLIER_", nullptr},
    {35, "_GET_MULTIPLIER_", nullptr},
    {36, "_GET_CELL_TEXT_", nullptr},
    {37, "_GET_CLASS_VALUES_", nullptr},
    {38, "_TABLE_EXIST_", nullptr},
    {39, "_GET_HIERARCHIES_", nullptr},
    {40, "_GET_CLASS_FROM_ADDRESS_", nullptr},
    {41, "_ATTACH_VIEWER_", nullptr},
    {42, "_DETACH_VIEWER_", nullptr},
    {43, "_SET_TABLE_", nullptr},
    {44, "_GET_FORMAT_", nullptr},
    {45, "_SET_FORMAT_", nullptr},
    {46, "_GET_CLASS_DISPLAY_STATUS_", nullptr},
    {47, "_SET_CLASS_DISPLAY_STATUS_", nullptr},
    {48, "_SET_DISPLAYED_CLASS_VALUES_", nullptr},
    {49, "_GET_CLASS_ADDRESS_", nullptr},
    {50, "_RESTORE_ATTRIBUTES_", nullptr},
    {51, "_GET_PERM_SUBSET_LIST_", nullptr},
    {52, "_WRITE_", nullptr},
    {53, "_ADD_COMPUTED_VALUE_", nullptr},
    {54, "_GET_COMPUTED_VALUES_", nullptr},
    {55, "_GET_VALUES_", nullptr},
    {56, "_GET_TABLE_", nullptr},
    {57, "_GET_TABLE_DEFINITION_", nullptr},
    {58, "_GET_LABEL_EXTENT_", nullptr},
    {59, "_GET_LABEL_INFO_", nullptr},
    {60, "_GET_CLASS_LABEL_", nullptr},
    {61, "_SET_CLASS_LABEL_", nullptr},
    {62, "_GET_TOTAL_LABEL_", nullptr},
    {63, "_SET_TOTAL_LABEL_", nullptr},
    {64, "_GET_UNIQUE_VALUES_", nullptr},
    {65, "_EXPAND_", nullptr},
    {66, "_COLLAPSE_", nullptr},
    {67, "_GET_LBLCL_FONT_", nullptr},
    {68, "_GET_LBLCL_COLOR_", nullptr},
    {69, "_GET_LBLCL_BACKGROUND_COLOR_", nullptr},
    {70, "_GET_LBLCL_PATTERN_", nullptr},
    {71, "_SET_LBLCL_FONT_", nullptr},
    {72, "_SET_LBLCL_COLOR_", nullptr},
    {73, "_SET_LBLCL_BACKGROUND_COLOR_", nullptr},
    {74, "_SET_LBLCL_PATTERN_", nullptr},
    {75, "_GET_CLASS_FONT_", nullptr},
    {76, "_GET_CLASS_COLOR_", nullptr},
    {77, "_GET_CLASS_BACKGROUND_COLOR_", nullptr},
    {78, "_GET_CLASS_PATTERN_", nullptr},
    {79, "_GET_CLASS_FORMAT_", nullptr},
    {80, "_SET_CLASS_FONT_", nullptr},
    {81, "_SET_CLASS_COLOR_", nullptr},
    {82, "_SET_CLASS_BACKGROUND_COLOR_", nullptr},
    {83, "_SET_CLASS_PATTERN_", nullptr},
    {84, "_SET_CLASS_FORMAT_", nullptr},
    {85, "_GET_CELL_COLOR_", nullptr},
    {86, "_SET_CELL_COLOR_", nullptr},
    {87, "_GET_COMP_CELL_ADDRESS_", nullptr},
    {88, "_GET_CREATION_DATE_", nullptr},
    {89, "_GET_CLASS_COMBINATIONS_", nullptr},
    {90, "_SET_CLASS_VALUE_", nullptr},
    {91, "_GET_DESCRIPTION_", nullptr},
    {92, "_SET_RANGE_", nullptr},
    {93, "_GET_RANGE_", nullptr},
    {94, "_NOT_AVAILABLE_", nullptr},
    {95, "_SET_ROW_SIZE_", nullptr},
    {96, "_SET_COLUMN_SIZE_", nullptr},
    {97, "_REMOVE_ROW_SIZE_", nullptr},
    {98, "_REMOVE_COLUMN_SIZE_", nullptr},
    {99, "_DELETE_COMPUTED_VALUE_", nullptr},
    {100, "_GET_ZELL_TABLE_", nullptr},
    {101, "_GET_DATASET_", nullptr},
    {102, "_SET_SOURCE_", nullptr},
    {103, "_SUMMARY_ZELL_", &bounded<&zell_summary_zell>},
    {104, "_GET_ROW_JUSTIFICATION_", nullptr},
    {105, "_GET_COLUMN_JUSTIFICATION_", nullptr},
    {106, "_SET_ROW_JUSTIFICATION_", nullptr},
    {107, "_SET_COLUMN_JUSTIFICATION_", nullptr},
    {108, "_GET_TITLE_FONT_", nullptr},
    {109, "_GET_TITLE_COLOR_", nullptr},
    {110, "_GET_TITLE_BACKGROUND_COLOR_", nullptr},
    {111, "_GET_TITLE_PATTERN_", nullptr},
    {112, "_SET_TITLE_FONT_", nullptr},
    {113, "_SET_TITLE_COLOR_", nullptr},
    {114, "_SET_TITLE_BACKGROUND_COLOR_", nullptr},
    {115, "_SET_TITLE_PATTERN_", nullptr},
    {116, "_GET_CELL_BORDER_COLOR_", nullptr},
    {117, "_GET_CELL_BORDER_STYLE_", nullptr},
    {118, "_GET_CELL_BORDER_WIDTH_", nullptr},
    {119, "_SET_CELL_BORDER_COLOR_", nullptr},
    {120, "_SET_CELL_BORDER_STYLE_", nullptr},
    {121, "_SET_CELL_BORDER_WIDTH_", nullptr},
    {122, "_GET_CLASS_BORDER_COLOR_", nullptr},
    {123, "_GET_CLASS_BORDER_STYLE_", nullptr},
    {124, "_GET_CLASS_BORDER_WIDTH_", nullptr},
    {125, "_SET_CLASS_BORDER_COLOR_", nullptr},
    {126, "_SET_CLASS_BORDER_STYLE_", nullptr},
    {127, "_SET_CLASS_BORDER_WIDTH_", nullptr},
    {128, "_GET_LBLCL_BORDER_COLOR_", nullptr},
    {129, "_GET_LBLCL_BORDER_STYLE_", nullptr},
    {130, "_GET_LBLCL_BORDER_WIDTH_", nullptr},
    {131, "_SET_LBLCL_BORDER_COLOR_", nullptr},
    {132, "_SET_LBLCL_BORDER_STYLE_", nullptr},
    {133, "_SET_LBLCL_BORDER_WIDTH_", nullptr},
    {134, "_GET_TITLE_BORDER_COLOR_", nullptr},
    {135, "_GET_TITLE_BORDER_STYLE_", nullptr},
    {136, "_GET_TITLE_BORDER_WIDTH_", nullptr},
    {137, "_SET_TITLE_BORDER_COLOR_", nullptr},
    {138, "_SET_TITLE_BORDER_STYLE_", nullptr},
    {139, "_SET_TITLE_BORDER_WIDTH_", nullptr},
    {140, "_EXPLODE_", nullptr},
    {141, "_IMPLODE_", nullptr},
    {142, "_GET_HIDDEN_", nullptr},
    {143, "_GET_DETAIL_DATASET_", nullptr},
    {144, "_SET_DETAIL_DATASET_", nullptr},
    {145, "_GET_CLASS_JUSTIFICATION_", nullptr},
    {146, "_SET_CLASS_JUSTIFICATION_", nullptr},
    {147, "_HIDE_ROW_", nullptr},
    {148, "_HIDE_COLUMN_", nullptr},
    {149, "_UNHIDE_ROW_", nullptr},
    {150, "_UNHIDE_COLUMN_", nullptr},
    {151, "_GET_CELL_FONT_", nullptr},
    {152, "_SET_CELL_FONT_", nullptr},
    {153, "_GET_CELL_FORMAT_", nullptr},
    {154, "_SET_CELL_FORMAT_", nullptr},
    {155, "_GET_CELL_BACKGROUND_COLOR_", nullptr},
    {156, "_SET_CELL_BACKGROUND_COLOR_", nullptr},
    {157, "_GET_CELL_PATTERN_", nullptr},
    {158, "_SET_CELL_PATTERN_", nullptr},
    {159, "_GET_TOTAL_DISPLAY_", nullptr},
    {160, "_SET_TOTAL_DISPLAY_", nullptr},
    {161, "_CHANGE_EXPLODE_POSITION_", nullptr},
};

// Null from this function means only that the number lies outside the table. A valid slot yields a
// callable routine whether or not its method is built, so a caller filling a vector from slots 0
// to 161 gets no empty entries.
MethodRoutine zell_method_routine(int32_t slot) {
  // The range test has to come before the array access. Slots -1 and 162 both stop here, while 161
  // is the last one accepted.
  if (slot < 0 || slot >= kZellSlotCount) return nullptr;
  // Slot 103 returns the wrapper around zell_summary_zell. Slot 3 has a null routine and returns
  // the fallback, and so does slot 94, whose name _NOT_AVAILABLE_ gives it no special treatment.
  return kZellMethods[slot].routine != nullptr ? kZellMethods[slot].routine : &not_available;
}

// Builds a fresh specification on each call and returns it by value, so a caller may change its
// copy without affecting the table or later calls.
HostClassSpec zell_class_spec() {
  HostClassSpec spec;
  spec.name = kZellClassName;
  spec.module = "VOQOCUBE";
  // Rows are added whether or not they have a routine, so a call by name to an unbuilt method can
  // still be resolved to a slot and get the fallback's message. Routine addresses are not part of
  // the specification; they come from the slot lookup, and the slot number is what ties the two
  // together.
  for (const ZellMethod& m : kZellMethods) spec.methods.push_back({m.name, m.slot});
  spec.initial_sublists = {"GLOBAL_CLASS_ATTRIBUTES", "TABLES"};
  return spec;
}

}  // namespace voq::cube

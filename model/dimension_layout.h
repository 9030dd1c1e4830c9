// Routines the dimension layout families share (expansion, navigation, computed members, axes,
// display status and settings, types and hides, addresses): argument checks with their messages,
// member lists replaced whole, the viewer notification and the column letters of the spreadsheet
// coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_internal.h"
#include "voqhost/method_arguments.h"

namespace voq::model {

// A message insert: the text cut or blank-padded to 200 characters.
std::string field200(std::string_view text);

// find_dimension over all dimensions (or the displayed ones); 146/481 with the name when not found.
DimensionRecord* find_dimension_or_log(ConsolidationModelRecord* model, std::string_view name,
                                       int32_t* index = nullptr, int displayed_only = 0);

// The opening every per-dimension method shares: the ModelMethod opening, then the dimension named
// by argument 1 (146/481). After a failed opening (its message logged) the method returns status().
struct DimensionMethod : ModelMethod {
  DimensionMethod(CallContext* context, HostObject* object, int minimum,
                  std::initializer_list<voq::Arg> types, const char* fdb_needed_by = nullptr);
  explicit operator bool() const { return dimension != nullptr; }

  DimensionRecord* dimension = nullptr;
};

// The member number of a value name, or -1 (also for a text longer than the table).
int32_t member_of_value(DimensionRecord* d, std::string_view value);
// The display position of a value name, or -1.
int32_t position_of_value(DimensionRecord* d, std::string_view value);

// Points value_names at the table LONG, SHORT or ID selects.
void select_value_names(DimensionRecord* d);

// Replaces a member list of the model pool (subset, permanent subset) by a copy of members. False
// after 146/3, with the old list kept.
bool replace_member_list(ConsolidationModelRecord* model, int32_t*& list, int32_t& count,
                         const std::vector<int32_t>& members);

// The displayed-member list becomes members (at most member_count entries).
void set_displayed(DimensionRecord* d, const std::vector<int32_t>& members);

// Lays the displayed-member list out for the dimension's side of expanded children (EXPABOVE or
// EXPBELOW) after that side changed: each displayed member's displayed descendants move above it or
// below it, in the order they stood; the members shown stay the same.
void lay_out_expansion_side(DimensionRecord* d);

// Sends a method without arguments to every viewer with the viewer flag, whatever NOUPDATE says.
void send_to_viewers(ConsolidationModelRecord* model, std::string_view method);
// The setters' notification: nothing under NOUPDATE or without viewers; otherwise the method to
// every viewer, then TEMPLATE_CHANGED when TEMPLATE_NEW is set.
void notify_viewers(ConsolidationModelRecord* model, std::string_view method);
// A notice to the viewers through _SET_MSG_, or to the log when no viewer is attached.
void tell_viewers(ConsolidationModelRecord* model, voq::MessageId message, std::string_view insert);

// Stores COLUMN_DIM: the first column dimension's 8-character name or "_NONE_".
void store_column_dim(ConsolidationModelRecord* model, HostObject* object);

// The common ending of a change to a dimension's member lists: the displayed dimensions, the named
// list items of the dimension refilled in order, DIM_ORDER, and the re-display.
struct ListItem {
  const char* item;
  const char* getter;
};
inline constexpr ListItem kDisplayedItem{"DISPLAYED_VALUES", "_GET_DISPLAYED_DIM_VALUES_"};
inline constexpr ListItem kSubsetItem{"SUBSET", "_GET_SUBSET_LIST_"};
inline constexpr ListItem kPermSubsetItem{"PERM_SUBSET", "_GET_PERM_SUBSET_LIST_"};
inline constexpr ListItem kComputedItem{"COMP_VAL", "_GET_COMPUTED_VALUES_"};
inline constexpr ListItem kSummaryItem{"SUMMARY_LINES", "_GET_SUMMARY_LINES_"};
void refresh_items(ConsolidationModelRecord* model, DimensionRecord* d, HostObject* object,
                   CallContext* context, std::initializer_list<ListItem> items);
void end_layout_change(ConsolidationModelRecord* model, DimensionRecord* d, HostObject* object,
                       CallContext* context, std::initializer_list<ListItem> items);

// Spreadsheet column letters: leaf number n (1 or more) in bijective base 26, at most 8 letters
// (empty when n is out of that range); decoding takes letters of either case and gives nothing for
// an empty text, a character outside A to Z, or more than 8 letters.
inline constexpr int kMaxColumnLetters = 8;
std::string column_letters(int64_t n);
std::optional<int64_t> column_number(std::string_view letters);

// The letter of an account type code (a blank for codes outside the table).
inline constexpr std::string_view kAccountTypeTable = " RESQALFGHIOBJKMNPTCDUVWXYZ";
char account_type_letter(int code);

}  // namespace voq::model

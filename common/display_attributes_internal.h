// Helpers shared by the display-attribute rules (display_attributes.cpp, display_borders.cpp,
// display_lists.cpp); not for use outside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/display_attributes.h"

namespace voq::attribute_detail {

bool equal_ignoring_case(std::string_view a, std::string_view b);
// The keyword entry k of the table as a view.
std::string_view keyword(int k);
std::string upper(std::string text);
// Sets the named item of a sublist (nothing for a null list).
void set_item_text(HostListRecord* list, std::string_view name, std::string_view text);
// The side codes a keyword names, in the order the setters apply them (ALL: RIGHT, LEFT, TOP,
// BOTTOM); 0 codes after 146/484 for an unknown side.
int side_codes(std::string_view side, int32_t codes[4]);
// The sublist of a side's items, or null.
HostListRecord* side_sublist(const AttributeRecord& record, int32_t side_code);
// A getter's side: 0..3, or -1 after 146/484 (ALL included).
int32_t getter_side(std::string_view side);

}  // namespace voq::attribute_detail

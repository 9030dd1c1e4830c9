// Dotted names ("LIB.MEMBER") split into the 8-character fields of a library, a member and more.
#pragma once

#include <cstdint>

// Splits a dotted name ("LIB.MEMBER") into max_fields blank-padded 8-character fields given as
// further char* arguments, checking each part with znamver. A negative max_fields checks only.
// 0 when valid; 99 when longer than 80 characters or more parts than fields; otherwise the largest
// code znamver gave for a part, or kSplitPartTooLong for a part longer than its 8-character field
// (logged as 132/421 with the name, the part and the limit). A refused name leaves every field blank
// (a name longer than 80 characters leaves them untouched): no cut or partial form reaches a caller.
int split_dotted_name(const char* name, int32_t length, int32_t* part_count, int32_t max_fields, ...);
inline constexpr int kSplitPartTooLong = 5;

// split_dotted_name for a one- or two-level name ("LIB.MEMBER" or "MEMBER") into its library and
// member fields (8 characters each). A refused name is reported once, naming it (132/403, or 132/421
// for a part too long for its field). 0, or the code split_dotted_name gave.
int split_two_level_name(const char* name, int32_t length, char* library8, char* member8);

// Display attributes shared by the table classes: the record that holds one target's attributes
// (AttributeRecord), its borders (BorderRecord), its value ranges (RangeEntry), the keyword table with
// the codes of widths, styles, sides and patterns, the attribute sublists that mirror a record in host
// lists, and the rules by which each kind of attribute is set and read back.
//
// A target is the whole table, the data or label cells of a level, the cells or the label cell of a
// dimension value, or cells named by an address. The families differ only in what AttributeTarget
// says (case of stored colours, the answer for a colour never set, how a format change tells the
// table); everything else is one rule per attribute, here.
//
// Ownership and invariants:
//  1. Colour texts, range arrays and range texts come from the target's text pool (the attached
//     FDB's pool); a BorderRecord from the record pool (the model's own). The rules release only the
//     previous ranges; the rest goes when the owner clears its tables or deletes its pools.
//  2. A record's attribute sublist and its four side sublists hold, as items, what the rules stored:
//     every setter updates the record and the sublist item together.
//  3. A record made zero-filled is a valid "nothing set" record; the makers of level, value and cell
//     records set its multiplier to the host missing value (label records keep 0).
//  4. The rules log their own messages and return 0 or -1; they never inform viewers: the method
//     that called them does that once, after the change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/viewer_blocks.h"

namespace voq {

// BorderSide, BorderRecord and the border flag bits live in voqhost/viewer_blocks.h, shared with
// the viewers that receive copies of them.

// One value range: a value v with (min < v, or v = min = the most negative double) and v <= max takes
// the range's colours.
struct RangeEntry {
  double min = 0;
  double max = 0;
  char* foreground = nullptr;  // null = not set
  int32_t foreground_length = 0;
  char* background = nullptr;
  int32_t background_length = 0;
};

// Attribute flag bits of AttributeRecord::flags.
inline constexpr uint32_t kAttributeProtected = 0x1;     // PROTECT "Y"
inline constexpr uint32_t kAttributeComputedText = 0x2;  // cell text: the text came from the compute class
inline constexpr uint32_t kAttributeDefaultWidth = 0x4;  // the format width is the format's default

// The display attributes of one target.
struct AttributeRecord {
  char* foreground = nullptr;  // colour text, not terminated; null = never set
  char* background = nullptr;
  BorderRecord* border = nullptr;  // null until the first border method touches the target
  RangeEntry* ranges = nullptr;
  double multiplier = 0;  // the host missing value = none
  int32_t font_list_id = 0;
  int32_t format_code = 0;  // 0 = no format
  uint32_t flags = 0;
  int32_t list_id = 0;  // the attribute sublist ("LEVEL%d", "LABEL%d", "DIM%d", "LBLDM%d", "CELL%d")
  int32_t side_list_ids[4] = {};  // TOP, BOTTOM, LEFT, RIGHT
  int32_t range_list_id = 0;      // a copy of the RANGE list last given
  int32_t user_list_id = 0;       // USER list (cell and value families)
  int32_t foreground_length = 0;
  int32_t background_length = 0;
  int32_t range_count = 0;
  int16_t pattern = 0;
  int16_t format_width = 0;
  int16_t format_decimals = 0;
  int32_t justification = 0;  // ZELL class values: 0x2000 LEFT, 2 CENTER, 1 RIGHT, 0 none
};

// The keyword table: 18 entries {name, length} in a fixed order (widths, styles, sides, patterns).
struct AttributeKeyword {
  char name[40];
  int32_t length;
};
inline constexpr int kAttributeKeywordCount = 18;
extern const AttributeKeyword kAttributeKeywordTable[kAttributeKeywordCount];
// Where each group starts in the table.
inline constexpr int kKeywordWidths = 0;     // THICK NORMAL THIN
inline constexpr int kKeywordStyles = 3;     // SOLID DASHED DOTTED DOUBLE NONE
inline constexpr int kKeywordSides = 8;      // RIGHT LEFT TOP BOTTOM ALL
inline constexpr int kKeywordPatterns = 13;  // DEFAULT SOLID 25% 50% 75%

// Side codes of side_index.
enum SideCode : int32_t {
  kSideRightCode = 0,
  kSideLeftCode = 1,
  kSideTopCode = 2,
  kSideBottomCode = 3,
  kSideAll = 4
};

// The code of a side keyword (RIGHT 0, LEFT 1, TOP 2, BOTTOM 3, ALL 4), or -1: the first side entry of
// the table whose length equals length and whose name equals text ignoring case.
int32_t side_index(const char* text, int32_t length);

// The side entry of a border record for a side code 0..3.
BorderSide& border_side(BorderRecord& border, int32_t side_code);
// Index of a side code's sublist in AttributeRecord::side_list_ids (TOP, BOTTOM, LEFT, RIGHT).
int32_t side_list_slot(int32_t side_code);
// Flag bit of a side code.
uint16_t side_flag(int32_t side_code);

// Stores text into the {address, length} pair: the block is regrown from the pool and the text copied.
// 0, or -1 after 146/3 with the pair unchanged.
int store_attribute_text(HostPool* pool, const char* text, int32_t length, char** address,
                         int32_t* pair_length);

// Releases a record's range array and its texts; count becomes 0.
void free_ranges(RangeEntry*& ranges, int32_t& count);

// --- Attribute sublists ---

// The kinds of target, for the items an attribute sublist starts with. The Consolidation Model has
// all five first kinds; the ZELL Model uses kValueLabel for its label cells of class values (LBLCL),
// kTableCell for the cells of a table (ADDRESS, COLOR, BACKGROUND_COLOR, FONT, PATTERN, FORMAT) and
// kClassValue for class values (VALUE, BACKGROUND_COLOR, COLOR, FONT, PATTERN, FORMAT, ROWJUST,
// COLJUST).
enum class AttributeFamily { kLevel, kLevelLabel, kValue, kValueLabel, kCell, kTableCell, kClassValue };

// Creates the attribute sublist of a record and inserts it at the end of parent under name: the
// family's items (" " for texts, PROTECT "N", MULTIPLIER missing, VALUE = value, ADDRESS = a copy of
// the address list), then the side sublists "TOP     ", "BOTTOM  ", "LEFT    ", "RIGHT   " with
// BORDER_COLOR, BORDER_STYLE and BORDER_WIDTH " ". The ids go into the record. 0, or -1 when the
// host could not create the sublist (the record's ids stay 0). Without range_item the sublist has no
// RANGE item until a range is set (the level lists an attach makes).
int make_attribute_sublist(HostListRecord* parent, std::string_view name, AttributeFamily family,
                           AttributeRecord& record, std::string_view value = {}, int32_t address_list_id = 0,
                           bool range_item = true);

// --- The rules ---

// What the rules need of the target besides its record.
struct AttributeTarget {
  AttributeRecord* record = nullptr;
  HostPool* text_pool = nullptr;      // colours and ranges
  HostPool* record_pool = nullptr;    // the BorderRecord
  bool upper_case_colors = true;      // level, level-label and value families store colours upper-cased
  bool blank_when_unset = true;       // a colour never set reads " " (the cell family: an empty text)
  bool level_label_borders = false;   // keep kBorderAnySide
  bool border_color_by_store = true;  // border colours through store_attribute_text (the level family
                                      // regrows and copies itself; the outcome is the same)
  // An empty colour releases the text (it reads as never set) and leaves an empty COLOR item; a
  // blank format leaves an empty FORMAT item (the ZELL families). Otherwise both items read " ".
  bool release_cleared = false;
  MessageId pattern_refused = msg583::kUnknownPattern;  // logged with (length, text)
  // The _CLEAR_SOFT_RESIZES_ send of format and font changes; its status becomes the setter's result.
  std::function<int()> clear_soft_resizes;
  TaskAnchor* anchor = nullptr;

  HostListRecord* sublist() const;
};

// Whether a colour text names a colour a viewer can draw: a colour name (RED, LIGHTYELLOW, ... in any
// case), CX and six hexadecimal digits (an RGB value), or blanks (which clear it).
bool color_known(std::string_view text);
// Colours. which: 0 foreground (COLOR), 1 background (BACKGROUND_COLOR). A colour that is not known is
// refused (583/1010, -1) and changes nothing; the border colour setter likewise.
int set_color(AttributeTarget& target, int which, std::string_view text);
// The answer of a colour getter (" " or empty for a colour never set, by family).
std::string get_color(const AttributeTarget& target, int which);

// The border record of a target, made (zero-filled, units "PT") when missing. 0, or -1 after 146/3.
int attribute_border_record(AttributeTarget& target, BorderRecord** out);

// Border setters (side keyword, value) and getters (side keyword, answer).
int set_border_color(AttributeTarget& target, std::string_view side, std::string_view color);
int set_border_style(AttributeTarget& target, std::string_view side, std::string style);
int set_border_width(AttributeTarget& target, std::string_view side, std::string width);
// Getters: -1 after 146/484 for ALL or an unknown side; *answer still receives "NONE" (style) or " "
// (width); the colour getter then answers nothing (answer left empty, *answered false).
int get_border_color(AttributeTarget& target, std::string_view side, std::string* answer);
int get_border_style(AttributeTarget& target, std::string_view side, std::string* answer);
int get_border_width(AttributeTarget& target, std::string_view side, std::string* answer);

// The answers of the style and width codes.
std::string_view border_style_name(int code);
std::string_view border_width_name(double width);

// Background pattern: the keyword ignoring case (583/59 otherwise); the answer of a code ("" for a
// code outside the table).
int set_pattern(AttributeTarget& target, std::string_view keyword);
std::string_view pattern_name(int code);
// The code of a pattern keyword (DEFAULT 0, SOLID 1, 25% 25, 50% 50, 75% 75), or -1; logs nothing.
int pattern_code(std::string_view keyword);

// A parsed numeric format text.
struct FormatSetting {
  int32_t code = 0;
  int16_t width = 0;
  int16_t decimals = 0;
  bool default_width = false;  // no width written: width is the format's default
};
// Checks and splits a format text: 0 and the setting; -1 after 146/271 (the host refused the text;
// logged only with log set); -2 when yfname does not know the name (no message; *setting then holds
// the code alone).
int parse_format(std::string_view text, FormatSetting* setting, bool log = true);
// The text form of a stored format (code, width, default-width flag), e.g. "COMMA12.2" or "F.2".
std::string format_text(int32_t code, int16_t width, bool default_width);
// Whether a format text clears the format (absent, empty or all blanks).
bool format_text_clears(std::string_view text);

// Format, protection, multiplier of a record. A refused format (146/271) leaves code, width and
// decimals as they were; *name_unknown tells a text the host checked but whose format name it does
// not know from one it refused outright.
int set_format(AttributeTarget& target, std::string_view text, bool* name_unknown = nullptr);
std::string get_format(const AttributeTarget& target);
int set_protection(AttributeTarget& target, std::string_view flag);
std::string_view get_protection(const AttributeTarget& target);
// 0 with *changed set, or -1 after 583/1007 for the value 0.0, which changes nothing.
int set_multiplier(AttributeTarget& target, double value, bool* changed);

// Value ranges: parses a RANGE list into a new array. 0 (an empty list gives no entries); -1 after
// 583/61 (malformed or overlapping group) or 146/3 with nothing allocated.
int parse_ranges(HostPool* pool, HostListRecord* list, RangeEntry** entries, int32_t* count);
// The range setter of a record: clears or creates the range list, releases the old entries, reads
// the new ones and mirrors the list into RANGE.
int set_ranges(AttributeTarget& target, HostListRecord* argument);
// The range getter: result cleared, then the stored range list copied into it.
int get_ranges(const AttributeTarget& target, HostListRecord* result);

// Font: the font list replaced by a copy of argument; _CLEAR_SOFT_RESIZES_ sent; FONT item set.
int set_font(AttributeTarget& target, HostListRecord* argument);
int get_font(const AttributeTarget& target, HostListRecord* result);
// The free USER list (cell and value families): as the font, without _CLEAR_SOFT_RESIZES_. 0.
int set_user_list(AttributeTarget& target, HostListRecord* argument);
int get_user_list(const AttributeTarget& target, HostListRecord* result);

// The most negative finite double: the test value of a missing value and the stored MIN of a range
// without one.
inline constexpr double kMostNegative = -1.7976931348623157e308;

}  // namespace voq

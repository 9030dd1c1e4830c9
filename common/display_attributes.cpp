// The display-attribute rules (display_attributes.h): one rule per kind of attribute, shared by every
// family of the table classes. A rule changes the record and its sublist items together and logs its
// own message; informing the viewers is the calling method's.
// This file holds the side codes, attribute storage, sublists, colours, pattern, format, protection
// and multiplier; the borders are in display_borders.cpp, ranges and kept lists in display_lists.cpp.
#include "common/display_attributes.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstring>
#include <span>
#include <string>

#include "voqhost/formats.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq {

// Position carries meaning here: lookups scan a slice that starts at one of the group offsets of
// the header (0 widths, 3 styles, 8 sides, 13 patterns) and turn the index within the slice into a
// code. SOLID stands twice on purpose, as a style at entry 3 and as a pattern at entry 14, so a
// scan must begin at its own group. Inserting or moving an entry shifts the offsets and the codes
// derived from them, and each length must equal its name's character count.
const AttributeKeyword kAttributeKeywordTable[kAttributeKeywordCount] = {
    {"THICK", 5},  {"NORMAL", 6},  {"THIN", 4},  {"SOLID", 5}, {"DASHED", 6}, {"DOTTED", 6},
    {"DOUBLE", 6}, {"NONE", 4},    {"RIGHT", 5}, {"LEFT", 4},  {"TOP", 3},    {"BOTTOM", 6},
    {"ALL", 3},    {"DEFAULT", 7}, {"SOLID", 5}, {"25%", 3},   {"50%", 3},    {"75%", 3},
};

namespace {

// Runs parallel to the pattern group of the keyword table. The keyword "50%" is entry 16, so its
// index is 16 - 13 = 3 and its code 50. A new pattern needs an entry in both tables and a case in
// pattern_name.
constexpr int kPatternCodes[] = {0, 1, 25, 50, 75};

}  // namespace

namespace attribute_detail {

// Lengths must agree first, so "TOP " with a trailing blank does not equal "TOP"; callers that
// accept padded text have to trim it. The casts to unsigned char keep std::toupper defined for
// bytes above 127.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The keyword entry k of the table as a view.
std::string_view keyword(int k) {
  return {kAttributeKeywordTable[k].name, static_cast<std::size_t>(kAttributeKeywordTable[k].length)};
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void set_item_text(HostListRecord* list, std::string_view name, std::string_view text) {
  // A target without a sublist is legitimate, so the setters pass whatever sublist() returned and
  // rely on this test. The record then changes alone.
  if (list == nullptr) return;
  host_list_set_named_char(list, text.data(), static_cast<int32_t>(text.size()), name.data(),
                           static_cast<int32_t>(name.size()));
}

// The side codes a keyword names, in the order the setters apply them (ALL: RIGHT, LEFT, TOP,
// BOTTOM); empty after 146/484 for an unknown side.
int side_codes(std::string_view side, int32_t codes[4]) {
  const int32_t code = side_index(side.data(), static_cast<int32_t>(side.size()));
  if (code < 0) {
    ypmlog(msg146::kUnknownSide);
    return 0;
  }
  if (code == kSideAll) {
    codes[0] = kSideRightCode;
    codes[1] = kSideLeftCode;
    codes[2] = kSideTopCode;
    codes[3] = kSideBottomCode;
    return 4;
  }
  // For a single side just codes[0] is written; the caller must read no further than the returned
  // count.
  codes[0] = code;
  return 1;
}

HostListRecord* side_sublist(const AttributeRecord& record, int32_t side_code) {
  // The id array is ordered by slot, not by side code, so the code has to be translated before
  // indexing. An id of 0 means that the side sublist was never made, and set_item_text accepts the
  // null that results.
  const int32_t id = record.side_list_ids[side_list_slot(side_code)];
  return id != 0 ? host_list_record(id) : nullptr;
}

// A getter's side: 0..3, or -1 after 146/484 (ALL included).
int32_t getter_side(std::string_view side) {
  const int32_t code = side_index(side.data(), static_cast<int32_t>(side.size()));
  // A getter has one answer to give, so ALL, which is valid for setters, is refused here with the
  // same message as an unknown side.
  if (code < 0 || code == kSideAll) {
    ypmlog(msg146::kUnknownSide);
    return -1;
  }
  return code;
}

}  // namespace attribute_detail

using namespace attribute_detail;

int32_t side_index(const char* text, int32_t length) {
  if (text == nullptr || length < 0) return -1;
  const std::string_view given(text, static_cast<std::size_t>(length));
  // Stopping at the pattern group keeps the result within 0..4, the values of SideCode. LEFT is
  // entry 9, and 9 - 8 = 1 = kSideLeftCode, so the enum and the table order must change together.
  for (int k = kKeywordSides; k < kKeywordPatterns; ++k)
    if (equal_ignoring_case(keyword(k), given)) return k - kKeywordSides;
  return -1;
}

// Codes outside the first three cases, kSideAll included, fall to the bottom side. Callers expand
// ALL into single codes first, as side_codes does.
BorderSide& border_side(BorderRecord& border, int32_t side_code) {
  switch (side_code) {
    case kSideRightCode:
      return border.right;
    case kSideLeftCode:
      return border.left;
    case kSideTopCode:
      return border.top;
    default:
      return border.bottom;
  }
}

// The slots follow the order in which make_attribute_sublist creates the side lists, not the order
// of the side codes: RIGHT has code 0 but slot 3, TOP has code 2 but slot 0. Using a side code
// directly as an index would update another side's items.
int32_t side_list_slot(int32_t side_code) {
  switch (side_code) {
    case kSideTopCode:
      return 0;
    case kSideBottomCode:
      return 1;
    case kSideLeftCode:
      return 2;
    default:
      return 3;
  }
}

// Unlike border_side, the fallback here is RIGHT, as it is in side_list_slot. An unexpanded
// kSideAll would therefore touch different sides in the three functions.
uint16_t side_flag(int32_t side_code) {
  switch (side_code) {
    case kSideTopCode:
      return kBorderTop;
    case kSideBottomCode:
      return kBorderBottom;
    case kSideLeftCode:
      return kBorderLeft;
    default:
      return kBorderRight;
  }
}

int store_attribute_text(HostPool* pool, const char* text, int32_t length, char** address,
                         int32_t* pair_length) {
  if (length <= 0) {  // an empty text keeps the block: nothing to copy, nothing to allocate
    *pair_length = 0;
    return 0;
  }
  // The recorded length is passed as the old size of the block, with -1 when there is no block
  // yet. The result goes into a local first, so a failed allocation leaves both address and length
  // as they were.
  void* block = ymrealc(pool, *address, *address != nullptr ? *pair_length : -1,
                        static_cast<std::size_t>(length), kYmZero);
  if (block == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  // No terminator is written: the block holds exactly length bytes, and readers must take the end
  // from the stored length.
  std::memcpy(block, text, static_cast<std::size_t>(length));
  *address = static_cast<char*>(block);
  *pair_length = length;
  return 0;
}

// The texts are released before the array that points to them. Both arguments are references and
// are reset, so the record keeps no dangling pointer and a second call finds nothing to release.
void free_ranges(RangeEntry*& ranges, int32_t& count) {
  for (int32_t i = 0; ranges != nullptr && i < count; ++i) {
    ymfree(ranges[i].foreground);
    ymfree(ranges[i].background);
  }
  ymfree(ranges);
  ranges = nullptr;
  count = 0;
}

// --- sublists ---

int make_attribute_sublist(HostListRecord* parent, std::string_view name, AttributeFamily family,
                           AttributeRecord& record, std::string_view value, int32_t address_list_id,
                           bool range_item) {
  if (parent == nullptr) return -1;
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  if (id == 0 || list == nullptr) return -1;
  // The id is recorded before the items are added, and it is how AttributeTarget::sublist finds
  // the list later.
  record.list_id = id;
  host_list_insert_sublist(parent, id, -1, name.data(), static_cast<int32_t>(name.size()));

  // Position -1 appends, so the order of the calls below is the order of the items in the list. A
  // call without a value makes a one-blank item, which the setters later overwrite by name.
  auto text = [&](const char* item, std::string_view v = " ") {
    host_list_insert_char(list, v.data(), static_cast<int32_t>(v.size()), -1, item,
                          static_cast<int32_t>(std::strlen(item)));
  };
  const bool labels = family == AttributeFamily::kLevelLabel || family == AttributeFamily::kValueLabel;
  const bool zell = family == AttributeFamily::kTableCell || family == AttributeFamily::kClassValue;
  if (family == AttributeFamily::kValue || family == AttributeFamily::kValueLabel ||
      family == AttributeFamily::kClassValue)
    text("VALUE", value);
  if (family == AttributeFamily::kCell || family == AttributeFamily::kTableCell) {
    int32_t copy = 0;
    // The sublist gets its own copy of the address, nested lists included, so it does not share
    // the caller's list.
    if (HostListRecord* address = host_list_record(address_list_id))
      copy = host_list_copy(address, kListWithSublists, 0, nullptr);
    host_list_insert_sublist(list, copy, -1, "ADDRESS", 7);
  }
  // The table cell family lists COLOR first and the others list BACKGROUND_COLOR first. The
  // setters find items by name, so the difference shows just in the item order.
  if (family == AttributeFamily::kTableCell) {
    text("COLOR");
    text("BACKGROUND_COLOR");
  } else {
    text("BACKGROUND_COLOR");
    text("COLOR");
  }
  text("FONT");
  if (family == AttributeFamily::kValue || family == AttributeFamily::kCell) text("USER");
  text("PATTERN");
  // The kTableCell and kClassValue families get FORMAT but neither PROTECT nor MULTIPLIER, label
  // families get none of the three, and the remaining families get all of them. RANGE is added to
  // that last group when range_item is set.
  if (zell) {
    text("FORMAT");
    if (family == AttributeFamily::kClassValue) {
      text("ROWJUST");
      text("COLJUST");
    }
  } else if (!labels) {
    text("FORMAT");
    text("PROTECT", "N");
    host_list_insert_number(list, host_missing_value(), -1, "MULTIPLIER", 10);
    if (range_item) text("RANGE");
  }
  // This order defines the slots of side_list_ids and has to match side_list_slot. The names are
  // padded to eight characters because they are inserted with a fixed length of 8.
  static const char* const kSideNames[4] = {"TOP     ", "BOTTOM  ", "LEFT    ", "RIGHT   "};
  for (int s = 0; s < 4; ++s) {
    HostListRecord* side = nullptr;
    const int32_t side_id = host_list_create(&side, nullptr, 'L');
    // A side list that cannot be created is skipped rather than failing the whole sublist. Its id
    // stays 0 in a zero-filled record, and side_sublist then answers null for that side.
    if (side_id == 0 || side == nullptr) continue;
    for (const char* item : {"BORDER_COLOR", "BORDER_STYLE", "BORDER_WIDTH"})
      host_list_insert_char(side, " ", 1, -1, item, static_cast<int32_t>(std::strlen(item)));
    host_list_insert_sublist(list, side_id, -1, kSideNames[s], 8);
    record.side_list_ids[s] = side_id;
  }
  return 0;
}

// The list is looked up by id on every call instead of keeping a pointer in the target. Null
// covers both a missing record and a record whose sublist was never made.
HostListRecord* AttributeTarget::sublist() const {
  return record != nullptr && record->list_id != 0 ? host_list_record(record->list_id) : nullptr;
}

// --- colours ---

namespace {

// The colour names a viewer can draw (upper case, sorted).
constexpr std::string_view kColorNames[] = {
    "ALICEBLUE",
    "ANTIQUEWHITE",
    "AQUA",
    "AQUAMARINE",
    "AZURE",
    "BEIGE",
    "BISQUE",
    "BLACK",
    "BLANCHEDALMOND",
    "BLUE",
    "BLUEVIOLET",
    "BROWN",
    "BURLYWOOD",
    "CADETBLUE",
    "CHARTREUSE",
    "CHOCOLATE",
    "CORAL",
    "CORNFLOWERBLUE",
    "CORNSILK",
    "CRIMSON",
    "CYAN",
    "DARKBLUE",
    "DARKCYAN",
    "DARKGOLDENROD",
    "DARKGRAY",
    "DARKGREEN",
    "DARKGREY",
    "DARKKHAKI",
    "DARKMAGENTA",
    "DARKOLIVEGREEN",
    "DARKORANGE",
    "DARKORCHID",
    "DARKRED",
    "DARKSALMON",
    "DARKSEAGREEN",
    "DARKSLATEBLUE",
    "DARKSLATEGRAY",
    "DARKSLATEGREY",
    "DARKTURQUOISE",
    "DARKVIOLET",
    "DEEPPINK",
    "DEEPSKYBLUE",
    "DIMGRAY",
    "DIMGREY",
    "DODGERBLUE",
    "FIREBRICK",
    "FLORALWHITE",
    "FORESTGREEN",
    "FUCHSIA",
    "GAINSBORO",
    "GHOSTWHITE",
    "GOLD",
    "GOLDENROD",
    "GRAY",
    "GREEN",
    "GREENYELLOW",
    "GREY",
    "HONEYDEW",
    "HOTPINK",
    "INDIANRED",
    "INDIGO",
    "IVORY",
    "KHAKI",
    "LAVENDER",
    "LAVENDERBLUSH",
    "LAWNGREEN",
    "LEMONCHIFFON",
    "LIGHTBLUE",
    "LIGHTCORAL",
    "LIGHTCYAN",
    "LIGHTGOLDENRODYELLOW",
    "LIGHTGRAY",
    "LIGHTGREEN",
    "LIGHTGREY",
    "LIGHTPINK",
    "LIGHTSALMON",
    "LIGHTSEAGREEN",
    "LIGHTSKYBLUE",
    "LIGHTSLATEGRAY",
    "LIGHTSLATEGREY",
    "LIGHTSTEELBLUE",
    "LIGHTYELLOW",
    "LIME",
    "LIMEGREEN",
    "LINEN",
    "MAGENTA",
    "MAROON",
    "MEDIUMAQUAMARINE",
    "MEDIUMBLUE",
    "MEDIUMORCHID",
    "MEDIUMPURPLE",
    "MEDIUMSEAGREEN",
    "MEDIUMSLATEBLUE",
    "MEDIUMSPRINGGREEN",
    "MEDIUMTURQUOISE",
    "MEDIUMVIOLETRED",
    "MIDNIGHTBLUE",
    "MINTCREAM",
    "MISTYROSE",
    "MOCCASIN",
    "NAVAJOWHITE",
    "NAVY",
    "OLDLACE",
    "OLIVE",
    "OLIVEDRAB",
    "ORANGE",
    "ORANGERED",
    "ORCHID",
    "PALEGOLDENROD",
    "PALEGREEN",
    "PALETURQUOISE",
    "PALEVIOLETRED",
    "PAPAYAWHIP",
    "PEACHPUFF",
    "PERU",
    "PINK",
    "PLUM",
    "POWDERBLUE",
    "PURPLE",
    "REBECCAPURPLE",
    "RED",
    "ROSYBROWN",
    "ROYALBLUE",
    "SADDLEBROWN",
    "SALMON",
    "SANDYBROWN",
    "SEAGREEN",
    "SEASHELL",
    "SIENNA",
    "SILVER",
    "SKYBLUE",
    "SLATEBLUE",
    "SLATEGRAY",
    "SLATEGREY",
    "SNOW",
    "SPRINGGREEN",
    "STEELBLUE",
    "TAN",
    "TEAL",
    "THISTLE",
    "TOMATO",
    "TURQUOISE",
    "VIOLET",
    "WHEAT",
    "WHITE",
    "WHITESMOKE",
    "YELLOW",
    "YELLOWGREEN",
};

}  // namespace

bool color_known(std::string_view text) {
  std::string upper(text);
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  if (upper.empty()) return true;  // a blank clears
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The size test makes the CX form exact: "cx00ff7f" passes after upper-casing, while "CX00FF7"
  // has five digits, falls through to the name search and is refused.
  if (upper.size() == 8 && upper.starts_with("CX") && std::all_of(upper.begin() + 2, upper.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c));
      }))
    return true;
  // Binary search needs kColorNames in ascending order and upper case; a name added out of place
  // may not be found. Trailing blanks were trimmed above but leading ones were not, so " RED" is
  // unknown.
  return std::binary_search(std::begin(kColorNames), std::end(kColorNames), std::string_view(upper));
}

int set_color(AttributeTarget& target, int which, std::string_view text) {
  // The check comes before any change, so a refused colour leaves text, length and sublist item
  // untouched.
  if (!color_known(text)) {
    ypmlog(msg583::kColorUnknown, std::string(text));
    return -1;
  }
  AttributeRecord& r = *target.record;
  char*& address = which == 0 ? r.foreground : r.background;
  int32_t& length = which == 0 ? r.foreground_length : r.background_length;
  const char* item = which == 0 ? "COLOR" : "BACKGROUND_COLOR";
  // This branch takes a zero-length text alone. A text of blanks also passes color_known, but it
  // goes on below and is stored as blanks.
  if (text.empty()) {
    if (target.release_cleared && address != nullptr) {
      ymfree(address);
      address = nullptr;
    }
    length = 0;
    set_item_text(target.sublist(), item, target.release_cleared ? "" : " ");
    return 0;
  }
  void* block = ymrealc(target.text_pool, address, address != nullptr ? length : -1, text.size(), kYmZero);
  if (block == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  address = static_cast<char*>(block);
  std::memcpy(address, text.data(), text.size());
  length = static_cast<int32_t>(text.size());
  // Upper-casing works in place on the stored copy and comes before the item is set, so record and
  // sublist agree: "red" becomes "RED" in both. Families with the flag off keep the caller's
  // spelling.
  if (target.upper_case_colors) vztxxlt(address, length, 'U');
  set_item_text(target.sublist(), item, std::string_view(address, static_cast<std::size_t>(length)));
  return 0;
}

std::string get_color(const AttributeTarget& target, int which) {
  const AttributeRecord& r = *target.record;
  const char* address = which == 0 ? r.foreground : r.background;
  const int32_t length = which == 0 ? r.foreground_length : r.background_length;
  // The null address, not a length of 0, marks a colour as unset. The family flag then picks a
  // blank or an empty answer.
  if (address == nullptr) return target.blank_when_unset ? " " : "";
  return std::string(address, static_cast<std::size_t>(length));
}

// --- pattern ---

int pattern_code(std::string_view text) {
  // Starting at the pattern group makes SOLID match entry 14, which gives kPatternCodes[1] = 1,
  // and not the border style of the same name.
  for (int k = kKeywordPatterns; k < kAttributeKeywordCount; ++k)
    if (equal_ignoring_case(keyword(k), text)) return kPatternCodes[k - kKeywordPatterns];
  return -1;
}

int set_pattern(AttributeTarget& target, std::string_view text) {
  if (const int code = pattern_code(text); code >= 0) {
    target.record->pattern = static_cast<int16_t>(code);
    // The item keeps the caller's spelling while the record holds the code. After "solid" the item
    // reads "solid", but pattern_name(1) answers "SOLID".
    set_item_text(target.sublist(), "PATTERN", text);
    return 0;
  }
  ypmlog(target.pattern_refused, static_cast<int>(text.size()), std::string(text));
  return -1;
}

// The inverse of pattern_code. A zero-filled record has pattern 0 and therefore reads as DEFAULT,
// the same as one set to it explicitly.
std::string_view pattern_name(int code) {
  switch (code) {
    case 75:
      return "75%";
    case 50:
      return "50%";
    case 25:
      return "25%";
    case 1:
      return "SOLID";
    case 0:
      return "DEFAULT";
    default:
      return "";
  }
}

// --- format ---

bool format_text_clears(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

int parse_format(std::string_view text, FormatSetting* setting, bool log) {
  *setting = FormatSetting();
  const int length = static_cast<int>(text.size());
  const int code = host_format_check(text.data(), length, 'N', 'F', 0);
  // With log off, a refused text returns quietly, so a caller can probe a text without producing a
  // message.
  if (code < 1 && !log) return -1;
  if (code < 1) {
    // The message receives a field of exactly 200 characters: shorter texts are padded with blanks
    // and longer ones cut, because the replaced and the inserted parts have the same length.
    std::string field(200, ' ');
    field.replace(0, std::min<std::size_t>(text.size(), 200), text.substr(0, 200));
    ypmlog(msg146::kFormatRefused, field);
    return -1;
  }
  // Stored before the name lookup, so a result of -2 still hands back the code while width and
  // decimals stay 0.
  setting->code = code;
  char name[16];
  std::memset(name, ' ', sizeof name);
  int width = 0;
  int decimals = 0;
  host_format_split(text.data(), length, name, &width, &decimals);
  // The w.d form names no format: it is the fixed format F.
  if (std::all_of(name, name + sizeof name, [](char c) { return c == ' ' || c == '\0'; })) name[0] = 'F';
  vztxxlt(name, 16, 'U');
  FormatInfo info{};
  int found = 0;
  if (yfname(name, 'F', &info, &found) != 0) return -2;
  // Width 0 after the split means that none was written. The default is then stored together with
  // a flag, so format_text can leave the width out again instead of showing a number the user
  // never gave.
  if (width == 0) {
    setting->width = info.default_width;
    setting->default_width = true;
  } else {
    setting->width = static_cast<int16_t>(width);
  }
  setting->decimals = static_cast<int16_t>(decimals);
  return 0;
}

std::string format_text(int32_t code, int16_t width, bool default_width) {
  // Code 0 is answered before width and flag are looked at, so those fields need no particular
  // value when no format is set.
  if (code == 0) return " ";
  FormatDescriptor descriptor{};
  std::memset(descriptor.name, ' ', sizeof descriptor.name);
  // The last two digits of a code are the decimals and the rest identifies the format: a code of
  // 1202 would be looked up as 1200 and shown with 2 decimals. If the lookup finds nothing, the
  // name stays blank.
  if (const FormatRecord* record = yfshow(code - code % 100))
    std::memcpy(descriptor.name, record->name, sizeof descriptor.name);
  descriptor.width = default_width ? 0 : width;
  descriptor.decimals = static_cast<int16_t>(code % 100);
  char out[16];
  int length = 0;
  host_format_text(&descriptor, 'F', out, 16, &length);
  // The clamp bounds the reported length to the 16 bytes of out, so the string is never built from
  // a negative length or read past the buffer.
  return std::string(out, static_cast<std::size_t>(std::clamp(length, 0, 16)));
}

int set_format(AttributeTarget& target, std::string_view text, bool* name_unknown) {
  AttributeRecord& r = *target.record;
  if (name_unknown != nullptr) *name_unknown = false;
  // Clearing zeroes code, width and decimals but leaves kAttributeDefaultWidth alone; format_text
  // ignores the flag while the code is 0, and the next accepted format sets or resets it.
  if (format_text_clears(text)) {
    r.format_code = 0;
    r.format_width = 0;
    r.format_decimals = 0;
    const int status = target.clear_soft_resizes ? target.clear_soft_resizes() : 0;
    set_item_text(target.sublist(), "FORMAT", target.release_cleared ? "" : " ");
    return status;
  }
  FormatSetting setting;
  // Logging is on by default here, so a result of -1 has already been reported by parse_format.
  // Just -2 still needs its message below.
  const int parsed = parse_format(text, &setting);
  if (name_unknown != nullptr) *name_unknown = parsed == -2;
  if (parsed == -2) {
    // The host knows the text but not the format's name: refused like any other bad format.
    std::string field(200, ' ');
    field.replace(0, std::min<std::size_t>(text.size(), 200), text.substr(0, 200));
    ypmlog(msg146::kFormatRefused, field);
  }
  // Code, width and decimals change together or not at all, so a refused format never leaves a
  // code that disagrees with the width and decimals kept.
  if (parsed != 0) return -1;
  r.format_code = setting.code;
  r.format_width = setting.width;
  if (setting.default_width)
    r.flags |= kAttributeDefaultWidth;
  else
    r.flags &= ~kAttributeDefaultWidth;
  r.format_decimals = setting.decimals;
  // The callback is optional and runs once the record holds the new format. A failing status is
  // returned to the caller, but the format stays set and the item is still updated.
  const int status = target.clear_soft_resizes ? target.clear_soft_resizes() : 0;
  set_item_text(target.sublist(), "FORMAT", text);
  return status;
}

std::string get_format(const AttributeTarget& target) {
  const AttributeRecord& r = *target.record;
  return format_text(r.format_code, r.format_width, (r.flags & kAttributeDefaultWidth) != 0);
}

// --- protection and multiplier ---

int set_protection(AttributeTarget& target, std::string_view flag) {
  // The first character alone decides, so "yes" protects, and an empty flag counts as a blank and
  // removes the protection.
  const char c = flag.empty() ? ' ' : flag[0];
  if (c == 'Y' || c == 'y') {
    target.record->flags |= kAttributeProtected;
    set_item_text(target.sublist(), "PROTECT", "Y");
    return 0;
  }
  if (c == 'N' || c == 'n' || c == ' ') {
    // Only this bit is cleared, because flags also carries the default-width and computed-text
    // bits.
    target.record->flags &= ~kAttributeProtected;
    set_item_text(target.sublist(), "PROTECT", "N");
    return 0;
  }
  ypmlog(msg583::kBadProtectFlag, std::string(flag));
  return -1;
}

std::string_view get_protection(const AttributeTarget& target) {
  return (target.record->flags & kAttributeProtected) != 0 ? "Y" : "N";
}

int set_multiplier(AttributeTarget& target, double value, bool* changed) {
  *changed = false;
  // 0 would show every value as 0 (a cell takes it as no multiplier at all): refused, as the
  // table's multiplier is, and the multiplier stays as it was.
  if (!host_is_special(value) && value == 0.0) {
    ypmlog(voq::msg583::kMultiplierZero);
    return -1;
  }
  // Whatever special value comes in, the record keeps the one host missing value, which readers
  // take as no multiplier.
  target.record->multiplier = host_is_special(value) ? host_missing_value() : value;
  if (HostListRecord* list = target.sublist()) host_list_set_named_number(list, value, "MULTIPLIER", 10);
  *changed = true;
  return 0;
}

}  // namespace voq

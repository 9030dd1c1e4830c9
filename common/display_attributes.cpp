// The display-attribute rules (display_attributes.h): one rule per kind of attribute, shared by every
// family of the table classes. A rule changes the record and its sublist items together and logs its
// own message; informing the viewers is the calling method's.
#include "common/display_attributes.h"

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

const AttributeKeyword kAttributeKeywordTable[kAttributeKeywordCount] = {
    {"THICK", 5},  {"NORMAL", 6},  {"THIN", 4},  {"SOLID", 5}, {"DASHED", 6}, {"DOTTED", 6},
    {"DOUBLE", 6}, {"NONE", 4},    {"RIGHT", 5}, {"LEFT", 4},  {"TOP", 3},    {"BOTTOM", 6},
    {"ALL", 3},    {"DEFAULT", 7}, {"SOLID", 5}, {"25%", 3},   {"50%", 3},    {"75%", 3},
};

namespace {

constexpr int kWidthCodes[] = {3, 2, 1};
constexpr int kPatternCodes[] = {0, 1, 25, 50, 75};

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
  codes[0] = code;
  return 1;
}

HostListRecord* side_sublist(const AttributeRecord& record, int32_t side_code) {
  const int32_t id = record.side_list_ids[side_list_slot(side_code)];
  return id != 0 ? host_list_record(id) : nullptr;
}

// A getter's side: 0..3, or -1 after 146/484 (ALL included).
int32_t getter_side(std::string_view side) {
  const int32_t code = side_index(side.data(), static_cast<int32_t>(side.size()));
  if (code < 0 || code == kSideAll) {
    ypmlog(msg146::kUnknownSide);
    return -1;
  }
  return code;
}

}  // namespace

int32_t side_index(const char* text, int32_t length) {
  if (text == nullptr || length < 0) return -1;
  const std::string_view given(text, static_cast<std::size_t>(length));
  for (int k = kKeywordSides; k < kKeywordPatterns; ++k)
    if (equal_ignoring_case(keyword(k), given)) return k - kKeywordSides;
  return -1;
}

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
  void* block = ymrealc(pool, *address, *address != nullptr ? *pair_length : -1,
                        static_cast<std::size_t>(length), kYmZero);
  if (block == nullptr) {
    ypmlog(msg146::kOutOfMemory);
    return -1;
  }
  std::memcpy(block, text, static_cast<std::size_t>(length));
  *address = static_cast<char*>(block);
  *pair_length = length;
  return 0;
}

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
  record.list_id = id;
  host_list_insert_sublist(parent, id, -1, name.data(), static_cast<int32_t>(name.size()));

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
    if (HostListRecord* address = host_list_record(address_list_id))
      copy = host_list_copy(address, kListWithSublists, 0, nullptr);
    host_list_insert_sublist(list, copy, -1, "ADDRESS", 7);
  }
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
  static const char* const kSideNames[4] = {"TOP     ", "BOTTOM  ", "LEFT    ", "RIGHT   "};
  for (int s = 0; s < 4; ++s) {
    HostListRecord* side = nullptr;
    const int32_t side_id = host_list_create(&side, nullptr, 'L');
    if (side_id == 0 || side == nullptr) continue;
    for (const char* item : {"BORDER_COLOR", "BORDER_STYLE", "BORDER_WIDTH"})
      host_list_insert_char(side, " ", 1, -1, item, static_cast<int32_t>(std::strlen(item)));
    host_list_insert_sublist(list, side_id, -1, kSideNames[s], 8);
    record.side_list_ids[s] = side_id;
  }
  return 0;
}

HostListRecord* AttributeTarget::sublist() const {
  return record != nullptr && record->list_id != 0 ? host_list_record(record->list_id) : nullptr;
}

// --- colours ---

int set_color(AttributeTarget& target, int which, std::string_view text) {
  AttributeRecord& r = *target.record;
  char*& address = which == 0 ? r.foreground : r.background;
  int32_t& length = which == 0 ? r.foreground_length : r.background_length;
  const char* item = which == 0 ? "COLOR" : "BACKGROUND_COLOR";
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
  if (target.upper_case_colors) vztxxlt(address, length, 'U');
  set_item_text(target.sublist(), item, std::string_view(address, static_cast<std::size_t>(length)));
  return 0;
}

std::string get_color(const AttributeTarget& target, int which) {
  const AttributeRecord& r = *target.record;
  const char* address = which == 0 ? r.foreground : r.background;
  const int32_t length = which == 0 ? r.foreground_length : r.background_length;
  if (address == nullptr) return target.blank_when_unset ? " " : "";
  return std::string(address, static_cast<std::size_t>(length));
}

// --- borders ---

int attribute_border_record(AttributeTarget& target, BorderRecord** out) {
  AttributeRecord& r = *target.record;
  if (r.border == nullptr) {
    void* block = ymalloc(target.record_pool, sizeof(BorderRecord), kYmZero);
    if (block == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    r.border = new (block) BorderRecord();
    for (BorderSide* s : {&r.border->top, &r.border->left, &r.border->right, &r.border->bottom}) {
      s->unit[0] = 'P';
      s->unit[1] = 'T';
    }
  }
  *out = r.border;
  return 0;
}

int set_border_color(AttributeTarget& target, std::string_view side, std::string_view color) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  int32_t codes[4];
  const int n = side_codes(side, codes);
  if (n == 0) return -1;
  int status = 0;
  for (int i = 0; i < n; ++i) {
    BorderSide& s = border_side(*border, codes[i]);
    if (store_attribute_text(target.text_pool, color.data(), static_cast<int32_t>(color.size()), &s.color,
                             &s.color_length) != 0)
      status = -1;
    set_item_text(side_sublist(*target.record, codes[i]), "BORDER_COLOR", color);
  }
  return status;
}

namespace {

struct KeywordCode {
  std::string_view name;
  int code;
};

// The code of an upper-case keyword in a table, or -1.
int keyword_code(std::span<const KeywordCode> table, std::string_view word) {
  for (const KeywordCode& k : table)
    if (word == k.name) return k.code;
  return -1;
}

}  // namespace

int set_border_style(AttributeTarget& target, std::string_view side, std::string style) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  style = upper(std::move(style));
  static constexpr KeywordCode kStyles[] = {
      {"NONE", 0}, {"SOLID", 1}, {"DASHED", 3}, {"DOTTED", 2}, {"DOUBLE", 5}};
  const int code = keyword_code(kStyles, style);
  if (code < 0) {
    ypmlog(msg146::kUnknownBorderStyle);
    return -1;
  }
  int32_t codes[4];
  const int n = side_codes(side, codes);
  if (n == 0) return -1;
  for (int i = 0; i < n; ++i) {
    border_side(*border, codes[i]).style = static_cast<uint8_t>(code);
    if (code == 0)
      border->flags &= static_cast<uint16_t>(~side_flag(codes[i]));
    else
      border->flags |= side_flag(codes[i]);
    set_item_text(side_sublist(*target.record, codes[i]), "BORDER_STYLE", style);
  }
  if (target.level_label_borders) {
    constexpr uint16_t kSides = kBorderTop | kBorderBottom | kBorderLeft | kBorderRight;
    if ((border->flags & kSides) != 0)
      border->flags |= kBorderAnySide;
    else
      border->flags &= static_cast<uint16_t>(~kBorderAnySide);
  }
  return 0;
}

int set_border_width(AttributeTarget& target, std::string_view side, std::string width) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  width = upper(std::move(width));
  static constexpr KeywordCode kWidths[] = {{"NORMAL", 2}, {"THICK", 3}, {"THIN", 1}};
  const int code = keyword_code(kWidths, width);
  if (code < 0) {
    ypmlog(msg146::kUnknownBorderWidth);
    return -1;
  }
  int32_t codes[4];
  const int n = side_codes(side, codes);
  if (n == 0) return -1;
  for (int i = 0; i < n; ++i) {
    border_side(*border, codes[i]).width = code;
    set_item_text(side_sublist(*target.record, codes[i]), "BORDER_WIDTH", width);
  }
  return 0;
}

std::string_view border_style_name(int code) {
  switch (code) {
    case 1:
      return "SOLID";
    case 2:
      return "DOTTED";
    case 3:
      return "DASHED";
    case 5:
      return "DOUBLE";
    default:
      return "NONE";
  }
}

std::string_view border_width_name(double width) {
  const double w = width;
  if (!(w > -2147483648.0 && w < 2147483648.0)) return " ";
  switch (static_cast<int>(w)) {
    case 1:
      return "THIN";
    case 2:
      return "NORMAL";
    case 3:
      return "THICK";
    default:
      return " ";
  }
}

int get_border_color(AttributeTarget& target, std::string_view side, std::string* answer) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  const int32_t code = getter_side(side);
  if (code < 0) return -1;
  const BorderSide& s = border_side(*border, code);
  *answer =
      s.color != nullptr ? std::string(s.color, static_cast<std::size_t>(s.color_length)) : std::string();
  return 0;
}

int get_border_style(AttributeTarget& target, std::string_view side, std::string* answer) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  const int32_t code = getter_side(side);
  if (code < 0) {
    *answer = "NONE";
    return -1;
  }
  *answer = border_style_name(border_side(*border, code).style);
  return 0;
}

int get_border_width(AttributeTarget& target, std::string_view side, std::string* answer) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  const int32_t code = getter_side(side);
  if (code < 0) {
    *answer = " ";
    return -1;
  }
  *answer = border_width_name(border_side(*border, code).width);
  return 0;
}

// --- pattern ---

int pattern_code(std::string_view text) {
  for (int k = kKeywordPatterns; k < kAttributeKeywordCount; ++k)
    if (equal_ignoring_case(keyword(k), text)) return kPatternCodes[k - kKeywordPatterns];
  return -1;
}

int set_pattern(AttributeTarget& target, std::string_view text) {
  if (const int code = pattern_code(text); code >= 0) {
    target.record->pattern = static_cast<int16_t>(code);
    set_item_text(target.sublist(), "PATTERN", text);
    return 0;
  }
  ypmlog(target.pattern_refused, static_cast<int>(text.size()), std::string(text));
  return -1;
}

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
  if (code < 1 && !log) return -1;
  if (code < 1) {
    std::string field(200, ' ');
    field.replace(0, std::min<std::size_t>(text.size(), 200), text.substr(0, 200));
    ypmlog(msg146::kFormatRefused, field);
    return -1;
  }
  setting->code = code;
  char name[16];
  std::memset(name, ' ', sizeof name);
  int width = 0;
  int decimals = 0;
  host_format_split(text.data(), length, name, &width, &decimals);
  vztxxlt(name, 16, 'U');
  FormatInfo info{};
  int found = 0;
  if (yfname(name, 'F', &info, &found) != 0) return -2;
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
  if (code == 0) return " ";
  FormatDescriptor descriptor{};
  std::memset(descriptor.name, ' ', sizeof descriptor.name);
  if (const FormatRecord* record = yfshow(code - code % 100))
    std::memcpy(descriptor.name, record->name, sizeof descriptor.name);
  descriptor.width = default_width ? 0 : width;
  descriptor.decimals = static_cast<int16_t>(code % 100);
  char out[16];
  int length = 0;
  host_format_text(&descriptor, 'F', out, 16, &length);
  return std::string(out, static_cast<std::size_t>(std::clamp(length, 0, 16)));
}

int set_format(AttributeTarget& target, std::string_view text, bool* name_unknown) {
  AttributeRecord& r = *target.record;
  if (name_unknown != nullptr) *name_unknown = false;
  if (format_text_clears(text)) {
    r.format_code = 0;
    r.format_width = 0;
    r.format_decimals = 0;
    const int status = target.clear_soft_resizes ? target.clear_soft_resizes() : 0;
    set_item_text(target.sublist(), "FORMAT", target.release_cleared ? "" : " ");
    return status;
  }
  FormatSetting setting;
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
  const char c = flag.empty() ? ' ' : flag[0];
  if (c == 'Y' || c == 'y') {
    target.record->flags |= kAttributeProtected;
    set_item_text(target.sublist(), "PROTECT", "Y");
    return 0;
  }
  if (c == 'N' || c == 'n' || c == ' ') {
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
  if (!host_is_special(value) && value == 0.0) return 0;
  target.record->multiplier = host_is_special(value) ? host_missing_value() : value;
  if (HostListRecord* list = target.sublist()) host_list_set_named_number(list, value, "MULTIPLIER", 10);
  *changed = true;
  return 0;
}

// --- ranges ---

namespace {

bool item_named(HostListRecord* list, int32_t position, std::string_view name) {
  HostListItem* item = host_list_item_node(list, position);
  return item != nullptr && equal_ignoring_case(item->name, name);
}

bool copy_text(HostPool* pool, const HostListItem* item, char** text, int32_t* length) {
  *length = item->text_length();
  if (*length <= 0) return true;
  *text = static_cast<char*>(ymalloc(pool, static_cast<std::size_t>(*length), 0));
  if (*text == nullptr) return false;
  std::memcpy(*text, item->text(), static_cast<std::size_t>(*length));
  return true;
}

}  // namespace

int parse_ranges(HostPool* pool, HostListRecord* list, RangeEntry** entries, int32_t* count) {
  *entries = nullptr;
  *count = 0;
  RangeEntry* ranges = nullptr;
  int32_t n = 0;
  auto fail = [&](MessageId message) {
    free_ranges(ranges, n);
    ypmlog(message);
    return -1;
  };
  const int32_t items = list != nullptr ? list->item_count : 0;
  for (int32_t p = 1; p < items;) {
    HostListItem* foreground = nullptr;
    HostListItem* background = nullptr;
    if (item_named(list, p, "COLOR")) foreground = host_list_item_node(list, p++);
    if (item_named(list, p, "BACKGROUND_COLOR")) background = host_list_item_node(list, p++);
    if ((foreground == nullptr && background == nullptr) ||
        (foreground != nullptr && !foreground->is_character()) ||
        (background != nullptr && !background->is_character()))
      return fail(msg583::kBadRangeList);
    double low = 0;
    double high = 0;
    if (!item_named(list, p, "MIN") || host_list_item_type(list, p) == 'L' ||
        host_list_item_node(list, p)->is_character() || host_list_get_number(list, p, &low) != 0)
      return fail(msg583::kBadRangeList);
    ++p;
    if (!item_named(list, p, "MAX") || host_list_item_type(list, p) == 'L' ||
        host_list_item_node(list, p)->is_character() || host_list_get_number(list, p, &high) != 0)
      return fail(msg583::kBadRangeList);
    ++p;
    for (int32_t i = 0; i < n; ++i)
      if ((host_is_special(low) || low < ranges[i].max) && !host_is_special(high) && high >= ranges[i].min)
        return fail(msg583::kBadRangeList);
    void* grown = ymrealc(pool, ranges, ranges != nullptr ? static_cast<long>(sizeof(RangeEntry)) * n : -1,
                          sizeof(RangeEntry) * static_cast<std::size_t>(n + 1), 0);
    if (grown == nullptr) return fail(msg146::kOutOfMemory);
    ranges = static_cast<RangeEntry*>(grown);
    RangeEntry& e = *new (&ranges[n]) RangeEntry();
    ++n;
    if ((foreground != nullptr && !copy_text(pool, foreground, &e.foreground, &e.foreground_length)) ||
        (background != nullptr && !copy_text(pool, background, &e.background, &e.background_length)))
      return fail(msg146::kOutOfMemory);
    e.min = host_is_special(low) ? kMostNegative : low;
    e.max = host_is_special(high) ? DBL_MAX : high;
  }
  *entries = ranges;
  *count = n;
  return 0;
}

int set_ranges(AttributeTarget& target, HostListRecord* argument) {
  AttributeRecord& r = *target.record;
  if (HostListRecord* kept = r.range_list_id != 0 ? host_list_record(r.range_list_id) : nullptr) {
    host_list_clear(kept, kListWithSublists, target.anchor);
  } else {
    HostListRecord* created = nullptr;
    r.range_list_id = host_list_create(&created, target.anchor, 'L');
  }
  free_ranges(r.ranges, r.range_count);
  if (argument == nullptr || argument->item_count == 0) return 0;
  if (parse_ranges(target.text_pool, argument, &r.ranges, &r.range_count) != 0) return -1;
  if (r.range_list_id != 0) {
    host_list_copy(argument, kListWithSublists, r.range_list_id, target.anchor);
    if (HostListRecord* list = target.sublist())
      host_list_set_named_sublist(list, r.range_list_id, "RANGE", 5);
  }
  return 0;
}

int get_ranges(const AttributeTarget& target, HostListRecord* result) {
  if (result == nullptr) return -1;
  host_list_clear(result, kListWithSublists, target.anchor);
  const int32_t id = target.record->range_list_id;
  if (HostListRecord* list = id != 0 ? host_list_record(id) : nullptr)
    host_list_copy(list, kListWithSublists, result->id, target.anchor);
  return 0;
}

// --- font ---

namespace {

// The kept list at *id emptied (or made), argument copied into it, the item set to it. False when no
// list could be made.
bool replace_kept_list(AttributeTarget& target, int32_t* id, HostListRecord* argument, const char* item) {
  if (HostListRecord* kept = *id != 0 ? host_list_record(*id) : nullptr) {
    host_list_clear(kept, kListWithSublists, target.anchor);
  } else {
    HostListRecord* created = nullptr;
    *id = host_list_create(&created, target.anchor, 'L');
  }
  if (*id == 0) return false;
  if (argument != nullptr) host_list_copy(argument, kListWithSublists, *id, target.anchor);
  if (HostListRecord* list = target.sublist())
    host_list_set_named_sublist(list, *id, item, static_cast<int32_t>(std::strlen(item)));
  return true;
}

int copy_kept_list(const AttributeTarget& target, int32_t id, HostListRecord* result) {
  if (result == nullptr) return -1;
  host_list_clear(result, kListWithSublists, target.anchor);
  if (HostListRecord* list = id != 0 ? host_list_record(id) : nullptr)
    host_list_copy(list, kListWithSublists, result->id, target.anchor);
  return 0;
}

}  // namespace

int set_font(AttributeTarget& target, HostListRecord* argument) {
  if (!replace_kept_list(target, &target.record->font_list_id, argument, "FONT")) return 0;
  return target.clear_soft_resizes ? target.clear_soft_resizes() : 0;
}

int get_font(const AttributeTarget& target, HostListRecord* result) {
  return copy_kept_list(target, target.record->font_list_id, result);
}

int set_user_list(AttributeTarget& target, HostListRecord* argument) {
  replace_kept_list(target, &target.record->user_list_id, argument, "USER");
  return 0;
}

int get_user_list(const AttributeTarget& target, HostListRecord* result) {
  return copy_kept_list(target, target.record->user_list_id, result);
}

}  // namespace voq

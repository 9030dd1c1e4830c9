// Border rules of the display attributes: the border record of a target, made on first use, and the
// colour, style and width of each side, set for one side or ALL and read for one side.
#include <cctype>
#include <cstring>
#include <span>
#include <string>

#include "common/display_attributes.h"
#include "common/display_attributes_internal.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq {

using namespace attribute_detail;

// Getters come through here as well, so reading a border of a target that has none allocates its
// record. Later calls return the same record, and on failure *out is left as it was.
int attribute_border_record(AttributeTarget& target, BorderRecord** out) {
  AttributeRecord& r = *target.record;
  if (r.border == nullptr) {
    void* block = ymalloc(target.record_pool, sizeof(BorderRecord), kYmZero);
    if (block == nullptr) {
      ypmlog(msg146::kOutOfMemory);
      return -1;
    }
    r.border = new (block) BorderRecord();
    // Each side starts with the unit PT. The setters below write colour, style and width but leave
    // the unit alone.
    for (BorderSide* s : {&r.border->top, &r.border->left, &r.border->right, &r.border->bottom}) {
      s->unit[0] = 'P';
      s->unit[1] = 'T';
    }
  }
  *out = r.border;
  return 0;
}

// With ALL, each side is given its own stored colour. A side whose text cannot be stored makes the
// result -1, but the loop goes on, so the other sides are still set and the sublist items are
// written for every side.
int set_border_color(AttributeTarget& target, std::string_view side, std::string_view color) {
  // The colour is checked before the record is asked for, so an unknown colour allocates nothing.
  if (!color_known(color)) {
    ypmlog(msg583::kColorUnknown, std::string(color));
    return -1;
  }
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
  // The comparison is exact, so callers must pass the word through upper first.
  for (const KeywordCode& k : table)
    if (word == k.name) return k.code;
  return -1;
}

}  // namespace

// The style is looked up before the side, so when both are unknown only the style is reported. No
// side is changed until both are known, though the border record may already have been made.
int set_border_style(AttributeTarget& target, std::string_view side, std::string style) {
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  style = upper(std::move(style));
  // The codes do not follow the order of the words: DOTTED is 2, DASHED is 3, and 4 is not used.
  // border_style_name holds the reverse mapping and must be changed together with this table.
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
    // The flag follows the style: SOLID on a side stores 1 and sets its flag, and NONE stores 0
    // and clears it.
    if (code == 0)
      border->flags &= static_cast<uint16_t>(~side_flag(codes[i]));
    else
      border->flags |= side_flag(codes[i]);
    set_item_text(side_sublist(*target.record, codes[i]), "BORDER_STYLE", style);
  }
  if (target.level_label_borders) {
    // The summary flag is worked out again from the four side flags. After ALL SOLID and then TOP
    // NONE three flags remain, so it stays set; it goes only when the last side is set to NONE.
    constexpr uint16_t kSides = kBorderTop | kBorderBottom | kBorderLeft | kBorderRight;
    if ((border->flags & kSides) != 0)
      border->flags |= kBorderAnySide;
    else
      border->flags &= static_cast<uint16_t>(~kBorderAnySide);
  }
  return 0;
}

// A width does not touch the side flags, so setting THICK on a side whose style is NONE does not
// switch that side on.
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

// Reverse of the table in set_border_style. Code 0 and any code without a word, such as 4, read as
// NONE.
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
  // The test keeps the cast to int within range, and NaN fails it too, giving a blank. Inside the
  // range the fraction is cut off, so 2.9 reads as NORMAL and 0.5 as blank.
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

namespace {

// The side a getter names: 0 and *out, -1 where the border record cannot be made, or 1 after 146/484.
int getter_border_side(AttributeTarget& target, std::string_view side, const BorderSide** out) {
  // The two failures have different codes because the style and width getters give a default
  // answer for an unknown side but not for a record that could not be made.
  BorderRecord* border = nullptr;
  if (attribute_border_record(target, &border) != 0) return -1;
  const int32_t code = getter_side(side);
  if (code < 0) return 1;
  *out = &border_side(*border, code);
  return 0;
}

}  // namespace

int get_border_color(AttributeTarget& target, std::string_view side, std::string* answer) {
  const BorderSide* s = nullptr;
  // Both failures are treated alike here and leave *answer unchanged. A side without a colour is
  // no failure and answers with an empty string.
  if (getter_border_side(target, side, &s) != 0) return -1;
  *answer =
      s->color != nullptr ? std::string(s->color, static_cast<std::size_t>(s->color_length)) : std::string();
  return 0;
}

int get_border_style(AttributeTarget& target, std::string_view side, std::string* answer) {
  const BorderSide* s = nullptr;
  const int found = getter_border_side(target, side, &s);
  // An unknown side still returns -1, but with NONE in the answer; when no record could be made
  // the answer is not touched.
  if (found == 1) *answer = "NONE";
  if (found != 0) return -1;
  *answer = border_style_name(s->style);
  return 0;
}

int get_border_width(AttributeTarget& target, std::string_view side, std::string* answer) {
  const BorderSide* s = nullptr;
  const int found = getter_border_side(target, side, &s);
  // The blank matches what border_width_name gives for a width without a word.
  if (found == 1) *answer = " ";
  if (found != 0) return -1;
  *answer = border_width_name(s->width);
  return 0;
}

}  // namespace voq

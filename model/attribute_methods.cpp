// The display-attribute methods of the five families: levels (LEVEL), level labels (LBLLV), cells
// (CELL), dimension values (DIM) and dimension-value labels (LBLDM). About a hundred slots run one
// routine: a descriptor per slot names its family, its attribute and whether it sets or reads; the
// family hook finds (or makes) the target's record; the shared rules of common/display_attributes
// read or store the attribute and its mirror item; the tail tells the viewers.
//
// State owned: the "DIM%d" and "LBLDM%d" records of each dimension (made here on first demand; the
// level arrays belong to attribute_targets.cpp, the cell tree to cell_attributes.cpp).
//
// Invariants:
//  1. A record and its attribute sublist change together (the rules' invariant); a setter whose
//     argument is refused returns -1 and informs nobody, leaving any record it made in place.
//  2. DIM records are made by setters only; LBLDM, LEVEL and LBLLV records by getters too; cell
//     nodes by setters only. Getters without a record answer the family's defaults.
//  3. A cell node's presence bits follow every setter, so getters find the most specific address
//     that sets the attribute asked for.
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>
#include <string>

#include "cell_attributes.h"
#include "methods.h"
#include "model_internal.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::model {
namespace {

// Family decides three things in attribute_method: the shape of the leading arguments, which
// resolver finds the record, and which rule family the shared code applies. A new value needs a
// branch in each of those places and in rules_family.
enum class Family : uint8_t { kLevel, kLevelLabel, kCell, kValue, kValueLabel };
// Attr decides the type of the last argument and the branch taken in get_attribute, set_attribute
// and answer_without_record. The three border attributes also bring an extra side argument before
// the value or result.
enum class Attr : uint8_t {
  kFont,
  kUser,
  kColor,
  kBackground,
  kBorderColor,
  kBorderStyle,
  kBorderWidth,
  kPattern,
  kFormat,
  kProtect,
  kMultiplier,
  kRange,
  kExist,  // _CELL_EXIST_
};

// One row binds a slot number to a family, an attribute and a direction, so a new method over an
// existing family and attribute needs a row here and no new routine.
struct AttributeSlot {
  int16_t slot;
  Family family;
  Attr attr;
  // Besides choosing between get_attribute and set_attribute, this flag lets the CELL and DIM
  // resolvers make a missing record, so a row marked true by mistake would create records on a
  // read.
  bool set;
  const char* name;  // the insert of the method's messages
};

using F = Family;
using A = Attr;

// Rows may stand in any order because lookup goes through kSlotIndex, not by position. A slot
// number must be unique, since a later row with the same number would silently replace the earlier
// one in the index. LEVEL has no user list, and the two label families have no user list, format,
// protection, multiplier or range, so those combinations never reach the switches below.
constexpr AttributeSlot kAttributeSlots[] = {
    // LEVEL
    {13, F::kLevel, A::kFont, false, "_GET_LEVEL_FONT_"},
    {14, F::kLevel, A::kColor, false, "_GET_LEVEL_FOREGROUND_COLOR_"},
    {15, F::kLevel, A::kBackground, false, "_GET_LEVEL_BACKGROUND_COLOR_"},
    {16, F::kLevel, A::kBorderColor, false, "_GET_LEVEL_BORDER_COLOR_"},
    {17, F::kLevel, A::kBorderStyle, false, "_GET_LEVEL_BORDER_STYLE_"},
    {18, F::kLevel, A::kBorderWidth, false, "_GET_LEVEL_BORDER_WIDTH_"},
    {72, F::kLevel, A::kPattern, false, "_GET_LEVEL_BACKGROUND_PATTERN_"},
    {111, F::kLevel, A::kFormat, false, "_GET_LEVEL_FORMAT_"},
    {113, F::kLevel, A::kProtect, false, "_GET_LEVEL_PROTECT_"},
    {173, F::kLevel, A::kMultiplier, false, "_GET_LEVEL_MULTIPLIER_"},
    {220, F::kLevel, A::kRange, false, "_GET_LEVEL_RANGE_"},
    {19, F::kLevel, A::kFont, true, "_SET_LEVEL_FONT_"},
    {20, F::kLevel, A::kColor, true, "_SET_LEVEL_FOREGROUND_COLOR_"},
    {21, F::kLevel, A::kBackground, true, "_SET_LEVEL_BACKGROUND_COLOR_"},
    {22, F::kLevel, A::kBorderColor, true, "_SET_LEVEL_BORDER_COLOR_"},
    {23, F::kLevel, A::kBorderStyle, true, "_SET_LEVEL_BORDER_STYLE_"},
    {24, F::kLevel, A::kBorderWidth, true, "_SET_LEVEL_BORDER_WIDTH_"},
    {71, F::kLevel, A::kPattern, true, "_SET_LEVEL_BACKGROUND_PATTERN_"},
    {112, F::kLevel, A::kFormat, true, "_SET_LEVEL_FORMAT_"},
    {114, F::kLevel, A::kProtect, true, "_SET_LEVEL_PROTECT_"},
    {174, F::kLevel, A::kMultiplier, true, "_SET_LEVEL_MULTIPLIER_"},
    {221, F::kLevel, A::kRange, true, "_SET_LEVEL_RANGE_"},
    // LBLLV
    {88, F::kLevelLabel, A::kFont, false, "_GET_LBLLV_FONT_ "},
    {89, F::kLevelLabel, A::kColor, false, "_GET_LBLLV_FOREGROUND_COLOR_"},
    {90, F::kLevelLabel, A::kBackground, false, "_GET_LBLLV_BACKGROUND_COLOR_"},
    {91, F::kLevelLabel, A::kBorderColor, false, "_GET_LBLLV_BORDER_COLOR_"},
    {92, F::kLevelLabel, A::kBorderStyle, false, "_GET_LBLLV_BORDER_STYLE_"},
    {93, F::kLevelLabel, A::kBorderWidth, false, "_GET_LBLLV_BORDER_WIDTH_"},
    {101, F::kLevelLabel, A::kPattern, false, "_GET_LBLLV_BACKGROUND_PATTERN_"},
    {94, F::kLevelLabel, A::kFont, true, "_SET_LBLLV_FONT_ "},
    {95, F::kLevelLabel, A::kColor, true, "_SET_LBLLV_FOREGROUND_COLOR_"},
    {96, F::kLevelLabel, A::kBackground, true, "_SET_LBLLV_BACKGROUND_COLOR_"},
    {97, F::kLevelLabel, A::kBorderColor, true, "_SET_LBLLV_BORDER_COLOR_"},
    {98, F::kLevelLabel, A::kBorderStyle, true, "_SET_LBLLV_BORDER_STYLE_"},
    {99, F::kLevelLabel, A::kBorderWidth, true, "_SET_LBLLV_BORDER_WIDTH_"},
    {100, F::kLevelLabel, A::kPattern, true, "_SET_LBLLV_BACKGROUND_PATTERN_"},
    // CELL
    {119, F::kCell, A::kFont, false, "_GET_CELL_FONT_"},
    {189, F::kCell, A::kUser, false, "_GET_CELL_LIST_"},
    {120, F::kCell, A::kColor, false, "_GET_CELL_COLOR_"},
    {121, F::kCell, A::kBackground, false, "_GET_CELL_BACKGROUND_COLOR_"},
    {122, F::kCell, A::kBorderColor, false, "_GET_CELL_BORDER_COLOR_"},
    {123, F::kCell, A::kBorderStyle, false, "_GET_CELL_BORDER_STYLE_"},
    {124, F::kCell, A::kBorderWidth, false, "_GET_CELL_BORDER_WIDTH"},
    {132, F::kCell, A::kPattern, false, "_GET_CELL_PATTERN_"},
    {115, F::kCell, A::kFormat, false, "_GET_CELL_FORMAT_"},
    {117, F::kCell, A::kProtect, false, "_GET_CELL_PROTECT_"},
    {169, F::kCell, A::kMultiplier, false, "_GET_CELL_MULTIPLIER_"},
    {218, F::kCell, A::kRange, false, "_GET_CELL_RANGE_"},
    {125, F::kCell, A::kFont, true, "_SET_CELL_FONT_"},
    {190, F::kCell, A::kUser, true, "_SET_CELL_LIST_"},
    {126, F::kCell, A::kColor, true, "_SET_CELL_COLOR_"},
    {127, F::kCell, A::kBackground, true, "_SET_CELL_BACKGROUND_COLOR_"},
    {128, F::kCell, A::kBorderColor, true, "_SET_CELL_BORDER_COLOR_"},
    {129, F::kCell, A::kBorderStyle, true, "_SET_CELL_BORDER_STYLE_"},
    {130, F::kCell, A::kBorderWidth, true, "_SET_CELL_BORDER_WIDTH_"},
    {131, F::kCell, A::kPattern, true, "_SET_CELL_BACKGROUND_PATTERN_"},
    {116, F::kCell, A::kFormat, true, "_SET_CELL_FORMAT_"},
    {118, F::kCell, A::kProtect, true, "_SET_CELL_PROTECT_"},
    {170, F::kCell, A::kMultiplier, true, "_SET_CELL_MULTIPLIER_"},
    {219, F::kCell, A::kRange, true, "_SET_CELL_RANGE_"},
    {184, F::kCell, A::kExist, false, "_CELL_EXIST_"},
    // DIM
    {141, F::kValue, A::kFont, false, "_GET_DIM_FONT_"},
    {191, F::kValue, A::kUser, false, "_GET_DIM_LIST_"},
    {142, F::kValue, A::kColor, false, "_GET_DIM_FOREGROUND_COLOR_"},
    {143, F::kValue, A::kBackground, false, "_GET_DIM_BACKGROUND_COLOR_"},
    {144, F::kValue, A::kBorderColor, false, "_GET_DIM_BORDER_COLOR_"},
    {145, F::kValue, A::kBorderStyle, false, "_GET_DIM_BORDER_STYLE_"},
    {146, F::kValue, A::kBorderWidth, false, "_GET_DIM_BORDER_WIDTH_"},
    {154, F::kValue, A::kPattern, false, "_GET_DIM_BACKGROUND_PATTERN_"},
    {137, F::kValue, A::kFormat, false, "_GET_DIM_FORMAT_"},
    {139, F::kValue, A::kProtect, false, "_GET_DIM_PROTECT_"},
    {171, F::kValue, A::kMultiplier, false, "_GET_DIM_MULTIPLIER_"},
    {181, F::kValue, A::kRange, false, "_GET_DIM_RANGE_"},
    {147, F::kValue, A::kFont, true, "_SET_DIM_FONT_"},
    {192, F::kValue, A::kUser, true, "_SET_DIM_LIST_"},
    {148, F::kValue, A::kColor, true, "_SET_DIM_FOREGROUND_COLOR_"},
    {149, F::kValue, A::kBackground, true, "_SET_DIM_BACKGROUND_COLOR_"},
    {150, F::kValue, A::kBorderColor, true, "_SET_DIM_BORDER_COLOR_"},
    {151, F::kValue, A::kBorderStyle, true, "_SET_DIM_BORDER_STYLE_"},
    {152, F::kValue, A::kBorderWidth, true, "_SET_DIM_BORDER_WIDTH_"},
    {153, F::kValue, A::kPattern, true, "_SET_DIM_BACKGROUND_PATTERN_"},
    {138, F::kValue, A::kFormat, true, "_SET_DIM_FORMAT_"},
    {140, F::kValue, A::kProtect, true, "_SET_DIM_PROTECT_"},
    {172, F::kValue, A::kMultiplier, true, "_SET_DIM_MULTIPLIER_"},
    {180, F::kValue, A::kRange, true, "_SET_DIM_RANGE_"},
    // LBLDM
    {155, F::kValueLabel, A::kFont, false, "_GET_LBLDM_FONT_"},
    {156, F::kValueLabel, A::kColor, false, "_GET_LBLDM_FOREGROUND_COLOR_"},
    {157, F::kValueLabel, A::kBackground, false, "_GET_LBLDM_BACKGROUND_COLOR_"},
    {158, F::kValueLabel, A::kBorderColor, false, "_GET_LBLDM_BORDER_COLOR_"},
    {159, F::kValueLabel, A::kBorderStyle, false, "_GET_LBLDM_BORDER_STYLE_"},
    {160, F::kValueLabel, A::kBorderWidth, false, "_GET_LBLDM_BORDER_WIDTH_"},
    {168, F::kValueLabel, A::kPattern, false, "_GET_LBLDM_BACKGROUND_PATTERN_"},
    {161, F::kValueLabel, A::kFont, true, "_SET_LBLDM_FONT_"},
    {162, F::kValueLabel, A::kColor, true, "_SET_LBLDM_FOREGROUND_COLOR_"},
    {163, F::kValueLabel, A::kBackground, true, "_SET_LBLDM_BACKGROUND_COLOR_"},
    {164, F::kValueLabel, A::kBorderColor, true, "_SET_LBLDM_BORDER_COLOR_"},
    {165, F::kValueLabel, A::kBorderStyle, true, "_SET_LBLDM_BORDER_STYLE_"},
    {166, F::kValueLabel, A::kBorderWidth, true, "_SET_LBLDM_BORDER_WIDTH_"},
    {167, F::kValueLabel, A::kPattern, true, "_SET_LBLDM_BACKGROUND_PATTERN_"},
};

// Descriptor index by slot.
constexpr int kSlotCount = 236;
// Builds the reverse map from slot number to row at compile time. Slot 13 is the first row and
// maps to 0, while slot 221 closes the 22 LEVEL rows and maps to 21. A row whose slot is 236 or
// more would index past the array during constant evaluation and stop the build, so kSlotCount
// must grow with the table.
constexpr std::array<int16_t, kSlotCount> make_slot_index() {
  std::array<int16_t, kSlotCount> index{};
  // Zero is a valid row number, so unused slots need -1 as their mark; left at zero they would all
  // run the first row.
  for (int16_t& i : index) i = -1;
  for (int16_t i = 0; i < static_cast<int16_t>(std::size(kAttributeSlots)); ++i)
    index[static_cast<std::size_t>(kAttributeSlots[i].slot)] = i;
  return index;
}
// Declaring it constexpr forces make_slot_index to run in the compiler, which is what turns an
// out-of-range slot number into a build error instead of a stray write.
constexpr std::array<int16_t, kSlotCount> kSlotIndex = make_slot_index();

// Border attributes carry a side argument and need a border record, so this test steers both the
// argument shape and the preparation before any read or write.
bool is_border(Attr a) {
  return a == Attr::kBorderColor || a == Attr::kBorderStyle || a == Attr::kBorderWidth;
}
// For these attributes the last argument is a list for getters as well as setters: a getter fills
// the caller's list instead of writing a scalar result.
bool is_list(Attr a) {
  return a == Attr::kFont || a == Attr::kUser || a == Attr::kRange;
}

// Translates the local family to the one used by the shared rules. The return after the switch
// serves no listed value, but a Family added without a case here would be handled by the level
// rules.
voq::AttributeFamily rules_family(Family f) {
  switch (f) {
    case Family::kLevel:
      return voq::AttributeFamily::kLevel;
    case Family::kLevelLabel:
      return voq::AttributeFamily::kLevelLabel;
    case Family::kCell:
      return voq::AttributeFamily::kCell;
    case Family::kValue:
      return voq::AttributeFamily::kValue;
    case Family::kValueLabel:
      return voq::AttributeFamily::kValueLabel;
  }
  return voq::AttributeFamily::kLevel;
}

// Presence bit of a cell attribute.
uint32_t presence_bit(Attr a) {
  // The bit is passed to resolve_cell_attributes for the search and is set or cleared by
  // set_attribute, so both sides must agree on this mapping.
  switch (a) {
    case Attr::kFont:
      return kCellHasFont;
    case Attr::kUser:
      return kCellHasUser;
    case Attr::kColor:
      return kCellHasColor;
    case Attr::kBackground:
      return kCellHasBackground;
    // Colour, style and width share one bit, so presence is recorded for the border as a whole and
    // not for each of its attributes.
    case Attr::kBorderColor:
    case Attr::kBorderStyle:
    case Attr::kBorderWidth:
      return kCellHasBorder;
    case Attr::kPattern:
      return kCellHasPattern;
    case Attr::kFormat:
      return kCellHasFormat;
    case Attr::kProtect:
      return kCellHasProtect;
    case Attr::kMultiplier:
      return kCellHasMultiplier;
    case Attr::kRange:
      return kCellHasRange;
    // attribute_method answers this attribute from cell_exists before any presence bit is
    // requested, so it has none.
    case Attr::kExist:
      return 0;
  }
  return 0;
}

// Logs the name in a field of exactly 200 characters. A six-letter name is followed by 194 blanks,
// and a longer name is cut at 200, because the replaced length and the substring are both capped
// there.
void log_unknown_dimension(std::string_view name) {
  std::string field(200, ' ');
  field.replace(0, std::min<std::size_t>(name.size(), 200), name.substr(0, 200));
  ypmlog(voq::msg146::kNotADimension, field);
}

// The DIM / LBLDM hook: the dimension and member of (dimension name, value), and the member's
// record, made with its "DIM%d" / "LBLDM%d" sublist when create is set. *out stays null for a value
// without a record when create is clear. 0 or -1 (146/480, 146/481, 583/58, 146/3).
int resolve_value_attributes(ConsolidationModelRecord* model, std::string_view dimension,
                             std::string_view value, bool create, bool labels, const char* method,
                             AttributeRecord** out) {
  *out = nullptr;
  // This comes first because a new record is allocated from the pool of model->fdb further down.
  if (model->fdb == nullptr) {
    ypmlog(voq::msg146::kNoFdbAttached, method);
    return -1;
  }
  DimensionRecord* d =
      find_dimension(model, dimension.data(), static_cast<int32_t>(dimension.size()), nullptr, 0);
  if (d == nullptr) {
    log_unknown_dimension(dimension);
    return -1;
  }
  const int32_t member = find_value_member(model, d, value);
  // Labels and values keep separate record arrays on the same dimension, both indexed by the same
  // zero-based member number.
  AttributeRecord** records = labels ? d->value_label_attributes : d->value_attributes;
  if (member < 0) {
    log_member_not_found(d, value, MemberNaming::kValueName, voq::msg583::kValueNotFound);
    return -1;
  }
  // Guards the array access below: the member must lie inside the dimension's count and the chosen
  // array must exist. Either failure is reported to the caller as a value that was not found.
  if (member >= d->member_count || records == nullptr) {
    ypmlog(voq::msg583::kValueNotFound, static_cast<int>(value.size()), std::string(value),
           std::string(d->name, 8));
    return -1;
  }
  // An existing record is reused as it stands, so its sublist is made once, together with the
  // record. With create clear, a null entry passes through as a successful call with *out null.
  if (records[member] == nullptr && create) {
    void* block = ymalloc(model->fdb->pool, sizeof(AttributeRecord), kYmZero);
    if (block == nullptr) {
      ypmlog(voq::msg146::kOutOfMemory);
      return -1;
    }
    // The block is raw pool memory, so the record is constructed in place. The record belongs to
    // the pool and must not be released with delete.
    auto* record = new (block) AttributeRecord();
    // A zero multiplier would read as a real value, so a new DIM record starts with the missing
    // value. A DIM getter then answers the same whether the value has no record or has one whose
    // multiplier was never set. Labels have no multiplier methods.
    if (!labels) record->multiplier = host_missing_value();
    // The record is entered in the array whether or not the dimension has an attribute list;
    // without a list it simply has no mirrored sublist.
    records[member] = record;
    if (HostListRecord* list = d->attribute_list_id != 0 ? host_list_record(d->attribute_list_id) : nullptr) {
      char name[40];
      // Sublist names count from one while members count from zero, so member 0 becomes DIM1 or
      // LBLDM1. The longest result, LBLDM with ten digits, fits well within 40 characters, so n is
      // the true length of the name.
      const int n = std::snprintf(name, sizeof name, labels ? "LBLDM%d" : "DIM%d", member + 1);
      voq::make_attribute_sublist(list, std::string_view(name, static_cast<std::size_t>(n)),
                                  labels ? voq::AttributeFamily::kValueLabel : voq::AttributeFamily::kValue,
                                  *record, value);
    }
  }
  *out = records[member];
  return 0;
}

// The answer of a getter whose target has no record (DIM and CELL families).
int answer_without_record(const AttributeSlot& s, const voq::MethodArguments& args, int result, int side,
                          TaskAnchor* anchor) {
  // The side is checked even though there is no record to read, so a wrong keyword fails in the
  // same way whether or not the target was ever given attributes.
  if (is_border(s.attr)) {
    // A getter reads one side: ALL is refused like an unknown keyword.
    const std::string_view keyword = args.text(side).value_or("");
    const int32_t code = voq::side_index(keyword.data(), static_cast<int32_t>(keyword.size()));
    if (code < 0 || code == voq::kSideAll) {
      ypmlog(voq::msg146::kUnknownSide);
      // Border colour fails without touching the result, matching get_attribute, where an unknown
      // side also leaves the colour result unwritten.
      if (s.attr == Attr::kBorderColor) return -1;
      // Style and width still write a result before failing. Since -1 has every bit set, the OR
      // yields -1 whatever set_text returns.
      return -1 | args.set_text(result, s.attr == Attr::kBorderStyle ? "NONE" : " ");
    }
  }
  switch (s.attr) {
    case Attr::kFont:
    case Attr::kUser:
    case Attr::kRange:
      // A list getter answers no attributes by emptying the caller's list, sublists included, so
      // nothing from an earlier call remains in it. A missing list is passed over and still counts
      // as success.
      if (HostListRecord* list = args.list(result)) host_list_clear(list, kListWithSublists, anchor);
      return 0;
    case Attr::kColor:
    case Attr::kBackground:
      // The colour default depends on the family, so cells and dimension values must not be merged
      // into one answer here.
      return args.set_text(result, s.family == Family::kCell ? "" : " ");
    case Attr::kBorderColor:
      return args.set_text(result, "");
    case Attr::kBorderStyle:
      return args.set_text(result, "NONE");
    case Attr::kBorderWidth:
    case Attr::kFormat:
      return args.set_text(result, " ");
    case Attr::kPattern:
      return args.set_text(result, "DEFAULT");
    case Attr::kProtect:
      return args.set_text(result, "N");
    case Attr::kMultiplier:
      return args.set_number(result, host_missing_value());
    case Attr::kExist:
      break;
  }
  return 0;
}

// Reads from a record that attribute_method has already found; target.record must not be null.
// List attributes fill the caller's list, and the others write argument number result. For a
// border attribute, attribute_border_record must have succeeded beforehand.
int get_attribute(const AttributeSlot& s, voq::AttributeTarget& target, const voq::MethodArguments& args,
                  int result, std::string_view side) {
  AttributeRecord& r = *target.record;
  std::string answer;
  switch (s.attr) {
    case Attr::kFont:
      return voq::get_font(target, args.list(result));
    case Attr::kUser:
      return voq::get_user_list(target, args.list(result));
    case Attr::kRange:
      return voq::get_ranges(target, args.list(result));
    case Attr::kColor:
      return args.set_text(result, voq::get_color(target, 0));
    case Attr::kBackground:
      return args.set_text(result, voq::get_color(target, 1));
    case Attr::kBorderColor:
      // An unknown side answers nothing.
      if (voq::get_border_color(target, side, &answer) != 0) return -1;
      return args.set_text(result, answer);
    case Attr::kBorderStyle: {
      const int status = voq::get_border_style(target, side, &answer);
      // The answer is written even when the rule reports a failure, and the OR keeps the call
      // failed if either step fails. Border colour above differs: it returns before writing.
      return status | args.set_text(result, answer);
    }
    case Attr::kBorderWidth: {
      const int status = voq::get_border_width(target, side, &answer);
      return status | args.set_text(result, answer);
    }
    case Attr::kPattern: {
      const std::string_view name = voq::pattern_name(r.pattern);
      // A pattern code without a name leaves the result argument untouched and still counts as
      // success.
      return name.empty() ? 0 : args.set_text(result, name);
    }
    case Attr::kFormat:
      return args.set_text(result, voq::get_format(target));
    case Attr::kProtect:
      return args.set_text(result, voq::get_protection(target));
    case Attr::kMultiplier:
      return args.set_number(result, r.multiplier);
    case Attr::kExist:
      break;
  }
  return 0;
}

// Whether any side of a border sets the attribute a border setter just stored.
bool border_has(const BorderRecord* border, Attr a) {
  // A record without a border sets nothing. Otherwise one qualifying side is enough: a colour
  // needs text of at least one character, a style must be nonzero and a width must be above zero.
  if (border == nullptr) return false;
  for (const voq::BorderSide* side : {&border->top, &border->left, &border->right, &border->bottom}) {
    if (a == Attr::kBorderColor && side->color != nullptr && side->color_length >= 1) return true;
    if (a == Attr::kBorderStyle && side->style != 0) return true;
    if (a == Attr::kBorderWidth && side->width > 0) return true;
  }
  return false;
}

// Changes the given bit alone and leaves the other flags as they were, which matters because one
// word holds the presence of all the cell's attributes.
void set_presence(AttributeRecord& r, uint32_t bit, bool on) {
  if (on)
    r.flags |= bit;
  else
    r.flags &= ~bit;
}

// A setter on a found (or made) record. *tell: what the viewers are told afterwards (0 nothing, 1
// _UPDATE_, 2 the layout refresh).
int set_attribute(const AttributeSlot& s, voq::AttributeTarget& target, const voq::MethodArguments& args,
                  int value, std::string_view side, int* tell) {
  AttributeRecord& r = *target.record;
  const bool cell = s.family == Family::kCell;
  // Lists, numbers and the protect character are fetched by their own accessors in the cases
  // below, so text is requested just for the attributes declared as text. A value without text
  // continues as empty text and is left to the rules to accept or refuse.
  const std::string_view text = is_list(s.attr) || s.attr == Attr::kMultiplier || s.attr == Attr::kProtect
                                    ? std::string_view()
                                    : args.text(value).value_or("");
  *tell = 1;
  switch (s.attr) {
    case Attr::kFont: {
      HostListRecord* list = args.list(value);
      const int status = voq::set_font(target, list);
      // A null or empty list clears the bit, so a later font getter can go on to a less specific
      // address that does set a font. The same holds for the user list below.
      if (cell) set_presence(r, kCellHasFont, list != nullptr && list->item_count > 0);
      *tell = 2;
      return status;
    }
    case Attr::kUser: {
      HostListRecord* list = args.list(value);
      const int status = voq::set_user_list(target, list);
      if (cell) set_presence(r, kCellHasUser, list != nullptr && list->item_count > 0);
      *tell = 0;
      return status;
    }
    case Attr::kColor:
    case Attr::kBackground: {
      const int which = s.attr == Attr::kColor ? 0 : 1;
      // The comma expression resets *tell and then returns -1. The other refusals in this switch
      // use the same form, because *tell was set to 1 before the switch.
      if (voq::set_color(target, which, text) != 0) return *tell = 0, -1;
      if (cell) set_presence(r, which == 0 ? kCellHasColor : kCellHasBackground, !text.empty());
      return 0;
    }
    case Attr::kBorderColor:
    case Attr::kBorderStyle:
    case Attr::kBorderWidth: {
      int status = 0;
      if (s.attr == Attr::kBorderColor) {
        // The side is looked up separately because the rule's status alone does not tell an
        // unknown side from a colour that failed to store. Here a negative index means an unknown
        // keyword, while ALL is accepted, unlike in a getter.
        const bool side_known = voq::side_index(side.data(), static_cast<int32_t>(side.size())) >= 0;
        status = voq::set_border_color(target, side, text);
        // A colour that could not be stored only fails the call; the other sides stay set.
        if (status != 0 && !side_known) return *tell = 0, -1;
      } else {
        status = s.attr == Attr::kBorderStyle ? voq::set_border_style(target, side, std::string(text))
                                              : voq::set_border_width(target, side, std::string(text));
        if (status != 0) return *tell = 0, -1;
      }
      if (cell) set_presence(r, kCellHasBorder, border_has(r.border, s.attr));
      // For a colour this may be nonzero with *tell still 1: the call fails, yet the viewers are
      // told, since some sides may have changed.
      return status;
    }
    case Attr::kPattern:
      if (voq::set_pattern(target, text) != 0) return *tell = 0, -1;
      if (cell) set_presence(r, kCellHasPattern, r.pattern != 0);
      return 0;
    case Attr::kFormat: {
      // The rule's result is the status of _CLEAR_SOFT_RESIZES_; a refusal is told apart by the
      // send not having happened.
      bool sent = false;
      int sent_status = 0;
      // The original hook is moved out first so that the wrapper can call it; calling
      // target.clear_soft_resizes from inside the wrapper would recurse.
      auto send = std::move(target.clear_soft_resizes);
      // The wrapper captures sent, sent_status and send by reference, so it must not be called
      // once this function returns. attribute_method makes no further use of the target after the
      // setter.
      target.clear_soft_resizes = [&] {
        sent = true;
        sent_status = send ? send() : 0;
        return sent_status;
      };
      // A nonzero result counts as a refusal when nothing was sent. If the send ran and returned
      // 4, for example, the format is treated as stored, the presence bit is updated, the viewers
      // are told and 4 is returned.
      if (voq::set_format(target, text) != 0 && !sent) return *tell = 0, -1;
      if (cell) set_presence(r, kCellHasFormat, r.format_code != 0);
      return sent_status;
    }
    case Attr::kProtect: {
      const char c = args.character(value, ' ');
      // The view points at the local character c, so it is valid just for this call and must not
      // be kept.
      if (voq::set_protection(target, std::string_view(&c, 1)) != 0) return *tell = 0, -1;
      return 0;  // the protect bit is the cell's presence bit
    }
    case Attr::kMultiplier: {
      // A missing number is stored as the host's missing value, which is how a caller removes a
      // multiplier; for a cell, the special value then clears the presence bit.
      const double v = args.number(value).value_or(host_missing_value());
      bool changed = false;
      if (voq::set_multiplier(target, v, &changed) != 0) return *tell = 0, -1;
      if (cell) set_presence(r, kCellHasMultiplier, !host_is_special(v));
      return 0;
    }
    case Attr::kRange: {
      const int status = voq::set_ranges(target, args.list(value));
      if (status != 0) {
        if (cell) set_presence(r, kCellHasRange, false);
        return *tell = 0, -1;
      }
      if (cell && r.range_count > 0) set_presence(r, kCellHasRange, true);
      return 0;
    }
    case Attr::kExist:
      break;
  }
  return 0;
}

}  // namespace

// Runs every slot in the table. The slot selects a row, the row fixes the argument types, and the
// family's resolver yields a record. Getters then end in get_attribute or, without a record, in
// answer_without_record; setters go through set_attribute and then inform the viewers. Arguments
// are numbered from one, in the order target, side, then value or result. A slot outside 0 to 235,
// or one without a row, returns -1 before a frame is opened.
int attribute_method(int slot, CallContext* context, HostObject* object) {
  const int16_t index = slot >= 0 && slot < kSlotCount ? kSlotIndex[static_cast<std::size_t>(slot)] : -1;
  if (index < 0) return -1;
  const AttributeSlot& s = kAttributeSlots[index];
  MethodFrame frame(context);

  // The argument shape: the target, the side of a border method, the value or result.
  voq::Arg types[4];
  int n = 0;
  if (s.family == Family::kCell) {
    types[n++] = voq::Arg::kList;
  } else {
    types[n++] = voq::Arg::kText;
    types[n++] =
        s.family == Family::kLevel || s.family == Family::kLevelLabel ? voq::Arg::kNumber : voq::Arg::kText;
  }
  // Taken before n advances, so n + 1 is the one-based number of the side argument. For a LEVEL
  // border colour, n is 2, the side is argument 3 and last becomes 4; for a CELL, the side is 2
  // and last is 3. Zero means there is no side.
  const int side_argument = is_border(s.attr) ? n + 1 : 0;
  if (is_border(s.attr)) types[n++] = voq::Arg::kText;
  if (is_list(s.attr))
    types[n++] = voq::Arg::kList;
  else if (!s.set || s.attr == Attr::kExist)
    types[n++] = voq::Arg::kResult;
  else if (s.attr == Attr::kMultiplier)
    types[n++] = voq::Arg::kNumber;
  else if (s.attr == Attr::kProtect)
    types[n++] = voq::Arg::kCharacter;
  else
    types[n++] = voq::Arg::kText;
  const int last = n;
  voq::MethodArguments args(frame.context(), object, n,
                            std::span<const voq::Arg>(types, static_cast<std::size_t>(n)));
  if (!args) return args.status();

  // The family hook: the target's record (null: a getter's target without one).
  if (s.family == Family::kLevel && !args.number(2)) {
    ypmlog(voq::msg583::kLevelArgumentMissing, s.name);
    return -1;
  }
  ConsolidationModelRecord* model = frame.model(object);
  if (model == nullptr) return -1;
  AttributeRecord* record = nullptr;
  const std::string_view target_name =
      s.family == Family::kCell ? std::string_view() : args.text(1).value_or("");
  switch (s.family) {
    case Family::kLevel:
    case Family::kLevelLabel: {
      const bool labels = s.family == Family::kLevelLabel;
      if (labels) {
        if (!require_fdb(model, s.name)) return -1;
        if (!args.number(2)) {
          ypmlog(voq::msg583::kLevelMissing);
          return -1;
        }
      }
      const double level = *args.number(2);
      DimensionRecord* d = nullptr;
      const auto length = static_cast<int32_t>(target_name.size());
      if ((labels ? resolve_level_label_attributes(target_name.data(), length, level, model, &d)
                  : resolve_level_attributes(target_name.data(), length, level, model, &d, s.name)) != 0)
        return -1;
      // Levels count from one and the arrays from zero, so level 3 takes element 2. The resolver
      // must have succeeded first, because it supplies d. Taking an element's address means the
      // level families never continue with a null record.
      record = &(labels ? d->level_label_attributes : d->level_attributes)[static_cast<int32_t>(level) - 1];
      break;
    }
    case Family::kValue:
    case Family::kValueLabel: {
      const bool labels = s.family == Family::kValueLabel;
      if (labels && !require_fdb(model, s.name)) return -1;
      // Label getters pass create as true like setters, so they always leave here with a record. A
      // DIM getter passes false and may continue with null.
      if (resolve_value_attributes(model, target_name, args.text(2).value_or(""), s.set || labels, labels,
                                   s.name, &record) != 0)
        return -1;
      break;
    }
    case Family::kCell: {
      if (!require_fdb(model, s.name)) return -1;
      // Existence is answered directly, before the resolver, so asking never makes a node and
      // needs no record.
      if (s.attr == Attr::kExist) return args.set_text(last, cell_exists(model, args.list(1)) ? "Y" : "N");
      CellAttributeNode* node = nullptr;
      // A setter may make the node for the address. A getter passes the bit of its attribute so
      // that the search can skip nodes that do not set it, and a null node means the default
      // applies.
      if (resolve_cell_attributes(args.list(1), model, &node, s.set, presence_bit(s.attr)) != 0) return -1;
      if (node != nullptr) record = &node->attributes;
      break;
    }
  }
  // Just the CELL and DIM getters can arrive here without a record, which is why the defaults
  // cover those two families.
  if (record == nullptr) return answer_without_record(s, args, last, side_argument, frame.anchor());

  voq::AttributeTarget target = attribute_target(model, object, record, rules_family(s.family));
  target.anchor = frame.anchor();
  const std::string_view side =
      side_argument != 0 ? args.text(side_argument).value_or("") : std::string_view();
  if (is_border(s.attr)) {
    BorderRecord* border = nullptr;
    // Getters and setters both need the border record in place before a side is read or written,
    // so a failure here ends the call with the attribute untouched.
    if (voq::attribute_border_record(target, &border) != 0) return -1;
  }
  if (!s.set) return get_attribute(s, target, args, last, side);

  int tell = 0;
  const int status = set_attribute(s, target, args, last, side, &tell);
  // The viewers are informed after the record and its presence bits are final. The setter's own
  // status is returned, and informing the viewers does not alter it.
  if (tell == 2)
    refresh_table_layout(model, object, frame.context());
  else if (tell == 1)
    notify_setting_changed(model);
  return status;
}

}  // namespace voq::model

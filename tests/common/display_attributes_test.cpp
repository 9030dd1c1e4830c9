/*
 * Tests the setters and getters for display attributes: colours, borders, patterns, protection,
 * multiplier, formats and value ranges. A setter works through an AttributeTarget on two places at
 * once, the fields of an AttributeRecord and the named items of a host list, and the tests compare
 * both. The fixture builds the record's sublist first, because the setters are then checked
 * against the items in it. Refused input must return -1, log its message and leave the earlier
 * value in place. Much of the checking concerns which text is folded to upper case, which is kept
 * as given, and how unset differs from cleared.
 */
#include "common/display_attributes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "voqhost/message_ids.h"
#include "voqhost/messages.h"

namespace {

using voq::AttributeFamily;
using voq::AttributeRecord;
using voq::AttributeTarget;

// A record with its level sublist inside a parent list, on a pool of its own.
class AttributeRules : public ::testing::Test {
 protected:
  // The multiplier is made missing before the sublist is built, since missing stands for not set
  // and 0 is a value the setter refuses. The target holds pointers to the record and the pool, so
  // both must outlive its use.
  void SetUp() override {
    pool_ = ympoolc(4096, 4096);
    parent_id_ = host_list_create(&parent_, nullptr, 'L');
    record_.multiplier = host_missing_value();
    ASSERT_EQ(voq::make_attribute_sublist(parent_, "LEVEL1", AttributeFamily::kLevel, record_), 0);
    target_.record = &record_;
    target_.text_pool = pool_;
    target_.record_pool = pool_;
    // Stands in for the owner's reset of soft sizes and counts its calls; returning 0 reports
    // success.
    target_.clear_soft_resizes = [this] {
      ++clears_;
      return 0;
    };
  }
  void TearDown() override {
    host_list_delete(parent_, 1, nullptr);
    ympoold(pool_);
  }

  // Reads an item by name from the record's own sublist, or from the given list when the id is not
  // 0. An absent item gives a marker text, so a test can tell it from one that holds a blank.
  std::string item(const char* name, int32_t list_id = 0) {
    const char* text = nullptr;
    int32_t length = 0;
    HostListRecord* list = host_list_record(list_id != 0 ? list_id : record_.list_id);
    if (host_list_get_named_char(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text, &length) !=
        0)
      return "<absent>";
    // The text is taken with its reported length rather than up to a terminator, so trailing
    // blanks count in the comparisons.
    return std::string(text, static_cast<std::size_t>(length));
  }

  HostPool* pool_ = nullptr;
  HostListRecord* parent_ = nullptr;
  int32_t parent_id_ = 0;
  AttributeRecord record_;
  AttributeTarget target_;
  // Calls of clear_soft_resizes so far in the current test; gtest makes a new fixture for each
  // test, so it starts at 0.
  int clears_ = 0;
};

TEST_F(AttributeRules, SublistItemsInOrderWithSideLists) {
  HostListRecord* list = host_list_record(record_.list_id);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (HostListItem* i = list->first_item; i != nullptr; i = i->next) names.push_back(i->name);
  // The order is part of the expectation, and the side names are padded with blanks to eight
  // characters, so a lookup or comparison has to use the padded form.
  EXPECT_EQ(names, (std::vector<std::string>{"BACKGROUND_COLOR", "COLOR", "FONT", "PATTERN", "FORMAT",
                                             "PROTECT", "MULTIPLIER", "RANGE", "TOP     ", "BOTTOM  ",
                                             "LEFT    ", "RIGHT   "}));
  EXPECT_EQ(item("PROTECT"), "N");
  EXPECT_EQ(item("BORDER_STYLE", record_.side_list_ids[0]), " ");

  // The value-label family starts with VALUE and has no format, protection, multiplier or range.
  AttributeRecord label;
  ASSERT_EQ(voq::make_attribute_sublist(parent_, "LBLDM3", AttributeFamily::kValueLabel, label, "Sales"), 0);
  names.clear();
  for (HostListItem* i = host_list_record(label.list_id)->first_item; i != nullptr; i = i->next)
    names.push_back(i->name);
  EXPECT_EQ(names, (std::vector<std::string>{"VALUE", "BACKGROUND_COLOR", "COLOR", "FONT", "PATTERN",
                                             "TOP     ", "BOTTOM  ", "LEFT    ", "RIGHT   "}));
}

// The length has to match as well as the letters: TOPS goes past a keyword and AL stops short of
// one, and both give -1. The codes start with RIGHT as 0, which is not the order of the sides in
// the sublist.
TEST(AttributeKeywords, SideIndexMatchesLengthAndIgnoresCase) {
  static const struct {
    const char* text;
    int32_t code;
  } kCases[] = {{"RIGHT", 0}, {"left", 1},  {"Top", 2}, {"BOTTOM", 3},
                {"all", 4},   {"TOPS", -1}, {"", -1},   {"AL", -1}};
  for (const auto& c : kCases)
    EXPECT_EQ(voq::side_index(c.text, static_cast<int32_t>(std::strlen(c.text))), c.code) << c.text;
  // Pins a position in the keyword table, so an entry put in ahead of it shows up here.
  EXPECT_EQ(std::string(voq::kAttributeKeywordTable[15].name), "25%");
}

// A colour never set reads as one blank and a cleared one as an empty string, while the list item
// holds a blank after clearing.
TEST_F(AttributeRules, ColoursFoldCaseByFamilyAndClearToBlankItems) {
  EXPECT_EQ(voq::get_color(target_, 0), " ") << "never set";
  EXPECT_EQ(voq::set_color(target_, 0, "red"), 0);
  EXPECT_EQ(voq::get_color(target_, 0), "RED");
  EXPECT_EQ(item("COLOR"), "RED");
  EXPECT_EQ(voq::set_color(target_, 0, ""), 0);
  EXPECT_EQ(voq::get_color(target_, 0), "");
  EXPECT_EQ(item("COLOR"), " ");

  // With both switches off, an unset colour reads as empty and the caller's case survives: Blue
  // stays Blue, where red became RED above.
  target_.upper_case_colors = false;  // the cell family
  target_.blank_when_unset = false;
  EXPECT_EQ(voq::get_color(target_, 1), "");
  EXPECT_EQ(voq::set_color(target_, 1, "Blue"), 0);
  EXPECT_EQ(voq::get_color(target_, 1), "Blue");
}

TEST_F(AttributeRules, BordersByKeyword) {
  MessageRecorder log;
  // ALL sets the four sides in one call. The keywords match in any case, and the list items get
  // the upper-case keyword, not the text passed in.
  EXPECT_EQ(voq::set_border_style(target_, "all", "dotted"), 0);
  ASSERT_NE(record_.border, nullptr);
  for (int32_t side = 0; side < 4; ++side) EXPECT_EQ(voq::border_side(*record_.border, side).style, 2);
  EXPECT_EQ(record_.border->flags,
            voq::kBorderTop | voq::kBorderBottom | voq::kBorderLeft | voq::kBorderRight);
  for (int32_t id : record_.side_list_ids) EXPECT_EQ(item("BORDER_STYLE", id), "DOTTED");
  // Compares two characters because the unit is not assumed to end with a terminator.
  EXPECT_EQ(std::string(record_.border->top.unit, 2), "PT");

  // NONE takes away the flag of the named side; the width and colour set next go to other sides.
  EXPECT_EQ(voq::set_border_style(target_, "TOP", "none"), 0);
  EXPECT_EQ(record_.border->flags & voq::kBorderTop, 0);
  EXPECT_EQ(voq::set_border_width(target_, "left", "thick"), 0);
  // The keyword is stored as a number, THICK as 3.0, and the getter below turns the number back
  // into the keyword.
  EXPECT_EQ(record_.border->left.width, 3.0);
  EXPECT_EQ(voq::set_border_color(target_, "RIGHT", "green"), 0);
  // Index 3 is the right side here, following the sublist order top, bottom, left, right, although
  // side_index gives RIGHT the code 0. The two numberings must not be mixed.
  EXPECT_EQ(item("BORDER_COLOR", record_.side_list_ids[3]), "green") << "border colours keep their case";

  std::string answer;
  EXPECT_EQ(voq::get_border_width(target_, "LEFT", &answer), 0);
  EXPECT_EQ(answer, "THICK");
  EXPECT_EQ(voq::get_border_color(target_, "right", &answer), 0);
  EXPECT_EQ(answer, "green");
  EXPECT_TRUE(log.messages().empty()) << log.dump();

  // Errors: the style and width are checked before the side; ALL is refused by getters.
  static const struct {
    // The style and width setters share this signature, which lets one table drive both.
    int (*call)(AttributeTarget&, std::string_view, std::string);
    const char* side;
    const char* value;
    // The first two rows have a bad side and a bad value, and the message about the value shows
    // which check runs first. The third has a valid style, so the check of the side is reached.
    voq::MessageId message;
  } kBad[] = {{&voq::set_border_style, "SIDEWAYS", "WAVY", voq::msg146::kUnknownBorderStyle},
              {&voq::set_border_width, "SIDEWAYS", "HUGE", voq::msg146::kUnknownBorderWidth},
              {&voq::set_border_style, "SIDEWAYS", "SOLID", voq::msg146::kUnknownSide}};
  for (const auto& c : kBad) {
    // Without this a message left by the row before could satisfy the check.
    log.clear();
    EXPECT_EQ(c.call(target_, c.side, c.value), -1);
    EXPECT_TRUE(log.has(c.message)) << log.dump();
  }
  log.clear();
  // ALL names four sides that may differ, so a getter cannot answer it. It still fills the answer
  // on failure, with NONE for a style and a blank for a width.
  EXPECT_EQ(voq::get_border_style(target_, "ALL", &answer), -1);
  EXPECT_EQ(answer, "NONE");
  EXPECT_TRUE(log.has(voq::msg146::kUnknownSide));
  EXPECT_EQ(voq::get_border_width(target_, "ALL", &answer), -1);
  EXPECT_EQ(answer, " ");
}

// With level_label_borders on, setting a side also sets a shared bit. That bit must go when the
// last side is removed, or the flags would not return to 0.
TEST_F(AttributeRules, LevelLabelBordersKeepTheAnySideBit) {
  target_.level_label_borders = true;
  EXPECT_EQ(voq::set_border_style(target_, "BOTTOM", "SOLID"), 0);
  EXPECT_EQ(record_.border->flags, voq::kBorderBottom | voq::kBorderAnySide);
  EXPECT_EQ(voq::set_border_style(target_, "BOTTOM", "NONE"), 0);
  EXPECT_EQ(record_.border->flags, 0);
}

TEST_F(AttributeRules, PatternsProtectionAndMultiplier) {
  MessageRecorder log;
  EXPECT_EQ(voq::pattern_name(record_.pattern), "DEFAULT");
  EXPECT_EQ(voq::set_pattern(target_, "25%"), 0);
  // A percentage pattern is held as its number, so 25% is stored as 25. A number outside the known
  // keywords, such as 30%, is refused and not rounded to a near one.
  EXPECT_EQ(record_.pattern, 25);
  EXPECT_EQ(voq::pattern_name(record_.pattern), "25%");
  EXPECT_EQ(voq::set_pattern(target_, "solid"), 0);
  EXPECT_EQ(item("PATTERN"), "solid") << "the item keeps the caller's text";
  EXPECT_EQ(voq::set_pattern(target_, "30%"), -1);
  EXPECT_TRUE(log.has(voq::msg583::kUnknownPattern));

  EXPECT_EQ(voq::set_protection(target_, "y"), 0);
  EXPECT_EQ(voq::get_protection(target_), "Y");
  // A blank counts as N, so protection can be cleared without naming a value.
  EXPECT_EQ(voq::set_protection(target_, " "), 0);
  EXPECT_EQ(voq::get_protection(target_), "N");
  EXPECT_EQ(voq::set_protection(target_, "maybe"), -1);
  EXPECT_TRUE(log.has(voq::msg583::kBadProtectFlag));

  bool changed = true;
  EXPECT_EQ(voq::set_multiplier(target_, 1000, &changed), 0);
  EXPECT_TRUE(changed);
  // The flag was true from the call before, so the setter must write false itself when it refuses.
  // The stored 1000 has to survive as well.
  EXPECT_EQ(voq::set_multiplier(target_, 0.0, &changed), -1) << "0 is refused, as the table's is";
  EXPECT_FALSE(changed);
  EXPECT_TRUE(log.has(voq::msg583::kMultiplierZero));
  EXPECT_EQ(record_.multiplier, 1000);
  // Missing is the way to unset the multiplier, and it counts as valid input, unlike 0.
  EXPECT_EQ(voq::set_multiplier(target_, host_missing_value(), &changed), 0);
  EXPECT_TRUE(host_is_special(record_.multiplier));
}

TEST_F(AttributeRules, FormatsRoundTripAndClear) {
  MessageRecorder log;
  EXPECT_EQ(voq::get_format(target_), " ");
  // The getter builds its text from the stored format and gives upper case, while the list item
  // keeps what the caller typed.
  EXPECT_EQ(voq::set_format(target_, "comma12.1"), 0);
  EXPECT_EQ(voq::get_format(target_), "COMMA12.1");
  EXPECT_EQ(item("FORMAT"), "comma12.1");
  EXPECT_EQ(voq::set_format(target_, "F.2"), 0);
  // F.2 names no width, so the default one is stored together with a flag. The getter needs that
  // flag to leave the width out again.
  EXPECT_NE(record_.flags & voq::kAttributeDefaultWidth, 0u);
  EXPECT_GT(record_.format_width, 0) << "the format's default width";
  EXPECT_EQ(voq::get_format(target_), "F.2") << "a default width reads back without a width";
  // Blanks of any number clear the format: the code goes to 0 and the getter returns a single
  // blank.
  EXPECT_EQ(voq::set_format(target_, "   "), 0);
  EXPECT_EQ(record_.format_code, 0);
  EXPECT_EQ(voq::get_format(target_), " ");
  // Three changes succeeded by now: comma12.1, F.2 and the clearing. The refused format comes
  // after this count.
  EXPECT_EQ(clears_, 3) << "every change clears the soft sizes";
  EXPECT_EQ(voq::set_format(target_, "NOSUCH9.9"), -1);
  EXPECT_TRUE(log.has(voq::msg146::kFormatRefused));
}

// A RANGE list from groups of (name, text or number) items.
struct Item {
  const char* name;
  const char* text;  // null: a number item
  double number;
};
// Appends the items in the order given, which matters because a group is read from items that
// follow one another. The caller owns the new list and must delete it.
int32_t range_list(const std::vector<Item>& items) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  for (const Item& i : items) {
    if (i.text != nullptr)
      host_list_insert_char(list, i.text, static_cast<int32_t>(std::strlen(i.text)), -1, i.name,
                            static_cast<int32_t>(std::strlen(i.name)));
    else
      host_list_insert_number(list, i.number, -1, i.name, static_cast<int32_t>(std::strlen(i.name)));
  }
  return id;
}

TEST_F(AttributeRules, RangeGroupsAndConflicts) {
  const double kMissing = host_missing_value();
  // Ranges may touch when the later one starts at the earlier MAX (0 to 10, then 10 to 20). One
  // that ends at the earlier MIN (0 to 10, then -5 to 0) is a conflict. The count is compared just
  // for rows whose result is 0.
  static const struct {
    const char* what;
    std::vector<Item> items;
    int result;
    int32_t count;
  } kCases[] = {
      {"touching ranges",
       {{"COLOR", "red", 0},
        {"MIN", nullptr, 0},
        {"MAX", nullptr, 10},
        {"BACKGROUND_COLOR", "blue", 0},
        {"MIN", nullptr, 10},
        {"MAX", nullptr, 20}},
       0,
       2},
      {"overlap at the low end",
       {{"COLOR", "red", 0},
        {"MIN", nullptr, 0},
        {"MAX", nullptr, 10},
        {"COLOR", "green", 0},
        {"MIN", nullptr, -5},
        {"MAX", nullptr, 0}},
       -1,
       0},
      {"no colour", {{"MIN", nullptr, 0}, {"MAX", nullptr, 10}}, -1, 0},
      {"missing MIN", {{"color", "red", 0}, {"min", nullptr, kMissing}, {"max", nullptr, 5}}, 0, 1},
      {"a lone item left at the end is ignored",
       {{"COLOR", "red", 0}, {"MIN", nullptr, 0}, {"MAX", nullptr, 1}, {"COLOR", "x", 0}},
       0,
       1},
      {"MAX not a number", {{"COLOR", "red", 0}, {"MIN", nullptr, 0}, {"MAX", "ten", 0}}, -1, 0},
  };
  for (const auto& c : kCases) {
    // Each case starts from one earlier range, which a refused list must leave as it was.
    HostListRecord* earlier =
        host_list_record(range_list({{"COLOR", "yellow", 0}, {"MIN", nullptr, 100}, {"MAX", nullptr, 200}}));
    ASSERT_EQ(voq::set_ranges(target_, earlier), 0) << c.what;
    // The list goes away before the ranges are read back, so the record must hold its own copy of
    // the colours and limits.
    host_list_delete(earlier, 1, nullptr);
    // Created after the earlier range is set, so that it records messages from the tested list
    // alone.
    MessageRecorder log;
    HostListRecord* argument = host_list_record(range_list(c.items));
    EXPECT_EQ(voq::set_ranges(target_, argument), c.result) << c.what;
    EXPECT_EQ(log.has(voq::msg583::kBadRangeList), c.result != 0) << c.what;
    HostListRecord* result = nullptr;
    const int32_t result_id = host_list_create(&result, nullptr, 'L');
    EXPECT_EQ(voq::get_ranges(target_, result), 0);
    if (c.result == 0) {
      EXPECT_EQ(record_.range_count, c.count) << c.what;
      EXPECT_EQ(result->item_count, argument->item_count) << c.what;
    } else {
      // A list is taken whole or not at all: one bad group leaves the range 100 to 200 with its
      // colour untouched.
      ASSERT_EQ(record_.range_count, 1) << c.what;
      EXPECT_EQ(record_.ranges[0].min, 100) << c.what;
      EXPECT_EQ(record_.ranges[0].max, 200) << c.what;
      // Compares as many characters as the name has, because the colour field is not assumed to be
      // terminated there.
      EXPECT_EQ(std::string(record_.ranges[0].foreground, 6), "yellow") << c.what;
      // One range with a text colour and no background comes back as three items: the colour, MIN
      // and MAX.
      EXPECT_EQ(result->item_count, 3) << c.what;
    }
    host_list_delete_by_id(result_id, 1, nullptr);
    host_list_delete(argument, 1, nullptr);
  }
  // The last case that succeeded: a missing MIN is stored as the most negative double.
  HostListRecord* argument =
      host_list_record(range_list({{"COLOR", "red", 0}, {"MIN", nullptr, kMissing}, {"MAX", nullptr, 5}}));
  ASSERT_EQ(voq::set_ranges(target_, argument), 0);
  EXPECT_EQ(record_.ranges[0].min, voq::kMostNegative);
  EXPECT_EQ(std::string(record_.ranges[0].foreground, 3), "red");
  host_list_delete(argument, 1, nullptr);
}

// A colour is a name a viewer can draw (in any case), CX and six hexadecimal digits, or blanks; any
// other text is refused with 583/1010 and changes nothing, in the colour, border colour and range
// setters alike.
TEST_F(AttributeRules, UnknownColoursAreRefusedAndChangeNothing) {
  // A blank and an empty text count as known because they are how a caller clears a colour.
  for (const char* known : {"Green", "lightyellow", "CX00ff7F", "REBECCAPURPLE", " ", ""})
    EXPECT_TRUE(voq::color_known(known)) << known;
  // These values, and the range below, are what must still be there after each refused call.
  ASSERT_EQ(voq::set_color(target_, 0, "red"), 0);
  ASSERT_EQ(voq::set_color(target_, 1, "lightyellow"), 0);
  ASSERT_EQ(voq::set_border_color(target_, "TOP", "navy"), 0);
  HostListRecord* kept =
      host_list_record(range_list({{"COLOR", "red", 0}, {"MIN", nullptr, 0}, {"MAX", nullptr, 5}}));
  ASSERT_EQ(voq::set_ranges(target_, kept), 0);
  host_list_delete(kept, 1, nullptr);
  // Near misses: a longer word that starts with a colour, five digits instead of six, a G among
  // the digits, a name with text after it, another notation, a bare digit and a control character.
  for (const char* unknown : {"reddish", "CX00FF7", "CX00FF7G", "red;x", "#ff0000", "1", "\x01"}) {
    SCOPED_TRACE(unknown);
    MessageRecorder log;
    EXPECT_FALSE(voq::color_known(unknown));
    EXPECT_EQ(voq::set_color(target_, 0, unknown), -1);
    EXPECT_EQ(voq::set_color(target_, 1, unknown), -1);
    EXPECT_EQ(voq::set_border_color(target_, "TOP", unknown), -1);
    EXPECT_EQ(voq::set_border_color(target_, "ALL", unknown), -1);
    // One message for each of the four calls, so ALL reports a bad colour once and not once per
    // side.
    EXPECT_EQ(log.messages().size(), 4u) << log.dump();
    EXPECT_TRUE(log.has(voq::msg583::kColorUnknown)) << log.dump();
    EXPECT_EQ(voq::get_color(target_, 0), "RED");
    EXPECT_EQ(voq::get_color(target_, 1), "LIGHTYELLOW");
    EXPECT_EQ(item("COLOR"), "RED");
    std::string border;
    ASSERT_EQ(voq::get_border_color(target_, "TOP", &border), 0);
    EXPECT_EQ(border, "navy");
    // LEFT was never set, so an empty answer shows that the refused ALL wrote to no side before it
    // failed.
    ASSERT_EQ(voq::get_border_color(target_, "LEFT", &border), 0);
    // The first group is valid and the second has the bad background colour, so the check has to
    // cover the whole list before the stored ranges are replaced.
    EXPECT_EQ(border, "");
    // A range group with such a colour is refused as a malformed one is: the range set before stays.
    HostListRecord* argument = host_list_record(range_list({{"COLOR", "red", 0},
                                                            {"MIN", nullptr, 0},
                                                            {"MAX", nullptr, 5},
                                                            {"BACKGROUND_COLOR", unknown, 0},
                                                            {"MIN", nullptr, 5},
                                                            {"MAX", nullptr, 9}}));
    EXPECT_EQ(voq::set_ranges(target_, argument), -1);
    ASSERT_EQ(record_.range_count, 1);
    EXPECT_EQ(record_.ranges[0].min, 0);
    EXPECT_EQ(record_.ranges[0].max, 5);
    HostListRecord* result = nullptr;
    const int32_t result_id = host_list_create(&result, nullptr, 'L');
    EXPECT_EQ(voq::get_ranges(target_, result), 0);
    EXPECT_EQ(result->item_count, 3);
    host_list_delete_by_id(result_id, 1, nullptr);
    host_list_delete(argument, 1, nullptr);
  }
}

}  // namespace

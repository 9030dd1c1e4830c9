// The display-attribute methods of the five families through the object system: every getter and
// setter against one table of attributes, the mirror sublists after each call, the cell tree's
// choice of the most specific address, and the listed errors.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cell_attributes.h"
#include "model_fixture.h"
#include "model_internal.h"
#include "voqhost/message_ids.h"

namespace model_test {
namespace {

using namespace voq::model;

// The enumerators index kFamilyNames, so the two lists must keep the same order; a swapped pair
// would send one family's methods to another family's target.
enum Fam { kLevel, kLabel, kCell, kDim, kLbldm };
constexpr const char* kFamilyNames[] = {"LEVEL", "LBLLV", "CELL", "DIM", "LBLDM"};

class AttributeMethods : public ModelTest {
 protected:
  // The table must exist before attach can find it, and m_ is fetched after the attach. The ASSERT
  // leaves SetUp early on failure, and GoogleTest then skips the test body, so no test runs with a
  // null m_.
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    m_ = record();
  }

  // A cell address: (dimension, value) pairs.
  int32_t address(const std::vector<std::pair<std::string, std::string>>& items) { return make_list(items); }

  // The target arguments of a family: level 1 of ACCOUNT, the value .Sales, or the cell
  // (Total, NORTH, EUR).
  Args target(Fam f) {
    // DIM and LBLDM share the default branch because both name a dimension and one of its values.
    // LEVEL and LBLLV share theirs because both take a dimension and a 1-based level number.
    switch (f) {
      case kLevel:
      case kLabel:
        return {txt("ACCOUNT"), num(1)};
      case kCell:
        return {num(address({{"ACCOUNT", "Total"}, {"ORG", "NORTH"}, {"CUR", "EUR"}}))};
      default:
        return {txt("ACCOUNT"), txt(".Sales")};
    }
  }
  // The family's mirror sublist of that target (0 while none exists).
  int32_t mirror(Fam f) {
    // Dimension 0 is ACCOUNT, the dimension that target() names, so the two functions must be
    // changed together.
    HostListRecord* account = host_list_record(m_->dimensions[0].attribute_list_id);
    switch (f) {
      case kLevel:
        return item_list("LEVEL1", account);
      case kLabel:
        return item_list("LABEL1", account);
      case kCell:
        // Cell items are numbered in the order their addresses are first set, not by position in
        // the table. CELL1 is the target's sublist only while target(kCell) is the first cell
        // address a test sets.
        return item_list("CELL1", host_list_record(m_->cells_list_id));
      case kDim:
        // Value items are numbered member id + 1: Total has id 0 and owns DIM1, .Sales has id 1
        // and so owns DIM2 and LBLDM2.
        return item_list("DIM2", account);
      case kLbldm:
        return item_list("LBLDM2", account);
    }
    return 0;
  }

  // Sends method with the target, the extra texts and one result text; the result's text.
  std::string get(const std::string& method, Args args, std::vector<std::string> extra, int* rc) {
    // The extras go between the target and the result. The result slot must be pushed last,
    // because its text is read back through args.back() once the call has filled it.
    for (auto& e : extra) args.push_back(txt(e));
    args.push_back(out_text());
    *rc = call(method.c_str(), args);
    return args.back().text;
  }
  // Works on its own copy of the arguments, so a text or number result would be lost here. Getters
  // that fill a list can still go through it, since they are handed the id of a list the test
  // keeps; the others use get() or call().
  int send(const std::string& method, Args args, std::vector<HostCallArgument> extra) {
    args.insert(args.end(), extra.begin(), extra.end());
    return call(method.c_str(), args);
  }

  // Null until SetUp has attached the table. Tests read the model's internal state through it and
  // in places change it.
  ConsolidationModelRecord* m_ = nullptr;
};

// The method name of an attribute in a family: the CELL family names its foreground colour COLOR
// and reads its pattern with _GET_CELL_PATTERN_.
std::string method(Fam f, bool set, std::string attribute) {
  // Example: (kCell, true, "FOREGROUND_COLOR") gives _SET_CELL_COLOR_, while the same attribute
  // for kDim gives _SET_DIM_FOREGROUND_COLOR_.
  if (f == kCell && attribute == "FOREGROUND_COLOR") attribute = "COLOR";
  // Applies to the getter alone: the CELL setter keeps the long name
  // _SET_CELL_BACKGROUND_PATTERN_.
  if (f == kCell && !set && attribute == "BACKGROUND_PATTERN") attribute = "PATTERN";
  return std::string(set ? "_SET_" : "_GET_") + kFamilyNames[f] + "_" + attribute + "_";
}

// One row per attribute: the value set, the answer read back (upper-cased colours for all but
// CELL), and the mirror item that must hold the value (in a side sublist for borders).
TEST_F(AttributeMethods, EveryGetterAndSetterOfEveryFamily) {
  struct Row {
    const char* attribute;
    // Empty for attributes without sides. The two may differ, so that a value set through ALL can
    // be read back through a single side.
    std::vector<std::string> set_side, get_side;
    std::string value, answer, cell_answer;
    // Side sublists are stored under names padded with blanks to eight characters, such as "TOP"
    // plus five blanks, so the padding here is part of the key.
    const char* side_list;  // null: the item is in the target's sublist
    const char* item;
    // Empty means the item must equal the getter's expected answer. FORMAT needs its own text
    // because the item keeps "comma12.2" as it was given while the getter answers "COMMA12.2".
    std::string item_value;
    bool labels;  // the label families have this attribute too
  };
  // The rows also vary case and side. BORDER_COLOR is set through a lower-case "top" and keeps the
  // case of its value in all families, unlike the other two colours. BORDER_STYLE is set through
  // ALL, read through LEFT and looked up under RIGHT, which shows that one call reached several
  // sides.
  const Row rows[] = {
      {"FOREGROUND_COLOR", {}, {}, "red", "RED", "red", nullptr, "COLOR", "", true},
      {"BACKGROUND_COLOR", {}, {}, "Blue", "BLUE", "Blue", nullptr, "BACKGROUND_COLOR", "", true},
      {"BORDER_COLOR",
       {"top"},
       {"TOP"},
       "Green",
       "Green",
       "Green",
       "TOP     ",
       "BORDER_COLOR",
       "Green",
       true},
      {"BORDER_STYLE",
       {"ALL"},
       {"LEFT"},
       "dotted",
       "DOTTED",
       "DOTTED",
       "RIGHT   ",
       "BORDER_STYLE",
       "DOTTED",
       true},
      {"BORDER_WIDTH",
       {"BOTTOM"},
       {"BOTTOM"},
       "thick",
       "THICK",
       "THICK",
       "BOTTOM  ",
       "BORDER_WIDTH",
       "THICK",
       true},
      {"BACKGROUND_PATTERN", {}, {}, "50%", "50%", "50%", nullptr, "PATTERN", "50%", true},
      {"FORMAT", {}, {}, "comma12.2", "COMMA12.2", "COMMA12.2", nullptr, "FORMAT", "comma12.2", false},
      {"PROTECT", {}, {}, "y", "Y", "Y", nullptr, "PROTECT", "Y", false},
  };
  // All families run against one model, and the rows of a family add to the same record, so a
  // setter that disturbed the model for later calls could show up further on.
  for (Fam f : {kLevel, kLabel, kCell, kDim, kLbldm}) {
    const bool labels = f == kLabel || f == kLbldm;
    for (const Row& row : rows) {
      if (labels && !row.labels) continue;
      SCOPED_TRACE(std::string(kFamilyNames[f]) + " " + row.attribute);
      std::vector<HostCallArgument> extra;
      // The side comes before the value in a border setter's arguments, so it has to be pushed
      // first.
      for (const auto& s : row.set_side) extra.push_back(txt(s));
      extra.push_back(txt(row.value));
      const int set_rc = send(method(f, true, row.attribute), target(f), extra);
      EXPECT_EQ(set_rc, 0);
      int rc = 0;
      const std::string expected = f == kCell ? row.cell_answer : row.answer;
      EXPECT_EQ(get(method(f, false, row.attribute), target(f), row.get_side, &rc), expected);
      EXPECT_EQ(rc, 0);
      const int32_t list = mirror(f);
      // Fatal, because the lookups below need a sublist to search; the other checks let the
      // remaining rows run.
      ASSERT_NE(list, 0);
      // Border items sit one level deeper: target sublist, then side sublist, then item. Other
      // items are read straight from the target's sublist.
      HostListRecord* holder =
          host_list_record(row.side_list ? item_list(row.side_list, host_list_record(list)) : list);
      // For COLOR this gives "RED" in four families and "red" for CELL, so the mirror must follow
      // the same upper-casing as the getter.
      const std::string item_value = row.item_value.empty() ? expected : row.item_value;
      EXPECT_EQ(item_text(row.item, holder), item_value);
    }

    // Lists: font (all), ranges (not labels), the USER list (CELL and DIM); numbers: the multiplier.
    SCOPED_TRACE(kFamilyNames[f]);
    const int32_t font = make_list({{"FAMILY", "Serif"}, {"WEIGHT", "BOLD"}});
    EXPECT_EQ(send(method(f, true, "FONT"), target(f), {num(font)}), 0);
    // The output list starts with an unrelated item. The exact comparison below then proves that
    // the getter replaces the list's content instead of appending to it.
    const int32_t font_out = make_list({{"OLD", "x"}});
    EXPECT_EQ(send(method(f, false, "FONT"), target(f), {num(font_out)}), 0);
    EXPECT_EQ(list_items(font_out), (std::vector<std::string>{"FAMILY=Serif", "WEIGHT=BOLD"}));
    // FONT is a blank text until a font is set; from then on the item must be a sublist, which is
    // what a nonzero id shows.
    EXPECT_NE(item_list("FONT", host_list_record(mirror(f))), 0);
    if (f == kCell || f == kDim) {
      const int32_t user = make_list({{"NOTE", "checked"}});
      EXPECT_EQ(send(method(f, true, "LIST"), target(f), {num(user)}), 0);
      const int32_t out = make_list({});
      EXPECT_EQ(send(method(f, false, "LIST"), target(f), {num(out)}), 0);
      EXPECT_EQ(list_items(out), std::vector<std::string>{"NOTE=checked"});
      EXPECT_EQ(list_items(item_list("USER", host_list_record(mirror(f)))),
                std::vector<std::string>{"NOTE=checked"});
    }
    if (labels) continue;
    // Built by hand because make_list takes text pairs, while MIN and MAX must be numbers. MIN is
    // the missing value, so the range has an upper bound of -0.5 and no number below. The lengths
    // 3, 5 and 3 match "red", "COLOR" and the two bound names and must change with them.
    HostListRecord* range = nullptr;
    const int32_t range_id = host_list_create(&range, nullptr, 'L');
    host_list_insert_char(range, "red", 3, -1, "COLOR", 5);
    host_list_insert_number(range, host_missing_value(), -1, "MIN", 3);
    host_list_insert_number(range, -0.5, -1, "MAX", 3);
    EXPECT_EQ(send(method(f, true, "RANGE"), target(f), {num(range_id)}), 0);
    const int32_t range_out = make_list({});
    EXPECT_EQ(send(method(f, false, "RANGE"), target(f), {num(range_out)}), 0);
    // Checks that COLOR, MIN and MAX all arrived by counting items; their values are not compared.
    EXPECT_EQ(list_items(range_out).size(), 3u);
    EXPECT_EQ(list_items(item_list("RANGE", host_list_record(mirror(f)))).size(), 3u);

    Args multiplier = target(f);
    multiplier.push_back(num(1000));
    EXPECT_EQ(call(method(f, true, "MULTIPLIER").c_str(), multiplier), 0);
    Args zero = target(f);
    zero.push_back(num(0));
    {
      // The recorder lives just for the refused call, so its log holds nothing from the accepted
      // one before it.
      MessageRecorder log;
      EXPECT_EQ(call(method(f, true, "MULTIPLIER").c_str(), zero), -1) << "0 is refused, as the table's is";
      EXPECT_TRUE(log.has(voq::msg583::kMultiplierZero)) << log.dump();
    }
    Args read = target(f);
    read.push_back(out_number());
    EXPECT_EQ(call(method(f, false, "MULTIPLIER").c_str(), read), 0);
    // Still 1000 after the refused 0: a rejected multiplier must leave both the record and the
    // mirror item below unchanged.
    EXPECT_EQ(read.back().number, 1000);
    // Starts at 0 so that a lookup which writes nothing cannot pass the comparison with 1000. The
    // 10 in the call is the length of "MULTIPLIER".
    double item = 0;
    host_list_get_named_number(host_list_record(mirror(f)), "MULTIPLIER", 10, 1, 1, &item);
    EXPECT_EQ(item, 1000);
  }
}

// The sublists that appear with a family's first record, item by item.
TEST_F(AttributeMethods, MirrorSublistsStartAsTheFamiliesSay) {
  int rc = 0;
  // Getters make LEVEL, LABEL and LBLDM records; DIM and CELL records come with the first setter.
  for (Fam f : {kLevel, kLabel, kLbldm, kDim, kCell}) {
    // An attribute that was never set answers a single blank, except in CELL, where an uncovered
    // cell answers an empty text. This must come before the setters below, which create the two
    // records still absent here.
    const std::string answer = get(method(f, false, "BACKGROUND_COLOR"), target(f), {}, &rc);
    EXPECT_EQ(answer, f == kCell ? "" : " ") << kFamilyNames[f];
    EXPECT_EQ(mirror(f) != 0, f != kDim && f != kCell) << kFamilyNames[f];
  }
  // PROTECT is set to N so that the DIM and CELL records come into being with every other
  // attribute still at its starting value.
  EXPECT_EQ(send("_SET_DIM_PROTECT_", target(kDim), {txt("N")}), 0);
  EXPECT_EQ(send("_SET_CELL_PROTECT_", target(kCell), {txt("N")}), 0);

  // Takes the list's own text for the missing number. Counting from 0, item 8 of the DIM list is
  // MULTIPLIER, and dropping 11 characters removes "MULTIPLIER=". Adding an item before it in the
  // list means changing the index.
  const std::string missing = list_items(mirror(kDim))[8].substr(11);
  using V = std::vector<std::string>;
  // Each family's list ends with these four, in this order, and list_items shows a nested list as
  // <list>.
  const V sides = {"TOP     =<list>", "BOTTOM  =<list>", "LEFT    =<list>", "RIGHT   =<list>"};
  auto with_sides = [&](V items) {
    items.insert(items.end(), sides.begin(), sides.end());
    return items;
  };
  // No VALUE item here: a level label is identified by its level, whereas the DIM and LBLDM lists
  // open with the value they belong to and the CELL list with its address.
  EXPECT_EQ(list_items(mirror(kLabel)), with_sides({"BACKGROUND_COLOR= ", "COLOR= ", "FONT= ", "PATTERN= "}));
  EXPECT_EQ(list_items(mirror(kLbldm)),
            with_sides({"VALUE=.Sales", "BACKGROUND_COLOR= ", "COLOR= ", "FONT= ", "PATTERN= "}));
  EXPECT_EQ(list_items(mirror(kDim)),
            with_sides({"VALUE=.Sales", "BACKGROUND_COLOR= ", "COLOR= ", "FONT= ", "USER= ", "PATTERN= ",
                        "FORMAT= ", "PROTECT=N", "MULTIPLIER=" + missing, "RANGE= "}));
  EXPECT_EQ(list_items(mirror(kCell)),
            with_sides({"ADDRESS=<list>", "BACKGROUND_COLOR= ", "COLOR= ", "FONT= ", "USER= ", "PATTERN= ",
                        "FORMAT= ", "PROTECT=N", "MULTIPLIER=" + missing, "RANGE= "}));
  // The address keeps the dimensions in the order the caller gave them, with the values by name.
  EXPECT_EQ(list_items(item_list("ADDRESS", host_list_record(mirror(kCell)))),
            (V{"ACCOUNT=Total", "ORG=NORTH", "CUR=EUR"}));
  EXPECT_EQ(list_items(item_list("BOTTOM  ", host_list_record(mirror(kDim)))),
            (V{"BORDER_COLOR= ", "BORDER_STYLE= ", "BORDER_WIDTH= "}));
  // Member id 0 owns DIM1, whatever the display order.
  EXPECT_EQ(send("_SET_DIM_COLOR_", {txt("ACCOUNT"), txt("Total")}, {txt("red")}), 0);
  // The setter was called under the short name _SET_DIM_COLOR_, yet the value lands in the same
  // COLOR item, upper-cased, as with the FOREGROUND_COLOR name.
  EXPECT_EQ(item_text("COLOR", host_list_record(
                                   item_list("DIM1", host_list_record(m_->dimensions[0].attribute_list_id)))),
            "RED");

  // An empty colour clears: the item becomes a blank, the getter answers an empty text.
  EXPECT_EQ(send("_SET_LBLDM_COLOR_", target(kLbldm), {txt("navy")}), 0);
  // The colour was set under the short name and is cleared under the long one, so both must reach
  // the same attribute. Cleared differs from never set for the getter, which now answers "" where
  // it first answered a blank; the mirror shows a blank in both states.
  EXPECT_EQ(send("_SET_LBLDM_FOREGROUND_COLOR_", target(kLbldm), {txt("")}), 0);
  EXPECT_EQ(get("_GET_LBLDM_FOREGROUND_COLOR_", target(kLbldm), {}, &rc), "");
  EXPECT_EQ(item_text("COLOR", host_list_record(mirror(kLbldm))), " ");
}

// The summary bit 0x80 of the label families follows the side bits.
TEST_F(AttributeMethods, LabelBorderFlags) {
  // Level labels are stored by level - 1 and value labels by member id, so these are the records
  // of target(kLabel) and target(kLbldm). The border pointer is followed without a check, hence a
  // setter must have run first.
  auto flags = [&](Fam f) {
    return f == kLabel ? m_->dimensions[0].level_label_attributes[0].border->flags
                       : m_->dimensions[0].value_label_attributes[1]->border->flags;
  };
  EXPECT_EQ(send("_SET_LBLDM_BORDER_STYLE_", target(kLbldm), {txt("ALL"), txt("DOUBLE")}), 0);
  // 0x9e is the summary bit 0x80 plus 0x1e, the four side bits 0x02, 0x04, 0x08 and 0x10.
  EXPECT_EQ(flags(kLbldm), 0x9e);
  EXPECT_EQ(send("_SET_LBLDM_BORDER_STYLE_", target(kLbldm), {txt("TOP"), txt("NONE")}), 0);
  // Clearing TOP removes 0x02: 0x9e becomes 0x9c. The summary bit stays because three sides still
  // have a style.
  EXPECT_EQ(flags(kLbldm), 0x9c);
  EXPECT_EQ(send("_SET_LBLDM_BORDER_STYLE_", target(kLbldm), {txt("ALL"), txt("none")}), 0);
  // With the last side gone the summary bit must go too, so the whole byte is 0 and not 0x80.
  EXPECT_EQ(flags(kLbldm), 0);
  EXPECT_EQ(send("_SET_LBLLV_BORDER_STYLE_", target(kLabel), {txt("BOTTOM"), txt("SOLID")}), 0);
  // One side is enough for the summary: BOTTOM is 0x04, and 0x04 + 0x80 = 0x84.
  EXPECT_EQ(flags(kLabel), 0x84);
  EXPECT_EQ(send("_SET_LBLLV_BORDER_STYLE_", target(kLabel), {txt("BOTTOM"), txt("NONE")}), 0);
  EXPECT_EQ(flags(kLabel), 0);
}

// Bad arguments: the listed message, -1, and the attribute as it was.
TEST_F(AttributeMethods, ErrorsGiveTheirMessages) {
  // These two values are the baseline. The cases below try to replace them with a refused format
  // and a refused pattern, and the getters after the loop must still find them.
  ASSERT_EQ(send("_SET_LEVEL_FORMAT_", target(kLevel), {txt("F8.2")}), 0);
  ASSERT_EQ(send("_SET_DIM_PATTERN_", target(kDim), {txt("SOLID")}), 0);
  const double missing = host_missing_value();
  struct Case {
    const char* method;
    Args args;
    voq::MessageId message;
    const char* answer;  // the getter's answer; null for setters (and getters that answer nothing)
  };
  // "ACCOUNT" and "account" name the same dimension, so this address gives one dimension two
  // values and must be refused.
  const int32_t duplicate = address({{"ACCOUNT", "Total"}, {"account", ".Sales"}});
  const int32_t empty = address({});
  const int32_t unknown_dimension = address({{"REGION", "NORTH"}});
  // "S" is a member ID, not a name. It is refused here and accepted further down, once the
  // NOUPDATE flag is on.
  const int32_t by_id = address({{"ACCOUNT", "S"}});
  const int32_t cell = address({{"ACCOUNT", "Total"}});
  // Some rows fix more than the message. "MIDDLE" with "WIDE" expects the width message, and
  // "MIDDLE" with "THIN" the side message, so a bad width is reported even when the side is bad
  // too. ALL is valid for setters but not for getters, which still fill in an answer while
  // returning -1: "NONE" for a style, a blank for a width.
  const Case cases[] = {
      {"_SET_LEVEL_COLOR_",
       {txt("ACCOUNT"), num(missing), txt("red")},
       voq::msg583::kLevelArgumentMissing,
       nullptr},
      {"_SET_LBLLV_COLOR_", {txt("ACCOUNT"), num(missing), txt("red")}, voq::msg583::kLevelMissing, nullptr},
      {"_SET_LEVEL_COLOR_", {txt("ACCOUNT"), num(3), txt("red")}, voq::msg583::kLevelOutOfRange, nullptr},
      {"_SET_LEVEL_FORMAT_",
       {txt("ACCOUNT"), num(1), txt("NOSUCH9.9")},
       voq::msg146::kFormatRefused,
       nullptr},
      {"_SET_LEVEL_PROTECT_", {txt("ACCOUNT"), num(1), txt("X")}, voq::msg583::kBadProtectFlag, nullptr},
      {"_SET_LEVEL_BORDER_STYLE_",
       {txt("ACCOUNT"), num(1), txt("TOP"), txt("WAVY")},
       voq::msg146::kUnknownBorderStyle,
       nullptr},
      {"_SET_LBLDM_BORDER_WIDTH_",
       {txt("ACCOUNT"), txt(".Sales"), txt("MIDDLE"), txt("WIDE")},
       voq::msg146::kUnknownBorderWidth,
       nullptr},
      {"_SET_LBLDM_BORDER_WIDTH_",
       {txt("ACCOUNT"), txt(".Sales"), txt("MIDDLE"), txt("THIN")},
       voq::msg146::kUnknownSide,
       nullptr},
      {"_GET_LBLDM_BORDER_STYLE_",
       {txt("ACCOUNT"), txt(".Sales"), txt("ALL"), out_text()},
       voq::msg146::kUnknownSide,
       "NONE"},
      {"_GET_CELL_BORDER_STYLE_", {num(cell), txt("ALL"), out_text()}, voq::msg146::kUnknownSide, "NONE"},
      {"_GET_DIM_BORDER_WIDTH_",
       {txt("ACCOUNT"), txt(".Sales"), txt("ALL"), out_text()},
       voq::msg146::kUnknownSide,
       " "},
      {"_SET_DIM_PATTERN_",
       {txt("ACCOUNT"), txt(".Sales"), txt("60%")},
       voq::msg583::kUnknownPattern,
       nullptr},
      {"_SET_DIM_COLOR_", {txt("ACCOUNT"), txt("Sales"), txt("red")}, voq::msg583::kValueNotFound, nullptr},
      {"_GET_DIM_FORMAT_", {txt("REGION"), txt("x"), out_text()}, voq::msg146::kNotADimension, nullptr},
      {"_SET_CELL_COLOR_", {num(duplicate), txt("red")}, voq::msg583::kBadCellReference, nullptr},
      {"_SET_CELL_COLOR_", {num(empty), txt("red")}, voq::msg583::kBadCellReference, nullptr},
      {"_SET_CELL_COLOR_", {num(unknown_dimension), txt("red")}, voq::msg146::kNotADimension, nullptr},
      {"_SET_CELL_COLOR_", {num(by_id), txt("red")}, voq::msg583::kAddressValueNotFound, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh recorder per case, so a message from an earlier row cannot satisfy a later one.
    MessageRecorder log;
    // The call writes its result into the arguments, and the table is const, so each case runs on
    // a copy.
    Args args = c.args;
    EXPECT_EQ(call(c.method, args), -1) << c.method;
    EXPECT_TRUE(log.has(c.message)) << c.method << "\n" << log.dump();
    if (c.answer != nullptr) {
      EXPECT_EQ(args.back().text, c.answer) << c.method;
    }
  }
  int rc = 0;
  EXPECT_EQ(get("_GET_LEVEL_FORMAT_", target(kLevel), {}, &rc), "F8.2")
      << "a refused format keeps the old one";
  EXPECT_EQ(get("_GET_DIM_BACKGROUND_PATTERN_", target(kDim), {}, &rc), "SOLID");
  EXPECT_EQ(m_->cell_attribute_tree, nullptr) << "refused addresses make no node";
  EXPECT_EQ(m_->dimensions[0].value_attributes[0], nullptr) << "a getter makes no DIM record";

  // Under NOUPDATE (the definition replay) a value may be named by its ID.
  m_->flags |= kModelNoUpdate;
  EXPECT_EQ(send("_SET_CELL_COLOR_", {num(by_id)}, {txt("red")}), 0);
  EXPECT_EQ(send("_SET_DIM_COLOR_", {txt("ACCOUNT"), txt("C")}, {txt("red")}), 0);
  // DIM3 is the item of member id 2. Its VALUE holds "C", the ID as it was sent, not the member's
  // name.
  EXPECT_EQ(item_text("VALUE", host_list_record(
                                   item_list("DIM3", host_list_record(m_->dimensions[0].attribute_list_id)))),
            "C");
  m_->flags &= ~kModelNoUpdate;

  // Without a table: the level family names a missing level first; the label family the table.
  HostObject* bare = make_model();
  // Each call has two faults at once, no table and a missing level, so the expected message shows
  // which check the family makes first.
  for (const auto& [name, message] :
       {std::pair{"_GET_LEVEL_PROTECT_", voq::msg583::kLevelArgumentMissing},
        std::pair{"_GET_LBLLV_FOREGROUND_COLOR_", voq::msg146::kNoFdbAttached}}) {
    MessageRecorder log;
    Args args{txt("ACCOUNT"), num(missing), out_text()};
    EXPECT_EQ(call(name, args, bare), -1);
    EXPECT_TRUE(log.has(message)) << name << "\n" << log.dump();
  }
}

class CellTree : public AttributeMethods {
 protected:
  // Builds a new address list on every call, so finding an earlier node again has to depend on the
  // address's content and not on the list id.
  int set(const char* method, const std::vector<std::pair<std::string, std::string>>& at,
          HostCallArgument v) {
    return send(method, {num(address(at))}, {v});
  }
  // The getter's text for the cell (account, org, EUR).
  std::string text(const char* method, const char* account, const char* org) {
    // Asks for a complete address, with CUR fixed to EUR, and expects success even for a cell no
    // address covers: an unset attribute gives a default answer, not an error.
    int rc = 0;
    const std::string answer =
        get(method, {num(address({{"ACCOUNT", account}, {"ORG", org}, {"CUR", "EUR"}}))}, {}, &rc);
    EXPECT_EQ(rc, 0) << method;
    return answer;
  }
};

TEST_F(CellTree, TheMostSpecificCoveringAddressWinsPerAttribute) {
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ACCOUNT", "Total"}}, txt("red")), 0);
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ACCOUNT", "Total"}, {"ORG", "NORTH"}}, txt("blue")), 0);
  ASSERT_EQ(set("_SET_CELL_PROTECT_", {{"ACCOUNT", "Total"}}, txt("Y")), 0);
  ASSERT_EQ(set("_SET_CELL_PROTECT_", {{"ACCOUNT", "Total"}, {"ORG", "NORTH"}}, txt("N")), 0);
  ASSERT_EQ(set("_SET_CELL_BACKGROUND_PATTERN_", {{"ACCOUNT", "Total"}}, txt("25%")), 0);
  EXPECT_EQ(item_text("COLOR", host_list_record(item_list("CELL2", host_list_record(m_->cells_list_id)))),
            "blue");
  // Five setter calls used two distinct addresses, so the items stop at CELL2.
  EXPECT_EQ(item_list("CELL3", host_list_record(m_->cells_list_id)), 0)
      << "an address seen before reuses its node";

  struct Case {
    const char* method;
    const char* account;
    const char* org;
    const char* answer;
  };
  // The winner is chosen for each attribute separately. For (Total, NORTH, EUR) the colour comes
  // from the two-dimension address, but the pattern from the one-dimension address because the
  // narrower node has none. PROTECT N counts as not set, so it cannot override the wider Y.
  // Uncovered cells show the defaults: "", "N", "DEFAULT" and a blank.
  const Case cases[] = {
      {"_GET_CELL_COLOR_", "Total", "NORTH", "blue"},
      {"_GET_CELL_COLOR_", "Total", "SOUTH", "red"},
      {"_GET_CELL_COLOR_", ".Sales", "NORTH", ""},
      {"_GET_CELL_PROTECT_", "Total", "NORTH", "Y"},  // the specific node does not set PROTECT
      {"_GET_CELL_PROTECT_", ".Sales", "NORTH", "N"},
      {"_GET_CELL_PATTERN_", "Total", "NORTH", "25%"},  // from the wider address
      {"_GET_CELL_PATTERN_", ".Costs", "SOUTH", "DEFAULT"},
      {"_GET_CELL_FORMAT_", "Total", "NORTH", " "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.method, c.account, c.org), c.answer) << c.method << " " << c.account << " " << c.org;

  // Clearing the specific colour falls back to the wider address.
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ACCOUNT", "Total"}, {"ORG", "NORTH"}}, txt("")), 0);
  // The node for (Total, NORTH) still exists, but a cleared colour no longer takes part in the
  // choice.
  EXPECT_EQ(text("_GET_CELL_COLOR_", "Total", "NORTH"), "red");
  // A missing multiplier clears it; without any the getter answers the missing value.
  ASSERT_EQ(set("_SET_CELL_MULTIPLIER_", {{"ACCOUNT", "Total"}}, num(100)), 0);
  ASSERT_EQ(set("_SET_CELL_MULTIPLIER_", {{"ACCOUNT", "Total"}}, num(host_missing_value())), 0);
  Args read{num(address({{"ACCOUNT", "Total"}, {"ORG", "NORTH"}, {"CUR", "EUR"}})), out_number()};
  EXPECT_EQ(call("_GET_CELL_MULTIPLIER_", read), 0);
  // The multiplier getter returns 0 even with nothing set, so callers must test the number itself
  // for the missing value.
  EXPECT_TRUE(host_is_special(read.back().number));
}

TEST_F(CellTree, PrecedenceDecidesBetweenEquallySpecificAddresses) {
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ACCOUNT", "Total"}}, txt("red")), 0);
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ORG", "NORTH"}}, txt("blue")), 0);
  // Both addresses name one dimension and both cover this cell, so specificity ties and the
  // dimension precedence has to decide.
  EXPECT_EQ(text("_GET_CELL_COLOR_", "Total", "NORTH"), "red");
  // The precedence is changed directly in the record, so the tree must be resorted by hand before
  // the next getter relies on its order.
  std::swap(m_->precedence[0], m_->precedence[1]);
  resort_cell_tree(m_);
  EXPECT_EQ(text("_GET_CELL_COLOR_", "Total", "NORTH"), "blue");
  // The ORG address does not cover SOUTH, so the swapped precedence has no say here: coverage is
  // settled before precedence.
  EXPECT_EQ(text("_GET_CELL_COLOR_", "Total", "SOUTH"), "red");
}

TEST_F(CellTree, BorderBitFollowsTheLastBorderSetter) {
  const std::vector<std::pair<std::string, std::string>> at = {{"ACCOUNT", "Total"}};
  ASSERT_EQ(send("_SET_CELL_BORDER_STYLE_", {num(address(at))}, {txt("ALL"), txt("solid")}), 0);
  // The first address set is the root of the tree. The pointer is kept across the later setters,
  // which use the same address and so change this same node.
  CellAttributeNode* node = m_->cell_attribute_tree;
  ASSERT_NE(node, nullptr);
  // The mask 0x1e picks the four side bits, one for each side that ALL must have reached.
  EXPECT_EQ(node->attributes.border->flags & 0x1e, 0x1e);
  EXPECT_NE(node->attributes.flags & kCellHasBorder, 0u);
  ASSERT_EQ(send("_SET_CELL_BORDER_STYLE_", {num(address(at))}, {txt("ALL"), txt("NONE")}), 0);
  // Setting NONE on all sides clears the node's border bit, although the border record was created
  // earlier.
  EXPECT_EQ(node->attributes.flags & kCellHasBorder, 0u);
  ASSERT_EQ(send("_SET_CELL_BORDER_WIDTH_", {num(address(at))}, {txt("TOP"), txt("THIN")}), 0);
  EXPECT_NE(node->attributes.flags & kCellHasBorder, 0u) << "a width above 0 exists";
  int rc = 0;
  // The cell (Total, SOUTH, USD) was never set itself; the width reaches it through the address
  // that names just ACCOUNT.
  EXPECT_EQ(get("_GET_CELL_BORDER_WIDTH_",
                {num(address({{"ACCOUNT", "Total"}, {"ORG", "SOUTH"}, {"CUR", "USD"}}))}, {"TOP"}, &rc),
            "THIN");
}

TEST_F(CellTree, CellItemsAreNumberedForTheModelsLife) {
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ACCOUNT", "Total"}}, txt("red")), 0);
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"ORG", "NORTH"}}, txt("red")), 0);
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"CUR", "USD"}}, txt("red")), 0);
  EXPECT_NE(item_list("CELL3", host_list_record(m_->cells_list_id)), 0);
  // Empties the cell list but must not restart the numbering, which the next setter shows.
  clear_dimension_tables(m_);
  EXPECT_EQ(list_items(m_->cells_list_id).size(), 0u);
  ASSERT_EQ(set("_SET_CELL_COLOR_", {{"CUR", "USD"}}, txt("red")), 0);
  // The address was CELL3 before the clear and now gets CELL4, not CELL1 or its old number: item
  // numbers are not reused after a clear.
  EXPECT_EQ(list_items(m_->cells_list_id), std::vector<std::string>{"CELL4=<list>"});
}

TEST_F(CellTree, CellExistNeedsOneKnownValuePerDimension) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> at;
    const char* answer;
  };
  // The rows cover a complete address, one without CUR, one with an unknown value, and one with
  // ACCOUNT twice. The last has three items like the complete one, so counting items is not
  // enough: each dimension must appear.
  const Case cases[] = {
      {{{"ACCOUNT", "Total"}, {"ORG", "NORTH"}, {"CUR", "EUR"}}, "Y"},
      {{{"ACCOUNT", "Total"}, {"ORG", "NORTH"}}, "N"},
      {{{"ACCOUNT", "Total"}, {"ORG", "WEST"}, {"CUR", "EUR"}}, "N"},
      {{{"ACCOUNT", "Total"}, {"ACCOUNT", ".Sales"}, {"CUR", "EUR"}}, "N"},
  };
  for (const Case& c : cases) {
    MessageRecorder log;
    Args args{num(address(c.at)), out_text()};
    EXPECT_EQ(call("_CELL_EXIST_", args), 0);
    EXPECT_EQ(args.back().text, c.answer);
    // A bad address is an ordinary "N" here, with return code 0 and no message, whereas the cell
    // setters refuse bad addresses with -1 and a message.
    EXPECT_TRUE(log.messages().empty()) << log.dump();
  }
}

}  // namespace
}  // namespace model_test

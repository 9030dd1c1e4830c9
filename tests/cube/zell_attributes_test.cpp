// ZELL Model display attributes: the CELL, CLASS, LBLCL and TITLE families set and read back every
// attribute with its default, keyword rules, border flag bits and list form; refused calls change
// nothing; the attributes reach the cell value engine.
#include "zell_attributes_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::attributes;

namespace {

// The CELL family on a table with a viewer, addressed at the cell A=a, B=p.
class CellAttributesTest : public ZellAttributesTest {
 protected:
  struct Setter {
    const char* set;
    std::vector<std::string> arguments;
    const char* get;
    std::vector<std::string> get_arguments;
    const char* answer;
    const char* list;  // "" = the cell's list, else a side sublist
    const char* item_name;
    const char* item_text;
  };
  void open_table(TestList* address) {
    ASSERT_EQ(make_table(), 0) << messages_->dump();
    ASSERT_EQ(attach_viewer(), 0);
    cell_address(address);
  }
  // The cell's CELLn list, made by its first call.
  HostListRecord* cell_list(const TestList& address, const std::string& name = "CELL1") {
    std::string answer;
    EXPECT_EQ(cell("_GET_CELL_COLOR_", address, {}, &answer), 0) << messages_->dump();
    return sublist(host_list_record(model()->current_table->cells_list), name);
  }
  // Sets every attribute of the setters' table; each change notifies the viewers once.
  void set_every_attribute(const TestList& address) {
    HostListRecord* cell1 = cell_list(address);
    std::string answer;
    for (const Setter& c : setters()) {
      updates();
      EXPECT_EQ(cell(c.set, address, c.arguments), 0) << c.set << messages_->dump();
      EXPECT_EQ(updates(), 1) << c.set;
      EXPECT_EQ(cell(c.get, address, c.get_arguments, &answer), 0) << c.get;
      EXPECT_EQ(answer, c.answer) << c.get;
      HostListRecord* list = std::string(c.list).empty() ? cell1 : sublist(cell1, c.list);
      EXPECT_EQ(item_text(list, c.item_name), c.item_text) << c.set;
    }
  }
  CellAttributeEntry* entry(const TestList& address) {
    CellAttributeEntry* found = nullptr;
    ZellModelRecord* owner = nullptr;
    EXPECT_EQ(find_cell_attributes(address.record, model(), nullptr, &found, "T", &owner), 0);
    EXPECT_EQ(owner, model());
    return found;
  }
  // Each row sets, reads back and checks the list item. Colours are stored upper case, patterns
  // keep the text as given in their item, styles and widths are upper-cased.
  static std::vector<Setter> setters() {
    return {
        {"_SET_CELL_COLOR_", {"red"}, "_GET_CELL_COLOR_", {}, "RED", "", "COLOR", "RED"},
        {"_SET_CELL_BACKGROUND_COLOR_",
         {"Yellow"},
         "_GET_CELL_BACKGROUND_COLOR_",
         {},
         "YELLOW",
         "",
         "BACKGROUND_COLOR",
         "YELLOW"},
        {"_SET_CELL_PATTERN_", {"solid"}, "_GET_CELL_PATTERN_", {}, "SOLID", "", "PATTERN", "solid"},
        {"_SET_CELL_FORMAT_", {"comma12.3"}, "_GET_CELL_FORMAT_", {}, "COMMA12.3", "", "FORMAT", "COMMA12.3"},
        {"_SET_CELL_BORDER_WIDTH_",
         {"bottom", "thick"},
         "_GET_CELL_BORDER_WIDTH_",
         {"BOTTOM"},
         "THICK",
         "BOTTOM  ",
         "BORDER_WIDTH",
         "THICK"},
        {"_SET_CELL_BORDER_COLOR_",
         {"Left", "blue"},
         "_GET_CELL_BORDER_COLOR_",
         {"LEFT"},
         "blue",
         "LEFT    ",
         "BORDER_COLOR",
         "blue"},
        {"_SET_CELL_BORDER_STYLE_",
         {"all", "dashed"},
         "_GET_CELL_BORDER_STYLE_",
         {"TOP"},
         "DASHED",
         "RIGHT   ",
         "BORDER_STYLE",
         "DASHED"},
    };
  }
};

TEST_F(CellAttributesTest, CellAttributesStartUnsetAndFollowTheKeywordRules) {
  TestList address;
  cell_address(&address);
  std::string answer;
  // No table yet: the cell cannot be found.
  EXPECT_EQ(cell("_GET_CELL_COLOR_", address, {}, &answer), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
  ASSERT_EQ(make_table(), 0) << messages_->dump();
  ASSERT_EQ(attach_viewer(), 0);

  // A fresh cell's answers; the first call makes its CELL1 list.
  struct Default {
    const char* method;
    std::vector<std::string> side;
    const char* answer;
  };
  for (const Default& d :
       {Default{"_GET_CELL_COLOR_", {}, " "}, Default{"_GET_CELL_BACKGROUND_COLOR_", {}, " "},
        Default{"_GET_CELL_FORMAT_", {}, " "}, Default{"_GET_CELL_PATTERN_", {}, "DEFAULT"},
        Default{"_GET_CELL_BORDER_STYLE_", {"TOP"}, "NONE"},
        Default{"_GET_CELL_BORDER_WIDTH_", {"LEFT"}, " "},
        Default{"_GET_CELL_BORDER_COLOR_", {"right"}, ""}}) {
    EXPECT_EQ(cell(d.method, address, d.side, &answer), 0) << d.method << messages_->dump();
    EXPECT_EQ(answer, d.answer) << d.method;
  }
  HostListRecord* cells = host_list_record(model()->current_table->cells_list);
  HostListRecord* cell1 = sublist(cells, "CELL1");
  ASSERT_NE(cell1, nullptr);
  EXPECT_EQ(cells->item_count, 1);
  EXPECT_EQ(item_text(sublist(cell1, "ADDRESS"), "A"), "a");
  EXPECT_EQ(item_text(cell1, "COLOR"), " ");
  EXPECT_NE(sublist(cell1, "BOTTOM  "), nullptr);

  set_every_attribute(address);
  CellAttributeEntry* e = entry(address);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->attributes.border, nullptr);
  EXPECT_EQ(e->attributes.pattern, 1);
  EXPECT_EQ(e->attributes.border->bottom.width, 3.0);
  // ALL sets every side; the cell family never keeps the any-side bit.
  EXPECT_EQ(e->attributes.border->flags, 0x1e);
  for (const BorderSide* side : {&e->attributes.border->top, &e->attributes.border->bottom,
                                 &e->attributes.border->left, &e->attributes.border->right})
    EXPECT_EQ(side->style, 3);
}

TEST_F(CellAttributesTest, RefusedCellAttributesChangeNothing) {
  TestList address;
  open_table(&address);
  set_every_attribute(address);
  HostListRecord* cell1 = cell_list(address);
  CellAttributeEntry* e = entry(address);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->attributes.border, nullptr);

  // Refusals: message, -1, nothing changed, no notice.
  struct Refusal {
    const char* method;
    std::vector<std::string> arguments;
    MessageId message;
  };
  const Refusal refusals[] = {
      {"_SET_CELL_PATTERN_", {"60%"}, msg584::kUnknownPattern},
      {"_SET_CELL_PATTERN_", {"SOLID "}, msg584::kUnknownPattern},
      {"_SET_CELL_BORDER_WIDTH_", {"TOP", "THICKER"}, msg146::kUnknownBorderWidth},
      {"_SET_CELL_BORDER_WIDTH_", {"TOP", "THIN "}, msg146::kUnknownBorderWidth},
      {"_SET_CELL_BORDER_STYLE_", {"TOP", "WAVY"}, msg146::kUnknownBorderStyle},
      {"_SET_CELL_BORDER_STYLE_", {"MIDDLE", "SOLID"}, msg146::kUnknownSide},
      {"_SET_CELL_BORDER_COLOR_", {"AROUND", "RED"}, msg146::kUnknownSide},
  };
  const DisplayAttributes before = e->attributes;
  const BorderRecord border_before = *e->attributes.border;
  for (const Refusal& r : refusals) {
    messages_->clear();
    updates();
    EXPECT_EQ(cell(r.method, address, r.arguments), -1) << r.method;
    EXPECT_TRUE(messages_->has(r.message)) << r.method << messages_->dump();
    EXPECT_EQ(updates(), 0) << r.method;
  }
  EXPECT_EQ(e->attributes.pattern, before.pattern);
  EXPECT_EQ(e->attributes.border->top.style, border_before.top.style);
  EXPECT_EQ(e->attributes.border->top.width, border_before.top.width);
  EXPECT_EQ(item_text(cell1, "PATTERN"), "solid");
  // A getter given ALL: 146/484, style NONE and width blank with -1, no colour.
  std::string answer;
  messages_->clear();
  EXPECT_EQ(cell("_GET_CELL_BORDER_STYLE_", address, {"ALL"}, &answer), -1);
  EXPECT_EQ(answer, "NONE");
  EXPECT_TRUE(messages_->has(msg146::kUnknownSide));
  EXPECT_EQ(cell("_GET_CELL_BORDER_WIDTH_", address, {"ALL"}, &answer), -1);
  EXPECT_EQ(answer, " ");
  answer = "untouched";
  EXPECT_EQ(cell("_GET_CELL_BORDER_COLOR_", address, {"ALL"}, &answer), -1);
  EXPECT_EQ(answer, "");
}

TEST_F(CellAttributesTest, CellFormatsColoursAndFonts) {
  TestList address;
  open_table(&address);
  set_every_attribute(address);
  HostListRecord* cell1 = cell_list(address);
  CellAttributeEntry* e = entry(address);
  ASSERT_NE(e, nullptr);
  const int32_t format_before = e->attributes.format_code;
  std::string answer;

  // Formats: an invalid one is refused (146/271) but the viewers still hear; a text of 20
  // characters is read as its first 16; blanks clear and leave an empty item.
  messages_->clear();
  updates();
  EXPECT_EQ(cell("_SET_CELL_FORMAT_", address, {"NOSUCH..X"}), -1);
  EXPECT_TRUE(messages_->has(msg146::kFormatRefused));
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(e->attributes.format_code, format_before);
  EXPECT_EQ(cell("_SET_CELL_FORMAT_", address, {"f8.2            XXXX"}), 0) << messages_->dump();
  EXPECT_EQ(cell("_GET_CELL_FORMAT_", address, {}, &answer), 0);
  EXPECT_EQ(answer, "F8.2");
  EXPECT_EQ(cell("_SET_CELL_FORMAT_", address, {"   "}), 0);
  EXPECT_EQ(cell("_GET_CELL_FORMAT_", address, {}, &answer), 0);
  EXPECT_EQ(answer, " ");
  EXPECT_EQ(item_text(cell1, "FORMAT"), "");
  // An empty colour clears it: one blank again, and an empty item.
  EXPECT_EQ(cell("_SET_CELL_BACKGROUND_COLOR_", address, {""}), 0);
  EXPECT_EQ(cell("_GET_CELL_BACKGROUND_COLOR_", address, {}, &answer), 0);
  EXPECT_EQ(answer, " ");
  EXPECT_EQ(item_text(cell1, "BACKGROUND_COLOR"), "");

  // Fonts: the given list is copied; the getter fills the caller's list.
  TestList font, font_out;
  font.text("FAMILY", "Serif");
  EXPECT_NE(call("_SET_CELL_FONT_", {}, nullptr, address.id), 0);  // the font list is required
  Args set_font = {HostCallArgument::num(address.id), HostCallArgument::num(font.id)};
  EXPECT_EQ(host_call_method(object_, "_SET_CELL_FONT_", set_font), 0) << messages_->dump();
  Args get_font = {HostCallArgument::num(address.id), HostCallArgument::num(font_out.id)};
  EXPECT_EQ(host_call_method(object_, "_GET_CELL_FONT_", get_font), 0);
  EXPECT_EQ(item_text(font_out.record, "FAMILY"), "Serif");
  EXPECT_NE(sublist(cell1, "FONT"), nullptr);
}

TEST_F(CellAttributesTest, EachCellAddressedGetsItsOwnList) {
  TestList address;
  open_table(&address);
  ASSERT_NE(cell_list(address), nullptr);
  HostListRecord* cells = host_list_record(model()->current_table->cells_list);
  std::string answer;
  // The second cell addressed is CELL2; an address the table cannot resolve makes no cell.
  TestList second, wrong;
  cell_address(&second, "bb");
  wrong.text("A", "zz").text("B", "p").text("_ANLSYS_", "X").text("_STATS_", "SUM");
  EXPECT_EQ(cell("_SET_CELL_COLOR_", wrong, {"GREEN"}), -1);
  EXPECT_EQ(cell("_GET_CELL_COLOR_", second, {}, &answer), 0);
  EXPECT_NE(sublist(cells, "CELL2"), nullptr);
  EXPECT_EQ(cells->item_count, 2);
  // An explode the table does not have: 584/98.
  TestList exploded;
  cell_address(&exploded);
  exploded.text("__EXPLODE__", "E1");
  messages_->clear();
  EXPECT_EQ(cell("_SET_CELL_COLOR_", exploded, {"GREEN"}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownExplode));
}

TEST_F(ZellAttributesTest, CellAttributesReachTheirCellOnly) {
  ASSERT_EQ(make_table(), 0) << messages_->dump();
  TestList address;
  cell_address(&address, "bb");
  ASSERT_EQ(cell("_SET_CELL_COLOR_", address, {"red"}), 0) << messages_->dump();
  ASSERT_EQ(cell("_SET_CELL_BORDER_STYLE_", address, {"TOP", "SOLID"}), 0);
  ASSERT_EQ(cell("_SET_CELL_FORMAT_", address, {"F8.3"}), 0);
  // Row bb is row 2; column p, X, SUM: N comes first among the statistics, so SUM is the second.
  DisplayAttributes side;
  const std::string text = cell_text({2}, {1, 2}, &side);
  EXPECT_EQ(text_of(side.foreground, side.foreground_length), "RED");
  ASSERT_NE(side.border, nullptr);
  EXPECT_EQ(side.border->top.style, 1);
  EXPECT_EQ(text, "16.000");  // bb with p: 5 + 11, in the cell's format
  DisplayAttributes other;
  cell_text({1}, {1, 2}, &other);
  EXPECT_EQ(other.foreground, nullptr);
  cell_text({2}, {1, 1}, &other);
  EXPECT_EQ(other.foreground, nullptr);
}

TEST_F(ZellAttributesTest, ClassValueAttributesHoldInEveryTable) {
  // Class values need an open database only.
  EXPECT_EQ(get("_GET_CLASS_JUSTIFICATION_", {"A", "bb"}), " ");
  EXPECT_EQ(get("_GET_CLASS_COLOR_", {"A", "bb"}), " ");
  EXPECT_EQ(get("_GET_CLASS_FORMAT_", {"A", "bb"}), " ");
  EXPECT_EQ(get("_GET_CLASS_PATTERN_", {"A", "bb"}), "DEFAULT");
  // The list is numbered by the value's place in the class, whatever the order of use.
  HostListRecord* a = class_list("A");
  HostListRecord* bb = sublist(a, "CLASS2");
  ASSERT_NE(bb, nullptr);
  EXPECT_EQ(sublist(a, "CLASS1"), nullptr);
  EXPECT_EQ(item_text(bb, "VALUE"), "bb");
  EXPECT_EQ(item_text(bb, "ROWJUST"), " ");
  EXPECT_EQ(item_text(bb, "JUST"), "?");

  EXPECT_EQ(call("_SET_CLASS_JUSTIFICATION_", {"A", "bb", "center"}), 0);
  EXPECT_EQ(get("_GET_CLASS_JUSTIFICATION_", {"A", "bb"}), "CENTER");
  EXPECT_EQ(item_text(bb, "JUST"), "CENTER");
  EXPECT_EQ(call("_SET_CLASS_COLOR_", {"A", "bb", "navy", "   "}), 0);  // a blank explode is none
  EXPECT_EQ(call("_SET_CLASS_FORMAT_", {"A", "bb", "F6.1"}), 0) << messages_->dump();
  EXPECT_EQ(get("_GET_CLASS_FORMAT_", {"A", "bb"}), "F6.1");
  EXPECT_EQ(call("_SET_CLASS_BORDER_STYLE_", {"A", "bb", "ALL", "solid"}), 0);
  ClassDescriptor* d = find_class_descriptor(model(), "A", 1, nullptr);
  DisplayAttributes* block = d->value_attributes[1];
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->justification, 2);
  EXPECT_EQ(block->border->flags, 0x1e);  // never the any-side bit

  // Refusals leave the block as it was.
  struct Refusal {
    const char* method;
    std::vector<std::string> arguments;
    MessageId message;
    int rc;
  };
  const Refusal refusals[] = {
      {"_SET_CLASS_JUSTIFICATION_", {"A", "bb", "MIDDLE"}, msg584::kBadJustification, -1},
      {"_SET_CLASS_COLOR_", {"A", "dd", "RED"}, msg584::kUnknownClassValue, -1},
      {"_SET_CLASS_COLOR_", {"Q", "bb", "RED"}, msg584::kUnknownClass, -1},
      {"_SET_CLASS_PATTERN_", {"A", "bb", "DOTS"}, msg584::kUnknownPattern, -1},
      {"_SET_CLASS_FORMAT_", {"A", "bb", "NOSUCH..X"}, msg146::kFormatRefused, -1},
      {"_SET_CLASS_COLOR_", {"A", "bb", "RED", "E1"}, msg146::kTableNotMade, -1},
  };
  for (const Refusal& r : refusals) {
    messages_->clear();
    EXPECT_EQ(call(r.method, r.arguments), r.rc) << r.method;
    EXPECT_TRUE(messages_->has(r.message)) << r.method << messages_->dump();
  }
  EXPECT_EQ(block->justification, 2);
  EXPECT_EQ(text_of(block->foreground, block->foreground_length), "NAVY");
  EXPECT_EQ(block->pattern, 0);
  EXPECT_EQ(get("_GET_CLASS_FORMAT_", {"A", "bb"}), "F6.1");

  // Every table that shows the value shows its attributes: the row bb and its label.
  ASSERT_EQ(make_table(), 0);
  // An explode the table does not have: -1 without a message.
  messages_->clear();
  EXPECT_EQ(call("_SET_CLASS_COLOR_", {"A", "bb", "RED", "E1"}), -1);
  EXPECT_TRUE(messages_->messages().empty()) << messages_->dump();
  DisplayAttributes side;
  EXPECT_EQ(cell_text({2}, {1, 2}, &side), "16.0");
  EXPECT_EQ(text_of(side.foreground, side.foreground_length), "NAVY");
  EXPECT_EQ(side.justification, 2);
  TestList classes;
  classes.text("", "B").text("", "A");
  Args args = {HostCallArgument::num(classes.id), HostCallArgument::str("T2"), HostCallArgument::num(0)};
  ASSERT_EQ(host_call_method(object_, "_MAKE_TABLE_", args), 0) << messages_->dump();
  DisplayAttributes column_side;
  cell_text({1}, {2, 2}, nullptr, &column_side);
  EXPECT_EQ(text_of(column_side.foreground, column_side.foreground_length), "NAVY");
}

TEST_F(ZellAttributesTest, LabelAndTitleBordersKeepTheAnySideBit) {
  // Titles: defaults without any item until a setter adds it.
  EXPECT_EQ(get("_GET_TITLE_COLOR_", {"A"}), " ");
  EXPECT_EQ(get("_GET_TITLE_PATTERN_", {"A"}), "DEFAULT");
  EXPECT_EQ(get("_GET_TITLE_BORDER_STYLE_", {"A", "TOP"}), "NONE");
  HostListRecord* title = sublist(class_list("A"), "TITLE");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(item_text(title, "COLOR"), "?");
  EXPECT_EQ(item_text(title, "PATTERN"), "?");
  EXPECT_EQ(call("_SET_TITLE_COLOR_", {"a ", "green"}), 0);  // any case, trailing blanks
  EXPECT_EQ(item_text(title, "COLOR"), "GREEN");
  EXPECT_EQ(get("_GET_TITLE_COLOR_", {"A"}), "GREEN");

  ClassDescriptor* d = find_class_descriptor(model(), "A", 1, nullptr);
  EXPECT_EQ(call("_SET_TITLE_BORDER_STYLE_", {"A", "ALL", "SOLID"}), 0);
  EXPECT_EQ(d->title_attributes.border->flags, 0x9e);
  EXPECT_EQ(call("_SET_TITLE_BORDER_STYLE_", {"A", "ALL", "NONE"}), 0);
  EXPECT_EQ(d->title_attributes.border->flags, 0);
  // The pseudo-classes have titles too; unknown classes are refused.
  EXPECT_EQ(call("_SET_TITLE_BACKGROUND_COLOR_", {"_stats_", "silver"}), 0);
  EXPECT_EQ(get("_GET_TITLE_BACKGROUND_COLOR_", {"_STATS_"}), "SILVER");
  messages_->clear();
  EXPECT_EQ(call("_SET_TITLE_COLOR_", {"NOPE", "RED"}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));

  // Label cells: TOP DOUBLE sets 0x02 and 0x80; TOP NONE clears both.
  EXPECT_EQ(call("_SET_LBLCL_BORDER_STYLE_", {"A", "a", "top", "double"}), 0);
  DisplayAttributes* label = d->label_attributes[0];
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->border->flags, 0x82);
  EXPECT_EQ(get("_GET_LBLCL_BORDER_STYLE_", {"A", "a", "TOP"}), "DOUBLE");
  EXPECT_EQ(call("_SET_LBLCL_BORDER_STYLE_", {"A", "a", "TOP", "NONE"}), 0);
  EXPECT_EQ(label->border->flags, 0);
  HostListRecord* lblcl = sublist(class_list("A"), "LBLCL1");
  ASSERT_NE(lblcl, nullptr);
  EXPECT_EQ(item_text(lblcl, "VALUE"), "a");
  EXPECT_EQ(item_text(lblcl, "FORMAT"), "?");
  EXPECT_EQ(item_text(sublist(lblcl, "TOP     "), "BORDER_STYLE"), "NONE");

  // A value's label font is its own, not the value's.
  TestList label_font, value_font, out;
  label_font.text("FAMILY", "Mono");
  value_font.text("FAMILY", "Serif");
  Args set_label = {HostCallArgument::str("A"), HostCallArgument::str("a"),
                    HostCallArgument::num(label_font.id)};
  Args set_value = {HostCallArgument::str("A"), HostCallArgument::str("a"),
                    HostCallArgument::num(value_font.id)};
  ASSERT_EQ(attach_viewer(), 0);
  updates();
  EXPECT_EQ(host_call_method(object_, "_SET_LBLCL_FONT_", set_label), 0) << messages_->dump();
  EXPECT_EQ(updates("_UPDATE_DIM_"), 1);
  EXPECT_EQ(host_call_method(object_, "_SET_CLASS_FONT_", set_value), 0);
  Args get_label = {HostCallArgument::str("A"), HostCallArgument::str("a"), HostCallArgument::num(out.id)};
  EXPECT_EQ(host_call_method(object_, "_GET_LBLCL_FONT_", get_label), 0);
  EXPECT_EQ(item_text(out.record, "FAMILY"), "Mono");

  // Label attributes reach the row label, title attributes the label corner.
  EXPECT_EQ(call("_SET_LBLCL_COLOR_", {"A", "a", "maroon"}), 0);
  ASSERT_EQ(make_table(), 0);
  DisplayAttributes side;
  char buffer[200];
  char* text = buffer;
  int32_t length = 200;
  const int32_t row[] = {1};
  ASSERT_EQ(ensure_table_axes(model(), model()->current_table, 0, nullptr), 0);
  CellValueOutputs outputs;
  outputs.row_side = &side;
  ASSERT_EQ(format_cell_value(model(), row, 1, nullptr, 0, &text, &length, outputs), 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "a");
  EXPECT_EQ(text_of(side.foreground, side.foreground_length), "MAROON");
}

}  // namespace

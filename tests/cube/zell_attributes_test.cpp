// ZELL Model display attributes and value ranges: the CELL, CLASS, LBLCL and TITLE families set and
// read back every attribute with its default, keyword rules, border flag bits and list form; refused
// calls change nothing; the attributes and ranges reach the cell value engine and the table viewer's
// HTML page.
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cube/display_families.h"
#include "cube/method_table.h"
#include "cube/tables.h"
#include "cube_fixture.h"
#include "voqhost/lists.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

using Args = std::vector<HostCallArgument>;

// A host list of name=value texts (and numbers), deleted at the end of the test.
struct TestList {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  TestList() { id = host_list_create(&record, nullptr, 'L'); }
  ~TestList() { host_list_delete_by_id(id, 1, nullptr); }
  TestList& text(const std::string& name, const std::string& value) {
    host_list_insert_char(record, value.data(), static_cast<int32_t>(value.size()), -1,
                          name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
  TestList& number(const std::string& name, double value) {
    host_list_insert_number(record, value, -1, name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
};

std::string item(HostListRecord* list, const std::string& name) {
  const char* t = nullptr;
  int32_t n = 0;
  if (list == nullptr ||
      host_list_get_named_char(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &t, &n) != 0)
    return "?";
  return std::string(t, static_cast<std::size_t>(n));
}

HostListRecord* sublist(HostListRecord* list, const std::string& name) {
  int32_t id = 0;
  if (list == nullptr ||
      host_list_get_named_sublist(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id) != 0)
    return nullptr;
  return host_list_record(id);
}

class ZellAttributesTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kZellClassName, "VOQOCUBE");
    const std::vector<Column> columns = {{"A", true, 3}, {"B", true, 2}, {"X", false, 8}};
    std::vector<Row> rows;
    const char* a[] = {"a", "bb", "ccc"};
    for (int i = 0; i < 12; ++i)
      rows.push_back({Value::str(a[i % 3]), Value::str(i % 2 == 0 ? "p" : "q"), Value::num(i + 1)});
    write_data_set("DATA", columns, rows);
    MemberSpec spec;
    spec.classes = {{"A"}, {"B"}};
    spec.variables = {{"X", kBaseN | kBaseSum, ""}};
    ASSERT_EQ(write_member("CUBE", "DATA", spec), 0) << messages_->dump();
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    ASSERT_EQ(host_class_load(kZellClassName, static_cast<int32_t>(std::strlen(kZellClassName)),
                              host_current_task(), 0, &class_id, &cls),
              0);
    id_ = host_class_instantiate(nullptr, cls, 0);
    object_ = host_object_record(id_);
    ASSERT_NE(object_, nullptr);
    Args open = {HostCallArgument::str(lib("CUBE"))};
    ASSERT_EQ(host_call_method(object_, "_SET_ZELL_TABLE_", open), 0) << messages_->dump();
    messages_->clear();
  }
  void TearDown() override {
    if (host_object_record(id_) != nullptr) host_object_terminate(object_);
    CubeTest::TearDown();
  }
  ZellModelRecord* model() const { return static_cast<ZellModelRecord*>(host_object_instance(object_)); }

  // Rows A, columns B x _STATS_ (_ANLSYS_, with X alone, stands off the axes).
  int make_table() {
    TestList classes;
    classes.text("", "A").text("", "B");
    Args args = {HostCallArgument::num(classes.id), HostCallArgument::str(""), HostCallArgument::num(0)};
    return host_call_method(object_, "_MAKE_TABLE_", args);
  }
  int attach_viewer() {
    viewer_ = host_viewer_create();
    Args args = {HostCallArgument::num(viewer_)};
    return host_call_method(object_, "_ATTACH_VIEWER_", args);
  }
  int updates(const std::string& method = "_UPDATE_") {
    int n = 0;
    for (const HostViewerCall& c : host_viewer_calls(viewer_)) n += c.method == method;
    host_viewer_clear(viewer_);
    return n;
  }

  // Calls a method with text arguments, the result argument (if any) at `result` (1-based, 0 none).
  int call(const std::string& method, std::vector<std::string> texts, std::string* answer = nullptr,
           int list_first = 0) {
    Args args;
    for (std::size_t i = 0; i < texts.size(); ++i) args.push_back(HostCallArgument::str(texts[i]));
    if (list_first != 0) args.insert(args.begin(), HostCallArgument::num(list_first));
    if (answer != nullptr) args.push_back(HostCallArgument::str(""));
    const int rc = host_call_method(object_, method, args);
    if (answer != nullptr) *answer = args.back().text;
    return rc;
  }
  // CELL methods: the address list first.
  int cell(const std::string& method, const TestList& address, std::vector<std::string> texts,
           std::string* answer = nullptr) {
    return call(method, std::move(texts), answer, address.id);
  }
  std::string get(const std::string& method, std::vector<std::string> texts) {
    std::string answer = "<failed>";
    if (call(method, std::move(texts), &answer) != 0) answer += "<rc>";
    return answer;
  }

  // The text and attributes of cell (row path, column path) of the current table.
  std::string cell_text(std::vector<int32_t> row, std::vector<int32_t> column,
                        DisplayAttributes* side = nullptr, DisplayAttributes* column_side = nullptr) {
    char buffer[200];
    char* text = buffer;
    int32_t length = 200;
    if (ensure_table_axes(model(), model()->current_table, 0, nullptr) != 0) return "<no axes>";
    CellValueOutputs out;
    out.row_side = side;
    out.column_side = column_side;
    if (format_cell_value(model(), row.data(), static_cast<int32_t>(row.size()), column.data(),
                          static_cast<int32_t>(column.size()), &text, &length, out) != 0)
      return "<failed>";
    return std::string(text, static_cast<std::size_t>(length));
  }

  HostListRecord* class_list(const std::string& name) {
    return sublist(sublist(object_, "GLOBAL_CLASS_ATTRIBUTES"), name);
  }

  HostObject* object_ = nullptr;
  int32_t id_ = 0;
  int32_t viewer_ = 0;
};

std::string text_of(const char* text, int32_t length) {
  return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// The address of the cell A=a, B=p, X, SUM.
void cell_address(TestList* address, const std::string& a = "a") {
  address->text("A", a).text("B", "p").text("_ANLSYS_", "X").text("_STATS_", "SUM");
}

TEST_F(ZellAttributesTest, CellAttributesStartUnsetAndFollowTheKeywordRules) {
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
  EXPECT_EQ(item(sublist(cell1, "ADDRESS"), "A"), "a");
  EXPECT_EQ(item(cell1, "COLOR"), " ");
  EXPECT_NE(sublist(cell1, "BOTTOM  "), nullptr);

  // Setters: each row sets, reads back and checks the list item. Colours are stored upper case,
  // patterns keep the text as given in their item, styles and widths are upper-cased.
  struct Case {
    const char* set;
    std::vector<std::string> arguments;
    const char* get;
    std::vector<std::string> get_arguments;
    const char* answer;
    const char* list;  // "" = the cell's list, else a side sublist
    const char* item_name;
    const char* item_text;
  };
  const Case cases[] = {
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
  for (const Case& c : cases) {
    updates();
    EXPECT_EQ(cell(c.set, address, c.arguments), 0) << c.set << messages_->dump();
    EXPECT_EQ(updates(), 1) << c.set;
    EXPECT_EQ(cell(c.get, address, c.get_arguments, &answer), 0) << c.get;
    EXPECT_EQ(answer, c.answer) << c.get;
    HostListRecord* list = std::string(c.list).empty() ? cell1 : sublist(cell1, c.list);
    EXPECT_EQ(item(list, c.item_name), c.item_text) << c.set;
  }
  CellAttributeEntry* entry = nullptr;
  ZellModelRecord* owner = nullptr;
  ASSERT_EQ(find_cell_attributes(address.record, model(), nullptr, &entry, "T", &owner), 0);
  ASSERT_NE(entry->attributes.border, nullptr);
  EXPECT_EQ(entry->attributes.pattern, 1);
  EXPECT_EQ(entry->attributes.border->bottom.width, 3.0);
  // ALL sets every side; the cell family never keeps the any-side bit.
  EXPECT_EQ(entry->attributes.border->flags, 0x1e);
  for (const BorderSide* side : {&entry->attributes.border->top, &entry->attributes.border->bottom,
                                 &entry->attributes.border->left, &entry->attributes.border->right})
    EXPECT_EQ(side->style, 3);
  EXPECT_EQ(owner, model());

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
  const DisplayAttributes before = entry->attributes;
  const BorderRecord border_before = *entry->attributes.border;
  for (const Refusal& r : refusals) {
    messages_->clear();
    updates();
    EXPECT_EQ(cell(r.method, address, r.arguments), -1) << r.method;
    EXPECT_TRUE(messages_->has(r.message)) << r.method << messages_->dump();
    EXPECT_EQ(updates(), 0) << r.method;
  }
  EXPECT_EQ(entry->attributes.pattern, before.pattern);
  EXPECT_EQ(entry->attributes.border->top.style, border_before.top.style);
  EXPECT_EQ(entry->attributes.border->top.width, border_before.top.width);
  EXPECT_EQ(item(cell1, "PATTERN"), "solid");
  // A getter given ALL: 146/484, style NONE and width blank with -1, no colour.
  messages_->clear();
  EXPECT_EQ(cell("_GET_CELL_BORDER_STYLE_", address, {"ALL"}, &answer), -1);
  EXPECT_EQ(answer, "NONE");
  EXPECT_TRUE(messages_->has(msg146::kUnknownSide));
  EXPECT_EQ(cell("_GET_CELL_BORDER_WIDTH_", address, {"ALL"}, &answer), -1);
  EXPECT_EQ(answer, " ");
  answer = "untouched";
  EXPECT_EQ(cell("_GET_CELL_BORDER_COLOR_", address, {"ALL"}, &answer), -1);
  EXPECT_EQ(answer, "");

  // Formats: an invalid one is refused (146/271) but the viewers still hear; a text of 20
  // characters is read as its first 16; blanks clear and leave an empty item.
  messages_->clear();
  updates();
  EXPECT_EQ(cell("_SET_CELL_FORMAT_", address, {"NOSUCH..X"}), -1);
  EXPECT_TRUE(messages_->has(msg146::kFormatRefused));
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(entry->attributes.format_code, before.format_code);
  EXPECT_EQ(cell("_SET_CELL_FORMAT_", address, {"f8.2            XXXX"}), 0) << messages_->dump();
  EXPECT_EQ(cell("_GET_CELL_FORMAT_", address, {}, &answer), 0);
  EXPECT_EQ(answer, "F8.2");
  EXPECT_EQ(cell("_SET_CELL_FORMAT_", address, {"   "}), 0);
  EXPECT_EQ(cell("_GET_CELL_FORMAT_", address, {}, &answer), 0);
  EXPECT_EQ(answer, " ");
  EXPECT_EQ(item(cell1, "FORMAT"), "");
  // An empty colour clears it: one blank again, and an empty item.
  EXPECT_EQ(cell("_SET_CELL_BACKGROUND_COLOR_", address, {""}), 0);
  EXPECT_EQ(cell("_GET_CELL_BACKGROUND_COLOR_", address, {}, &answer), 0);
  EXPECT_EQ(answer, " ");
  EXPECT_EQ(item(cell1, "BACKGROUND_COLOR"), "");

  // Fonts: the given list is copied; the getter fills the caller's list.
  TestList font, font_out;
  font.text("FAMILY", "Serif");
  EXPECT_NE(call("_SET_CELL_FONT_", {}, nullptr, address.id), 0);  // the font list is required
  Args set_font = {HostCallArgument::num(address.id), HostCallArgument::num(font.id)};
  EXPECT_EQ(host_call_method(object_, "_SET_CELL_FONT_", set_font), 0) << messages_->dump();
  Args get_font = {HostCallArgument::num(address.id), HostCallArgument::num(font_out.id)};
  EXPECT_EQ(host_call_method(object_, "_GET_CELL_FONT_", get_font), 0);
  EXPECT_EQ(item(font_out.record, "FAMILY"), "Serif");
  EXPECT_NE(sublist(cell1, "FONT"), nullptr);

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
  EXPECT_EQ(item(bb, "VALUE"), "bb");
  EXPECT_EQ(item(bb, "ROWJUST"), " ");
  EXPECT_EQ(item(bb, "JUST"), "?");

  EXPECT_EQ(call("_SET_CLASS_JUSTIFICATION_", {"A", "bb", "center"}), 0);
  EXPECT_EQ(get("_GET_CLASS_JUSTIFICATION_", {"A", "bb"}), "CENTER");
  EXPECT_EQ(item(bb, "JUST"), "CENTER");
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
  EXPECT_EQ(item(title, "COLOR"), "?");
  EXPECT_EQ(item(title, "PATTERN"), "?");
  EXPECT_EQ(call("_SET_TITLE_COLOR_", {"a ", "green"}), 0);  // any case, trailing blanks
  EXPECT_EQ(item(title, "COLOR"), "GREEN");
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
  EXPECT_EQ(item(lblcl, "VALUE"), "a");
  EXPECT_EQ(item(lblcl, "FORMAT"), "?");
  EXPECT_EQ(item(sublist(lblcl, "TOP     "), "BORDER_STYLE"), "NONE");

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
  EXPECT_EQ(item(out.record, "FAMILY"), "Mono");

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

TEST_F(ZellAttributesTest, RangesAreReadFromRepeatedItemsAndTheFirstThatHoldsWins) {
  TestList ranges;
  EXPECT_NE(call("_SET_RANGE_", {"X", "SUM"}, nullptr, 0), 0);  // argument count
  Args no_table = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                   HostCallArgument::num(ranges.id)};
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", no_table), -1);
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
  ASSERT_EQ(make_table(), 0);
  ASSERT_EQ(attach_viewer(), 0);
  // Two ranges from the first and second items of each name; a third MIN alone is ignored; a
  // missing bound is the extreme double; colours keep their case.
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 10);
  ranges.text("COLOR", "blue").text("BACKGROUND_COLOR", "Gray").number("MIN", host_missing_value());
  ranges.number("MAX", host_missing_value()).number("MIN", 99);
  ranges.text("PATTERN", "50%");
  TestList range_font;
  range_font.text("FAMILY", "Mono");
  host_list_insert_sublist(ranges.record, range_font.id, -1, "FONT", 4);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  updates();
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  EXPECT_EQ(updates(), 2);  // once for the model, once more at the end
  int32_t count = 0;
  ClassDescriptor* stats = model()->stats_descriptor;
  int32_t sum = -1;
  ASSERT_EQ(find_class_value(model(), nullptr, stats, "SUM", 3, &sum), 0);
  const ValueRange* r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(text_of(r[0].color, r[0].color_length), "red");
  EXPECT_EQ(r[0].low, 0);
  EXPECT_EQ(r[0].high, 10);
  EXPECT_EQ(text_of(r[1].color, r[1].color_length), "blue");
  EXPECT_EQ(r[0].pattern, 50);  // the first PATTERN item belongs to the first range
  EXPECT_EQ(r[1].pattern, 0);
  EXPECT_NE(r[0].font_list, 0);
  EXPECT_NE(r[0].font_list, range_font.id);  // the range's own copy
  EXPECT_EQ(r[1].low, -DBL_MAX);
  EXPECT_EQ(r[1].high, DBL_MAX);
  // The RANGE list is the list as given plus the pair.
  TestList back;
  Args get = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(back.id)};
  ASSERT_EQ(host_call_method(object_, "_GET_RANGE_", get), 0);
  EXPECT_EQ(back.record->item_count, ranges.record->item_count + 2);
  EXPECT_EQ(item(back.record, "_ANLSYS_"), "X");
  EXPECT_EQ(item(back.record, "_STATS_"), "SUM");
  EXPECT_NE(sublist(class_list("_ANLSYS_"), "RANGE"), nullptr);

  // The first range that holds the value wins: row a (sum 8) lies in both, row bb (16) in the
  // second only.
  DisplayAttributes side;
  ASSERT_EQ(cell_text({1}, {1, 2}, &side), "8.00");
  EXPECT_EQ(text_of(side.foreground, side.foreground_length), "red");
  DisplayAttributes large;
  ASSERT_EQ(cell_text({2}, {1, 2}, &large), "16.00");
  EXPECT_EQ(text_of(large.foreground, large.foreground_length), "blue");
  EXPECT_EQ(large.background, nullptr);  // the first BACKGROUND_COLOR item is the first range's
  EXPECT_EQ(text_of(side.background, side.background_length), "Gray");
  // N is another pair: no range.
  DisplayAttributes n;
  cell_text({1}, {1, 1}, &n);
  EXPECT_EQ(n.foreground, nullptr);

  // A range without its MAX: -1, the ranges before it stay.
  TestList broken;
  broken.text("COLOR", "red").number("MIN", 0).number("MAX", 1).text("COLOR", "blue").number("MIN", 1);
  Args set_broken = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                     HostCallArgument::num(broken.id)};
  updates();
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", set_broken), -1);
  EXPECT_EQ(updates(), 0);
  r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(r[0].high, 1);
  // Unknown pattern and unknown pair.
  TestList bad_pattern;
  bad_pattern.text("PATTERN", "60%").number("MIN", 0).number("MAX", 1);
  Args set_bad = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                  HostCallArgument::num(bad_pattern.id)};
  messages_->clear();
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", set_bad), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownPattern));
  Args unknown = {HostCallArgument::str("Z"), HostCallArgument::str("SUM"), HostCallArgument::num(back.id)};
  messages_->clear();
  const int32_t items_before = back.record->item_count;
  EXPECT_EQ(host_call_method(object_, "_GET_RANGE_", unknown), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClassValue));
  EXPECT_EQ(back.record->item_count, items_before);
  // An empty list removes the ranges.
  TestList empty;
  Args clear = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(empty.id)};
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", clear), 0);
  pair_ranges(model(), 0, sum, &count);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(host_call_method(object_, "_GET_RANGE_", get), 0);
  EXPECT_EQ(back.record->item_count, 0);
}

TEST_F(ZellAttributesTest, RangesBlankTotalsAndKeepTheTotalFlag) {
  ASSERT_EQ(make_table(), 0);
  ClassDescriptor* stats = model()->stats_descriptor;
  int32_t sum = -1;
  ASSERT_EQ(find_class_value(model(), nullptr, stats, "SUM", 3, &sum), 0);
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 10);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  int32_t count = 0;
  ValueRange* r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  // A missing value compares as the smallest positive double: inside (0, 10].
  DisplayAttributes block;
  int32_t blank = -1;
  apply_cell_ranges(model(), 0, sum, host_missing_value(), &block, 0, &blank);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(text_of(block.foreground, block.foreground_length), "red");
  DisplayAttributes outside;
  apply_cell_ranges(model(), 0, sum, 10.5, &outside, 0, &blank);
  EXPECT_EQ(outside.foreground, nullptr);

  // With the total display flag off, total cells show blank; others do not.
  r[0].total_off = 1;
  const int32_t total_row = 4;  // a, bb, ccc, Total
  DisplayAttributes side;
  EXPECT_EQ(cell_text({total_row}, {1, 2}, &side), "");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");  // also for a caller that asks for no attributes
  EXPECT_NE(cell_text({1}, {1, 2}), "");
  std::vector<HostCallArgument> text_args;
  TestList row, column;
  host_list_insert_number(row.record, total_row, -1);
  for (int32_t p : {1, 2}) host_list_insert_number(column.record, p, -1);
  text_args = {HostCallArgument::num(row.id), HostCallArgument::num(column.id), HostCallArgument::str(""),
               HostCallArgument::str("")};
  ASSERT_EQ(host_call_method(object_, "_GET_CELL_TEXT_", text_args), 0) << messages_->dump();
  EXPECT_EQ(host_trim(text_args[2].text), "");
  // The flag outlives new ranges: into the first range of a list, and alone (with an empty list)
  // into a zero-bound range of its own, so the call succeeds and the flag stays.
  TestList one;
  one.text("COLOR", "blue").number("MIN", 0).number("MAX", 5);
  Args set_one = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(one.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set_one), 0);
  r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(r[0].total_off, 1);
  TestList empty;
  Args set_empty = {HostCallArgument::str("X"), HostCallArgument::str("SUM"),
                    HostCallArgument::num(empty.id)};
  EXPECT_EQ(host_call_method(object_, "_SET_RANGE_", set_empty), 0) << messages_->dump();
  r = pair_ranges(model(), 0, sum, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(r[0].total_off, 1);
  EXPECT_EQ(r[0].color, nullptr);
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
}

// Total display per pair: the text as set, the RANGE list filed under _ANLSYS_, total cells blank
// while OFF; other texts are kept without changing the flag, and _SET_RANGE_ keeps the setting.
TEST_F(ZellAttributesTest, TotalDisplayBlanksTotalsOfItsPairAndIsKept) {
  std::string answer;
  EXPECT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "OFF"}), -1);  // no table yet
  EXPECT_TRUE(messages_->has(msg146::kTableNotMade));
  ASSERT_EQ(make_table(), 0);
  ASSERT_EQ(attach_viewer(), 0);
  updates();
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), " ");
  const int32_t total_row = 4;  // a, bb, ccc, Total
  const std::string shown = cell_text({total_row}, {1, 2});
  ASSERT_NE(shown, "");

  struct Refused {
    std::vector<std::string> args;
    MessageId message;
  };
  for (const Refused& r : {Refused{{"Z", "SUM", "OFF"}, msg584::kUnknownClassValue},
                           Refused{{"X", "NOSUCH", "OFF"}, msg584::kUnknownClassValue},
                           Refused{{"X", "SUM", ""}, msg584::kEmptyTotalDisplay}}) {
    messages_->clear();
    EXPECT_EQ(call("_SET_TOTAL_DISPLAY_", r.args), -1) << r.args[0] << r.args[1];
    EXPECT_TRUE(messages_->has(r.message)) << messages_->dump();
  }
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"Z", "SUM"}), "<rc>");
  EXPECT_EQ(updates(), 0);

  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "off"}), 0) << messages_->dump();
  EXPECT_EQ(updates(), 1);
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), "off");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
  EXPECT_NE(cell_text({1}, {1, 2}), "");
  EXPECT_NE(cell_text({total_row}, {1, 1}), "");  // N of X: another pair
  HostListRecord* range = sublist(class_list("_ANLSYS_"), "RANGE");
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(item(range, "TOTAL_DISPLAY") + item(range, "_ANLSYS_") + item(range, "_STATS_"), "offXSUM");

  // A text other than ON or OFF is kept as given and leaves the totals as they are.
  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "maybe"}), 0);
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), "maybe");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "OFF"}), 0);

  // New ranges keep the setting in the list as in the flag.
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 10);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0) << messages_->dump();
  EXPECT_EQ(get("_GET_TOTAL_DISPLAY_", {"X", "SUM"}), "OFF");
  EXPECT_EQ(cell_text({total_row}, {1, 2}), "");
  EXPECT_EQ(sublist(class_list("_ANLSYS_"), "RANGE"), range);  // one RANGE item for the pair

  ASSERT_EQ(call("_SET_TOTAL_DISPLAY_", {"X", "SUM", "On"}), 0);
  EXPECT_EQ(cell_text({total_row}, {1, 2}), shown);
}

// The HTML page of the command-line viewer carries the attributes: styles on the cells, labels and
// titles; with Chromium installed, the rendered DOM shows them too.
TEST_F(ZellAttributesTest, TheViewerPageShowsAttributesAndRanges) {
  ASSERT_EQ(make_table(), 0);
  TestList address;
  cell_address(&address, "bb");
  ASSERT_EQ(cell("_SET_CELL_BACKGROUND_COLOR_", address, {"yellow"}), 0);
  ASSERT_EQ(cell("_SET_CELL_BORDER_STYLE_", address, {"BOTTOM", "DOUBLE"}), 0);
  ASSERT_EQ(call("_SET_LBLCL_COLOR_", {"A", "ccc", "green"}), 0);
  ASSERT_EQ(call("_SET_TITLE_COLOR_", {"A", "purple"}), 0);
  TestList ranges;
  ranges.text("COLOR", "red").number("MIN", 0).number("MAX", 25);
  Args set = {HostCallArgument::str("X"), HostCallArgument::str("SUM"), HostCallArgument::num(ranges.id)};
  ASSERT_EQ(host_call_method(object_, "_SET_RANGE_", set), 0);
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  const std::string html = host_table_html(grid, "styled");
  EXPECT_NE(html.find("background-color:yellow"), std::string::npos) << html;
  EXPECT_NE(html.find("border-bottom:3px double"), std::string::npos);
  EXPECT_NE(html.find("color:green;\">ccc</th>"), std::string::npos);
  EXPECT_NE(html.find("color:purple;\">A</th>"), std::string::npos);
  EXPECT_NE(html.find("color:red;\">8.00"), std::string::npos);
  // A colour that is not a plain word never reaches the page.
  ASSERT_EQ(call("_SET_TITLE_COLOR_", {"B", "red;background:url(x)"}), 0);
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  EXPECT_EQ(host_table_html(grid, "styled").find("url("), std::string::npos);

  std::string browser;
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (std::filesystem::exists(name)) browser = name;
  if (browser.empty()) GTEST_SKIP() << "Chromium is not installed";
  const std::filesystem::path page = dir_ / "styled.html";
  std::ofstream(page) << html;
  const std::filesystem::path dom = dir_ / "styled-dom.html";
  const std::string command = browser + " --headless --no-sandbox --disable-gpu --dump-dom 'file://" +
                              page.string() + "' > '" + dom.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dom);
  const std::string rendered((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(rendered.find("background-color:yellow"), std::string::npos);
  EXPECT_NE(rendered.find("color:purple"), std::string::npos);
}

}  // namespace

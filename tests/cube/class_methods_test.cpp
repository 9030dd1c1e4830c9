// ZELL Model class methods: where the classes of a table stand (column class, class order),
// which values they show (subsets, displayed values, paging, display status), class and total
// labels, and the renaming of class values through every list form. Refused calls are checked to
// leave the model and its lists exactly as they were.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cube/method_table.h"
#include "cube/tables.h"
#include "cube_fixture.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/modules.h"
#include "voqhost/strings.h"
#include "voqhost/table_viewer.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

using Args = std::vector<HostCallArgument>;
HostCallArgument txt(std::string s) {
  return HostCallArgument::str(std::move(s));
}
HostCallArgument num(double v) {
  return HostCallArgument::num(v);
}

// A host list of texts (or of numbers), deleted at the end of the test.
struct TextList {
  HostListRecord* record = nullptr;
  int32_t id = 0;
  explicit TextList(std::initializer_list<std::string> texts = {}) {
    id = host_list_create(&record, nullptr, 'L');
    for (const std::string& t : texts) add(t);
  }
  ~TextList() { host_list_delete_by_id(id, 1, nullptr); }
  TextList& add(const std::string& text, const std::string& name = "") {
    host_list_insert_char(record, text.data(), static_cast<int32_t>(text.size()), -1,
                          name.empty() ? nullptr : name.data(), static_cast<int32_t>(name.size()));
    return *this;
  }
};

// A list as "NAME=text" (or "text" for unnamed items), sublists as NAME=[...].
std::string dump_list(HostListRecord* list, int depth = 0) {
  std::string out;
  if (list == nullptr || depth > 8) return out;
  for (HostListItem* i = list->first_item; i != nullptr; i = i->next) {
    if (!out.empty()) out += ";";
    if (!i->name.empty()) out += i->name + "=";
    if (i->type == 'L')
      out += "[" + dump_list(host_list_record(i->sublist), depth + 1) + "]";
    else if (i->is_character())
      out += std::string(i->text(), static_cast<std::size_t>(i->text_length()));
    else
      out += std::to_string(i->number);
  }
  return out;
}

std::vector<std::string> items(HostListRecord* list) {
  std::vector<std::string> out;
  for (HostListItem* i = list != nullptr ? list->first_item : nullptr; i != nullptr; i = i->next) {
    std::string text =
        i->is_character() ? std::string(i->text(), static_cast<std::size_t>(i->text_length())) : "";
    out.push_back(i->name.empty() ? text : i->name + "=" + text);
  }
  return out;
}

HostListRecord* sublist(HostListRecord* list, const std::string& name) {
  int32_t id = 0;
  if (list == nullptr ||
      host_list_get_named_sublist(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id) != 0)
    return nullptr;
  return host_list_record(id);
}

std::string item_text(HostListRecord* list, const std::string& name) {
  const char* t = nullptr;
  int32_t n = 0;
  if (list == nullptr ||
      host_list_get_named_char(list, name.data(), static_cast<int32_t>(name.size()), 1, 1, &t, &n) != 0)
    return "?";
  return std::string(t, static_cast<std::size_t>(n));
}

class ClassMethodsTest : public CubeTest {
 protected:
  void SetUp() override {
    CubeTest::SetUp();
    host_add_module_dir(VOQ_TEST_MODULE_DIR);
    host_class_catalog_add(kZellClassName, "VOQOCUBE");
    const std::vector<Column> columns = {
        {"A", true, 3}, {"B", true, 2}, {"C", false, 8}, {"X", false, 8}, {"Y", false, 8}};
    const char* a[] = {"a", "bb", "ccc"};
    const char* b[] = {"p", "q"};
    std::vector<Row> rows;
    for (int i = 0; i < 30; ++i)
      rows.push_back({Value::str(a[i % 3]), Value::str(b[(i / 3) % 2]), Value::num(i % 2),
                      Value::num(i * 2.0), Value::num(1)});
    write_data_set("DATA", columns, rows);
    MemberSpec spec;
    spec.classes = {{"A"}, {"B"}, {"C"}};
    spec.hierarchies = {{"AB", {"A", "B"}}};
    spec.variables = {{"X", kBaseN | kBaseSum, ""}, {"Y", kBaseN | kBaseSum, ""}};
    ASSERT_EQ(write_member("CUBE", "DATA", spec), 0) << messages_->dump();
    int32_t class_id = 0;
    HostClass* cls = nullptr;
    ASSERT_EQ(host_class_load(kZellClassName, static_cast<int32_t>(std::strlen(kZellClassName)),
                              host_current_task(), 0, &class_id, &cls),
              0);
    id_ = host_class_instantiate(nullptr, cls, 0);
    object_ = host_object_record(id_);
    ASSERT_NE(object_, nullptr);
    Args open = {txt(lib("CUBE"))};
    ASSERT_EQ(host_call_method(object_, "_SET_ZELL_TABLE_", open), 0) << messages_->dump();
    messages_->clear();
  }
  void TearDown() override {
    if (host_object_record(id_) != nullptr) host_object_terminate(object_);
    CubeTest::TearDown();
  }

  ZellModelRecord* model() const { return static_cast<ZellModelRecord*>(host_object_instance(object_)); }
  TableRecord* table() const { return model()->current_table; }

  int call(const std::string& method, Args args = {}) { return host_call_method(object_, method, args); }
  int call(const std::string& method, Args* args) { return host_call_method(object_, method, *args); }

  int make(std::vector<std::string> classes, TextList* where = nullptr, const std::string& name = "") {
    TextList list;
    for (const std::string& c : classes) list.add(c);
    return call("_MAKE_TABLE_", {num(list.id), txt(name), num(where != nullptr ? where->id : 0)});
  }

  // The text result of a one-output getter, or "<failed>".
  std::string get_text(const std::string& method, Args args) {
    args.push_back(txt(std::string(200, ' ')));
    const std::size_t out = args.size() - 1;
    if (call(method, &args) != 0) return "<failed>";
    return args[out].text;
  }
  std::vector<std::string> get_list(const std::string& method, Args args) {
    TextList list({"stale"});
    args.insert(args.begin() + (args.empty() ? 0 : 1), num(list.id));
    if (call(method, &args) != 0) return {"<failed>"};
    return items(list.record);
  }
  std::vector<std::string> shown(const std::string& name) {
    return get_list("_GET_DISPLAYED_CLASS_VALUES_", {txt(name)});
  }

  HostListRecord* table_list() { return sublist(sublist(object_, "TABLES"), trimmed_name(table()->name)); }
  HostListRecord* class_list(const std::string& name) {
    return sublist(sublist(table_list(), "CLASSES"), name);
  }
  HostListRecord* attribute_list(const std::string& name) {
    return sublist(sublist(object_, "GLOBAL_CLASS_ATTRIBUTES"), name);
  }
  static std::string trimmed_name(const char* name8) { return host_trim(name8, 8); }

  // Everything a refused call must leave alone: the current table's entries and display, and the
  // object's lists.
  std::string snapshot() {
    std::string out;
    if (TableRecord* t = table(); t != nullptr) {
      out +=
          "rows=" + std::to_string(t->row_class_count) + " shown=" + std::to_string(t->displayed_count) + "|";
      for (int32_t j = 0; j < t->entry_count; ++j) {
        const TableClassEntry& e = t->entries[j];
        out += std::string(e.name, 8) + " f" + std::to_string(e.flags) + " v";
        for (int32_t k = 0; k < e.displayed_count; ++k) out += " " + std::to_string(e.displayed_values[k]);
        out += " s";
        for (int32_t k = 0; k < e.subset_count; ++k) out += " " + std::to_string(e.subset[k]);
        out += "|";
      }
      for (int32_t p = 0; p < t->displayed_count; ++p) out += std::to_string(t->display_order[p]) + ",";
    }
    for (int32_t i = 0; i < model()->descriptor_count; ++i) {
      const ClassDescriptor& d = model()->descriptors[i];
      out += "|" + std::to_string(d.flags) + ":" + std::to_string(d.value_width) + ":";
      if (d.values != nullptr)
        out += std::string(d.values, static_cast<std::size_t>(d.value_count * d.value_width));
    }
    return out + "\n" + dump_list(object_);
  }

  // A list of texts that lives until the end of the test; its id.
  HostCallArgument keep(std::initializer_list<std::string> texts) {
    lists_.push_back(std::make_unique<TextList>(texts));
    return num(lists_.back()->id);
  }

  HostObject* object_ = nullptr;
  int32_t id_ = 0;
  std::vector<std::unique_ptr<TextList>> lists_;
};

TEST_F(ClassMethodsTest, MakeTableFillsTheListFormThroughTheGetters) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  EXPECT_FALSE(messages_->has(msg584::kNotAvailable)) << messages_->dump();
  EXPECT_EQ(items(sublist(table_list(), "CLASS_ORDER")),
            (std::vector<std::string>{"DIMENSION1=A       ", "DIMENSION2=B       ", "DIMENSION3=_ANLSYS_",
                                      "DIMENSION4=_STATS_ "}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")),
            (std::vector<std::string>{"VALUE1=a", "VALUE2=bb", "VALUE3=ccc", "VALUE4=Total"}));
  EXPECT_TRUE(items(sublist(class_list("A"), "PERM_SUBSET")).empty());
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "B       ");
  EXPECT_EQ(get_list("_GET_CLASS_VARS_", {}), (std::vector<std::string>{"A", "B", "_ANLSYS_", "_STATS_"}));
  EXPECT_EQ(get_list("_GET_DISPLAYED_CLASS_VARS_", {}),
            (std::vector<std::string>{"DIMENSION1=A", "DIMENSION2=B", "DIMENSION3=_ANLSYS_",
                                      "DIMENSION4=_STATS_"}));
}

TEST_F(ClassMethodsTest, CountsAndClassListsWithAndWithoutATable) {
  EXPECT_EQ(get_list("_GET_CLASS_VARS_", {}),
            (std::vector<std::string>{"A", "B", "C", "_ANLSYS_", "_STATS_"}));
  Args counts = {txt("a"), num(0), num(0)};
  ASSERT_EQ(call("_GET_NUMBER_OF_VALUES_", &counts), 0) << messages_->dump();
  EXPECT_EQ(counts[1].number, 4);
  EXPECT_TRUE(host_is_special(counts[2].number)) << "no table: the second count is missing";
  Args explode = {txt("a"), num(0), num(0), txt("TM1")};
  EXPECT_EQ(call("_GET_NUMBER_OF_VALUES_", &explode), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownExplode));
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("B")}), (std::vector<std::string>{"p", "q", "Total"}));

  TextList w;
  w.add("p", "B");
  ASSERT_EQ(make({"A", "B"}, &w), 0) << messages_->dump();
  Args in_table = {txt("B"), num(0), num(0)};
  ASSERT_EQ(call("_GET_NUMBER_OF_VALUES_", &in_table), 0);
  EXPECT_EQ(in_table[1].number, 3);
  EXPECT_EQ(in_table[2].number, 1);
  EXPECT_EQ(get_list("_GET_PERM_SUBSET_LIST_", {txt("B")}), std::vector<std::string>{"VALUE1=p"});
  EXPECT_EQ(get_list("_GET_DISPLAYED_CLASS_VARS_", {}),
            (std::vector<std::string>{"DIMENSION1=A", "DIMENSION2=_ANLSYS_", "DIMENSION3=_STATS_"}));
  TextList values;
  Args with_width = {txt("A"), num(values.id), num(0)};
  ASSERT_EQ(call("_GET_CLASS_VALUES_", &with_width), 0);
  EXPECT_EQ(with_width[2].number, 5) << "the width of the longest value, Total";
  EXPECT_EQ(items(values.record), (std::vector<std::string>{"a", "bb", "ccc", "Total"}));
}

TEST_F(ClassMethodsTest, ColumnClassIsSetByDisplayedClassOrNone) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  struct Case {
    const char* given;
    int result;
    const char* column_class;  // as _GET_COLUMN_CLASS_ answers
    int32_t rows;
  };
  const Case cases[] = {
      {"_anlsys_", 0, "_ANLSYS_", 2}, {"_none_", 0, "_NONE_", 4},    {"b", 0, "B       ", 1},
      {"_NONE_   ", 0, "_NONE_", 4},  {"A", 0, "A       ", 0},       {"ABCDEFGHI", -1, "A       ", 0},
      {"C", -1, "A       ", 0},       {"_NONEX", -1, "A       ", 0},
  };
  for (const Case& c : cases) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_COLUMN_CLASS_", {txt(c.given)}), c.result) << c.given;
    EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), c.column_class) << c.given;
    EXPECT_EQ(table()->row_class_count, c.rows) << c.given;
    if (c.result != 0) {
      EXPECT_TRUE(messages_->has(msg584::kUnknownClass)) << c.given;
      EXPECT_EQ(snapshot(), before) << c.given;
    } else {
      EXPECT_EQ(item_text(table_list(), "COLUMN_CLASS"), host_trim(std::string(c.column_class))) << c.given;
      EXPECT_NE(table()->flags & (kTableRowsDirty | kTableColumnsDirty), 0u);
    }
  }
  // A class the table holds but does not display cannot lead the columns.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("B"), keep({"q"})}), 0);
  messages_->clear();
  EXPECT_EQ(call("_SET_COLUMN_CLASS_", {txt("B")}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));
}

TEST_F(ClassMethodsTest, ClassOrderKeepsTheFirstColumnClassByName) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {txt("_ANLSYS_")}), 0);
  TextList order({"_STATS_", "_anlsys_", "B", "A"});
  ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
  EXPECT_EQ(get_list("_GET_CLASS_ORDER_", {}),
            (std::vector<std::string>{"DIMENSION1=_STATS_ ", "DIMENSION2=_ANLSYS_", "DIMENSION3=B       ",
                                      "DIMENSION4=A       "}));
  EXPECT_EQ(items(sublist(table_list(), "CLASS_ORDER")), get_list("_GET_CLASS_ORDER_", {}));
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "_ANLSYS_");
  EXPECT_EQ(table()->row_class_count, 1) << "only _STATS_ stands before _ANLSYS_ now";
  EXPECT_EQ(table()->anlsys_entry, &table()->entries[1]);
  EXPECT_EQ(table()->stats_entry, &table()->entries[0]);
  EXPECT_EQ(table()->entries[3].key_position, 0) << "entries keep their key positions";
  ASSERT_EQ(ensure_table_axes(model(), table(), 0, nullptr), 0);
  EXPECT_EQ(table()->row_tree->descriptor, model()->stats_descriptor);

  // With every class on the rows the order change keeps _NONE_ (the name comes back blank-padded).
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {txt("_NONE_")}), 0);
  messages_->clear();
  TextList back({"A", "B", "_ANLSYS_", "_STATS_"});
  ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(back.id)}), 0);
  EXPECT_FALSE(messages_->has(msg584::kUnknownClass)) << messages_->dump();
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "_NONE_");

  TextList missing({"A", "B", "_ANLSYS_"});
  TextList stats_left_out({"A", "B", "_ANLSYS_", "A"});
  TextList unknown({"A", "B", "_ANLSYS_", "C"});
  TextList numeric({"A", "B", "_ANLSYS_"});
  host_list_insert_number(numeric.record, 1, -1);
  struct Case {
    TextList* list;
    MessageId message;
  };
  const Case cases[] = {{&missing, msg584::kClassOrderCount},
                        {&stats_left_out, msg584::kClassRepeated},
                        {&unknown, msg584::kUnknownClass},
                        {&numeric, msg146::kAddressNotCharacter}};
  for (const Case& c : cases) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_CLASS_ORDER_", {num(c.list->id)}), -1);
    EXPECT_TRUE(messages_->has(c.message)) << c.message.number << messages_->dump();
    EXPECT_EQ(snapshot(), before) << c.message.number;
  }
  const HostMessage* m = nullptr;
  messages_->clear();
  call("_SET_CLASS_ORDER_", {num(missing.id)});
  ASSERT_NE(m = messages_->find(msg584::kClassOrderCount), nullptr);
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"3", "4"}));
}

TEST_F(ClassMethodsTest, SubsetsChooseAndOrderTheShownValues) {
  TextList where;
  TextList pair;
  pair.add("a").add("ccc");
  host_list_insert_sublist(where.record, host_list_copy(pair.record, 0, 0, nullptr), -1, "A", 1);
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {txt("_ANLSYS_")}), 0);

  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("a"), keep({"bb", "a", "bb "})}), 0) << messages_->dump();
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=bb", "VALUE2=a"}));
  EXPECT_EQ(get_list("_GET_SUBSET_LIST_", {txt("A")}), (std::vector<std::string>{"VALUE1=bb", "VALUE2=a"}));
  EXPECT_EQ(items(sublist(class_list("A"), "SUBSET")), get_list("_GET_SUBSET_LIST_", {txt("A")}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")), shown("A"));

  // One value: the class leaves the display; the first column class stays the same class.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("B"), keep({"q"})}), 0);
  EXPECT_EQ(get_list("_GET_DISPLAYED_CLASS_VARS_", {}),
            (std::vector<std::string>{"DIMENSION1=A", "DIMENSION2=_ANLSYS_", "DIMENSION3=_STATS_"}));
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "_ANLSYS_");

  // An empty list restores every value, the total included.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({})}), 0);
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=a", "VALUE2=bb", "VALUE3=ccc", "VALUE4=Total"}));
  EXPECT_TRUE(get_list("_GET_SUBSET_LIST_", {txt("A")}).empty());

  // A table made with a WHERE list: subsets stay inside it, an empty list restores it.
  ASSERT_EQ(make({"A", "B"}, &where, "W"), 0) << messages_->dump();
  EXPECT_EQ(get_list("_GET_PERM_SUBSET_LIST_", {txt("A")}),
            (std::vector<std::string>{"VALUE1=a", "VALUE2=ccc"}));
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({"ccc"})}), 0);
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({})}), 0);
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=a", "VALUE2=ccc"}));

  TextList numeric;
  host_list_insert_number(numeric.record, 2, -1);
  const std::vector<std::pair<Args, MessageId>> refusals = {
      {{txt("A"), keep({"a", "bb"})}, msg584::kValueNotInPermSubset},
      {{txt("A"), keep({"zz"})}, msg584::kUnknownClassValue},
      {{txt("A"), num(numeric.id)}, msg146::kAddressNotCharacter},
      {{txt("Q"), keep({"a"})}, msg584::kUnknownClass},
  };
  for (const auto& [args, message] : refusals) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_SUBSET_LIST_", args), -1) << message.number;
    EXPECT_TRUE(messages_->has(message)) << message.number << messages_->dump();
    EXPECT_EQ(snapshot(), before) << message.number;
  }
}

TEST_F(ClassMethodsTest, PagingMovesAPageByClassAndStopsAtTheEnds) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("B"), keep({"q"})}), 0);
  struct Case {
    int step;
    const char* shows;
    MessageId notice;  // {} when none
  };
  ASSERT_EQ(ensure_table_axes(model(), table(), 0, nullptr), 0);
  const Case cases[] = {{-1, "p", msg146::kFirstValueShown},
                        {-1, "p", msg146::kFirstValueShown},
                        {1, "q", {}},
                        {100, "Total", msg146::kLastValueShown},
                        {-1, "q", {}}};
  for (const Case& c : cases) {
    messages_->clear();
    ASSERT_EQ(call("_PAGEBY_", {txt("b"), num(c.step)}), 0) << messages_->dump();
    EXPECT_EQ(shown("B"), std::vector<std::string>{std::string("VALUE1=") + c.shows}) << c.step;
    if (c.notice.catalog != 0)
      EXPECT_TRUE(messages_->has(c.notice)) << c.step;
    else
      EXPECT_FALSE(messages_->has(msg146::kFirstValueShown) || messages_->has(msg146::kLastValueShown));
    EXPECT_EQ(table()->flags & (kTableRowsDirty | kTableColumnsDirty), 0u) << "paging changes values only";
    ASSERT_EQ(ensure_table_axes(model(), table(), 0, nullptr), 0);
  }
  // A class that shows several values is no page-by class; one that shows none cannot page.
  messages_->clear();
  std::string before = snapshot();
  EXPECT_EQ(call("_PAGEBY_", {txt("A"), num(1)}), -1);
  EXPECT_TRUE(messages_->has(msg584::kPagebyShowsMany));
  EXPECT_EQ(snapshot(), before);
  TableClassEntry* b = find_table_class(model(), "B", 1, nullptr, false);
  b->displayed_count = 0;
  before = snapshot();
  EXPECT_EQ(call("_PAGEBY_", {txt("B"), num(1)}), -1);
  EXPECT_TRUE(messages_->has(msg584::kPagebyShowsNone));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ClassMethodsTest, DisplayStatusKeepsASingleValueClassDisplayed) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("B"), keep({"q"})}), 0);
  struct Case {
    const char* status;
    int result;
    const char* answer;
    bool b_displayed;
  };
  const Case cases[] = {{"always", 0, "ALWAYS", true},      {"MultiVal", 0, "MULTIVAL", false},
                        {"ALWAYS", 0, "ALWAYS", true},      {"ALWAYSX", -1, "ALWAYS", true},
                        {"MULTI", -1, "ALWAYS", true},      {"ALWAYS ", -1, "ALWAYS", true},
                        {"MULTIVALUE", -1, "ALWAYS", true}, {"multival", 0, "MULTIVAL", false}};
  for (const Case& c : cases) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {txt("b"), txt(c.status)}), c.result) << c.status;
    EXPECT_EQ(get_text("_GET_CLASS_DISPLAY_STATUS_", {txt("B")}), c.answer) << c.status;
    EXPECT_EQ(find_table_class(model(), "B", 1, nullptr, true) != nullptr, c.b_displayed) << c.status;
    if (c.result != 0) {
      EXPECT_TRUE(messages_->has(msg584::kUnknownDisplayStatus)) << c.status;
      EXPECT_EQ(snapshot(), before) << c.status;
    } else {
      EXPECT_EQ(item_text(class_list("B"), "DISPLAY_STATUS"), c.answer);
    }
  }
  EXPECT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {txt("C"), txt("ALWAYS")}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));
}

TEST_F(ClassMethodsTest, DisplayedValuesAreCheckedThenShownInListOrder) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({"a", "bb", "Total"})}), 0);
  ASSERT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", {txt("A"), keep({"bb", "a"})}), 0) << messages_->dump();
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=bb", "VALUE2=a"}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")), shown("A"));
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  ASSERT_GE(grid.row_headers.size(), 2u);
  EXPECT_EQ(grid.row_headers[0].text, "bb");
  EXPECT_EQ(grid.row_headers[1].text, "a");

  TextList numeric;
  host_list_insert_number(numeric.record, 1, -1);
  const std::vector<std::pair<Args, MessageId>> refusals = {
      {{txt("A"), keep({"a", "a"})}, msg584::kValueListedTwice},
      {{txt("A"), keep({})}, msg584::kEmptyAddress},
      {{txt("B"), keep({"p", "q", "Total", "p"})}, msg584::kTooManyValues},
      {{txt("A"), keep({"zz"})}, msg584::kUnknownClassValue},
      {{txt("A"), keep({"ccc"})}, msg584::kValueNotInTable},
      {{txt("A"), num(numeric.id)}, msg146::kAddressNotCharacter},
      {{txt("Z"), keep({"a"})}, msg584::kUnknownClass},
  };
  for (const auto& [args, message] : refusals) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", args), -1) << message.number;
    EXPECT_TRUE(messages_->has(message)) << message.number << messages_->dump();
    EXPECT_EQ(snapshot(), before) << message.number;
  }
  // Inside a WHERE list's values only.
  TextList where;
  where.add("p", "B");
  ASSERT_EQ(make({"A", "B"}, &where, "W"), 0);
  ASSERT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {txt("B"), txt("ALWAYS")}), 0);
  messages_->clear();
  EXPECT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", {txt("B"), keep({"q"})}), -1);
  EXPECT_TRUE(messages_->has(msg584::kValueNotInPermSubset));
}

TEST_F(ClassMethodsTest, SplitCharacterAndClassLabel) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("a"), txt("/")}), 0);
  EXPECT_EQ(get_text("_GET_SPLIT_CHARACTER_", {txt("A")}), "/");
  EXPECT_EQ(item_text(attribute_list("A"), "SPLIT_CHAR"), "/");
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("a")}), 0);
  EXPECT_EQ(get_text("_GET_SPLIT_CHARACTER_", {txt("A")}), "");
  EXPECT_EQ(item_text(attribute_list("A"), "SPLIT_CHAR"), "");
  EXPECT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("nope"), txt("/")}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));

  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "A");
  ASSERT_EQ(call("_SET_CLASS_LABEL_", {txt("a"), txt("Region ")}), 0);
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "Region");
  EXPECT_EQ(item_text(attribute_list("A"), "LABEL"), "Region");
  ASSERT_EQ(call("_SET_CLASS_LABEL_", {txt("a"), txt("Sales region")}), 0)
      << "a longer label gets a larger buffer";
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "Sales region");
  ASSERT_EQ(call("_SET_CLASS_LABEL_", {txt("a")}), 0);
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "A");
  EXPECT_EQ(item_text(attribute_list("A"), "LABEL"), "A");
}

TEST_F(ClassMethodsTest, TotalLabelsRenameTheTotalValue) {
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("A")}), "Total") << "no table is needed";
  ASSERT_EQ(call("_SET_TOTAL_LABEL_", {txt("A"), txt("All regions")}), 0) << messages_->dump();
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("A")}), "All regions");
  EXPECT_NE(model()->descriptors[0].flags & kClassTotalLabel, 0u);
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("A")}),
            (std::vector<std::string>{"a", "bb", "ccc", "All regions"}));
  ASSERT_EQ(call("_SET_TOTAL_LABEL_", {txt("A")}), 0);
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("A")}), host_trim(ypmstr(msg584::kTotalLabel)));
  EXPECT_EQ(model()->descriptors[0].flags & kClassTotalLabel, 0u);
  // Setting the default again renames nothing and is no refusal.
  messages_->clear();
  ASSERT_EQ(call("_SET_TOTAL_LABEL_", {txt("A"), txt("")}), 0);
  EXPECT_TRUE(messages_->messages().empty()) << messages_->dump();

  const std::vector<std::pair<Args, MessageId>> refusals = {
      {{txt("A"), txt("bb")}, msg584::kComputedValueExists},
      {{txt("_STATS_"), txt("x")}, msg584::kPseudoClassTotal},
      {{txt("nope"), txt("x")}, msg584::kUnknownClass},
  };
  for (const auto& [args, message] : refusals) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_TOTAL_LABEL_", args), -1) << message.number;
    EXPECT_TRUE(messages_->has(message)) << message.number << messages_->dump();
    EXPECT_EQ(snapshot(), before) << message.number;
  }
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("_ANLSYS_")}), "<failed>");
  EXPECT_TRUE(messages_->has(msg584::kPseudoClassTotal));
}

TEST_F(ClassMethodsTest, RenamesReachEveryListForm) {
  TextList where;
  TextList values({"a", "bb"});
  host_list_insert_sublist(where.record, host_list_copy(values.record, 0, 0, nullptr), -1, "A", 1);
  ASSERT_EQ(make({"A"}, nullptr, "OTHER"), 0) << messages_->dump();
  ASSERT_EQ(make({"A", "B"}, &where), 0) << messages_->dump();
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("A"), txt("extra")}), 0) << messages_->dump();

  // Lists that other families fill: a cell's attributes with its address, a value's attributes,
  // a value range.
  TextList address;
  address.add("a", "A").add("a", "B");
  TextList cell;
  cell.add("red", "COLOR");
  host_list_insert_sublist(cell.record, host_list_copy(address.record, 0, 0, nullptr), -1, "ADDRESS", 7);
  host_list_insert_sublist(host_list_record(table()->cells_list), host_list_copy(cell.record, 0, 0, nullptr),
                           -1, "CELL1", 5);
  TextList value_attributes;
  value_attributes.add("a", "VALUE");
  host_list_insert_sublist(attribute_list("A"), host_list_copy(value_attributes.record, 0, 0, nullptr), -1,
                           "CLASS1", 6);
  TextList range;
  range.add("X", "_ANLSYS_").add("SUM", "_STATS_");
  host_list_insert_sublist(attribute_list("_ANLSYS_"), host_list_copy(range.record, 0, 0, nullptr), -1,
                           "RANGE", 5);

  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("a"), txt("a"), txt("x")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("A"), txt("x "), txt("y")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("A"), txt("extra"), txt("more")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("_ANLSYS_"), txt("X"), txt("Sales")}), 0) << messages_->dump();

  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("A")}),
            (std::vector<std::string>{"y", "bb", "ccc", "Total", "more"}));
  EXPECT_EQ(items(sublist(attribute_list("A"), "ORIG_VALUES")), (std::vector<std::string>{"a=a", "x=x"}));
  EXPECT_EQ(items(sublist(attribute_list("A"), "CHANGED_VALUES")), (std::vector<std::string>{"x=x", "y=y"}))
      << "a computed value's rename adds no pair";
  EXPECT_EQ(items(sublist(attribute_list("A"), "COMP_VAL")), std::vector<std::string>{"VALUE1=more"});
  EXPECT_EQ(item_text(sublist(attribute_list("A"), "CLASS1"), "VALUE"), "y");
  EXPECT_EQ(item_text(sublist(attribute_list("_ANLSYS_"), "RANGE"), "_ANLSYS_"), "Sales");
  EXPECT_EQ(item_text(sublist(attribute_list("_ANLSYS_"), "RANGE"), "_STATS_"), "SUM");
  // The computed value joined the permanent subset and the displayed values when it was added.
  EXPECT_EQ(items(sublist(class_list("A"), "PERM_SUBSET")),
            (std::vector<std::string>{"VALUE1=y", "VALUE2=bb", "VALUE3=more"}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")),
            (std::vector<std::string>{"VALUE1=y", "VALUE2=bb", "VALUE3=more"}));
  EXPECT_EQ(items(sublist(sublist(table_list(), "WHERELIST"), "A")),
            (std::vector<std::string>{"VALUE1=y", "VALUE2=bb"}));
  // Only the class's own item of an address changes, though B's item reads alike.
  EXPECT_EQ(items(sublist(sublist(host_list_record(table()->cells_list), "CELL1"), "ADDRESS")),
            (std::vector<std::string>{"A=y", "B=a"}));
  // The other table shows the new text too.
  HostListRecord* other = sublist(sublist(sublist(sublist(object_, "TABLES"), "OTHER"), "CLASSES"), "A");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(items(sublist(other, "DISPLAYED_VALUES")).at(0), "VALUE1=y");
  // And the drawn table.
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  EXPECT_NE(host_table_html(grid, "t").find(">y<"), std::string::npos);
  EXPECT_NE(host_table_html(grid, "t").find("Sales"), std::string::npos);
}

TEST_F(ClassMethodsTest, RenamesWidenTheClassAndRefuseTakenOrOverlongTexts) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ClassDescriptor* b = &model()->descriptors[1];
  ASSERT_EQ(b->value_width, 5);
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt("fourteen chars")}), 0) << messages_->dump();
  EXPECT_EQ(b->value_width, 14);
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("B")}),
            (std::vector<std::string>{"fourteen chars", "q", "Total"}));
  Args values = {txt("B"), num(0), num(0)};
  TextList list;
  values[1] = num(list.id);
  ASSERT_EQ(call("_GET_DISPLAYED_CLASS_VALUES_", &values), 0);
  EXPECT_EQ(values[2].number, 14);
  EXPECT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("fourteen chars"), txt("p")}), 0)
      << "found by the new text";
  messages_->clear();
  EXPECT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("fourteen chars"), txt("r")}), -1)
      << "the old text is gone";
  EXPECT_TRUE(messages_->has(msg584::kUnknownClassValue));

  const std::vector<std::pair<Args, MessageId>> refusals = {
      {{txt("B"), txt("p"), txt("q")}, msg584::kComputedValueExists},
      {{txt("B"), txt("zz"), txt("r")}, msg584::kUnknownClassValue},
      {{txt("B"), txt("p"), txt(std::string(201, 'w'))}, msg584::kClassValueTooLong},
      {{txt("NOPE"), txt("p"), txt("r")}, msg584::kUnknownClass},
  };
  for (const auto& [args, message] : refusals) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_CLASS_VALUE_", args), -1) << message.number;
    EXPECT_TRUE(messages_->has(message)) << message.number << messages_->dump();
    EXPECT_EQ(snapshot(), before) << message.number;
  }
  const HostMessage* m = nullptr;
  messages_->clear();
  call("_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt("q")});
  ASSERT_NE(m = messages_->find(msg584::kComputedValueExists), nullptr);
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"q", "B"}));
  EXPECT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt(std::string(200, 'w'))}), 0)
      << "200 is allowed";
}

TEST_F(ClassMethodsTest, MethodsThatNeedATableSayWhichIsMissing) {
  TextList list;
  const std::vector<std::pair<const char*, Args>> calls = {
      {"_SET_COLUMN_CLASS_", {txt("A")}},
      {"_GET_CLASS_ORDER_", {num(list.id)}},
      {"_PAGEBY_", {txt("A"), num(1)}},
      {"_GET_CLASS_DISPLAY_STATUS_", {txt("A"), txt("")}},
      {"_SET_DISPLAYED_CLASS_VALUES_", {txt("A"), num(list.id)}},
      {"_GET_CLASS_LABEL_", {txt("A"), txt("")}},
      {"_GET_DISPLAYED_CLASS_VARS_", {num(list.id)}},
  };
  for (const auto& [method, args] : calls) {
    messages_->clear();
    EXPECT_EQ(call(method, args), -1) << method;
    const HostMessage* m = messages_->find(msg146::kTableNotMade);
    ASSERT_NE(m, nullptr) << method << messages_->dump();
    EXPECT_EQ(m->inserts.at(1), method);
  }
}

}  // namespace

namespace {

TEST_F(ClassMethodsTest, ASetterThatRunsOutOfMemoryChangesNothing) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  const std::vector<std::pair<const char*, Args>> calls = {
      {"_SET_CLASS_ORDER_", {keep({"B", "A", "_ANLSYS_", "_STATS_"})}},
      {"_SET_SUBSET_LIST_", {txt("A"), keep({"ccc", "a"})}},
      {"_SET_CLASS_LABEL_", {txt("A"), txt("A much longer label than before")}},
      {"_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt("a text wider than the class")}},
  };
  for (const auto& [method, args] : calls) {
    int result = -1;
    for (long nth = 1; nth < 200 && result != 0; ++nth) {
      const std::string before = snapshot();
      host_fail_allocation_after(nth);
      result = call(method, args);
      host_fail_allocation_after(0);
      if (result == 0) break;
      // A rename changes the value buffer first; what fails after that leaves every list alone
      // and the class usable.
      const bool rename = std::string(method) == "_SET_CLASS_VALUE_";
      const std::string after = snapshot();
      EXPECT_EQ(rename ? after.substr(after.find('\n')) : after,
                rename ? before.substr(before.find('\n')) : before)
          << method << " failing allocation " << nth;
      if (rename) {
        EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("B")}).size(), 3u);
      }
    }
    EXPECT_EQ(result, 0) << method;
  }
}

}  // namespace

// ZELL Model class methods: where the classes of a table stand (column class, class order) and
// which values they show (subsets, paging, display status). Refused calls are checked to leave the
// model and its lists exactly as they were.
#include "class_methods_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::class_methods;

namespace {

// The last class given, B, leads the columns, and _ANLSYS_ and _STATS_ follow the given classes in
// the order. Names in CLASS_ORDER and from the column class getter are padded to eight characters,
// while the lists of class variables hold them trimmed.
TEST_F(ClassMethodsTest, MakeTableFillsTheListFormThroughTheGetters) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  EXPECT_FALSE(messages_->has(msg584::kNotAvailable)) << messages_->dump();
  EXPECT_EQ(items(sublist(table_list(), "CLASS_ORDER")),
            (std::vector<std::string>{"DIMENSION1=A       ", "DIMENSION2=B       ", "DIMENSION3=_ANLSYS_",
                                      "DIMENSION4=_STATS_ "}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")),
            (std::vector<std::string>{"VALUE1=a", "VALUE2=bb", "VALUE3=ccc", "VALUE4=Total"}));
  // Without a WHERE list there is no permanent subset, so the list form stays empty though every
  // value is displayed.
  EXPECT_TRUE(items(sublist(class_list("A"), "PERM_SUBSET")).empty());
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "B       ");
  // The helper get_list puts an item "stale" into the list before the call, so an exact match also
  // proves that the getter empties the list first.
  EXPECT_EQ(get_list("_GET_CLASS_VARS_", {}), (std::vector<std::string>{"A", "B", "_ANLSYS_", "_STATS_"}));
  EXPECT_EQ(get_list("_GET_DISPLAYED_CLASS_VARS_", {}),
            (std::vector<std::string>{"DIMENSION1=A", "DIMENSION2=B", "DIMENSION3=_ANLSYS_",
                                      "DIMENSION4=_STATS_"}));
}

TEST_F(ClassMethodsTest, CountsAndClassListsWithAndWithoutATable) {
  // With no table the answer covers every class of the model, C included; once a table is made, it
  // covers the table's classes.
  EXPECT_EQ(get_list("_GET_CLASS_VARS_", {}),
            (std::vector<std::string>{"A", "B", "C", "_ANLSYS_", "_STATS_"}));
  Args counts = {txt("a"), num(0), num(0)};
  ASSERT_EQ(call("_GET_NUMBER_OF_VALUES_", &counts), 0) << messages_->dump();
  // The total counts as a value: a, bb, ccc and Total make four.
  EXPECT_EQ(counts[1].number, 4);
  EXPECT_TRUE(host_is_special(counts[2].number)) << "no table: the second count is missing";
  // The optional fourth argument names an explode; one that is not known fails the whole call.
  Args explode = {txt("a"), num(0), num(0), txt("TM1")};
  EXPECT_EQ(call("_GET_NUMBER_OF_VALUES_", &explode), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownExplode));
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("B")}), (std::vector<std::string>{"p", "q", "Total"}));

  TextList w;
  w.add("p", "B");
  ASSERT_EQ(make({"A", "B"}, &w), 0) << messages_->dump();
  Args in_table = {txt("B"), num(0), num(0)};
  ASSERT_EQ(call("_GET_NUMBER_OF_VALUES_", &in_table), 0);
  // The first count is for the class in the model (p, q, Total) and does not shrink with the
  // table. The second is for the table, where the WHERE list leaves p alone and no total.
  EXPECT_EQ(in_table[1].number, 3);
  EXPECT_EQ(in_table[2].number, 1);
  EXPECT_EQ(get_list("_GET_PERM_SUBSET_LIST_", {txt("B")}), std::vector<std::string>{"VALUE1=p"});
  // With a single value B is held by the table but not displayed. The names are numbered over the
  // displayed classes, so _ANLSYS_ moves up to DIMENSION2.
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
  // The row count is the number of displayed classes before the column class: A gives 0, B 1,
  // _ANLSYS_ 2, and _NONE_ leaves all four on the rows. The cases build on one another, so the
  // refused ones repeat the answer of the last accepted case, A. They cover a name of nine
  // characters, a class of the model that the table lacks, and a text that only begins like
  // _NONE_.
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
      // Moving the column class changes which classes stand on each axis, so at least one axis
      // must be marked to be collected again.
      EXPECT_NE(table()->flags & (kTableRowsDirty | kTableColumnsDirty), 0u);
    }
  }
  // A class the table holds but does not display cannot lead the columns.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("B"), keep({"q"})}), 0);
  messages_->clear();
  // Its subset is down to q, so B has left the display though the table still holds it.
  EXPECT_EQ(call("_SET_COLUMN_CLASS_", {txt("B")}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));
}

TEST_F(ClassMethodsTest, ClassOrderKeepsTheFirstColumnClassByName) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {txt("_ANLSYS_")}), 0);
  // The order names every class of the table once, in either letter case; the answers come back in
  // the stored spelling.
  TextList order({"_STATS_", "_anlsys_", "B", "A"});
  ASSERT_EQ(call("_SET_CLASS_ORDER_", {num(order.id)}), 0) << messages_->dump();
  EXPECT_EQ(get_list("_GET_CLASS_ORDER_", {}),
            (std::vector<std::string>{"DIMENSION1=_STATS_ ", "DIMENSION2=_ANLSYS_", "DIMENSION3=B       ",
                                      "DIMENSION4=A       "}));
  EXPECT_EQ(items(sublist(table_list(), "CLASS_ORDER")), get_list("_GET_CLASS_ORDER_", {}));
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "_ANLSYS_");
  EXPECT_EQ(table()->row_class_count, 1) << "only _STATS_ stands before _ANLSYS_ now";
  // The table keeps direct pointers to its two pseudo class entries. Reordering moves the entries
  // in the array, so both pointers must be aimed anew or they would point at other classes.
  EXPECT_EQ(table()->anlsys_entry, &table()->entries[1]);
  EXPECT_EQ(table()->stats_entry, &table()->entries[0]);
  // The last entry is now A. Its key position is still the 0 it got when the table was made, so it
  // does not follow the place in the display.
  EXPECT_EQ(table()->entries[3].key_position, 0) << "entries keep their key positions";
  // The axes are collected for the new order. As _STATS_ is the one class before the column class,
  // the row tree must start with its descriptor.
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
  // Three texts and a number added behind them make four items, so the count is right and the
  // refusal comes from the item type. In the same way stats_left_out has four items and fails for
  // naming A twice.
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
  // The inserts are the number of classes given, then the number the table needs.
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"3", "4"}));
}

TEST_F(ClassMethodsTest, SubsetsChooseAndOrderTheShownValues) {
  TextList where;
  TextList pair;
  pair.add("a").add("ccc");
  host_list_insert_sublist(where.record, host_list_copy(pair.record, 0, 0, nullptr), -1, "A", 1);
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_COLUMN_CLASS_", {txt("_ANLSYS_")}), 0);

  // The third text equals the first once its trailing blank is ignored. A repeat in a subset is
  // dropped without a refusal, unlike one in the list of displayed values.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("a"), keep({"bb", "a", "bb "})}), 0) << messages_->dump();
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=bb", "VALUE2=a"}));
  EXPECT_EQ(get_list("_GET_SUBSET_LIST_", {txt("A")}), (std::vector<std::string>{"VALUE1=bb", "VALUE2=a"}));
  // The subset and the displayed values are kept as two lists under the class, and both must
  // follow the call.
  EXPECT_EQ(items(sublist(class_list("A"), "SUBSET")), get_list("_GET_SUBSET_LIST_", {txt("A")}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")), shown("A"));

  // One value: the class leaves the display; the first column class stays the same class.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("B"), keep({"q"})}), 0);
  // Losing B moves _ANLSYS_ from third to second among the displayed classes. The column class has
  // to be found again by class and not by its old position.
  EXPECT_EQ(get_list("_GET_DISPLAYED_CLASS_VARS_", {}),
            (std::vector<std::string>{"DIMENSION1=A", "DIMENSION2=_ANLSYS_", "DIMENSION3=_STATS_"}));
  EXPECT_EQ(get_text("_GET_COLUMN_CLASS_", {}), "_ANLSYS_");

  // An empty list restores every value, the total included.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({})}), 0);
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=a", "VALUE2=bb", "VALUE3=ccc", "VALUE4=Total"}));
  // A subset that has been lifted is reported as an empty list, not as a list of all values.
  EXPECT_TRUE(get_list("_GET_SUBSET_LIST_", {txt("A")}).empty());

  // A table made with a WHERE list: subsets stay inside it, an empty list restores it.
  ASSERT_EQ(make({"A", "B"}, &where, "W"), 0) << messages_->dump();
  EXPECT_EQ(get_list("_GET_PERM_SUBSET_LIST_", {txt("A")}),
            (std::vector<std::string>{"VALUE1=a", "VALUE2=ccc"}));
  // The subset is narrowed to ccc first so that the empty list after it has something to undo. It
  // goes back to a and ccc, without bb and without the total, as the WHERE list names neither.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({"ccc"})}), 0);
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({})}), 0);
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=a", "VALUE2=ccc"}));

  TextList numeric;
  host_list_insert_number(numeric.record, 2, -1);
  // In the first case a would be allowed and bb is not: one bad value refuses the whole list, and
  // the snapshot proves that a was not applied. The value zz is unknown to the class itself and
  // gets a different message.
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
  // The axes are collected before the first page, so paging is tried on a table that is already in
  // use and not on a freshly made one.
  ASSERT_EQ(ensure_table_axes(model(), table(), 0, nullptr), 0);
  // B pages over p, q and Total, starting at q. A step back reaches p; the next one stays there.
  // One step forward gives q, and a step of 100 stops at Total. The notice comes whenever an end
  // is shown, even when the step was not cut short, and the call still returns 0.
  const Case cases[] = {{-1, "p", msg146::kFirstValueShown},
                        {-1, "p", msg146::kFirstValueShown},
                        {1, "q", {}},
                        {100, "Total", msg146::kLastValueShown},
                        {-1, "q", {}}};
  for (const Case& c : cases) {
    messages_->clear();
    ASSERT_EQ(call("_PAGEBY_", {txt("b"), num(c.step)}), 0) << messages_->dump();
    EXPECT_EQ(shown("B"), std::vector<std::string>{std::string("VALUE1=") + c.shows}) << c.step;
    // An empty message id has catalog 0, which marks the steps that end between the first and last
    // value; for these neither notice may appear.
    if (c.notice.catalog != 0) {
      // The notice names the class, in the words of a class.
      const HostMessage* m = messages_->find(c.notice);
      ASSERT_NE(m, nullptr) << c.step;
      EXPECT_EQ(m->text, std::string("The ") + (c.notice == msg146::kFirstValueShown ? "first" : "last") +
                             " value of B is shown.");
    } else
      EXPECT_FALSE(messages_->has(msg146::kFirstValueShown) || messages_->has(msg146::kLastValueShown));
    // Another page collects the table's axes again (axis_combinations_test checks the rows).
    ASSERT_EQ(ensure_table_axes(model(), table(), 0, nullptr), 0);
  }
  // A class that shows several values is no page-by class; one that shows none cannot page.
  messages_->clear();
  std::string before = snapshot();
  EXPECT_EQ(call("_PAGEBY_", {txt("A"), num(1)}), -1);
  EXPECT_TRUE(messages_->has(msg584::kPagebyShowsMany));
  EXPECT_EQ(snapshot(), before);
  // The last argument is false so that B is found whether or not it is displayed. The count is
  // then set to 0 directly in the entry.
  TableClassEntry* b = find_table_class(model(), "B", 1, nullptr, false);
  b->displayed_count = 0;
  // The snapshot records displayed counts, so it is taken again after the change above; otherwise
  // the comparison would report the test's own edit.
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
  // The word must match in full, in either letter case: a longer word, a shortened one and even a
  // trailing blank are refused, and the answer stays that of the case before. MULTIVAL takes B out
  // of the display because it shows one value; ALWAYS brings it back.
  const Case cases[] = {{"always", 0, "ALWAYS", true},      {"MultiVal", 0, "MULTIVAL", false},
                        {"ALWAYS", 0, "ALWAYS", true},      {"ALWAYSX", -1, "ALWAYS", true},
                        {"MULTI", -1, "ALWAYS", true},      {"ALWAYS ", -1, "ALWAYS", true},
                        {"MULTIVALUE", -1, "ALWAYS", true}, {"multival", 0, "MULTIVAL", false}};
  for (const Case& c : cases) {
    messages_->clear();
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {txt("b"), txt(c.status)}), c.result) << c.status;
    EXPECT_EQ(get_text("_GET_CLASS_DISPLAY_STATUS_", {txt("B")}), c.answer) << c.status;
    // With true as its last argument the search sees displayed classes only, so a null result
    // means that B is hidden, not that the table has lost it.
    EXPECT_EQ(find_table_class(model(), "B", 1, nullptr, true) != nullptr, c.b_displayed) << c.status;
    if (c.result != 0) {
      EXPECT_TRUE(messages_->has(msg584::kUnknownDisplayStatus)) << c.status;
      EXPECT_EQ(snapshot(), before) << c.status;
    } else {
      EXPECT_EQ(item_text(class_list("B"), "DISPLAY_STATUS"), c.answer);
    }
  }
  // C is a class of the model but not of this table, and the status belongs to a table's class.
  EXPECT_EQ(call("_SET_CLASS_DISPLAY_STATUS_", {txt("C"), txt("ALWAYS")}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));
}

}  // namespace

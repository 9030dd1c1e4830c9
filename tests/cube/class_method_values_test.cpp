// ZELL Model class methods: displayed values, class and total labels, and the renaming of class
// values through every list form. Refused calls are checked to leave the model and its lists
// exactly as they were, also when memory runs out.
#include "class_methods_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;
using namespace cube_test::class_methods;

namespace {

// The class A is first narrowed to a, bb and Total. That gives the later refusals two kinds of
// wrong value: ccc belongs to the class but is outside the table's subset, while zz is no value of
// the class at all.
TEST_F(ClassMethodsTest, DisplayedValuesAreCheckedThenShownInListOrder) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("A"), keep({"a", "bb", "Total"})}), 0);
  ASSERT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", {txt("A"), keep({"bb", "a"})}), 0) << messages_->dump();
  // The values come back in the order given, bb before a, not in the class's own order. The list
  // form under the table must agree with the getter.
  EXPECT_EQ(shown("A"), (std::vector<std::string>{"VALUE1=bb", "VALUE2=a"}));
  EXPECT_EQ(items(sublist(class_list("A"), "DISPLAYED_VALUES")), shown("A"));
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  // Only the first two row headers are pinned. The grid must have at least two before they are
  // indexed, and they must follow the displayed order bb, a.
  ASSERT_GE(grid.row_headers.size(), 2u);
  EXPECT_EQ(grid.row_headers[0].text, "bb");
  EXPECT_EQ(grid.row_headers[1].text, "a");

  TextList numeric;
  host_list_insert_number(numeric.record, 1, -1);
  // Each case is built to trip one check. B has three values (p, q, Total), so four texts are too
  // many and are reported as such although p is also repeated. The two texts for A pass the count
  // and fail as a repeat. An empty list is refused here, whereas _SET_SUBSET_LIST_ takes it as a
  // request for every value.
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
    // Taken before each call, so a half-applied change shows up against the very state the call
    // started from, whether in the table's entries, the class values or the lists.
    const std::string before = snapshot();
    EXPECT_EQ(call("_SET_DISPLAYED_CLASS_VALUES_", args), -1) << message.number;
    EXPECT_TRUE(messages_->has(message)) << message.number << messages_->dump();
    EXPECT_EQ(snapshot(), before) << message.number;
  }
  // Inside a WHERE list's values only.
  TextList where;
  where.add("p", "B");
  ASSERT_EQ(make({"A", "B"}, &where, "W"), 0);
  // With p as its one value, B would leave the display. ALWAYS keeps it there, so the refusal
  // below concerns the value q and not a class that is not shown.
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
  // Leaving the character out clears it. The item in the attribute list must then read as empty
  // text, as the getter does.
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("a")}), 0);
  EXPECT_EQ(get_text("_GET_SPLIT_CHARACTER_", {txt("A")}), "");
  EXPECT_EQ(item_text(attribute_list("A"), "SPLIT_CHAR"), "");
  EXPECT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("nope"), txt("/")}), -1);
  EXPECT_TRUE(messages_->has(msg584::kUnknownClass));

  // Until a label is set, the class name serves as the label. Setting "Region " afterwards shows
  // that trailing blanks are dropped before the label is stored.
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "A");
  ASSERT_EQ(call("_SET_CLASS_LABEL_", {txt("a"), txt("Region ")}), 0);
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "Region");
  EXPECT_EQ(item_text(attribute_list("A"), "LABEL"), "Region");
  ASSERT_EQ(call("_SET_CLASS_LABEL_", {txt("a"), txt("Sales region")}), 0)
      << "a longer label gets a larger buffer";
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "Sales region");
  // A call without a label brings the class name back, in the getter's answer and in the LABEL
  // item alike.
  ASSERT_EQ(call("_SET_CLASS_LABEL_", {txt("a")}), 0);
  EXPECT_EQ(get_text("_GET_CLASS_LABEL_", {txt("A")}), "A");
  EXPECT_EQ(item_text(attribute_list("A"), "LABEL"), "A");
}

TEST_F(ClassMethodsTest, TotalLabelsRenameTheTotalValue) {
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("A")}), "Total") << "no table is needed";
  ASSERT_EQ(call("_SET_TOTAL_LABEL_", {txt("A"), txt("All regions")}), 0) << messages_->dump();
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("A")}), "All regions");
  // The flag stands only while the class has a total label of its own; it is set here and must be
  // gone once the default label is restored below.
  EXPECT_NE(model()->descriptors[0].flags & kClassTotalLabel, 0u);
  // The total is renamed in place: it keeps its fourth position after a, bb and ccc, and only its
  // text differs.
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("A")}),
            (std::vector<std::string>{"a", "bb", "ccc", "All regions"}));
  ASSERT_EQ(call("_SET_TOTAL_LABEL_", {txt("A")}), 0);
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("A")}), host_trim(ypmstr(msg584::kTotalLabel)));
  EXPECT_EQ(model()->descriptors[0].flags & kClassTotalLabel, 0u);
  // Setting the default again renames nothing and is no refusal.
  messages_->clear();
  ASSERT_EQ(call("_SET_TOTAL_LABEL_", {txt("A"), txt("")}), 0);
  EXPECT_TRUE(messages_->messages().empty()) << messages_->dump();

  // The label is a value text of its class, so it may not equal another value: bb is already one
  // of A's. The pseudo classes have no total to label.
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
  // Each turn of the loop above clears the messages, and its last case is the unknown class. The
  // pseudo class message found next can therefore come only from this getter.
  EXPECT_EQ(get_text("_GET_TOTAL_LABEL_", {txt("_ANLSYS_")}), "<failed>");
  EXPECT_TRUE(messages_->has(msg584::kPseudoClassTotal));
}

TEST_F(ClassMethodsTest, RenamesReachEveryListForm) {
  TextList where;
  TextList values({"a", "bb"});
  // The WHERE list holds a sublist named after the class. A copy goes in because the TextList
  // deletes its own record when the test ends.
  host_list_insert_sublist(where.record, host_list_copy(values.record, 0, 0, nullptr), -1, "A", 1);
  // OTHER is made first so that it is not the current table when the renames run; the check near
  // the end proves that they reach it all the same.
  ASSERT_EQ(make({"A"}, nullptr, "OTHER"), 0) << messages_->dump();
  ASSERT_EQ(make({"A", "B"}, &where), 0) << messages_->dump();
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("A"), txt("extra")}), 0) << messages_->dump();

  // Lists that other families fill: a cell's attributes with its address, a value's attributes,
  // a value range.
  TextList address;
  // Both items read a, although a is no value of B. A rename that compared texts without looking
  // at the item's class name would change both, and the check on CELL1 would catch it.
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

  // The first value is renamed twice, a to x and then x to y, so the second call has to find it by
  // its new text, given here with a trailing blank. The other two calls cover a computed value and
  // an analysis variable of _ANLSYS_.
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("a"), txt("a"), txt("x")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("A"), txt("x "), txt("y")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("A"), txt("extra"), txt("more")}), 0) << messages_->dump();
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("_ANLSYS_"), txt("X"), txt("Sales")}), 0) << messages_->dump();

  // Renamed values keep their places: y stands where a stood, and the computed value stays behind
  // Total.
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("A")}),
            (std::vector<std::string>{"y", "bb", "ccc", "Total", "more"}));
  // The two lists are read side by side, one pair for each rename: a became x, then x became y.
  // The steps are kept apart and not merged into a single a to y, and each item is named by its
  // own text.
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
  // The WHERE list in the table keeps just the two values it was given. The rename changes its
  // first text, but the computed value, which joined the permanent subset, is not added here.
  EXPECT_EQ(items(sublist(sublist(table_list(), "WHERELIST"), "A")),
            (std::vector<std::string>{"VALUE1=y", "VALUE2=bb"}));
  // Only the class's own item of an address changes, though B's item reads alike.
  EXPECT_EQ(items(sublist(sublist(host_list_record(table()->cells_list), "CELL1"), "ADDRESS")),
            (std::vector<std::string>{"A=y", "B=a"}));
  // The other table shows the new text too.
  HostListRecord* other = sublist(sublist(sublist(sublist(object_, "TABLES"), "OTHER"), "CLASSES"), "A");
  // The helper table_list() follows the current table, so the path to OTHER is walked by hand.
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(items(sublist(other, "DISPLAYED_VALUES")).at(0), "VALUE1=y");
  // And the drawn table.
  TableGrid grid;
  std::string error;
  ASSERT_EQ(host_table_view(object_, &grid, &error), 0) << error;
  // The angle brackets make y the whole text between two tags; a bare y could match inside some
  // other word of the page.
  EXPECT_NE(host_table_html(grid, "t").find(">y<"), std::string::npos);
  EXPECT_NE(host_table_html(grid, "t").find("Sales"), std::string::npos);
}

TEST_F(ClassMethodsTest, RenamesWidenTheClassAndRefuseTakenOrOverlongTexts) {
  ASSERT_EQ(make({"A", "B"}), 0) << messages_->dump();
  ClassDescriptor* b = &model()->descriptors[1];
  // The width is that of Total, five characters, as p and q are shorter. The pointer b is read
  // again after the rename, so the descriptor has to stay at its place in the array.
  ASSERT_EQ(b->value_width, 5);
  ASSERT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt("fourteen chars")}), 0) << messages_->dump();
  EXPECT_EQ(b->value_width, 14);
  EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("B")}),
            (std::vector<std::string>{"fourteen chars", "q", "Total"}));
  Args values = {txt("B"), num(0), num(0)};
  TextList list;
  // The call writes its answers into the argument vector, which is why it is passed by pointer:
  // the list is filled through its id, and the third argument receives the class width.
  values[1] = num(list.id);
  ASSERT_EQ(call("_GET_DISPLAYED_CLASS_VALUES_", &values), 0);
  EXPECT_EQ(values[2].number, 14);
  EXPECT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("fourteen chars"), txt("p")}), 0)
      << "found by the new text";
  messages_->clear();
  EXPECT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("fourteen chars"), txt("r")}), -1)
      << "the old text is gone";
  EXPECT_TRUE(messages_->has(msg584::kUnknownClassValue));

  // The value p is back after the second rename, so each case fails for its own reason: q is taken
  // by another value, zz is not found, 201 characters are one over the limit, and NOPE is no
  // class.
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
  // The message carries the refused new text first, then the class name.
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"q", "B"}));
  EXPECT_EQ(call("_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt(std::string(200, 'w'))}), 0)
      << "200 is allowed";
}

TEST_F(ClassMethodsTest, MethodsThatNeedATableSayWhichIsMissing) {
  TextList list;
  // No table is made in this test, so every call must stop at the missing table, whatever its
  // arguments are.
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
  // Each call needs memory for a list, a longer label or a wider value buffer. The last text has
  // 27 characters against a class width of 5.
  const std::vector<std::pair<const char*, Args>> calls = {
      {"_SET_CLASS_ORDER_", {keep({"B", "A", "_ANLSYS_", "_STATS_"})}},
      {"_SET_SUBSET_LIST_", {txt("A"), keep({"ccc", "a"})}},
      {"_SET_CLASS_LABEL_", {txt("A"), txt("A much longer label than before")}},
      {"_SET_CLASS_VALUE_", {txt("B"), txt("p"), txt("a text wider than the class")}},
  };
  for (const auto& [method, args] : calls) {
    int result = -1;
    // The failing allocation moves one further on each turn until the call succeeds. A call that
    // needs three allocations fails at 1, 2 and 3 and succeeds at 4. The limit of 200 keeps a call
    // that never succeeds from looping on.
    for (long nth = 1; nth < 200 && result != 0; ++nth) {
      const std::string before = snapshot();
      host_fail_allocation_after(nth);
      result = call(method, args);
      // Failing is switched off before anything else runs, since the snapshot and the getter below
      // go through code that may allocate as well.
      host_fail_allocation_after(0);
      if (result == 0) break;
      // A rename changes the value buffer first; what fails after that leaves every list alone
      // and the class usable.
      const bool rename = std::string(method) == "_SET_CLASS_VALUE_";
      // The first line of a snapshot holds the table entries and class values, the rest the lists.
      // For a rename the comparison starts at the line break, so the value buffer may differ but
      // the lists may not.
      const std::string after = snapshot();
      EXPECT_EQ(rename ? after.substr(after.find('\n')) : after,
                rename ? before.substr(before.find('\n')) : before)
          << method << " failing allocation " << nth;
      if (rename) {
        EXPECT_EQ(get_list("_GET_CLASS_VALUES_", {txt("B")}).size(), 3u);
      }
    }
    // Success shows that the loop went past the last allocation of the call and did not merely
    // stop at its limit.
    EXPECT_EQ(result, 0) << method;
  }
}

}  // namespace

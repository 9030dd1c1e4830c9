// Drag and drop on a ZELL Model table: the value and class moves with their exact rotation rules,
// and a drag run through the offer, describe, validate and drop methods.
#include "zell_object_fixture.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// Checks moves of class values and of whole classes, first through the two move methods and then
// as a drag of column labels. Before each test, SetUp makes a table with A on the rows and D on
// the columns over the widened data. The tests call a method by name and then read the current
// table back, with order for the values of a class and display_order for the classes. Refused
// calls are judged by return code, message and, for value moves, an unchanged order.
class ZellDragTest : public ZellObjectTest {
 protected:
  // A class D with the eight values d1..d8.
  void customise() override {
    ZellObjectTest::customise();
    columns_.push_back({"D", true, 2});
    // The value goes at the end of each row because D was just added as the last column. The
    // values repeat every eight rows: row 0 gets d1, row 7 gets d8 and row 8 gets d1 again.
    for (std::size_t i = 0; i < rows_.size(); ++i)
      rows_[i].push_back(Value::str("d" + std::to_string(i % 8 + 1)));
    spec_.classes.push_back({"D"});
  }
  void SetUp() override {
    ZellObjectTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a table that
    // was not made.
    ASSERT_EQ(make({"A", "D"}), 0) << messages_->dump();
  }
  // The displayed values of a class of the current table, "Total" left out.
  std::string order(const std::string& name) {
    // The name has to be a class of the current table, since the entry found is read at once.
    const TableClassEntry* e =
        find_table_class(model(), name.data(), static_cast<int32_t>(name.size()), nullptr, false);
    std::string out;
    for (int32_t k = 0; k < e->displayed_count; ++k) {
      const ClassDescriptor* d = e->descriptor;
      // The displayed values are indexes into the descriptor's values, so Total is recognised by
      // its index and not by its text.
      if (e->displayed_values[k] == d->total_index) continue;
      // The values lie end to end in slots of value_width bytes: at a width of 8, index 3 starts
      // at byte 24. The trim takes off the padding.
      out += host_trim(d->values + static_cast<std::size_t>(e->displayed_values[k]) * d->value_width,
                       d->value_width);
      out += ' ';
    }
    // The check is needed because pop_back on an empty string is undefined, and a class showing
    // Total alone gives one.
    if (!out.empty()) out.pop_back();
    return out;
  }
  int move_values(const std::string& first, const std::string& last, const std::string& target,
                  const std::string& direction = "") {
    std::vector<HostCallArgument> args = {HostCallArgument::str("D"), HostCallArgument::str(first),
                                          HostCallArgument::str(last), HostCallArgument::str(target)};
    // An empty direction leaves the argument out altogether, which is how the cases reach the
    // method's default.
    if (!direction.empty()) args.push_back(HostCallArgument::str(direction));
    return call("_MOVE_CLASS_VALUE_", args);
  }
  std::string display_order() {
    TableRecord* t = model()->current_table;
    std::string out;
    // The blank after the last name stays, unlike in order, so the expected texts end in one.
    for (int32_t p = 0; p < t->displayed_count; ++p) out += host_trim(displayed_entry(t, p)->name, 8) + " ";
    return out;
  }
};

TEST_F(ZellDragTest, ValueMovesRotateTheRun) {
  struct Case {
    std::string first, last, target, direction, expected;
  };
  // In the first two cases, taking out d2 to d4 leaves d1 d5 d6 d7 d8; A puts the run back after
  // d7 and B before it. With no direction the run goes after the target, and the letter may be in
  // either case.
  const Case cases[] = {
      {"d2", "d4", "d7", "A", "d1 d5 d6 d7 d2 d3 d4 d8"},
      {"d2", "d4", "d7", "B", "d1 d5 d6 d2 d3 d4 d7 d8"},
      {"d4", "d6", "d2", "", "d1 d2 d4 d5 d6 d3 d7 d8"},
      {"d6", "d4", "d2", "a", "d1 d2 d4 d5 d6 d3 d7 d8"},  // the ends in either order
      {"d3", "d3", "d1", "b", "d3 d1 d2 d4 d5 d6 d7 d8"},
  };
  for (const Case& c : cases) {
    // Each case counts on starting from d1 to d8, so the table is made anew; otherwise the moves
    // would add up.
    ASSERT_EQ(make({"A", "D"}), 0);
    ASSERT_EQ(move_values(c.first, c.last, c.target, c.direction), 0) << messages_->dump();
    EXPECT_EQ(order("D"), c.expected)
        << c.first << "-" << c.last << " onto " << c.target << " " << c.direction;
  }
  // The rebuilt columns follow the new order.
  TableRecord* t = model()->current_table;
  // The axes have to be brought up to date before the column tree is read. The last case left d3
  // in front, so the first visible node must show it.
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0);
  const ClassDescriptor* d = t->column_tree->descriptor;
  EXPECT_EQ(host_trim(d->values + t->column_tree->visible_nodes[0]->value * d->value_width, d->value_width),
            "d3");

  // Refusals change nothing.
  ASSERT_EQ(make({"A", "D"}), 0);
  struct Refusal {
    std::vector<HostCallArgument> args;
    MessageId message;
  };
  // The first target, d3, lies inside the moved run. The second asks for the place before d5,
  // where d2 to d4 already stand. The others have an unknown value, an unknown class and a bad
  // direction.
  const Refusal refusals[] = {
      {{HostCallArgument::str("D"), HostCallArgument::str("d2"), HostCallArgument::str("d4"),
        HostCallArgument::str("d3")},
       msg146::kDropOntoItself},
      {{HostCallArgument::str("D"), HostCallArgument::str("d2"), HostCallArgument::str("d4"),
        HostCallArgument::str("d5"), HostCallArgument::str("B")},
       msg146::kDropOntoItself},
      {{HostCallArgument::str("D"), HostCallArgument::str("d2"), HostCallArgument::str("zz"),
        HostCallArgument::str("d5")},
       msg584::kUnknownClassValue},
      {{HostCallArgument::str("Q"), HostCallArgument::str("d2"), HostCallArgument::str("d4"),
        HostCallArgument::str("d5")},
       msg584::kUnknownClass},
      {{HostCallArgument::str("D"), HostCallArgument::str("d2"), HostCallArgument::str("d4"),
        HostCallArgument::str("d7"), HostCallArgument::str("X")},
       msg584::kBadPosition},
  };
  for (const Refusal& r : refusals) {
    // Without this, a message left by an earlier refusal could satisfy the check below.
    messages_->clear();
    EXPECT_EQ(call("_MOVE_CLASS_VALUE_", r.args), -1);
    EXPECT_TRUE(messages_->has(r.message)) << r.message.number << ": " << messages_->dump();
    // A misspelt value is named as the value of its class, with the values the class has.
    if (r.message.number == msg584::kUnknownClassValue.number) {
      EXPECT_EQ(messages_->find(r.message)->inserts,
                (std::vector<std::string>{"zz", "D", "d1, d2, d3, d4, d5, d6, d7, d8, Total"}));
    }
  }
  // The table was made once before the loop, so a partial move by any of the refused calls would
  // show here.
  EXPECT_EQ(order("D"), "d1 d2 d3 d4 d5 d6 d7 d8");
  // With the explode argument any direction character moves after the target.
  ASSERT_EQ(call("_MOVE_CLASS_VALUE_",
                 {HostCallArgument::str("D"), HostCallArgument::str("d1"), HostCallArgument::str("d1"),
                  HostCallArgument::str("d2"), HostCallArgument::str("X"), HostCallArgument::str(" ")}),
            0)
      << messages_->dump();
  // The same X was refused above as a fifth argument; with a sixth argument, even a blank one, it
  // is taken and d1 lands after d2.
  EXPECT_EQ(order("D"), "d2 d1 d3 d4 d5 d6 d7 d8");
}

TEST_F(ZellDragTest, ClassMovesShiftTheDisplayedClasses) {
  EXPECT_EQ(display_order(), "A D _ANLSYS_ _STATS_ ");
  // A class moved onto itself succeeds and changes nothing, whereas a value run dropped onto
  // itself is refused.
  ASSERT_EQ(call("_MOVE_CLASS_VAR_", {HostCallArgument::str("A"), HostCallArgument::str("A")}), 0);
  EXPECT_EQ(display_order(), "A D _ANLSYS_ _STATS_ ");
  ASSERT_EQ(call("_MOVE_CLASS_VAR_", {HostCallArgument::str("A"), HostCallArgument::str("_anlsys_")}), 0)
      << messages_->dump();
  EXPECT_EQ(display_order(), "D _ANLSYS_ A _STATS_ ");
  // The classes shift through the places: D has taken the row place and _ANLSYS_ the first column
  // place, so the stored column class has to change as well.
  EXPECT_EQ(item_text(sublist(sublist(object_, "TABLES"), "SUBTB1"), "COLUMN_CLASS"), "_ANLSYS_");
  ASSERT_EQ(call("_MOVE_CLASS_VAR_",
                 {HostCallArgument::str("A"), HostCallArgument::str("D"), HostCallArgument::str("b")}),
            0);
  EXPECT_EQ(display_order(), "A D _ANLSYS_ _STATS_ ");
  // The table keeps a pointer to its statistics entry, which must still lead to _STATS_ after the
  // entries have shifted.
  EXPECT_NE(model()->current_table->stats_entry, nullptr);
  EXPECT_EQ(host_trim(model()->current_table->stats_entry->name, 8), "_STATS_");
  messages_->clear();
  EXPECT_EQ(call("_MOVE_CLASS_VAR_",
                 {HostCallArgument::str("A"), HostCallArgument::str("D"), HostCallArgument::str("?")}),
            -1);
  EXPECT_TRUE(messages_->has(msg584::kBadPosition));
  // The table still shows every cell after the moves.
  TableRecord* t = model()->current_table;
  ASSERT_EQ(ensure_table_axes(model(), t, 0, nullptr), 0) << messages_->dump();
  EXPECT_EQ(t->row_tree->visible_count, 4);
}

TEST_F(ZellDragTest, DragOfColumnLabelsDropsAsAValueMove) {
  ObjectTestList offers;
  ASSERT_EQ(call("_GET_DRAG_REPS_", {HostCallArgument::num(offers.id)}), 0);
  EXPECT_EQ(names(offers.record), (std::vector<std::string>{"OPS", "REPS"}));
  const HostListItem* rep = sublist(offers.record, "REPS")->first_item;
  const std::string name(rep->text(), static_cast<std::size_t>(rep->text_length()));
  EXPECT_EQ(name.rfind("_ZELL_DATA_", 0), 0u);
  EXPECT_EQ(item_text(sublist(offers.record, "OPS"), ""), "MOVE");

  // Describes, validates and drops one drag, and returns the items of the data list. It uses
  // EXPECT throughout, because ASSERT cannot be used in a function that returns a value.
  auto drag = [&](const std::string& representation) {
    // Row 0 is the row of column labels and the columns count from 1, so columns 2 to 4 are d2 to
    // d4 and the target column 7 is d7.
    ObjectTestList data, first_row({0}), first_column({2}), last_row({0}), last_column({4});
    EXPECT_EQ(
        call("_GET_DRAG_DATA_", {HostCallArgument::str(representation), HostCallArgument::str("MOVE"),
                                 HostCallArgument::num(data.id), HostCallArgument::num(first_row.id),
                                 HostCallArgument::num(first_column.id), HostCallArgument::num(last_row.id),
                                 HostCallArgument::num(last_column.id)}),
        0)
        << messages_->dump();
    ObjectTestList target_row({0}), target_column({7});
    EXPECT_EQ(
        call("_VALIDATE_DROP_DATA_", {HostCallArgument::str(representation), HostCallArgument::str("MOVE"),
                                      HostCallArgument::num(data.id), HostCallArgument::num(target_row.id),
                                      HostCallArgument::num(target_column.id), HostCallArgument::str("")}),
        0)
        << messages_->dump();
    EXPECT_EQ(last_.back().text, " ");
    // The items are copied after validation and before the drop, so they include the target.
    std::vector<std::string> items;
    for (HostListItem* i = data.record->first_item; i != nullptr; i = i->next)
      items.push_back(host_trim(i->text(), i->text_length()));
    // The drop gets empty position lists, so the place to move to has to come from the data list,
    // whose last item is d7.
    ObjectTestList unused;
    EXPECT_EQ(call("_DROP_DATA_", {HostCallArgument::str(representation), HostCallArgument::str("MOVE"),
                                   HostCallArgument::num(data.id), HostCallArgument::num(unused.id),
                                   HostCallArgument::num(unused.id)}),
              0);
    return items;
  };
  // Data of another object whose id merely starts with this one's is not this object's.
  EXPECT_TRUE(drag(name + "7").empty());
  // The drop of another object's data returned 0 but must have moved nothing.
  EXPECT_EQ(order("D"), "d1 d2 d3 d4 d5 d6 d7 d8");
  EXPECT_EQ(drag(name), (std::vector<std::string>{"D", "d2", "d4", "d7"}));
  EXPECT_EQ(order("D"), "d1 d5 d6 d7 d2 d3 d4 d8");
  EXPECT_EQ(call("_DRAG_DONE_", {HostCallArgument::str(name), HostCallArgument::str("MOVE"),
                                 HostCallArgument::num(offers.id), HostCallArgument::str("")}),
            0);

  // A class title dropped on its own class's labels is refused.
  ObjectTestList data, first_row({0}), title({-2}), last_row({0}), last_column({-2});
  ASSERT_EQ(call("_GET_DRAG_DATA_",
                 {HostCallArgument::str(name), HostCallArgument::str("MOVE"), HostCallArgument::num(data.id),
                  HostCallArgument::num(first_row.id), HostCallArgument::num(title.id),
                  HostCallArgument::num(last_row.id), HostCallArgument::num(last_column.id)}),
            0)
      << messages_->dump();
  ASSERT_EQ(data.record->item_count, 3);
  const std::string dragged = host_trim(data.record->first_item->text(), 8);
  ObjectTestList target_row({0}), target_column({3});
  messages_->clear();
  const int refused =
      call("_VALIDATE_DROP_DATA_", {HostCallArgument::str(name), HostCallArgument::str("MOVE"),
                                    HostCallArgument::num(data.id), HostCallArgument::num(target_row.id),
                                    HostCallArgument::num(target_column.id), HostCallArgument::str("")});
  // The refusal is expected only when the title picked up is D's own, as the target column holds a
  // label of D.
  if (dragged == "D") {
    // A refused drop returns 1 with the status C, an accepted one 0 with a blank status, while a
    // call that fails returns -1.
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(last_.back().text, "C");
    EXPECT_TRUE(messages_->has(msg146::kDropOntoItself));
  }

  // A drag that describes nothing fails with the reason, never silently.
  const std::vector<std::vector<int32_t>> kNothing[] = {
      {{-1}, {2}, {-1}, {2}},  // a negative row position
      {{}, {2}, {0}, {2}},     // a position list that ends in no number
      {{1}, {2}, {1}, {2}},    // neither one axis's labels nor a title
  };
  for (const auto& positions : kNothing) {
    ObjectTestList nothing, a, b, c, d;
    // The lists are filled in the order first row, first column, last row, last column; an empty
    // entry leaves its list without a number.
    for (auto [list, k] : {std::pair{&a, 0}, std::pair{&b, 1}, std::pair{&c, 2}, std::pair{&d, 3}})
      for (int32_t n : positions[k]) host_list_insert_number(list->record, n, -1);
    messages_->clear();
    EXPECT_EQ(call("_GET_DRAG_DATA_",
                   {HostCallArgument::str(name), HostCallArgument::str("MOVE"),
                    HostCallArgument::num(nothing.id), HostCallArgument::num(a.id),
                    HostCallArgument::num(b.id), HostCallArgument::num(c.id), HostCallArgument::num(d.id)}),
              -1);
    EXPECT_TRUE(messages_->has(msg584::kNoDragHere)) << messages_->dump();
  }
}

}  // namespace

// Cell content, the compute-class link, the whole-table settings and the model flags on an attached
// model (MLIB.SMALL shown whole: rows ACCOUNT Total/Sales/Costs, columns ORG × CUR), with a compute
// class of the test tree that answers _COMPUTE_ from a table.
#include <map>
#include <string>
#include <vector>

#include "grid_index.h"
#include "model_fixture.h"
#include "model_interface.h"
#include "model_internal.h"
#include "voqhost/method_arguments.h"

namespace model_test {
namespace {

using namespace voq::model;

// --- the test compute class ---

// What _COMPUTE_ answers for a cell, keyed by its value names joined with '/'.
struct Answer {
  double value = 0;
  std::string text;     // answered instead of a value when not empty
  int result = 0;       // non-zero: the computation fails
  bool nested = false;  // asks the model for the same cell's text first
};
// The table is a function-local static because compute() is a plain function that cannot reach the
// fixture. It outlives each test, so SetUp clears it together with the call count and the viewer
// list.
std::map<std::string, Answer>& answers() {
  static std::map<std::string, Answer> table;
  return table;
}
int& compute_calls() {
  static int calls = 0;
  return calls;
}
std::vector<double>& viewer_arguments() {
  static std::vector<double> seen;
  return seen;
}

// Stands in for a real compute class. It counts the call, notes the viewer argument, looks the
// cell up by its value names and hands back a value in argument 5 or a text in argument 6.
// Arguments are numbered from 1. The count rises before the arguments are checked, so the tests
// see every entry into the routine.
int compute(CallContext* c, HostObject* o, uintptr_t, uintptr_t) {
  ++compute_calls();
  voq::MethodArguments args(c, o, 6,
                            {voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber, voq::Arg::kNumber,
                             voq::Arg::kResult, voq::Arg::kResult});
  if (!args) return args.status();
  // Noted before the lookup, so a call for a cell without an answer leaves an entry too. An
  // argument without a number is noted as the missing value.
  viewer_arguments().push_back(args.number(4).value_or(host_missing_value()));
  const auto it = answers().find(value_names_key(static_cast<int32_t>(args.number(1).value_or(0))));
  // A cell without an entry succeeds with both results left untouched.
  if (it == answers().end()) return 0;
  const Answer& a = it->second;
  if (a.nested) {
    // The same cell again, from inside its own computation: the model refuses the cycle.
    HostObject* model = host_object_record(static_cast<int32_t>(args.number(3).value_or(0)));
    // One pointer serves both lists in turn: the row list gets 3, then the column list gets 1 and
    // 1. That addresses Costs, NORTH, EUR, so a nested answer is a cycle only when it is entered
    // under .Costs/NORTH/EUR.
    HostListRecord* list = nullptr;
    const int32_t row = host_list_create(&list, nullptr, 'L');
    host_list_insert_number(list, 3, -1);
    const int32_t column = host_list_create(&list, nullptr, 'L');
    host_list_insert_number(list, 1, -1);
    host_list_insert_number(list, 1, -1);
    std::vector<HostCallArgument> cell{HostCallArgument::num(row), HostCallArgument::num(column),
                                       HostCallArgument::str("")};
    // The inner call's status is not looked at. Its text becomes this computation's own text,
    // which lets the test read the inner refusal from the outer cell.
    host_call_method(model, "_GET_CELL_TEXT_", cell);
    args.set_text(6, cell[2].text);
    return 0;
  }
  if (!a.text.empty()) args.set_text(6, a.text);
  // The value is set even when there is a text, and the result code is returned last. An answer
  // with a non-zero result thus fails although its value has been delivered.
  args.set_number(5, a.value);
  return a.result;
}

constexpr const char* kTestComputeClass = "VOQ.TEST.TABLECOMPUTE";

class CellText : public ModelTest {
 protected:
  // Registration comes first so that the tests can bind the class by name. Showing every member
  // after the attach gives the positions used throughout: rows 1 to 3 are Total, Sales and Costs,
  // and a column is an ORG position followed by a CUR position.
  void SetUp() override {
    ModelTest::SetUp();
    ASSERT_EQ(register_compute_class<&compute>(kTestComputeClass), 0);
    answers().clear();
    compute_calls() = 0;
    viewer_arguments().clear();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    m_ = record();
    show_every_member(m_);
  }
  // Marks member `member` of ACCOUNT as a computed value (or a summary line).
  void mark(int32_t member, bool summary = false) {
    DimensionRecord& account = m_->dimensions[0];
    // References to the record's own fields, so the assignments below change the model itself. The
    // new one-element list takes the place of the field's earlier one, which leaves one marked
    // member per kind. Members count from 0 while row positions count from 1: mark(2) is Costs,
    // shown in row 3.
    int32_t*& list = summary ? account.summary : account.computed;
    int32_t& count = summary ? account.summary_count : account.computed_count;
    list = static_cast<int32_t*>(ymalloc(m_->pool, sizeof(int32_t), kYmZero));
    list[0] = member;
    count = 1;
  }
  // _GET_CELL_TEXT_ with the three results; the method's result in *status.
  std::vector<std::string> cell_text(const std::vector<double>& row, const std::vector<double>& column,
                                     int* status = nullptr) {
    HostListRecord* list = nullptr;
    const int32_t r = host_list_create(&list, nullptr, 'L');
    for (double v : row) host_list_insert_number(list, v, -1);
    const int32_t c = host_list_create(&list, nullptr, 'L');
    for (double v : column) host_list_insert_number(list, v, -1);
    // The three results are read back from entries 2 to 4 of the argument vector, after the two
    // list ids. Both lists belong to this helper and are deleted once the call has returned.
    Args a{num(r), num(c), out_text(), out_text(), out_text()};
    const int rc = call("_GET_CELL_TEXT_", a);
    if (status != nullptr) *status = rc;
    host_list_delete_by_id(r, 0, nullptr);
    host_list_delete_by_id(c, 0, nullptr);
    return {a[2].text, a[3].text, a[4].text};
  }
  // build_cell_text for a data cell: value, protection, row-side record.
  struct Built {
    int status;
    double value;
    int32_t protect;
    AttributeRecord row_side;
    std::string text;
  };
  // The vectors are taken by value because the request needs pointers to positions that can be
  // written. Calling build_cell_text directly gives the tests the number, protection and attribute
  // records that _GET_CELL_TEXT_ does not return.
  Built build(std::vector<int32_t> row, std::vector<int32_t> column) {
    Built b{};
    char buffer[200];
    char* text = buffer;
    // Goes in as the room in the buffer and comes back as the length of the text.
    int32_t length = 200;
    AttributeRecord column_side;
    // A value no test expects, so a call that leaves the number unset is noticed.
    b.value = -1;
    b.status = build_cell_text(m_, {.row_positions = row.data(),
                                    .row_count = static_cast<int32_t>(row.size()),
                                    .column_positions = column.data(),
                                    .column_count = static_cast<int32_t>(column.size()),
                                    .mode = 1,
                                    .text = &text,
                                    .text_length = &length,
                                    .value = &b.value,
                                    .row_side = &b.row_side,
                                    .column_side = &column_side,
                                    .is_protected = &b.protect});
    // The text is read through the pointer, whose address the routine was given, and not from the
    // buffer by name. After a failure the length is not used and the text stays empty.
    b.text.assign(text, static_cast<std::size_t>(b.status == 0 ? length : 0));
    return b;
  }
  ConsolidationModelRecord* m_ = nullptr;
};

TEST_F(CellText, EveryKindOfCell) {
  // Positions count from 1, and 0 on one side asks for a label of the other side. The row {2} with
  // the column {1, 1} is Sales, NORTH, EUR, while {0} with {1, 2} is the label USD below NORTH. A
  // shorter column list stops at an outer level, as {2} does for SOUTH. Negative positions ask for
  // dimension titles.
  static const struct {
    const char* what;
    std::vector<double> row, column;
    std::string text, label_name, bare;
    int status;
  } kCases[] = {
      {"stored value", {2}, {1, 1}, "100.00", " ", "100.00", 0},
      {"stored value, other column", {2}, {2, 2}, "7.50", " ", "7.50", 0},
      {"no stored value", {1}, {2, 1}, ".", " ", ".", 0},
      {"row label", {2}, {0}, ".Sales", "ACCOUNT", ".Sales", 0},
      {"column label, outer level", {0}, {2}, "SOUTH", "ORG", "SOUTH", 0},
      {"column label, inner level", {0}, {1, 2}, "USD", "CUR", "USD", 0},
      {"dimension title of a column level", {-1}, {-1}, "CUR", "CUR", "CUR", 0},
      {"dimension title by display position", {-1}, {-1, -1}, "ORG", "ORG", "ORG", 0},
      {"title past the displayed dimensions", {-1}, {-1, -3}, "", "", "", -1},
      {"corner of a table with both axes", {0}, {0}, "", "", "", -1},
      {"a position past the last sibling", {4}, {1, 1}, "", "", "", -1},
  };
  for (const auto& c : kCases) {
    MessageRecorder log;
    int status = 0;
    const auto texts = cell_text(c.row, c.column, &status);
    EXPECT_EQ(status, c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(texts, (std::vector<std::string>{c.text, c.label_name, c.bare})) << c.what;
    } else {
      EXPECT_TRUE(log.has(voq::msg146::kCellTextFailed)) << c.what << "\n" << log.dump();
    }
  }
}

TEST_F(CellText, LabelDecorationsOnlyInMode1) {
  DimensionRecord& account = m_->dimensions[0];
  // Set directly in the record, so no method runs and no tree is rebuilt. The indicator takes
  // three characters before the name: three blanks for Sales, or ">" and two blanks for a member
  // whose children are not shown.
  account.flags |= kDimNoFill | kDimIndicator;
  const auto texts = cell_text({2}, {0});
  EXPECT_EQ(texts[0], "   Sales") << "indicator, then the name without its fill character";
  EXPECT_EQ(texts[2], ".Sales") << "the bare text keeps both";
  account.chosen_count = 1;  // only Total: it has children that are not shown
  // The call above built the header trees from three chosen members. Changing chosen_count behind
  // the model's back leaves them stale, so they have to be dropped before the next text is asked
  // for.
  invalidate_header_trees(m_);
  EXPECT_EQ(cell_text({1}, {0})[0], ">  Total");
}

TEST_F(CellText, SpreadsheetHeadersAndCorners) {
  m_->flags |= kModelSpreadsheet;
  // Two ORG members with two CUR members each make four columns, so the positions 2 and 2 give (2
  // - 1) * 2 + 2 = 4, the letter D. One position more than the axis has dimensions asks for the
  // spreadsheet heading instead of a label.
  EXPECT_EQ(cell_text({0}, {2, 2, 1})[0], "D") << "the fourth column";
  EXPECT_EQ(cell_text({3, 1}, {0})[0], "3") << "the third row";
  EXPECT_EQ(cell_text({0}, {0})[0], "A") << "corner";
  char letters[8];
  char* text = letters;
  static const struct {
    int32_t leaf;
    const char* letters;
  } kLetters[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {702, "ZZ"}, {703, "AAA"}};
  // The letters of wide tables, through a one-dimension column axis of many members.
  for (const auto& l : kLetters) {
    HeaderNode node;
    node.leaf_number = l.leaf;
    // The node lives on the stack for one pass of the loop, so the record's pointer is set back to
    // null before the pass ends.
    m_->column_header_tree = &node;  // a single leaf standing for that column
    int32_t positions[] = {1, 1};
    int32_t length = 8;
    // With one row dimension this leaves one column dimension, so the two positions are its member
    // and the spreadsheet heading.
    m_->displayed_dimension_count = 2;
    ASSERT_EQ(build_cell_text(m_, {.column_positions = positions,
                                   .column_count = 2,
                                   .mode = 1,
                                   .text = &text,
                                   .text_length = &length}),
              0);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), l.letters) << l.leaf;
    m_->column_header_tree = nullptr;
  }
}

TEST_F(CellText, ValuesProtectionFormatMultiplierAndRanges) {
  // Cleared first so that the protection seen below comes from the setting under test and not from
  // the whole-table flag.
  m_->flags &= ~kModelProtectData;  // set by _INIT_
  Built b = build({2}, {1, 1});
  EXPECT_EQ(b.value, 100);
  EXPECT_EQ(b.protect, 0);
  m_->flags |= kModelProtectData;
  EXPECT_EQ(build({2}, {1, 1}).protect, 1);
  m_->flags &= ~kModelProtectData;

  // The multiplier and format stay in force to the end of this test. The stored 100 shows as 100 *
  // 0.001 = 0.100, while the number handed back stays 100, and that number is what the ranges
  // below are compared with.
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(0.001)}), 0);
  ASSERT_EQ(call("_SET_FORMAT_", {txt("F10.3")}), 0);
  b = build({2}, {1, 1});
  EXPECT_EQ(b.value, 100) << "the value before the multiplier";
  EXPECT_EQ(b.text, "0.100");
  EXPECT_TRUE(host_is_special(build({1}, {2, 1}).value)) << "missing stays missing";

  // One flat list carries two ranges, the second starting where MIN comes again: 50 to 150 in
  // green, then the missing value to 0 with a gray background. A missing MIN leaves the range open
  // downwards and takes in missing cells.
  const int32_t ranges = make_list({{"COLOR", "green"}});
  HostListRecord* r = host_list_record(ranges);
  host_list_insert_number(r, 50, -1, "MIN", 3);
  host_list_insert_number(r, 150, -1, "MAX", 3);
  host_list_insert_char(r, "gray", 4, -1, "BACKGROUND_COLOR", 16);
  host_list_insert_number(r, host_missing_value(), -1, "MIN", 3);
  host_list_insert_number(r, 0, -1, "MAX", 3);
  ASSERT_EQ(call("_SET_RANGE_", {num(ranges)}), 0);
  b = build({2}, {1, 1});
  EXPECT_EQ(std::string(b.row_side.foreground, static_cast<std::size_t>(b.row_side.foreground_length)),
            "green");
  b = build({1}, {2, 1});
  EXPECT_EQ(std::string(b.row_side.background, static_cast<std::size_t>(b.row_side.background_length)),
            "gray")
      << "a missing value falls into the range from the most negative double";
  // Ranges given as sublists, one range each (a script's item keeps one item of a name per list), and
  // a refused list that leaves them as they were.
  auto range = [](const char* color, double low, double high) {
    const int32_t id = make_list({{"COLOR", color}});
    host_list_insert_number(host_list_record(id), low, -1, "MIN", 3);
    host_list_insert_number(host_list_record(id), high, -1, "MAX", 3);
    return id;
  };
  // A cell outside the ranges may have no colour pointer, so null is turned into a word before a
  // string is made from pointer and length.
  auto foreground = [&](std::vector<int32_t> row, std::vector<int32_t> column) {
    const Built built = build(row, column);
    return built.row_side.foreground == nullptr
               ? std::string("none")
               : std::string(built.row_side.foreground,
                             static_cast<std::size_t>(built.row_side.foreground_length));
  };
  // This list replaces the ranges set before. The bounds are tried from both sides: 100 lies
  // between 99 and 1e6, and a missing value belongs to the range without a lower bound.
  const int32_t several = make_list({});
  host_list_insert_sublist(host_list_record(several), range("red", host_missing_value(), 0), -1, "LOW", 3);
  host_list_insert_sublist(host_list_record(several), range("blue", 99, 1e6), -1, "HIGH", 4);
  ASSERT_EQ(call("_SET_RANGE_", {num(several)}), 0);
  EXPECT_EQ(foreground({2}, {1, 1}), "blue") << "100 lies in the second range";
  EXPECT_EQ(foreground({1}, {2, 1}), "red") << "a missing value lies in the first";
  struct Refused {
    const char* why;
    int32_t list;
  };
  // Three ways to be refused: 0 to 200 and 100 to 300 share 100 to 200, a list mixes a range's own
  // item with a sublist, and a range has neither MIN nor MAX.
  const int32_t overlapping = make_list({});
  host_list_insert_sublist(host_list_record(overlapping), range("red", 0, 200), -1, "A", 1);
  host_list_insert_sublist(host_list_record(overlapping), range("blue", 100, 300), -1, "B", 1);
  const int32_t mixed = make_list({{"COLOR", "green"}});
  host_list_insert_sublist(host_list_record(mixed), range("blue", 99, 1e6), -1, "HIGH", 4);
  const int32_t unbounded = make_list({});
  host_list_insert_sublist(host_list_record(unbounded), make_list({{"COLOR", "red"}}), -1, "A", 1);
  for (const Refused& refused :
       {Refused{"overlapping", overlapping}, Refused{"mixed", mixed}, Refused{"without bounds", unbounded}}) {
    EXPECT_EQ(call("_SET_RANGE_", {num(refused.list)}), -1) << refused.why;
    // The cell still showing blue after each refusal means that the list is checked as a whole
    // before the old ranges are given up.
    EXPECT_EQ(foreground({2}, {1, 1}), "blue") << refused.why << ": the ranges before stay";
  }
  const int32_t kept = make_list({});
  ASSERT_EQ(call("_GET_RANGE_", {num(kept)}), 0);
  EXPECT_EQ(list_items(kept), (std::vector<std::string>{"LOW=<list>", "HIGH=<list>"}));

  // A level attribute reaches its cells.
  DimensionRecord* account = nullptr;
  // The method counts levels from 1, so level 2 is entry 1 of level_attributes. Sales stands one
  // level below Total and takes the setting, while Total stays unprotected.
  ASSERT_EQ(resolve_level_attributes("ACCOUNT", 7, 2, m_, &account, "_SET_LEVEL_PROTECT_"), 0);
  voq::AttributeTarget level =
      attribute_target(m_, model_, &account->level_attributes[1], voq::AttributeFamily::kLevel);
  ASSERT_EQ(voq::set_protection(level, "Y"), 0);
  EXPECT_EQ(build({2}, {1, 1}).protect, 1) << "Sales is at level 1";
  EXPECT_EQ(build({1}, {1, 1}).protect, 0);

  // The attribute methods reach the cells they cover: a partial cell address and a value.
  ASSERT_EQ(call("_SET_CELL_FORMAT_", {num(make_list({{"ACCOUNT", ".Sales"}})), txt("F8.1")}), 0);
  // The address names ACCOUNT only and so covers Sales in every column. The multiplier still
  // applies: 100 * 0.001 in F8.1 is 0.1, while Costs keeps the table's F10.3 and shows 0.040.
  EXPECT_EQ(build({2}, {1, 1}).text, "0.1");
  EXPECT_EQ(build({3}, {1, 1}).text, "0.040");
  ASSERT_EQ(call("_SET_DIM_PROTECT_", {txt("ACCOUNT"), txt("Total"), txt("Y")}), 0);
  EXPECT_EQ(build({1}, {1, 1}).protect, 1);
}

TEST_F(CellText, ComputedCellsAndSummaryLines) {
  mark(2);  // Costs
  // The keys are the cell's value names joined with '/', the fill character of the name included.
  // Without the dot the lookup would find nothing and the cell would stay missing.
  answers()[".Costs/NORTH/EUR"] = Answer{.value = 33, .text = {}};
  answers()[".Costs/SOUTH/EUR"] = {0, "n/a"};
  // Read before a class is bound, which shows that marking a member as computed hides its stored
  // value even when nothing can compute it.
  EXPECT_EQ(cell_text({3}, {1, 1})[0], ".") << "no compute class: missing";
  EXPECT_EQ(compute_calls(), 0);
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kTestComputeClass)}), 0);
  Built b = build({3}, {1, 1});
  EXPECT_EQ(b.text, "33.00");
  EXPECT_EQ(b.protect, 1);
  // The second request for the cell is answered from the cache, so the count stays at 1. The two
  // requests for the text cell below take it to 3, and the one after the reset to 4.
  EXPECT_EQ(build({3}, {1, 1}).value, 33);
  EXPECT_EQ(compute_calls(), 1) << "a value without a text is computed once";
  EXPECT_TRUE(host_is_special(viewer_arguments()[0])) << "no viewer: the missing value";

  b = build({3}, {2, 1});
  EXPECT_EQ(b.text, "n/a");
  EXPECT_NE(b.row_side.flags & voq::kAttributeComputedText, 0u);
  build({3}, {2, 1});
  EXPECT_EQ(compute_calls(), 3) << "a text is computed on every call";

  // Updating the viewers also empties the cache of computed values, so a cell asked for afterwards
  // goes to the compute class again.
  ASSERT_EQ(call("_UPDATE_VIEWERS_"), 0);
  build({3}, {1, 1});
  EXPECT_EQ(compute_calls(), 4) << "the cache reset computes again";

  // A text longer than the cell's 200 characters is cut to them.
  answers()[".Costs/SOUTH/USD"] = {0, std::string(250, 'x')};
  EXPECT_EQ(build({3}, {2, 2}).text, std::string(200, 'x'));

  mark(1, true);  // Sales as a summary line
  // Member 1 is shown in row 2, where 100 is stored. A summary line shows a blank in place of the
  // stored number.
  EXPECT_EQ(cell_text({2}, {1, 1})[0], " ");
}

TEST_F(CellText, ComputeLinkFailures) {
  mark(2);
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kTestComputeClass)}), 0);
  {
    // A cell that asks for itself: 583/129, as the inner text, and the stack back as it was.
    answers()[".Costs/NORTH/EUR"] = {0, "", 0, true};
    MessageRecorder log;
    // The outer build calls compute(), which asks the model for the same cell. The refusal comes
    // back as the inner text and is then cut to the cell's 200 characters like other computed
    // texts, hence the substr below.
    const Built b = build({3}, {1, 1});
    EXPECT_TRUE(log.has(voq::msg583::kComputeCycle)) << log.dump();
    EXPECT_EQ(b.text, ypmstr(voq::msg583::kComputeCycle).substr(0, 200));
    // The depth and the frame list must be back at their start after a refusal, otherwise later
    // computations would count as nested.
    EXPECT_EQ(m_->compute_depth, 0);
    EXPECT_EQ(m_->compute_frames, nullptr);
  }
  {
    // Nesting past 25 is refused with the insert 25.
    MessageRecorder log;
    // The depth is set by hand to stand at the limit, so no 25 cells have to call one another. It
    // is put back to 0 below because the next block needs a computation that really runs.
    m_->compute_depth = 25;
    // The lookup item was left behind by the build in the block above, so this block relies on
    // running after it.
    ComputedCellRecord* cell = static_cast<ComputedCellRecord*>(m_->lookup_item);
    EXPECT_TRUE(host_is_special(run_compute_class(m_, nullptr, nullptr, nullptr, nullptr, cell)));
    const HostMessage* m = log.find(voq::msg583::kComputeTooDeep);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts, (std::vector<std::string>{"25"}));
    m_->compute_depth = 0;
  }
  {
    // A failed _COMPUTE_ sets NORUNVQM; from then on nothing is computed, no object is made.
    answers()[".Costs/SOUTH/USD"] = {5, "", -1};
    MessageRecorder log;
    // The answer holds the value 5 but returns -1, and the result code decides: the computation
    // counts as failed and switches computing off for the model.
    build({3}, {2, 2});
    EXPECT_TRUE(log.has(voq::msg583::kComputeFailed));
    EXPECT_NE(m_->flags & kModelNoRunVqm, 0u);
    const int calls = compute_calls();
    // With the objects dropped, a further computation would first have to make a new one.
    // NORTH/USD has an answer ready, so its missing value, the unchanged call count and the object
    // id of 0 together show that the flag stops the work before that.
    drop_compute_objects(m_, nullptr);
    answers()[".Costs/NORTH/USD"] = Answer{.value = 8, .text = {}};
    EXPECT_TRUE(host_is_special(build({3}, {1, 2}).value));
    EXPECT_EQ(compute_calls(), calls);
    EXPECT_EQ(m_->compute_object_ids[0], 0);
  }
}

// The compute class reaches the module's own routines through the dispatcher.
TEST_F(CellText, PrivateInterfaceOfTheModule) {
  // The count of interface words guards the table that the calls below index into. Each word comes
  // back untyped and is cast to the routine's own signature, so a changed order or signature would
  // not be noticed by the compiler.
  ASSERT_EQ(host_interface_word_count(kModelInterfaceId), kModelInterfaceCount);
  auto on_computed =
      reinterpret_cast<CellTestFn>(host_dispatch(kModelInterfaceId, kModelCellOnComputedValue));
  auto record_of = reinterpret_cast<RecordOfFn>(host_dispatch(kModelInterfaceId, kModelRecordOf));
  auto routine = reinterpret_cast<MethodRoutineFn>(host_dispatch(kModelInterfaceId, kModelMethodRoutine));
  ASSERT_NE(on_computed, nullptr);
  EXPECT_EQ(record_of(model_), m_);
  EXPECT_NE(routine("_GET_CELL_TEXT_"), nullptr);
  EXPECT_EQ(routine("_NO_SUCH_METHOD_"), nullptr);
  mark(2);
  ASSERT_EQ(build({3}, {1, 1}).status, 0);
  // The model refills one lookup item for each cell, so the same pointer describes Costs after the
  // first build and Sales after the second. The routine's answer changes from 1 to 0 without the
  // pointer being fetched again.
  const auto* cell = static_cast<const ComputedCellRecord*>(m_->lookup_item);
  EXPECT_EQ(on_computed(cell, m_), 1);
  ASSERT_EQ(build({2}, {1, 1}).status, 0);
  EXPECT_EQ(on_computed(cell, m_), 0);
}

TEST_F(CellText, ComputeClassBinding) {
  Args get{out_text()};
  ASSERT_EQ(call("_GET_COMPUTE_CLASS_", get), 0);
  EXPECT_EQ(get[0].text, "") << "no item: the result stays unset";
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt(kTestComputeClass)}), 0);
  // The pointer is kept to show that a failed load leaves this very class bound, and that the name
  // read back is still its name.
  HostClass* bound = m_->compute_class;
  ASSERT_NE(bound, nullptr);
  MessageRecorder log;
  EXPECT_EQ(call("_SET_COMPUTE_CLASS_", {txt("VOQ.NO.SUCH.CLASS")}), -1);
  EXPECT_TRUE(log.has(voq::msg583::kComputeClassNotLoaded));
  EXPECT_EQ(m_->compute_class, bound) << "a failed load leaves the bound class";
  ASSERT_EQ(call("_GET_COMPUTE_CLASS_", get), 0);
  EXPECT_EQ(get[0].text, kTestComputeClass);
  ASSERT_EQ(call("_SET_COMPUTE_CLASS_", {txt("")}), 0);
  EXPECT_EQ(m_->compute_class, nullptr);
}

TEST_F(CellText, WholeTableSettingsRoundTripAndNotify) {
  const int32_t viewer = host_viewer_create();
  // The viewer is entered in the record by hand, with the list taken from the model's pool. The
  // object logs the calls it gets, so notices can be counted without a real viewer.
  m_->viewer_ids = static_cast<int32_t*>(ymalloc(m_->pool, sizeof(int32_t), kYmZero));
  m_->viewer_ids[0] = viewer;
  m_->viewer_count = 1;
  auto updates = [&] {
    int n = 0;
    // Only _UPDATE_ calls are counted; each comparison adds 1 or 0.
    for (const HostViewerCall& c : host_viewer_calls(viewer)) n += c.method == "_UPDATE_";
    return n;
  };
  Args format{out_text()};
  ASSERT_EQ(call("_SET_FORMAT_", {txt("comma12.1")}), 0);
  ASSERT_EQ(call("_GET_FORMAT_", format), 0);
  EXPECT_EQ(format[0].text, "COMMA12.1");
  // The item keeps the text as the caller wrote it, while the getter answers in upper case from
  // the record.
  EXPECT_EQ(item_text("FORMAT"), "comma12.1");
  ASSERT_EQ(call("_SET_FORMAT_", {txt("F.2")}), 0);
  ASSERT_EQ(call("_GET_FORMAT_", format), 0);
  EXPECT_EQ(format[0].text, "F.2") << "no width: the default width, read back without one";
  ASSERT_EQ(call("_SET_FORMAT_", {txt("  ")}), 0);
  ASSERT_EQ(call("_GET_FORMAT_", format), 0);
  EXPECT_EQ(format[0].text, " ");
  // A blank format puts the width at 32 and the decimals at 2, the values the record holds when no
  // format is given.
  EXPECT_EQ(m_->format_width, 32);
  EXPECT_EQ(m_->format_decimals, 2);

  Args multiplier{out_number()};
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(host_missing_value())}), 0);
  ASSERT_EQ(call("_GET_MULTIPLIER_", multiplier), 0);
  EXPECT_TRUE(host_is_special(multiplier[0].number));
  // No argument: the multiplier 1, in the record and in the MULTIPLIER item.
  ASSERT_EQ(call("_SET_MULTIPLIER_", {}), 0);
  ASSERT_EQ(call("_GET_MULTIPLIER_", multiplier), 0);
  EXPECT_EQ(multiplier[0].number, 1.0);
  double item = 0;
  host_list_get_named_number(model_, "MULTIPLIER", 10, 1, 1, &item);
  EXPECT_EQ(item, 1.0);
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(host_missing_value())}), 0);
  // One notice for each setting so far: three formats (comma12.1, F.2 and the blank one) and three
  // multipliers (missing, none and missing again).
  EXPECT_EQ(updates(), 6);

  const int32_t empty = make_list({});
  ASSERT_EQ(call("_SET_RANGE_", {num(empty)}), 0);
  // The list starts with an item of its own, which must be gone afterwards: the getter empties the
  // result list before filling it.
  const int32_t result = make_list({{"X", "y"}});
  ASSERT_EQ(call("_GET_RANGE_", {num(result)}), 0);
  EXPECT_TRUE(list_items(result).empty());

  m_->flags |= kModelNoUpdate | kModelTemplateNew;
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1000)}), 0);
  // The empty range list raised the count from 6 to 7. The multiplier set under NOUPDATE adds
  // nothing, and it does not mark the new template as changed either.
  EXPECT_EQ(updates(), 7) << "NOUPDATE: no notice";
  EXPECT_EQ(m_->flags & kModelTemplateChanged, 0u);
  m_->flags &= ~kModelNoUpdate;
  // The value is the same 1000 as before, yet the template is marked as changed: the setter marks
  // it for the call, not for a difference.
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1000)}), 0);
  EXPECT_NE(m_->flags & kModelTemplateChanged, 0u);
  // The viewer leaves the model's list before its object ends, so the model does not keep the id
  // of an ended object.
  m_->viewer_count = 0;
  host_object_terminate(host_object_record(viewer));
}

// A multiplier of 0 is refused (583/1007) and changes nothing; a saved definition that holds one
// (from before it was refused) replays without it, as no multiplier.
TEST_F(CellText, AZeroMultiplierIsRefusedAndChangesNothing) {
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(1000)}), 0);
  // Both signs are tried, since -0.0 compares equal to 0.0 but has other bits. Each refusal must
  // leave the record and the MULTIPLIER item at 1000, because the getter reads one and a saved
  // definition takes the other.
  for (const double zero : {0.0, -0.0}) {
    MessageRecorder log;
    EXPECT_EQ(call("_SET_MULTIPLIER_", {num(zero)}), -1);
    EXPECT_TRUE(log.has(voq::msg583::kMultiplierZero)) << log.dump();
    Args multiplier{out_number()};
    ASSERT_EQ(call("_GET_MULTIPLIER_", multiplier), 0);
    EXPECT_EQ(multiplier[0].number, 1000);
    double item = 0;
    ASSERT_EQ(host_list_get_named_number(model_, "MULTIPLIER", 10, 1, 1, &item), 0);
    EXPECT_EQ(item, 1000);
  }
  // The zero is written straight into a copy of the model's list, since the method would refuse
  // it. The copy takes the sublists along and is deleted with them at the end.
  const int32_t definition = host_list_copy(model_, kListWithSublists, 0, nullptr);
  host_list_set_named_number(host_list_record(definition), 0, "MULTIPLIER", 10);
  // Started after the refusals above, so it hears the replay alone. The new model reads back 1 and
  // not 1000, which shows that the zero was dropped and nothing was carried over from the first
  // model.
  MessageRecorder log;
  HostObject* fresh = make_model();
  ASSERT_EQ(call("_RESTORE_ATTRIBUTES_", {num(definition)}, fresh), 0);
  EXPECT_FALSE(log.has(voq::msg583::kMultiplierZero)) << log.dump();
  Args multiplier{out_number()};
  ASSERT_EQ(call("_GET_MULTIPLIER_", multiplier, fresh), 0);
  EXPECT_EQ(multiplier[0].number, 1);
  host_list_delete_by_id(definition, kListWithSublists, nullptr);
}

TEST_F(CellText, FlagMethods) {
  Args text{out_text()};
  ASSERT_EQ(call("_GET_MODEL_ATTRIBUTES_", text), 0);
  EXPECT_EQ(text[0].text, "NOSPREADSHEET RUNVQM");
  // The cases build on one another: each call changes the words it names and leaves the rest.
  // "norunvqm" therefore keeps SPREADSHEET and HIDEMULT from the case before, and the refused last
  // case shows the state of the fourth. HIDEMULT is listed only while it is on.
  static const struct {
    const char* words;
    int status;
    const char* attributes;
  } kCases[] = {
      {"hidemult spreadsheet", 0, "SPREADSHEET RUNVQM HIDEMULT"},
      {"norunvqm", 0, "SPREADSHEET NORUNVQM HIDEMULT"},
      {"nohidemult", 0, "SPREADSHEET NORUNVQM"},
      {"NOSPREADSHEET RUNVQM", 0, "NOSPREADSHEET RUNVQM"},
      {"nothing known", -1, "NOSPREADSHEET RUNVQM"},
  };
  for (const auto& c : kCases) {
    MessageRecorder log;
    EXPECT_EQ(call("_SET_MODEL_ATTRIBUTES_", {txt(c.words)}), c.status) << c.words;
    ASSERT_EQ(call("_GET_MODEL_ATTRIBUTES_", text), 0);
    EXPECT_EQ(text[0].text, c.attributes) << c.words;
    EXPECT_EQ(log.has(voq::msg583::kBadModeOrOption), c.status != 0) << c.words;
  }
  EXPECT_EQ(item_text("ATTRIBUTES"), "NOSPREADSHEET RUNVQM");

  Args number{out_number()};
  // Both bits follow one pattern of method names, so one loop covers them. Just 0 and 1 are
  // accepted; the refused 2 comes between them to show that a later valid call still works.
  for (const char* bit : {"TEMPLATE_NEW", "TEMPLATE_CHANGED"}) {
    const std::string set = std::string("_SET_") + bit + "_";
    const std::string get = std::string("_GET_") + bit + "_";
    ASSERT_EQ(call(set.c_str(), {num(1)}), 0);
    ASSERT_EQ(call(get.c_str(), number), 0);
    EXPECT_EQ(number[0].number, 1);
    MessageRecorder log;
    EXPECT_EQ(call(set.c_str(), {num(2)}), -1);
    EXPECT_TRUE(log.has(voq::msg583::kBadModeOrOption));
    ASSERT_EQ(call(set.c_str(), {num(0)}), 0);
    ASSERT_EQ(call(get.c_str(), number), 0);
    EXPECT_EQ(number[0].number, 0);
  }

  Args flag{txt("noupdate"), out_number()};
  ASSERT_EQ(call("_SET_FLAG_", {txt("noupdate"), num(1)}), 0);
  ASSERT_EQ(call("_GET_FLAG_", flag), 0);
  EXPECT_EQ(flag[1].number, 1);
  // The trees have to exist before the refresh, otherwise the pointer compared below would be null
  // and prove nothing.
  ASSERT_EQ(ensure_header_trees(m_, nullptr), 0);
  HeaderNode* tree = m_->row_header_tree;
  refresh_table_layout(m_, model_, nullptr);
  EXPECT_EQ(m_->row_header_tree, tree) << "NOUPDATE: the refresh keeps the trees";
  EXPECT_EQ(call("_SET_FLAG_", {txt("NOUPDATEX"), num(2)}), 0) << "another number changes nothing";
  ASSERT_EQ(call("_GET_FLAG_", flag), 0);
  EXPECT_EQ(flag[1].number, 1);
  MessageRecorder log;
  // A name longer than NOUPDATE was accepted above, while this shorter one is refused: the whole
  // word must be there, and what follows it is not looked at.
  EXPECT_EQ(call("_SET_FLAG_", {txt("NOUPD"), num(1)}), -1);
  EXPECT_TRUE(log.has(voq::msg583::kBadModeOrOption));
  ASSERT_EQ(call("_SET_FLAG_", {txt("NOUPDATE"), num(0)}), 0);
  EXPECT_EQ(m_->row_header_tree, nullptr) << "clearing NOUPDATE refreshes";
}

// On the example's consolidated FDB: labels and cells of the default layout (rows ACCOUNT, columns
// ORG) agree with _GET_VALUES_ of the same cell.
TEST_F(ModelTest, ExampleConsolidatedCells) {
  // Runs on the plain ModelTest fixture, so members keep the default layout of the attach and each
  // axis has one dimension. A single position per list is enough here.
  ledger_fdbs();
  ASSERT_EQ(attach("MLIB.CONSOL"), 0);
  auto text = [&](double row, double column) {
    const int32_t r = make_list({});
    host_list_insert_number(host_list_record(r), row, -1);
    const int32_t c = make_list({});
    host_list_insert_number(host_list_record(c), column, -1);
    Args a{num(r), num(c), out_text(), out_text()};
    EXPECT_EQ(call("_GET_CELL_TEXT_", a), 0);
    return std::pair{a[2].text, a[3].text};
  };
  // A 0 on the other side asks for the label, so the second text is the dimension's name. These
  // are the members' display labels, while the address below uses their stored values.
  EXPECT_EQ(text(1, 0), (std::pair<std::string, std::string>{"Net income", "ACCOUNT"}));
  EXPECT_EQ(text(0, 1), (std::pair<std::string, std::string>{"Voq Group", "ORG"}));
  ASSERT_EQ(call("_SET_MULTIPLIER_", {num(0.001)}), 0);
  ASSERT_EQ(call("_SET_FORMAT_", {txt("F12.3")}), 0);
  // PERIOD and CURRENCY stand on no axis, so they are named here with the members the table is
  // held at. With other members the two numbers would belong to different cells.
  const int32_t cell =
      make_list({{"ACCOUNT", "NET_INCOME"}, {"ORG", "GROUP"}, {"PERIOD", "2025-H1"}, {"CURRENCY", "EUR"}});
  Args values{num(cell), out_number()};
  ASSERT_EQ(call("_GET_VALUES_", values), 0);
  char expected[32];
  // _GET_VALUES_ answers the stored number without the multiplier, so the test divides by 1000
  // itself and writes the three decimals of F12.3.
  std::snprintf(expected, sizeof expected, "%.3f", values[1].number / 1000);
  EXPECT_EQ(text(1, 1).first, expected);
}

}  // namespace
}  // namespace model_test

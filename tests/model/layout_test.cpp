// The dimension layout methods: expansion and collapse, subsets and displayed values, navigation,
// computed values and summary lines, rows, columns and precedence, display status and settings,
// types and renames. On a small FDB, on a generated ragged hierarchy of five levels (navigation
// answers compared with a walk of the parent links it was generated from) and on the example FDB.
#include <algorithm>
#include <functional>

#include "dimension_layout.h"
#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

using voq::model::computed_cell_size;
using voq::model::ComputedCellRecord;
using voq::model::DimensionRecord;
namespace msg146 = voq::msg146;
namespace msg583 = voq::msg583;

// A ragged hierarchy of five levels, generated deterministically as parent links; stored order is
// its pre-order.
struct Tree {
  // Parallel vectors indexed by member number. A root has parent -1 and level 0, and a parent's
  // number is smaller than its children's because add appends.
  std::vector<int> parent, level;
  std::vector<std::string> label;  // long labels: one fill character per level
  // p is -1 for a root or the number of a member already added, since its level is read here.
  int add(int p) {
    const int id = static_cast<int>(parent.size());
    parent.push_back(p);
    level.push_back(p < 0 ? 0 : level[p] + 1);
    // The label carries one dot for each level, so it agrees with the level stored beside it, and
    // the number makes it unique. Member 5 under a level 1 parent becomes "..N5".
    label.push_back(std::string(static_cast<std::size_t>(level.back()), '.') + "N" + std::to_string(id));
    return id;
  }
  // Works depth first: the whole subtree of one child is added before the next child, which makes
  // member numbers the pre-order. The seed is passed by reference so that all branches draw from
  // one sequence, and changing the order of the calls would give another tree.
  void grow(int p, unsigned& seed, int depth) {
    seed = seed * 1103515245u + 12345u;
    // Uses the upper half of the seed because the low bits of such a generator repeat quickly. A
    // root gets 0 to 3 children, lower members 0 to 2, and members at depth 4 none. From seed 7
    // the first value is 3429651764, its upper half is 52332, and 52332 % 4 is 0, so N0 is a root
    // without children.
    const int children = depth >= 4 ? 0 : static_cast<int>((seed >> 16) % (depth == 0 ? 4 : 3));
    for (int c = 0; c < children; ++c) grow(add(p), seed, depth + 1);
  }
  static Tree make() {
    Tree t;
    unsigned seed = 7;
    for (int r = 0; r < 3; ++r) t.grow(t.add(-1), seed, 0);
    // One chain down to level 4, so the tree is five levels deep whatever the seed gives.
    int p = t.add(-1);
    // Each round hangs the new member under the one before it, giving levels 1, 2, 3 and 4 below
    // the root just added.
    for (int k = 0; k < 4; ++k) p = t.add(p);
    return t;
  }
  int size() const { return static_cast<int>(parent.size()); }
  // Strict: the walk starts at the parent of m, so no member is under itself. It ends because
  // every parent link leads to a smaller number and finally to -1.
  bool under(int m, int v) const {
    for (int p = parent[m]; p >= 0; p = parent[p])
      if (p == v) return true;
    return false;
  }
  bool has_children(int m) const { return std::find(parent.begin(), parent.end(), m) != parent.end(); }
  // Climbs from m to level l. A member already at or above that level is returned unchanged, so
  // callers ask only for levels no deeper than m.
  int ancestor_at(int m, int l) const {
    while (m >= 0 && level[m] > l) m = parent[m];
    return m;
  }
};

// Each test starts attached to MLIB.SMALL, whose dimensions are ACCOUNT, ORG and CUR at indexes 0,
// 1 and 2. Tests that need a deeper hierarchy attach MLIB.TREE over it through tree_fdb.
class Layout : public ModelTest {
 protected:
  // The base class goes first because writing the FDB and attaching it rely on what it prepares.
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
  }
  // Points into the current record. After another attach it has to be fetched again, as the tests
  // that attach a second time do.
  DimensionRecord* dim(int i) { return &record()->dimensions[i]; }
  // The displayed members' value names.
  std::vector<std::string> shown(int i) {
    // Reads through value_names, so the result follows the names in use: long labels by default,
    // IDs once the display status says ID. The order is that of chosen, repeats included.
    std::vector<std::string> names;
    const DimensionRecord* d = dim(i);
    for (int32_t p = 0; p < d->chosen_count; ++p)
      names.emplace_back(voq::model::member_name(d->value_names, d->chosen[p]));
    return names;
  }
  // MLIB.TREE: ACC (the given labels and levels, IDs I0, I1, ...) and PER (two members).
  void tree_fdb(const std::vector<std::string>& labels, const std::vector<int>& levels) {
    // The IDs follow the stored order, I0 for the first label. The label width is 12, the value
    // the leaves call later reports, and one cell is enough because these tests look at the layout
    // and not at the data.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < labels.size(); ++i) ids.push_back("I" + std::to_string(i));
    consobj_test::write_fdb_with_cells(
        "MLIB", "TREE", {{"ACC", labels, 12, 'A', levels, {}, ids}, {"PER", {"JAN", "FEB"}, 8, 'P'}},
        {{{0, 0}, 1.0}}, 2);
    ASSERT_EQ(attach("MLIB.TREE"), 0);
  }
  // Registers one recording viewer straight in the record, replacing the list of viewers. Tests
  // create it just before the calls they want to observe, so that earlier setup does not show up
  // in its record.
  int32_t viewer() {
    ConsolidationModelRecord* m = record();
    const int32_t id = host_viewer_create();
    m->viewer_ids = static_cast<int32_t*>(ymalloc(m->pool, sizeof(int32_t)));
    m->viewer_ids[0] = id;
    m->viewer_count = 1;
    return id;
  }
  // Keeps the order of the calls, which lets a test check that a message precedes the update.
  std::vector<std::string> viewer_methods(int32_t id) {
    std::vector<std::string> methods;
    for (const HostViewerCall& c : host_viewer_calls(id)) methods.push_back(c.method);
    return methods;
  }
  void TearDown() override {
    // The viewer list was planted in the record by hand, so it is emptied before the base class
    // takes the model down.
    if (ConsolidationModelRecord* m = record()) m->viewer_count = 0;
    ModelTest::TearDown();
  }
};

using Names = std::vector<std::string>;

TEST_F(Layout, ExpandAndCollapseTable) {
  // P{c1{g1}, c2}, Q{d1}
  tree_fdb({"P", ".c1", "..g1", ".c2", "Q", ".d1"}, {0, 1, 2, 1, 0, 1});
  // The rows run on one model, each starting from the display the row before left. Levels in the
  // calls count from 1: level L reaches the members whose stored level is below L.
  struct Step {
    const char* method;
    double level;
    const char* value;  // null: the whole dimension
    const char* status;
    Names after;
  };
  // With a value, only its own branch changes. Collapsing .c1 to level 2, its own level, hides
  // ..g1 but leaves .d1 under Q showing. Expanding Q to level 1 after level 2 keeps .d1, because
  // an expansion adds members and hides none.
  const Step steps[] = {
      {"_EXPAND_LEVEL_", 2, "P", nullptr, {"P", ".c1", ".c2", "Q"}},
      {"_EXPAND_LEVEL_", 3, nullptr, nullptr, {"P", ".c1", "..g1", ".c2", "Q", ".d1"}},
      {"_COLLAPSE_LEVEL_", 2, ".c1", nullptr, {"P", ".c1", ".c2", "Q", ".d1"}},
      {"_COLLAPSE_LEVEL_", 1, nullptr, nullptr, {"P", "Q"}},
      {"_EXPAND_LEVEL_", 2, "Q", nullptr, {"P", "Q", ".d1"}},
      {"_EXPAND_LEVEL_", 1, "Q", nullptr, {"P", "Q", ".d1"}},
      // Children above their parents.
      {"_COLLAPSE_LEVEL_", 1, nullptr, "EXPABOVE", {"P", "Q"}},
      {"_EXPAND_LEVEL_", 3, "P", nullptr, {"..g1", ".c1", ".c2", "P", "Q"}},
      {"_COLLAPSE_LEVEL_", 2, ".c1", nullptr, {".c1", ".c2", "P", "Q"}},
      {"_COLLAPSE_LEVEL_", 1, "P", nullptr, {"P", "Q"}},
      {"_EXPAND_LEVEL_", 2, nullptr, nullptr, {".c1", ".c2", "P", ".d1", "Q"}},
  };
  for (const Step& s : steps) {
    // A status stays in force for the rows that follow, so every row from EXPABOVE on expects
    // children before their parent.
    if (s.status) {
      ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACC"), txt(s.status)}), 0);
    }
    Args a{txt("ACC"), num(s.level)};
    if (s.value) a.push_back(txt(s.value));
    ASSERT_EQ(call(s.method, a), 0) << s.method << " " << s.level;
    EXPECT_EQ(shown(0), s.after) << s.method << " " << s.level << " " << (s.value ? s.value : "");
  }
  // The attribute list has to follow the display too: the last row shows five members.
  EXPECT_EQ(list_items(item_list("DISPLAYED_VALUES", host_list_record(dim(0)->attribute_list_id))).size(),
            5u);
}

TEST_F(Layout, ExpansionChecksChangeNothing) {
  // Three levels, so 1 to 3 are valid and both 0 and 4 fall outside. Only P and Q show after
  // attaching, which is why .c1, a stored member that is not displayed, is refused as a value.
  tree_fdb({"P", ".c1", "..g1", ".c2", "Q"}, {0, 1, 2, 1, 0});
  struct Case {
    Args args;
    voq::MessageId message;
  };
  const double missing = host_missing_value();
  const Case cases[] = {
      {{txt("ACC"), num(2.5)}, msg583::kLevelNotInteger},
      {{txt("ACC"), num(0)}, msg583::kLevelOutOfRange},
      {{txt("ACC"), num(4)}, msg583::kLevelOutOfRange},
      {{txt("ACC"), num(missing)}, msg583::kLevelMissing},
      {{txt("ACC"), num(2), txt(".c1")}, msg146::kNotAValue},
      {{txt("NOPE"), num(2)}, msg146::kNotADimension},
  };
  for (const Case& c : cases) {
    for (const char* method : {"_EXPAND_LEVEL_", "_COLLAPSE_LEVEL_"}) {
      // A new recorder for each call, so that the message of the expansion cannot stand in for the
      // one the collapse has to give.
      MessageRecorder log;
      // Copied because the cases are const, while call writes output arguments back into the list
      // it gets.
      Args a = c.args;
      EXPECT_EQ(call(method, a), -1) << method;
      EXPECT_TRUE(log.has(c.message)) << method << log.dump();
      EXPECT_EQ(shown(0), (Names{"P", "Q"}));
    }
  }
  // A computed value is neither expanded nor collapsed, and nothing is re-displayed.
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACC"), txt("Ratio"), txt(""), txt("R")}), 0);
  // Created after the computed value was added, so its record covers just the two calls below.
  const int32_t v = viewer();
  EXPECT_EQ(call("_EXPAND_LEVEL_", {txt("ACC"), num(3), txt("Ratio")}), 0);
  EXPECT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACC"), num(1), txt("Ratio")}), 0);
  EXPECT_TRUE(host_viewer_calls(v).empty());
  EXPECT_EQ(shown(0), (Names{"P", "Q", "Ratio"}));
}

TEST_F(Layout, DeepHierarchyExpandsAndNavigatesLikeItsParentLinks) {
  // The parent links are the reference: every expected answer below comes from walking them and
  // not from the model.
  const Tree t = Tree::make();
  tree_fdb(t.label, t.level);
  DimensionRecord* d = dim(0);
  const int n = t.size();
  // Expanding every level in turn, then collapsing again, walks the levels of the parent links.
  for (int L = 1; L <= 5; ++L) {
    // Display level L holds stored levels 0 to L - 1. The five rounds each add one level, and the
    // comparison also checks that the new members land at their stored places among the old ones.
    ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACC"), num(L)}), 0);
    Names expected;
    for (int m = 0; m < n; ++m)
      if (t.level[m] < L) expected.push_back(t.label[m]);
    EXPECT_EQ(shown(0), expected) << L;
  }
  // Going back down, the number of displayed members is enough to show that a whole level
  // disappeared.
  for (int L = 4; L >= 1; --L) {
    ASSERT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACC"), num(L)}), 0);
    EXPECT_EQ(d->chosen_count, std::count_if(t.level.begin(), t.level.end(), [&](int l) { return l < L; }));
  }
  // The deepest stored level is 4, so 5 is the highest level accepted and 6 fails.
  EXPECT_EQ(call("_EXPAND_LEVEL_", {txt("ACC"), num(6)}), -1) << "deepest level + 1 is the limit";

  // The same two lists take the answers of all the calls below. The exact comparisons therefore
  // also check that a call replaces what a list held before.
  const int32_t list = make_list({});
  const int32_t after = make_list({});
  // Returns the picked labels in stored order, so the comparisons check order as well as content.
  // Ancestors, for example, are expected from the root downwards, because a parent has a smaller
  // number than its child.
  auto names = [&](const std::function<bool(int)>& pick) {
    Names out;
    for (int m = 0; m < n; ++m)
      if (pick(m)) out.push_back(t.label[m]);
    return out;
  };
  for (int v = 0; v < n; ++v) {
    const std::string& value = t.label[v];
    // Only the roots are displayed at this point, so these calls must answer from the hierarchy
    // and accept members that are hidden.
    ASSERT_EQ(call("_GET_DIM_VALUE_DESCENDANTS_", {txt("ACC"), txt(value), num(list)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return t.under(m, v); })) << value;
    ASSERT_EQ(call("_GET_DIM_VALUE_LEAVES_", {txt("ACC"), txt(value), num(list)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return t.under(m, v) && !t.has_children(m); })) << value;
    ASSERT_EQ(call("_GET_DIM_VALUE_ANCESTORS_", {txt("ACC"), txt(value), num(list)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return t.under(v, m); })) << value;
    // Siblings come in two lists, those stored before the value and those after it, and the value
    // itself is in neither. Roots share the parent -1 and so are siblings of one another.
    ASSERT_EQ(call("_GET_DIM_VALUE_SIBLINGS_", {txt("ACC"), txt(value), num(list), num(after)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return m < v && t.parent[m] == t.parent[v]; })) << value;
    EXPECT_EQ(list_items(after), names([&](int m) { return m > v && t.parent[m] == t.parent[v]; })) << value;
    // Every third member is enough as the second value; it still includes pairs where both are the
    // same or one lies above the other.
    for (int w = 0; w < n; w += 3) {
      // The common ancestor has to lie strictly above both values, so the search starts one level
      // above the higher of the two. For a value paired with itself that is its parent. With a
      // root in the pair k is 0, the loop does not run and no ancestor is expected.
      const int k = std::min(t.level[v], t.level[w]);
      int expected = -1;
      for (int l = k - 1; l >= 0 && expected < 0; --l)
        if (t.ancestor_at(v, l) == t.ancestor_at(w, l)) expected = t.ancestor_at(v, l);
      // With a second value and an output text the method answers one name, the nearest common
      // ancestor, in argument 4.
      Args a{txt("ACC"), txt(value), num(list), txt(t.label[w]), out_text()};
      const int rc = call("_GET_DIM_VALUE_ANCESTORS_", a);
      // Having no common ancestor is reported as a failure and not as an empty name.
      if (expected < 0) {
        EXPECT_EQ(rc, -1) << value << " " << t.label[w];
      } else {
        ASSERT_EQ(rc, 0) << value << " " << t.label[w];
        // The name comes back padded with blanks to the width of the name table, hence the strip
        // before it is compared.
        EXPECT_EQ(a[4].text.size(), static_cast<std::size_t>(d->value_names.width));
        EXPECT_EQ(voq::model::strip(a[4].text), t.label[expected]);
      }
    }
  }
  // An empty value asks for the leaves of the whole dimension, and the fourth argument receives
  // the width of the names.
  Args width{txt("ACC"), txt(""), num(list), out_number()};
  ASSERT_EQ(call("_GET_DIM_VALUE_LEAVES_", width), 0);
  EXPECT_EQ(list_items(list), names([&](int m) { return !t.has_children(m); }));
  EXPECT_EQ(width[3].number, 12);
  // N0 and N1 are both roots, since N0 got no children, and so have no common ancestor.
  EXPECT_EQ(call("_GET_DIM_VALUE_ANCESTORS_", {txt("ACC"), txt("N0"), num(list), txt("N1")}), -1);
  MessageRecorder log;
  EXPECT_EQ(call("_GET_DIM_VALUE_LEAVES_", {txt("ACC"), txt("nothing"), num(list)}), -1);
  EXPECT_TRUE(log.has(msg146::kNotAValue));
}

TEST_F(Layout, StepPagesThroughTheMembers) {
  // CUR shows one member (EUR) and stands on no axis.
  const int32_t v = viewer();
  struct Step {
    int step;
    const char* now;
    bool first, last;
  };
  // A step past either end stops at that end: 5 from USD stays on USD, and -7 from EUR stays on
  // EUR.
  const Step steps[] = {
      {1, "USD", false, true}, {5, "USD", false, true}, {-1, "EUR", true, false}, {-7, "EUR", true, false}};
  for (const Step& s : steps) {
    // Cleared before each step so that the record holds only the calls of this one.
    host_viewer_clear(v);
    ASSERT_EQ(call("_STEP_DIM_VALUE_", {txt("CUR"), num(s.step)}), 0);
    EXPECT_EQ(shown(2), Names{s.now});
    const Names methods = viewer_methods(v);
    // Landing on the first or last member sends a message to the viewer before the update. The
    // update is sent even when the member did not change.
    const Names expected = s.first || s.last ? Names{"_SET_MSG_", "_UPDATE_"} : Names{"_UPDATE_"};
    EXPECT_EQ(methods, expected) << s.step;
  }
  EXPECT_EQ(list_items(item_list("DISPLAYED_VALUES", host_list_record(dim(2)->attribute_list_id))),
            Names{"VALUE1=EUR"});
  MessageRecorder log;
  // ORG stands on an axis, and paging is only for dimensions that do not.
  EXPECT_EQ(call("_STEP_DIM_VALUE_", {txt("ORG"), num(1)}), -1);
  EXPECT_TRUE(log.has(msg146::kNotAPageDimension));
}

TEST_F(Layout, SubsetsAndDisplayedValues) {
  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  // .Costs is given twice and ahead of its parent, so one list tests both the handling of repeats
  // and the order.
  const int32_t twice = make_list({{"", ".Costs"}, {"", "Total"}, {"", ".Costs"}});
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(twice)}), 0);
  EXPECT_EQ(shown(0), (Names{".Costs", "Total"})) << "a subset keeps a value once";
  ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(twice)}), 0);
  EXPECT_EQ(shown(0), (Names{".Costs", "Total", ".Costs"})) << "displayed values keep repeats";
  // Expanding keeps to the subset: .Sales stays out.
  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  // The members come back in hierarchy order, Total first, although the subset was given with
  // .Costs first.
  EXPECT_EQ(shown(0), (Names{"Total", ".Costs"}));
  {
    MessageRecorder log;
    EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({{"", ".Sales"}}))}), -1);
    EXPECT_TRUE(log.has(msg583::kOutsideSubset));
    EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({}))}), -1);
    EXPECT_TRUE(log.has(msg583::kEmptyValueList));
    // One unknown name refuses the whole list: Total is not taken over on its own, and the subset
    // keeps its two members.
    EXPECT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({{"", "Total"}, {"", "x"}}))}), -1);
    EXPECT_TRUE(log.has(msg146::kMemberNotFound));
    EXPECT_EQ(shown(0), (Names{"Total", ".Costs"}));
    EXPECT_EQ(dim(0)->subset_count, 2);
  }
  // Under NOUPDATE an unknown value is skipped; with nothing left the subset's first member shows.
  record()->flags |= voq::model::kModelNoUpdate;
  ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({{"", "x"}}))}), 0);
  // The first member in the order the subset was given, not the first one stored, which is Total.
  EXPECT_EQ(shown(0), Names{".Costs"});
  record()->flags &= ~voq::model::kModelNoUpdate;
  // An empty subset list: the first two dimensions show their top level, the others member 0.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({}))}), 0);
  EXPECT_EQ(shown(0), Names{"Total"});
  // A subset of two members brings CUR onto the axes behind the others. Emptying it below leaves
  // EUR alone and takes CUR off again.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({{"", "USD"}, {"", "EUR"}}))}), 0);
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG", "CUR"}));
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({}))}), 0);
  EXPECT_EQ(shown(2), Names{"EUR"});
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG"})) << "off the axes again";

  // The same arguments serve all four questions, each call overwriting the answer in argument 2.
  // Total is expandable while its children are hidden and expanded once they show, so the two
  // answers swap after the expansion.
  Args ask{txt("ACCOUNT"), txt("Total"), out_text()};
  ASSERT_EQ(call("_IS_EXPANDABLE_", ask), 0);
  EXPECT_EQ(ask[2].text, "Y");
  ASSERT_EQ(call("_IS_EXPANDED_", ask), 0);
  EXPECT_EQ(ask[2].text, "N");
  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2), txt("Total")}), 0);
  ASSERT_EQ(call("_IS_EXPANDABLE_", ask), 0);
  EXPECT_EQ(ask[2].text, "N");
  ASSERT_EQ(call("_IS_EXPANDED_", ask), 0);
  EXPECT_EQ(ask[2].text, "Y");
}

// The members a selection list names are the dimension's permanent subset: PERM_SUBSET lists them,
// expansions and an emptied subset keep to them, the list setters refuse other members, a computed
// value joins them and a reset of the table keeps them.
TEST_F(Layout, TheSelectionIsThePermanentSubset) {
  // The selection is a list holding one sublist, named after the dimension it limits. ORG and CUR
  // have no sublist and so stay unlimited.
  const int32_t selection = make_list({});
  host_list_insert_sublist(host_list_record(selection), make_list({{"", "Total"}, {"", ".Sales"}}), -1,
                           "ACCOUNT", 7);
  // Attaches the same FDB again, this time with the selection, replacing the model made by SetUp.
  ASSERT_EQ(attach("MLIB.SMALL", {num(selection)}), 0);
  auto perm_subset = [&](int i) {
    return list_items(item_list("PERM_SUBSET", host_list_record(dim(i)->attribute_list_id)));
  };
  EXPECT_EQ(shown(0), Names{"Total"});
  EXPECT_EQ(perm_subset(0), (Names{"VALUE1=Total", "VALUE2=.Sales"}));
  EXPECT_EQ(perm_subset(1), Names{}) << "ORG was not selected: no limit";
  const int32_t asked = make_list({});
  ASSERT_EQ(call("_GET_PERM_SUBSET_LIST_", {txt("ACCOUNT"), num(asked)}), 0);
  EXPECT_EQ(list_items(asked), (Names{"VALUE1=Total", "VALUE2=.Sales"}));

  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  EXPECT_EQ(shown(0), (Names{"Total", ".Sales"})) << ".Costs was not selected";
  // A narrower subset is set first, so that emptying it has something to undo. Without a selection
  // the same step shows only the top level; here it shows both permitted members.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({{"", ".Sales"}}))}), 0);
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({}))}), 0);
  EXPECT_EQ(shown(0), (Names{"Total", ".Sales"})) << "an emptied subset shows the permanent subset";
  for (const char* setter : {"_SET_SUBSET_LIST_", "_SET_DISPLAYED_DIM_VALUES_"}) {
    MessageRecorder log;
    // .Costs does exist in the dimension, so the refusal comes from the permanent subset and not
    // from an unknown name.
    EXPECT_EQ(call(setter, {txt("ACCOUNT"), num(make_list({{"", ".Costs"}}))}), -1) << setter;
    EXPECT_TRUE(log.has(msg583::kOutsidePermanentSubset)) << setter;
  }
  EXPECT_EQ(shown(0), (Names{"Total", ".Sales"}));

  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
  EXPECT_EQ(perm_subset(0), (Names{"VALUE1=Total", "VALUE2=.Sales", "VALUE3=Margin"}));
  // The reset drops the computed value from the permanent subset again, while the two selected
  // members remain.
  ASSERT_EQ(call("_RESET_TABLE_"), 0);
  EXPECT_EQ(perm_subset(0), (Names{"VALUE1=Total", "VALUE2=.Sales"}));
  EXPECT_EQ(dim(0)->permanent_subset_count, 2);
}

TEST_F(Layout, ComputedValuesAndSummaryLines) {
  DimensionRecord* d = dim(0);
  // A long label wider than the table widens it; every old name is still found.
  const std::string wide = "..A computed value wider than the rest";
  // The label has 38 characters against a table width of 12, so the name table has to be laid out
  // again with longer entries.
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(wide), txt(""), txt("X")}), 0);
  // The FDB has three accounts, numbered 0 to 2, so the computed value becomes member 3.
  EXPECT_EQ(d->member_count, 4);
  EXPECT_EQ(d->long_labels.width, static_cast<int32_t>(wide.size()));
  for (const char* old : {"Total", ".Sales", ".Costs"})
    EXPECT_GE(voq::model::find_member_by_value(d, old, static_cast<int32_t>(std::strlen(old)), 1), 0) << old;
  EXPECT_EQ(voq::model::member_of_value(d, wide), 3);
  EXPECT_EQ(d->level_of(3), 2) << "two leading fill characters";
  EXPECT_EQ(shown(0), (Names{"Total", wide}));
  EXPECT_EQ(list_items(item_list("COMP_VAL", host_list_record(d->attribute_list_id))),
            (Names{"VALUE1=" + wide, "ID1=X", "TYPE1=A"}));
  {
    MessageRecorder log;
    // One character over the limit of 200.
    const std::string too_long(201, 'L');
    // The first case has an unused label but the ID S, which belongs to .Sales, so IDs are checked
    // as well as labels. ORG fails on its fifth argument, which is accepted only for the account
    // dimension.
    const struct {
      Args args;
      voq::MessageId message;
    } refused[] = {
        {{txt("ACCOUNT"), txt("Other"), txt(""), txt("S")}, msg583::kValueExists},
        {{txt("ACCOUNT"), txt(".Sales"), txt(""), txt("Q")}, msg583::kValueExists},
        {{txt("ACCOUNT"), txt(too_long), txt(""), txt("Q")}, msg583::kNameTooLong},
        {{txt("ORG"), txt("Other"), txt(""), txt("Q"), txt("R")}, msg583::kNotAccountDimension},
    };
    for (const auto& r : refused) {
      Args a = r.args;
      EXPECT_EQ(call("_ADD_COMPUTED_VALUE_", a), -1);
      EXPECT_TRUE(log.has(r.message)) << log.dump();
      // A refused call must not leave a half-added member behind.
      EXPECT_EQ(d->member_count, 4);
    }
  }
  // Summary lines in the middle of the stored order: removing one renumbers every list, the
  // added-by-ID list and the computed-cell cache, and every name still resolves.
  ASSERT_EQ(call("_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line one"), txt(""), txt("L1")}), 0);
  // The members are now 0 Total, 1 .Sales, 2 .Costs, 3 the wide value, 4 Line one and 5 Line two.
  ASSERT_EQ(call("_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line two"), txt(""), txt("L2")}), 0);
  Args by_id{txt("ACCOUNT"), txt("L2"), out_number()};
  // Puts Line two, already a summary line, on the added-by-ID list too, so that member 5 stands on
  // two lists that must both be renumbered.
  ASSERT_EQ(call("_ADD_COMPUTED_MEMBER_", by_id), 0);
  EXPECT_EQ(by_id[2].number, 0);
  ConsolidationModelRecord* m = record();
  FdbHandle* fdb = m->fdb;
  ComputedCellRecord* previous = nullptr;
  // Builds a cache of two computed cells by hand, one for each summary line. The value repeats the
  // old member number, so a cell can still be recognized after its key has been renumbered.
  for (int32_t member : {4, 5}) {
    // Three key entries, one for each dimension; zeroing leaves ORG and CUR at member 0. The cells
    // come from the pool of the FDB that holds the cache.
    auto* e = static_cast<ComputedCellRecord*>(ymalloc(fdb->pool, computed_cell_size(3), kYmZero));
    e->flags = voq::model::kCellComputed;
    e->key[0] = member;
    e->value = member;
    (previous ? previous->next : reinterpret_cast<ComputedCellRecord*&>(fdb->computed_head)) = e;
    previous = e;
  }
  // The tail is set along with the head, so that the hand-made chain is complete before the
  // deletion edits it.
  fdb->computed_tail = previous;
  {
    MessageRecorder log;
    // Each delete method takes only its own kind, so a summary line cannot be removed as a
    // computed value.
    EXPECT_EQ(call("_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Line one")}), -1);
    EXPECT_TRUE(log.has(msg583::kWrongMemberKind));
  }
  // Removing member 4 moves Line two from 5 to 4. The checks below look for that shift in the name
  // table, the ID lookup, the summary list, the added list and the cached cells.
  ASSERT_EQ(call("_DELETE_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line one")}), 0);
  EXPECT_EQ(d->member_count, 5);
  EXPECT_EQ(voq::model::member_of_value(d, "Line two"), 4);
  EXPECT_EQ(voq::model::find_member_by_id(d, "L2", 2, 1), 4);
  EXPECT_EQ(std::vector<int32_t>(d->summary, d->summary + d->summary_count), std::vector<int32_t>{4});
  EXPECT_EQ(std::vector<int32_t>(d->added, d->added + d->added_count), std::vector<int32_t>{4});
  auto* head = static_cast<ComputedCellRecord*>(fdb->computed_head);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->key[0], 4);
  EXPECT_EQ(head->value, 5) << "the cell of Line two, renumbered";
  EXPECT_EQ(head->next, nullptr) << "the cell of the removed line is gone";
  EXPECT_EQ(shown(0), (Names{"Total", wide, "Line two"}));
  // Member 3 goes this time, so Line two moves down once more and must still be listed with its
  // label and ID.
  ASSERT_EQ(call("_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(wide)}), 0);
  EXPECT_EQ(list_items(item_list("COMP_VAL", host_list_record(d->attribute_list_id))), Names{});
  EXPECT_EQ(list_items(item_list("SUMMARY_LINES", host_list_record(d->attribute_list_id))),
            (Names{"VALUE1=Line two", "ID1=L2"}));

  // The call itself returns 0 even when nothing was added; the output argument tells the outcome.
  // Here it is 0 for a member added, 1 for an unknown dimension and 2 for an unknown ID.
  Args unknown{txt("ACCOUNT"), txt("NOID"), out_number()};
  EXPECT_EQ(call("_ADD_COMPUTED_MEMBER_", unknown), 0);
  EXPECT_EQ(unknown[2].number, 2);
  Args no_dim{txt("NOPE"), txt("S"), out_number()};
  EXPECT_EQ(call("_ADD_COMPUTED_MEMBER_", no_dim), 0);
  EXPECT_EQ(no_dim[2].number, 1);
}

// The per-member kinds that cell reads test are rebuilt by every change to the lists they mirror:
// after each change every member answers as the lists say, renumbered members included.
TEST_F(Layout, MemberKindsFollowEveryChangeToTheirLists) {
  DimensionRecord* d = dim(0);
  // One letter per member: C computed value, A added by ID, S summary line, . none.
  auto kinds = [&] {
    std::string letters;
    // Runs one past each end on purpose: -1 and member_count are on no list, and the kind tests
    // have to answer no for them and not read outside their table.
    for (int32_t m = -1; m <= d->member_count; ++m) {
      const bool computed = voq::model::member_listed(d->computed, d->computed_count, m);
      const bool added = voq::model::member_listed(d->added, d->added_count, m);
      const bool summary = voq::model::member_listed(d->summary, d->summary_count, m);
      EXPECT_EQ(voq::model::member_is_computed(d, m), computed) << m;
      EXPECT_EQ(voq::model::member_is_added(d, m), added) << m;
      EXPECT_EQ(voq::model::member_is_summary(d, m), summary) << m;
      // A member on several lists gets one letter, with C before A before S. The comparisons above
      // check each kind separately.
      if (m >= 0 && m < d->member_count) letters += computed ? 'C' : added ? 'A' : summary ? 'S' : '.';
    }
    return letters;
  };
  // The steps build on one another. Ratio becomes member 3 and Line member 4, and the ID S adds
  // .Sales, member 1. Deleting Ratio then moves Line to 3, which turns ".A.CS" into ".A.S".
  const struct {
    const char* method;
    Args args;
    const char* kinds;
  } steps[] = {
      {"_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Ratio"), txt(""), txt("R")}, "...C"},
      {"_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line"), txt(""), txt("L")}, "...CS"},
      {"_ADD_COMPUTED_MEMBER_", {txt("ACCOUNT"), txt("S")}, ".A.CS"},
      {"_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Ratio")}, ".A.S"},
      {"_DELETE_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line")}, ".A."},
  };
  for (const auto& step : steps) {
    Args a = step.args;
    ASSERT_EQ(call(step.method, a), 0) << step.method;
    EXPECT_NE(d->member_kinds.flags, nullptr) << step.method;
    EXPECT_EQ(kinds(), step.kinds) << step.method;
  }
  ASSERT_EQ(attach("MLIB.SMALL"), 0);
  // The attach made a new record, so the old pointer no longer applies. The lambda holds d by
  // reference and therefore reads the new dimension.
  d = dim(0);
  EXPECT_EQ(kinds(), "...") << "a new table has none of the old lists";
}

TEST_F(Layout, RowsColumnsAndPrecedence) {
  // Every dimension on an axis: ACCOUNT and ORG rows... CUR joins as a column.
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("CUR"), txt("ALWAYS")}), 0);
  // Row dimensions come first in DIM_ORDER and column dimensions after them; row_dimension_count
  // is the place where the columns begin.
  auto order = [&] { return list_items(item_list("DIM_ORDER")); };
  auto column = [&] {
    Args a{out_text()};
    EXPECT_EQ(call("_GET_COLUMN_DIM_", a), 0);
    return a[0].text;
  };
  EXPECT_EQ(order(), (Names{"ACCOUNT", "ORG", "CUR"}));
  // Dimension names are answered padded to eight characters, while the keyword _NONE_ comes back
  // as it is.
  EXPECT_EQ(column(), "ORG     ");
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("account")}), 0);
  // ACCOUNT is first in the order, so making it the first column leaves no rows. Choosing CUR, the
  // last, leaves two.
  EXPECT_EQ(record()->row_dimension_count, 0);
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("_none_")}), 0);
  EXPECT_EQ(column(), "_NONE_");
  EXPECT_EQ(item_text("COLUMN_DIM"), "_NONE_");
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("CUR")}), 0);
  EXPECT_EQ(record()->row_dimension_count, 2);

  // The moves build on one another, and rows is the expected row_dimension_count. Without a
  // position the dimension goes after the target.
  struct Move {
    const char* dim;
    const char* target;
    const char* position;  // null: two arguments
    int result;
    Names after;
    int rows;
  };
  // In the first move the order stays the same, but CUR passes from the columns to the rows and
  // the count goes from 2 to 3. An unknown position such as X fails and leaves the order alone.
  const Move moves[] = {
      {"CUR", "ORG", nullptr, 0, {"ACCOUNT", "ORG", "CUR"}, 3},  // first column after the last row
      {"CUR", "ORG", "A", 0, {"ACCOUNT", "ORG", "CUR"}, 3},      // no change
      {"ACCOUNT", "CUR", "B", 0, {"ORG", "ACCOUNT", "CUR"}, 3},  //
      {"ACCOUNT", "ORG", "A", 0, {"ORG", "ACCOUNT", "CUR"}, 3},  // after its predecessor: nothing
      {"ORG", "ACCOUNT", "b", 0, {"ORG", "ACCOUNT", "CUR"}, 3},  // before its successor: nothing
      {"CUR", "ORG", "B", 0, {"CUR", "ORG", "ACCOUNT"}, 3},      //
      {"CUR", "ORG", "X", -1, {"CUR", "ORG", "ACCOUNT"}, 3},
  };
  for (const Move& mv : moves) {
    Args a{txt(mv.dim), txt(mv.target)};
    if (mv.position) a.push_back(txt(mv.position));
    EXPECT_EQ(call("_MOVE_DIM_VAR_", a), mv.result) << mv.dim << " " << mv.target;
    EXPECT_EQ(order(), mv.after) << mv.dim << " " << mv.target;
    EXPECT_EQ(record()->row_dimension_count, mv.rows) << mv.dim << " " << mv.target;
  }
  // The order is CUR, ORG, ACCOUNT, so CUR is now the only row. Moving it behind ORG, the first
  // column, makes it a column and brings the row count from 1 to 0.
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("ORG")}), 0);
  ASSERT_EQ(call("_MOVE_DIM_VAR_", {txt("CUR"), txt("ORG")}), 0);
  EXPECT_EQ(order(), (Names{"ORG", "CUR", "ACCOUNT"}));
  EXPECT_EQ(record()->row_dimension_count, 0) << "the last row dimension after the first column one";

  // The order of all dimensions: a partial list only under NOUPDATE; the column start stays.
  MessageRecorder log;
  EXPECT_EQ(call("_SET_DIM_ORDER_", {num(make_list({{"", "CUR"}}))}), -1);
  EXPECT_TRUE(log.has(msg146::kAddressCountDiffers));
  // Three names for three dimensions pass the count, but cur repeats CUR in another case, and
  // names are compared without regard to case.
  EXPECT_EQ(call("_SET_DIM_ORDER_", {num(make_list({{"", "CUR"}, {"", "ORG"}, {"", "cur"}}))}), -1);
  EXPECT_TRUE(log.has(msg583::kClassVariableTwice));
  // The order is now ORG, CUR, ACCOUNT with columns starting at the third place. The list below
  // names CUR, its unknown name is skipped, and the dimensions not named follow in their old
  // order: CUR, ORG, ACCOUNT. The third place is still ACCOUNT.
  ASSERT_EQ(call("_SET_COLUMN_DIM_", {txt("ACCOUNT")}), 0);
  record()->flags |= voq::model::kModelNoUpdate;
  ASSERT_EQ(call("_SET_DIM_ORDER_", {num(make_list({{"", "CUR"}, {"", "NOPE"}}))}), 0);
  record()->flags &= ~voq::model::kModelNoUpdate;
  const int32_t all = make_list({});
  ASSERT_EQ(call("_GET_DIMENSION_NAMES_", {num(all)}), 0);
  EXPECT_EQ(list_items(all), (Names{"DIMENSION1=CUR", "DIMENSION2=ORG", "DIMENSION3=ACCOUNT"}));
  EXPECT_EQ(column(), "ACCOUNT ");

  // Precedence: by dimension, whatever the stored order; a repeated dimension is refused.
  EXPECT_EQ(call("_SET_DIM_PRECEDENCE_", {num(make_list({{"", "ORG"}, {"", "ORG"}, {"", "CUR"}}))}), -1);
  EXPECT_TRUE(log.has(msg583::kClassVariableTwice));
  // Still the initial precedence: neither the refused list nor the earlier changes of the stored
  // order have touched it.
  EXPECT_EQ(list_items(item_list("PRECEDENCE")),
            (Names{"DIMENSION1=ACCOUNT ", "DIMENSION2=ORG     ", "DIMENSION3=CUR     "}));
  const int32_t v = viewer();
  ASSERT_EQ(call("_SET_DIM_PRECEDENCE_", {num(make_list({{"", "CUR"}, {"", "account"}, {"", "ORG"}}))}), 0);
  EXPECT_EQ(list_items(item_list("PRECEDENCE")),
            (Names{"DIMENSION1=CUR     ", "DIMENSION2=ACCOUNT ", "DIMENSION3=ORG     "}));
  EXPECT_EQ(viewer_methods(v), Names{"_UPDATE_"});
}

TEST_F(Layout, DisplayStatusKeywords) {
  // The status is the full text expected afterwards. Cases for the same dimension build on one
  // another, since a keyword replaces only the setting it belongs to.
  struct Case {
    const char* dim;
    const char* text;
    int result;
    const char* status;
  };
  // Keywords are found in any case and order, and even when run together, as in ALWAYSNOFILL. A
  // text of nomissing has to give NOMISSING although it also contains the word MISSING. ID on ORG
  // succeeds without effect, whereas a blank or empty text fails.
  const Case cases[] = {
      {"ORG", "nomissing", 0, "ALWAYS NOMISSING EXPBELOW FILL LONG NOINDICATOR"},
      {"ORG", "MISSING", 0, "ALWAYS MISSING EXPBELOW FILL LONG NOINDICATOR"},
      {"ORG", "FILL NOFILL", 0, "ALWAYS MISSING EXPBELOW NOFILL LONG NOINDICATOR"},
      {"ORG", "ALWAYSNOFILL", 0, "ALWAYS MISSING EXPBELOW NOFILL LONG NOINDICATOR"},
      {"ORG", "ID", 0, "ALWAYS MISSING EXPBELOW NOFILL LONG NOINDICATOR"},  // no ID table
      {"ACCOUNT", "id indicator expabove", 0, "ALWAYS MISSING EXPABOVE FILL ID INDICATOR"},
      {"ACCOUNT", " ", -1, "ALWAYS MISSING EXPABOVE FILL ID INDICATOR"},
      {"CUR", "", -1, "MULTIVAL MISSING EXPBELOW FILL LONG NOINDICATOR"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt(c.dim), txt(c.text)}), c.result) << c.text;
    Args a{txt(c.dim), out_text()};
    ASSERT_EQ(call("_GET_DIM_DISPLAY_STATUS_", a), 0);
    EXPECT_EQ(a[1].text, c.status) << c.text;
  }
  EXPECT_EQ(item_text("DISPLAY_STATUS", host_list_record(dim(0)->attribute_list_id)),
            "ALWAYS MISSING EXPABOVE FILL ID INDICATOR");
  EXPECT_EQ(shown(0), Names{"T"}) << "IDs name the members now";
  // An unchanged status re-displays nothing; MULTIVAL to ALWAYS puts CUR on an axis.
  const int32_t v = viewer();
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACCOUNT"), txt("ID")}), 0);
  EXPECT_TRUE(host_viewer_calls(v).empty());
  ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("CUR"), txt("ALWAYS")}), 0);
  EXPECT_EQ(viewer_methods(v), Names{"_UPDATE_DIM_"});
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG", "CUR"}));
}

TEST_F(Layout, DisplaySettings) {
  const int32_t v = viewer();
  // item is the text expected in the model list and set the matching flag in the record; both must
  // agree after each call. A blank switches the protection off, while X is refused and leaves it
  // as it was.
  struct Protect {
    const char* method;
    const char* given;
    int result;
    const char* item;
    bool set;
  };
  const Protect protects[] = {{"_PROTECT_DATA_", "y", 0, "Y", true},
                              {"_PROTECT_DATA_", " ", 0, "N", false},
                              {"_PROTECT_DATA_", "X", -1, "N", false},
                              {"_PROTECT_LABELS_", "n", 0, "N", false}};
  for (const Protect& p : protects) {
    EXPECT_EQ(call(p.method, {txt(p.given)}), p.result) << p.method << p.given;
    const bool data = std::string(p.method) == "_PROTECT_DATA_";
    EXPECT_EQ(item_text(data ? "PROTECT_DATA" : "PROTECT_LABELS"), p.item);
    EXPECT_EQ(
        (record()->flags & (data ? voq::model::kModelProtectData : voq::model::kModelProtectLabels)) != 0,
        p.set);
  }
  // The code is what the record stores for the word. MID shows that a shortened word is not taken:
  // TOP and its code stay.
  struct Justify {
    const char* method;
    const char* word;
    int result;
    const char* item;
    uint32_t code;
  };
  const Justify justify[] = {{"_SET_ROW_JUSTIFICATION_", "middle", 0, "MIDDLE", 0x80},
                             {"_SET_ROW_JUSTIFICATION_", "TOP", 0, "TOP", 0x4000},
                             {"_SET_ROW_JUSTIFICATION_", "MID", -1, "TOP", 0x4000},
                             {"_SET_COLUMN_JUSTIFICATION_", "right", 0, "RIGHT", 1}};
  for (const Justify& j : justify) {
    call(j.method, {txt(j.word)});
    const bool rows = std::string(j.method) == "_SET_ROW_JUSTIFICATION_";
    EXPECT_EQ(item_text(rows ? "ROWJUST" : "COLJUST"), j.item);
    EXPECT_EQ(rows ? record()->row_justification : record()->column_justification, j.code);
    Args a{out_text()};
    ASSERT_EQ(call(rows ? "_GET_ROW_JUSTIFICATION_" : "_GET_COLUMN_JUSTIFICATION_", a), 0);
    EXPECT_EQ(a[0].text, j.item);
  }
  // A stored code that belongs to no word is answered with a single blank and not with a failure.
  record()->column_justification = 0;
  Args unknown{out_text()};
  ASSERT_EQ(call("_GET_COLUMN_JUSTIFICATION_", unknown), 0);
  EXPECT_EQ(unknown[0].text, " ");

  HostListRecord* account = host_list_record(dim(0)->attribute_list_id);
  Args label{txt("ACCOUNT"), out_text()};
  // An empty label falls back to the name of the dimension, both in the answer and in the LABEL
  // item.
  for (const char* given : {"Accounts of the group", "Accounts", ""}) {
    ASSERT_EQ(call("_SET_DIM_LABEL_", {txt("ACCOUNT"), txt(given)}), 0);
    ASSERT_EQ(call("_GET_DIM_LABEL_", label), 0);
    EXPECT_EQ(label[1].text, *given ? given : "ACCOUNT");
    EXPECT_EQ(item_text("LABEL", account), *given ? given : "ACCOUNT");
  }
  // The first label has 21 characters and sets the capacity. "Accounts", with 8, fits into it, so
  // the capacity does not shrink.
  EXPECT_EQ(dim(0)->label_capacity, 21) << "a shorter label reuses the buffer";

  Args split{txt("ACCOUNT"), out_text()};
  ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("ACCOUNT"), txt("/")}), 0);
  ASSERT_EQ(call("_GET_SPLIT_CHARACTER_", split), 0);
  EXPECT_EQ(split[1].text, "/");
  // Without a text, or with an empty one (as a replayed SPLIT_CHAR of "" sends it), none is set.
  for (Args cleared : {Args{txt("ACCOUNT")}, Args{txt("ACCOUNT"), txt("")}}) {
    // Set again in each round, so that the clearing call has a character to remove.
    ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", {txt("ACCOUNT"), txt("/")}), 0);
    ASSERT_EQ(call("_SET_SPLIT_CHARACTER_", cleared), 0);
    ASSERT_EQ(call("_GET_SPLIT_CHARACTER_", split), 0);
    EXPECT_EQ(split[1].text, "");
    EXPECT_EQ(item_text("SPLIT_CHAR", account), "");
    // Clearing must also drop the flag, not just blank the character.
    EXPECT_EQ(dim(0)->flags & voq::model::kDimSplitSet, 0u);
  }

  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt("-")}), 0);
  // The new character replaces the old one inside the labels themselves, so members are then found
  // by the new names only. Total, at the top level, has no fill character and stays the same.
  EXPECT_EQ(shown(0), (Names{"Total", "-Sales", "-Costs"}));
  EXPECT_EQ(voq::model::member_of_value(dim(0), "-Costs"), 2);
  EXPECT_EQ(item_text("FILL_CHAR", account), "-");
  Args fill{txt("ACCOUNT"), out_text()};
  ASSERT_EQ(call("_GET_FILL_CHARACTER_", fill), 0);
  EXPECT_EQ(fill[1].text, "-");

  // Under NOUPDATE the setters tell the viewers nothing.
  host_viewer_clear(v);
  record()->flags |= voq::model::kModelNoUpdate;
  ASSERT_EQ(call("_PROTECT_DATA_", {txt("Y")}), 0);
  ASSERT_EQ(call("_SET_FILL_CHARACTER_", {txt("ACCOUNT"), txt(".")}), 0);
  record()->flags &= ~voq::model::kModelNoUpdate;
  EXPECT_TRUE(host_viewer_calls(v).empty());
}

TEST_F(Layout, TypesAndRenames) {
  struct Type {
    const char* method;
    const char* answer;
  };
  // The names come back padded to eight characters. A type that no dimension has gives an empty
  // text, with the call still succeeding.
  const Type types[] = {{"_GET_ACCOUNT_DIMENSION_", "ACCOUNT "}, {"_GET_TYPE_O_DIMENSION_", "ORG     "},
                        {"_GET_TYPE_C_DIMENSION_", "CUR     "},  {"_GET_TIME_DIMENSION_", ""},
                        {"_GET_TYPE_T_DIMENSION_", ""},          {"_GET_TYPE_J_DIMENSION_", ""},
                        {"_GET_TYPE_S_DIMENSION_", ""}};
  for (const Type& t : types) {
    Args a{out_text()};
    ASSERT_EQ(call(t.method, a), 0);
    EXPECT_EQ(a[0].text, t.answer) << t.method;
  }
  // Account types: code 4 (Q) on Total, 0 (blank) on .Sales; code 99 answers a blank.
  DimensionRecord* d = dim(0);
  d->account_types = static_cast<int16_t*>(ymalloc(record()->fdb->pool, 3 * sizeof(int16_t), kYmZero));
  d->account_types[0] = 4;
  d->account_types[2] = 99;
  Args type{txt(".Sales"), out_text()};
  for (auto [value, letter] : {std::pair{"Total", "Q"}, {".Sales", " "}, {".Costs", " "}}) {
    type[0] = txt(value);
    ASSERT_EQ(call("_GET_ACCOUNT_TYPE_", type), 0);
    EXPECT_EQ(type[1].text, letter) << value;
  }
  const int32_t list = make_list({});
  ASSERT_EQ(call("_GET_ACCOUNTS_OF_TYPE_", {txt("q"), num(list)}), 0);
  // The q is accepted in lower case, and the member name is padded to the table width of 12.
  EXPECT_EQ(list_items(list), Names{"Total       "});
  // Asking for blank finds only code 0. .Costs, with code 99, is answered as blank above but is
  // not listed here.
  ASSERT_EQ(call("_GET_ACCOUNTS_OF_TYPE_", {txt(" "), num(list)}), 0);
  EXPECT_EQ(list_items(list), Names{".Sales      "});
  MessageRecorder log;
  EXPECT_EQ(call("_GET_ACCOUNTS_OF_TYPE_", {txt("!"), num(list)}), -1);
  EXPECT_TRUE(log.has(msg583::kBadAccountType));

  // Renames: a taken name and a name over 200 characters are refused; a longer one widens.
  EXPECT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(".Costs")}), -1);
  EXPECT_TRUE(log.has(msg583::kValueExists));
  EXPECT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(std::string(201, 'x'))}), -1);
  EXPECT_TRUE(log.has(msg583::kNameTooLong));
  // Both refusals come before the table is touched, so its width is still 12.
  EXPECT_EQ(d->long_labels.width, 12);
  // This name has 19 characters, so the table is widened again. The other names must still be
  // found afterwards and the old name of the member must be gone.
  ASSERT_EQ(call("_SET_DIM_VALUE_", {txt("ACCOUNT"), txt(".Sales"), txt(".Sales of the group")}), 0);
  EXPECT_EQ(voq::model::member_of_value(d, ".Sales of the group"), 1);
  EXPECT_EQ(voq::model::member_of_value(d, "Total"), 0);
  EXPECT_EQ(voq::model::member_of_value(d, ".Sales"), -1);
}

// Letters count like digits of base 26 that run from 1 to 26, with no zero. After Z, 26, therefore
// comes AA, 27, and XFD is 24 * 676 + 6 * 26 + 4 = 16384.
TEST(ColumnLetters, RoundTrip) {
  using voq::model::column_letters;
  using voq::model::column_number;
  // Eight letters at most: 26 + 26^2 and so on up to 26^8 gives this number, which needs 64 bits.
  const int64_t largest = 217180147158;  // ZZZZZZZZ
  const std::pair<int64_t, const char*> table[] = {{1, "A"},
                                                   {26, "Z"},
                                                   {27, "AA"},
                                                   {52, "AZ"},
                                                   {53, "BA"},
                                                   {702, "ZZ"},
                                                   {703, "AAA"},
                                                   {16384, "XFD"},
                                                   {largest, "ZZZZZZZZ"},
                                                   {largest - 1, "ZZZZZZZY"}};
  for (const auto& [n, letters] : table) {
    EXPECT_EQ(column_letters(n), letters) << n;
    EXPECT_EQ(column_number(letters), n) << letters;
  }
  // Letters are read in either case but written in upper case.
  EXPECT_EQ(column_number("xfd"), 16384);
  EXPECT_EQ(column_letters(largest + 1), "") << "nine letters";
  // Zero has no letters in this numbering and gives an empty text.
  EXPECT_EQ(column_letters(0), "");
  // The refused texts are an empty one, one with a digit, one with a blank and two that are too
  // long. The twenty letters would overflow 64 bits, so the length has to be limited and not only
  // the result.
  for (const char* bad : {"", "A1", "AAAAAAAAA", "ZZZZZZZZZZZZZZZZZZZZ", "A B"})
    EXPECT_FALSE(column_number(bad).has_value()) << bad;
}

}  // namespace
}  // namespace model_test

// The dimension layout methods, members: expansion and collapse, subsets and displayed values,
// navigation, computed values and summary lines. On a small FDB and on a generated ragged hierarchy of
// five levels (navigation answers compared with a walk of the parent links it was generated from).
#include <algorithm>
#include <functional>

#include "layout_fixture.h"
#include "viewer_requests.h"
#include "voqhost/strings.h"

namespace model_test {
namespace {

// A ragged hierarchy of five levels, generated deterministically as parent links; stored order is
// its pre-order.
struct Tree {
  // Indexed by member number, in the order of add. parent holds a member number, or -1 at the top,
  // and level counts from 0. A parent is added before its children, so its number is lower than
  // theirs.
  std::vector<int> parent, level;
  std::vector<std::string> label;  // long labels: one fill character per level
  // The level goes in before the label, which reads it back for its dots. A child of a top member
  // that gets number 5 has level 1 and the label .N5; the number keeps the labels unique.
  int add(int p) {
    const int id = static_cast<int>(parent.size());
    parent.push_back(p);
    level.push_back(p < 0 ? 0 : level[p] + 1);
    label.push_back(std::string(static_cast<std::size_t>(level.back()), '.') + "N" + std::to_string(id));
    return id;
  }
  // add(p) runs before the recursion into the new member, so the numbers follow the pre-order. The
  // seed is passed by reference and advances once per call, which gives the same tree in each run.
  // Its upper bits pick 0 to 3 children under a top member and 0 to 2 deeper down; at depth 4
  // there are none.
  void grow(int p, unsigned& seed, int depth) {
    seed = seed * 1103515245u + 12345u;
    const int children = depth >= 4 ? 0 : static_cast<int>((seed >> 16) % (depth == 0 ? 4 : 3));
    for (int c = 0; c < children; ++c) grow(add(p), seed, depth + 1);
  }
  static Tree make() {
    Tree t;
    unsigned seed = 7;
    for (int r = 0; r < 3; ++r) t.grow(t.add(-1), seed, 0);
    // One chain down to level 4, so the tree is five levels deep whatever the seed gives.
    int p = t.add(-1);
    for (int k = 0; k < 4; ++k) p = t.add(p);
    return t;
  }
  int size() const { return static_cast<int>(parent.size()); }
  // The climb starts at the parent, so a member is not under itself.
  bool under(int m, int v) const {
    for (int p = parent[m]; p >= 0; p = parent[p])
      if (p == v) return true;
    return false;
  }
  bool has_children(int m) const { return std::find(parent.begin(), parent.end(), m) != parent.end(); }
  // Climbs until the level is at most l; a member already that high comes back itself.
  int ancestor_at(int m, int l) const {
    while (m >= 0 && level[m] > l) m = parent[m];
    return m;
  }
};

TEST_F(Layout, ExpandAndCollapseTable) {
  // P{c1{g1}, c2}, Q{d1}
  tree_fdb({"P", ".c1", "..g1", ".c2", "Q", ".d1"}, {0, 1, 2, 1, 0, 1});
  struct Step {
    const char* method;
    double level;
    const char* value;  // null: the whole dimension
    const char* status;
    Names after;
  };
  // Each step starts from the list the one before left. Expanding P to level 2 adds .c1 and .c2
  // and leaves Q closed; collapsing .c1 to level 2 takes away ..g1 alone, since .c1 stands on
  // level 2 itself. Expanding Q to level 1 does not hide .d1, which was open already.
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
    if (s.status) {
      ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACC"), txt(s.status)}), 0);
    }
    Args a{txt("ACC"), num(s.level)};
    if (s.value) a.push_back(txt(s.value));
    ASSERT_EQ(call(s.method, a), 0) << s.method << " " << s.level;
    EXPECT_EQ(shown(0), s.after) << s.method << " " << s.level << " " << (s.value ? s.value : "");
  }
  EXPECT_EQ(list_items(item_list("DISPLAYED_VALUES", host_list_record(dim(0)->attribute_list_id))).size(),
            5u);
}

TEST_F(Layout, ExpansionChecksChangeNothing) {
  tree_fdb({"P", ".c1", "..g1", ".c2", "Q"}, {0, 1, 2, 1, 0});
  struct Case {
    Args args;
    voq::MessageId message;
  };
  const double missing = host_missing_value();
  // The tree has three levels, so 1 to 3 are valid, and 0 and 4 are the nearest refusals. .c1
  // exists but is not displayed while only the top members are, and that has a message of its own.
  const Case cases[] = {
      {{txt("ACC"), num(2.5)}, msg583::kLevelNotInteger},
      {{txt("ACC"), num(0)}, msg583::kLevelOutOfRange},
      {{txt("ACC"), num(4)}, msg583::kLevelOutOfRange},
      {{txt("ACC"), num(missing)}, msg583::kLevelMissing},
      {{txt("ACC"), num(2), txt(".c1")}, msg583::kMemberNotShown},
      {{txt("NOPE"), num(2)}, msg146::kNotADimension},
  };
  for (const Case& c : cases) {
    for (const char* method : {"_EXPAND_LEVEL_", "_COLLAPSE_LEVEL_"}) {
      MessageRecorder log;
      Args a = c.args;
      EXPECT_EQ(call(method, a), -1) << method;
      EXPECT_TRUE(log.has(c.message)) << method << log.dump();
      EXPECT_EQ(shown(0), (Names{"P", "Q"}));
    }
  }
  // A computed value is neither expanded nor collapsed, and nothing is re-displayed.
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACC"), txt("Ratio"), txt(""), txt("R")}), 0);
  // Attached after the computed value is added, so that only the two calls below can be recorded.
  // Both succeed without doing anything.
  const int32_t v = viewer();
  EXPECT_EQ(call("_EXPAND_LEVEL_", {txt("ACC"), num(3), txt("Ratio")}), 0);
  EXPECT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACC"), num(1), txt("Ratio")}), 0);
  EXPECT_TRUE(host_viewer_calls(v).empty());
  EXPECT_EQ(shown(0), (Names{"P", "Q", "Ratio"}));
}

TEST_F(Layout, DeepHierarchyExpandsAndNavigatesLikeItsParentLinks) {
  const Tree t = Tree::make();
  tree_fdb(t.label, t.level);
  DimensionRecord* d = dim(0);
  const int n = t.size();
  // Expanding every level in turn, then collapsing again, walks the levels of the parent links.
  for (int L = 1; L <= 5; ++L) {
    ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACC"), num(L)}), 0);
    Names expected;
    // The stored order is the pre-order, so with children below their parents the display is this
    // filter in plain member order. It is level < L because levels start at 0 and L at 1.
    for (int m = 0; m < n; ++m)
      if (t.level[m] < L) expected.push_back(t.label[m]);
    EXPECT_EQ(shown(0), expected) << L;
  }
  for (int L = 4; L >= 1; --L) {
    ASSERT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACC"), num(L)}), 0);
    EXPECT_EQ(d->chosen_count, std::count_if(t.level.begin(), t.level.end(), [&](int l) { return l < L; }));
  }
  EXPECT_EQ(call("_EXPAND_LEVEL_", {txt("ACC"), num(6)}), -1) << "deepest level + 1 is the limit";

  const int32_t list = make_list({});
  const int32_t after = make_list({});
  // Picks in stored order, so the comparisons below check the order of an answer as well as its
  // members.
  auto names = [&](const std::function<bool(int)>& pick) {
    Names out;
    for (int m = 0; m < n; ++m)
      if (pick(m)) out.push_back(t.label[m]);
    return out;
  };
  for (int v = 0; v < n; ++v) {
    const std::string& value = t.label[v];
    ASSERT_EQ(call("_GET_DIM_VALUE_DESCENDANTS_", {txt("ACC"), txt(value), num(list)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return t.under(m, v); })) << value;
    // A member does not count among its own leaves: asked of a member without children, the list
    // comes back empty.
    ASSERT_EQ(call("_GET_DIM_VALUE_LEAVES_", {txt("ACC"), txt(value), num(list)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return t.under(m, v) && !t.has_children(m); })) << value;
    ASSERT_EQ(call("_GET_DIM_VALUE_ANCESTORS_", {txt("ACC"), txt(value), num(list)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return t.under(v, m); })) << value;
    // The siblings come in two lists, those stored before the member and those after it. Top
    // members share the parent -1 and so are siblings of each other.
    ASSERT_EQ(call("_GET_DIM_VALUE_SIBLINGS_", {txt("ACC"), txt(value), num(list), num(after)}), 0);
    EXPECT_EQ(list_items(list), names([&](int m) { return m < v && t.parent[m] == t.parent[v]; })) << value;
    EXPECT_EQ(list_items(after), names([&](int m) { return m > v && t.parent[m] == t.parent[v]; })) << value;
    for (int w = 0; w < n; w += 3) {
      // The nearest common ancestor, from the parent links. The search starts one level above the
      // higher of the two members, so neither can be the answer: for a member and itself it is the
      // parent. For a top member k is 0, the loop does not run and the call must fail.
      const int k = std::min(t.level[v], t.level[w]);
      int expected = -1;
      for (int l = k - 1; l >= 0 && expected < 0; --l)
        if (t.ancestor_at(v, l) == t.ancestor_at(w, l)) expected = t.ancestor_at(v, l);
      Args a{txt("ACC"), txt(value), num(list), txt(t.label[w]), out_text()};
      const int rc = call("_GET_DIM_VALUE_ANCESTORS_", a);
      if (expected < 0) {
        EXPECT_EQ(rc, -1) << value << " " << t.label[w];
      } else {
        ASSERT_EQ(rc, 0) << value << " " << t.label[w];
        // The name comes padded to the width of the value names, so it is stripped before it is
        // compared.
        EXPECT_EQ(a[4].text.size(), static_cast<std::size_t>(d->value_names.width));
        EXPECT_EQ(voq::model::strip(a[4].text), t.label[expected]);
      }
    }
  }
  // An empty value asks for the whole dimension, so top members without children count as leaves
  // too. The fourth argument receives the width of the names, the 12 given in tree_fdb.
  Args width{txt("ACC"), txt(""), num(list), out_number()};
  ASSERT_EQ(call("_GET_DIM_VALUE_LEAVES_", width), 0);
  EXPECT_EQ(list_items(list), names([&](int m) { return !t.has_children(m); }));
  EXPECT_EQ(width[3].number, 12);
  // N0 is a top member, so it has nothing above it to share with N1.
  EXPECT_EQ(call("_GET_DIM_VALUE_ANCESTORS_", {txt("ACC"), txt("N0"), num(list), txt("N1")}), -1);
  MessageRecorder log;
  EXPECT_EQ(call("_GET_DIM_VALUE_LEAVES_", {txt("ACC"), txt("nothing"), num(list)}), -1);
  EXPECT_TRUE(log.has(msg583::kValueOrIdNotFound));
}

TEST_F(Layout, ASideChangeLaysTheExpandedMembersOutAgain) {
  // P{c1{g1}, c2}, Q{d1}; PER stands on the columns.
  tree_fdb({"P", ".c1", "..g1", ".c2", "Q", ".d1"}, {0, 1, 2, 1, 0, 1});
  auto labels = [&] {
    Names out;
    // Rows count from 1, and column 0 is the heading of a row, whose text has the indicator in
    // front of the label. This reads the table as laid out, where shown() reads the chosen
    // members.
    for (int32_t p = 1; p <= dim(0)->chosen_count; ++p) {
      Args a{num(number_list({p})), num(number_list({0})), out_text()};
      EXPECT_EQ(call("_GET_CELL_TEXT_", a), 0);
      out.push_back(a[2].text);
    }
    return out;
  };
  // Level 0 is refused by the two level methods, so it is free to mark a step that changes the
  // status; method then holds the status word.
  struct Step {
    const char* method;  // a status text when level is 0
    double level;
    const char* value;
    Names rows;  // the row labels, with their indicators
  };
  // The sign > marks a member whose descendants are all hidden, << one with some displayed, and
  // blanks one without any. In the fifth step ..g1 goes, so .c1 turns to > while P keeps <<; the
  // change to EXPABOVE then puts P behind .c1 and .c2 with the signs unchanged.
  const Step steps[] = {
      {"INDICATOR", 0, nullptr, {">  P", ">  Q"}},
      {"_EXPAND_LEVEL_", 3, nullptr, {"<< P", "<< .c1", "   ..g1", "   .c2", "<< Q", "   .d1"}},
      {"EXPABOVE", 0, nullptr, {"   ..g1", "<< .c1", "   .c2", "<< P", "   .d1", "<< Q"}},
      {"EXPBELOW", 0, nullptr, {"<< P", "<< .c1", "   ..g1", "   .c2", "<< Q", "   .d1"}},
      {"_COLLAPSE_LEVEL_", 2, ".c1", {"<< P", ">  .c1", "   .c2", "<< Q", "   .d1"}},
      {"EXPABOVE", 0, nullptr, {">  .c1", "   .c2", "<< P", "   .d1", "<< Q"}},
      {"_COLLAPSE_LEVEL_", 1, "Q", {">  .c1", "   .c2", "<< P", ">  Q"}},
      {"EXPBELOW", 0, nullptr, {"<< P", ">  .c1", "   .c2", ">  Q"}},
  };
  for (const Step& s : steps) {
    if (s.level == 0) {
      ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACC"), txt(s.method)}), 0) << s.method;
    } else {
      Args a{txt("ACC"), num(s.level)};
      if (s.value) a.push_back(txt(s.value));
      ASSERT_EQ(call(s.method, a), 0) << s.method;
    }
    EXPECT_EQ(labels(), s.rows) << s.method << " " << s.level;
  }
}

TEST_F(Layout, ASideChangeKeepsEachSubtreeTogether) {
  // On a ragged hierarchy of five levels, after random expansions and collapses under either side: a
  // change of side puts each displayed member's displayed descendants right above it (EXPABOVE) or
  // right below it (EXPBELOW), shows the same members, marks a member expanded exactly when one of
  // its descendants is displayed, and the change back gives the list it started from.
  const Tree t = Tree::make();
  tree_fdb(t.label, t.level);
  // Turns the displayed names back into member numbers, which works because each label ends in its
  // own number.
  auto members = [&] {
    std::vector<int> out;
    for (const std::string& name : shown(0))
      out.push_back(static_cast<int>(std::find(t.label.begin(), t.label.end(), name) - t.label.begin()));
    return out;
  };
  unsigned seed = 11;
  // A generator with a fixed start, so the 40 rounds are the same in each run; it gives 0 to bound
  // - 1.
  auto next = [&](int bound) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(bound));
  };
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(call("_COLLAPSE_LEVEL_", {txt("ACC"), num(1)}), 0);
    const bool above = next(2) == 1;
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACC"), txt(above ? "EXPABOVE" : "EXPBELOW")}), 0);
    // ops is drawn once, in the initialiser, and gives 1 to 5 operations. Drawn in the condition,
    // it would change with each turn.
    for (int op = 0, ops = 1 + next(5); op < ops; ++op) {
      const std::vector<int> now = members();
      Args a{txt("ACC"), num(1 + next(5))};
      // Two of the three draws name a member. It is taken from the displayed ones, since a level
      // call on a hidden member is refused.
      if (next(3) != 0)
        a.push_back(txt(t.label[now[static_cast<std::size_t>(next(static_cast<int>(now.size())))]]));
      ASSERT_EQ(call(next(4) == 0 ? "_COLLAPSE_LEVEL_" : "_EXPAND_LEVEL_", a), 0) << round;
    }
    const std::vector<int> before = members();
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACC"), txt(above ? "EXPBELOW" : "EXPABOVE")}), 0);
    const std::vector<int> after = members();
    // Sorted copies compare which members are shown; their order has changed and is checked below.
    std::vector<int> a_sorted = after, b_sorted = before;
    std::sort(a_sorted.begin(), a_sorted.end());
    std::sort(b_sorted.begin(), b_sorted.end());
    ASSERT_EQ(a_sorted, b_sorted) << round;
    for (std::size_t p = 0; p < after.size(); ++p) {
      const int m = after[p];
      // The displayed descendants of m, without m itself. If there are three, the three places
      // next to m on the new side must all be descendants, so no other member can stand between
      // them.
      const auto below = static_cast<std::size_t>(
          std::count_if(after.begin(), after.end(), [&](int x) { return t.under(x, m); }));
      // The run of displayed descendants on the new side of m.
      for (std::size_t k = 1; k <= below; ++k) {
        // above is the side before the change, so the descendants now follow m if it was true and
        // precede m otherwise. p - k is unsigned: a run that began before the list would wrap to a
        // huge number, which the ASSERT catches ahead of the access.
        const std::size_t q = above ? p + k : p - k;
        ASSERT_LT(q, after.size()) << round << " " << t.label[m];
        EXPECT_TRUE(t.under(after[q], m)) << round << " " << t.label[m] << " " << t.label[after[q]];
      }
      Args expanded{txt("ACC"), txt(t.label[m]), out_text()};
      ASSERT_EQ(call("_IS_EXPANDED_", expanded), 0);
      EXPECT_EQ(expanded[2].text, below > 0 ? "Y" : "N") << round << " " << t.label[m];
    }
    ASSERT_EQ(call("_SET_DIM_DISPLAY_STATUS_", {txt("ACC"), txt(above ? "EXPABOVE" : "EXPBELOW")}), 0);
    EXPECT_EQ(members(), before) << round;
  }
}

TEST_F(Layout, StepPagesThroughTheMembers) {
  // CUR shows one member (EUR) and stands on no axis.
  const int32_t v = viewer();
  struct Step {
    int step;
    const char* now;
    bool first, last;
  };
  // CUR has two members, EUR and USD, so each of these steps ends on the first or the last. A step
  // that is too long stops there and does not go round: 5 from USD stays on USD and -7 from EUR on
  // EUR.
  const Step steps[] = {
      {1, "USD", false, true}, {5, "USD", false, true}, {-1, "EUR", true, false}, {-7, "EUR", true, false}};
  for (const Step& s : steps) {
    host_viewer_clear(v);
    ASSERT_EQ(call("_STEP_DIM_VALUE_", {txt("CUR"), num(s.step)}), 0);
    EXPECT_EQ(shown(2), Names{s.now});
    const Names methods = viewer_methods(v);
    // The note about reaching an end goes out before the update, which is why it is read from the
    // front below.
    const Names expected = s.first || s.last ? Names{"_SET_MSG_", "_UPDATE_"} : Names{"_UPDATE_"};
    EXPECT_EQ(methods, expected) << s.step;
    if (s.first || s.last) {
      const HostViewerCall& note = host_viewer_calls(v).front();
      ASSERT_FALSE(note.arguments.empty());
      EXPECT_EQ(host_trim(note.arguments[0].text),
                std::string("The ") + (s.first ? "first" : "last") + " value of CUR is shown.");
    }
  }
  EXPECT_EQ(list_items(item_list("DISPLAYED_VALUES", host_list_record(dim(2)->attribute_list_id))),
            Names{"VALUE1=EUR"});
  MessageRecorder log;
  EXPECT_EQ(call("_STEP_DIM_VALUE_", {txt("ORG"), num(1)}), -1);
  EXPECT_TRUE(log.has(msg146::kNotAPageDimension));
}

TEST_F(Layout, SubsetsAndDisplayedValues) {
  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  // .Costs is given twice and ahead of Total: the subset drops the second mention and is displayed
  // in the order given.
  const int32_t twice = make_list({{"", ".Costs"}, {"", "Total"}, {"", ".Costs"}});
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(twice)}), 0);
  EXPECT_EQ(shown(0), (Names{".Costs", "Total"})) << "a subset keeps a value once";
  {
    MessageRecorder log;
    EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(twice)}), -1);
    EXPECT_TRUE(log.has(msg583::kDisplayedTwice)) << log.dump();
    EXPECT_EQ(shown(0), (Names{".Costs", "Total"}))
        << "displayed values refuse a repeat and stay as they were";
  }
  // Expanding keeps to the subset: .Sales stays out.
  ASSERT_EQ(call("_EXPAND_LEVEL_", {txt("ACCOUNT"), num(2)}), 0);
  EXPECT_EQ(shown(0), (Names{"Total", ".Costs"}));
  {
    MessageRecorder log;
    EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({{"", ".Sales"}}))}), -1);
    EXPECT_TRUE(log.has(msg583::kOutsideSubset));
    EXPECT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({}))}), -1);
    EXPECT_TRUE(log.has(msg583::kEmptyValueList));
    // Total alone would be accepted, but one unknown value refuses the whole list: the display and
    // the subset count stay.
    EXPECT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({{"", "Total"}, {"", "x"}}))}), -1);
    EXPECT_TRUE(log.has(msg583::kValueOrIdNotFound));
    EXPECT_EQ(shown(0), (Names{"Total", ".Costs"}));
    EXPECT_EQ(dim(0)->subset_count, 2);
  }
  // Under NOUPDATE an unknown value is skipped; with nothing left the subset's first member shows.
  record()->flags |= voq::model::kModelNoUpdate;
  ASSERT_EQ(call("_SET_DISPLAYED_DIM_VALUES_", {txt("ACCOUNT"), num(make_list({{"", "x"}}))}), 0);
  // Dropping x leaves nothing to show. The subset has kept the order it was given in, so its first
  // member is .Costs and not Total.
  EXPECT_EQ(shown(0), Names{".Costs"});
  record()->flags &= ~voq::model::kModelNoUpdate;
  // An empty subset list: the first two dimensions show their top level, the others member 0.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({}))}), 0);
  EXPECT_EQ(shown(0), Names{"Total"});
  // With two members displayed CUR goes on an axis; with the subset emptied it shows one again and
  // leaves the axes.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({{"", "USD"}, {"", "EUR"}}))}), 0);
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG", "CUR"}));
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("CUR"), num(make_list({}))}), 0);
  EXPECT_EQ(shown(2), Names{"EUR"});
  EXPECT_EQ(list_items(item_list("DIM_ORDER")), (Names{"ACCOUNT", "ORG"})) << "off the axes again";

  Args ask{txt("ACCOUNT"), txt("Total"), out_text()};
  // Total has children and all are hidden: expandable, not expanded. Once both are shown the two
  // answers change places. ask is reused, as each call overwrites its third argument.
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
  const int32_t selection = make_list({});
  // The selection holds a sublist under the name of the dimension it limits; 7 is the length of
  // ACCOUNT.
  host_list_insert_sublist(host_list_record(selection), make_list({{"", "Total"}, {"", ".Sales"}}), -1,
                           "ACCOUNT", 7);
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
  // Narrows to .Sales first, so that the empty list after it has a real subset to undo. What comes
  // back is the permanent subset, not all three members.
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({{"", ".Sales"}}))}), 0);
  ASSERT_EQ(call("_SET_SUBSET_LIST_", {txt("ACCOUNT"), num(make_list({}))}), 0);
  EXPECT_EQ(shown(0), (Names{"Total", ".Sales"})) << "an emptied subset shows the permanent subset";
  for (const char* setter : {"_SET_SUBSET_LIST_", "_SET_DISPLAYED_DIM_VALUES_"}) {
    MessageRecorder log;
    EXPECT_EQ(call(setter, {txt("ACCOUNT"), num(make_list({{"", ".Costs"}}))}), -1) << setter;
    EXPECT_TRUE(log.has(msg583::kOutsidePermanentSubset)) << setter;
  }
  EXPECT_EQ(shown(0), (Names{"Total", ".Sales"}));

  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Margin"), txt("Mg"), txt("M")}), 0);
  EXPECT_EQ(perm_subset(0), (Names{"VALUE1=Total", "VALUE2=.Sales", "VALUE3=Margin"}));
  ASSERT_EQ(call("_RESET_TABLE_"), 0);
  EXPECT_EQ(perm_subset(0), (Names{"VALUE1=Total", "VALUE2=.Sales"}));
  EXPECT_EQ(dim(0)->permanent_subset_count, 2);
}

TEST_F(Layout, ComputedValuesAndSummaryLines) {
  DimensionRecord* d = dim(0);
  // A long label wider than the table widens it; every old name is still found.
  const std::string wide = "..A computed value wider than the rest";
  ASSERT_EQ(call("_ADD_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(wide), txt(""), txt("X")}), 0);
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
    const std::string too_long(201, 'L');
    // The ID S belongs to .Sales, so a taken ID is refused just as a taken name is. The fifth
    // argument in the last case gives a type, which is refused for ORG because it is not the
    // account dimension.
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
      EXPECT_EQ(d->member_count, 4);
    }
  }
  // Summary lines in the middle of the stored order: removing one renumbers every list, the
  // added-by-ID list and the computed-cell cache, and every name still resolves.
  ASSERT_EQ(call("_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line one"), txt(""), txt("L1")}), 0);
  ASSERT_EQ(call("_ADD_SUMMARY_LINE_", {txt("ACCOUNT"), txt("Line two"), txt(""), txt("L2")}), 0);
  Args by_id{txt("ACCOUNT"), txt("L2"), out_number()};
  ASSERT_EQ(call("_ADD_COMPUTED_MEMBER_", by_id), 0);
  EXPECT_EQ(by_id[2].number, 0);
  ConsolidationModelRecord* m = record();
  FdbHandle* fdb = m->fdb;
  ComputedCellRecord* previous = nullptr;
  // Builds two cached cells by hand, for members 4 and 5. The value repeats the old member number,
  // so it still tells after the renumbering which cell is left. The link comes from the previous
  // cell or, for the first one, from computed_head.
  for (int32_t member : {4, 5}) {
    auto* e = static_cast<ComputedCellRecord*>(ymalloc(fdb->pool, computed_cell_size(3), kYmZero));
    e->flags = voq::model::kCellComputed;
    e->key[0] = member;
    e->value = member;
    (previous ? previous->next : reinterpret_cast<ComputedCellRecord*&>(fdb->computed_head)) = e;
    previous = e;
  }
  fdb->computed_tail = previous;
  {
    MessageRecorder log;
    EXPECT_EQ(call("_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt("Line one")}), -1);
    EXPECT_TRUE(log.has(msg583::kWrongMemberKind));
  }
  // Member 4 goes and 5 becomes 4 in the names, the IDs, the summary and added lists and the cell
  // keys. The cell with value 4 disappears; the one with value 5 stays, now under key 4.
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
  ASSERT_EQ(call("_DELETE_COMPUTED_VALUE_", {txt("ACCOUNT"), txt(wide)}), 0);
  EXPECT_EQ(list_items(item_list("COMP_VAL", host_list_record(d->attribute_list_id))), Names{});
  EXPECT_EQ(list_items(item_list("SUMMARY_LINES", host_list_record(d->attribute_list_id))),
            (Names{"VALUE1=Line two", "ID1=L2"}));

  // The call returns 0 even when it adds nothing, and the outcome is in the third argument: 0 for
  // added, 1 for an unknown dimension, 2 for an unknown member.
  Args unknown{txt("ACCOUNT"), txt("NOID"), out_number()};
  EXPECT_EQ(call("_ADD_COMPUTED_MEMBER_", unknown), 0);
  EXPECT_EQ(unknown[2].number, 2);
  Args no_dim{txt("NOPE"), txt("S"), out_number()};
  EXPECT_EQ(call("_ADD_COMPUTED_MEMBER_", no_dim), 0);
  EXPECT_EQ(no_dim[2].number, 1);
  // ORG has no IDs: its members are named by their value names.
  Args by_name{txt("ORG"), txt("SOUTH"), out_number()};
  EXPECT_EQ(call("_ADD_COMPUTED_MEMBER_", by_name), 0);
  EXPECT_EQ(by_name[2].number, 0);
  EXPECT_EQ(std::vector<int32_t>(dim(1)->added, dim(1)->added + dim(1)->added_count),
            std::vector<int32_t>{1});
}

// The per-member kinds that cell reads test are rebuilt by every change to the lists they mirror:
// after each change every member answers as the lists say, renumbered members included.
TEST_F(Layout, MemberKindsFollowEveryChangeToTheirLists) {
  DimensionRecord* d = dim(0);
  // One letter per member: C computed value, A added by ID, S summary line, . none.
  auto kinds = [&] {
    std::string letters;
    // Runs one past each end: -1 and member_count are no members, and the kinds must answer there
    // just as the lists do. These two get no letter.
    for (int32_t m = -1; m <= d->member_count; ++m) {
      const bool computed = voq::model::member_listed(d->computed, d->computed_count, m);
      const bool added = voq::model::member_listed(d->added, d->added_count, m);
      const bool summary = voq::model::member_listed(d->summary, d->summary_count, m);
      EXPECT_EQ(voq::model::member_is_computed(d, m), computed) << m;
      EXPECT_EQ(voq::model::member_is_added(d, m), added) << m;
      EXPECT_EQ(voq::model::member_is_summary(d, m), summary) << m;
      if (m >= 0 && m < d->member_count) letters += computed ? 'C' : added ? 'A' : summary ? 'S' : '.';
    }
    return letters;
  };
  // Each string continues from the one before. Ratio becomes member 3 and Line member 4; S is the
  // ID of .Sales, member 1. Deleting Ratio moves Line from 4 to 3, so its kind has to move too; a
  // stale one would stay a place too far on.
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
  // d must be fetched again to point at the newly attached table; kinds captured it by reference
  // and so reads the new one.
  d = dim(0);
  EXPECT_EQ(kinds(), "...") << "a new table has none of the old lists";
}

}  // namespace
}  // namespace model_test

// The grid index on an attached model (MLIB.SMALL: rows ACCOUNT, columns ORG × CUR): header trees
// built from the chosen members and from combinations, searched by positions and by address lists,
// listed per leaf, and the size indexes that outlive the trees.
#include "grid_index.h"

#include <vector>

#include "model_fixture.h"
#include "model_internal.h"

namespace model_test {
namespace {

using namespace voq::model;

// Each test starts from one row dimension, ACCOUNT, and two column dimensions, ORG and CUR, so a
// column path has up to two positions, ORG first. m_ is borrowed from record() once the attach has
// succeeded; a failed ASSERT here keeps the test body from running.
class GridIndex : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    small_fdb();
    ASSERT_EQ(attach("MLIB.SMALL"), 0);
    m_ = record();
    ASSERT_EQ(m_->row_dimension_count, 1);
    show_every_member(m_);  // CUR joins the columns
  }
  // Leaf numbers along the leaf chain of an axis, from its first leaf.
  std::vector<int32_t> leaf_chain(int32_t axis) {
    // The tree pointer is the first top node, whose siblings hang on next, so the descent by
    // first_child ends at the leftmost leaf. From there next_leaf crosses from one parent's
    // children to the next parent's. An axis without a tree gives an empty vector.
    HeaderNode* node = axis == kRowAxis ? m_->row_header_tree : m_->column_header_tree;
    while (node != nullptr && node->first_child != nullptr) node = node->first_child;
    std::vector<int32_t> numbers;
    for (; node != nullptr; node = node->next_leaf) numbers.push_back(node->leaf_number);
    return numbers;
  }
  int find(int32_t axis, std::vector<int32_t> positions, HeaderNode** node = nullptr) {
    HeaderNode* found = nullptr;
    const int status =
        find_header_node(m_, axis, positions.data(), static_cast<int32_t>(positions.size()), &found);
    if (node != nullptr) *node = found;
    return status;
  }
  ConsolidationModelRecord* m_ = nullptr;
};

TEST_F(GridIndex, FullTreesAreSearchedByPosition) {
  ASSERT_EQ(ensure_header_trees(m_, nullptr), 0);
  EXPECT_EQ(leaf_chain(kRowAxis), (std::vector<int32_t>{1, 2, 3})) << "one dimension: every top node a leaf";
  EXPECT_EQ(leaf_chain(kColumnAxis), (std::vector<int32_t>{1, 2, 3, 4}));

  // Positions count from 1 and members from 0, so {2, 1} goes to the second top node, SOUTH, and
  // its first child, EUR, which is member 0. The two failures differ: with kPastLastSibling the
  // level exists but is shorter than the position, with kNoChildren the path goes below a leaf.
  static const struct {
    int32_t axis;
    std::vector<int32_t> positions;
    int status;
    int32_t member;  // of the node found
  } kCases[] = {
      {kColumnAxis, {2, 1}, 0, 0},                  // SOUTH, EUR
      {kColumnAxis, {2, 2}, 0, 1},                  // SOUTH, USD
      {kColumnAxis, {1}, 0, 0},                     // NORTH
      {kColumnAxis, {2, 3}, kPastLastSibling, -1},  // SOUTH has two children
      {kColumnAxis, {3}, kPastLastSibling, -1},
      {kColumnAxis, {1, 1, 1}, kNoChildren, -1},  // one level deeper than the tree
      {kRowAxis, {3}, 0, 2},
  };
  for (const auto& c : kCases) {
    HeaderNode* node = nullptr;
    EXPECT_EQ(find(c.axis, c.positions, &node), c.status) << c.positions.size();
    if (c.status == 0) {
      EXPECT_EQ(node->member, c.member);
    }
  }
  HeaderNode* root = nullptr;
  EXPECT_EQ(find(kColumnAxis, {}, &root), 0);
  EXPECT_EQ(root, m_->column_header_tree);

  // An axis without dimensions has no tree.
  m_->row_dimension_count = 0;
  // The count is set to 0 first, so the build finds no row dimension to lay out. The search then
  // reports the absent tree itself, not a position past the last sibling.
  invalidate_header_trees(m_);
  ASSERT_EQ(build_full_header_tree(m_, kRowAxis), 0);
  EXPECT_EQ(m_->row_header_tree, nullptr);
  EXPECT_EQ(find(kRowAxis, {1}), kNoHeaderTree);
  m_->row_dimension_count = 1;
}

TEST_F(GridIndex, LookupsInAnyOrderAgreeWithAWalkAcrossRebuilds) {
  // The first level walks on from the node found last: every order of lookups, and lookups after the
  // tree was freed and built again (its nodes reused), find the node a walk from the root finds.
  auto walked = [&](int32_t position) {
    // The reference answer: position - 1 steps along next from the first top node, remembering
    // nothing between calls, and null once the siblings run out.
    HeaderNode* node = m_->column_header_tree;
    for (int32_t k = 1; node != nullptr && k < position; ++k) node = node->next;
    return node;
  };
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(ensure_header_trees(m_, nullptr), 0);
    // ORG has two top nodes. The order holds a repeat, steps forward and back, and position 3,
    // which fails; the lookup right after a failure must still find its node.
    for (int32_t position : {2, 2, 1, 2, 3, 1, 3, 2}) {
      HeaderNode* node = nullptr;
      if (walked(position) == nullptr) {
        EXPECT_EQ(find(kColumnAxis, {position}, &node), kPastLastSibling) << round << "/" << position;
        continue;
      }
      EXPECT_EQ(find(kColumnAxis, {position}, &node), 0) << round << "/" << position;
      EXPECT_EQ(node, walked(position)) << round << "/" << position;
    }
    // Frees the tree at the end of each round, so a node remembered from this round would be wrong
    // for the tree the next one builds.
    invalidate_header_trees(m_);
  }
}

TEST_F(GridIndex, CombinationTreesMergeOnlyAdjacentFirstValues) {
  // The pairs 0,0 0,1 1,0 are NORTH/EUR, NORTH/USD and SOUTH/EUR: the two NORTHs are neighbours
  // and share a top node, which makes 2 top nodes and 2 children under the first.
  static const struct {
    std::vector<int32_t> combinations;  // pairs (ORG index, CUR index)
    int32_t top_nodes;
    int32_t first_children;
  } kCases[] = {
      {{0, 0, 0, 1, 1, 0}, 2, 2},
      {{0, 0, 1, 0, 0, 1}, 3, 1},  // NORTH again after SOUTH: a second top node
      {{0, 0, 0, 0}, 1, 1},        // a repeated combination adds no leaf
  };
  for (const auto& c : kCases) {
    std::vector<int32_t> combinations = c.combinations;
    m_->column_combinations = combinations.data();
    m_->column_combination_count = static_cast<int32_t>(combinations.size() / 2);
    ASSERT_EQ(build_header_tree(m_, kColumnAxis, 2), 0);
    int32_t tops = 0;
    for (HeaderNode* n = m_->column_header_tree; n != nullptr; n = n->next) ++tops;
    EXPECT_EQ(tops, c.top_nodes);
    int32_t deeper = 0;
    EXPECT_EQ(count_header_children(m_, kColumnAxis, nullptr, 0, &deeper), c.top_nodes);
    EXPECT_EQ(deeper, 1);
    const int32_t first[] = {1};
    EXPECT_EQ(count_header_children(m_, kColumnAxis, first, 1, &deeper), c.first_children);
    EXPECT_EQ(deeper, 0) << "children that are leaves";
    std::vector<int32_t> expected;
    // One leaf is expected per pair, less one in the case with the repeated combination, the only
    // one with a single top node: its 2 pairs leave leaf 1 alone.
    for (int32_t i = 1; i <= static_cast<int32_t>(combinations.size() / 2) - (c.top_nodes == 1 ? 1 : 0); ++i)
      expected.push_back(i);
    EXPECT_EQ(leaf_chain(kColumnAxis), expected);
    const int32_t leaf[] = {1, 1};
    EXPECT_EQ(count_header_children(m_, kColumnAxis, leaf, 2, &deeper), 0);
    EXPECT_EQ(deeper, 0);
  }
  // The vector of the last round is gone, so the pointer into it is dropped along with the count
  // before the next build.
  m_->column_combinations = nullptr;
  m_->column_combination_count = 0;
  build_header_tree(m_, kColumnAxis, 2);
  EXPECT_EQ(m_->column_header_tree, nullptr) << "no combinations: no tree";
}

TEST_F(GridIndex, AddressListsResolveByNamePrefixAndLenientLabels) {
  ASSERT_EQ(ensure_header_trees(m_, nullptr), 0);
  static const struct {
    int32_t axis;
    std::vector<std::pair<std::string, std::string>> items;
    bool lenient;
    int status;
    int32_t leaf;
  } kCases[] = {
      {kColumnAxis, {{"ORG", "SOUTH"}, {"CUR", "USD"}}, false, 0, 4},
      {kColumnAxis, {{"OR", "NORTH"}, {"", "USD"}}, false, 0, 2},  // a prefix, and no name
      {kColumnAxis, {{"ORGANIZE", "NORTH"}}, false, -1, 0},        // longer than the name
      {kColumnAxis, {{"org", "NORTH"}}, false, -1, 0},             // names compare exactly
      {kColumnAxis, {{"ORG", "WEST"}}, false, -1, 0},
      {kColumnAxis, {{"ORG", "NORTH"}, {"CUR", "USD"}, {"X", "Y"}}, false, -1, 0},  // past the axis
      {kRowAxis, {{"ACCOUNT", "S"}}, false, -1, 0},                                 // an ID only when lenient
      {kRowAxis, {{"ACCOUNT", "S"}}, true, 0, 2},
  };
  for (const auto& c : kCases) {
    const int32_t id = make_list(c.items);
    // Set for this case alone and cleared at the end of the round, so that ACCOUNT=S fails without
    // the flag and finds .Sales, leaf 2, with it.
    if (c.lenient) m_->flags |= kModelLayoutLenientAddress;
    HeaderNode* node = nullptr;
    // Starts at a value other than the expected 0, which shows that the call writes word on
    // failures too.
    int32_t word = 7;
    EXPECT_EQ(resolve_cell_address(m_, c.axis, host_list_record(id), &node, &word), c.status)
        << c.items[0].first << "=" << c.items[0].second;
    EXPECT_EQ(word, 0);
    if (c.status == 0) {
      EXPECT_EQ(node->leaf_number, c.leaf);
    }
    m_->flags &= ~kModelLayoutLenientAddress;
    host_list_delete_by_id(id, 1, nullptr);
  }
}

TEST_F(GridIndex, HeaderListsNameEveryLeafPath) {
  ASSERT_EQ(ensure_header_trees(m_, nullptr), 0);
  HostListRecord* out = nullptr;
  const int32_t out_id = host_list_create(&out, nullptr, 'L');
  // row_dimension_count is 1 here, which is also the place of ORG, the first column dimension, in
  // the display order.
  emit_header_lists(m_, out, m_->column_header_tree, m_->row_dimension_count);
  std::vector<std::string> leaves;
  for (HostListItem* i = out->first_item; i != nullptr; i = i->next) {
    std::string joined;
    for (const std::string& s : list_items(i->sublist)) joined += s + ";";
    leaves.push_back(joined);
  }
  EXPECT_EQ(leaves, (std::vector<std::string>{"ORG=NORTH;CUR=EUR;", "ORG=NORTH;CUR=USD;",
                                              "ORG=SOUTH;CUR=EUR;", "ORG=SOUTH;CUR=USD;"}));
  host_list_delete_by_id(out_id, 1, nullptr);

  MessageRecorder log;
  const int32_t bad[] = {9};
  EXPECT_EQ(member_at_position(m_, &m_->dimensions[1], bad, 1, kColumnAxis, 1), -1);
  EXPECT_TRUE(log.has(voq::msg583::kNoHeaderAtPosition));
}

TEST_F(GridIndex, SizeEntriesSurviveRebuildsAndClearBySoftOrAll) {
  const int32_t hard[] = {1, 2};
  const int32_t soft[] = {2};
  // {1, 2} is NORTH/USD and {2} is SOUTH as a whole. The first gets the hard flag; the second has
  // a height but no flag, and so counts as soft below.
  SizeIndexEntry* h = insert_size_entry(m_, hard, 2, kColumnAxis);
  ASSERT_NE(h, nullptr);
  h->width = 120;
  h->flags = kSizeWidthHard;
  SizeIndexEntry* s = insert_size_entry(m_, soft, 1, kColumnAxis);
  ASSERT_NE(s, nullptr);
  s->height = 30;
  EXPECT_EQ(insert_size_entry(m_, hard, 2, kColumnAxis), h) << "the entry already present";
  // Positions start at 1, so a zero can only be an unused level, and {2, 0, 0} is the same key as
  // {2}.
  const int32_t padded[] = {2, 0, 0};
  EXPECT_EQ(find_size_entry(m_, padded, 3, kColumnAxis), s) << "zeros after a short vector";
  EXPECT_EQ(find_size_entry(m_, soft, 1, kRowAxis), nullptr) << "one index per axis";
  const int32_t too_long[] = {1, 1, 1, 1};
  EXPECT_EQ(find_size_entry(m_, too_long, 4, kColumnAxis), nullptr);
  EXPECT_EQ(insert_size_entry(m_, too_long, 4, kColumnAxis), nullptr);

  // The lookup afterwards gives the same pointer, so the entries belong to the index and not to
  // the nodes replaced here.
  ASSERT_EQ(rebuild_header_trees(m_, nullptr), 0);
  EXPECT_EQ(find_size_entry(m_, hard, 2, kColumnAxis), h) << "sizes are keyed by positions";

  // With 0 the soft entries alone go; the call with 1 further down takes the hard ones too and
  // empties the resize list.
  clear_size_index(m_, &m_->column_size_index, 0, nullptr);
  EXPECT_EQ(find_size_entry(m_, hard, 2, kColumnAxis), h);
  EXPECT_EQ(find_size_entry(m_, soft, 1, kColumnAxis), nullptr);
  EXPECT_EQ(m_->size_free_list, s) << "the soft entry is kept for reuse";

  HostListRecord* resize = host_list_record(m_->resize_list_id);
  ASSERT_NE(resize, nullptr);
  host_list_insert_char(resize, "x", 1, -1, "ROW1", 4);
  clear_size_index(m_, &m_->column_size_index, 1, nullptr);
  EXPECT_EQ(find_size_entry(m_, hard, 2, kColumnAxis), nullptr);
  EXPECT_EQ(resize->item_count, 0);
  // The free list held s, then h on top of it, and it serves both axes: an entry released by the
  // column index turns up in the row index. It must come back blank, or the row would inherit
  // width 120 and the hard flag.
  EXPECT_EQ(insert_size_entry(m_, soft, 1, kRowAxis), h) << "released entries are reused first";
  EXPECT_EQ(h->flags, 0u);
  EXPECT_EQ(h->width, 0);
}

}  // namespace
}  // namespace model_test

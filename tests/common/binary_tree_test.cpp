/*
 * Tests a balanced binary tree whose nodes belong to the caller: ztrebld links a node in,
 * tree_find looks one up and ZTREORD hands the nodes back in key order, one per call. The key is
 * found through a byte offset into the node and compared by a callback or, without one, by
 * built-in rules. Walk state lives outside the test but marks the head node while a walk is open,
 * so a walk has to reach its null result or be aborted before the head reads normally again.
 * Failure cases inject allocation errors and a callback that contradicts itself.
 */
#include "common/binary_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "voqhost/memory.h"
#include "voqhost/messages.h"

namespace {

// The links come first, so the address of a header is also the address of its node. The casts from
// links.left and links.right back to Node rely on this.
struct Node {
  TreeNodeHeader links;
  int32_t key;
  double value;
};
constexpr int32_t kKeyPlace = offsetof(Node, key);
constexpr int32_t kValuePlace = offsetof(Node, value);

// Reads both keys at the same offset, so a search key must be a whole Node-shaped record and not a
// bare integer. Comparing instead of subtracting keeps the sign right for keys far apart.
int32_t compare_ints(const void* key_record, const void* node, int32_t, int32_t place) {
  int32_t a, b;
  std::memcpy(&a, static_cast<const char*>(key_record) + place, 4);
  std::memcpy(&b, static_cast<const char*>(node) + place, 4);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Calls ZTREORD with the same head until it returns null. That last call also ends the walk and
// restores the head, so the loop must not stop early.
std::vector<int32_t> walk(void* head) {
  std::vector<int32_t> keys;
  for (void* n = ZTREORD(head); n != nullptr; n = ZTREORD(head)) keys.push_back(static_cast<Node*>(n)->key);
  return keys;
}

// Both single rotations (1,2,3 and 3,2,1), both double ones (3,1,2 and 1,3,2) and an order that
// needs none must give the same shape: 2 on top, 1 and 3 below, all balances 0.
TEST(BinaryTree, RotationsLeaveABalancedTriple) {
  static const int32_t kOrders[][3] = {{1, 2, 3}, {3, 2, 1}, {3, 1, 2}, {1, 3, 2}, {2, 1, 3}};
  for (const auto& order : kOrders) {
    Node nodes[3] = {};
    void* tree = nullptr;
    for (int i = 0; i < 3; ++i) {
      nodes[i].key = order[i];
      // The root pointer goes in by address because a rotation can change it: after 1, 2, 3 the
      // root is no longer the node of 1 but that of 2.
      ASSERT_EQ(ztrebld(&tree, &nodes[i], 0, kKeyPlace, &compare_ints), &nodes[i]);
    }
    auto* head = static_cast<Node*>(tree);
    EXPECT_EQ(head->key, 2);
    ASSERT_NE(head->links.left, nullptr);
    ASSERT_NE(head->links.right, nullptr);
    EXPECT_EQ(reinterpret_cast<Node*>(head->links.left)->key, 1);
    EXPECT_EQ(reinterpret_cast<Node*>(head->links.right)->key, 3);
    for (auto& n : nodes) EXPECT_EQ(n.links.balance, 0) << order[0] << order[1] << order[2];
  }
}

// A caller detects a duplicate by comparing the returned pointer with its own node: b has the key
// of a, so a comes back and b is not linked.
TEST(BinaryTree, InsertFindAndEqualKeys) {
  Node a{}, b{}, probe{};
  a.key = b.key = 5;
  void* tree = nullptr;
  EXPECT_EQ(ztrebld(&tree, &a, 0, kKeyPlace, &compare_ints), &a);
  EXPECT_EQ(a.links.left, nullptr);
  EXPECT_EQ(a.links.balance, 0);
  EXPECT_EQ(ztrebld(&tree, &b, 0, kKeyPlace, &compare_ints), &a) << "the node in the tree is returned";
  probe.key = 5;
  EXPECT_EQ(tree_find(&tree, &probe, 0, kKeyPlace, &compare_ints), &a);
  probe.key = 6;
  EXPECT_EQ(tree_find(&tree, &probe, 0, kKeyPlace, &compare_ints), nullptr);
}

TEST(BinaryTree, KeysWithoutACallback) {
  // Byte keys compare unsigned; a key length of 0 compares doubles.
  Node n[3] = {};
  n[0].key = 0x7f, n[1].key = 0x80, n[2].key = 0x01;  // low byte first on this platform
  void* tree = nullptr;
  // A key length of 1 looks at the low byte alone. Signed bytes would read 0x80 as -128 and put it
  // first; unsigned it is 128 and comes after 0x7f.
  for (auto& x : n) ztrebld(&tree, &x, 1, kKeyPlace, nullptr);
  EXPECT_EQ(walk(tree), (std::vector<int32_t>{0x01, 0x7f, 0x80}));

  Node d[3] = {};
  d[0].value = 1.5, d[1].value = -3.0, d[2].value = 0.25;
  d[0].key = 0, d[1].key = 1, d[2].key = 2;
  void* by_value = nullptr;
  // The integer keys are mere labels here. The values -3.0, 0.25 and 1.5 belong to labels 1, 2 and
  // 0, which is the expected order.
  for (auto& x : d) ztrebld(&by_value, &x, 0, kValuePlace, nullptr);
  EXPECT_EQ(walk(by_value), (std::vector<int32_t>{1, 2, 0}));
}

// Between the first call and the null result the head's balance holds a marker, not its real
// value, so nothing may rely on that field during a walk.
TEST(BinaryTree, WalkRestoresTheHead) {
  Node one{};
  one.key = 9;
  void* tree = nullptr;
  ztrebld(&tree, &one, 0, kKeyPlace, &compare_ints);
  EXPECT_EQ(ZTREORD(tree), &one);
  EXPECT_EQ(one.links.balance, kTreeWalkMarker);
  EXPECT_EQ(ZTREORD(tree), nullptr);
  EXPECT_EQ(one.links.left, nullptr);
  EXPECT_EQ(one.links.balance, 0);

  std::size_t blocks = host_pool_block_count(kGeneralPool);
  EXPECT_EQ(ZTREORD(nullptr), nullptr);
  EXPECT_EQ(host_pool_block_count(kGeneralPool), blocks) << "a null head allocates nothing";
}

TEST(BinaryTree, AbortThenWalkAgain) {
  std::vector<Node> nodes(50);
  void* tree = nullptr;
  for (int i = 0; i < 50; ++i) {
    // 37 and 50 share no factor, so the keys are 0 to 49, each once, in a scattered order.
    nodes[i].key = (i * 37) % 50;
    ztrebld(&tree, &nodes[i], 0, kKeyPlace, &compare_ints);
  }
  auto* head = static_cast<TreeNodeHeader*>(tree);
  TreeNodeHeader before = *head;
  std::size_t blocks = host_pool_block_count(kGeneralPool);
  {
    // The scope ends after 10 of 50 nodes, so the guard's destructor has to close an unfinished
    // walk, restore the head and free the state.
    TreeWalkGuard guard(tree);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(static_cast<Node*>(ZTREORD(tree))->key, i);
  }
  EXPECT_EQ(head->left, before.left);
  EXPECT_EQ(head->balance, before.balance);
  EXPECT_EQ(host_pool_block_count(kGeneralPool), blocks) << "the walk state is released";
  tree_walk_abort(tree);  // nothing in progress: no effect
  std::vector<int32_t> all = walk(tree);
  ASSERT_EQ(all.size(), 50u);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(all.front(), 0);
}

// Trees far deeper than 20 levels: spines and zigzags the caller linked by hand.
TEST(BinaryTree, WalksTreesOfAnyHeight) {
  for (int shape = 0; shape < 3; ++shape) {
    const int n = 5000;
    std::vector<Node> nodes(n);
    // shape 0: left spine (keys descending down the spine); 1: right spine; 2: zigzag
    for (int i = 0; i < n; ++i) {
      nodes[i].key = shape == 1 ? i : n - i;
      if (i + 1 == n) break;
      bool go_left = shape == 0 || (shape == 2 && i % 2 == 0);
      (go_left ? nodes[i].links.left : nodes[i].links.right) = &nodes[i + 1].links;
    }
    if (shape == 2) {
      // Assign keys by an in-order traversal so the hand-made zigzag is a valid search tree.
      int32_t lo = 0, hi = 2 * n;
      // Nodes that go left take keys from the top and the others from the bottom: 10000, 0, 9999,
      // 1 and so on. Each key then bounds all those deeper in the chain, as a search tree needs.
      for (int i = 0; i < n; ++i) {
        if (nodes[i].links.left != nullptr)
          nodes[i].key = hi--;
        else
          nodes[i].key = lo++;
      }
    }
    std::vector<int32_t> keys = walk(&nodes[0]);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(n)) << "shape " << shape;
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "shape " << shape;
    EXPECT_EQ(nodes[0].links.balance, 0);
  }
}

TEST(BinaryTree, WalkWithoutMemory) {
  Node one{};
  void* tree = nullptr;
  ztrebld(&tree, &one, 0, kKeyPlace, &compare_ints);
  // The argument picks which allocation fails: with 1 the walk gets no state at all, with 2
  // further down it gets its state but cannot grow its stack.
  host_fail_allocation_after(1);
  EXPECT_EQ(ZTREORD(tree), nullptr) << "no state: as for an empty tree";
  EXPECT_EQ(one.links.balance, 0);

  // A stack that cannot grow ends the walk with a diagnostic, head restored.
  std::vector<Node> spine(200);
  // The smallest key is at the bottom of a left spine of 200 nodes, so the very first call must
  // descend through all of them and hits the failure.
  for (int i = 0; i < 200; ++i) {
    spine[i].key = 200 - i;
    if (i + 1 < 200) spine[i].links.left = &spine[i + 1].links;
  }
  MessageRecorder recorder;
  host_fail_allocation_after(2);
  EXPECT_EQ(ZTREORD(&spine[0]), nullptr);
  EXPECT_NE(recorder.dump().find("ZTREORD: overflow stack"), std::string::npos);
  EXPECT_EQ(spine[0].links.left, &spine[1].links);
  EXPECT_EQ(spine[0].links.balance, 0);
  // Turns the injected failure off so that it cannot reach a later test.
  host_fail_allocation_after(0);
}

TEST(BinaryTree, InconsistentCallback) {
  Node n[3] = {};
  n[0].key = 1, n[1].key = 3, n[2].key = 2;
  void* tree = nullptr;
  ztrebld(&tree, &n[0], 0, kKeyPlace, &compare_ints);
  ztrebld(&tree, &n[1], 0, kKeyPlace, &compare_ints);
  // Static because a lambda passed as a plain function pointer cannot capture; it is set to 0
  // separately so that a repeated run starts afresh.
  static int calls;
  calls = 0;
  // Right answers on the way down, then "equal" on the second pass.
  auto flaky = [](const void* k, const void* node, int32_t l, int32_t p) -> int32_t {
    // Going down takes two calls, 2 against 1 and 2 against 3. The third is still answered
    // correctly and the fourth claims equality.
    return ++calls <= 3 ? compare_ints(k, node, l, p) : 0;
  };
  MessageRecorder recorder;
  EXPECT_EQ(ztrebld(&tree, &n[2], 0, kKeyPlace, flaky), nullptr);
  EXPECT_NE(recorder.dump().find("ztrebld: invalid compare"), std::string::npos);
  // A null result does not mean the node was left out: it is in the tree, so its storage must live
  // as long as the tree does.
  EXPECT_EQ(walk(tree), (std::vector<int32_t>{1, 2, 3})) << "the node stays linked as a leaf";
}

TEST(BinaryTree, AgreesWithTheKeyedIndexAndASet) {
  std::mt19937 random(11);
  std::vector<Node> nodes(30000);  // deep enough for more than 14 levels
  std::set<int32_t> reference;
  void* tree = nullptr;
  for (auto& n : nodes) {
    n.key = static_cast<int32_t>(random() % 40000);
    void* held = ztrebld(&tree, &n, 0, kKeyPlace, &compare_ints);
    // The set says whether the key is new, and ztrebld must return the node itself in just those
    // cases. The vector keeps its size, so the linked addresses stay valid.
    ASSERT_EQ(held == &n, reference.insert(n.key).second);
  }
  std::vector<int32_t> walked = walk(tree);
  EXPECT_EQ(walked, std::vector<int32_t>(reference.begin(), reference.end()));
  // The host's flatten turns the same tree into the same order.
  host_index_flatten(&tree);
  std::vector<int32_t> chained;
  for (auto* p = static_cast<TreeNodeHeader*>(tree); p; p = p->left)
    chained.push_back(reinterpret_cast<Node*>(p)->key);
  EXPECT_EQ(chained, walked);
}

}  // namespace

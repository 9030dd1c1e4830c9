/*
 * Checks the host's keyed index, a height-balanced binary tree whose links sit inside the caller's
 * own elements. Every insert and find receives the address of the root, the key length and the
 * key's offset, so these must agree across all calls on one tree, and the elements must stay in
 * place while it is used. Insert returns the element that holds the key, which is how a duplicate
 * shows. Flattening rewrites the tree as a chain through the left links in key order, so tests
 * that search do so before they flatten.
 */
#include "voqhost/keyed_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "voqhost/modules.h"

namespace {

// A filter-style element: links, then a 4-byte key held big-endian so byte order is numeric order.
struct NumberElement {
  // Must stay the first member: the tests cast between TreeNodeHeader pointers and element
  // pointers, which works only at offset zero.
  TreeNodeHeader links;
  unsigned char key[4];
  int32_t payload;
};
constexpr int32_t kNumberKey = offsetof(NumberElement, key);

// Writes the high byte first: 255 becomes 00 00 00 ff and 256 becomes 00 00 01 00, so comparing
// bytes from the left puts 255 first. Low byte first would reverse the two.
void put_be(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}
// Each shifted byte is widened first, because a byte promoted to int and shifted by 24 could run
// into the sign bit.
uint32_t get_be(const unsigned char* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

// Height of a subtree, checking the balance words and the height bound on the way.
int checked_height(const TreeNodeHeader* n) {
  if (n == nullptr) return 0;
  int l = checked_height(n->left), r = checked_height(n->right);
  // The balance word is right height minus left height: a node with just a right leaf has 1 - 0 =
  // 1.
  EXPECT_EQ(n->balance, r - l);
  EXPECT_LE(std::abs(r - l), 1);
  return 1 + std::max(l, r);
}

TEST(KeyedIndex, AgreesWithASetThenFlattensInKeyOrder) {
  std::mt19937 random(7);
  // Sized once and never grown, because the tree points into this storage and a reallocation would
  // leave its links dangling.
  std::vector<NumberElement> elements(3000);
  std::set<uint32_t> reference;
  void* root = nullptr;
  for (auto& e : elements) {
    uint32_t v = random() % 2000;  // many duplicates
    put_be(e.key, v);
    void* held = host_index_insert(&root, &e, 4, kNumberKey);
    bool is_new = reference.insert(v).second;
    // A new key makes insert return the element just passed; for a duplicate it returns the
    // earlier element and e stays outside the tree.
    ASSERT_EQ(held == &e, is_new) << v;
    ASSERT_EQ(get_be(static_cast<NumberElement*>(held)->key), v);
  }
  checked_height(static_cast<TreeNodeHeader*>(root));
  NumberElement probe{};
  // Runs one past the largest value that can be drawn, 1999, so the probe for 2000 is always a
  // miss.
  for (uint32_t v = 0; v < 2001; ++v) {
    put_be(probe.key, v);
    void* found = host_index_find(&root, &probe, 4, kNumberKey);
    ASSERT_EQ(found != nullptr, reference.count(v) == 1) << v;
  }
  host_index_flatten(&root);
  std::vector<uint32_t> chain;
  // In the flattened form left leads to the next element and right is null throughout; the root is
  // the smallest key.
  for (auto* p = static_cast<TreeNodeHeader*>(root); p != nullptr; p = p->left) {
    EXPECT_EQ(p->right, nullptr);
    chain.push_back(get_be(reinterpret_cast<NumberElement*>(p)->key));
  }
  EXPECT_EQ(chain, std::vector<uint32_t>(reference.begin(), reference.end()));
}

TEST(KeyedIndex, KeyForms) {
  // Unsigned bytes: 0x80 sorts after 0x7f. Doubles (length -2): by value, negatives first.
  struct Element {
    TreeNodeHeader links;
    double value;
    unsigned char byte;
  };
  Element e[4] = {};
  e[0].byte = 0x80, e[1].byte = 0x7f, e[2].byte = 0x00, e[3].byte = 0xff;
  e[0].value = 2.5, e[1].value = -1e300, e[2].value = 0.0, e[3].value = -0.5;
  void* by_byte = nullptr;
  for (auto& x : e) host_index_insert(&by_byte, &x, 1, offsetof(Element, byte));
  host_index_flatten(&by_byte);
  std::vector<int> bytes;
  for (auto* p = static_cast<TreeNodeHeader*>(by_byte); p; p = p->left)
    bytes.push_back(reinterpret_cast<Element*>(p)->byte);
  EXPECT_EQ(bytes, (std::vector<int>{0x00, 0x7f, 0x80, 0xff}));

  void* by_value = nullptr;
  // The same elements go into a second tree, which is possible because the first has been
  // flattened and read. Their links still hold that old chain, so insert must not rely on them
  // being clear.
  for (auto& x : e) host_index_insert(&by_value, &x, -2, offsetof(Element, value));
  Element probe{};
  probe.value = -0.5;
  EXPECT_EQ(host_index_find(&by_value, &probe, -2, offsetof(Element, value)), &e[3]);
  host_index_flatten(&by_value);
  std::vector<double> values;
  for (auto* p = static_cast<TreeNodeHeader*>(by_value); p; p = p->left)
    values.push_back(reinterpret_cast<Element*>(p)->value);
  EXPECT_EQ(values, (std::vector<double>{-1e300, -0.5, 0.0, 2.5}));
}

TEST(KeyedIndex, PadCountIsPartOfANameKey) {
  // Member-name nodes key on {pad count, name}: one name at two levels gives two members.
  struct NameNode {
    TreeNodeHeader links;
    int32_t member;
    int32_t pad_count;
    char name[8];
  };
  // The key starts at pad_count and runs 12 bytes through the name. member lies before it, so it
  // takes no part in the comparison.
  constexpr int32_t kKey = offsetof(NameNode, pad_count);
  constexpr int32_t kLength = sizeof(int32_t) + 8;
  NameNode a{{}, 0, 0, {'S', 'A', 'L', 'E', 'S', ' ', ' ', ' '}};
  NameNode b{{}, 1, 2, {'S', 'A', 'L', 'E', 'S', ' ', ' ', ' '}};
  NameNode c{{}, 2, 2, {'S', 'A', 'L', 'E', 'S', ' ', ' ', ' '}};
  void* root = nullptr;
  EXPECT_EQ(host_index_insert(&root, &a, kLength, kKey), &a);
  EXPECT_EQ(host_index_insert(&root, &b, kLength, kKey), &b);
  EXPECT_EQ(host_index_insert(&root, &c, kLength, kKey), &b) << "same pad count and name";
  // The probe carries member -1; reading 1 shows that find returned the stored b and not the
  // probe, and that c did not displace it.
  NameNode probe{{}, -1, 2, {'S', 'A', 'L', 'E', 'S', ' ', ' ', ' '}};
  EXPECT_EQ(static_cast<NameNode*>(host_index_find(&root, &probe, kLength, kKey))->member, 1);
}

TEST(KeyedIndex, EmptyIndexAndDispatcher) {
  void* root = nullptr;
  NumberElement probe{};
  // A null root is an empty index: find gives null, and flattening leaves the root null.
  EXPECT_EQ(host_index_find(&root, &probe, 4, kNumberKey), nullptr);
  host_index_flatten(&root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(host_dispatch(kKeyedIndexInterfaceId, kIndexInsert),
            reinterpret_cast<std::uintptr_t>(&host_index_insert));
  EXPECT_EQ(host_dispatch(kKeyedIndexInterfaceId, kIndexFlatten),
            reinterpret_cast<std::uintptr_t>(&host_index_flatten));
  EXPECT_EQ(host_dispatch(kKeyedIndexInterfaceId, kIndexFind),
            reinterpret_cast<std::uintptr_t>(&host_index_find));
}

TEST(KeyedIndex, FlattensAnyShape) {
  // Flattening takes no stack: a degenerate left spine of 100000 nodes comes out in order.
  std::vector<NumberElement> nodes(100000);
  // Links the spine by hand: the root has key 100000 and the deepest node key 1. The balance words
  // stay zero, so flattening cannot depend on them.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    put_be(nodes[i].key, static_cast<uint32_t>(nodes.size() - i));
    nodes[i].links.left = i + 1 < nodes.size() ? &nodes[i + 1].links : nullptr;
  }
  void* root = &nodes[0];
  host_index_flatten(&root);
  uint32_t expect = 1, count = 0;
  for (auto* p = static_cast<TreeNodeHeader*>(root); p; p = p->left, ++count)
    ASSERT_EQ(get_be(reinterpret_cast<NumberElement*>(p)->key), expect++);
  // The loop above checks order only; the count shows that the chain did not lose its tail.
  EXPECT_EQ(count, nodes.size());
}

}  // namespace

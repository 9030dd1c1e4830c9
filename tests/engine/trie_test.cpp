// Insertion, lookup, filters, direct mode, merge, removal and ordered insertion on tries in memory.
#include "engine_test_support.h"
#include "voqhost/message_severity.h"

namespace {

using engine_test::Filter;
using engine_test::Handle;
using engine_test::Key;

// An emptied node (kTiNone) stays linked in its list, so it must not count as a stored member.
int count_members(TrieNode* list, int32_t member) {
  int n = 0;
  for (; list; list = list->next)
    if (list->key == member && list->tag != kTiNone) ++n;
  return n;
}

// Returns keys in list order, emptied nodes included, so tests can compare both content and order.
std::vector<int32_t> members_of(TrieNode* list) {
  std::vector<int32_t> m;
  for (; list; list = list->next) m.push_back(list->key);
  return m;
}

TEST(TrieInsert, ShapesOfTheTrie) {
  Handle h(4);
  auto [first, fresh] = h.insert({1, 2, 3, 4}, 10);
  EXPECT_TRUE(fresh);
  TrieNode* root = trie_root(h.get());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->tag, kTItem) << "one key: a single compressed leaf for the whole key";
  EXPECT_EQ(root->payload, first);
  EXPECT_EQ(root->next, nullptr);

  h.insert({7, 2, 3, 4}, 20);
  ASSERT_NE(root->next, nullptr);
  EXPECT_EQ(root->next->key, 7) << "another first member: a sibling";
  EXPECT_EQ(root->next->tag, kTItem);

  // {1, 2, 9, 4} and {1, 2, 3, 4} part at position 2. Positions 0 and 1 therefore become one-way
  // nodes, and the list at position 2 holds 3 and 9, each a compressed leaf for the rest of its
  // key.
  h.insert({1, 2, 9, 4}, 30);
  // Same first two members: the root turns into a TI_PTR chain down to the first differing position.
  ASSERT_EQ(root->tag, kTiPtr);
  TrieNode* l1 = static_cast<TrieNode*>(root->payload);
  ASSERT_EQ(l1->tag, kTiPtr);
  EXPECT_EQ(l1->key, 2);
  TrieNode* l2 = static_cast<TrieNode*>(l1->payload);
  EXPECT_EQ(members_of(l2), (std::vector<int32_t>{3, 9}));
  EXPECT_EQ(l2->tag, kTItem);
  // The split hangs the existing item under the new leaf instead of copying it, so a pointer
  // returned by an earlier insert still refers to the stored item.
  EXPECT_EQ(l2->payload, first);

  for (auto [key, value] :
       {std::pair<Key, double>{{1, 2, 3, 4}, 10}, {{7, 2, 3, 4}, 20}, {{1, 2, 9, 4}, 30}}) {
    TrieItem* item = h.find(key);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->values[0], value);
  }
  EXPECT_EQ(h.find({1, 2, 3, 5}), nullptr);
  EXPECT_EQ(h.find({7, 2, 3, 5}), nullptr) << "a compressed leaf checks the rest of its key";
}

TEST(TrieInsert, ExistingKeyKeepsItsValues) {
  Handle h(3);
  TrieItem* stored = h.insert({1, 2, 3}, 5).first;
  // Only the value is changed: the test relies on the scratch item still holding the key {1, 2, 3}
  // from the insert above. A 5 at the end shows that the stored value was not overwritten by 99.
  h.scratch()->values[0] = 99;
  TrieItem* ref = h.scratch();
  TrieItem* again = engine_insert_item(h.get(), &ref);
  EXPECT_EQ(again, stored);
  EXPECT_EQ(ref, h.scratch()) << "the caller's reference stays on its scratch item";
  EXPECT_EQ(stored->values[0], 5);
}

TEST(TrieFind, FiltersHideStoredKeys) {
  Handle h(2);
  h.insert({1, 10}, 1);
  h.insert({2, 20}, 2);
  Filter pass_one({1});
  // There is one entry per key position. The default entry at position 1 restricts nothing, which
  // is why {1, 10} is found with only member 1 listed.
  std::vector<FilterEntry> filters = {pass_one.entry(), FilterEntry{}};
  FilterElement probe{};
  h->filters = filters.data();
  h->filter_probe = &probe;
  EXPECT_NE(h.find({1, 10}), nullptr);
  EXPECT_EQ(h.find({2, 20}), nullptr) << "member 2 does not pass the filter of position 0";
  EXPECT_EQ(probe.member, 2) << "the probe carries the member looked up";
  // Without filters the key is visible again, so filtering hides an item and does not remove it.
  h->filters = nullptr;
  EXPECT_NE(h.find({2, 20}), nullptr);
}

TEST(TrieFind, DirectSlotsAreBoundsChecked) {
  Handle h(2);
  h.insert({1, 10}, 1);
  h.insert({5, 50}, 5);
  // Slots are indexed by first member: slot 0 is empty and slot 1 points to the node of member 1.
  // With a count of 2, member 5 lies past the end and -3 before the start, and neither may be used
  // as an index.
  TrieNode* slots[2] = {nullptr, trie_root(h.get())};
  h->direct_mode = 1;
  // In memory without slots: the normal search.
  EXPECT_NE(h.find({5, 50}), nullptr);
  h->direct_nodes = slots;
  h->direct_count = 2;
  EXPECT_NE(h.find({1, 10}), nullptr) << "found through its slot";
  EXPECT_EQ(h.find({0, 10}), nullptr) << "an empty slot answers without a search";
  EXPECT_NE(h.find({5, 50}), nullptr) << "a member past the slots falls back to the search";
  EXPECT_EQ(h.find({-3, 50}), nullptr);
  // With stored_start set, a member past the slots is taken as absent, so {5, 50} is no longer
  // found although its node is still in the list.
  h->stored_start = 1;  // a stored handle's slots cover all its first members
  EXPECT_EQ(h.find({5, 50}), nullptr);
  h->stored_start = 0;
  // The slots are a local array and the handle is destroyed after it, so the pointer is taken back
  // here.
  h->direct_nodes = nullptr;
  h->direct_count = 0;
  h->direct_mode = 0;
}

struct MergeCase {
  int32_t duplicates_allowed;
  int32_t add_values;
  double expected;
  int duplicate_lines;
};

TEST(TrieMerge, AddReplaceAndDuplicates) {
  // The target holds 10 and the source 2 for the same key, so adding gives 12 and replacing gives
  // 2. Disallowing duplicates does not stop the merge: the value is still combined, and one
  // message is logged.
  static const MergeCase kCases[] = {{1, 1, 12, 0}, {1, 0, 2, 0}, {0, 1, 12, 1}, {0, 0, 2, 1}};
  for (const MergeCase& c : kCases) {
    Handle target(2);
    Handle source(2, 1, 0, 0, target->pool);
    target.insert({1, 1}, 10);
    source.insert({1, 1}, 2);
    source.insert({3, 4}, 7);
    MessageRecorder log;
    engine_merge_into(source.get(), target.get(), nullptr, c.duplicates_allowed, c.add_values);
    EXPECT_EQ(target.find({1, 1})->values[0], c.expected);
    EXPECT_EQ(target.find({3, 4})->values[0], 7);
    EXPECT_EQ(target->items_added, 1);
    size_t lines = 0;
    for (const HostMessage& m : log.messages())
      if (m.text.find("Duplicate trie node") != std::string::npos) {
        ++lines;
        EXPECT_EQ(m.text, "Duplicate trie node in RONLY tree!\n");
        EXPECT_EQ(host_severity_of(m), MessageSeverity::kError) << "a source value was not kept apart";
      }
    EXPECT_EQ(lines, size_t(c.duplicate_lines));
    EXPECT_EQ(trie_root(source.get()), nullptr) << "the source is consumed";
  }
}

TEST(TrieMerge, NonEmptyTargetKeepsOneNodePerMember) {
  Handle target(2);
  Handle source(2, 1, 0, 0, target->pool);
  for (int32_t m : {1, 2, 3}) target.insert({m, 0}, m);
  // A search that began at the cached node and only went forward would miss member 1 and add a
  // second node for it. The merge has to look at the whole list.
  ASSERT_EQ(target->last_node->key, 3);  // the cached node sits after member 1
  source.insert({1, 5}, 100);
  source.insert({1, 0}, 100);
  MessageRecorder log;
  engine_merge_into(source.get(), target.get(), nullptr, 0, 1);
  EXPECT_EQ(count_members(trie_root(target.get()), 1), 1) << "no second top-level node for member 1";
  // Key {1, 0} exists on both sides and becomes 1 + 100 = 101, while {1, 5} is new and keeps 100.
  // Both must end up below the same top-level node.
  EXPECT_EQ(target.find({1, 0})->values[0], 101);
  EXPECT_EQ(target.find({1, 5})->values[0], 100);
}

TEST(TrieMerge, SourceFiltersApplyToWholeKeys) {
  Handle target(3);
  Handle source(3, 1, 0, 0, target->pool);
  source.insert({1, 2, 3}, 1);  // a compressed leaf: positions 1 and 2 are not nodes
  source.insert({2, 2, 4}, 2);
  Filter pass({3});
  // Only position 2 is filtered. Each source key is a single leaf at the top level, so its member
  // there can be read only from the item's key; checking members node by node would let {2, 2, 4}
  // through.
  std::vector<FilterEntry> filters = {FilterEntry{}, FilterEntry{}, pass.entry()};
  source->filters = filters.data();
  engine_merge_into(source.get(), target.get(), nullptr, 1, 0);
  EXPECT_NE(target.find({1, 2, 3}), nullptr);
  EXPECT_EQ(target.find({2, 2, 4}), nullptr) << "member 4 at position 2 does not pass";
}

TEST(TrieRemove, EmptiesMembersAndReusesNodes) {
  Handle h(3);
  h.insert({1, 1, 1}, 1);
  h.insert({1, 2, 1}, 2);
  h.insert({2, 1, 1}, 3);
  h.insert({3, 7, 1}, 4);
  TrieNode* first = trie_root(h.get());
  engine_remove_member(h.get(), 0, 1);
  EXPECT_EQ(first->tag, kTiNone) << "the top-level node of member 1 is emptied";
  EXPECT_EQ(h.find({1, 1, 1}), nullptr);
  EXPECT_EQ(h.find({1, 2, 1}), nullptr);
  // An existing key behind the empty node is found, not shadowed by reusing the empty node.
  h->last_node = nullptr;
  // With the cached node cleared, the search meets the emptied head first and must go on to member
  // 2. Taking the empty node at once would store the key twice; the value 3 instead of 99 shows
  // the old item was found.
  auto [item, fresh] = h.insert({2, 1, 1}, 99);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(item->values[0], 3);
  EXPECT_EQ(count_members(trie_root(h.get()), 2), 1);
  // A new member takes the empty node.
  EXPECT_TRUE(h.insert({4, 4, 4}, 5).second);
  EXPECT_EQ(first->key, 4);
  // Removal below the top level, also of members that are not first in their list and of
  // compressed leaves that hold the member.
  engine_remove_member(h.get(), 1, 7);
  // {3, 7, 1} is a compressed leaf at the top level, so member 7 has no node of its own and
  // removal has to compare the item's key.
  EXPECT_EQ(h.find({3, 7, 1}), nullptr);
  EXPECT_NE(h.find({2, 1, 1}), nullptr);
  h.insert({5, 1, 1}, 6);
  h.insert({5, 2, 1}, 7);
  h.insert({5, 3, 1}, 8);
  engine_remove_member(h.get(), 1, 3);
  EXPECT_EQ(h.find({5, 3, 1}), nullptr);
  EXPECT_NE(h.find({5, 2, 1}), nullptr);
}

TEST(TrieOrdered, KeepsListsDescending) {
  Handle h(1);
  std::vector<TrieNode*> path(1);
  for (int32_t m : {9, 5, 2, 7}) {
    int32_t key[1] = {m};
    ++h->clock;
    // trieins only finds or places the node. A null payload marks a new key, which the caller must
    // complete with fill_node. The last member, 7, has to go between 9 and 5.
    TrieNode* n = trieins(h.get(), start_node(h.get(), key), key, 0, nullptr, path.data());
    EXPECT_EQ(path[0], n);
    if (n->payload == nullptr) fill_node(h.get(), n, key, h.scratch()->values);
  }
  EXPECT_EQ(members_of(trie_root(h.get())), (std::vector<int32_t>{9, 7, 5, 2}));

  // Plain inserts append, which leaves 2 before 5 and breaks the descending order trieins expects.
  // Looking for the place of 1, it passes both nodes and reports the pair.
  Handle unsorted(1);
  unsorted.insert({2}, 1);
  unsorted.insert({5}, 1);  // insertion order: 2, 5
  MessageRecorder log;
  int32_t key[1] = {1};
  trieins(unsorted.get(), trie_root(unsorted.get()), key, 0, nullptr, path.data());
  EXPECT_NE(log.dump().find("Unsorted key found p=2 t=5"), std::string::npos) << log.dump();
}

TEST(TrieOrdered, SplitsKeepOrderAndFillThePath) {
  Handle h(3);
  std::vector<TrieNode*> path(3);
  // The second key splits the leaf of the first at position 2, where 8 goes ahead of 1; then 3
  // goes between them. Member 6 is placed in front of 4 and becomes the new root.
  for (Key k : {Key{4, 1, 1}, Key{4, 1, 8}, Key{4, 1, 3}, Key{6, 0, 0}}) {
    ++h->clock;
    TrieNode* n = trieins(h.get(), start_node(h.get(), k.data()), k.data(), 0, nullptr, path.data());
    if (n->payload == nullptr) fill_node(h.get(), n, k.data(), h.scratch()->values);
  }
  EXPECT_EQ(members_of(trie_root(h.get())), (std::vector<int32_t>{6, 4}));
  TrieNode* four = trie_root(h.get())->next;
  TrieNode* one = static_cast<TrieNode*>(four->payload);
  EXPECT_EQ(members_of(static_cast<TrieNode*>(one->payload)), (std::vector<int32_t>{8, 3, 1}));
  // The path is refilled by each call, so its first entry now belongs to the last key, {6, 0, 0},
  // whose node heads the list.
  EXPECT_EQ(path[0], trie_root(h.get()));
  for (Key k : {Key{4, 1, 1}, Key{4, 1, 8}, Key{4, 1, 3}, Key{6, 0, 0}}) EXPECT_NE(h.find(k), nullptr);
}

}  // namespace

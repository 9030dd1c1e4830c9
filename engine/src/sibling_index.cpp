// The side index of long sibling lists (see sibling_index.h for the contract).
//
// Two open-addressing tables with linear probing: entries map (list record + 1, member) to a node,
// lists map a list's owner to its record. Entries are never deleted one by one: an entry whose node no
// longer holds its member (an empty node given a new member) is ignored and overwritten. A stale index
// (sibling_index_forget_all) is cleared, and shrunk when it had grown far beyond its contents, by the
// next search that consults it.
#include "sibling_index.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine_internal.h"
#include "test_hooks.h"

namespace voq::engine {

namespace {

constexpr size_t kMinEntrySlots = 1024;
constexpr size_t kMinListSlots = 64;
constexpr int64_t kMinEntryCap = 4096;
constexpr uintptr_t kTopLevelOwner = 1;  // owner key of the top-level list (never a node address)

uint32_t g_threshold = kSiblingIndexThreshold;

// Entries the index may hold: a share of the node budget, so that its memory stays a fraction of the
// pool's.
constexpr int64_t kEntryCapShare = 8;
int64_t entry_cap(const tcb* t) {
  return std::max(kMinEntryCap, t->pool->node_budget / kEntryCapShare);
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

uint64_t entry_key(int32_t list, int32_t member) {
  return uint64_t(uint32_t(list) + 1) << 32 | uint32_t(member);
}

size_t round_pow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

struct SiblingIndex {
  struct Entry {
    uint64_t key;  // 0: free slot
    TrieNode* node;
  };
  struct ListSlot {
    uintptr_t owner;  // 0: free slot
    int32_t list;
  };
  struct ListRecord {
    TrieNode* head = nullptr;        // head of the list when the record was made
    TrieNode* tail = nullptr;        // last node of the indexed prefix
    bool dead = false;               // given up until the next clear: searches walk
    bool frozen = false;             // the entry cap was reached: the prefix no longer grows
    bool duplicates = false;         // the prefix holds a member twice (only the first is in the table)
    std::vector<TrieNode*> empties;  // prefix nodes that were empty when seen, in list order
    size_t empties_front = 0;
  };

  std::vector<Entry> entries = std::vector<Entry>(kMinEntrySlots, Entry{0, nullptr});
  size_t entry_count = 0;
  std::vector<ListSlot> lists = std::vector<ListSlot>(kMinListSlots, ListSlot{0, 0});
  size_t list_count = 0;
  std::vector<ListRecord> records;
  bool stale = false;

  void clear() {
    size_t want = std::max(kMinEntrySlots, round_pow2(entry_count * 2));
    if (entries.size() > want * 2)
      entries.assign(want, Entry{0, nullptr});
    else
      std::fill(entries.begin(), entries.end(), Entry{0, nullptr});
    size_t want_lists = std::max(kMinListSlots, round_pow2(list_count * 2));
    if (lists.size() > want_lists * 2)
      lists.assign(want_lists, ListSlot{0, 0});
    else
      std::fill(lists.begin(), lists.end(), ListSlot{0, 0});
    if (records.capacity() > 2 * records.size() + 64)
      std::vector<ListRecord>().swap(records);
    else
      records.clear();
    entry_count = list_count = 0;
    stale = false;
  }

  Entry& entry_slot(uint64_t key) {
    size_t mask = entries.size() - 1;
    for (size_t i = mix(key) & mask;; i = (i + 1) & mask)
      if (entries[i].key == key || entries[i].key == 0) return entries[i];
  }

  void grow_entries() {
    std::vector<Entry> old(entries.size() * 2, Entry{0, nullptr});
    old.swap(entries);
    for (const Entry& e : old)
      if (e.key != 0) entry_slot(e.key) = e;
  }

  // The node of member in the prefix of list, or null.
  TrieNode* lookup(int32_t list, int32_t member) {
    Entry& e = entry_slot(entry_key(list, member));
    if (e.key == 0 || e.node->key != member || e.node->tag == kNoff) return nullptr;
    return e.node;
  }

  // The slot of owner's list, or the free slot where it would go.
  ListSlot& list_slot(uintptr_t owner) {
    size_t mask = lists.size() - 1;
    for (size_t i = mix(owner) & mask;; i = (i + 1) & mask)
      if (lists[i].owner == owner || lists[i].owner == 0) return lists[i];
  }

  int32_t find_list(uintptr_t owner) {
    const ListSlot& slot = list_slot(owner);
    return slot.owner == 0 ? -1 : slot.list;
  }

  int32_t make_list(uintptr_t owner, TrieNode* head) {
    if ((list_count + 1) * 2 > lists.size()) {
      std::vector<ListSlot> old(lists.size() * 2, ListSlot{0, 0});
      old.swap(lists);
      for (const ListSlot& s : old)
        if (s.owner != 0) list_slot(s.owner) = s;
    }
    auto list = int32_t(records.size());
    records.emplace_back();
    records.back().head = head;
    ListSlot& slot = list_slot(owner);
    if (slot.owner == 0) ++list_count;
    slot = ListSlot{owner, list};
    return list;
  }

  // Appends node to the prefix of list (node follows the tail). False when the prefix stops growing.
  bool extend(const tcb* t, int32_t list, TrieNode* node) {
    ListRecord& r = records[size_t(list)];
    if (r.frozen) return false;
    if (int64_t(entry_count) >= entry_cap(t)) {
      r.frozen = true;
      return false;
    }
    uint64_t key = entry_key(list, node->key);
    Entry* e = &entry_slot(key);
    if (e->key == 0) {
      if ((entry_count + 1) * 2 > entries.size()) {
        grow_entries();
        e = &entry_slot(key);
      }
      *e = Entry{key, node};
      ++entry_count;
    } else if (e->node != node) {
      if (e->node->key == node->key && e->node->tag != kNoff)
        r.duplicates = true;  // the first one stays
      else
        e->node = node;  // an outdated entry
    }
    r.tail = node;
    if (node->tag == kTiNone) r.empties.push_back(node);
    return true;
  }

  TrieNode* first_empty(int32_t list) {
    ListRecord& r = records[size_t(list)];
    while (r.empties_front < r.empties.size() && r.empties[r.empties_front]->tag != kTiNone)
      ++r.empties_front;
    if (r.empties_front > 64 && r.empties_front * 2 > r.empties.size()) {
      r.empties.erase(r.empties.begin(), r.empties.begin() + std::ptrdiff_t(r.empties_front));
      r.empties_front = 0;
    }
    return r.empties_front < r.empties.size() ? r.empties[r.empties_front] : nullptr;
  }

  bool usable(int32_t list) const {
    return !stale && list >= 0 && size_t(list) < records.size() && !records[size_t(list)].dead;
  }
};

namespace {

uintptr_t owner_key(TrieNode* owner) {
  return owner ? reinterpret_cast<uintptr_t>(owner) : kTopLevelOwner;
}

// The linear walk from n: stops at the first placeholder or node holding member. With `list` >= 0 every
// node passed is appended to that list's prefix (h.prev must be the prefix tail) while it may grow.
SiblingHit walk(tcb* t, SiblingIndex* x, int32_t list, TrieNode* n, SiblingHit h, int32_t member) {
  bool extending = list >= 0;
  for (; n != nullptr; h.prev = n, n = n->next) {
    if (n->tag == kNoff) break;
    if (extending) extending = x->extend(t, list, n);
    if (n->key == member) break;
    if (n->tag == kTiNone && h.empty == nullptr) h.empty = n;
  }
  h.node = n;
  return h;
}

SiblingIndex* index_of(tcb* t) {
  if (t->sibling_index == nullptr) t->sibling_index = std::make_unique<SiblingIndex>().release();
  return t->sibling_index;
}

// The search of a list through its live index record: a hit, or the walk on from the prefix tail.
SiblingHit search_indexed_list(tcb* t, SiblingIndex* x, int32_t list, int32_t member) {
  SiblingHit h;
  h.list = list;
  if (TrieNode* hit = x->lookup(list, member)) {
    h.node = hit;
    return h;
  }
  SiblingIndex::ListRecord& r = x->records[size_t(list)];
  h.prev = r.tail;
  h.empty = x->first_empty(list);
  return walk(t, x, r.frozen ? -1 : list, r.tail->next, h, member);
}

// The search of a list whose first nodes (head .. h.prev) did not hold member; n is the next node.
SiblingHit indexed_search(tcb* t, TrieNode* owner, TrieNode* head, TrieNode* n, SiblingHit h,
                          int32_t member) {
  SiblingIndex* x = index_of(t);
  if (x->stale) x->clear();
  uintptr_t key = owner_key(owner);
  int32_t list = x->find_list(key);
  if (list >= 0 && x->records[size_t(list)].head != head) {
    // The list was replaced behind the index's back: nothing of it can be trusted.
    x->clear();
    list = -1;
  }
  if (list >= 0) {
    if (x->records[size_t(list)].dead) return walk(t, nullptr, -1, n, h, member);
    return search_indexed_list(t, x, list, member);
  }
  if (int64_t(x->entry_count) >= entry_cap(t)) return walk(t, nullptr, -1, n, h, member);
  list = x->make_list(key, head);
  for (TrieNode* m = head; m != n; m = m->next) x->extend(t, list, m);
  h.list = list;
  return walk(t, x, x->records[size_t(list)].frozen ? -1 : list, n, h, member);
}

}  // namespace

uint32_t engine_sibling_index_threshold() {
  return g_threshold;
}
void engine_set_sibling_index_threshold(uint32_t nodes) {
  g_threshold = nodes;
}

namespace {

SiblingHit search(tcb* t, TrieNode* owner, TrieNode* head, int32_t member) {
  const uint32_t threshold = g_threshold;
  // A list indexed already is searched through its index at once (the table of lists is small).
  SiblingIndex* x = t->sibling_index;
  if (x != nullptr && !x->stale && x->list_count > 0 && threshold > 0) {
    int32_t list = x->find_list(owner_key(owner));
    if (list >= 0 && !x->records[size_t(list)].dead && x->records[size_t(list)].head == head)
      return search_indexed_list(t, x, list, member);
  }
  SiblingHit h;
  uint32_t walked = 0;
  for (TrieNode* n = head; n != nullptr;) {
    if (n->tag == kNoff || n->key == member) {
      h.node = n;
      return h;
    }
    if (n->tag == kTiNone && h.empty == nullptr) h.empty = n;
    h.prev = n;
    n = n->next;
    if (++walked == threshold && n != nullptr) return indexed_search(t, owner, head, n, h, member);
  }
  return h;
}

}  // namespace

TrieNode* sibling_index_hit(tcb* t, TrieNode* owner, int32_t member) {
  SiblingIndex* x = t->sibling_index;
  if (x == nullptr || x->stale || x->list_count == 0 || g_threshold == 0) return nullptr;
  const int32_t list = x->find_list(owner_key(owner));
  if (list < 0 || x->records[size_t(list)].dead ||
      x->records[size_t(list)].head != (owner ? static_cast<TrieNode*>(owner->payload) : trie_root(t)))
    return nullptr;
  return x->lookup(list, member);
}

SiblingHit sibling_search(tcb* t, TrieNode* owner, int32_t member) {
  TrieNode* head = owner ? static_cast<TrieNode*>(owner->payload) : trie_root(t);
  try {
    return search(t, owner, head, member);
  } catch (const std::bad_alloc&) {
    // No memory for the index: it is given up and the list walked as it is (a search changes
    // nothing in the trie, so it can start again).
    sibling_index_release(t);
    return sibling_walk(head, member);
  }
}

SiblingHit sibling_search_on(tcb* t, const SiblingHit& hit, int32_t member) {
  SiblingIndex* x = t->sibling_index;
  int32_t list = -1;
  if (x != nullptr && hit.prev != nullptr && x->usable(hit.list)) {
    const SiblingIndex::ListRecord& r = x->records[size_t(hit.list)];
    if (!r.frozen && r.tail == hit.prev) list = hit.list;
  }
  try {
    return walk(t, x, list, hit.node, hit, member);
  } catch (const std::bad_alloc&) {
    sibling_index_release(t);
    return walk(t, nullptr, -1, hit.node, hit, member);
  }
}

SiblingHit sibling_walk(TrieNode* from, int32_t member) {
  return walk(nullptr, nullptr, -1, from, SiblingHit{}, member);
}

void sibling_linked(tcb* t, const SiblingHit& hit, TrieNode* node) {
  SiblingIndex* x = t->sibling_index;
  if (x == nullptr || hit.prev == nullptr || !x->usable(hit.list)) return;
  if (x->records[size_t(hit.list)].tail != hit.prev) return;
  try {
    x->extend(t, hit.list, node);
  } catch (const std::bad_alloc&) {
    sibling_index_release(t);
  }
}

void sibling_rekeyed(tcb* t, const SiblingHit& hit, TrieNode* node, int32_t old_key) {
  SiblingIndex* x = t->sibling_index;
  if (x == nullptr || !x->usable(hit.list)) return;
  SiblingIndex::Entry& old = x->entry_slot(entry_key(hit.list, old_key));
  if (old.key == 0 || old.node != node) return;  // not in the prefix
  SiblingIndex::ListRecord& r = x->records[size_t(hit.list)];
  if (r.duplicates) {
    r.dead = true;  // a later node of the old member would now be the first: walk instead
    return;
  }
  uint64_t key = entry_key(hit.list, node->key);
  SiblingIndex::Entry* e = &x->entry_slot(key);
  if (e->key == 0) {
    if ((x->entry_count + 1) * 2 > x->entries.size()) {
      try {
        x->grow_entries();
      } catch (const std::bad_alloc&) {
        sibling_index_release(t);
        return;
      }
      e = &x->entry_slot(key);
    }
    ++x->entry_count;
  }
  *e = SiblingIndex::Entry{key, node};
}

void sibling_index_drop(tcb* t, TrieNode* owner) {
  SiblingIndex* x = t->sibling_index;
  if (x == nullptr || x->stale) return;
  int32_t list = x->find_list(owner_key(owner));
  if (list >= 0) x->records[size_t(list)].dead = true;
}

void sibling_index_forget_all(tcb* t) {
  t->sibling_index->stale = true;
}

void sibling_index_release(tcb* t) {
  if (t == nullptr) return;
  std::unique_ptr<SiblingIndex> owned(t->sibling_index);
  t->sibling_index = nullptr;
}

size_t sibling_index_bytes(const tcb* t) {
  const SiblingIndex* x = t->sibling_index;
  if (x == nullptr) return 0;
  size_t bytes = sizeof(SiblingIndex) + x->entries.capacity() * sizeof(SiblingIndex::Entry) +
                 x->lists.capacity() * sizeof(SiblingIndex::ListSlot) +
                 x->records.capacity() * sizeof(SiblingIndex::ListRecord);
  for (const auto& r : x->records) bytes += r.empties.capacity() * sizeof(TrieNode*);
  return bytes;
}

}  // namespace voq::engine

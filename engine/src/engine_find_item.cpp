// Lookup: engine_find_item and lookup_node.
//
// A search walks one sibling list per key position as insertion does (trie_insert.cpp), bringing
// disk nodes back in place, but never adds a node. A handle opened from storage that grows over its
// budget drops back to its top level after the lookup; a handle built in memory swaps out.
#include <algorithm>
#include <cstring>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/short_buffer.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

// The search of lookup_node from `hit`, the outcome of the search of key[level] in its sibling list.
// When the search passes the inner node of key[0 .. parent_level] (an in-memory list of its children
// below it), that node goes to *parent.
TrieNode* lookup_from(tcb* t, int32_t level, SiblingHit hit, const int32_t* key, int32_t parent_level,
                      TrieNode** parent) {
  const int32_t kl = t->key_length;
  for (;;) {
    TrieNode* n = hit.node;
    if (n == nullptr) return nullptr;
    if (n->tag == kNoff) {
      if (!noff_may_hold(t, static_cast<NoffRecord*>(n->payload), key[level])) {
        hit = sibling_walk(n->next, key[level]);
        continue;
      }
      load_sibling_run(t, n, key[level]);
      hit = sibling_search_on(t, hit, key[level]);
      continue;
    }
    n->stamp = t->clock;
    if (level == 0) t->last_node = n;
    switch (n->tag) {
      case kTiNone:
        return nullptr;
      case kTiPtr:
        if (level == parent_level) *parent = n;
        ++level;
        hit = sibling_search(t, n, key[level]);
        continue;
      case kTItem: {
        auto* item = static_cast<TrieItem*>(n->payload);
        return level == kl - 1 || same_key(item->key, key, kl) ? n : nullptr;
      }
      case kIShrt: {
        // The inline tail rejects a different key without reading the disk.
        auto* r = static_cast<ShortRecord*>(n->payload);
        if (!same_key(r->tail, key + level, kl - 1 - level)) return nullptr;
        reload_in_place(t, n, key, key[level + 1]);
        hit = SiblingHit{n, nullptr, nullptr, -1};
        continue;
      }
      case kIOff:
        reload_in_place(t, n, key, level + 1 < kl ? key[level + 1] : kLoadAll);
        hit = SiblingHit{n, nullptr, nullptr, -1};
        continue;
      default:
        ypslog_as(MessageSeverity::kError, "Invalid tag (%d) val for node ", int(n->tag));
        return nullptr;
    }
  }
}

bool filters_allow(tcb* t, const int32_t* key) {
  if (t->filters != nullptr)
    for (int32_t i = 0; i < t->key_length; ++i)
      if (!filter_allows(t, i, key[i])) return false;
  return true;
}

}  // namespace

TrieNode* lookup_node(tcb* t, TrieNode* start, const int32_t* key) {
  if (trie_root(t) == nullptr || !filters_allow(t, key)) return nullptr;
  SiblingHit hit = start == trie_root(t) ? sibling_search(t, nullptr, key[0]) : sibling_walk(start, key[0]);
  return lookup_from(t, 0, hit, key, -1, nullptr);
}

namespace {

// A handle opened from storage that is over its budget keeps only its top level: everything in
// memory is dropped and the working top level is copied again from the master list.
TrieItem* drop_to_top_level(tcb* t, TrieItem* found) {
  NodePool* p = t->pool;
  size_t item_bytes = sizeof(TrieItem) + 8 * size_t(t->value_count) + 4 * size_t(t->key_length);
  if (found != nullptr) {
    if (t->found_copy == nullptr || size_t(t->found_copy_size) < p->block_size) {
      if (t->found_copy) ymfree(t->found_copy);
      t->found_copy = static_cast<unsigned char*>(ymalloc(kGeneralPool, p->block_size));
      t->found_copy_size = 0;
      if (t->found_copy == nullptr) engine_malloc_error(t);
      t->found_copy_size = int32_t(p->block_size);
    }
    std::memcpy(t->found_copy, found, item_bytes);
  }
  free_subtree(t, trie_root(t));
  trie_root(t) = nullptr;
  sibling_index_forget(t);
  copy_top_level(t);
  if (found == nullptr) return nullptr;
  // The copy itself is the answer (valid until the next call): an item taken from the pool here
  // would stay live outside the trie and the live count would grow by one per lookup.
  auto* item = reinterpret_cast<TrieItem*>(t->found_copy);
  item->values = reinterpret_cast<double*>(item + 1);
  item->key = reinterpret_cast<int32_t*>(item->values + t->value_count);
  return item;
}

// The item of key looked up from the top level as engine_find_item does, or null; *parent as for
// lookup_from.
TrieItem* find_from_top(tcb* t, const int32_t* key, int32_t parent_level, TrieNode** parent) {
  if (trie_root(t) == nullptr) return nullptr;
  TrieNode* start;
  if (t->direct_mode == 1 && t->direct_nodes != nullptr && key[0] >= 0 && key[0] < t->direct_count) {
    start = t->direct_nodes[key[0]];
    if (start == nullptr) return nullptr;
  } else if (t->direct_mode == 1 && t->stored_start != 0) {
    return nullptr;  // a stored handle's direct slots cover every first member it holds
  } else {
    start = start_node(t, key);
  }
  if (!filters_allow(t, key)) return nullptr;
  // A direct slot or the last top-level node usually holds key[0] itself.
  SiblingHit hit = start == trie_root(t)                         ? sibling_search(t, nullptr, key[0])
                   : start->tag != kNoff && start->key == key[0] ? SiblingHit{start}
                                                                 : sibling_walk(start, key[0]);
  TrieNode* node = lookup_from(t, 0, hit, key, parent_level, parent);
  return node ? static_cast<TrieItem*>(node->payload) : nullptr;
}

// After a lookup: a pool over its budget is swapped out (a handle built in memory) or dropped to
// its top level (a handle opened from storage, *item then becomes the copy). True when it was: no
// node pointer taken before stays valid.
bool keep_within_budget(tcb* t, TrieItem** item) {
  if (t->pool->live_nodes <= t->pool->node_budget) return false;
  if (t->stored_start == 0) {
    swap_out(t);
    t->last_node = nullptr;
    if (t->direct_nodes && t->direct_count > 0)
      std::memset(static_cast<void*>(t->direct_nodes), 0, sizeof(TrieNode*) * size_t(t->direct_count));
  } else {
    *item = drop_to_top_level(t, *item);
  }
  return true;
}

}  // namespace

}  // namespace voq::engine

TrieItem* engine_find_item(tcb* t, TrieItem** ref) {
  TrieItem* item = find_from_top(t, (*ref)->key, -1, nullptr);
  keep_within_budget(t, &item);
  return item;
}

int32_t engine_find_items(tcb* t, TrieItem** ref, int32_t position, const int32_t* members, int32_t count,
                          double missing, double* values) {
  const int32_t kl = t->key_length;
  if (position < 0 || position >= kl || count < 0) return -1;
  // The key being read, on the stack for the usual key lengths (no heap allocation per call).
  voq::ShortBuffer<int32_t, 16> key_buffer((*ref)->key, size_t(kl));
  int32_t* key = key_buffer.data();
  const auto vc = size_t(std::max(t->value_count, 0));
  // The inner node above the varying position, once a search has passed it: each later member is
  // searched in its list of children. Loading below it never frees it; swapping does.
  TrieNode* parent = nullptr;
  int32_t found = 0;
  for (int32_t k = 0; k < count; ++k) {
    key[size_t(position)] = members[k];
    TrieItem* item;
    if (parent == nullptr) {
      item = find_from_top(t, key, position - 1, &parent);
    } else if (!filters_allow(t, key)) {
      item = nullptr;
    } else {
      TrieNode* hit = sibling_index_hit(t, parent, members[k]);
      TrieNode* node;
      if (hit != nullptr && hit->tag == kTItem && position == kl - 1) {
        hit->stamp = t->clock;  // a last-level leaf: what lookup_from does with it
        node = hit;
      } else {
        node = lookup_from(t, position, hit ? SiblingHit{hit} : sibling_search(t, parent, members[k]), key,
                           -1, nullptr);
      }
      item = node ? static_cast<TrieItem*>(node->payload) : nullptr;
    }
    double* out = values + size_t(k) * vc;
    if (item != nullptr) {
      std::copy(item->values, item->values + vc, out);
      ++found;
    } else {
      std::fill(out, out + vc, missing);
    }
    if (keep_within_budget(t, &item)) parent = nullptr;
  }
  return found;
}

// Lookup: engine_find_item and lookup_node.
//
// A search walks one sibling list per key position as insertion does (trie_insert.cpp), bringing
// disk nodes back in place, but never adds a node. A handle opened from storage that grows over its
// budget drops back to its top level after the lookup; a handle built in memory swaps out.
#include <cstring>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

TrieNode* lookup_node(tcb* t, TrieNode* start, const int32_t* key) {
  if (trie_root(t) == nullptr) return nullptr;
  const int32_t kl = t->key_length;
  if (t->filters != nullptr)
    for (int32_t i = 0; i < kl; ++i)
      if (!filter_allows(t, i, key[i])) return nullptr;
  int32_t level = 0;
  SiblingHit hit = start == trie_root(t) ? sibling_search(t, nullptr, key[0]) : sibling_walk(start, key[0]);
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
        ypslog("Invalid tag (%d) val for node ", int(n->tag));
        return nullptr;
    }
  }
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

}  // namespace

}  // namespace voq::engine

TrieItem* engine_find_item(tcb* t, TrieItem** ref) {
  const int32_t* key = (*ref)->key;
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
  TrieNode* node = lookup_node(t, start, key);
  TrieItem* item = node ? static_cast<TrieItem*>(node->payload) : nullptr;
  if (t->pool->live_nodes > t->pool->node_budget) {
    if (t->stored_start == 0) {
      swap_out(t);
      t->last_node = nullptr;
      if (t->direct_nodes && t->direct_count > 0)
        std::memset(static_cast<void*>(t->direct_nodes), 0, sizeof(TrieNode*) * size_t(t->direct_count));
    } else {
      item = drop_to_top_level(t, item);
    }
  }
  return item;
}

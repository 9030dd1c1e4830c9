// Insertion: engine_insert_item, find_or_add_node, the member filters and compaction (lookup is in
// engine_find_item.cpp).
//
// A search walks one sibling list per key position. Disk nodes met on the way (I_OFF, I_SHRT, a NOFF
// placeholder whose run may hold the member) are brought back in place and looked at again, so the
// walk goes on as if they had always been in memory. New nodes start empty (TI_NONE, no payload) and
// become TItem only once their item exists, so a failed allocation never leaves a leaf without item.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine_internal.h"
#include "sibling_index.h"
#include "test_hooks.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

TrieNode* push_leaf_down(tcb* t, TrieNode* node, const int32_t* key, int32_t level, TrieNode** path,
                         int32_t* parted_level) {
  auto* item = static_cast<TrieItem*>(node->payload);
  TrieNode* cur = node;
  int32_t l = level;
  while (item->key[l] == key[l]) {
    TrieNode* child = pool_new_node(t, item->key[l + 1], l + 1, kTItem);
    child->payload = item;
    cur->tag = kTiPtr;
    cur->payload = child;
    if (path != nullptr) path[l] = cur;
    cur = child;
    ++l;
  }
  *parted_level = l;
  return cur;
}

namespace {

TrieNode* reuse_empty(tcb* t, TrieNode* node, const int32_t* key, int32_t level) {
  node->key = key[level];
  node->level = level;
  node->payload = nullptr;
  node->tag = kTiNone;
  node->stamp = t->clock;
  return node;
}

// Splits the compressed leaf `node` at `level` whose item key differs from key: pushes the item down
// while the keys agree, then adds an empty sibling for key at the first differing position.
TrieNode* split_leaf(tcb* t, TrieNode* node, const int32_t* key, int32_t level) {
  int32_t l = level;
  TrieNode* cur = push_leaf_down(t, node, key, level, nullptr, &l);
  TrieNode* sibling = pool_new_node(t, key[l], l, kTiNone);
  sibling->next = cur->next;
  cur->next = sibling;
  return sibling;
}

}  // namespace

bool filter_allows(tcb* t, int32_t level, int32_t member) {
  if (t->filters == nullptr || t->filters[level].count == 0) return true;
  FilterElement local_probe{};
  FilterElement* probe = t->filter_probe ? t->filter_probe : &local_probe;
  probe->member = member;
  return host_index_find(&t->filters[level].index, probe, 4, kFilterKeyOffset) != nullptr;
}

TrieNode* start_node(tcb* t, const int32_t* key) {
  TrieNode* last = t->last_node;
  if (last != nullptr && last->tag != kNoff && last->key == key[0]) return last;
  return trie_root(t);
}

TrieItem* fill_node(tcb* t, TrieNode* node, const int32_t* key, const double* values) {
  TrieItem* item = pool_new_item(t);
  std::memcpy(item->key, key, 4 * size_t(t->key_length));
  std::memcpy(item->values, values, 8 * size_t(t->value_count));
  node->payload = item;
  node->key = key[node->level];
  node->tag = kTItem;
  return item;
}

TrieNode* find_or_add_node(tcb* t, TrieNode* start, const int32_t* key, int32_t level) {
  if (trie_root(t) == nullptr) {
    sibling_index_forget(t);  // whatever it knew of an earlier top level is gone
    TrieNode* root = pool_new_node(t, key[0], 0, kTiNone);
    trie_root(t) = root;
    t->last_node = root;
    return root;
  }
  const int32_t last_level = t->key_length - 1;
  TrieNode* parent = nullptr;  // TI_PTR node whose children are searched (null at the start list)
  // A search from the root uses the lists' side index; a start elsewhere (a top-level node that
  // holds key[0]) is walked from there.
  SiblingHit hit = level == 0 && start == trie_root(t) ? sibling_search(t, nullptr, key[0])
                                                       : sibling_walk(start, key[level]);
  auto reuse = [&](TrieNode* e) {
    int32_t old_key = e->key;
    reuse_empty(t, e, key, level);
    sibling_rekeyed(t, hit, e, old_key);
    return e;
  };
  for (;;) {
    TrieNode* n = hit.node;
    if (n == nullptr) {
      // End of the list: the member is not in it.
      if (hit.empty != nullptr) return reuse(hit.empty);
      TrieNode* added = pool_new_node(t, key[level], level, kTiNone);
      if (hit.prev != nullptr)
        hit.prev->next = added;
      else if (parent != nullptr)
        parent->payload = added;
      else
        trie_root(t) = added;
      sibling_linked(t, hit, added);
      if (level == 0) t->last_node = added;
      return added;
    }
    if (n->tag == kNoff) {
      auto* run = static_cast<NoffRecord*>(n->payload);
      if (noff_may_hold(t, run, key[level])) {
        load_sibling_run(t, n, key[level]);
        hit = sibling_search_on(t, hit, key[level]);  // look at the same place again
        continue;
      }
      if (hit.empty != nullptr) return reuse(hit.empty);
      // The placeholder keeps its place in the list: a copy goes after it and the placeholder
      // itself becomes the new node.
      TrieNode* copy = pool_new_node(t, kNoffMember, n->level, kNoff);
      copy->payload = n->payload;
      copy->stamp = n->stamp;
      copy->next = n->next;
      n->next = copy;
      if (level == 0) t->last_node = n;
      reuse_empty(t, n, key, level);
      sibling_linked(t, hit, n);
      return n;
    }
    // n holds the member.
    n->stamp = t->clock;
    if (level == 0) t->last_node = n;
    switch (n->tag) {
      case kTiNone:
        return n;
      case kTiPtr:
        parent = n;
        ++level;
        hit = sibling_search(t, parent, key[level]);
        continue;
      case kTItem: {
        auto* item = static_cast<TrieItem*>(n->payload);
        if (level == last_level || same_key(item->key, key, t->key_length)) return n;
        return split_leaf(t, n, key, level);
      }
      case kIOff:
      case kIShrt:
        reload_in_place(t, n, key, level + 1 <= last_level ? key[level + 1] : kLoadAll);
        hit = SiblingHit{n, nullptr, nullptr, -1};  // the node again, now in memory
        continue;
      default:
        ypslog_as(MessageSeverity::kError, "Invalid tag (%d) val for node ", int(n->tag));
        engine_jump(t, kJumpFailed);
    }
  }
}

TrieItem* touch_cell(tcb* t, const int32_t* key, const double* values, bool* made) {
  ++t->clock;
  TrieNode* node = find_or_add_node(t, start_node(t, key), key, 0);
  *made = node->payload == nullptr;
  if (*made) fill_node(t, node, key, values);
  node->stamp = t->clock;
  return static_cast<TrieItem*>(node->payload);
}

void keep_pool_within_budget(tcb* t, const int32_t* key) {
  NodePool* p = t->pool;
  if (p->live_nodes <= p->node_budget) return;
  TrieNode* kept = swap_keep_path(t, trie_root(t), key[0]);
  for (int32_t l = 1; kept && kept->tag == kTiPtr && l < t->key_length && p->live_nodes > p->node_budget / 2;
       ++l)
    kept = swap_keep_path(t, static_cast<TrieNode*>(kept->payload), key[l]);
  t->last_node = nullptr;
}

namespace {

void compact(tcb* t);

}  // namespace

namespace {
uint64_t g_compaction_threshold = 250000000;
}  // namespace

uint64_t engine_compaction_threshold() {
  return g_compaction_threshold;
}
void engine_set_compaction_threshold(uint64_t dead_bytes) {
  g_compaction_threshold = dead_bytes;
}

}  // namespace voq::engine

TrieItem* engine_insert_item(tcb* t, TrieItem** ref) {
  uint64_t limit = engine_compaction_threshold();
  if (t->items->dead_bytes > limit || t->index->dead_bytes > limit) compact(t);
  bool made;
  TrieItem* item = touch_cell(t, (*ref)->key, (*ref)->values, &made);
  if (made) *ref = item;
  if (t->pool->live_nodes > t->pool->node_budget) {
    swap_out(t);
    t->last_node = nullptr;
  }
  return item;
}

namespace voq::engine {

namespace {

// Rewrites a trie whose streams carry many dead records: the trie is merged into a fresh handle on
// the same pool, whose streams then replace the old ones (the old swap entries are discarded). The
// caller's handle keeps its own fields. Filters are off during the copy so that nothing is lost.
void compact(tcb* t) {
  swap_out(t);
  t->last_node = nullptr;
  tcb* fresh = engine_create(t->key_length, t->value_count, 0, 0, t->pool);
  if (fresh == nullptr) engine_malloc_error(t);
  FilterEntry* filters = t->filters;
  t->filters = nullptr;
  t->rebuilding = 1;
  try {
    engine_merge_into(t, fresh, nullptr, 0, 0);
  } catch (const HostJump&) {
    t->filters = filters;
    t->rebuilding = 0;
    abandon_trie(t);
    engine_close_down(fresh, 0);
    ymfree(fresh);
    throw;
  }
  t->filters = filters;
  t->rebuilding = 0;
  std::swap(t->items, fresh->items);
  std::swap(t->index, fresh->index);
  sibling_index_forget(t);  // the trie hangs from the index stream: it is the fresh one now
  stamp_record_release(t);
  window_cache_release(t);  // its windows were of the old streams
  t->clock = std::max(t->clock, fresh->clock);
  t->last_node = nullptr;
  engine_close_down(fresh, 0);  // the old streams and the extra pool reference
  ymfree(fresh);
}

}  // namespace

void compact_trie(tcb* t) {
  compact(t);
}

}  // namespace voq::engine

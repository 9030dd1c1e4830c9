// trieins: the ordered insertion used by consolidation. Every list it touches is kept in strictly
// descending member order with its NOFF placeholder (if any) first; path[l] receives the node met or
// made at each level l.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/messages.h"

namespace voq::engine {

namespace {

// A null parent stands for the top-level list, whose head is the trie root; any other list hangs
// from its parent's payload.
TrieNode* list_head(tcb* t, TrieNode* parent) {
  return parent ? static_cast<TrieNode*>(parent->payload) : trie_root(t);
}

void set_list_head(tcb* t, TrieNode* parent, TrieNode* head) {
  if (parent)
    parent->payload = head;
  else
    trie_root(t) = head;
}

// Loads every NOFF run of the list and sorts it again; returns the new head.
TrieNode* complete_and_sort(tcb* t, TrieNode* parent) {
  // The scan starts again from the head after each load, so the loop ends only once the list holds
  // no NOFF at all.
  for (;;) {
    TrieNode* noff = nullptr;
    for (TrieNode* n = list_head(t, parent); n; n = n->next)
      if (n->tag == kNoff) {
        noff = n;
        break;
      }
    if (noff == nullptr) break;
    load_sibling_run(t, noff, kLoadAll);
  }
  return sort_siblings_descending(t, parent, list_head(t, parent), nullptr);
}

}  // namespace

TrieNode* sort_siblings_descending(tcb* t, TrieNode* parent, TrieNode* list, TrieNode**) {
  // Forget the sibling index before the links change, since it describes the old order.
  sibling_index_forget(t);
  std::vector<TrieNode*> nodes;
  for (TrieNode* n = list; n; n = n->next) nodes.push_back(n);
  if (nodes.empty()) return nullptr;
  // Placeholders sort ahead of members, so 3, NOFF, 7 becomes NOFF, 7, 3; nodes with equal keys
  // keep their relative order.
  std::stable_sort(nodes.begin(), nodes.end(), [](const TrieNode* a, const TrieNode* b) {
    bool an = a->tag == kNoff, bn = b->tag == kNoff;
    if (an != bn) return an;
    return a->key > b->key;
  });
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
  // The new last node may still point at a former successor: sorting 3 -> 7 leaves 3 linked to 7,
  // a cycle unless cut here.
  nodes.back()->next = nullptr;
  set_list_head(t, parent, nodes.front());
  return nodes.front();
}

TrieNode* trieins(tcb* t, TrieNode* start, const int32_t* key, int32_t level, TrieNode* parent,
                  TrieNode** path) {
  if (trie_root(t) == nullptr) {
    sibling_index_forget(t);
    TrieNode* root = pool_new_node(t, key[0], 0, kTiNone);
    trie_root(t) = root;
    t->last_node = root;
    path[0] = root;
    return root;
  }
  const int32_t kl = t->key_length;
  TrieNode* n = start;
  TrieNode* prev = nullptr;
  for (;;) {
    if (n == nullptr) break;
    if (n->tag == kNoff) {
      // A placeholder that may cover the member must be loaded before absence can be concluded.
      // The sort relinks the list, so the search restarts at its new head with no predecessor;
      // other placeholders are stepped over.
      if (noff_may_hold(t, static_cast<NoffRecord*>(n->payload), key[level])) {
        n = complete_and_sort(t, parent);
        prev = nullptr;
        continue;
      }
      prev = n;
      n = n->next;
      continue;
    }
    if (prev != nullptr && prev->tag != kNoff && prev->tag != kTiNone && n->tag != kTiNone &&
        prev->key <= n->key)
      ypslog("Call Rell Dorn.  Unsorted key found p=%ld t=%ld", long(prev->key), long(n->key));
    if (n->key == key[level] && n->tag != kTiNone) {
      n->stamp = t->clock;
      if (level == 0) t->last_node = n;
      path[level] = n;
      switch (n->tag) {
        case kTiPtr:
          parent = n;
          n = static_cast<TrieNode*>(n->payload);
          prev = nullptr;
          ++level;
          continue;
        case kTItem: {
          auto* item = static_cast<TrieItem*>(n->payload);
          // At the last level the earlier members already matched on the way down; higher up, a
          // leaf stands for a whole key, so all of it is compared.
          if (level == kl - 1 || std::memcmp(item->key, key, 4 * size_t(kl)) == 0) return n;
          // Push the leaf down while the keys agree, then place the new sibling in order.
          int32_t l = level;
          TrieNode* cur = push_leaf_down(t, n, key, level, path, &l);
          if (l > level) parent = path[l - 1];
          TrieNode* sibling = pool_new_node(t, key[l], l, kTiNone);
          sibling_index_drop(t, parent);
          // With stored key {5,2,9} and new key {5,2,7}, the keys part at level 2; 7 is below 9,
          // so the new node follows cur. A larger member becomes the list's head instead.
          if (cur->key < key[l]) {
            sibling->next = cur;
            parent->payload = sibling;
          } else {
            sibling->next = cur->next;
            cur->next = sibling;
          }
          path[l] = sibling;
          return sibling;
        }
        case kIOff:
        case kIShrt: {
          // The node is reloaded without advancing n, so the next pass handles it under its new
          // tag. Children that arrive are sorted first, because the search below relies on
          // descending order.
          reload_in_place(t, n, key, level + 1 < kl ? key[level + 1] : kLoadAll);
          if (n->tag == kTiPtr) sort_siblings_descending(t, n, static_cast<TrieNode*>(n->payload), nullptr);
          continue;
        }
        default:
          ypslog_as(MessageSeverity::kError, "Invalid tag (%d) val for node ", int(n->tag));
          engine_jump(t, kJumpFailed);
      }
    }
    if (n->tag == kTiNone && n->key == key[level]) {
      ypslog("Rell Dorn: TI_NONE 1");
      path[level] = n;
      if (level == 0) t->last_node = n;
      n->stamp = t->clock;
      return n;
    }
    // Descending order makes the first smaller member the insertion point: adding 4 to 9, 6, 2
    // stops at 2 with prev at 6. Empty nodes never stop the walk.
    if (n->tag != kTiNone && n->key < key[level]) break;
    prev = n;
    n = n->next;
  }
  TrieNode* added = pool_new_node(t, key[level], level, kTiNone);
  sibling_index_drop(t, parent);  // linked in order, maybe inside the indexed prefix
  added->next = n;
  // Without a predecessor the new node becomes the head, which for the top-level list means
  // replacing the trie root.
  if (prev != nullptr)
    prev->next = added;
  else
    set_list_head(t, parent, added);
  path[level] = added;
  if (level == 0) t->last_node = added;
  return added;
}

}  // namespace voq::engine

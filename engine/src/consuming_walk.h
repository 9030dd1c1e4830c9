// The walk shared by the engine's read-side scans (data set writers, combination collection,
// currency conversion): it visits every cell of a trie once, in sibling order, and returns every
// node it has handled to the node pool.
//
// Consumption keeps the trie sound at every step: a node is unlinked from the head of its list
// before it is freed, so whatever has not been visited yet is still a well-formed trie hanging
// from the root. A jump out of the walk therefore leaves nothing dangling, and
// finish_consumed_walk can drop the rest and put the handle back into a usable state:
//   - a handle opened from storage gets its top level back from tcb.level0_chain (the next
//     lookup reads from storage again);
//   - a trie built in memory is spent: it is emptied and its swap entries are discarded.
//
// Nodes on disk are brought back one level at a time (reload_in_place) when the visitor admits
// their member; a refused subtree is dropped without being read.
#pragma once

#include <cstdint>

#include "engine_internal.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"

namespace voq::engine {

// The state of one sibling chain of the walk.
struct ChainState {
  int bits = 0;          // result bits of the chain's cells and of the chains below it
  int own_bits = 0;      // result bits of the chain's own cells
  bool printed = false;  // the chain has written a diagnostic (currency conversion)
};

// A visitor provides:
//   bool admits(int32_t level, int32_t member)  whether the walk enters / counts that member
//   int leaf(TrieItem* item, int32_t level, bool admitted, ChainState& chain)
// leaf is called for every cell with the whole key in the key buffer; its result bits are ORed
// into the chain's. REQUIRES: key holds key_length members.
template <class Visitor>
int consume_list(tcb* t, TrieNode* parent, int32_t* key, Visitor& visitor) {
  ChainState chain;
  const int32_t kl = t->key_length;
  auto head = [&]() -> TrieNode* { return parent ? static_cast<TrieNode*>(parent->payload) : trie_root(t); };
  for (TrieNode* n = head(); n != nullptr; n = head()) {
    const int32_t level = n->level;
    switch (n->tag) {
      case kNoff:
        reload_in_place(t, n, key, kLoadAll);
        continue;  // the placeholder now holds the first node of its run
      case kIOff:
      case kIShrt:
        key[level] = n->key;
        if (visitor.admits(level, n->key)) {
          reload_in_place(t, n, key, kLoadAll);
          continue;  // look at the node again, now in memory
        }
        break;
      case kTiPtr:
        key[level] = n->key;
        if (visitor.admits(level, n->key)) {
          chain.bits |= consume_list(t, n, key, visitor);
        } else {
          free_subtree(t, static_cast<TrieNode*>(n->payload));
          n->payload = nullptr;
        }
        break;
      case kTItem: {
        auto* item = static_cast<TrieItem*>(n->payload);
        key[level] = n->key;
        bool admitted = visitor.admits(level, n->key);
        // A leaf above the last level stands for its whole key: the members below it are
        // judged like the members of the levels above.
        for (int32_t l = level + 1; l < kl; ++l) {
          key[l] = item->key[l];
          if (admitted) admitted = visitor.admits(l, key[l]);
        }
        int leaf_bits = visitor.leaf(item, level, admitted, chain);
        chain.own_bits |= leaf_bits;
        chain.bits |= leaf_bits;
        break;
      }
      case kTiNone:
        break;
      default:
        ypslog("Invalid tag (%d) val for node ", int(n->tag));
        n->payload = nullptr;  // an unknown payload is not ours to free
        break;
    }
    if (parent)
      parent->payload = n->next;
    else
      trie_root(t) = n->next;
    free_payload(t, n);
    pool_free(t, n);
  }
  return chain.bits;
}

// Copies tcb.level0_chain into a fresh working top level and re-fills tcb.direct_nodes.
// REQUIRES: the trie holds no node in memory (the root is null).
void restore_top_level(tcb* t);

// Drops what is left of a consumed trie and makes the handle usable again (see above). Never
// jumps: a failure to rebuild leaves the handle empty.
void finish_consumed_walk(tcb* t);

// Runs walk(key) over the whole trie of t with a zeroed key buffer of key_length members from the
// general pool ("malloc error\n" and the error jump -1 when there is none), and finishes the walk
// whether it ends normally or by a jump (which goes on to the caller).
template <class Walk>
void run_consuming_walk(tcb* t, Walk&& walk) {
  auto* key = static_cast<int32_t*>(ymalloc(kGeneralPool, 4 * size_t(t->key_length) + 4, kYmZero));
  if (key == nullptr) engine_malloc_error(t);
  t->last_node = nullptr;
  try {
    walk(key);
  } catch (...) {
    ymfree(key);
    finish_consumed_walk(t);
    throw;
  }
  ymfree(key);
  finish_consumed_walk(t);
}

}  // namespace voq::engine

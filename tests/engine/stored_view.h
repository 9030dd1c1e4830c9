// A trie built in memory made to look like one opened from storage, for the scans that must leave
// such a handle as they found it: the whole trie goes to its swap entries, the top level is read
// back as the master list (tcb.level0_chain) and the working top level is copied from it.
#pragma once

#include <climits>
#include <vector>

#include "consuming_walk.h"

using namespace voq::engine;  // the engine internals under test

namespace engine_test {

inline void make_stored_view(tcb* t) {
  int64_t budget = t->pool->node_budget;
  t->pool->node_budget = 0;
  swap_keep_path(t, trie_root(t), INT32_MIN);
  t->pool->node_budget = budget;
  stream_flush(t, t->items);
  stream_flush(t, t->index);
  std::vector<int32_t> key(size_t(t->key_length), 0);
  while (trie_root(t) != nullptr && trie_root(t)->tag == kNoff)
    reload_in_place(t, trie_root(t), key.data(), kLoadAll);
  t->level0_chain = trie_root(t);
  trie_root(t) = nullptr;
  t->stored_start = 1;
  restore_top_level(t);
}

inline void end_stored_view(tcb* t) {
  free_subtree(t, trie_root(t));
  trie_root(t) = nullptr;
  free_subtree(t, t->level0_chain);
  t->level0_chain = nullptr;
  t->stored_start = 0;
}

}  // namespace engine_test

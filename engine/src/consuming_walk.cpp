// Putting a handle back into a usable state after a scan consumed its nodes.
#include "consuming_walk.h"

#include <cstring>

#include "sibling_index.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

namespace voq::engine {

// The master list may also hold the items of a one-position key; copy_top_level copies every kind.
void restore_top_level(tcb* t) {
  copy_top_level(t);
}

void finish_consumed_walk(tcb* t) {
  if (t == nullptr || t->index == nullptr) return;
  TrieNode* rest = trie_root(t);
  trie_root(t) = nullptr;
  sibling_index_release(t);
  stamp_record_release(t);
  if (rest != nullptr) free_subtree(t, rest);
  t->last_node = nullptr;
  if (t->direct_nodes && t->direct_count > 0)
    std::memset(static_cast<void*>(t->direct_nodes), 0, sizeof(TrieNode*) * size_t(t->direct_count));
  if (t->stored_start == 0) {
    engine_reset(t);
    return;
  }
  try {
    restore_top_level(t);
  } catch (const HostJump&) {
    // No memory for the top level: the handle stays empty rather than half-built.
    TrieNode* partial = trie_root(t);
    trie_root(t) = nullptr;
    if (partial != nullptr) free_subtree(t, partial);
    if (t->direct_nodes && t->direct_count > 0)
      std::memset(static_cast<void*>(t->direct_nodes), 0, sizeof(TrieNode*) * size_t(t->direct_count));
    ypmlog(voq::msg583::kTopLevelNotRebuilt);
  }
}

}  // namespace voq::engine

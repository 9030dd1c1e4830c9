// Putting a handle back into a usable state after a scan consumed its nodes.
#include "consuming_walk.h"

#include <cstring>

#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

void restore_top_level(tcb* t) {
  TrieNode* tail = nullptr;
  for (TrieNode* m = t->level0_chain; m != nullptr; m = m->next) {
    TrieNode* copy = pool_new_node(t, m->key, m->level, m->tag);
    if (m->tag == kIShrt) {
      int members = t->key_length - 1 - m->level;
      ShortRecord* r = pool_new_short(t, members);
      auto* src = static_cast<ShortRecord*>(m->payload);
      r->record = src->record;
      std::memcpy(r->tail, src->tail, 4 * size_t(members));
      copy->payload = r;
    } else if (m->tag == kIOff) {
      OffsetRecord* r = pool_new_offset(t);
      *r = *static_cast<OffsetRecord*>(m->payload);
      copy->payload = r;
    } else if (m->tag != kTiNone) {
      // The master list holds only disk nodes; anything else cannot be copied safely.
      copy->tag = kTiNone;
    }
    if (tail) tail->next = copy;
    else trie_root(t) = copy;
    tail = copy;
    if (t->direct_nodes && m->key >= 0 && m->key < t->direct_count) t->direct_nodes[m->key] = copy;
  }
}

void finish_consumed_walk(tcb* t) {
  if (t == nullptr || t->index == nullptr) return;
  TrieNode* rest = trie_root(t);
  trie_root(t) = nullptr;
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
    ypslog("The top level of the stored trie could not be rebuilt; the handle is empty.\n");
  }
}

// Resetting and closing a handle.
//
// engine_reset empties a trie built in memory and discards its swap entries; the handle can be filled
// again. engine_close_down releases the streams (discarding swap entries) and the pool reference; the
// tcb, its direct slots and the NodePool records stay with the caller.
#include <cstring>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

void drop_pool(NodePool* p) {
  if (p == nullptr || p->reference_count <= 0) return;
  if (--p->reference_count > 0) return;
  ympoold(p->host_pool);
  p->host_pool = nullptr;
  p->chunk_cursor = p->chunk_end = nullptr;
  p->bytes_taken = 0;
  for (TrieNode*& head : p->free_heads) head = nullptr;
  p->free_count = 0;
  p->live_nodes = 0;
}

}  // namespace

void engine_close_down(tcb* t, int save) {
  if (t == nullptr || (t->items == nullptr && t->index == nullptr)) return;
  // A failed save still releases everything below; the failure then ends the call.
  int save_code = 0;
  cell_batch_discard(t);
  if (save == 1) {
    t->out_of_memory = 0;
    save_code = host_guarded(t->error_jump, [&] { engine_save_trie(t); });
  }
  drop_pool(t->pool);
  if (t->shared_pool != t->pool) drop_pool(t->shared_pool);
  if (t->stored_start == 0) discard_swap_entries(t);
  unsigned char* index_buffer = t->index ? t->index->buffer : nullptr;
  if (t->items) {
    if (t->items->buffer != index_buffer) ymfree(t->items->buffer);
    ymfree(t->items);
  }
  if (t->index) {
    ymfree(index_buffer);
    ymfree(t->index);
  }
  t->items = t->index = nullptr;
  t->last_node = nullptr;
  sibling_index_release(t);
  stamp_record_release(t);
  window_cache_release(t);
  ymfree(t->found_copy);
  t->found_copy = nullptr;
  t->found_copy_size = 0;
  if (save_code != 0) {
    if (t->out_of_memory) vtlgjmp(&t->error_jump, save_code);  // the save ran out of memory: still said
    engine_jump(t, save_code);
  }
}

}  // namespace voq::engine

void engine_close(tcb* t) {
  if (t == nullptr || t->index == nullptr) return;
  engine_close_down(t, t->stored_start == 0 && trie_root(t) != nullptr ? 1 : 0);
}

void engine_reset(tcb* t) {
  if (t == nullptr || t->index == nullptr) return;
  cell_batch_discard(t);
  TrieNode* root = trie_root(t);
  trie_root(t) = nullptr;
  if (t->stored_start == 0) discard_swap_entries(t);
  if (root != nullptr) free_subtree(t, root);
  sibling_index_release(t);
  stamp_record_release(t);
  release_overflowed(t);
  t->clock = 0;
  t->found_copy_size = 0;
  t->last_node = nullptr;
  for (StreamBlock* s : {t->items, t->index}) {
    // A kept buffer keeps its size: an open of a small stored region may have made it smaller
    // than the default, and the next open must not read past it.
    unsigned char* buffer = s->buffer;
    const uint32_t kept_size = s->buffer_size;
    std::memset(static_cast<void*>(s), 0, sizeof(StreamBlock));
    s->buffer = buffer;
    s->buffer_size = buffer != nullptr ? kept_size : uint32_t(t->pool->stream_buffer_size);
  }
}

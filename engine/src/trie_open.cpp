// Opening a stored trie: binding a fresh handle to the engine data region of a catalog entry.
//
// engine_open_stored reads the TrieHead (the last bytes of the index stream) and the top-level
// sibling list only; deeper nodes stay on disk as I_OFF, I_SHRT and NOFF nodes and are read when a
// search or a walk reaches them (reload_in_place). The top level read at open is kept as the master
// list (tcb.level0_chain); the working top level is a copy of it, rebuilt whenever a lookup finds the
// handle over its budget, so that a stored handle never swaps.
//
// States of a handle here:
//   created --engine_open_stored--> stored (read-only; stored_start carries kStoredHandleMark)
//   stored, region unreadable or damaged --> empty (abandon_trie) and the error jump -1: a failed
//                                            read never passes as an FDB without cells
//   stored --a damaged node met by a later load--> empty (abandon_trie) and the error jump -1
// Only a region of length 0 opens as an empty trie.
//
// Nothing read from the entry is trusted: the region must lie inside the entry, the head must
// name a record inside the index stream, every record and run is checked where it is read
// (trie_load.cpp), and in direct mode a top-level member must have a slot.
#include <cmath>
#include <cstring>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/representation.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

constexpr double kFourGig = 4294967296.0;

bool whole_position(double v) {
  return std::isfinite(v) && v >= 0 && v == std::floor(v) && v < 9.0e15;
}

// A private pool for direct mode: the sizes of the creation pool, its own host pool and free list.
NodePool* make_private_pool(tcb* t) {
  const NodePool* shared = t->pool;
  auto* p = static_cast<NodePool*>(ymalloc(kGeneralPool, sizeof(NodePool), kYmZero));
  if (p == nullptr) engine_malloc_error(t);
  std::memset(static_cast<void*>(p), 0, sizeof(NodePool));
  p->memory_limit = shared->memory_limit;
  p->stream_buffer_size = shared->stream_buffer_size;
  p->chunk_size = shared->chunk_size;
  p->node_size = shared->node_size;
  p->block_size = shared->block_size;
  p->node_budget = shared->node_budget;
  p->host_pool = ympoolc(size_t(p->chunk_size), size_t(p->chunk_size), 0);
  if (p->host_pool == nullptr) ypmlog(voq::msg583::kEngineOutOfMemory);
  p->reference_count = 1;
  return p;
}

// Reads the head at the end of the index stream into an I_OFF node at level -1 whose child is the
// absolute position of the top-level list (or of the one run of a one-position key). Null after a
// message when the head cannot be read or does not describe a list inside the stream.
TrieNode* read_head(tcb* t) {
  StreamBlock* s = t->index;
  const uint64_t length = s->end;
  auto* converter = static_cast<ConversionState*>(t->record_converter);
  const bool converts = converter != nullptr && converter->plan != nullptr;
  int64_t stored_length = kTrieHeadLength;
  if (converts) {
    int64_t fixed = 0, repeat = 0;
    if (host_repr_record_size(converter->layout, converter->stored_header, &fixed, &repeat) == 0 &&
        fixed > 0 && fixed <= 64)
      stored_length = fixed;
  }
  if (length < uint64_t(stored_length)) {
    ypslog("Error: Trying to read incomplete MDB file\n");
    return nullptr;
  }
  const uint64_t head_position = length - uint64_t(stored_length);
  unsigned char stored[64];
  std::memcpy(stored, stream_fetch(t, s, head_position, uint32_t(stored_length), kRecordHead),
              size_t(stored_length));
  unsigned char bytes[kTrieHeadLength];
  if (converts) {
    converter->source = stored;
    converter->source_length = stored_length;
    converter->target = bytes;
    converter->target_length = kTrieHeadLength;
    int32_t rc = host_repr_convert(converter);
    if (rc != 0) yprlog(rc);
    if (rc < 0) return nullptr;
  } else {
    std::memcpy(bytes, stored, kTrieHeadLength);
  }
  OffsetRecord head = decode_trie_head(bytes);
  const bool one_run = t->key_length == 1;
  const bool kind_fits =
      one_run ? head.child_kind == kTItem : head.child_kind == kIOff || head.child_kind == kIShrt;
  const uint64_t distance = head.child_position();
  // A list's last record lies before the head; a run lies inside the item stream.
  const bool inside = one_run ? distance < t->items->end : distance > 0 && distance <= head_position;
  if (!kind_fits || !inside) {
    ypslog("Internal error  -- Corrupted node on disk");
    return nullptr;
  }
  TrieNode* node = pool_new_node(t, kNoffMember, -1, kIOff);
  OffsetRecord* rec = pool_new_offset(t);
  *rec = head;
  rec->next_high = rec->next_low = 0;
  rec->next_kind = rec->next_code = 0;
  if (!one_run) rec->set_child(head_position - distance);
  node->payload = rec;
  return node;
}

// Opens both streams over the region and loads the top level into tcb.level0_chain. Returns false
// after a message when the region cannot be read; a jump from the loader also ends it.
bool load_top_level(tcb* t, double start, double item_length, double total_length) {
  const uint64_t items = uint64_t(item_length);
  const uint64_t index = uint64_t(total_length) - items;
  StreamBlock* is = t->items;
  StreamBlock* xs = t->index;
  for (StreamBlock* s : {is, xs}) {
    s->entry = t->entry;
    s->position = s->size = s->end = 0;
    s->used = s->valid = s->cursor = 0;
    s->cached_length = 0;
  }
  is->base = start;
  is->size = is->end = items;
  if (items > 0 && items < is->buffer_size) is->buffer_size = uint32_t(items);
  xs->base = start + item_length;
  xs->size = xs->end = index;
  if (index > 0 && index < xs->buffer_size) xs->buffer_size = uint32_t(index);
  stream_ensure_buffer(t, is);
  stream_ensure_buffer(t, xs);

  // The index stream's last buffer holds the head and, usually, the top-level list.
  TrieNode* head = nullptr;
  if (host_guarded(t->error_jump, [&] {
        stream_read(t, xs, index > 0 ? index - 1 : 0);
        head = read_head(t);
      }) != 0) {
    ypslog("Error reading the trie head\n");  // the catalog said why: damaged, or unreadable
    return false;
  }
  if (head == nullptr) return false;
  if (items > 0) {
    // An unreadable first item buffer means a truncated region: the open fails rather than going
    // on with a buffer that holds nothing.
    int rc = host_guarded(t->error_jump, [&] { stream_read(t, is, 0); });
    if (rc != 0) {
      ypslog("Error reading the trie head\n");
      pool_free(t, head->payload);
      pool_free(t, head);
      return false;
    }
  }
  int32_t* key = static_cast<int32_t*>(ymalloc(kGeneralPool, 4 * size_t(std::max(t->key_length, 1))));
  if (key == nullptr) engine_malloc_error(t);
  for (int32_t i = 0; i < t->key_length; ++i) key[i] = -1;
  int rc = host_guarded(t->error_jump, [&] { rechain(t, head, key, 1); });
  ymfree(key);
  if (rc != 0) return false;
  t->level0_chain = static_cast<TrieNode*>(head->payload);
  pool_free(t, head);
  return t->level0_chain != nullptr;
}

}  // namespace

TrieNode* lsubtre(tcb* t, TrieNode* node, const int32_t* key, int targeted) {
  const int32_t kl = t->key_length;
  if (node->tag != kIOff && node->tag != kIShrt && node->tag != kNoff) {
    ypslog_as(MessageSeverity::kError, "Internal Dorquage\n");
    ypslog_as(MessageSeverity::kError, "Attempting to undisk a node in mem\n");
    return node;
  }
  if (!targeted) {
    reload_in_place(t, node, key, kLoadAll);
    return nullptr;
  }
  // Follow the key down from the node's level until it ends in an item or is absent.
  TrieNode* n = node;
  int32_t level = node->level;
  while (n != nullptr) {
    if (n->tag == kNoff) {
      if (!noff_may_hold(t, static_cast<NoffRecord*>(n->payload), key[level])) {
        n = n->next;
        continue;
      }
      load_sibling_run(t, n, key[level]);
      continue;
    }
    if (n->key != key[level]) {
      n = n->next;
      continue;
    }
    switch (n->tag) {
      case kIOff:
      case kIShrt:
        reload_in_place(t, n, key, level + 1 < kl ? key[level + 1] : kLoadAll);
        continue;
      case kTiPtr:
        if (level + 1 >= kl) return nullptr;
        n = static_cast<TrieNode*>(n->payload);
        ++level;
        continue;
      case kTItem:
        return n;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

void rechain(tcb* t, TrieNode* node, int32_t* key, int fill_key) {
  const int32_t kl = t->key_length;
  for (;;) {
    switch (node->tag) {
      case kTiPtr:
      case kTItem:
        return;
      case kIShrt:
        if (fill_key) {
          auto* r = static_cast<ShortRecord*>(node->payload);
          std::memcpy(key + node->level, r->tail, 4 * size_t(kl - 1 - node->level));
        }
        reload_in_place(t, node, key, kLoadAll);
        break;
      case kIOff:
        if (fill_key)
          for (int32_t i = std::max(node->level + 1, 0); i < kl; ++i) key[i] = -1;
        reload_in_place(t, node, key, kLoadAll);
        break;
      case kNoff:
        load_sibling_run(t, node, (t->options & 0x600) != 0 ? kLoadAll : -2);
        if (node->tag != kNoff && node->level >= 0 && node->level < kl) key[node->level] = node->key;
        break;
      default:
        ypslog_as(MessageSeverity::kWarning, "Trouble in paradise kids... should not be \n");
        ypslog_as(MessageSeverity::kWarning, "trying to reload a memory node\n");
        return;
    }
  }
}

void copy_top_level(tcb* t) {
  sibling_index_forget(t);  // a new top level
  if (t->direct_nodes && t->direct_count > 0)
    std::memset(static_cast<void*>(t->direct_nodes), 0, sizeof(TrieNode*) * size_t(t->direct_count));
  t->last_node = nullptr;
  TrieNode* tail = nullptr;
  for (TrieNode* m = t->level0_chain; m != nullptr; m = m->next) {
    if (m->tag == kTiNone) continue;
    TrieNode* copy = pool_new_node(t, m->key, m->level, m->tag);
    if (m->tag == kIShrt) {
      const int members = t->key_length - 1 - m->level;
      ShortRecord* r = pool_new_short(t, members);
      auto* src = static_cast<ShortRecord*>(m->payload);
      r->record = src->record;
      std::memcpy(r->tail, src->tail, 4 * size_t(members));
      copy->payload = r;
    } else if (m->tag == kIOff) {
      OffsetRecord* r = pool_new_offset(t);
      *r = *static_cast<OffsetRecord*>(m->payload);
      copy->payload = r;
    } else if (m->tag == kTItem) {
      // A one-position key: the top level is the item run itself.
      auto* src = static_cast<TrieItem*>(m->payload);
      TrieItem* item = pool_new_item(t);
      std::memcpy(item->key, src->key, 4 * size_t(t->key_length));
      std::memcpy(item->values, src->values, 8 * size_t(t->value_count));
      copy->payload = item;
    }
    if (tail)
      tail->next = copy;
    else
      trie_root(t) = copy;
    tail = copy;
    if (t->direct_nodes && m->key >= 0 && m->key < t->direct_count) t->direct_nodes[m->key] = copy;
  }
}

}  // namespace voq::engine

void engine_open_stored(tcb* t, int32_t direct_count, double start, double item_length, double total_length) {
  if (t == nullptr || t->index == nullptr || t->items == nullptr) return;
  t->stored_start = kStoredHandleMark | (whole_position(start) ? uint64_t(start) : 0);
  trie_root(t) = nullptr;
  sibling_index_release(t);
  stamp_record_release(t);
  t->level0_chain = nullptr;
  t->last_node = nullptr;

  // The region must be a whole, consistent range inside the entry before anything is read.
  const bool sane = whole_position(start) && whole_position(item_length) && whole_position(total_length) &&
                    item_length <= total_length;
  const double entry_size = t->entry != nullptr ? double(host_entry_size(t->entry)) : 0;
  if (!sane || (total_length > 0 && (t->entry == nullptr || start + total_length > entry_size))) {
    ypslog("Error: Trying to read incomplete MDB file\n");
    engine_jump(t, kJumpFailed);
  }
  if (total_length == 0) return;
  if (total_length >= kFourGig) ypslog("Warning: Reading FDB which size is over 4 gig");

  if (!load_top_level(t, start, item_length, total_length)) {
    abandon_trie(t);
    t->level0_chain = nullptr;
    engine_jump(t, kJumpFailed);
  }

  if (t->direct_mode == 1) {
    // Every top-level member needs its slot; a stored member outside the slots means the entry
    // (or the count handed in) is wrong, and the open fails rather than writing past the slots.
    for (TrieNode* m = t->level0_chain; m != nullptr; m = m->next) {
      if (m->tag != kTiNone && (m->key < 0 || m->key >= direct_count)) {
        ypslog("Error: stored member %d has no direct slot (%d slots)\n", m->key, direct_count);
        t->level0_chain = nullptr;
        abandon_trie(t);
        engine_jump(t, kJumpFailed);
      }
    }
    t->direct_count = direct_count;
    t->direct_nodes = static_cast<TrieNode**>(
        ymalloc(kGeneralPool, sizeof(TrieNode*) * size_t(std::max(direct_count, 1)), kYmZero));
    if (t->direct_nodes == nullptr) engine_malloc_error(t);
    std::memset(static_cast<void*>(t->direct_nodes), 0,
                sizeof(TrieNode*) * size_t(std::max(direct_count, 1)));
    // The master list stays in the creation pool; the working copies come from a private pool.
    t->shared_pool = t->pool;
    t->pool = make_private_pool(t);
  }
  copy_top_level(t);
}

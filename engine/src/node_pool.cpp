// Engine handles and the node pool: engine_create, engine_new_item and the block primitives.
//
// Blocks are cut from chunks of the pool's host pool and recycled last in, first out: the block freed
// last is the one most likely still in the cache. The free blocks are one stack dealt round
// kFreeLists lists linked through TrieNode::next, so that the link a take reads was fetched several
// takes before (a single list would wait on each block's link in turn). The live count and the
// budget are in blocks; the budget is computed from the accounting node size, so thresholds do not
// depend on the 64-bit record sizes.
#include <algorithm>
#include <cstring>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/jump.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

constexpr int64_t kDefaultMemory = 16 * 1024 * 1024;
constexpr int64_t kMaxDefaultBuffer = 16 * 1024 * 1024;

uint32_t round8(uint64_t n) {
  return uint32_t((n + 7) & ~uint64_t{7});
}

}  // namespace

void engine_jump(tcb* t, int code) {
  // A call ended half-way may leave an empty node it made unfilled: the side index forgets.
  sibling_index_forget(t);
  if (t != nullptr) t->out_of_memory = 0;
  vtlgjmp(t ? &t->error_jump : nullptr, code);
}

namespace {

// Ends the call as out of memory, the host told which of its pools ran out.
[[noreturn]] void out_of_memory_jump(tcb* t, const char* pool) {
  host_note_out_of_memory(pool);
  sibling_index_forget(t);
  if (t != nullptr) t->out_of_memory = 1;
  vtlgjmp(t ? &t->error_jump : nullptr, kJumpFailed);
}

}  // namespace

void engine_out_of_memory(tcb* t) {
  out_of_memory_jump(t, kNodePoolMemory);
}

void engine_malloc_error(tcb* t) {
  ypslog("malloc error\n");
  out_of_memory_jump(t, kGeneralPoolMemory);
}

uint32_t accounting_node_size(int32_t key_length, int32_t value_count) {
  int64_t a = 24;
  int64_t b = 8 * int64_t{value_count} + 4 * int64_t{key_length} + 8;
  int64_t c = 4 * int64_t{key_length} + 24;
  return round8(uint64_t(std::max({a, b, c})));
}

uint32_t physical_block_size(uint32_t node_size, int32_t key_length, int32_t value_count) {
  uint64_t member_block = sizeof(MemberBlock) + uint64_t(node_size - 4) / 4 * 4;
  uint64_t item =
      sizeof(TrieItem) + 8 * uint64_t(std::max(value_count, 0)) + 4 * uint64_t(std::max(key_length, 0));
  uint64_t short_record = sizeof(ShortRecord) + 4 * uint64_t(std::max(key_length - 1, 0));
  return round8(std::max({uint64_t{node_size}, member_block, uint64_t{sizeof(TrieNode)}, item, short_record,
                          uint64_t{sizeof(NoffRecord)}, uint64_t{sizeof(OffsetRecord)}}));
}

uint32_t members_per_block(const NodePool* pool) {
  return (pool->node_size - 4) / 4;
}

}  // namespace voq::engine

tcb* engine_create(int32_t key_length, int32_t value_count, int32_t memory_mb, int32_t buffer_kb,
                   NodePool* shared) {
  int64_t memory = memory_mb > 0 ? int64_t{memory_mb} << 20 : kDefaultMemory;
  int64_t buffer = buffer_kb > 0 ? int64_t{buffer_kb} * 1024 : std::min(memory / 4, kMaxDefaultBuffer);

  auto* t = static_cast<tcb*>(ymalloc(kGeneralPool, sizeof(tcb), kYmZero));
  if (t == nullptr) return nullptr;
  std::memset(static_cast<void*>(t), 0, sizeof(tcb));
  t->value_count = value_count;
  t->key_length = key_length;
  t->clock = 1;

  // A failure before the handle is returned cannot reach a buffer the caller armed: release what
  // was made and end the call with -1.
  auto fail = [&] {
    if (t->items) ymfree(t->items);
    if (t->pool && t->pool != shared) {
      ympoold(t->pool->host_pool);
      ymfree(t->pool);
    } else if (shared) {
      --shared->reference_count;
    }
    ymfree(t);
    ypslog("malloc error\n");
    host_note_out_of_memory(kGeneralPoolMemory);
    vtlgjmp(nullptr, kJumpFailed);
  };

  if (shared) {
    ++shared->reference_count;
    t->pool = shared;
  } else {
    auto* pool = static_cast<NodePool*>(ymalloc(kGeneralPool, sizeof(NodePool), kYmZero));
    if (pool == nullptr) fail();
    std::memset(static_cast<void*>(pool), 0, sizeof(NodePool));
    t->pool = pool;
    pool->memory_limit = memory;
    pool->stream_buffer_size = int32_t(buffer / 4);
    pool->chunk_size = pool->stream_buffer_size / 4;
    pool->host_pool = ympoolc(size_t(pool->chunk_size), size_t(pool->chunk_size), 0);
    if (pool->host_pool == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      host_note_out_of_memory(kNodePoolMemory);
    }
    pool->node_size = accounting_node_size(key_length, value_count);
    pool->block_size = physical_block_size(pool->node_size, key_length, value_count);
    pool->node_budget = (memory - buffer) / pool->node_size;
    pool->reference_count = 1;
  }
  for (StreamBlock** s : {&t->items, &t->index}) {
    *s = static_cast<StreamBlock*>(ymalloc(kGeneralPool, sizeof(StreamBlock), kYmZero));
    if (*s == nullptr) fail();
    std::memset(static_cast<void*>(*s), 0, sizeof(StreamBlock));
    (*s)->buffer_size = uint32_t(t->pool->stream_buffer_size);
  }
  return t;
}

namespace voq::engine {

void* pool_take(tcb* t) {
  NodePool* p = t->pool;
  void* block;
  if (p->free_count > 0) {
    // The free blocks form one stack dealt round the lists: the top is the last block of the count.
    const int64_t top = --p->free_count;
    TrieNode*& head = p->free_heads[top % kFreeLists];
    TrieNode* taken = head;
    head = taken->next;
    // That list's new head is taken kFreeLists takes from now: a block freed long ago is rarely in
    // the cache, and fetching it now overlaps the miss with the work between.
    if (head != nullptr) {
      auto* first = reinterpret_cast<const char*>(head);
      __builtin_prefetch(first, 1);
      __builtin_prefetch(first + p->block_size - 1, 1);
    }
    block = taken;
  } else {
    if (p->chunk_cursor == nullptr || p->chunk_cursor + p->block_size > p->chunk_end) {
      size_t size = std::max<size_t>(size_t(std::max(p->chunk_size - 40, 0)), p->block_size);
      size = size / p->block_size * p->block_size;
      void* chunk = p->host_pool ? ymalloc(p->host_pool, size, 6) : nullptr;
      if (chunk == nullptr) {
        ypmlog(voq::msg583::kEngineOutOfMemory);
        engine_out_of_memory(t);
      }
      p->bytes_taken += int64_t(size);
      p->chunk_cursor = static_cast<unsigned char*>(chunk);
      p->chunk_end = p->chunk_cursor + size;
    }
    block = p->chunk_cursor;
    p->chunk_cursor += p->block_size;
  }
  ++p->live_nodes;
  return block;
}

TrieNode* pool_new_node(tcb* t, int32_t key, int32_t level, uint8_t tag) {
  auto* n = static_cast<TrieNode*>(pool_take(t));
  std::memset(static_cast<void*>(n), 0, sizeof(TrieNode));
  n->key = key;
  n->level = level;
  n->stamp = t->clock;
  n->tag = tag;
  return n;
}

TrieItem* pool_new_item(tcb* t) {
  auto* item = static_cast<TrieItem*>(pool_take(t));
  size_t bytes = sizeof(TrieItem) + 8 * size_t(t->value_count) + 4 * size_t(t->key_length);
  std::memset(static_cast<void*>(item), 0, bytes);
  item->values = reinterpret_cast<double*>(item + 1);
  item->key = reinterpret_cast<int32_t*>(item->values + t->value_count);
  return item;
}

}  // namespace voq::engine

TrieItem* engine_new_item(tcb* t, int32_t key_bytes, int32_t value_bytes) {
  // The block holds the handle's own key length and value count; callers pass exactly those sizes.
  (void)key_bytes;
  (void)value_bytes;
  return pool_new_item(t);
}

namespace voq::engine {

OffsetRecord* pool_new_offset(tcb* t) {
  auto* r = static_cast<OffsetRecord*>(pool_take(t));
  std::memset(static_cast<void*>(r), 0, sizeof(OffsetRecord));
  return r;
}

ShortRecord* pool_new_short(tcb* t, int members) {
  auto* r = static_cast<ShortRecord*>(pool_take(t));
  std::memset(static_cast<void*>(r), 0, sizeof(ShortRecord) + 4 * size_t(std::max(members, 0)));
  r->tail = reinterpret_cast<int32_t*>(r + 1);
  return r;
}

namespace {
MemberBlock* new_member_block(tcb* t) {
  auto* b = static_cast<MemberBlock*>(pool_take(t));
  std::memset(static_cast<void*>(b), 0xff, sizeof(MemberBlock) + 4 * size_t(members_per_block(t->pool)));
  b->next = nullptr;
  return b;
}
}  // namespace

NoffRecord* pool_new_noff(tcb* t, bool keep_set) {
  auto* r = static_cast<NoffRecord*>(pool_take(t));
  std::memset(static_cast<void*>(r), 0, sizeof(NoffRecord));
  r->member_width = 4;
  if (keep_set) r->first_block = new_member_block(t);
  return r;
}

void pool_free(tcb* t, void* block) {
  if (block == nullptr) return;
  sibling_index_forget(t);  // the block may be a node the side index knows
  pool_free_record(t, block);
}

void pool_free_record(tcb* t, void* block) {
  if (block == nullptr) return;
  NodePool* p = t->pool;
  auto* n = static_cast<TrieNode*>(block);
  n->key = kFreedMember;
  TrieNode*& head = p->free_heads[p->free_count % kFreeLists];
  n->next = head;
  head = n;
  ++p->free_count;
  --p->live_nodes;
}

void noff_free_blocks(tcb* t, NoffRecord* record) {
  for (MemberBlock* b = record->first_block; b != nullptr;) {
    MemberBlock* next = b->next;
    pool_free_record(t, b);
    b = next;
  }
  record->first_block = nullptr;
  record->member_count = 0;
}

void noff_add_member(tcb* t, NoffRecord* record, int32_t member) {
  if (record->first_block == nullptr) return;
  uint32_t per = members_per_block(t->pool);
  MemberBlock* b = record->first_block;
  for (uint32_t i = record->member_count / per; i > 0; --i) {
    if (b->next == nullptr) b->next = new_member_block(t);
    b = b->next;
  }
  b->members()[record->member_count % per] = member;
  ++record->member_count;
}

bool noff_may_hold(const tcb* t, const NoffRecord* record, int32_t member) {
  if (record->first_block == nullptr) return true;
  uint32_t per = members_per_block(t->pool);
  uint32_t left = record->member_count;
  for (MemberBlock* b = record->first_block; b != nullptr && left > 0; b = b->next) {
    uint32_t n = std::min(left, per);
    const int32_t* m = b->members();
    for (uint32_t i = 0; i < n; ++i)
      if (m[i] == member) return true;
    left -= n;
  }
  return false;
}

void free_payload(tcb* t, TrieNode* node) {
  if (node->payload == nullptr) return;
  switch (node->tag) {
    case kTiPtr:
      break;  // children are freed by free_subtree
    case kNoff:
      noff_free_blocks(t, static_cast<NoffRecord*>(node->payload));
      pool_free_record(t, node->payload);
      break;
    default:
      pool_free_record(t, node->payload);
  }
  node->payload = nullptr;
}

void free_subtree(tcb* t, TrieNode* list) {
  // Iterative over siblings, recursive over depth (at most key_length levels).
  while (list != nullptr) {
    TrieNode* next = list->next;
    if (list->tag == kTiPtr) free_subtree(t, static_cast<TrieNode*>(list->payload));
    free_payload(t, list);
    pool_free(t, list);
    list = next;
  }
}

}  // namespace voq::engine

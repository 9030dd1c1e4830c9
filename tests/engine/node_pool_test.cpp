// Handle creation, pool sizes and the block primitives.
#include "engine_test_support.h"

namespace {

using engine_test::Handle;

// Creates handles through the engine and compares the fields of their pools with expected numbers,
// one table row per handle. Further tests join a second handle to an existing pool, make chosen
// allocations fail, and take and free blocks directly. Block tests measure live_nodes against a
// value read just before, so nodes already counted do not matter, and give their blocks back
// before the handle closes.
struct CreateCase {
  // In memory_mb and buffer_kb a zero asks for the default size.
  int32_t key_length, value_count, memory_mb, buffer_kb;
  int64_t memory_limit;
  // Bytes for one of four streams: a buffer_kb of 64 is 65536 bytes in all, so 16384 here.
  int32_t stream_buffer;
  int32_t chunk;
  uint32_t node_size;
};

TEST(EngineCreate, SizesOfThePool) {
  static const CreateCase kCases[] = {
      // defaults: 16 MiB memory, a quarter of it as buffers
      {4, 1, 0, 0, 16777216, 1048576, 262144, 40},
      // the default buffer is capped at 16 MiB
      {4, 1, 200, 0, 200LL << 20, 16777216 / 4, 16777216 / 16, 40},
      // no key and no values: the smallest node
      {0, 0, 0, 0, 16777216, 1048576, 262144, 24},
      // values dominate: 8*3 + 4*2 + 8 = 40
      {2, 3, 1, 64, 1 << 20, 16384, 4096, 40},
      // 5 positions: 4*5 + 24 = 44 rounded up to 48
      {5, 1, 0, 0, 16777216, 1048576, 262144, 48},
  };
  for (const CreateCase& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "key_length " << c.key_length << " memory " << c.memory_mb);
    Handle h(c.key_length, c.value_count, c.memory_mb, c.buffer_kb);
    NodePool* p = h->pool;
    EXPECT_EQ(p->memory_limit, c.memory_limit);
    EXPECT_EQ(p->stream_buffer_size, c.stream_buffer);
    EXPECT_EQ(p->chunk_size, c.chunk);
    EXPECT_EQ(p->node_size, c.node_size);
    // The four stream buffers come off the limit before nodes are counted, and the division rounds
    // down: (16777216 - 4194304) / 40 gives 314572 in the first row.
    EXPECT_EQ(p->node_budget, (c.memory_limit - 4LL * c.stream_buffer) / c.node_size);
    EXPECT_GE(p->block_size, p->node_size);
    EXPECT_EQ(p->reference_count, 1);
    EXPECT_EQ(h->clock, 1);
    EXPECT_EQ(h->items->buffer_size, uint32_t(c.stream_buffer));
    EXPECT_EQ(h->items->buffer, nullptr) << "buffers come at first use";
    EXPECT_EQ(h->items->entry, nullptr);
  }
}

TEST(EngineCreate, SharedPoolIsCountedNotRemade) {
  Handle first(3);
  HostPool* host_pool = first->pool->host_pool;
  {
    // The inner scope closes this handle while first is still open, so the count can be seen
    // falling back to 1.
    Handle second(3, 1, 0, 0, first->pool);
    EXPECT_EQ(second->pool, first->pool);
    EXPECT_EQ(first->pool->reference_count, 2);
    EXPECT_EQ(first->pool->host_pool, host_pool);
  }
  EXPECT_EQ(first->pool->reference_count, 1);
}

TEST(EngineCreate, FailuresEndAsDocumented) {
  // No memory for the handle: 0 without a jump.
  host_fail_allocation_after(1);
  EXPECT_EQ(engine_create(3, 1, 0, 0, nullptr), nullptr);
  // No memory for the pool record: "malloc error" and the jump -1, nothing leaked.
  size_t before = host_pool_block_count(kGeneralPool);
  MessageRecorder log;
  JumpBuffer jump;
  // A count of 2 lets the handle's own allocation through and fails the next one, the pool record.
  host_fail_allocation_after(2);
  EXPECT_EQ(host_guarded(jump, [] { engine_create(3, 1, 0, 0, nullptr); }), -1);
  EXPECT_NE(log.dump().find("malloc error"), std::string::npos);
  EXPECT_EQ(host_pool_block_count(kGeneralPool), before);
  host_fail_allocation_after(0);
}

TEST(NodePool, NewItemAndFreedBlocks) {
  Handle h(3, 2);
  TrieItem* item = h.scratch();
  EXPECT_EQ(reinterpret_cast<unsigned char*>(item->values),
            reinterpret_cast<unsigned char*>(item) + sizeof(TrieItem));
  // Values and key follow the item header without a gap; two doubles put the key 16 bytes after
  // the values.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(item->key), reinterpret_cast<unsigned char*>(item->values + 2));
  EXPECT_EQ(item->values[1], 0.0);
  EXPECT_EQ(item->key[2], 0);

  int64_t live = h->pool->live_nodes;
  void* a = pool_take(h.get());
  void* b = pool_take(h.get());
  EXPECT_EQ(h->pool->live_nodes, live + 2);
  pool_free(h.get(), a);
  EXPECT_EQ(static_cast<TrieNode*>(a)->key, kFreedMember);
  pool_free(h.get(), b);
  EXPECT_EQ(h->pool->live_nodes, live);
  // Last in, first out: b, freed last and still warm, comes back before a.
  EXPECT_EQ(pool_take(h.get()), b);
  EXPECT_EQ(pool_take(h.get()), a);
  pool_free(h.get(), a);
  pool_free(h.get(), b);
}

TEST(NodePool, NoffMemberSets) {
  Handle h(3);
  NoffRecord* any = pool_new_noff(h.get(), false);
  EXPECT_TRUE(noff_may_hold(h.get(), any, 12345)) << "no member blocks: the run may hold anything";
  NoffRecord* set = pool_new_noff(h.get(), true);
  uint32_t per = members_per_block(h->pool);
  // A 40-byte node holds (40 - 4) / 4 = 9 members.
  EXPECT_EQ(per, (h->pool->node_size - 4) / 4);
  // Read after the set has its first block, so only chained blocks count: with 9 per block, 27
  // members add one at the 10th and one at the 19th.
  int64_t live = h->pool->live_nodes;
  for (uint32_t i = 0; i < 3 * per; ++i) noff_add_member(h.get(), set, int32_t(i * 7));
  EXPECT_EQ(h->pool->live_nodes, live + 2) << "a block is chained when the count reaches a multiple";
  EXPECT_TRUE(noff_may_hold(h.get(), set, 0));
  EXPECT_TRUE(noff_may_hold(h.get(), set, int32_t((3 * per - 1) * 7)));
  EXPECT_FALSE(noff_may_hold(h.get(), set, 8));
  EXPECT_FALSE(noff_may_hold(h.get(), set, -1)) << "unused slots hold 0xff bytes but are not counted";
  // The member blocks go first, while the record that leads to them is still valid.
  noff_free_blocks(h.get(), set);
  pool_free(h.get(), set);
  pool_free(h.get(), any);
}

}  // namespace

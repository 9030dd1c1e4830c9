// Swapping: the budget policy, what stays in memory, dead records, the swap entries and the failures
// of their I/O.
#include "engine_test_support.h"
#include "voqhost/message_severity.h"

namespace {

using engine_test::FailingIo;
using engine_test::Handle;
using engine_test::Key;

// Five compressed leaves at the top level: 10 blocks, 11 with the scratch item.
void five_leaves(Handle& h) {
  for (int32_t m = 1; m <= 5; ++m) h.insert({m, 0}, m);
  // A failed ASSERT in a helper only leaves the helper, so the calling test would carry on with
  // the wrong count.
  ASSERT_EQ(h->pool->live_nodes, 11);
}

// Eleven live blocks exceed the budget of 10. Two thirds of 10 is 6.67, so at most 7 blocks may
// remain. Since nodes could be moved, the budget itself must stay as it was.
TEST(SwapOut, StopsAtTwoThirdsOfTheBudget) {
  Handle h(2, 1, 0, 1);
  five_leaves(h);
  h->clock += 10;  // every leaf is older than the clock
  h->pool->node_budget = 10;
  swap_out(h.get());
  EXPECT_LE(h->pool->live_nodes, 7);
  EXPECT_EQ(h->pool->node_budget, 10);
  for (int32_t m = 1; m <= 5; ++m) EXPECT_EQ(h.find({m, 0})->values[0], m);
}

// All leaves get the same stamp and the clock is not pushed ahead, so swap-out finds nothing old
// enough to move. It must then keep all 11 blocks and raise the budget from 10 to 12, which is
// enough to hold them.
TEST(SwapOut, BudgetGrowsWhenNothingCanMove) {
  Handle h(2, 1, 0, 1);
  five_leaves(h);
  for (TrieNode* n = trie_root(h.get()); n; n = n->next) n->stamp = 1;
  h->pool->node_budget = 10;
  long opened = engine_swap_entry_counts().opened;
  swap_out(h.get());
  EXPECT_EQ(h->pool->node_budget, 12);
  EXPECT_EQ(h->pool->live_nodes, 11);
  EXPECT_EQ(engine_swap_entry_counts().opened, opened) << "nothing was written";
}

// Inserts leave member 1 at the head of the list. The search renews the stamp of member 3 alone,
// so the other four are the ones to move. Afterwards 3 stands first with its item in memory,
// followed by a node that is only a placeholder (kNoff) for a swapped record.
TEST(SwapOut, RecentlySearchedNodesStay) {
  Handle h(2, 1, 0, 1);
  five_leaves(h);
  h->clock += 10;
  ASSERT_NE(h.find({3, 0}), nullptr);  // touches member 3 with the newest stamp
  h->pool->node_budget = 10;
  swap_out(h.get());
  TrieNode* root = trie_root(h.get());
  EXPECT_EQ(root->key, 3);
  EXPECT_EQ(root->tag, kTItem);
  EXPECT_EQ(root->next->tag, kNoff);
}

// The last member is i itself, so all 2000 keys are distinct. The budget stays at the handle's
// default, which must be larger than this trie needs.
TEST(SwapOut, UnderBudgetNeverOpensASwapEntry) {
  Handle h(3);
  long opened = engine_swap_entry_counts().opened;
  for (int32_t i = 0; i < 2000; ++i) h.insert({i % 7, i % 13, i}, i);
  EXPECT_EQ(engine_swap_entry_counts().opened, opened);
  EXPECT_EQ(h->items->entry, nullptr);
}

// The single leaf makes one index record and one item record. Reading them back leaves the copies
// in the streams without use, so each stream counts one dead record per reload.
TEST(SwapOut, ReadBackRecordsCountAsDead) {
  Handle h(2, 1, 0, 1);
  h.insert({1, 5}, 1);
  h->clock = 20;
  h->pool->node_budget = 1;
  swap_out(h.get());
  // A roomy budget keeps the find below from starting a swap-out of its own, which would disturb
  // the counts.
  h->pool->node_budget = 1000;
  ASSERT_EQ(h->index->dead_count, 0u);
  ASSERT_NE(h.find({1, 5}), nullptr);
  uint64_t once = h->index->dead_bytes;
  EXPECT_EQ(h->index->dead_count, 1u);
  EXPECT_GT(once, 0u);
  EXPECT_EQ(h->items->dead_count, 1u);
  // The find renewed the leaf's stamp, so the clock must move on before the leaf counts as old
  // again.
  h->clock = 40;
  h->pool->node_budget = 1;
  swap_out(h.get());
  h->pool->node_budget = 1000;
  ASSERT_NE(h.find({1, 5}), nullptr);
  EXPECT_EQ(h->index->dead_count, 2u);
  EXPECT_EQ(h->index->dead_bytes, 2 * once) << "the same record read back twice counts twice";
}

// A trie that swaps all the time: small budget, small buffers.
void fill_swapping(Handle& h, int count) {
  // The first two members make shared prefixes and i in the last position keeps keys distinct. For
  // i = 58 the key is {3, 3, 58}, the one the tests look up.
  h->pool->node_budget = 20;
  for (int32_t i = 0; i < count; ++i) h.insert({i % 5, i % 11, i}, i);
}

// A record reloaded by a search is read through the window around it, not a whole stream buffer: the
// bytes read stay within a small multiple of the bytes reloaded.
TEST(SwapEntry, ReloadsReadWindowsNotBuffers) {
  Handle h(3, 1, 0, 256);  // 64 KiB stream buffers
  h->pool->node_budget = 200;
  constexpr int32_t kCount = 20000;
  // 37 and 101 share no factor, so a prefix comes back only after 37 * 101 = 3737 keys. Finds in
  // the same order change prefix at each step and keep forcing reloads under the small budget.
  for (int32_t i = 0; i < kCount; ++i) h.insert({i % 37, i % 101, i}, i);
  ASSERT_NE(h->index->entry, nullptr);
  ASSERT_GT(h->items->size, 4 * uint64_t(h->items->buffer_size));
  const SwapReadCounts before = engine_swap_read_counts();
  for (int32_t i = 0; i < kCount; ++i) ASSERT_EQ(h.find({i % 37, i % 101, i})->values[0], i) << i;
  const SwapReadCounts after = engine_swap_read_counts();
  const long reads = after.reads - before.reads;
  ASSERT_GT(reads, 0);
  // An average of 4096 bytes per read is a sixteenth of the 64 KiB buffer, so refilling whole
  // buffers would break this limit.
  EXPECT_LE(after.bytes - before.bytes, uint64_t(reads) * 4096) << reads << " reads";
  // What is read follows what is reloaded, not the buffers' size.
  const uint64_t loaded = after.loaded - before.loaded;
  EXPECT_LE(after.bytes - before.bytes, 4 * loaded) << loaded << " bytes reloaded";
}

// A swapping handle opens two entries, one for items and one for the index. The first fill opens
// 2, the reset closes them, the second fill brings the opened count to 4, and destroying the
// handle at the end of the inner block brings the closed count to 4.
TEST(SwapEntry, DiscardedOnResetAndClose) {
  SwapEntryCounts before = engine_swap_entry_counts();
  {
    Handle h(3, 1, 0, 1);
    fill_swapping(h, 300);
    ASSERT_NE(h->items->entry, nullptr);
    ASSERT_NE(h->index->entry, nullptr);
    EXPECT_EQ(engine_swap_entry_counts().opened - before.opened, 2);
    engine_reset(h.get());
    EXPECT_EQ(h->items->entry, nullptr);
    EXPECT_EQ(h->index->entry, nullptr);
    EXPECT_EQ(engine_swap_entry_counts().closed - before.closed, 2);
    EXPECT_EQ(trie_root(h.get()), nullptr);
    EXPECT_EQ(h.find({1, 1, 1}), nullptr);
    // The handle fills again, swapping into new entries.
    fill_swapping(h, 300);
    EXPECT_EQ(h.find({3, 3, 58})->values[0], 58);
    EXPECT_EQ(engine_swap_entry_counts().opened - before.opened, 4);
  }  // closed without saving
  EXPECT_EQ(engine_swap_entry_counts().closed - before.closed, 4);
}

TEST(SwapFailure, EndsInTheJumpAndLeavesAnEmptyUsableHandle) {
  // The three tables share one index: knob i is set to code i and must produce text i. The write
  // knob comes twice because the code decides which message appears.
  static long* const kKnobs[] = {&FailingIo::fail_write, &FailingIo::fail_write, &FailingIo::fail_seek,
                                 &FailingIo::fail_open};
  static const long kCodes[] = {0x80000708L, 0x80000104L, 0x80000707L, 0x80000708L};
  static const char* const kTexts[] = {"xcwrite error", "Disk is full", "Nonzero return code from lseek!",
                                       "Unable to create swapfile"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(kTexts[i]);
    FailingIo io;
    Handle h(3, 1, 0, 1);
    MessageRecorder log;
    *kKnobs[i] = kCodes[i];
    long writes_before = FailingIo::writes;
    // host_guarded returns the code carried by the jump, or 0 when the work ends normally.
    int code = host_guarded(h->error_jump, [&] { fill_swapping(h, 300); });
    EXPECT_EQ(code, -2);
    EXPECT_NE(log.dump().find(kTexts[i]), std::string::npos) << log.dump();
    for (const HostMessage& m : log.messages()) {
      if (m.text.find(kTexts[i]) != std::string::npos) {
        EXPECT_EQ(host_severity_of(m), MessageSeverity::kError) << m.text << ": the work failed";
      }
    }
    if (kKnobs[i] == &FailingIo::fail_seek) {
      EXPECT_EQ(FailingIo::writes.load(), writes_before) << "no write after a failed seek";
    }
    // The handle is consistent: empty, without swap entries, and usable again.
    EXPECT_EQ(trie_root(h.get()), nullptr);
    EXPECT_EQ(h->items->entry, nullptr);
    EXPECT_EQ(h->index->entry, nullptr);
    *kKnobs[i] = 0;
    EXPECT_EQ(h.find({1, 1, 1}), nullptr);
    EXPECT_EQ(host_guarded(h->error_jump, [&] { fill_swapping(h, 300); }), 0);
    EXPECT_EQ(h.find({3, 3, 58})->values[0], 58);
  }
}

TEST(SwapFailure, StreamPastItsLimit) {
  Handle h(3, 1, 0, 1);
  MessageRecorder log;
  // Only 10 bytes remain below 0xffffffff, so the item records of the fill soon cross the limit.
  h->items->end = h->items->position = 0xffffffffULL - 10;  // as if 4 GB had been appended
  int code = host_guarded(h->error_jump, [&] { fill_swapping(h, 300); });
  EXPECT_EQ(code, 160);
  EXPECT_TRUE(log.has(voq::msg583::kStreamLimit)) << log.dump();
  EXPECT_EQ(trie_root(h.get()), nullptr);
}

TEST(SwapFailure, OutOfMemoryWhileSwapping) {
  Handle h(3, 1, 0, 1);
  MessageRecorder log;
  h->pool->node_budget = 20;
  for (int32_t i = 0; i < 15; ++i) h.insert({i % 5, i % 11, i}, i);
  // The next allocations of the host fail: the swap buffer or a chunk.
  host_fail_allocation_after(1);
  // The fill repeats the 15 keys already stored, with the same values, so the later checks do not
  // depend on whether those keys survived.
  int code = host_guarded(h->error_jump, [&] { fill_swapping(h, 300); });
  host_fail_allocation_after(0);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(host_guarded(h->error_jump, [&] { fill_swapping(h, 300); }), 0);
  EXPECT_EQ(h.find({3, 3, 58})->values[0], 58);
}

TEST(SwapFailure, UnguardedJumpFailsTheMethod) {
  FailingIo io;
  Handle h(3, 1, 0, 1);
  MessageRecorder log;
  FailingIo::fail_write = 0x80000708L;
  // No host_guarded surrounds this fill, so the jump ends at the method boundary, which returns -1
  // in place of the lambda's 0.
  EXPECT_EQ(host_method_boundary([&] {
              fill_swapping(h, 300);
              return 0;
            }),
            -1);
  FailingIo::fail_write = 0;
}

}  // namespace

namespace {

TEST(Compaction, RewritesStreamsFullOfDeadRecords) {
  engine_test::Handle h(3, 1, 0, 1);
  uint64_t saved = engine_compaction_threshold();
  engine_set_compaction_threshold(2000);
  h->pool->node_budget = 20;
  SwapEntryCounts before = engine_swap_entry_counts();
  bool compacted = false;
  // Round 0 stores the keys; later rounds find them present, and reading their nodes back adds
  // dead records. A drop in dead bytes across one insert therefore means the streams were
  // rewritten. The inner loop still runs to its end, so all 200 keys are stored for the final
  // check.
  for (int32_t round = 0; round < 6 && !compacted; ++round)
    for (int32_t i = 0; i < 200; ++i) {
      uint64_t dead = h->index->dead_bytes + h->items->dead_bytes;
      h.insert({i % 5, i % 11, i}, i);
      if (h->index->dead_bytes + h->items->dead_bytes < dead) compacted = true;
    }
  engine_set_compaction_threshold(saved);
  EXPECT_TRUE(compacted);
  EXPECT_GE(engine_swap_entry_counts().closed - before.closed, 2) << "the old swap entries are discarded";
  for (int32_t i = 0; i < 200; ++i) {
    TrieItem* item = h.find({i % 5, i % 11, i});
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->values[0], i);
  }
}

}  // namespace

// Saving tries into catalog entries and opening them again: random tries, swapped or not, compared
// with a std::map after the round trip in normal and direct mode, with filters, with a tiny budget
// and from the foreign representation; closing and saving edge cases and failures.
#include "stored_trie_support.h"

namespace {

using engine_test::Filter;
using engine_test::Handle;
using engine_test::Key;
using namespace stored_test;

// How a saved region is reopened. The switch in the test turns each value into Stored::Options;
// kForeign also rewrites the saved file before the open.
enum class Open { kNormal, kDirect, kFiltered, kTinyBudget, kDirectTinyBudget, kForeign };

// One shape of trie and the way it is reopened. `members` bounds only most key members, since
// random_key draws about one in twenty from 0 to 69999. `count` is the number of inserts; a
// repeated key overwrites its value, so the oracle can end up smaller.
struct Case {
  const char* name;
  int key_length;
  int members;
  int count;
  int64_t build_budget;  // 0: no swapping while building
  Open open;
};

const Case kCases[] = {
    {"flat", 1, 300, 400, 0, Open::kNormal},
    {"flat direct", 1, 300, 400, 0, Open::kDirect},
    {"two", 2, 40, 1500, 0, Open::kNormal},
    {"two swapped direct", 2, 40, 1500, 60, Open::kDirect},
    {"three", 3, 12, 2000, 0, Open::kNormal},
    {"three swapped", 3, 12, 2000, 50, Open::kNormal},
    {"three swapped filtered", 3, 12, 2000, 50, Open::kFiltered},
    {"three tiny budget", 3, 12, 2000, 0, Open::kTinyBudget},
    {"three swapped foreign", 3, 12, 2000, 50, Open::kForeign},
    {"five sparse", 5, 6, 1500, 0, Open::kNormal},
    {"five sparse swapped direct", 5, 6, 1500, 40, Open::kDirect},
    {"five swapped tiny budget direct", 5, 4, 1500, 40, Open::kDirectTinyBudget},
    {"five foreign", 5, 6, 1500, 0, Open::kForeign},
    {"six filtered", 6, 3, 1200, 0, Open::kFiltered},
};

class StoredTrie : public ::testing::TestWithParam<Case> {};

// Builds a random trie, saves it behind the prefix, reopens it as the case asks and checks each
// answer against the oracle. The writing handle is gone before the reading one opens, so what is
// found comes from the file.
TEST_P(StoredTrie, LookupsSurviveCloseAndOpen) {
  const Case c = GetParam();
  // Declared first and so destroyed last: the directory and the STORLIB name must outlive the
  // entries opened below.
  Library lib;
  MessageRecorder quiet;
  // Cases with equal key length and count get the same seed. All the length 3 cases start from 777
  // + 93 + 2000 = 2870 and, sharing the member bound too, store identical keys, so they differ
  // only in swapping and open mode.
  std::mt19937 rng(777u + unsigned(c.key_length) * 31u + unsigned(c.count));
  Oracle oracle;
  Region region;
  const SwapEntryCounts before = engine_swap_entry_counts();
  {
    Handle h(c.key_length, 1, 0, 1);
    if (c.build_budget) h->pool->node_budget = c.build_budget;
    oracle = fill(h, rng, c.key_length, c.members, c.count);
    // A non-null stream entry is the sign that the fill really swapped. Without this check a
    // budget that is too generous would quietly turn a swapped case into an unswapped one.
    if (c.build_budget && c.key_length > 1) {
      ASSERT_NE(h->items->entry, nullptr) << "the trie should have swapped";
    }
    int code = 0;
    region = save(h, "trie", &code);
    ASSERT_EQ(code, 0) << quiet.dump();
  }
  // Read after the block has destroyed the handle, so closes made by the save and by the
  // destructor both count.
  const SwapEntryCounts after = engine_swap_entry_counts();
  EXPECT_EQ(after.opened - before.opened, after.closed - before.closed) << "every swap entry is closed";
  ASSERT_GT(region.total_length, region.item_length);
  EXPECT_EQ(double(lib.bytes("trie").size()), kPrefix + region.total_length);

  // The options hold plain pointers to these converters, so they have to live longer than the
  // Stored handle, whose destructor still closes the trie.
  ForeignConverters converters;
  Stored::Options o;
  int32_t largest_first = 0;
  for (const auto& [k, v] : oracle) largest_first = std::max(largest_first, k[0]);
  // These two sets are repeated in passes() below; change both together.
  Filter first_filter({0, 1, 2, 5, 7, 11, 40000});
  Filter last_filter({1, 2});
  switch (c.open) {
    case Open::kDirect:
    case Open::kDirectTinyBudget:
      o.direct = true;
      // Slots run from 0 to the largest first member plus 2. With a largest of 299 there are 302
      // slots, and 300 and 301 must turn out empty; largest + 1 would be the smallest count that
      // opens.
      o.direct_count = largest_first + 3;
      if (c.open == Open::kDirectTinyBudget) o.budget = 40;
      break;
    case Open::kTinyBudget:
      o.budget = 40;
      break;
    case Open::kFiltered:
      // Positions between the first and the last keep a default entry, which passes() treats as no
      // restriction.
      o.filters.assign(size_t(c.key_length), FilterEntry{});
      o.filters[0] = first_filter.entry();
      o.filters[size_t(c.key_length - 1)] = last_filter.entry();
      break;
    case Open::kForeign: {
      std::vector<uint8_t> bytes = lib.bytes("trie");
      // The region is needed to find the head, from which the index is walked to each run.
      to_big_endian(bytes, region, c.key_length);
      lib.write("trie", bytes);
      o.value_converter = converters.value();
      o.record_converter = converters.record();
      break;
    }
    case Open::kNormal:
      break;
  }
  // The test's own model of the filters. For key length 3, {2, 9, 1} passes, while {3, 9, 1} fails
  // on its first member and {2, 9, 3} on its last.
  auto passes = [&](const Key& k) {
    if (c.open != Open::kFiltered) return true;
    static const std::set<int32_t> first = {0, 1, 2, 5, 7, 11, 40000}, last = {1, 2};
    if (c.key_length == 1) return first.count(k[0]) && last.count(k[0]);
    return first.count(k[0]) && last.count(k.back()) > 0;
  };
  // Taken after the switch, because the foreign case has replaced the file by then.
  const std::vector<uint8_t> stored_bytes = lib.bytes("trie");
  {
    Stored s("trie", c.key_length, region, o);
    ASSERT_EQ(s.open_code(), 0) << quiet.dump();
    ASSERT_NE(trie_root(s.get()), nullptr) << quiet.dump();
    if (o.direct) {
      EXPECT_EQ(s->direct_count, o.direct_count);
      EXPECT_NE(s->shared_pool, nullptr);
      // Every first member that holds items has its slot; others are empty.
      std::set<int32_t> firsts;
      for (const auto& [k, v] : oracle) firsts.insert(k[0]);
      for (int32_t m = 0; m < o.direct_count; ++m)
        EXPECT_EQ(s->direct_nodes[m] != nullptr, firsts.count(m) > 0) << "slot " << m;
    }
    // Twice over, in two orders, so that reloaded and dropped parts are both read again.
    for (int round = 0; round < 2; ++round) {
      // Round 0 follows the map's ascending key order; round 1 shuffles a copy, and the seeded
      // generator keeps that order repeatable.
      std::vector<std::pair<Key, double>> order(oracle.begin(), oracle.end());
      if (round == 1) std::shuffle(order.begin(), order.end(), rng);
      for (const auto& [k, v] : order) {
        int code = 0;
        TrieItem* item = s.find(k, &code);
        ASSERT_EQ(code, 0) << quiet.dump();
        // A filtered key has to look absent, with code 0, and not end in the jump.
        if (!passes(k)) {
          ASSERT_EQ(item, nullptr) << "filtered key found";
          continue;
        }
        ASSERT_NE(item, nullptr) << "key lost, round " << round;
        ASSERT_EQ(item->values[0], v);
        ASSERT_EQ(std::memcmp(item->key, k.data(), 4 * k.size()), 0);
      }
      for (int i = 0; i < 200; ++i) {
        // Drawing below members + 2 adds values just past the usual range: for 12 members, 12 and
        // 13 as well. Keys that happen to exist are skipped.
        Key k = random_key(rng, c.key_length, c.members + 2);
        if (!oracle.count(k)) {
          ASSERT_EQ(s.find(k), nullptr) << "absent key found";
        }
      }
    }
    // The bound is loose: the budget plus one node for each distinct key, so at most 40 + 1500
    // after 1500 inserts.
    if (o.budget) {
      EXPECT_LE(s->pool->live_nodes, s->pool->node_budget + int64_t(oracle.size()));
    }
  }
  // Closing a stored handle writes nothing.
  EXPECT_EQ(lib.bytes("trie"), stored_bytes);
}

INSTANTIATE_TEST_SUITE_P(Shapes, StoredTrie, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // googletest wants unique parameter names made of letters, digits and
                           // underscores, so "two swapped direct" becomes two_swapped_direct. Two
                           // case names must not become equal this way.
                           std::string n = info.param.name;
                           for (auto& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(StoredTrie, NeverSwappedRegionIsItemsThenIndexThenHead) {
  Library lib;
  Handle h(3);
  // The first two keys share 1, 2 and so form one run: 1 count byte plus 2 * (1 + 8) = 19. The
  // third has its own: 1 + (2 + 8) = 11. The item stream is therefore 30 bytes, and the index
  // starts at 40 + 30 = 70 in the file.
  h.insert({1, 2, 3}, 1.5);
  h.insert({1, 2, 4}, 2.5);
  h.insert({7, 0, 300}, -4);
  const SwapEntryCounts before = engine_swap_entry_counts();
  Region r = save(h, "small");
  EXPECT_EQ(engine_swap_entry_counts().opened, before.opened);
  // Items: a run of two (members 3, 4) and a run of one (member 300, narrowed to 2 bytes).
  EXPECT_EQ(r.item_length, (1 + 2 * 9) + (1 + 10));
  std::vector<uint8_t> bytes = lib.bytes("small");
  ASSERT_EQ(double(bytes.size()), kPrefix + r.total_length);
  const uint8_t* head = bytes.data() + bytes.size() - kTrieHeadLength;
  OffsetRecord decoded = decode_trie_head(head);
  EXPECT_EQ(decoded.member, -1);
  EXPECT_TRUE(decoded.child_kind == kIOff || decoded.child_kind == kIShrt);
  EXPECT_EQ(decoded.next_position(), 0u);
  // The head reaches the top list's last record: member 7 was written last.
  const uint64_t index_length = uint64_t(r.total_length - r.item_length);
  const uint8_t* index = bytes.data() + kPrefix + int64_t(r.item_length);
  IndexRecordFields f;
  // The head stores its child as a distance back from its own start. In an index of 100 bytes with
  // a 24-byte head, a distance of 20 means the record at 100 - 24 - 20 = 56.
  decode_record(index + index_length - kTrieHeadLength - decoded.child_position(), &f);
  EXPECT_EQ(f.member, 7);
}

TEST(StoredTrie, EmptyAndStoredHandlesWriteNothingOnClose) {
  Library lib;
  {
    Handle h(3);
    Region r = save(h, "empty");
    EXPECT_EQ(r.total_length, 0);
    EXPECT_EQ(r.item_length, 0);
    // Only the prefix written by save() is there, with no head for the empty trie.
    EXPECT_EQ(lib.bytes("empty").size(), size_t(kPrefix));
  }
  // A trie emptied by removal saves no region either.
  {
    Handle h(2);
    h.insert({1, 1}, 1);
    engine_remove_member(h.get(), 0, 1);
    Region r = save(h, "removed");
    EXPECT_EQ(r.total_length, 0);
  }
  // total_length 0 opens an empty trie whose lookups answer 0.
  Stored s("empty", 3, Region{double(kPrefix), 0, 0}, {});
  EXPECT_EQ(trie_root(s.get()), nullptr);
  EXPECT_EQ(s.find({1, 2, 3}), nullptr);
}

TEST(StoredTrie, ResetDiscardsSwapEntriesAndTheRefilledTrieSaves) {
  Library lib;
  MessageRecorder quiet;
  std::mt19937 rng(5);
  Handle h(3, 1, 0, 1);
  h->pool->node_budget = 40;
  fill(h, rng, 3, 10, 600);
  ASSERT_NE(h->items->entry, nullptr);
  const SwapEntryCounts before = engine_swap_entry_counts();
  engine_reset(h.get());
  // One entry for the item stream and one for the index stream.
  EXPECT_EQ(engine_swap_entry_counts().closed - before.closed, 2);
  EXPECT_EQ(h->items->entry, nullptr);
  EXPECT_EQ(h->index->entry, nullptr);
  // A fresh oracle: only keys of this second fill are looked up after the save.
  Oracle oracle = fill(h, rng, 3, 10, 600);
  Region r = save(h, "refilled");
  Stored s("refilled", 3, r, {});
  for (const auto& [k, v] : oracle) {
    TrieItem* item = s.find(k);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->values[0], v);
  }
}

TEST(StoredTrie, TimingNotesOfASave) {
  Library lib;
  MessageRecorder log;
  std::mt19937 rng(9);
  Handle h(3, 1, 0, 1);
  // The small budget makes the trie swap while it is filled, which gives the save swap entries to
  // copy and so the copy messages to log.
  h->pool->node_budget = 40;
  h->options = kOptionTiming;
  fill(h, rng, 3, 10, 400);
  save(h, "timed");
  using namespace voq::msg583;
  for (voq::MessageId m :
       {kWriteItemsTime, kWriteHeadTime, kFlushIndexTime, kCopyTime, kCopyBuffer, kCopyChunks})
    EXPECT_TRUE(log.has(m)) << m.number << "\n" << log.dump();
}

// A failed copy of the swap entries is a failed save: the jump -2, both lengths 0, no swap entry left.
TEST(StoredTrie, FailedCopyIsAFailedSave) {
  struct Knob {
    const char* text;
    long* knob;
  };
  const Knob kKnobs[] = {{"Error reading from tmpfile", &engine_test::FailingIo::fail_read},
                         {"Error writing to the outfile", &engine_test::FailingIo::fail_write}};
  for (const Knob& k : kKnobs) {
    SCOPED_TRACE(k.text);
    Library lib;
    std::mt19937 rng(11);
    engine_test::FailingIo io;
    Handle h(3, 1, 0, 1);
    h->pool->node_budget = 40;
    h->options = kOptionNoCompaction;  // no reads before the copies
    fill(h, rng, 3, 10, 600);
    ASSERT_NE(h->index->entry, nullptr);
    MessageRecorder log;
    const SwapEntryCounts before = engine_swap_entry_counts();
    // Reads happen only in the copies; the write knob is armed for the last copy only.
    if (k.knob == &engine_test::FailingIo::fail_read) *k.knob = 0x80000705L;
    CatalogEntry* e = nullptr;
    ASSERT_EQ(ycopen(&e, Library::descriptor("failed").c_str(), kEntryCreate), 0);
    h->entry = e;
    // The write case leaves fail_write alone and installs its own table, which refuses writes by
    // their target entry.
    if (k.knob == &engine_test::FailingIo::fail_write) {
      // Let the streams flush, then fail the writes into the caller's entry.
      static CatalogEntry* target;
      // The lambda must convert to a plain function pointer and so cannot capture; it reaches the
      // entry through statics. They are assigned separately because a static initialiser would run
      // only once.
      target = e;
      static const SwapIo* base;
      base = engine_test::FailingIo::base;
      static const SwapIo failing = {base->open_temp,
                                     base->close,
                                     base->read,
                                     [](CatalogEntry* entry, const void* b, size_t n) -> long {
                                       return entry == target ? 0x80000104L : base->write(entry, b, n);
                                     },
                                     base->noted,
                                     base->pntd};
      engine_set_swap_io(&failing);
    }
    int code = host_guarded(h->error_jump, [&] { engine_close(h.get()); });
    // Put back before the handle and the entry are cleaned up, so the failure is confined to the
    // guarded close.
    engine_set_swap_io(&engine_test::FailingIo::io);
    *k.knob = 0;
    EXPECT_EQ(code, -2);
    EXPECT_NE(log.dump().find(k.text), std::string::npos) << log.dump();
    EXPECT_EQ(h->stored_size, 0u);
    EXPECT_EQ(h->item_stream_size, 0u);
    EXPECT_EQ(engine_swap_entry_counts().closed - before.closed, 2) << "swap entries closed once each";
    EXPECT_EQ(h->index, nullptr);
    // The caller's entry stays the caller's to close, here with 1, as save() does after a failed
    // close.
    ycclose(e, 1);
  }
}

}  // namespace

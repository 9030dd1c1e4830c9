// The bytes a save writes: for a table of trie shapes (in memory, swapped while built, compacted or
// not, compressed leaves, removed members, several values, tiny buffers) the saved region must stay
// exactly what it has always been. Each shape's region is pinned by its lengths and a digest; the
// walk a save takes for a trie held wholly in memory must write the same bytes as the general one.
#include "stored_trie_support.h"

namespace {

using engine_test::Handle;
using engine_test::Key;
using namespace stored_test;

enum class Order { kShuffled, kAscending, kDescending };

struct Shape {
  const char* name;
  int key_length;
  int value_count;
  int members;  // per key position below the top (the top takes members * 7)
  int count;
  Order order;
  int64_t build_budget;  // 0: never swaps while built
  int32_t buffer_kb;     // 0: the default stream buffers
  bool no_compaction;    // option 0x20 at save
  int remove_level;      // -1: none; else engine_remove_member(level, 1) before the save
  bool read_back;        // every key looked up before the save (swapped tries come back into memory)
  uint64_t item_length;  // pinned region
  uint64_t total_length;
  uint64_t digest;
};

const Shape kShapes[] = {
    {"dense4", 4, 1, 6, 6000, Order::kShuffled, 0, 0, false, -1, false, 55510, 71510, 0xac866fb85d707ae4ull},
    {"dense4 ascending", 4, 1, 6, 6000, Order::kAscending, 0, 0, false, -1, false, 55510, 71510,
     0x2637ee5d3a4e76f1ull},
    {"sparse6", 6, 1, 40, 3000, Order::kShuffled, 0, 0, false, -1, false, 32466, 89869,
     0xe8d1842384866354ull},
    {"two values3", 3, 2, 9, 2500, Order::kDescending, 0, 0, false, -1, false, 45092, 50846,
     0x7f6d4212cfe21e18ull},
    {"pairs", 2, 1, 50, 4000, Order::kShuffled, 0, 0, false, -1, false, 40350, 43616, 0xe74c9ae37eebf56cull},
    {"flat", 1, 1, 50, 300, Order::kShuffled, 0, 0, false, -1, false, 3002, 3026, 0x981e18bb1f61c9e0ull},
    {"tiny buffers", 3, 3, 30, 3000, Order::kShuffled, 0, 1, false, -1, false, 79897, 105316,
     0x607baed4f2bd4bd4ull},
    {"removed member", 4, 1, 5, 2000, Order::kShuffled, 0, 0, false, 2, false, 15102, 22870,
     0x1cb6da02ac3b9815ull},
    {"swapped compacted", 4, 1, 6, 5000, Order::kShuffled, 120, 1, false, -1, false, 46501, 62419,
     0x97aa603839423105ull},
    {"swapped kept", 4, 1, 6, 5000, Order::kShuffled, 120, 1, true, -1, false, 111601, 711098,
     0x5967dbdaf140c9bbull},
    {"swapped read back", 3, 1, 12, 3000, Order::kShuffled, 150, 1, true, -1, true, 103100, 589609,
     0x072fe0cfc79c6d87ull},
    {"swapped sparse", 5, 1, 20, 2500, Order::kShuffled, 90, 1, false, -1, false, 26589, 69051,
     0x03bf1ecb534400efull},
};

std::vector<Key> keys_of(const Shape& s) {
  std::mt19937 rng(4242u + unsigned(s.key_length) * 7u + unsigned(s.count));
  std::set<Key> seen;
  std::vector<Key> keys;
  while (int(keys.size()) < s.count) {
    Key k(size_t(s.key_length));
    k[0] = int32_t(rng() % uint32_t(s.members * 7));
    for (size_t i = 1; i < k.size(); ++i) k[i] = int32_t(rng() % uint32_t(s.members)) * 37;
    if (seen.insert(k).second) keys.push_back(k);
  }
  if (s.order == Order::kAscending) std::sort(keys.begin(), keys.end());
  if (s.order == Order::kDescending) std::sort(keys.rbegin(), keys.rend());
  return keys;
}

uint64_t fnv(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

struct Saved {
  uint64_t item_length = 0, total_length = 0, digest = 0;
};

Saved save_shape(const Shape& s, Library& lib) {
  Handle h(s.key_length, s.value_count, 0, s.buffer_kb);
  if (s.build_budget) h->pool->node_budget = s.build_budget;
  int i = 0;
  for (const Key& k : keys_of(s)) {
    std::memcpy(h.scratch()->key, k.data(), 4 * k.size());
    for (int v = 0; v < s.value_count; ++v) h.scratch()->values[v] = (i % 977) * 0.25 - v;
    TrieItem* ref = h.scratch();
    engine_insert_item(h.get(), &ref);
    ++i;
  }
  if (s.read_back) {
    for (const Key& k : keys_of(s)) EXPECT_NE(h.find(k), nullptr);
  }
  if (s.remove_level >= 0) engine_remove_member(h.get(), s.remove_level, 37);
  if (s.build_budget) {
    EXPECT_NE(h->items->entry, nullptr) << "the trie should have swapped";
  }
  if (s.no_compaction) h->options |= kOptionNoCompaction;
  int code = 0;
  Region r = save(h, "shape", &code);
  EXPECT_EQ(code, 0);
  std::vector<uint8_t> bytes = lib.bytes("shape");
  EXPECT_EQ(double(bytes.size()), kPrefix + r.total_length);
  return {uint64_t(r.item_length), uint64_t(r.total_length),
          fnv(bytes.data() + kPrefix, bytes.size() - size_t(kPrefix))};
}

// Random shapes saved twice, once through each walk: the same region. Wide items make a swapped
// trie's compaction read records longer than its read window.
TEST(SaveBytes, FlatAndGeneralWalksWriteTheSameRegion) {
  MessageRecorder quiet;
  const Shape shapes[] = {
      {"random2", 2, 1, 300, 5000, Order::kShuffled, 0, 0, false, -1, false, 0, 0, 0},
      {"random3 values", 3, 4, 25, 4000, Order::kShuffled, 0, 0, false, -1, false, 0, 0, 0},
      {"random7 sparse", 7, 1, 9, 3000, Order::kShuffled, 0, 0, false, -1, false, 0, 0, 0},
      {"random4 removed top", 4, 2, 7, 3000, Order::kDescending, 0, 0, false, 0, false, 0, 0, 0},
      {"random4 removed last", 4, 1, 7, 3000, Order::kShuffled, 0, 0, false, 3, false, 0, 0, 0},
      {"random3 tiny buffers", 3, 40, 6, 300, Order::kShuffled, 0, 1, false, -1, false, 0, 0, 0},
      {"wide swapped", 3, 600, 5, 200, Order::kShuffled, 40, 0, false, -1, false, 0, 0, 0},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    Library lib;
    const Saved flat = save_shape(s, lib);
    engine_set_flat_save(false);
    const Saved general = save_shape(s, lib);
    engine_set_flat_save(true);
    EXPECT_GT(flat.total_length, 0u);
    EXPECT_EQ(flat.item_length, general.item_length);
    EXPECT_EQ(flat.total_length, general.total_length);
    EXPECT_EQ(flat.digest, general.digest);
  }
}

TEST(SaveBytes, EveryShapeWritesItsPinnedRegion) {
  MessageRecorder quiet;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    Library lib;
    Saved got = save_shape(s, lib);
    EXPECT_EQ(got.item_length, s.item_length);
    EXPECT_EQ(got.total_length, s.total_length);
    EXPECT_EQ(got.digest, s.digest);
  }
}

}  // namespace

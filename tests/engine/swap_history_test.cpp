// Swap-out takes the oldest stamp from the oldest nodes the previous swap-out kept instead of scanning
// the trie, and moves nodes out without walking their lists. Twin handles under tiny budgets, one of
// them doing both the old way (the reference), run the same random inserts, finds and a reset, then
// finds alone: they must stay the same node for node, answer every find as a trie built in memory
// does, hold its cells and save the same bytes.
#include <map>
#include <random>

#include "stored_trie_support.h"

namespace {

using engine_test::cells_of;
using engine_test::diff_handles;
using engine_test::Handle;
using engine_test::Key;
using stored_test::Library;

// Makes every swap-out of a scope scan the trie for the oldest stamp and walk lists to their placeholders.
class SwapReference {
 public:
  SwapReference() { engine_set_swap_reference(true); }
  ~SwapReference() { engine_set_swap_reference(false); }
};

struct Shape {
  const char* name;
  int key_length;
  int members;  // per position
  int64_t budget;
  long ops;
  int32_t buffer_kb;  // 1: 256-byte stream buffers; 64: 16 KiB, read back through windows
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

class SwapHistory : public ::testing::TestWithParam<Shape> {};

TEST_P(SwapHistory, TwinsAgreeWithEachOtherAndWithTheTrieInMemory) {
  const Shape s = GetParam();
  Library lib;
  std::mt19937 rng(4242u + unsigned(s.key_length));
  Handle fast(s.key_length, 1, 0, s.buffer_kb);
  Handle scan(s.key_length, 1, 0, s.buffer_kb);
  Handle memory(s.key_length);
  fast->pool->node_budget = scan->pool->node_budget = s.budget;
  std::map<Key, double> oracle;
  auto random_key = [&] {
    Key k(size_t(s.key_length));
    for (auto& m : k) m = int32_t(rng() % uint32_t(s.members));
    return k;
  };
  auto value_of = [](TrieItem* item) { return item ? item->values[0] : -1.0; };
  for (long op = 0; op < s.ops; ++op) {
    if (op == s.ops / 2) {  // the clock starts again: nothing remembered may outlive the trie
      for (Handle* h : {&fast, &scan, &memory}) engine_reset(h->get());
      oracle.clear();
    }
    Key k = oracle.empty() || rng() % 3 != 0 ? random_key()
                                             : std::next(oracle.begin(), long(rng() % oracle.size()))->first;
    if (rng() % 4 != 0) {
      double v = double(rng() % 1000);
      fast.insert(k, v);
      {
        SwapReference on;
        scan.insert(k, v);
      }
      memory.insert(k, v);
      oracle.emplace(k, v);
    } else {
      double found = value_of(fast.find(k));
      double scanned;
      {
        SwapReference on;
        scanned = value_of(scan.find(k));
      }
      ASSERT_EQ(found, scanned) << "op " << op;
      ASSERT_EQ(found, value_of(memory.find(k))) << "op " << op;
      ASSERT_EQ(found, oracle.count(k) ? oracle[k] : -1.0) << "op " << op;
    }
    if (op % 16 == 0) {
      ASSERT_EQ(diff_handles(fast, scan), "") << "op " << op;
    }
  }
  // A run of lookups alone: the clock stands still while they bring nodes back, so swap-outs come to
  // find nothing older than it and raise the budget instead.
  const int64_t budget_before = fast->pool->node_budget;
  for (long op = 0; op < s.ops; ++op) {
    Key k = random_key();
    double found = value_of(fast.find(k));
    double scanned;
    {
      SwapReference on;
      scanned = value_of(scan.find(k));
    }
    ASSERT_EQ(found, scanned) << "lookup " << op;
    ASSERT_EQ(found, oracle.count(k) ? oracle[k] : -1.0) << "lookup " << op;
    if (op % 16 == 0) {
      ASSERT_EQ(diff_handles(fast, scan), "") << "lookup " << op;
    }
  }
  EXPECT_GT(fast->pool->node_budget, budget_before) << "lookups alone made swap-outs that moved nothing";
  ASSERT_NE(fast->index->entry, nullptr) << "the budget made the trie swap";
  if (s.buffer_kb > 1) {
    ASSERT_GT(fast->index->end, 4 * fast->index->buffer_size) << "reads went through windows";
  }
  ASSERT_EQ(diff_handles(fast, scan), "");
  EXPECT_EQ(cells_of(fast.get()), oracle);
  EXPECT_EQ(cells_of(scan.get()), oracle);  // brings back the same nodes of its twin
  EXPECT_EQ(cells_of(memory.get()), oracle);
  stored_test::save(fast, "FAST");
  stored_test::save(scan, "SCAN");
  EXPECT_EQ(lib.bytes("FAST"), lib.bytes("SCAN"));
}

const Shape kShapes[] = {
    {"two_positions", 2, 60, 20, 3000, 1},
    {"four_positions", 4, 6, 40, 4000, 1},
    {"five_positions_wide", 5, 12, 60, 4000, 1},
    {"five_positions_big_buffers", 5, 12, 60, 6000, 64},
};
INSTANTIATE_TEST_SUITE_P(Shapes, SwapHistory, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

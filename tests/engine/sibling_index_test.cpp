// The side index of long sibling lists changes nothing but speed: twin handles run the same random
// inserts, finds, merges and removals on lists of thousands of siblings, one with the index and one
// walking every list, and after each operation (every 16th once past the first 300) their tries must
// be the same node for node (order, kinds, disk records and placeholders), their streams equally long,
// and their contents those of a std::map. Budgets are tiny or moderate so that swapping and loading
// interleave with the searches. A consolidation of wide hierarchies with the index used on every list of two
// nodes or more must agree with the brute-force roll-up and with the same consolidation without the index.
#include "sibling_index.h"

#include <cstdlib>
#include <map>
#include <random>

#include "consolidation_reference.h"
#include "engine_test_support.h"
#include "voqtrie/consolidation.h"

namespace {

using engine_test::diff_handles;
using engine_test::Handle;
using engine_test::Key;

// Sets the index threshold for a scope.
class Threshold {
 public:
  explicit Threshold(uint32_t nodes) : saved_(engine_sibling_index_threshold()) {
    engine_set_sibling_index_threshold(nodes);
  }
  ~Threshold() { engine_set_sibling_index_threshold(saved_); }

 private:
  uint32_t saved_;
};

struct LongShape {
  const char* name;
  int key_length;
  std::vector<int> members;  // members per position
  int64_t budget;            // 0: the default budget (no swapping)
  uint32_t threshold;        // threshold of the indexed twin
  long ops;
};

void PrintTo(const LongShape& s, std::ostream* os) {
  *os << s.name;
}

class LongLists : public ::testing::TestWithParam<LongShape> {};

TEST_P(LongLists, IndexedTwinMatchesTheWalkingTwinAndTheMap) {
  const LongShape s = GetParam();
  MessageRecorder quiet;  // duplicate-key lines of merges
  std::mt19937 rng(777u + unsigned(s.key_length) * 31u + unsigned(s.budget));
  Handle fast(s.key_length, 1, 0, s.budget > 0 ? 1 : 0);
  Handle slow(s.key_length, 1, 0, s.budget > 0 ? 1 : 0);
  if (s.budget > 0) fast->pool->node_budget = slow->pool->node_budget = s.budget;
  std::map<Key, double> oracle;
  auto random_key = [&] {
    Key k(size_t(s.key_length));
    for (int p = 0; p < s.key_length; ++p) k[size_t(p)] = int32_t(rng() % uint32_t(s.members[size_t(p)]));
    return k;
  };
  auto known_key = [&] {
    return oracle.empty() || rng() % 4 == 0 ? random_key()
                                            : std::next(oracle.begin(), long(rng() % oracle.size()))->first;
  };
  // Runs f on the indexed twin, then on the walking one.
  auto both = [&](auto&& f) {
    {
      Threshold on(s.threshold);
      f(fast);
    }
    Threshold off(0);
    f(slow);
  };
  for (long op = 0; op < s.ops; ++op) {
    unsigned pick = rng() % 100;
    if (pick < 55) {
      Key k = random_key();
      double v = double(rng() % 100000);
      both([&](Handle& h) {
        auto [item, fresh] = h.insert(k, v);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(fresh, oracle.count(k) == 0) << "op " << op;
        if (!fresh) item->values[0] = v;
      });
      oracle[k] = v;
    } else if (pick < 88) {
      Key k = known_key();
      auto it = oracle.find(k);
      both([&](Handle& h) {
        TrieItem* item = h.find(k);
        ASSERT_EQ(item != nullptr, it != oracle.end()) << "op " << op;
        if (item != nullptr) {
          ASSERT_EQ(item->values[0], it->second) << "op " << op;
        }
      });
    } else if (pick < 96) {
      std::vector<std::pair<Key, double>> incoming;
      int n = 1 + int(rng() % 60);
      for (int i = 0; i < n; ++i) incoming.emplace_back(known_key(), double(rng() % 1000));
      int32_t add = int32_t(rng() % 2);
      both([&](Handle& h) {
        Handle src(s.key_length, 1, 0, s.budget > 0 ? 1 : 0, h->pool);
        for (const auto& [k, v] : incoming) {
          auto [item, fresh] = src.insert(k, v);
          if (!fresh) item->values[0] = v;
        }
        engine_merge_into(src.get(), h.get(), nullptr, 1, add);
      });
      std::map<Key, double> last;
      for (const auto& [k, v] : incoming) last[k] = v;
      for (const auto& [k, v] : last) {
        auto it = oracle.find(k);
        if (it == oracle.end())
          oracle[k] = v;
        else
          it->second = add ? it->second + v : v;
      }
    } else {
      int32_t level = int32_t(rng() % uint32_t(s.key_length));
      int32_t member = known_key()[size_t(level)];
      both([&](Handle& h) { engine_remove_member(h.get(), level, member); });
      for (auto it = oracle.begin(); it != oracle.end();)
        it = it->first[size_t(level)] == member ? oracle.erase(it) : std::next(it);
    }
    if (::testing::Test::HasFatalFailure()) return;
    // A difference never heals: comparing every operation early and every 16th later finds it.
    if (op < 300 || op % 16 == 0) {
      std::string d = diff_handles(fast, slow);
      ASSERT_TRUE(d.empty()) << "op " << op << ": " << d;
    }
  }
  // Every key of the map is found, with its value, by both twins.
  for (const auto& [k, v] : oracle) {
    both([&](Handle& h) {
      TrieItem* item = h.find(k);
      ASSERT_NE(item, nullptr);
      ASSERT_EQ(item->values[0], v);
    });
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(diff_handles(fast, slow), "");
  EXPECT_GT(sibling_index_bytes(fast.get()), 0u);
  EXPECT_EQ(sibling_index_bytes(slow.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LongLists,
                         ::testing::Values(LongShape{"InMemoryFlat", 1, {3000}, 0, 8, 4000},
                                           LongShape{"InMemoryWide", 3, {1500, 40, 3}, 0, 8, 4000},
                                           LongShape{"TinyBudget", 2, {2500, 30}, 300, 8, 3000},
                                           LongShape{"ModerateBudget", 3, {1200, 20, 4}, 3000, 4, 3000},
                                           LongShape{"EveryListIndexed", 4, {60, 6, 5, 4}, 200, 1, 3000},
                                           LongShape{"EntryCapReached", 1, {9000}, 12000, 8, 6000}),
                         [](const ::testing::TestParamInfo<LongShape>& i) {
                           return std::string(i.param.name);
                         });

TEST(SiblingIndex, ResetAndCloseReleaseTheIndex) {
  Handle h(1);
  for (int32_t m = 0; m < 100; ++m) h.insert({m}, 1.0);
  ASSERT_NE(h.find({99}), nullptr);
  EXPECT_GT(sibling_index_bytes(h.get()), 0u);
  engine_reset(h.get());
  EXPECT_EQ(h->sibling_index, nullptr);
  // The emptied handle fills again; nothing of the old lists is found.
  for (int32_t m = 200; m > 100; --m) h.insert({m}, 2.0);
  EXPECT_EQ(h.find({50}), nullptr);
  ASSERT_NE(h.find({101}), nullptr);
  EXPECT_EQ(h.find({101})->values[0], 2.0);
  // Closing (the Handle's destructor) releases it again; ASan reports a leak otherwise.
}

// ---------------------------------------------------------------------------------------------
// Consolidation through the index

using consolidation_test::Cells;
using consolidation_test::Dimensions;
using consolidation_test::DimensionSpec;

std::vector<int> wide_levels(std::mt19937& rng, int n) {
  // A root, a few parents, many leaves: long sibling lists at every level of the result.
  std::vector<int> levels{0, 1};
  for (int i = 2; i < n; ++i) levels.push_back(rng() % 8 == 0 ? 1 : 2);
  return levels;
}

Cells consolidate_wide(const consolidation_test::Setup& s, const Cells& input, int64_t budget,
                       uint32_t threshold) {
  Threshold scope(threshold);
  Dimensions dims(s);
  Handle h(int(s.dims.size()), 1, 0, budget > 0 ? 4 : 0);
  tcb* t = h.get();
  if (budget > 0) t->pool->node_budget = budget;
  for (const auto& [k, v] : input) h.insert(k, v);
  consolidation_test::set_consolidation_fields(t, s);
  FdbDimension* first = dims.first();
  int r = engine_consolidate(t, &first, dims.at(0), 0, 0, -1, 1, -1, 0, nullptr, nullptr,
                             kConsolidateIgnoreFruncon | kConsolidateNonOptimised | kConsolidateNoReorder,
                             nullptr);
  EXPECT_EQ(r, 0);
  return engine_test::cells_of(t);  // read back without consuming the trie
}

TEST(SiblingIndex, WideConsolidationAgreesWithTheRollUpWithAndWithoutTheIndex) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 12; ++round) {
    consolidation_test::Setup s;
    int n_acc = 20 + int(rng() % 30), n_org = 30 + int(rng() % 60), n_prod = 10 + int(rng() % 20);
    s.dims = {DimensionSpec{"ACCOUNT", 'A', wide_levels(rng, n_acc)},
              DimensionSpec{"ORG", 'O', wide_levels(rng, n_org)},
              DimensionSpec{"PRODUCT", 'P', wide_levels(rng, n_prod)}};
    s.account_position = 0;
    s.organization_position = 1;
    Cells input;
    int n_cells = 50 + int(rng() % 300);
    for (int i = 0; i < n_cells; ++i)
      input[{int32_t(rng() % uint32_t(n_acc)), int32_t(rng() % uint32_t(n_org)),
             int32_t(rng() % uint32_t(n_prod))}] = double(int(rng() % 200) - 100);
    int64_t budget = round % 2 == 0 ? 150 + int(rng() % 400) : 0;
    std::string what = "round " + std::to_string(round);
    Cells expected = consolidation_test::reference_consolidate(s, input, consolidation_test::Mode::kPlain);
    Cells indexed = consolidate_wide(s, input, budget, 2);
    Cells walked = consolidate_wide(s, input, budget, 0);
    EXPECT_EQ(indexed, walked) << what;
    EXPECT_EQ(indexed.size(), expected.size()) << what;
    for (const auto& [k, v] : expected) {
      auto it = indexed.find(k);
      ASSERT_TRUE(it != indexed.end()) << what;
      ASSERT_EQ(it->second, v) << what;
    }
  }
}

}  // namespace

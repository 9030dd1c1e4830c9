// Consolidation: the result's least size is found before any work, and a result that could not fit
// in one engine stream is refused at once (583/161), the handle untouched; one that fits is never
// refused. The stream limit is lowered through the test hook to sizes these small inputs reach.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "consolidation_calls.h"
#include "test_hooks.h"

namespace {

using namespace consolidation_test;

// The least bytes of a result in its item stream: a member byte and the value per cell, and a count
// byte per last-level list (the cells sharing all but the trie's last key position).
uint64_t least_item_bytes(const Outcome& r) {
  std::set<Key> lists;
  for (const auto& [k, v] : r.cells) {
    Key prefix = k;
    prefix[r.order.back()] = -1;
    lists.insert(prefix);
  }
  return 9 * r.cells.size() + lists.size();
}

struct LimitScope {
  explicit LimitScope(uint64_t bytes) : previous(engine_set_consolidation_stream_limit(bytes)) {}
  ~LimitScope() { engine_set_consolidation_stream_limit(previous); }
  uint64_t previous;
};

// A random pre-order hierarchy of n members, at most `depth` levels.
std::vector<int> random_levels(std::mt19937& rng, int n, int depth) {
  std::vector<int> levels{0};
  for (int i = 1; i < n; ++i) {
    int prev = levels.back();
    int choice = int(rng() % 3);
    levels.push_back(choice == 0   ? std::min(prev + 1, depth - 1)
                     : choice == 1 ? prev
                                   : int(rng() % (prev + 1)));
  }
  return levels;
}

std::vector<int> random_signs(std::mt19937& rng, int n) {
  std::vector<int> s(size_t(n), 1);
  for (int& x : s) x = rng() % 10 < 2 ? -1 : rng() % 10 == 0 ? 999 : 1;
  return s;
}

enum class Shape { kPlain, kBalance, kLocalCurrency, kEliminations };

// Account and organization dimensions, and what the shape adds: a period dimension under flow, open
// and close accounts; a currency dimension whose local member keeps the organization; or partner and
// journal dimensions with eliminations. Cells at random members, some holding the missing marker.
Spec random_spec(std::mt19937& rng, Shape shape) {
  Spec s;
  s.missing_value = kMissing;
  int n_acc = 4 + int(rng() % 8), n_org = 4 + int(rng() % 8);
  DimensionSpec account{"ACCOUNT", 'A', random_levels(rng, n_acc, 4), random_signs(rng, n_acc)};
  DimensionSpec org{"ORG", 'O', random_levels(rng, n_org, 4), random_signs(rng, n_org)};
  if (shape == Shape::kBalance)
    for (int i = 0; i < n_acc; ++i) account.account_types.push_back(std::vector<int>{1, 11, 19}[rng() % 3]);
  s.dims = {account, org};
  s.account_position = 0;
  s.organization_position = 1;
  if (shape == Shape::kBalance) {
    s.dims.push_back(DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 2, 1, 2, 2, 0, 1, 2, 2}});
    s.balance = true;
  } else if (shape == Shape::kLocalCurrency) {
    s.dims.push_back(DimensionSpec{"CURRENCY", 'C', {0, 1, 1, 1, 0}});
    s.currency_position = 2;
    s.local_currency = 1;
  } else if (shape == Shape::kEliminations) {
    s.dims.push_back(DimensionSpec{"PARTNER", 'T', std::vector<int>(size_t(n_org), 0)});
    s.dims.push_back(DimensionSpec{"JOURNAL", 'J', {0, 0, 0, 0}});
    s.partner_position = 2;
    s.journal_position = 3;
    s.eliminate = true;
    s.elim = 1;
    s.base = 2;
  } else {
    s.dims.push_back(DimensionSpec{"PRODUCT", ' ', random_levels(rng, 6 + int(rng() % 6), 3)});
  }
  return s;
}

Cells random_cells(std::mt19937& rng, const Spec& s) {
  Cells input;
  int n = 1 + int(rng() % 120);
  for (int i = 0; i < n; ++i) {
    Key k;
    for (const DimensionSpec& d : s.dims) k.push_back(int(rng() % d.levels.size()));
    input[k] = rng() % 16 == 0 ? kMissing : double(int(rng() % 200) - 100);
  }
  return input;
}

TEST(ConsolidationSize, NeverRefusesAResultThatFitsInEitherMode) {
  std::mt19937 rng(20261215);
  const Shape shapes[] = {Shape::kPlain, Shape::kBalance, Shape::kLocalCurrency, Shape::kEliminations};
  for (int round = 0; round < 240; ++round) {
    Spec s = random_spec(rng, shapes[round % 4]);
    Cells input = random_cells(rng, s);
    CallOptions call;
    call.options = kBothModes[(round / 4) % 2];
    call.budget = round % 3 == 0 ? 30 + int(rng() % 40) : 0;  // a swapped input is read from the streams
    std::string what = "round " + std::to_string(round);
    Dimensions free_dims(s);
    Outcome free = consolidate(s, free_dims, input, call);
    ASSERT_EQ(free.result, 0) << what;
    // The result's item stream takes at least this: the limit just large enough.
    LimitScope limit(least_item_bytes(free));
    Dimensions dims(s);
    Outcome r = consolidate(s, dims, input, call);
    ASSERT_EQ(r.result, 0) << what;
    EXPECT_EQ(r.cells, free.cells) << what;
  }
}

TEST(ConsolidationSize, RefusesAtOnceAndLeavesTheHandleAsItWas) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    Spec s = random_spec(rng, Shape::kPlain);
    Cells input = random_cells(rng, s);
    CallOptions call;
    call.options = kBothModes[round % 2];
    call.budget = round % 4 == 0 ? 40 : 0;
    std::string what = "round " + std::to_string(round);
    Dimensions free_dims(s);
    Outcome free = consolidate(s, free_dims, input, call);
    ASSERT_EQ(free.result, 0) << what;
    if (free.cells.size() < 20) continue;
    // Without balance accounts or a local currency the bound is the result's least size, short only of
    // what the smallest level vectors could add.
    LimitScope limit(least_item_bytes(free) * 9 / 10);
    Dimensions dims(s);
    MessageRecorder log;
    const SwapEntryCounts before = engine_swap_entry_counts();
    Outcome r = consolidate(s, dims, input, call);
    EXPECT_EQ(r.result, kConsolidateRefused) << what;
    EXPECT_TRUE(log.has(voq::msg583::kConsolidationTooLarge)) << what << "\n" << log.dump();
    EXPECT_FALSE(log.has(voq::msg583::kLevelStart)) << what;  // no pass ran
    EXPECT_EQ(r.cells, input) << what;
    if (call.budget == 0) {
      EXPECT_EQ(engine_swap_entry_counts().opened, before.opened) << what;  // nothing written
    }
  }
}

TEST(ConsolidationSize, TheMessageSaysHowFarOverAndWhatToDo) {
  Spec s = two_dimensions({0, 1, 1, 2, 2}, {});
  Dimensions dims(s);
  Cells input{{{3, 1}, 1.0}, {{4, 2}, 2.0}, {{2, 1}, 3.0}};
  // Accounts 3 and 4 lie under 2, 1 and 2 under 0; organizations 1 and 2 under 0. The result:
  // (3,1) (3,0) (2,1) (2,0) (0,1) (0,0), (4,2) (4,0) (2,2) (0,2): 10 cells in the lists of the
  // accounts 3, 2, 0 and 4, 94 bytes at least.
  LimitScope limit(80);
  MessageRecorder log;
  Outcome r = consolidate(s, dims, input);
  ASSERT_EQ(r.result, kConsolidateRefused);
  const HostMessage* m = log.find(voq::msg583::kConsolidationTooLarge);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_NE(m->text.find("at least 10 cells from 3 input cells, at least 94 bytes"), std::string::npos)
      << m->text;
  EXPECT_NE(m->text.find("limit of 80 bytes: 14 bytes (18%) too many"), std::string::npos) << m->text;
  EXPECT_NE(m->text.find("fewer dimensions or levels"), std::string::npos) << m->text;
  EXPECT_NE(m->text.find("_COMBINE_FDBS_"), std::string::npos) << m->text;
  // The share over the limit to two significant figures, neither rounded up nor cut.
  const std::pair<uint64_t, const char*> shares[] = {
      {93, "1 bytes (1.1%)"}, {90, "4 bytes (4.4%)"}, {47, "47 bytes (100%)"}, {30, "64 bytes (210%)"}};
  for (const auto& [bytes, text] : shares) {
    LimitScope lower(bytes);
    MessageRecorder again_log;
    Dimensions again_dims(s);
    ASSERT_EQ(consolidate(s, again_dims, input).result, kConsolidateRefused) << bytes;
    const HostMessage* share = again_log.find(voq::msg583::kConsolidationTooLarge);
    ASSERT_NE(share, nullptr) << bytes;
    EXPECT_NE(share->text.find(text), std::string::npos) << share->text;
  }
  LimitScope enough(94);
  Dimensions again(s);
  EXPECT_EQ(consolidate(s, again, input).result, 0);
}

// The check scans the input trie in parts on the call's threads, and the nodes that were swapped out
// afterwards on one thread: it counts the same on one thread as on eight, every input cell but those
// holding the missing marker, whether the input lies in memory or partly in the streams.
TEST(ConsolidationSize, CountsTheSameOnOneThreadAndOnMany) {
  std::mt19937 rng(31);
  const int previous = engine_set_consolidation_threads(1);
  engine_set_min_lane_cells(8);  // a trie of a few hundred cells is scanned on threads too
  LimitScope limit(1);           // every call is refused, with the counts in its message
  int swapped = 0;
  for (int round = 0; round < 24; ++round) {
    Spec s = random_spec(rng, round % 2 == 0 ? Shape::kPlain : Shape::kBalance);
    Cells input;
    for (int i = 0; i < 600; ++i) {
      Key k;
      for (const DimensionSpec& d : s.dims) k.push_back(int(rng() % d.levels.size()));
      input[k] = rng() % 16 == 0 ? kMissing : double(int(rng() % 200) - 100);
    }
    int64_t present = 0;
    for (const auto& [k, v] : input) present += v != kMissing;
    CallOptions call;
    call.options = kBothModes[(round / 2) % 2];
    call.budget = round % 3 == 0 ? 0 : 30 + int(rng() % 60);
    swapped += call.budget > 0;
    std::vector<std::string> inserts[2];
    for (int threads : {1, 8}) {
      const std::string what = "round " + std::to_string(round) + ", threads " + std::to_string(threads);
      engine_set_consolidation_threads(threads);
      Dimensions dims(s);
      MessageRecorder log;
      Outcome r = consolidate(s, dims, input, call);
      ASSERT_EQ(r.result, kConsolidateRefused) << what;
      EXPECT_EQ(r.cells, input) << what;
      const HostMessage* m = log.find(voq::msg583::kConsolidationTooLarge);
      ASSERT_NE(m, nullptr) << what << "\n" << log.dump();
      ASSERT_GE(m->inserts.size(), 2u) << what;
      EXPECT_EQ(m->inserts[1], std::to_string(present)) << what;  // the input cells counted
      inserts[threads > 1] = m->inserts;
    }
    EXPECT_EQ(inserts[0], inserts[1]) << "round " << round;
  }
  EXPECT_GT(swapped, 8);
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
}

// Levels of many members combine to more codes than a bitmap the input's size would cover: the
// check sorts them, in a second array when every worker has room for one (the default budget) and
// in place when not (a budget of a few nodes). Either way it counts the result's cells, short only
// of the smallest level vectors (here the grand total), which could not add a thousandth.
TEST(ConsolidationSize, CountsWideLevelsBySortingWithRoomOrWithout) {
  std::mt19937 rng(5);
  const int previous = engine_set_consolidation_threads(1);
  engine_set_min_lane_cells(8);
  auto flat = [](const char* name, char type, int members) {
    std::vector<int> levels(size_t(members) + 1, 1);
    levels[0] = 0;  // a total over every other member
    return DimensionSpec{name, type, levels};
  };
  for (int round = 0; round < 6; ++round) {
    Spec s;
    s.missing_value = kMissing;
    // 300 x 300 x 300 combinations of members under one total, far more than 64 bits a cell of the
    // input, and in another order than the input's keys.
    s.dims = {flat("ACCOUNT", 'A', 300), flat("ORG", 'O', 300), flat("PRODUCT", ' ', 300),
              flat("REGION", ' ', 300)};
    s.account_position = 0;
    s.organization_position = 1;
    Cells input;
    while (input.size() < 2000 + size_t(round) * 500)
      input[Key{1 + int(rng() % 300), 1 + int(rng() % 300), 1 + int(rng() % 300), 1 + int(rng() % 300)}] =
          double(1 + rng() % 100);
    Dimensions free_dims(s);
    const Outcome free = consolidate(s, free_dims, input);
    ASSERT_EQ(free.result, 0);
    LimitScope limit(1);
    for (const auto& [threads, budget] :
         {std::pair{1, 0}, std::pair{8, 0}, std::pair{8, 40}, std::pair{1, 40}}) {
      const std::string what = "round " + std::to_string(round) + ", threads " + std::to_string(threads) +
                               ", budget " + std::to_string(budget);
      engine_set_consolidation_threads(threads);
      CallOptions call;
      call.budget = budget;
      Dimensions dims(s);
      MessageRecorder log;
      ASSERT_EQ(consolidate(s, dims, input, call).result, kConsolidateRefused) << what;
      const HostMessage* m = log.find(voq::msg583::kConsolidationTooLarge);
      ASSERT_NE(m, nullptr) << what << "\n" << log.dump();
      ASSERT_GE(m->inserts.size(), 2u) << what;
      const int64_t counted = std::stoll(m->inserts[0]), cells = int64_t(free.cells.size());
      EXPECT_LE(counted, cells) << what;
      EXPECT_GE(counted, cells - cells / 1000) << what;
    }
  }
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
}

}  // namespace

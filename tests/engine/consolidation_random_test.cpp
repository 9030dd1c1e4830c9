// Consolidation: a randomised comparison of both modes with a brute-force roll-up on small
// hierarchies with tiny node budgets, and bit-identical cells with one worker thread or several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "consolidation_calls.h"

namespace {

using namespace consolidation_test;

// A missing marker of a size that sums could reach, though none of these tests does.
constexpr double kReachableMarker = 1e-300;

// A random pre-order hierarchy of n members, at most `depth` levels.
std::vector<int> random_levels(std::mt19937& rng, int n, int depth) {
  std::vector<int> levels{0};
  for (int i = 1; i < n; ++i) {
    int prev = levels.back();
    int choice = int(rng() % 3);
    int l = choice == 0 ? std::min(prev + 1, depth - 1) : choice == 1 ? prev : int(rng() % (prev + 1));
    levels.push_back(l);
  }
  return levels;
}

std::vector<int> random_signs(std::mt19937& rng, int n) {
  std::vector<int> s(size_t(n), 1);
  for (int& x : s) {
    int r = int(rng() % 10);
    x = r < 2 ? -1 : r < 3 ? 999 : 1;
  }
  return s;
}

TEST(Consolidation, RandomHierarchiesAgreeWithTheBruteForceRollUpInBothModes) {
  std::mt19937 rng(20240917);
  SwapEntryCounts swaps_before = engine_swap_entry_counts();
  int mixed_fallbacks = 0, mixed_optimised = 0;
  for (int round = 0; round < 400; ++round) {
    Spec s;
    s.missing_value = kMissing;
    bool with_elims = round % 3 == 1;
    bool with_mapping = round % 3 == 2;
    bool balance = round % 4 == 3 && !with_elims && !with_mapping;
    // Half the balance rounds have a marker that a sum could reach (none here does): the periods are
    // then rolled up by a pass of their own, in the other half within the last level pass.
    if (balance && (round / 24) % 2 == 1) s.missing_value = kReachableMarker;
    int n_org = 4 + int(rng() % 5);
    DimensionSpec org{"ORG", 'O', random_levels(rng, n_org, 3), random_signs(rng, n_org)};
    DimensionSpec account{"ACCOUNT", 'A', {}, {}};
    int n_acc = 3 + int(rng() % 5);
    bool mixed = balance && round % 8 == 7;
    bool shallow_period = balance && rng() % 2 == 0;
    if (mixed) {
      // Flow, open and close accounts mixed under one another.
      account.levels = random_levels(rng, n_acc, 4);
      for (int i = 0; i < n_acc; ++i) account.account_types.push_back(std::vector<int>{1, 11, 19}[rng() % 3]);
    } else if (balance) {
      // Three account subtrees of one type each: flow, open, close.
      account.levels.clear();
      for (int t = 0; t < 3; ++t) {
        account.levels.push_back(0);
        account.account_types.push_back(t == 0 ? 1 : t == 1 ? 11 : 19);
        for (int i = 0; i < 2; ++i) {
          account.levels.push_back(1);
          account.account_types.push_back(t == 0 ? 1 : t == 1 ? 11 : 19);
        }
      }
      n_acc = int(account.levels.size());
    } else {
      account.levels = random_levels(rng, n_acc, 3);
    }
    account.signs = random_signs(rng, n_acc);
    for (int i = 0; i < n_acc; ++i) s.display_signs += rng() % 4 == 0 ? '-' : ' ';
    s.dims = {account, org};
    s.account_position = 0;
    s.organization_position = 1;
    if (balance) {
      if (shallow_period)
        s.dims.push_back(DimensionSpec{"PERIOD", 'P', {0, 1, 1, 1}, random_signs(rng, 4)});
      else
        s.dims.push_back(DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2, 2}, random_signs(rng, 8)});
      s.balance = true;
    }
    if (with_elims || with_mapping) {
      DimensionSpec partner{"PARTNER", 'T', std::vector<int>(size_t(n_org) + 1, 0)};
      DimensionSpec journal{"JOURNAL", 'J', std::vector<int>(5, 0)};
      s.dims.push_back(partner);
      s.dims.push_back(journal);
      s.partner_position = 2;
      s.journal_position = 3;
      s.eliminate = true;
      s.elim = 1;
      s.dupd = 2;
      s.dupe = 3;
      s.base = 4;
      if (with_mapping) {
        // Map one deeper member onto another member that is not its ancestor.
        std::vector<int> map(size_t(n_org), 0x7fff);
        auto tree = consolidation_test::tree_of(s.dims[1]);
        for (int tries = 0; tries < 10; ++tries) {
          int from = 1 + int(rng() % (n_org - 1)), to = int(rng() % n_org);
          if (from == to || consolidation_test::lca(tree, from, to) == to || tree.parent[size_t(to)] == -1)
            continue;
          map[size_t(from)] = to;
          break;
        }
        s.dims[1].map_to = map;
        s.eliminate = round % 2 == 0;
      }
    }
    // Remap sources so that optimization mode reorders when it may.
    s.dims[0].remap_source = 0;
    s.dims[0].remap_array.resize(size_t(n_acc));
    for (int i = 0; i < n_acc; ++i) s.dims[0].remap_array[size_t(i)] = i;
    s.dims[1].remap_source = 1;
    for (int i = 0; i < n_org * 3; ++i) s.dims[1].remap_array.push_back(i % n_org);

    Cells input;
    int n_cells = 1 + int(rng() % 40);
    for (int i = 0; i < n_cells; ++i) {
      Key k;
      for (const auto& d : s.dims) {
        int n = int(d.levels.size());
        int m = int(rng() % uint32_t(n));
        if (d.type == 'J') m = rng() % 3 == 0 ? int(rng() % 4) : 0;
        k.push_back(m);
      }
      input[k] = double(int(rng() % 200) - 100);
    }
    bool mapped = consolidation_test::has_mapping(s.dims[1]);
    int64_t budget = round % 2 == 0 ? 30 + int(rng() % 50) : 0;
    // Half the rounds split every pass into lanes of a few cells, the first one included.
    engine_set_min_lane_cells(round % 4 < 2 ? 2 : int64_t(1) << 16);
    std::string what = "round " + std::to_string(round);
    {
      Dimensions dims(s);
      CallOptions call;
      call.budget = budget;
      Outcome r = consolidate(s, dims, input, call);
      ASSERT_EQ(r.result, 0) << what;
      expect_same(consolidation_test::reference_consolidate(s, input, Mode::kPlain), r.cells, !mapped,
                  what + " plain");
    }
    {
      Dimensions dims(s);
      CallOptions call;
      call.budget = budget;
      call.options = kConsolidateIgnoreFruncon;
      MessageRecorder log;
      Outcome r = consolidate(s, dims, input, call);
      ASSERT_EQ(r.result, 0) << what;
      // An account structure that optimization mode cannot roll up as the default mode does switches
      // the call to the default mode.
      bool fell_back = log.dump().find("switched to non optimization mode") != std::string::npos;
      if (mixed) ++(fell_back ? mixed_fallbacks : mixed_optimised);
      Mode mode = fell_back ? Mode::kPlain : mapped ? Mode::kNotRekeyed : Mode::kRekeyed;
      expect_same(consolidation_test::reference_consolidate(s, input, mode), r.cells, !mapped,
                  what + " optimised");
    }
  }
  engine_set_min_lane_cells(int64_t(1) << 16);
  EXPECT_GT(mixed_fallbacks, 0);
  EXPECT_GT(mixed_optimised, 0) << "some mixed structures stay in optimization mode";
  // The tiny budgets made the passes swap, and every swap entry was discarded again.
  SwapEntryCounts swaps = engine_swap_entry_counts();
  EXPECT_GT(swaps.opened, swaps_before.opened);
  EXPECT_EQ(swaps.opened - swaps_before.opened, swaps.closed - swaps_before.closed);
}

}  // namespace

namespace {

// The same consolidation with one worker thread and with several gives bit-identical cells: values
// of many significant bits, so that sums taken in another order would differ in their last bits,
// over random hierarchies in both modes, with budgets small enough that the runs go to the catalog.
TEST(Consolidation, ThreadsGiveBitIdenticalCellsOnRandomHierarchies) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> real(-1000, 1000);
  engine_set_min_lane_cells(8);  // many lanes even for a few hundred cells
  int previous = engine_set_consolidation_threads(1);
  for (int round = 0; round < 40; ++round) {
    Spec s;
    s.missing_value = kMissing;
    int n_acc = 6 + int(rng() % 10), n_org = 6 + int(rng() % 20);
    DimensionSpec account{"ACCOUNT", 'A', random_levels(rng, n_acc, 4), random_signs(rng, n_acc)};
    DimensionSpec org{"ORG", 'O', random_levels(rng, n_org, 4), random_signs(rng, n_org)};
    DimensionSpec product{"PRODUCT", 'D', random_levels(rng, 12, 3), random_signs(rng, 12)};
    for (int i = 0; i < n_acc; ++i) account.account_types.push_back(std::vector<int>{1, 11, 19}[rng() % 3]);
    for (int i = 0; i < n_acc; ++i) s.display_signs += rng() % 4 == 0 ? '-' : ' ';
    s.dims = {account, org, product,
              DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2, 2}, random_signs(rng, 8)}};
    s.account_position = 0;
    s.organization_position = 1;
    s.balance = round % 2 == 0;
    if (round % 4 == 2) s.missing_value = kReachableMarker;  // a period pass of its own
    for (size_t d = 0; d < 2; ++d) {
      s.dims[d].remap_source = int(d);
      for (int i = 0; i < int(s.dims[d].levels.size()); ++i) s.dims[d].remap_array.push_back(i);
    }
    Cells input;
    int n_cells = 200 + int(rng() % 600);
    for (int i = 0; i < n_cells; ++i) {
      Key k;
      for (const auto& d : s.dims) k.push_back(int(rng() % uint32_t(d.levels.size())));
      input[k] = real(rng);
    }
    for (uint32_t mode : kBothModes) {
      CallOptions call;
      call.options = mode;
      call.budget = round % 3 == 0 ? 0 : 40 + int(rng() % 200);
      Cells by_threads[2];
      for (int threads : {1, 4}) {
        engine_set_consolidation_threads(threads);
        Dimensions dims(s);
        Outcome r = consolidate(s, dims, input, call);
        ASSERT_EQ(r.result, 0) << "round " << round;
        by_threads[threads == 1 ? 0 : 1] = std::move(r.cells);
      }
      const Cells& one = by_threads[0];
      const Cells& many = by_threads[1];
      ASSERT_EQ(one.size(), many.size()) << "round " << round;
      for (auto a = one.begin(), b = many.begin(); a != one.end(); ++a, ++b) {
        ASSERT_EQ(a->first, b->first) << "round " << round;
        ASSERT_EQ(std::memcmp(&a->second, &b->second, sizeof(double)), 0)
            << "round " << round << ": " << a->second << " against " << b->second;
      }
    }
  }
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
}

}  // namespace

namespace {

// The process's open file descriptors.
long open_descriptors() {
  return long(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                            std::filesystem::directory_iterator()));
}

// The result written by the worker threads range by range is byte for byte the one a single thread
// writes: both streams and the top-level list. Tiny budgets give buffers of a few records, so that
// ranges wait for their turn and write in pieces; a last dimension of 600 members gives item runs
// longer than a buffer, narrowed and not; few accounts make most ranges go on with the account of the
// range before, whose record they name, and a wrong guess of that distance makes them encode again.
// The run counts each of these paths and requires all of them, and that no entry of runs is left open.
TEST(Consolidation, ThreadsWriteTheSameStoredResult) {
  std::mt19937 rng(1913);
  std::uniform_real_distribution<double> real(-1000, 1000);
  engine_set_min_lane_cells(8);
  int previous = engine_set_consolidation_threads(1);
  int parallel_loads = 0, continuing_ranges = 0, encoded_again = 0, written_in_pieces = 0;
  for (int round = 0; round < 12; ++round) {
    Spec s;
    s.missing_value = kMissing;
    // Some rounds have more than 256 organisations: second-level records then take wider fields.
    int n_acc = 6 + int(rng() % 10), n_org = round % 3 == 2 ? 280 + int(rng() % 40) : 6 + int(rng() % 20);
    std::vector<int> flat(600, 1);
    flat[0] = 0;
    s.dims = {DimensionSpec{"ACCOUNT", 'A', random_levels(rng, n_acc, 4), random_signs(rng, n_acc)},
              DimensionSpec{"ORG", 'O', random_levels(rng, n_org, 4), random_signs(rng, n_org)},
              DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2, 2}, random_signs(rng, 8)},
              DimensionSpec{"PRODUCT", 'D', flat, std::vector<int>(600, 1)}};
    for (int i = 0; i < n_acc; ++i) s.dims[0].account_types.push_back(std::vector<int>{1, 11, 19}[rng() % 3]);
    s.account_position = 0;
    s.organization_position = 1;
    s.balance = round % 2 == 0;
    Cells input;
    const int n_cells = 2000 + int(rng() % 3000);
    for (int i = 0; i < n_cells; ++i) {
      Key k;
      for (const auto& d : s.dims) k.push_back(int(rng() % uint32_t(d.levels.size())));
      input[k] = real(rng);
    }
    CallOptions call;
    call.budget = 40 + int(rng() % 400);
    // Every other round guesses carried distances wide of the mark, so that ranges are encoded again.
    engine_set_carried_distance_guess(round % 2 == 0 ? 16 : 240);
    std::vector<uint8_t> stored[2];
    Cells cells[2];
    for (int threads : {1, 4}) {
      engine_set_consolidation_threads(threads);
      std::FILE* profile = std::tmpfile();
      engine_set_consolidation_profile(threads > 1 ? profile : nullptr);
      Dimensions dims(s);
      call.stored = &stored[threads > 1];
      const long descriptors = open_descriptors();
      Outcome r = consolidate(s, dims, input, call);
      engine_set_consolidation_profile(nullptr);
      ASSERT_EQ(r.result, 0) << "round " << round;
      // Every entry of spilled runs is closed by the call's end, those closed in the background too.
      EXPECT_EQ(open_descriptors(), descriptors) << "round " << round << ", threads " << threads;
      cells[threads > 1] = std::move(r.cells);
      std::rewind(profile);
      char line[512];
      while (std::fgets(line, sizeof line, profile) != nullptr) {
        const char* ranges = std::strstr(line, "ranges ");
        int n = 0, continuing = 0, again = 0, pieces = 0;
        if (std::strstr(line, "hand-over") == nullptr || ranges == nullptr ||
            std::sscanf(ranges, "ranges %d (continuing a member %d, encoded again %d, written in pieces %d)",
                        &n, &continuing, &again, &pieces) != 4)
          continue;
        if (n > 1) ++parallel_loads;
        continuing_ranges += continuing;
        encoded_again += again;
        written_in_pieces += pieces;
      }
      std::fclose(profile);
    }
    ASSERT_EQ(cells[0].size(), cells[1].size()) << "round " << round;
    EXPECT_TRUE(cells[0] == cells[1]) << "round " << round;
    ASSERT_EQ(stored[0].size(), stored[1].size()) << "round " << round;
    EXPECT_TRUE(stored[0] == stored[1]) << "round " << round;
  }
  engine_set_carried_distance_guess(16);
  EXPECT_GT(parallel_loads, 8) << "the workers wrote the result in ranges";
  std::printf("ranges continuing a member %d, encoded again %d, written in pieces %d\n", continuing_ranges,
              encoded_again, written_in_pieces);
  EXPECT_GT(continuing_ranges, 0);
  EXPECT_GT(encoded_again, 0);
  EXPECT_GT(written_in_pieces, 0);
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
}

}  // namespace

namespace {

// The edges of the roll-up on random hierarchies of accounts, organisations, currencies (the local
// one at any level) and, in half the rounds, periods with balance accounts, against the brute-force
// roll-up, in both modes, on one thread and on two to eight by turns, with the same bits on each. The
// rounds take turns:
// - ignored members (SIGN 0) whose own totals pass the largest double (postings of 1e308, signs of 1
//   and 0 only, so that the sums do not depend on their order);
// - a missing marker of 2^-123 with postings of small multiples of it, so that sums land exactly on
//   the marker (and postings of the marker itself are missing);
// - a largest posting of a power of two whose product with the count of postings sits at the edge
//   below which the periods fold into the last level pass (the other postings exact multiples of
//   a smaller power, so every sum is exact).
TEST(Consolidation, EdgesAgreeWithTheBruteForceRollUpOnEveryThreadCount) {
  std::mt19937 rng(7519);
  const double marker_on_sums = std::ldexp(1.0, -123);
  int overflowed = 0, on_marker = 0, edge_rounds = 0;
  engine_set_min_lane_cells(2);
  const int previous = engine_set_consolidation_threads(1);
  for (int round = 0; round < 60; ++round) {
    const int kind = round % 3;  // 0 overflow, 1 marker sums, 2 fold edge
    const bool balance = kind == 2 || round % 2 == 0;
    Spec s;
    s.missing_value = kind == 1 ? marker_on_sums : kind == 2 ? host_missing_value() : kMissing;
    const auto signs = [&](int n) {
      std::vector<int> v = random_signs(rng, n);
      if (kind == 0)
        for (int& x : v) x = x == -1 ? 1 : x;
      return v;
    };
    DimensionSpec account{"ACCOUNT", 'A', {}, {}};
    if (balance) {
      for (int t = 0; t < 3; ++t) {  // a flow, an opening and a closing subtree
        account.levels.insert(account.levels.end(), {0, 1, 2, 1});
        account.account_types.insert(account.account_types.end(), 4, t == 0 ? 1 : t == 1 ? 11 : 19);
      }
    } else {
      account.levels = random_levels(rng, 4 + int(rng() % 5), 4);
    }
    const int n_acc = int(account.levels.size());
    account.signs = signs(n_acc);
    const int n_org = 3 + int(rng() % 6), n_cur = 2 + int(rng() % 6);
    s.dims = {account, DimensionSpec{"ORG", 'O', random_levels(rng, n_org, 4), signs(n_org)},
              DimensionSpec{"CURRENCY", 'C', random_levels(rng, n_cur, 4), signs(n_cur)}};
    if (balance) s.dims.push_back(DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2, 2}, signs(8)});
    s.account_position = 0;
    s.organization_position = 1;
    s.currency_position = 2;
    // The local currency at any level, as a leaf: a currency below it would make its sums there local.
    const std::vector<int>& currencies = s.dims[2].levels;
    do {
      s.local_currency = int(rng() % uint32_t(n_cur));
    } while (s.local_currency + 1 < n_cur &&
             currencies[size_t(s.local_currency) + 1] > currencies[size_t(s.local_currency)]);
    s.balance = balance;

    Cells input;
    const int n_cells = kind == 2 ? 56 + int(rng() % 16) : 5 + int(rng() % 40);
    // The fold's edge: the largest posting 2^1016 times the count of postings against a quarter of
    // the largest double, a little under 2^1022: 63 postings or fewer fold, 64 or more do not.
    const double big = std::ldexp(1.0, 1016), unit = std::ldexp(1.0, 1004);
    while (int(input.size()) < n_cells) {
      Key k;
      for (const auto& d : s.dims) k.push_back(int(rng() % uint32_t(d.levels.size())));
      const int small = int(rng() % 9) - 4;
      double v = small;
      if (kind == 0) v = rng() % 6 == 0 ? 1e308 : double(rng() % 50);
      if (kind == 1) v = small * marker_on_sums;
      if (kind == 2) v = input.empty() ? big : small * unit;
      if (input.count(k) == 0) input[k] = v;
    }
    edge_rounds += kind == 2;
    const std::string what = "round " + std::to_string(round);
    for (uint32_t mode : kBothModes) {
      const bool optimised = !(mode & kConsolidateNonOptimised);
      // A total beyond a double has one stored form, whatever it held in memory (an overflowed sum
      // that a pass wrote to its work entry comes back as the host missing value).
      const auto stored = [](Cells cells) {
        for (auto& [k, v] : cells)
          if (!std::isfinite(v)) v = HUGE_VAL;
        return cells;
      };
      const Cells expected =
          stored(reference_consolidate(s, input, optimised ? Mode::kRekeyed : Mode::kPlain));
      Cells first;
      // One thread, and another count from 2 to 8 by turns.
      for (int threads : {1, 2 + (2 * round + (optimised ? 1 : 0)) % 7}) {
        engine_set_consolidation_threads(threads);
        Dimensions dims(s);
        CallOptions call;
        call.options = mode;
        call.budget = round % 4 == 1 ? 30 + int(rng() % 60) : 0;
        MessageRecorder quiet;  // the account structure checks and the notes
        Outcome r = consolidate(s, dims, input, call);
        ASSERT_EQ(r.result, 0) << what;
        const std::string where =
            what + (optimised ? " optimised" : " plain") + ", threads " + std::to_string(threads);
        if (threads == 1) {
          expect_same(expected, stored(r.cells), true, where);
          for (const auto& [k, v] : r.cells) {
            overflowed += !std::isfinite(v);
            on_marker += kind == 1 && v == marker_on_sums;
          }
          first = std::move(r.cells);
          continue;
        }
        ASSERT_EQ(r.cells.size(), first.size()) << where;
        for (auto a = first.begin(), b = r.cells.begin(); a != first.end(); ++a, ++b) {
          ASSERT_EQ(a->first, b->first) << where;
          ASSERT_EQ(std::memcmp(&a->second, &b->second, sizeof(double)), 0)
              << where << ": " << a->second << " against " << b->second;
        }
      }
    }
  }
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
  // The draw reaches the edges.
  EXPECT_GT(overflowed, 20);
  EXPECT_GT(on_marker, 20);
  EXPECT_EQ(edge_rounds, 20);
}

}  // namespace

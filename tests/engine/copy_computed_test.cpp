// The computed copy against a model of our own: every stored cell is copied, and the computed
// members' cells are exactly the keys a brute-force product of the members gives, each asked for once.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "stored_trie_support.h"
#include "voqhost/interrupt.h"
#include "voqtrie/computed_copy.h"

using engine_test::Handle;
using engine_test::Key;
using stored_test::Library;
using stored_test::Region;
using stored_test::Stored;

namespace {

// Three dimensions, each at a key position other than its number, so that a mix-up of the two shows.
// Dimension 0 has ordinary members 0-2 and computed member 3; dimension 1 ordinary 0-1 and computed 2;
// dimension 2 ordinary 0-2.
constexpr int32_t kDimensions = 3;
const int32_t kPositions[kDimensions] = {2, 0, 1};
const int32_t kMemberCounts[kDimensions] = {4, 3, 3};
const std::vector<int32_t> kComputed[kDimensions] = {{3}, {2}, {}};

// The value of a computed cell: none (NaN) when dimension 2 is on member 2.
double value_of(const Key& key) {
  if (key[size_t(kPositions[2])] == 2) return std::numeric_limits<double>::quiet_NaN();
  return 100.0 * key[0] + 10.0 * key[1] + key[2] + 0.5;
}

class FakeModel final : public ComputedCopySource {
 public:
  explicit FakeModel(std::vector<bool> kept, int32_t dimension_count = kDimensions)
      : kept_(std::move(kept)), count_(dimension_count) {}

  int32_t dimension_count() const override { return count_; }
  Dimension dimension(int32_t i) const override {
    Dimension d;
    d.key_position = kPositions[i];
    d.member_count = kMemberCounts[i];
    d.computed_count = int32_t(kComputed[i].size());
    d.computed = kComputed[i].data();
    d.kept = kept_[size_t(i)];
    return d;
  }
  bool all_dimensions_kept() const override {
    for (bool k : kept_)
      if (!k) return false;
    return true;
  }
  double compute(const int32_t* key) override {
    Key k(key, key + kDimensions);
    ++asked[k];
    if (++asks == signal_at) std::raise(SIGINT);
    return value_of(k);
  }
  int32_t& computed_cell_count() override { return cells_; }
  void copy_ended() override { ++ended; }

  std::map<Key, int> asked;
  int asks = 0;
  int signal_at = 0;  // the ask that raises SIGINT (0: none)
  int ended = 0;
  int32_t cells_ = -1;

 private:
  std::vector<bool> kept_;
  int32_t count_;
};

// The computed keys for the stored cells: per stored cell, per computed member c of dimension i, the
// product of {c} for i, every member of a kept dimension (its computed members too, whether it comes
// before or after i), and the cell's own member elsewhere.
std::set<Key> reference_keys(const std::vector<Key>& stored, const std::vector<bool>& kept) {
  std::set<Key> keys;
  for (const Key& cell : stored)
    for (int32_t i = 0; i < kDimensions; ++i)
      for (int32_t c : kComputed[i]) {
        std::vector<Key> partial{cell};
        for (int32_t d = 0; d < kDimensions; ++d) {
          std::vector<int32_t> members;
          if (d == i)
            members = {c};
          else if (kept[size_t(d)])
            for (int32_t m = 0; m < kMemberCounts[d]; ++m) members.push_back(m);
          else
            members = {cell[size_t(kPositions[d])]};
          std::vector<Key> grown;
          for (const Key& p : partial)
            for (int32_t m : members) {
              Key k = p;
              k[size_t(kPositions[d])] = m;
              grown.push_back(k);
            }
          partial = std::move(grown);
        }
        keys.insert(partial.begin(), partial.end());
      }
  return keys;
}

// Stored cells on ordinary members only, as key positions hold them (position 0: dimension 1, ...).
const std::vector<Key> kStored = {{0, 0, 0}, {0, 2, 1}, {1, 1, 2}, {1, 2, 0}};

struct Case {
  const char* name;
  std::vector<bool> kept;
};
const Case kCases[] = {
    {"none kept", {false, false, false}},
    {"a later dimension kept", {false, true, false}},
    {"an earlier dimension kept", {true, false, false}},
    {"two kept", {false, true, true}},
    {"all kept", {true, true, true}},
};

}  // namespace

TEST(CopyComputed, StoredCellsAndEachComputedKeyOnce) {
  Library lib;
  Region region;
  {
    Handle h(kDimensions);
    for (const Key& k : kStored) h.insert(k, 1000 + k[0]);
    region = stored_test::save(h, "computed");
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Stored source("computed", kDimensions, region, {});
    ASSERT_EQ(source.open_code(), 0);
    Handle destination(kDimensions);
    FakeModel model(c.kept);
    ASSERT_EQ(host_guarded(destination->error_jump,
                           [&] { engine_copy_computed(source.get(), destination.get(), &model); }),
              0);

    const std::set<Key> keys = reference_keys(kStored, c.kept);
    std::map<Key, double> expected;
    for (const Key& k : kStored) expected[k] = 1000 + k[0];
    int32_t computed_cells = 0;
    for (const Key& k : keys) {
      EXPECT_EQ(model.asked[k], 1) << "key asked for other than once";
      if (std::isfinite(value_of(k))) {
        expected[k] = value_of(k);
        ++computed_cells;
      }
    }
    EXPECT_EQ(model.asked.size(), keys.size());
    EXPECT_EQ(engine_test::cells_of(destination.get()), expected);
    EXPECT_EQ(model.cells_, computed_cells);
    EXPECT_EQ(model.ended, 1);
    // The source is only read.
    for (const Key& k : kStored) EXPECT_NE(source.find(k), nullptr);
  }
}

TEST(CopyComputed, ModelOfAnotherShapeCopiesNothing) {
  Library lib;
  Region region;
  {
    Handle h(kDimensions);
    h.insert({0, 0, 0}, 1);
    region = stored_test::save(h, "shape");
  }
  Stored source("shape", kDimensions, region, {});
  Handle destination(kDimensions);
  FakeModel model({false, false}, 2);
  EXPECT_EQ(host_guarded(destination->error_jump,
                         [&] { engine_copy_computed(source.get(), destination.get(), &model); }),
            kJumpFailed);
  EXPECT_TRUE(model.asked.empty());
  EXPECT_TRUE(engine_test::cells_of(destination.get()).empty());
}

// A signal stops the copy at the next computed key or the next stored cell, whichever comes first: the
// keys of one cell are not all asked for, and the stored cells after it are not copied. In a child
// process: the interrupt flag stays set once a signal came.
TEST(CopyComputed, ASignalStopsTheCopyAtTheNextKeyOrCell) {
  Library lib;
  Region region;
  std::vector<Key> every;  // every ordinary cell: 18
  {
    Handle h(kDimensions);
    for (int32_t a = 0; a < 2; ++a)
      for (int32_t b = 0; b < 3; ++b)
        for (int32_t c = 0; c < 3; ++c) every.push_back({a, b, c});
    for (const Key& k : every) h.insert(k, 1000 + k[0]);
    region = stored_test::save(h, "signal");
  }
  // With every dimension kept, the first stored cell asks for every computed key; no later one asks.
  const std::vector<bool> all = {true, true, true};
  const int first_cell_keys = int(reference_keys({every.front()}, all).size());
  ASSERT_GT(first_cell_keys, 2);
  struct Case {
    const char* what;
    int signal_at;
    int asks;        // asked for in all
    size_t at_most;  // cells in the destination
  } const kCases[] = {
      {"at the first key of the first cell", 1, 1, 2},
      {"at the last key of the first cell", first_cell_keys, first_cell_keys, size_t(first_cell_keys) + 1},
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          host_catch_interrupts();
          Stored source("signal", kDimensions, region, {});
          Handle destination(kDimensions);
          FakeModel model(all);
          model.signal_at = c.signal_at;
          MessageRecorder log;
          const int rc = host_guarded(destination->error_jump,
                                      [&] { engine_copy_computed(source.get(), destination.get(), &model); });
          const size_t cells = engine_test::cells_of(destination.get()).size();
          std::fprintf(stderr, "result %d, %d asked, %zu cells\n", rc, model.asks, cells);
          const bool stopped = rc == kJumpFailed && model.asks == c.asks && cells <= c.at_most &&
                               model.ended == 1 && log.has(voq::msg132::kJobInterrupted);
          std::_Exit(stopped ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

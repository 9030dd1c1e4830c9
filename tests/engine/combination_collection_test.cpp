// Combination collection: distinct member combinations on selected positions, against a reference
// set computed from the cells inserted, on tries in memory with and without swapping.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "engine_test_support.h"
#include "stored_view.h"
#include "voqhost/keyed_index.h"
#include "voqhost/lists.h"
#include "voqtrie/combinations.h"

namespace {

using engine_test::Filter;
using engine_test::Handle;
using engine_test::Key;
using Combination = std::vector<int32_t>;

// Undoes the sortable form: the four bytes are read high byte first and the sign bit is flipped
// back. Stored bytes 80 00 00 63 give 0x80000063 and so 99; 7F FF FF FF gives -1. In this form a
// bytewise comparison orders signed members as numbers.
int32_t from_sortable(int32_t stored) {
  unsigned char b[4];
  std::memcpy(b, &stored, 4);
  uint32_t u = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
  return int32_t(u ^ 0x80000000u);
}

// A trie of random cells and the request that selects positions from it.
struct Scan {
  // Only a reference, so the Handle must outlive the Scan; the tests declare it first.
  Handle& h;
  std::map<Key, double> cells;
  std::vector<int32_t> positions;
  std::vector<std::vector<int32_t>> maps;
  // Pointers into the vectors of maps, in the form the engine takes, so maps must stay unchanged
  // between select and collect.
  std::vector<int32_t*> map_pointers;
  std::vector<int32_t> map_lengths;
  HostPool* pool = ympoolc(4096, 4096);

  explicit Scan(Handle& handle) : h(handle) {}
  ~Scan() { ympoold(pool); }

  void insert(const Key& k, double v) {
    h.insert(k, v);
    cells.emplace(k, v);  // the engine keeps the first value of a key
  }

  // Maps member j to 100 - j, so distinct members stay distinct, a mapped value cannot be mistaken
  // for its member, and mapped order is the reverse of member order. The default excluded of -1
  // equals no j and excludes nothing. Call it once per Scan: the maps are appended, while
  // positions is replaced.
  void select(std::vector<int32_t> pos, int32_t members, int32_t excluded = -1) {
    positions = pos;
    for (size_t i = 0; i < pos.size(); ++i) {
      std::vector<int32_t> m(static_cast<size_t>(members));
      for (int32_t j = 0; j < members; ++j) m[size_t(j)] = j == excluded ? kCombinationExcluded : 100 - j;
      maps.push_back(m);
      map_lengths.push_back(members);
    }
    for (auto& m : maps) map_pointers.push_back(m.data());
  }

  // What the collection must find: cells with a real value, not the handle's missing value, whose
  // members pass the filters, mapped, without excluded members.
  std::set<Combination> expected(const std::vector<std::set<int32_t>>& pass = {}) const {
    std::set<Combination> out;
    for (const auto& [k, v] : cells) {
      // Reads the handle's missing value at the time of the call, so a test that changes it must
      // do so before asking for the expected set.
      if (host_is_special(v) || !std::isfinite(v) || v == h->missing_value) continue;
      bool ok = true;
      // pass is indexed by key position, not by place in the selection, so a position that is not
      // selected can still reject a cell. An empty set, or a position past the end of pass,
      // filters nothing.
      for (size_t l = 0; l < pass.size(); ++l)
        if (!pass[l].empty() && !pass[l].count(k[l])) ok = false;
      Combination c;
      for (size_t i = 0; i < positions.size(); ++i) {
        int32_t m = k[size_t(positions[i])];
        // The length test comes first because it guards the map access after it. A rejected cell
        // may leave c short, but c is then not inserted.
        if (m >= map_lengths[i] || maps[i][size_t(m)] == kCombinationExcluded)
          ok = false;
        else
          c.push_back(maps[i][size_t(m)]);
      }
      if (ok) out.insert(c);
    }
    return out;
  }

  void collect(bool sortable) {
    int32_t n = int32_t(positions.size());
    // The record layout is set on the handle before the scan: four bytes per selected position, so
    // two positions make a key of 8 bytes.
    h->combination_key_size = 4 * n;
    h->combination_key_offset = kCombinationKeyOffset;
    h->combination_record_size = combination_record_size(n);
    engine_collect_combinations(h.get(), pool, positions.data(), map_pointers.data(), n, sortable ? 1 : 0,
                                map_lengths.data());
  }

  // Copies the records out in chain order, which the tests do not rely on. sortable must be the
  // value given to collect, or the members are decoded wrongly.
  std::vector<Combination> chain(bool sortable) const {
    std::vector<Combination> out;
    for (auto* r = static_cast<CombinationRecord*>(h->combination_chain); r != nullptr; r = r->next) {
      Combination c(r->members(), r->members() + positions.size());
      if (sortable)
        for (auto& m : c) m = from_sortable(m);
      out.push_back(c);
    }
    return out;
  }
};

struct Shape {
  int32_t key_length;
  int32_t members;
  int cells;
  int64_t budget;  // 0: the default budget
  std::vector<int32_t> positions;
  int32_t excluded;
  bool sortable;
};

class CombinationShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(CombinationShapes, FindsEveryDistinctCombinationOnce) {
  const Shape& s = GetParam();
  Handle h(s.key_length, 1, 0, 1);
  // Set before the first insert, so that the budget already applies while the trie is being built.
  if (s.budget > 0) h->pool->node_budget = s.budget;
  Scan scan(h);
  // Seeded from the shape, so each case draws the same cells on every run.
  std::mt19937 rng(uint32_t(s.key_length * 1000 + s.cells));
  std::uniform_int_distribution<int32_t> member(0, s.members - 1);
  for (int i = 0; i < s.cells; ++i) {
    Key k(size_t(s.key_length));
    for (auto& m : k) m = member(rng);
    // Mixes in values that must not count: multiples of 13 get the missing value, other multiples
    // of 17 a NaN. Keys repeat (300 draws from 6 x 6 x 6 = 216 keys in the first shape), and the
    // first value decides, so a key first drawn with a NaN stays out even if a later draw is a
    // number.
    double v = i % 13 == 0 ? host_missing_value() : i % 17 == 0 ? std::nan("") : double(i);
    scan.insert(k, v);
  }
  h->missing_value = 26.0;  // a cell holding the handle's missing value does not count
  scan.select(s.positions, s.members, s.excluded);
  std::set<Combination> expected = scan.expected();

  scan.collect(s.sortable);
  std::vector<Combination> chain = scan.chain(s.sortable);
  EXPECT_EQ(h->combination_count, int32_t(expected.size()));
  EXPECT_EQ(std::set<Combination>(chain.begin(), chain.end()), expected);
  // The set comparison above hides repeats; only the chain's length shows them.
  EXPECT_EQ(chain.size(), expected.size()) << "a combination was recorded twice";

  if (s.sortable) {
    // After flattening, the index is a list linked through left. Its order must equal the
    // std::set's, which compares signed members position by position, so this checks the sortable
    // form as well as the index.
    host_index_flatten(&h->combination_index);
    std::vector<Combination> ordered;
    for (auto* r = static_cast<CombinationRecord*>(h->combination_index); r != nullptr;
         r = reinterpret_cast<CombinationRecord*>(r->links.left)) {
      Combination c(r->members(), r->members() + s.positions.size());
      for (auto& m : c) m = from_sortable(m);
      ordered.push_back(c);
    }
    EXPECT_EQ(ordered, std::vector<Combination>(expected.begin(), expected.end()));
  }

  // A trie built in memory is spent by the scan; the handle takes new cells as an empty one.
  EXPECT_EQ(trie_root(h.get()), nullptr);
  Key k(size_t(s.key_length), 1);
  h.insert(k, 5.0);
  ASSERT_NE(h.find(k), nullptr);
  // An insert keeps a key's first value, so reading 5.0 shows that no earlier cell of this key
  // survived the scan.
  EXPECT_EQ(h.find(k)->values[0], 5.0);
}

// Positions such as {2, 0} are out of key order on purpose: a combination follows the order of the
// request, so key {a, b, c} gives (100 - c, 100 - a).
INSTANTIATE_TEST_SUITE_P(Tries, CombinationShapes,
                         ::testing::Values(Shape{3, 6, 300, 0, {2, 0}, -1, true},
                                           Shape{3, 6, 300, 0, {1}, 3, false},
                                           Shape{4, 5, 600, 40, {3, 1}, 2, true},  // swapped while built
                                           Shape{2, 40, 900, 25, {0, 1}, -1, true},
                                           Shape{5, 3, 400, 30, {4, 2, 0}, 1, false}));

TEST(CombinationCollection, StoredHandleKeepsItsLookups) {
  for (int64_t budget : {int64_t{0}, int64_t{30}}) {
    Handle h(3, 1, 0, 1);
    Scan scan(h);
    std::mt19937 rng(uint32_t(11 + budget));
    for (int i = 0; i < 250; ++i)
      scan.insert({int32_t(rng() % 5), int32_t(rng() % 7), int32_t(rng() % 9)}, double(i % 11));
    engine_test::make_stored_view(h.get());
    ASSERT_NE(h->level0_chain, nullptr);
    EXPECT_TRUE(trie_root(h.get())->tag == kIOff || trie_root(h.get())->tag == kIShrt);
    if (budget > 0) h->pool->node_budget = budget;  // lookups drop to the top level as they go
    // Tries every key that can have been inserted, and a = 5, which is never drawn, so absent keys
    // are checked too.
    auto lookups = [&] {
      std::map<Key, double> found;
      for (int32_t a = 0; a < 6; ++a)
        for (int32_t b = 0; b < 7; ++b)
          for (int32_t c = 0; c < 9; ++c)
            if (TrieItem* item = h.find({a, b, c})) found[{a, b, c}] = item->values[0];
      return found;
    };
    std::map<Key, double> before = lookups();
    EXPECT_EQ(before, scan.cells);
    scan.select({1, 2}, 9, 4);
    std::set<Combination> expected = scan.expected();
    scan.collect(true);
    std::vector<Combination> chain = scan.chain(true);
    EXPECT_EQ(std::set<Combination>(chain.begin(), chain.end()), expected);
    // Unlike a trie built in memory, which the scan spends, a stored one must answer the same
    // lookups afterwards.
    ASSERT_NE(trie_root(h.get()), nullptr) << "the top level is back";
    EXPECT_EQ(lookups(), before) << "budget " << budget;
    engine_test::end_stored_view(h.get());
  }
}

TEST(CombinationCollection, EmptyTrieCountsNothing) {
  Handle h(2);
  Scan scan(h);
  scan.select({0}, 4);
  h->combination_chain = &scan;  // stale value from a previous call
  scan.collect(false);
  // Only the count is checked; the chain was pointed at something that is not a record, so it is
  // not walked here.
  EXPECT_EQ(h->combination_count, 0);
}

TEST(CombinationCollection, CellsDifferingOutsideTheSelectionGiveOneRecord) {
  Handle h(3);
  Scan scan(h);
  scan.insert({1, 2, 3}, 1.0);
  scan.insert({1, 5, 3}, 2.0);
  scan.insert({1, 0, 3}, 3.0);
  scan.select({0, 2}, 6);
  scan.collect(false);
  EXPECT_EQ(h->combination_count, 1);
  // Members 1 and 3 map to 100 - 1 = 99 and 100 - 3 = 97; the differing middle member is not
  // selected.
  EXPECT_EQ(scan.chain(false), (std::vector<Combination>{{99, 97}}));
}

TEST(CombinationCollection, FiltersDecideWhichCellsCount) {
  Handle h(3);
  Scan scan(h);
  for (int32_t a = 0; a < 4; ++a)
    for (int32_t b = 0; b < 4; ++b) scan.insert({a, b, (a + b) % 4}, 1.0);
  // Compressed leaves hold the members below their node: those are judged by the filters too.
  scan.insert({7, 7, 7}, 1.0);
  Filter mid({1, 2}), last({0, 3});
  // One entry per key position; the default entry leaves position 0 unfiltered. The handle only
  // borrows the array, so it is detached again once the scan is done.
  std::vector<FilterEntry> filters = {FilterEntry{}, mid.entry(), last.entry()};
  h->filters = filters.data();
  // Eight map entries keep member 7 inside its map, so only the filters can reject {7, 7, 7}. Four
  // cells pass: {2, 1, 3}, {3, 1, 0}, {1, 2, 3} and {2, 2, 0}.
  scan.select({0, 2}, 8);
  std::set<Combination> expected = scan.expected({{}, {1, 2}, {0, 3}});
  scan.collect(true);
  h->filters = nullptr;
  std::vector<Combination> chain = scan.chain(true);
  EXPECT_EQ(std::set<Combination>(chain.begin(), chain.end()), expected);
  EXPECT_EQ(h->combination_count, int32_t(expected.size()));
}

TEST(CombinationCollection, MemberOutsideItsMapLeavesTheCellOutWithOneMessage) {
  Handle h(2);
  Scan scan(h);
  scan.insert({0, 1}, 1.0);
  scan.insert({0, 9}, 1.0);
  scan.insert({1, 12}, 1.0);
  scan.select({1}, 4);  // maps of 4 entries: members 9 and 12 lie outside
  MessageRecorder log;
  scan.collect(false);
  EXPECT_EQ(scan.chain(false), (std::vector<Combination>{{99}}));
  size_t lines = 0;
  for (const HostMessage& m : log.messages())
    if (m.text.find("outside its member map") != std::string::npos) ++lines;
  // Two cells fall outside the map, yet the message is logged once for the scan.
  EXPECT_EQ(lines, 1u);
}

TEST(CombinationCollection, NoRecordMemoryEndsTheCountButNotTheHandle) {
  Handle h(2);
  Scan scan(h);
  // Records come many to an allocation: enough cells for several of them.
  const int32_t cells = 5000;
  // Each cell has its own member at position 0, so no two cells share a record and the demand for
  // memory grows with the scan.
  for (int32_t i = 0; i < cells; ++i) scan.insert({i, i}, 1.0);
  scan.select({0}, cells);
  MessageRecorder log;
  host_fail_allocation_after(3);  // the key buffer and a slab or two of records, then no more
  scan.collect(false);
  host_fail_allocation_after(0);
  EXPECT_TRUE(log.has(voq::msg583::kEngineOutOfMemory)) << log.dump();
  EXPECT_GE(h->combination_count, 1);
  // At least one record was made before memory ran out, and the scan stopped short of all the
  // cells.
  EXPECT_LT(h->combination_count, cells);
  // The trie is spent even when the scan ends early, so the insert below starts from an empty one.
  EXPECT_EQ(trie_root(h.get()), nullptr);
  h.insert({3, 3}, 1.0);
  EXPECT_NE(h.find({3, 3}), nullptr);
}

}  // namespace

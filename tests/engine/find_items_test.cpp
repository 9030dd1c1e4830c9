// Batch lookups along one key position: engine_find_items answers what engine_find_item answers cell
// by cell, on tries built in memory that swap during the batch and on stored handles (direct slots,
// a tiny budget that drops them to their top level, filters), for cells present and absent.
#include <functional>
#include <random>
#include <set>

#include "stored_trie_support.h"

namespace {

using engine_test::Filter;
using engine_test::Handle;
using engine_test::Key;
using namespace stored_test;

constexpr double kMissing = -777.5;  // the marker asked for absent cells

// engine_find_items for the cells of key along `position`, under the handle's jump.
std::vector<double> find_items(tcb* t, const Key& key, int32_t position, const std::vector<int32_t>& members,
                               int32_t* found) {
  Key copy = key;
  TrieItem request{copy.data(), nullptr};
  TrieItem* ref = &request;
  std::vector<double> values(members.size(), 0.0);
  const int code = host_guarded(t->error_jump, [&] {
    *found = engine_find_items(t, &ref, position, members.data(), int32_t(members.size()), kMissing,
                               values.data());
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(copy, key) << "the request key is left as it was";
  return values;
}

// The members read along a position: every member of the range (most present, some not), out of
// order and repeated, and one far beyond it.
std::vector<int32_t> walk_members(std::mt19937& rng, int32_t members) {
  std::vector<int32_t> out;
  for (int32_t m = members + 1; m >= 0; --m) out.push_back(m);
  for (int i = 0; i < 6; ++i) out.push_back(int32_t(rng() % uint32_t(members + 2)));
  out.push_back(70000);
  return out;
}

// Batches along every position from random cells of the oracle (and random absent prefixes),
// checked against the oracle and against single finds made right after.
template <class Find>
void check_batches(tcb* t, std::mt19937& rng, const Oracle& oracle, int32_t members, int rounds, Find single,
                   const std::function<bool(const Key&)>& passes) {
  const int kl = t->key_length;
  std::vector<Key> keys;
  for (const auto& [k, v] : oracle) keys.push_back(k);
  for (int round = 0; round < rounds; ++round) {
    Key key = round % 4 == 3 ? random_key(rng, kl, members + 2) : keys[rng() % keys.size()];
    const auto position = int32_t(rng() % uint32_t(kl));
    const std::vector<int32_t> walked = walk_members(rng, members);
    int32_t found = -1;
    const std::vector<double> values = find_items(t, key, position, walked, &found);
    int32_t expected_found = 0;
    for (size_t k = 0; k < walked.size(); ++k) {
      Key cell = key;
      cell[size_t(position)] = walked[k];
      auto it = oracle.find(cell);
      const bool present = it != oracle.end() && passes(cell);
      expected_found += present ? 1 : 0;
      ASSERT_EQ(values[k], present ? it->second : kMissing) << "round " << round << ", member " << k;
      const TrieItem* item = single(cell);
      ASSERT_EQ(item != nullptr, present);
      if (item != nullptr) {
        ASSERT_EQ(item->values[0], values[k]);
      }
    }
    ASSERT_EQ(found, expected_found) << "round " << round;
  }
}

struct Case {
  const char* name;
  int key_length;
  int members;
  int count;
  int64_t budget;  // in memory: while building and reading; stored: while reading (0 = default)
  bool stored;
  bool direct;
  bool filtered;
};

const Case kCases[] = {
    {"in memory", 3, 12, 1500, 0, false, false, false},
    {"in memory, swapping", 3, 12, 1500, 40, false, false, false},
    {"in memory sparse, swapping", 5, 5, 800, 30, false, false, false},
    {"stored direct", 2, 40, 1200, 0, true, true, false},
    {"stored direct, tiny budget", 3, 12, 1500, 40, true, true, false},
    {"stored sparse, tiny budget", 5, 5, 800, 30, true, false, false},
    {"stored filtered", 3, 12, 1500, 0, true, false, true},
};

class FindItems : public ::testing::TestWithParam<Case> {};

TEST_P(FindItems, EqualsSingleFinds) {
  const Case c = GetParam();
  Library lib;
  MessageRecorder quiet;
  std::mt19937 rng(4242u + unsigned(c.key_length) * 17u + unsigned(c.budget));
  const std::function<bool(const Key&)> all = [](const Key&) { return true; };
  if (!c.stored) {
    Handle h(c.key_length, 1, 0, 1);
    if (c.budget) h->pool->node_budget = c.budget;
    const Oracle oracle = fill(h, rng, c.key_length, c.members, c.count);
    if (c.budget) {
      ASSERT_NE(h->items->entry, nullptr) << "the trie should have swapped";
    }
    check_batches(
        h.get(), rng, oracle, c.members, 300, [&](const Key& k) { return h.find(k); }, all);
    if (c.budget) {
      EXPECT_LE(h->pool->live_nodes, h->pool->node_budget) << "the batch keeps the pool in its budget";
    }
    return;
  }
  Oracle oracle;
  Region region;
  {
    Handle h(c.key_length, 1, 0, 1);
    h->pool->node_budget = 50;
    oracle = fill(h, rng, c.key_length, c.members, c.count);
    int code = 0;
    region = save(h, "trie", &code);
    ASSERT_EQ(code, 0) << quiet.dump();
  }
  Stored::Options o;
  o.budget = c.budget;
  if (c.direct) {
    int32_t largest_first = 0;
    for (const auto& [k, v] : oracle) largest_first = std::max(largest_first, k[0]);
    o.direct = true;
    o.direct_count = largest_first + 1;  // a first member beyond the slots is absent
  }
  Filter first_filter({0, 1, 2, 5, 7, 11, 40000});
  Filter last_filter({1, 2, 3});
  std::function<bool(const Key&)> passes = all;
  if (c.filtered) {
    o.filters.assign(size_t(c.key_length), FilterEntry{});
    o.filters[0] = first_filter.entry();
    o.filters[size_t(c.key_length - 1)] = last_filter.entry();
    passes = [](const Key& k) {
      static const std::set<int32_t> first = {0, 1, 2, 5, 7, 11, 40000}, last = {1, 2, 3};
      return first.count(k[0]) > 0 && last.count(k.back()) > 0;
    };
  }
  Stored s("trie", c.key_length, region, o);
  ASSERT_EQ(s.open_code(), 0) << quiet.dump();
  check_batches(
      s.get(), rng, oracle, c.members, 300, [&](const Key& k) { return s.find(k); }, passes);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FindItems, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(FindItems, EmptyTrieAndBadArguments) {
  Handle h(2);
  const std::vector<int32_t> members = {0, 1};
  int32_t found = -1;
  EXPECT_EQ(find_items(h.get(), {0, 0}, 1, members, &found), std::vector<double>(2, kMissing));
  EXPECT_EQ(found, 0);
  h.insert({3, 1}, 8.0);
  EXPECT_EQ(find_items(h.get(), {3, 0}, 1, members, &found), (std::vector<double>{kMissing, 8.0}));
  EXPECT_EQ(found, 1);
  // A position outside the key reads nothing.
  for (int32_t position : {-1, 2}) {
    EXPECT_EQ(find_items(h.get(), {3, 0}, position, members, &found), std::vector<double>(2, 0.0));
    EXPECT_EQ(found, -1);
  }
}

}  // namespace

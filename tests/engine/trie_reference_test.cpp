// Randomised test of the trie against a std::map: inserts, finds, merges and removals of keys of 1 to 8
// positions on handles whose budget is so small that swapping out and loading back happen constantly.
// VOQ_ENGINE_RANDOM_OPS raises the number of operations per shape (default 3000).
#include <cstdlib>
#include <map>
#include <random>

#include "engine_test_support.h"

namespace {

using engine_test::Handle;
using engine_test::Key;

long operation_count() {
  const char* v = std::getenv("VOQ_ENGINE_RANDOM_OPS");
  return v ? std::max(1L, std::atol(v)) : 3000;
}

struct Shape {
  int key_length;
  int members;  // members per position: small values make shared prefixes and splits likely
  int budget;
};

class TrieReference : public ::testing::TestWithParam<Shape> {};

Key random_key(std::mt19937& rng, const Shape& s) {
  Key k(size_t(s.key_length));
  // Mostly small members, now and then a wide one, so that every member width is stored.
  for (auto& m : k) m = rng() % 16 == 0 ? int32_t(rng() % 200000) : int32_t(rng() % uint32_t(s.members));
  return k;
}

void expect_agrees(Handle& h, const std::map<Key, double>& oracle, std::mt19937& rng, const Shape& s,
                   const char* when) {
  for (const auto& [key, value] : oracle) {
    TrieItem* item = h.find(key);
    ASSERT_NE(item, nullptr) << when << ": key lost";
    ASSERT_EQ(item->values[0], value) << when;
    ASSERT_EQ(std::memcmp(item->key, key.data(), 4 * key.size()), 0) << when;
  }
  for (int i = 0; i < 50; ++i) {
    Key k = random_key(rng, s);
    if (!oracle.count(k)) {
      ASSERT_EQ(h.find(k), nullptr) << when << ": absent key found";
    }
  }
}

TEST_P(TrieReference, AgreesWithMapWhileSwapping) {
  const Shape s = GetParam();
  MessageRecorder quiet;  // duplicate-key lines of merges
  std::mt19937 rng(1234u + unsigned(s.key_length) * 77u);
  Handle h(s.key_length, 1, 0, 1);  // 256-byte stream buffers
  h->pool->node_budget = s.budget;
  std::map<Key, double> oracle;
  const long opened_before = engine_swap_entry_counts().opened;
  const long ops = operation_count();
  for (long op = 0; op < ops; ++op) {
    unsigned pick = rng() % 100;
    if (pick < 60) {
      Key k = random_key(rng, s);
      double v = double(rng() % 100000) / 4;
      auto [item, fresh] = h.insert(k, v);
      ASSERT_NE(item, nullptr);
      ASSERT_EQ(fresh, oracle.count(k) == 0) << "op " << op;
      if (!fresh) {
        ASSERT_EQ(item->values[0], oracle[k]) << "op " << op;
        item->values[0] = v;  // callers change the stored values
      }
      oracle[k] = v;
    } else if (pick < 90) {
      Key k = oracle.empty() || rng() % 3 == 0
                  ? random_key(rng, s)
                  : std::next(oracle.begin(), long(rng() % oracle.size()))->first;
      TrieItem* item = h.find(k);
      auto it = oracle.find(k);
      if (it == oracle.end()) {
        ASSERT_EQ(item, nullptr) << "op " << op;
      } else {
        ASSERT_NE(item, nullptr) << "op " << op;
        ASSERT_EQ(item->values[0], it->second) << "op " << op;
      }
    } else if (pick < 96) {
      // Merge a small swapped source into the trie, adding or replacing values.
      Handle src(s.key_length, 1, 0, 1, h->pool);
      std::map<Key, double> incoming;
      int n = 1 + int(rng() % 40);
      for (int i = 0; i < n; ++i) {
        Key k = rng() % 2 && !oracle.empty() ? std::next(oracle.begin(), long(rng() % oracle.size()))->first
                                             : random_key(rng, s);
        double v = double(rng() % 1000);
        auto [item, fresh] = src.insert(k, v);
        if (!fresh) item->values[0] = v;
        incoming[k] = v;
      }
      int32_t add = int32_t(rng() % 2);
      engine_merge_into(src.get(), h.get(), nullptr, 1, add);
      for (const auto& [k, v] : incoming) {
        auto it = oracle.find(k);
        if (it == oracle.end())
          oracle[k] = v;
        else
          it->second = add ? it->second + v : v;
      }
      ASSERT_EQ(trie_root(src.get()), nullptr);
    } else {
      int32_t level = int32_t(rng() % uint32_t(s.key_length));
      int32_t member = oracle.empty() || rng() % 4 == 0
                           ? int32_t(rng() % uint32_t(s.members))
                           : std::next(oracle.begin(), long(rng() % oracle.size()))->first[size_t(level)];
      engine_remove_member(h.get(), level, member);
      for (auto it = oracle.begin(); it != oracle.end();)
        it = it->first[size_t(level)] == member ? oracle.erase(it) : std::next(it);
    }
    if (op % 500 == 499) expect_agrees(h, oracle, rng, s, "sweep");
    if (::testing::Test::HasFatalFailure()) return;
  }
  expect_agrees(h, oracle, rng, s, "end");
  // A trie of one position has no inner level to swap; every other shape swaps all the time.
  if (s.key_length > 1) {
    EXPECT_GT(engine_swap_entry_counts().opened, opened_before);
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TrieReference,
                         ::testing::Values(Shape{1, 500, 30}, Shape{2, 20, 30}, Shape{3, 8, 40},
                                           Shape{4, 6, 40}, Shape{5, 5, 60}, Shape{6, 4, 60}, Shape{7, 3, 80},
                                           Shape{8, 3, 80}),
                         [](const ::testing::TestParamInfo<Shape>& i) {
                           return "KeyLength" + std::to_string(i.param.key_length);
                         });

}  // namespace

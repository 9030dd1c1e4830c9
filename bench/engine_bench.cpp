// Trie insert and find of 1,000,000 random 5-position keys, in memory and with a node budget of a
// tenth of the trie (so that it swaps), against std::unordered_map on the same keys. Compare the
// times of the Trie* and Map* runs of one invocation; bytes_per_item compares the memory held (the
// node pool's chunks; index_bytes_per_item is the sibling index beside them, outside the budget).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "engine_internal.h"
#include "sibling_index.h"
#include "test_hooks.h"
#include "voqhost/jump.h"
#include "voqhost/memory.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;  // the engine internals under test

namespace {

constexpr int kPositions = 5;
// VOQ_BENCH_KEYS=N takes N keys instead (a smaller run, for instruction counts under callgrind).
const size_t kKeys = [] {
  const char* v = std::getenv("VOQ_BENCH_KEYS");
  return v != nullptr && std::atol(v) > 0 ? size_t(std::atol(v)) : size_t(1000000);
}();
constexpr int32_t kBufferKb = 256;  // 64 KiB per stream buffer
using Key = std::array<int32_t, kPositions>;

const std::vector<Key>& keys() {
  static const std::vector<Key> k = [] {
    std::mt19937 rng(20261214);
    const uint32_t members[kPositions] = {200, 60, 40, 30, 12};  // about 173 million combinations
    std::vector<Key> v(kKeys);
    for (Key& key : v)
      for (int i = 0; i < kPositions; ++i) key[size_t(i)] = int32_t(rng() % members[i]);
    return v;
  }();
  return k;
}

struct KeyHash {
  size_t operator()(const Key& k) const {
    uint64_t h = 1469598103934665603ULL;
    for (int32_t m : k) h = (h ^ uint32_t(m)) * 1099511628211ULL;
    return size_t(h);
  }
};

// Counts the bytes a container allocates.
inline size_t g_allocated = 0;
template <class T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}
  T* allocate(size_t n) {
    g_allocated += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    g_allocated -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingAllocator<U>&) const {
    return true;
  }
};
using Map = std::unordered_map<Key, double, KeyHash, std::equal_to<Key>,
                               CountingAllocator<std::pair<const Key, double>>>;

// VOQ_SIBLING_THRESHOLD sets the nodes a walk passes before it uses the sibling index (0: never);
// VOQ_SWAP_REFERENCE=1 makes swap-out scan the trie for the oldest stamp and walk every list it moves
// nodes out of to its placeholder, as it did before.
void apply_threshold() {
  static const bool done = [] {
    if (const char* v = std::getenv("VOQ_SIBLING_THRESHOLD"))
      engine_set_sibling_index_threshold(uint32_t(std::atoi(v)));
    if (const char* v = std::getenv("VOQ_SWAP_REFERENCE")) engine_set_swap_reference(std::atoi(v) != 0);
    return true;
  }();
  (void)done;
}

struct Trie {
  tcb* t = nullptr;
  TrieItem* scratch = nullptr;
  explicit Trie(int64_t budget) {
    apply_threshold();
    t = engine_create(kPositions, 1, 4096, kBufferKb, nullptr);
    scratch = engine_new_item(t, 4 * kPositions, 8);
    if (budget > 0) t->pool->node_budget = budget;
  }
  ~Trie() {
    NodePool* p = t->pool;
    host_guarded(t->error_jump, [&] { engine_close_down(t, 0); });
    ymfree(p);
    ymfree(t);
  }
  void insert_all() {
    ++t->clock;
    for (const Key& k : keys()) {
      std::memcpy(scratch->key, k.data(), sizeof(Key));
      scratch->values[0] = 1.0;
      TrieItem* ref = scratch;
      TrieItem* item = engine_insert_item(t, &ref);
      if (ref == scratch) item->values[0] += 1.0;
    }
  }
  double find_all() {
    double sum = 0;
    for (const Key& k : keys()) {
      std::memcpy(scratch->key, k.data(), sizeof(Key));
      TrieItem* ref = scratch;
      if (TrieItem* item = engine_find_item(t, &ref)) sum += item->values[0];
    }
    return sum;
  }
};

// Live blocks of the whole trie in memory, to set the swapping budget at a tenth of it.
int64_t trie_blocks() {
  static const int64_t blocks = [] {
    Trie trie(0);
    trie.insert_all();
    return trie.t->pool->live_nodes;
  }();
  return blocks;
}

int64_t budget_for(int64_t arg) {
  return arg == 0 ? 0 : trie_blocks() / 10;
}

// Reads of the swap entries per run since before, the mebibytes they brought back and the mebibytes
// of the records and runs reloaded from them.
void count_reads(benchmark::State& state, const SwapReadCounts& before) {
  const SwapReadCounts now = engine_swap_read_counts();
  const double runs = double(state.iterations());
  state.counters["swap_reads"] = double(now.reads - before.reads) / runs;
  state.counters["swap_read_MiB"] = double(now.bytes - before.bytes) / runs / (1024.0 * 1024.0);
  state.counters["loaded_MiB"] = double(now.loaded - before.loaded) / runs / (1024.0 * 1024.0);
}

void TrieInsert(benchmark::State& state) {
  int64_t budget = budget_for(state.range(0));
  size_t unique = 0;
  double bytes = 0, index_bytes = 0;
  const SwapReadCounts before = engine_swap_read_counts();
  for (auto _ : state) {
    Trie trie(budget);
    trie.insert_all();
    state.PauseTiming();
    NodePool* p = trie.t->pool;
    bytes = double(p->bytes_taken);
    index_bytes = double(sibling_index_bytes(trie.t));
    unique = size_t(p->live_nodes);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
  state.counters["blocks"] = double(unique);
  if (budget == 0) state.counters["bytes_per_item"] = bytes / double(kKeys);
  state.counters["index_bytes_per_item"] = index_bytes / double(kKeys);
  count_reads(state, before);
}

void TrieFind(benchmark::State& state) {
  Trie trie(budget_for(state.range(0)));
  trie.insert_all();
  double sum = 0;
  const SwapReadCounts before = engine_swap_read_counts();
  for (auto _ : state) benchmark::DoNotOptimize(sum = trie.find_all());
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
  state.counters["swap_entries"] = double(trie.t->index->entry != nullptr);
  count_reads(state, before);
}

void MapInsert(benchmark::State& state) {
  double bytes = 0;
  for (auto _ : state) {
    g_allocated = 0;
    Map map;
    for (const Key& k : keys()) map[k] += 1.0;
    bytes = double(g_allocated);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
  state.counters["bytes_per_item"] = bytes / double(kKeys);
}

void MapFind(benchmark::State& state) {
  Map map;
  for (const Key& k : keys()) map[k] += 1.0;
  double sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const Key& k : keys()) {
      auto it = map.find(k);
      if (it != map.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kKeys));
}

// Argument 0: in memory; 1: node budget of a tenth of the trie.
BENCHMARK(TrieInsert)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TrieInsert)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TrieFind)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TrieFind)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MapInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MapFind)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

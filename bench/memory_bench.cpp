// Host pool allocation against malloc, the reference every pooled structure pays on.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "voqhost/memory.h"

// Times 1,000 blocks of 48 bytes per iteration, either taken from a new pool and dropped with it
// in one call, or taken from malloc and freed singly.
static void BM_PoolAllocateAndDrop(benchmark::State& state) {
  for (auto _ : state) {
    HostPool* pool = ympoolc(32700, 32700, 0);
    for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(ymalloc(pool, 48));
    ympoold(pool);
  }
  // Counts blocks, so the pool's creation and deletion are spread over 1,000 allocations.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PoolAllocateAndDrop);

static void BM_MallocAndFree(benchmark::State& state) {
  // Sized before the timed loop, so the vector's own allocation is not measured.
  std::vector<void*> blocks(1000);
  for (auto _ : state) {
    for (auto& b : blocks) benchmark::DoNotOptimize(b = std::malloc(48));
    for (void* b : blocks) std::free(b);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MallocAndFree);

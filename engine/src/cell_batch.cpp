// Filling a trie from many unordered cells at once (engine_add_cells).
//
// A search per added cell walks the trie from its top for every row, one cache miss per level. A
// batch instead packs each cell's key into the sorted runs of a consolidation pass (cell_runs.h):
// blocks are sorted without summing, kept in memory while the budget lasts and spilled to a
// temporary entry beyond it, so the memory limit decides only how many runs there are. Ending the
// batch merges the runs in key order, sums each key's values in the order they were added, and
// writes the cells into an empty trie straight to its streams (SortedTrieWriter), or inserts them
// into a trie that already holds cells.
#include <algorithm>
#include <memory>
#include <vector>

#include "cell_runs.h"
#include "engine_internal.h"
#include "voqtrie/engine_interface.h"

namespace voq::engine {

namespace {

constexpr size_t kMinBatchBudget = size_t(1) << 20;

}  // namespace

struct CellBatch {
  CellBatch(tcb* t, const std::vector<int32_t>& limits, size_t budget)
      : limits(limits), arena(budget), runs(t, limits, arena, 1, false) {}
  std::vector<int32_t> limits;
  RunArena arena;
  CellRuns runs;
};

void cell_batch_discard(tcb* t) {
  if (t == nullptr) return;
  delete t->cell_batch;
  t->cell_batch = nullptr;
}

namespace {

// Writes the batch's cells into the trie; the number of new keys.
int64_t end_batch(tcb* t) {
  CellRuns& runs = t->cell_batch->runs;
  const int kl = t->key_length;
  std::vector<int32_t> key(size_t(std::max(kl, 1)));
  double value;
  int64_t made_count = 0;
  if (kl >= 2 && trie_root(t) == nullptr) {
    SortedTrieWriter writer(t);
    while (runs.next(key.data(), &value)) {
      writer.add(key.data(), &value);
      ++made_count;
    }
    writer.finish();
  } else {
    bool made;
    while (runs.next(key.data(), &value)) {
      TrieItem* item = touch_cell(t, key.data(), &value, &made);
      if (made)
        ++made_count;
      else
        item->values[0] += value;
      if (t->pool->live_nodes > t->pool->node_budget) {
        swap_out(t);
        t->last_node = nullptr;
      }
    }
  }
  cell_batch_discard(t);
  return made_count;
}

}  // namespace

}  // namespace voq::engine

using namespace voq::engine;

int64_t engine_add_cells(tcb* t, const int32_t* limits, int32_t count, const int32_t* keys,
                         const double* values) {
  if (t == nullptr || t->index == nullptr || t->stored_start != 0 || t->value_count != 1 || t->key_length < 1)
    return -1;
  if (t->cell_batch == nullptr) {
    if (count <= 0) return 0;
    if (limits == nullptr) return -1;
    std::vector<int32_t> bounds(limits, limits + t->key_length);
    for (int32_t b : bounds)
      if (b < 1) return -1;
    // Half the handle's memory for the runs: the trie filled from them keeps only its top level.
    const size_t budget = std::max(size_t(t->pool->memory_limit / 2), kMinBatchBudget);
    t->cell_batch = new CellBatch(t, bounds, budget);
  }
  if (count <= 0) return end_batch(t);
  CellRuns& runs = t->cell_batch->runs;
  const size_t kl = size_t(t->key_length);
  for (int32_t i = 0; i < count; ++i)
    if (!runs.add(keys + size_t(i) * kl, values[i])) return -1;
  return 0;
}

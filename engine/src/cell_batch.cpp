// Filling a trie from many unordered cells at once (engine_add_cells).
//
// A search per added cell walks the trie from its top for every row, one cache miss per level. A
// batch instead packs each cell's key into the sorted runs of a consolidation pass (cell_runs.h):
// blocks are sorted without summing, kept in memory while the budget lasts and spilled to a
// temporary entry beyond it, so the memory limit decides only how many runs there are. With worker
// threads, a full block is sorted (and spilled) on one of them while the caller fills the next, a
// bounded number of blocks at a time; the runs keep the blocks' order. Ending the
// batch merges the runs in key order, sums each key's values in the order they were added, and
// writes the cells into an empty trie straight to its streams (SortedTrieWriter), or inserts them
// into a trie that already holds cells.
//
// A large batch written into an empty trie is merged on the worker threads: the runs are split into
// key ranges at keys sampled from them (every record of one key lies in one range), each thread
// merges its range of every run into a part of its own, and the calling thread writes the parts in
// key order. A range's merge adds each key's values in the same order as the merge of the whole
// runs, so the cells and the trie's bytes are those of one thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "cell_runs.h"
#include "engine_internal.h"
#include "run_parallel.h"
#include "test_hooks.h"
#include "voqtrie/engine_interface.h"

namespace voq::engine {

namespace {

constexpr size_t kMinBatchBudget = size_t(1) << 20;
// Records a range's part holds about: the parts in flight (two per thread) stay a few MB.
constexpr int64_t kPartRecords = int64_t(1) << 16;
constexpr int kMaxParts = 4096;

// Records below which a batch is merged on the calling thread alone (a test hook lowers it).
std::atomic<int64_t> g_split_records{int64_t(1) << 18};
// The key ranges the last batch merge was split into (1: merged on the calling thread).
std::atomic<int64_t> g_last_ranges{0};
// The full blocks of the last batch sorted on the worker threads.
std::atomic<int64_t> g_last_handed{0};

}  // namespace

int64_t engine_set_batch_split_records(int64_t records) {
  return g_split_records.exchange(records);
}

int64_t engine_last_batch_ranges() {
  return g_last_ranges.load();
}

int64_t engine_last_batch_handed_blocks() {
  return g_last_handed.load();
}

struct CellBatch {
  CellBatch(tcb* t, const std::vector<int32_t>& limits, size_t budget)
      : limits(limits), arena(budget), runs(t, limits, arena, 1, false) {
    // Full blocks are sorted on the worker threads while the caller goes on adding.
    if (const int threads = host_worker_threads(); threads >= 2) runs.sort_in_background(threads);
  }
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

// Merges the runs' key ranges on the worker threads into parts (each cell its key words and value)
// and writes the parts in key order; the number of cells. False when the batch is too small to split.
bool write_in_ranges(tcb* t, CellRuns& runs, SortedTrieWriter& writer, int64_t* made_count) {
  const int threads = host_worker_threads();
  runs.finish();
  const int64_t records = runs.cells();  // the blocks were not summed: every record added
  if (threads < 2 || records < g_split_records.load()) return false;
  const int64_t wanted = (records + kPartRecords - 1) / kPartRecords;
  const int parts = int(std::clamp<int64_t>(wanted, 4 * int64_t(threads), kMaxParts));
  auto readers = runs.split(parts, 0, {}, threads);
  g_last_ranges = int64_t(readers.size());
  const size_t words = runs.key_words(), stride = words + 1;
  const size_t window = 2 * size_t(threads);
  std::vector<std::vector<uint64_t>> slots(window);
  std::vector<int32_t> key(size_t(t->key_length));
  run_in_order(
      readers.size(), size_t(threads), window,
      [&](size_t part, size_t slot, size_t) {
        std::vector<uint64_t>& out = slots[slot];
        out.clear();
        CellRuns::Reader& reader = *readers[part];
        std::vector<uint64_t> at(words);
        double value;
        while (reader.next_packed(at.data(), &value)) {
          out.insert(out.end(), at.begin(), at.end());
          uint64_t bits;
          std::memcpy(&bits, &value, sizeof bits);
          out.push_back(bits);
        }
        readers[part].reset();
        runs.reader_done(part);
      },
      [&](size_t, size_t slot) {
        const std::vector<uint64_t>& in = slots[slot];
        for (size_t i = 0; i < in.size(); i += stride) {
          runs.unpack(&in[i], key.data());
          double value;
          std::memcpy(&value, &in[i + words], sizeof value);
          writer.add(key.data(), &value);
        }
        *made_count += int64_t(in.size() / stride);
        return true;
      });
  return true;
}

// Writes the batch's cells into the trie; the number of new keys.
int64_t end_batch(tcb* t) {
  CellRuns& runs = t->cell_batch->runs;
  const int kl = t->key_length;
  std::vector<int32_t> key(size_t(std::max(kl, 1)));
  double value;
  int64_t made_count = 0;
  runs.finish();
  g_last_handed = runs.handed();
  if (kl >= 2 && trie_root(t) == nullptr) {
    SortedTrieWriter writer(t);
    g_last_ranges = 1;
    if (!write_in_ranges(t, runs, writer, &made_count)) {
      while (runs.next(key.data(), &value)) {
        writer.add(key.data(), &value);
        ++made_count;
      }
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

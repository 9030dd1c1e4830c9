// The cells of a crossing query summed through the direct index over value numbers, on the worker
// threads: the hierarchy's cells as they are loaded, and the totals added after (contracts in
// crossing_query_internal.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cube/database/big_array.h"
#include "cube/database/crossing_query_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"

namespace voq::cube {

namespace {

// Records read at once when the cells are summed through the direct index on the worker threads.
constexpr int64_t kDirectReadChunk = 16 << 20;
// Fewer items than this are summed on the calling thread alone.
constexpr int64_t kParallelItems = 16384;

// The threads a summing of `items` items takes: the worker threads, or 1 for few items.
std::size_t sum_threads(int64_t items) {
  return items < kParallelItems ? 1 : static_cast<std::size_t>(std::max(1, host_worker_threads()));
}

// The part [first, last) of `count` things that part `t` of `parts` takes.
std::pair<int64_t, int64_t> part_range(int64_t count, std::size_t t, std::size_t parts) {
  const auto p = static_cast<int64_t>(parts), i = static_cast<int64_t>(t);
  return {count * i / p, count * (i + 1) / p};
}

// The slot of a key in the direct index over value numbers; every key value lies below its limit.
int64_t value_slot(const CellSet* cs, const int32_t* keys) {
  int64_t slot = 0;
  for (int32_t j = 0; j < cs->class_count; ++j) slot += keys[j] * cs->direct_strides[j];
  return slot;
}

// A slot of the direct index that holds a cell's position while the cells of a sum are laid out.
CellEntry* position_mark(int64_t position) {
  return reinterpret_cast<CellEntry*>(static_cast<uintptr_t>(position) << 1 | 1);
}
int64_t marked_position(const CellEntry* slot) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(slot) >> 1);
}

// Sums `count` items into the direct index, in item order, as one item at a time would: item i goes
// to slot slot_of[i] (-1: not kept; an item that finds its slot taken is noted as -2 - slot); into an empty
// slot it brings a new cell (keys written by key_of(i, keys), statistics copied by stats_of(i, scratch),
// which returns them), appended to the chain in item order; into a full one its statistics are combined. New
// cells are laid out in one block on the worker threads; the later items of a slot are combined on the thread
// that owns the slot's range, each slot's in item order, so the sums are the same whatever the thread count.
// 0 or kZellNoMemory.
template <class KeyOf, class StatsOf>
int sum_into_slots(CellSet* cs, CellBlocks& blocks, int64_t* slot_of, int64_t count, KeyOf key_of,
                   StatsOf stats_of) {
  CellEntry** slots = cs->direct_slots;
  // In item order, the items that find their slot empty: each marks it with its new cell's
  // position. The others are combined afterwards.
  int64_t added = 0, combined = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t s = slot_of[i];
    if (s < 0) continue;
    if (slots[s] == nullptr) {
      slots[s] = position_mark(added++);
    } else {
      slot_of[i] = -2 - s;
      ++combined;
    }
  }
  const std::size_t threads = sum_threads(count);
  if (added > 0) {
    char* base = cells_block(cs, added * cs->entry_size);
    if (base == nullptr) {
      for (int64_t i = 0; i < count; ++i)  // the marks go, the cells before stay
        if (slot_of[i] >= 0) slots[slot_of[i]] = nullptr;
      return no_memory();
    }
    const std::size_t bytes = static_cast<std::size_t>(cs->statistic_count) * 8;
    run_parallel(threads, [&](std::size_t t) {
      std::vector<double> scratch(static_cast<std::size_t>(std::max(cs->statistic_count, 1)));
      const auto [first, last] = part_range(count, t, threads);
      for (int64_t i = first; i < last; ++i) {
        const int64_t s = slot_of[i];
        if (s < 0) continue;
        const int64_t position = marked_position(slots[s]);
        auto* e = new (base + position * cs->entry_size) CellEntry();
        if (position + 1 < added)
          e->next = reinterpret_cast<CellEntry*>(base + (position + 1) * cs->entry_size);
        key_of(i, cs->keys(e));
        copy_bytes(cs->statistics(e), stats_of(i, scratch.data()), bytes);
        slots[s] = e;
      }
    });
    auto* first_new = reinterpret_cast<CellEntry*>(base);
    (cs->last_entry != nullptr ? cs->last_entry->next : cs->first_entry) = first_new;
    cs->last_entry = reinterpret_cast<CellEntry*>(base + (added - 1) * cs->entry_size);
    cs->cell_count += added;
    blocks.firsts.push_back(blocks.count);
    blocks.bases.push_back(base);
    blocks.count += added;
  }
  if (combined == 0) return 0;
  const int64_t slot_total = cs->direct_strides[0] * cs->direct_limits[0];
  run_parallel(threads, [&](std::size_t t) {
    std::vector<double> scratch(static_cast<std::size_t>(std::max(cs->statistic_count, 1)));
    const auto [low, high] = part_range(slot_total, t, threads);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t s = -2 - slot_of[i];
      if (s < low || s >= high) continue;
      combine_statistics(cs, cs->statistics(slots[s]), stats_of(i, scratch.data()));
    }
  });
  return 0;
}

}  // namespace

int load_cells_directly(CellQuery& q, CellBlocks& blocks) {
  ZellDatabase* db = q.db;
  CellSet* cs = q.cs;
  const ZellHierarchy& hier = *q.hierarchy;
  const int32_t k = q.key_count();  // the requested classes (the slot's), then those only selected
  const int32_t n = cs->class_count;
  const int32_t statistics = db->header.statistic_count;
  std::vector<int32_t> limits(static_cast<std::size_t>(hier.class_count));
  for (int32_t i = 0; i < hier.class_count; ++i)
    limits[i] = db->class_array[hier.class_index[i]]->value_count;
  const int64_t record = cell_record_length(statistics, hier.class_count);
  const int64_t per_chunk = std::max<int64_t>(1, kDirectReadChunk / std::max<int64_t>(record, 1));
  const int64_t chunk = std::min<int64_t>(per_chunk, std::max<int64_t>(hier.cell_count, 1));
  BigArray<uint8_t> buffer;
  BigArray<int64_t> slot_of;
  buffer.grow_by(static_cast<std::size_t>(chunk * record));
  slot_of.grow_by(static_cast<std::size_t>(chunk));
  const bool swapped = db->big_endian;
  auto stored_key = [&](const uint8_t* p, int32_t i) {
    const uint8_t* at = p + 8 * statistics + 4 * static_cast<int64_t>(i);
    if (swapped) return load_int32(at, true);
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
  };
  for (int64_t done = 0; done < hier.cell_count;) {
    const int64_t run = std::min<int64_t>(chunk, hier.cell_count - done);
    if (long rc = ycread(db->entry, buffer.data(), static_cast<std::size_t>(run * record)); rc != 0) {
      yprlog(rc);
      return kZellReadFailed;
    }
    const std::size_t threads = sum_threads(run);
    std::vector<int64_t> bad(threads, -1);  // per thread: its first record with a key out of range
    run_parallel(threads, [&](std::size_t t) {
      const auto [first, last] = part_range(run, t, threads);
      for (int64_t r = first; r < last; ++r) {
        const uint8_t* p = buffer.data() + r * record;
        int64_t& slot = slot_of[static_cast<std::size_t>(r)];
        bool in_range = true;
        for (int32_t i = 0; i < hier.class_count && in_range; ++i) {
          const int32_t v = stored_key(p, i);
          in_range = v >= 0 && v < limits[i];
        }
        if (!in_range) {
          bad[t] = r;
          return;
        }
        slot = 0;
        for (int32_t j = 0; j < k; ++j) {
          const int32_t v = stored_key(p, db->key_positions[j]);
          if (!q.selected[j].empty() && q.selected[j][v] == 0) {
            slot = -1;
            break;
          }
          if (j < n) slot += v * cs->direct_strides[j];
        }
      }
    });
    if (std::any_of(bad.begin(), bad.end(), [](int64_t r) { return r >= 0; })) {
      ypmlog(msg584::kCannotOpen, "a stored cell's key is out of range");
      return kZellReadFailed;
    }
    const uint8_t* data = buffer.data();
    auto key_of = [&](int64_t r, int32_t* key) {
      for (int32_t j = 0; j < n; ++j) key[j] = stored_key(data + r * record, db->key_positions[j]);
    };
    auto stats_of = [&](int64_t r, double* scratch) -> const double* {
      const uint8_t* p = data + r * record;
      if (!swapped) {
        copy_bytes(scratch, p, static_cast<std::size_t>(statistics) * 8);
      } else {
        for (int32_t s = 0; s < statistics; ++s) scratch[s] = load_double(p + 8 * s, true);
      }
      return scratch;
    };
    if (const int rc = sum_into_slots(cs, blocks, slot_of.data(), run, key_of, stats_of); rc != 0) return rc;
    done += run;
  }
  return 0;
}

int add_total_cells_directly(CellQuery& q, int32_t n, CellBlocks& blocks) {
  CellSet* cs = q.cs;
  BigArray<int64_t> slot_of;
  for (int32_t j = 0; j < n; ++j) {
    const int32_t total = q.db->class_array[q.key_class[j]]->value_count - 1;
    const int64_t count = blocks.count;
    slot_of.clear();
    slot_of.grow_by(static_cast<std::size_t>(count));
    const std::size_t threads = sum_threads(count);
    run_parallel(threads, [&](std::size_t t) {
      const auto [first, last] = part_range(count, t, threads);
      for (int64_t i = first; i < last; ++i) {
        const int32_t* keys = cs->keys(blocks.at(cs, i));
        slot_of[static_cast<std::size_t>(i)] =
            keys[j] == total ? -1 : value_slot(cs, keys) + (total - keys[j]) * cs->direct_strides[j];
      }
    });
    auto key_of = [&](int64_t i, int32_t* key) {
      copy_bytes(key, cs->keys(blocks.at(cs, i)), static_cast<std::size_t>(n) * 4);
      key[j] = total;
    };
    auto stats_of = [&](int64_t i, double*) -> const double* { return cs->statistics(blocks.at(cs, i)); };
    if (const int rc = sum_into_slots(cs, blocks, slot_of.data(), count, key_of, stats_of); rc != 0)
      return rc;
  }
  return 0;
}

}  // namespace voq::cube

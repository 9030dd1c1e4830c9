// query_cells and the CellSet's indexes (contract in crossing_query.h); the sums through the direct
// index over value numbers are in direct_cell_sums.cpp.
//
// The hierarchy's cells are read in runs of whole records into one buffer and decoded in place;
// each stored key is checked against its class's value count before it is used, so a damaged
// member fails the query instead of reaching outside the value blocks.
#include "cube/database/crossing_query.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cube/database/big_array.h"
#include "cube/database/crossing_query_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

constexpr int64_t kPageSize = 32660;
constexpr int64_t kReadChunk = 1 << 20;

void* carve(CellSet* cs, int64_t size) {
  if (cs->page_room < size) {
    const int64_t page = std::max(kPageSize, size);
    cs->page = static_cast<char*>(ymalloc(cs->pool, static_cast<std::size_t>(page), 0));
    if (cs->page == nullptr) {
      cs->page_room = 0;
      return nullptr;
    }
    cs->page_room = page;
  }
  void* p = cs->page;
  cs->page += size;
  cs->page_room -= size;
  return p;
}

// Doubles the hash index (1,024 buckets at first), or makes it `at_least` buckets when that is more.
bool grow_index(CellSet* cs, int64_t at_least = 0) {
  int64_t count = cs->bucket_count == 0 ? 1024 : cs->bucket_count * 2;
  while (count < at_least) count *= 2;
  auto* buckets = static_cast<CellEntry**>(
      ymalloc(cs->pool, static_cast<std::size_t>(count) * sizeof(CellEntry*), kYmZero));
  if (buckets == nullptr) return false;
  for (int64_t b = 0; b < cs->bucket_count; ++b) {
    for (CellEntry* e = cs->buckets[b]; e != nullptr;) {
      CellEntry* following = e->hash_next;
      CellEntry*& head = buckets[hash_cell_key(cs->keys(e), cs->class_count) & (count - 1)];
      e->hash_next = head;
      head = e;
      e = following;
    }
  }
  ymfree(cs->buckets);
  cs->buckets = buckets;
  cs->bucket_count = count;
  return true;
}

bool same_keys(const int32_t* a, const int32_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The direct index's slots given back: a mapped region, or a block of the pool.
void release_direct_slots(CellSet* cs) {
  if (cs->direct_mapped_bytes > 0)
    unmap_big_region(cs->direct_slots, static_cast<std::size_t>(cs->direct_mapped_bytes));
  else
    ymfree(cs->direct_slots);
  cs->direct_slots = nullptr;
  cs->direct_mapped_bytes = 0;
}

void release_mapped_cells(CellSet* cs) {
  for (void* region = cs->mapped_cells; region != nullptr;) {
    void* next = nullptr;
    std::size_t size = 0;
    std::memcpy(&next, region, sizeof next);
    std::memcpy(&size, static_cast<char*>(region) + sizeof next, sizeof size);
    unmap_big_region(region, size);
    region = next;
  }
  cs->mapped_cells = nullptr;
}

void drop_direct_index(CellSet* cs) {
  if (cs->direct_slots == nullptr) return;
  release_direct_slots(cs);
  ymfree(cs->direct_ranks);
  ymfree(cs->direct_strides);
  ymfree(cs->direct_limits);
  cs->direct_ranks = nullptr;
  cs->direct_strides = nullptr;
  cs->direct_limits = nullptr;
}

// The cell appended to the chain, with those keys (and statistics, when given), and not filed in the
// hash index; null when memory runs out.
CellEntry* append_cell(CellSet* cs, const int32_t* keys, const double* statistics) {
  auto* e = static_cast<CellEntry*>(carve(cs, cs->entry_size));
  if (e == nullptr) return nullptr;
  new (e) CellEntry();
  copy_bytes(cs->keys(e), keys, static_cast<std::size_t>(cs->class_count) * 4);
  if (statistics != nullptr)
    copy_bytes(cs->statistics(e), statistics, static_cast<std::size_t>(cs->statistic_count) * 8);
  (cs->last_entry != nullptr ? cs->last_entry->next : cs->first_entry) = e;
  cs->last_entry = e;
  ++cs->cell_count;
  return e;
}

// The hash index over every cell of the chain, when the set has none yet (its cells were found
// through the direct index while it was loaded). False when memory runs out.
bool ensure_hash_index(CellSet* cs) {
  if (cs->bucket_count != 0) return true;
  if (!grow_index(cs, cs->cell_count + 1)) return false;
  for (CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    CellEntry*& head = cs->buckets[hash_cell_key(cs->keys(e), cs->class_count) & (cs->bucket_count - 1)];
    e->hash_next = head;
    head = e;
  }
  return true;
}

// The cell with the keys, or a new one made by `make`; null when memory runs out.
template <class Fill>
CellEntry* find_or_insert(CellSet* cs, const int32_t* keys, bool* added, Fill fill) {
  *added = false;
  if (!ensure_hash_index(cs)) return nullptr;
  uint64_t h = hash_cell_key(keys, cs->class_count);
  for (CellEntry* e = cs->buckets[h & (cs->bucket_count - 1)]; e != nullptr; e = e->hash_next) {
    if (same_keys(cs->keys(e), keys, cs->class_count)) return e;
  }
  if (cs->cell_count >= cs->bucket_count && !grow_index(cs)) return nullptr;
  drop_direct_index(cs);
  CellEntry* e = append_cell(cs, keys, nullptr);
  if (e == nullptr) return nullptr;
  fill(cs->statistics(e));
  CellEntry*& head = cs->buckets[h & (cs->bucket_count - 1)];
  e->hash_next = head;
  head = e;
  *added = true;
  return e;
}

int no_cell() {
  ypmlog(msg584::kNoCell);
  return kZellNoCell;
}

}  // namespace

int no_memory() {
  return log_zell_out_of_memory();
}

// Room for `bytes` of cells: from the pool, or for a large block a region mapped on its own (huge
// pages where the kernel gives them, so that its first touches fault once per 2 MiB), chained to
// the set's mapped regions. Null when memory runs out.
char* cells_block(CellSet* cs, int64_t bytes) {
  constexpr int64_t kHeader = 64;  // the chain link and the region's size
  if (bytes + kHeader < static_cast<int64_t>(kBigArrayBlock))
    return static_cast<char*>(ymalloc(cs->pool, static_cast<std::size_t>(bytes), 0));
  const auto size = static_cast<std::size_t>((bytes + kHeader + static_cast<int64_t>(kBigArrayBlock) - 1) /
                                             static_cast<int64_t>(kBigArrayBlock)) *
                    kBigArrayBlock;
  auto* region = static_cast<char*>(map_big_region(size));
  if (region == nullptr) return nullptr;
  std::memcpy(region, &cs->mapped_cells, sizeof(void*));
  std::memcpy(region + sizeof(void*), &size, sizeof size);
  cs->mapped_cells = region;
  return region + kHeader;
}

void combine_base_statistics(const int32_t* kinds, int32_t count, double* existing, const double* incoming) {
  const double m = kZellMissing;
  for (int32_t s = 0; s < count; ++s) {
    double& e = existing[s];
    const double in = incoming[s];
    switch (kinds[s]) {
      case kBaseNmiss:
      case kBaseN:
      case kBaseSumwgt:
        e += in;
        break;
      case kBaseMin:
        if (e == m || (in != m && in < e)) e = in;
        break;
      case kBaseMax:
        if (e == m || (in != m && in > e)) e = in;
        break;
      default:  // SUM, USS, UWSUM: a sum of 0 is a sum; only an incoming M adds nothing
        if (in != m) e = e == m ? in : e + in;
        break;
    }
  }
}

void combine_statistics(const CellSet* cs, double* existing, const double* incoming) {
  combine_base_statistics(cs->statistic_kinds, cs->statistic_count, existing, incoming);
}

CellEntry* find_cell(const CellSet* cs, const int32_t* keys) {
  if (cs == nullptr) return nullptr;
  if (cs->direct_slots != nullptr) {
    int64_t slot = 0;
    const int32_t* ranks = cs->direct_ranks;
    for (int32_t j = 0; j < cs->class_count; ++j) {
      const int32_t v = keys[j];
      if (v < 0 || v >= cs->direct_limits[j] || ranks[v] < 0) return nullptr;  // no cell holds v there
      slot += ranks[v] * cs->direct_strides[j];
      ranks += cs->direct_limits[j];
    }
    return cs->direct_slots[slot];
  }
  if (cs->bucket_count == 0) return nullptr;
  uint64_t h = hash_cell_key(keys, cs->class_count);
  for (CellEntry* e = cs->buckets[h & (cs->bucket_count - 1)]; e != nullptr; e = e->hash_next) {
    if (same_keys(cs->keys(e), keys, cs->class_count)) return e;
  }
  return nullptr;
}

CellEntry* add_cell(CellSet* cs, const int32_t* keys, bool* added) {
  if (cs == nullptr || cs->pool == nullptr) return nullptr;
  return find_or_insert(cs, keys, added, [cs](double* stats) {
    for (int32_t s = 0; s < cs->statistic_count; ++s) {
      const int32_t kind = cs->statistic_kinds[s];
      stats[s] = kind == kBaseNmiss || kind == kBaseN || kind == kBaseSumwgt ? 0.0 : kZellMissing;
    }
  });
}

void index_cells_directly(CellSet* cs) {
  if (cs == nullptr || cs->pool == nullptr || cs->direct_slots != nullptr || cs->cell_count == 0) return;
  const auto n = static_cast<std::size_t>(cs->class_count);
  std::vector<int32_t> limits(n, 0);
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    const int32_t* keys = cs->keys(e);
    for (std::size_t j = 0; j < n; ++j) {
      if (keys[j] < 0) return;  // not a value number: the hash index serves
      limits[j] = std::max(limits[j], keys[j] + 1);
    }
  }
  std::vector<int64_t> offsets(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) offsets[j + 1] = offsets[j] + limits[j];
  std::vector<int32_t> ranks(static_cast<std::size_t>(offsets[n]), -1);
  for (const CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    const int32_t* keys = cs->keys(e);
    for (std::size_t j = 0; j < n; ++j) ranks[static_cast<std::size_t>(offsets[j] + keys[j])] = 0;
  }
  // Ranks in value order; the slots a dense table needs, given up when they outnumber the cells.
  const int64_t most = 2 * cs->cell_count + 1024;
  std::vector<int64_t> strides(n, 1);
  int64_t slots = 1;
  for (std::size_t j = n; j-- > 0;) {
    int32_t count = 0;
    for (int64_t v = offsets[j]; v < offsets[j + 1]; ++v)
      if (ranks[static_cast<std::size_t>(v)] == 0)
        ranks[static_cast<std::size_t>(v)] = count++;
      else
        ranks[static_cast<std::size_t>(v)] = -1;
    strides[j] = slots;
    if (count > most / slots) return;
    slots *= count;
  }
  auto* direct = static_cast<CellEntry**>(
      ymalloc(cs->pool, static_cast<std::size_t>(slots) * sizeof(CellEntry*), kYmZero));
  auto* rank_block = static_cast<int32_t*>(ymalloc(cs->pool, std::max<std::size_t>(ranks.size(), 1) * 4, 0));
  auto* stride_block = static_cast<int64_t*>(ymalloc(cs->pool, std::max<std::size_t>(n, 1) * 8, 0));
  auto* limit_block = static_cast<int32_t*>(ymalloc(cs->pool, std::max<std::size_t>(n, 1) * 4, 0));
  cs->direct_slots = direct;
  cs->direct_ranks = rank_block;
  cs->direct_strides = stride_block;
  cs->direct_limits = limit_block;
  if (direct == nullptr || rank_block == nullptr || stride_block == nullptr || limit_block == nullptr) {
    drop_direct_index(cs);  // without memory for it the hash index serves
    return;
  }
  copy_bytes(rank_block, ranks.data(), ranks.size() * 4);
  copy_bytes(stride_block, strides.data(), n * 8);
  copy_bytes(limit_block, limits.data(), n * 4);
  for (CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
    const int32_t* keys = cs->keys(e);
    int64_t slot = 0;
    for (std::size_t j = 0; j < n; ++j)
      slot += ranks[static_cast<std::size_t>(offsets[j] + keys[j])] * strides[j];
    direct[slot] = e;
  }
}

namespace {

// A new cell set, chained to the database's and handed out at once (the database owns it, also
// when the query fails later), with its pool and its list of statistic kinds.
int create_cell_set(ZellDatabase* db, int32_t n, int32_t add_totals, CellSet** cell_set) {
  const ZellHeader& h = db->header;
  auto* cs = static_cast<CellSet*>(ymalloc(db->pool, sizeof(CellSet), kYmZero));
  if (cs == nullptr) return no_memory();
  new (cs) CellSet();
  cs->class_count = n;
  cs->database = db;
  cs->statistic_count = h.statistic_count;
  if (add_totals == 1 && (h.flags & kZellFlagNoTotals) == 0) cs->flags |= kCellSetTotals;
  (db->last_cell_set != nullptr ? db->last_cell_set->next : db->first_cell_set) = cs;
  db->last_cell_set = cs;
  *cell_set = cs;
  cs->pool = ympoolc(0x7fbc, 0x7fbc, 0);
  if (cs->pool == nullptr) return no_memory();
  cs->entry_size = static_cast<int32_t>((sizeof(CellEntry) + 8 * static_cast<std::size_t>(h.statistic_count) +
                                         4 * static_cast<std::size_t>(n) + 7) /
                                        8 * 8);
  auto* kinds = static_cast<int32_t*>(
      ymalloc(cs->pool, 4 * static_cast<std::size_t>(std::max(h.statistic_count, 1)), 0));
  if (kinds == nullptr) return no_memory();
  for (int32_t v = 0, s = 0; v < h.variable_count; ++v) {
    for (int32_t bit = 1; bit <= 0x80; bit <<= 1)
      if (db->variables[v].statistic_mask & bit) kinds[s++] = bit;
  }
  cs->statistic_kinds = kinds;
  return 0;
}

int resolve_key_classes(CellQuery& q, int32_t n, const char* names, const ClassSelection* selections) {
  ZellDatabase* db = q.db;
  copy_bytes(db->query_names, names, static_cast<std::size_t>(n) * 8);
  for (int32_t j = 0; j < n; ++j) {
    int32_t index = -1;
    if (find_zell_class(db, names + 8 * j, &index) == nullptr) return no_cell();
    q.key_class.push_back(index);
    db->query_selections[j] = nullptr;
  }
  if (selections != nullptr) {
    for (int32_t c = 0; c < db->header.class_count; ++c) {
      if (selections[c].count == 0) continue;
      auto found = std::find(q.key_class.begin(), q.key_class.end(), c);
      if (found == q.key_class.end()) {
        q.key_class.push_back(c);
        found = q.key_class.end() - 1;
      }
      db->query_selections[found - q.key_class.begin()] = const_cast<ClassSelection*>(&selections[c]);
    }
  }
  const int32_t k = q.key_count();
  q.selected.resize(static_cast<std::size_t>(k));
  for (int32_t j = 0; j < k; ++j) {
    const ClassSelection* sel = db->query_selections[j];
    if (sel == nullptr) continue;
    auto& bits = q.selected[static_cast<std::size_t>(j)];
    bits.assign(static_cast<std::size_t>(db->class_array[q.key_class[j]]->value_count), 0);
    for (int32_t r = 0; r < sel->count; ++r)
      if (sel->values[r] >= 0 && sel->values[r] < static_cast<int32_t>(bits.size())) bits[sel->values[r]] = 1;
  }
  return 0;
}

// The hierarchy with the fewest cells among those crossing every key class (NWAY, the first, when
// none is smaller), and where each key class stands in it.
int choose_hierarchy(CellQuery& q) {
  ZellDatabase* db = q.db;
  const int32_t k = q.key_count();
  auto crosses = [&](const ZellHierarchy& y) {
    for (int32_t j = 0; j < k; ++j)
      if (std::find(y.class_index, y.class_index + y.class_count, q.key_class[j]) ==
          y.class_index + y.class_count)
        return false;
    return true;
  };
  if (db->header.hierarchy_count == 0) return no_cell();
  int32_t chosen = 0;
  for (int32_t y = 1; y < db->header.hierarchy_count; ++y) {
    const ZellHierarchy& c = db->hierarchies[y];
    if (c.class_count >= k && c.cell_count < db->hierarchies[chosen].cell_count && crosses(c)) chosen = y;
  }
  const ZellHierarchy& hier = db->hierarchies[chosen];
  q.cs->chosen_hierarchy = chosen;
  ypmlog(msg584::kHierarchyChosen, host_trim(hier.name, 32), hier.cell_count);
  if (!crosses(hier)) return no_cell();
  for (int32_t j = 0; j < k; ++j)
    db->key_positions[j] = static_cast<int32_t>(
        std::find(hier.class_index, hier.class_index + hier.class_count, q.key_class[j]) - hier.class_index);
  q.hierarchy = &hier;
  return 0;
}

// One stored cell record decoded: its statistics and its keys, in the hierarchy's classes.
void decode_record(const CellQuery& q, const uint8_t* p, std::vector<double>& stats,
                   std::vector<int32_t>& stored_keys) {
  const int32_t statistics = q.db->header.statistic_count;
  if (!q.db->big_endian) {
    copy_bytes(stats.data(), p, stats.size() * 8);
    copy_bytes(stored_keys.data(), p + 8 * statistics, stored_keys.size() * 4);
    return;
  }
  for (int32_t s = 0; s < statistics; ++s) stats[s] = load_double(p + 8 * s, true);
  for (std::size_t i = 0; i < stored_keys.size(); ++i)
    stored_keys[i] = load_int32(p + 8 * statistics + 4 * static_cast<int64_t>(i), true);
}

// Gives the empty cell set a direct index over every value number of its key classes (each value
// its own rank), when their combinations number at most about twice the stored cells: the load and
// the totals then find every cell in its slot, without a search, and a caller that asks for cells
// later finds them so too. The hash index is made only when a cell is added afterwards. False (the
// set keeps no direct index) when the combinations are too many or memory runs out.
bool index_value_numbers(CellQuery& q) {
  CellSet* cs = q.cs;
  const auto n = static_cast<std::size_t>(cs->class_count);
  if (n == 0 || cs->cell_count != 0) return false;
  std::vector<int32_t> limits(n);
  std::vector<int64_t> strides(n, 1);
  const int64_t most = 2 * q.hierarchy->cell_count + 1024;
  int64_t slots = 1, ranks = 0;
  for (std::size_t j = n; j-- > 0;) {
    limits[j] = q.db->class_array[q.key_class[j]]->value_count;
    strides[j] = slots;
    if (limits[j] < 1 || limits[j] > most / slots) return false;
    slots *= limits[j];
    ranks += limits[j];
  }
  // A large index is mapped on its own, where it comes empty (zero bits) from the kernel.
  const int64_t slot_bytes = slots * static_cast<int64_t>(sizeof(CellEntry*));
  const bool mapped = slot_bytes >= static_cast<int64_t>(kBigArrayBlock);
  if (mapped) {
    const std::size_t size =
        (static_cast<std::size_t>(slot_bytes) + kBigArrayBlock - 1) / kBigArrayBlock * kBigArrayBlock;
    cs->direct_slots = static_cast<CellEntry**>(map_big_region(size));
    if (cs->direct_slots != nullptr) cs->direct_mapped_bytes = static_cast<int64_t>(size);
  } else {
    cs->direct_slots =
        static_cast<CellEntry**>(ymalloc(cs->pool, static_cast<std::size_t>(slot_bytes), kYmZero));
  }
  cs->direct_ranks = static_cast<int32_t*>(ymalloc(cs->pool, static_cast<std::size_t>(ranks) * 4, 0));
  cs->direct_strides = static_cast<int64_t*>(ymalloc(cs->pool, n * 8, 0));
  cs->direct_limits = static_cast<int32_t*>(ymalloc(cs->pool, n * 4, 0));
  if (cs->direct_slots == nullptr || cs->direct_ranks == nullptr || cs->direct_strides == nullptr ||
      cs->direct_limits == nullptr) {
    drop_direct_index(cs);
    return false;
  }
  int32_t* rank = cs->direct_ranks;
  for (std::size_t j = 0; j < n; ++j)
    for (int32_t v = 0; v < limits[j]; ++v) *rank++ = v;
  copy_bytes(cs->direct_strides, strides.data(), n * 8);
  copy_bytes(cs->direct_limits, limits.data(), n * 4);
  return true;
}

// The hierarchy's cells, read in runs of whole records; those the selections keep are summed into
// the cell set by their key classes.
int load_cells(CellQuery& q, CellBlocks& blocks) {
  ZellDatabase* db = q.db;
  const ZellHierarchy& hier = *q.hierarchy;
  const int32_t k = q.key_count();
  std::vector<int32_t> limits(static_cast<std::size_t>(hier.class_count));
  for (int32_t i = 0; i < hier.class_count; ++i)
    limits[i] = db->class_array[hier.class_index[i]]->value_count;
  if (long rc = ycpntd(db->entry, hier.position); rc != 0) {
    yprlog(rc);
    return kZellReadFailed;
  }
  const int64_t record = cell_record_length(db->header.statistic_count, hier.class_count);
  const int64_t per_chunk = std::max<int64_t>(1, kReadChunk / std::max<int64_t>(record, 1));
  std::vector<uint8_t> buffer(
      static_cast<std::size_t>(std::min<int64_t>(per_chunk, std::max(hier.cell_count, 1)) * record));
  std::vector<double> stats(static_cast<std::size_t>(db->header.statistic_count));
  std::vector<int32_t> stored_keys(static_cast<std::size_t>(hier.class_count)),
      key(static_cast<std::size_t>(k));
  // Every stored cell is a cell of the set when the keys are the hierarchy's classes and nothing is
  // selected: the index is made large enough for them at once, not grown (and refiled) on the way.
  const bool one_to_one =
      k == hier.class_count && std::all_of(q.selected.begin(), q.selected.end(),
                                           [](const std::vector<uint8_t>& b) { return b.empty(); });
  const bool direct = index_value_numbers(q);
  if (direct) return load_cells_directly(q, blocks);
  if (one_to_one && hier.cell_count >= q.cs->bucket_count && !grow_index(q.cs, hier.cell_count + 1))
    return no_memory();
  for (int64_t done = 0; done < hier.cell_count;) {
    const int64_t run = std::min<int64_t>(per_chunk, hier.cell_count - done);
    if (long rc = ycread(db->entry, buffer.data(), static_cast<std::size_t>(run * record)); rc != 0) {
      yprlog(rc);
      return kZellReadFailed;
    }
    for (int64_t r = 0; r < run; ++r) {
      decode_record(q, buffer.data() + r * record, stats, stored_keys);
      for (int32_t i = 0; i < hier.class_count; ++i) {
        if (stored_keys[i] < 0 || stored_keys[i] >= limits[i]) {
          ypmlog(msg584::kCannotOpen, "a stored cell's key is out of range");
          return kZellReadFailed;
        }
      }
      bool keep = true;
      for (int32_t j = 0; j < k && keep; ++j) {
        key[j] = stored_keys[db->key_positions[j]];
        if (!q.selected[j].empty() && q.selected[j][key[j]] == 0) keep = false;
      }
      if (!keep) continue;
      bool added = false;
      CellEntry* e = find_or_insert(q.cs, key.data(), &added,
                                    [&](double* s) { copy_bytes(s, stats.data(), stats.size() * 8); });
      if (e == nullptr) return no_memory();
      if (!added) combine_statistics(q.cs, q.cs->statistics(e), stats.data());
    }
    done += run;
  }
  return 0;
}

// For each requested class in turn, every cell so far summed into its total cell for that class.
// The cells are taken in batches: the index slots of a batch's total cells are prefetched, then
// the cells they hold, and only then are the totals found and summed, in order, so that the cache
// misses of a batch overlap instead of following each other.
int add_total_cells(CellQuery& q, int32_t n, CellBlocks& blocks) {
  CellSet* cs = q.cs;
  if (cs->direct_slots != nullptr) return add_total_cells_directly(q, n, blocks);
  constexpr int32_t kBatch = 32;
  std::vector<int32_t> keys_of(static_cast<std::size_t>(kBatch) * static_cast<std::size_t>(n));
  CellEntry* batch[kBatch];
  uint64_t hashes[kBatch];
  for (int32_t j = 0; j < n; ++j) {
    const int32_t total = q.db->class_array[q.key_class[j]]->value_count - 1;
    CellEntry* last = cs->last_entry;
    bool done = false;
    for (CellEntry* e = cs->first_entry; !done;) {
      int32_t count = 0;
      for (; count < kBatch && !done; e = e->next) {
        done = e == last;
        const int32_t* keys = cs->keys(e);
        if (keys[j] == total) continue;
        int32_t* copy = keys_of.data() + static_cast<std::size_t>(count) * static_cast<std::size_t>(n);
        copy_bytes(copy, keys, static_cast<std::size_t>(n) * 4);
        copy[j] = total;
        hashes[count] = hash_cell_key(copy, cs->class_count);
        __builtin_prefetch(&cs->buckets[hashes[count] & (cs->bucket_count - 1)]);
        batch[count++] = e;
      }
      for (int32_t b = 0; b < count; ++b)
        if (const CellEntry* head = cs->buckets[hashes[b] & (cs->bucket_count - 1)]) __builtin_prefetch(head);
      for (int32_t b = 0; b < count; ++b) {
        bool added = false;
        const double* source = cs->statistics(batch[b]);
        CellEntry* t = find_or_insert(
            cs, keys_of.data() + static_cast<std::size_t>(b) * static_cast<std::size_t>(n), &added,
            [&](double* s) { copy_bytes(s, source, static_cast<std::size_t>(cs->statistic_count) * 8); });
        if (t == nullptr) return no_memory();
        if (!added) combine_statistics(cs, cs->statistics(t), source);
      }
    }
  }
  return 0;
}

}  // namespace

int query_cells(ZellDatabase* db, int32_t n, const char* names, const ClassSelection* selections,
                CellSet** cell_set, int32_t add_totals) {
  if (const int rc = create_cell_set(db, n, add_totals, cell_set); rc != 0) return rc;
  if (n < 0 || n > db->header.class_count) return no_cell();
  CellQuery q{.db = db, .cs = *cell_set};
  if (const int rc = resolve_key_classes(q, n, names, selections); rc != 0) return rc;
  if (const int rc = choose_hierarchy(q); rc != 0) return rc;
  try {
    CellBlocks blocks;
    if (const int rc = load_cells(q, blocks); rc != 0) return rc;
    if (q.cs->cell_count == 0) return no_cell();
    if ((q.cs->flags & kCellSetTotals) != 0) return add_total_cells(q, n, blocks);
  } catch (const std::bad_alloc&) {
    return no_memory();
  }
  return 0;
}

void refile_cells(CellSet* cs, const std::function<bool(CellEntry*)>& keep) {
  if (cs == nullptr) return;
  ensure_hash_index(cs);
  drop_direct_index(cs);
  CellEntry* e = cs->first_entry;
  cs->first_entry = cs->last_entry = nullptr;
  cs->cell_count = 0;
  if (cs->buckets != nullptr) std::fill_n(cs->buckets, cs->bucket_count, nullptr);
  while (e != nullptr) {
    CellEntry* following = e->next;
    e->next = e->hash_next = nullptr;
    if (keep(e) && cs->buckets != nullptr) {
      CellEntry*& head = cs->buckets[hash_cell_key(cs->keys(e), cs->class_count) & (cs->bucket_count - 1)];
      bool filed = false;
      for (CellEntry* o = head; o != nullptr && !filed; o = o->hash_next)
        filed = same_keys(cs->keys(o), cs->keys(e), cs->class_count);
      if (!filed) {
        e->hash_next = head;
        head = e;
        (cs->last_entry != nullptr ? cs->last_entry->next : cs->first_entry) = e;
        cs->last_entry = e;
        ++cs->cell_count;
      }
    }
    e = following;
  }
}

int free_cell_set(CellSet* cs) {
  if (cs == nullptr) return 0;
  if (cs->direct_mapped_bytes > 0) release_direct_slots(cs);
  release_mapped_cells(cs);
  ympoold(cs->pool);
  cs->pool = nullptr;
  cs->direct_slots = nullptr;
  cs->direct_ranks = nullptr;
  cs->direct_strides = nullptr;
  cs->direct_limits = nullptr;
  cs->buckets = nullptr;
  cs->bucket_count = 0;
  cs->first_entry = cs->last_entry = nullptr;
  cs->page = nullptr;
  cs->page_room = 0;
  ymfree(cs->row_combinations);
  ymfree(cs->column_combinations);
  cs->row_combinations = cs->column_combinations = nullptr;
  cs->row_capacity = cs->column_capacity = 0;
  return 0;
}

}  // namespace voq::cube

// engine_collect_combinations: the distinct combinations of members on selected key positions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "consuming_walk.h"
#include "voqhost/keyed_index.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqtrie/combinations.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

bool is_number(double v) {
  return !host_is_special(v) && std::isfinite(v);
}

// The bytes of one slab of records.
constexpr size_t kSlabBytes = size_t{64} << 10;

struct CollectVisitor {
  tcb* t;
  HostPool* pool;
  const int32_t* positions;
  int32_t* const* maps;
  const int32_t* map_lengths;
  int32_t count;
  bool sortable;
  bool whole_keys;
  int32_t* key;
  CombinationRecord* spare = nullptr;
  CombinationRecord* last = nullptr;
  // Records are carved from slabs of the caller's pool, one allocation for many cells; the
  // caller releases them with the pool.
  char* slab_next = nullptr;
  char* slab_end = nullptr;
  bool out_of_records = false;
  bool reported_range = false;
  bool reported_twice = false;

  bool admits(int32_t level, int32_t member) { return filter_allows(t, level, member); }

  // A zeroed record of tcb.combination_record_size bytes, or null when the pool has no room.
  CombinationRecord* take_record() {
    const auto size = size_t(t->combination_record_size);
    if (slab_next == nullptr || size_t(slab_end - slab_next) < size) {
      const size_t bytes = std::max(size, kSlabBytes / size * size);
      slab_next = static_cast<char*>(ymalloc(pool, bytes, kYmZero));
      if (slab_next == nullptr) return nullptr;
      slab_end = slab_next + bytes;
    }
    auto* r = reinterpret_cast<CombinationRecord*>(slab_next);
    slab_next += size;
    return r;
  }

  int leaf(TrieItem* item, int32_t, bool admitted, ChainState&) {
    if (!admitted || out_of_records) return 0;
    double v = item->values[0];
    if (!is_number(v) || v == t->missing_value) return 0;
    if (spare == nullptr) {
      spare = take_record();
      if (spare == nullptr) {
        ypmlog(voq::msg583::kEngineOutOfMemory);
        out_of_records = true;  // the scan goes on consuming nodes but counts no more cells
        return 0;
      }
    }
    int32_t* members = spare->members();
    for (int32_t i = 0; i < count; ++i) {
      int32_t member = key[positions[i]];
      if (member < 0 || member >= map_lengths[i]) {
        if (!reported_range) {
          // A stored member beyond its table: the entry is damaged where no checksum tells, and a
          // reader that went on would lose the cell.
          ypslog_as(MessageSeverity::kError,
                    "Member %d at key position %d lies outside its member map of %d entries; its cells are "
                    "left out.\n",
                    member, positions[i], map_lengths[i]);
          reported_range = true;
        }
        return 0;
      }
      int32_t mapped = maps[i][member];
      if (mapped == kCombinationExcluded) return 0;
      members[i] = mapped;
    }
    if (sortable) {
      for (int32_t i = 0; i < count; ++i) {
        unsigned char bytes[4];
        vzcsint(members[i], 4, bytes);
        std::memcpy(&members[i], bytes, 4);
      }
    }
    void* held =
        host_index_insert(&t->combination_index, spare, t->combination_key_size, t->combination_key_offset);
    if (held == spare) {
      spare->next = nullptr;
      if (last != nullptr)
        last->next = spare;
      else
        t->combination_chain = spare;
      last = spare;
      ++t->combination_count;
      spare = nullptr;
    } else if (whole_keys && !reported_twice) {
      // Sibling members are distinct and a leaf's key is its path: the trie of a damaged entry
      // holds this key twice, and readers would disagree on its value.
      char members[160] = "";
      for (int32_t i = 0, used = 0; i < t->key_length && used < int32_t(sizeof members) - 12; ++i)
        used += std::snprintf(members + used, sizeof members - size_t(used), i > 0 ? " %d" : "%d", key[i]);
      ypslog_as(MessageSeverity::kError, "The cell of members %s is stored twice; the trie is damaged.\n",
                members);
      reported_twice = true;
    }
    return 0;
  }
};

// The caller's record layout must hold the links, the chain link and the members.
bool layout_fits(const tcb* t, int32_t count) {
  return t->combination_key_offset >= kCombinationKeyOffset && t->combination_key_size == 4 * count &&
         t->combination_record_size >= t->combination_key_offset + t->combination_key_size;
}

}  // namespace

}  // namespace voq::engine

void engine_collect_combinations(tcb* t, HostPool* pool, const int32_t* positions,
                                 int32_t* const* member_maps, int32_t count, int32_t flags,
                                 const int32_t* map_lengths) {
  t->combination_count = 0;
  if (trie_root(t) == nullptr) return;
  t->combination_index = nullptr;
  t->combination_chain = nullptr;
  if (count < 1 || positions == nullptr || member_maps == nullptr || map_lengths == nullptr ||
      !layout_fits(t, count)) {
    ypslog("The combination request does not fit its record layout; no combinations are collected.\n");
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (positions[i] < 0 || positions[i] >= t->key_length || member_maps[i] == nullptr) {
      ypslog("Selected key position %d is not a key position of the trie; no combinations are collected.\n",
             positions[i]);
      return;
    }
  }
  run_consuming_walk(t, [&](int32_t* key) {
    const bool sortable = (flags & kCombinationSortable) != 0,
               whole_keys = (flags & kCombinationWholeKeys) != 0;
    CollectVisitor v{t, pool, positions, member_maps, map_lengths, count, sortable, whole_keys, key};
    consume_list(t, nullptr, key, v);
  });
}

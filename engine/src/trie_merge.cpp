// engine_merge_into and engine_remove_member: the two walks that consume or empty parts of a trie.
//
// Member remapping during a merge: engine_merge_into takes a chain of FdbDimension records (one per
// key position, in key order); a dimension with a remap source replaces the member at its own
// position by the source's member map entry for the member found at the source's key position.
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "sibling_index.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"
#include "voqtrie/fdb_records.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

// One key position of a remap chain.
struct RemapStep {
  const int32_t* member_map = nullptr;  // null: the position is not remapped
  int32_t map_count = 0;                // entries of member_map
  int32_t key_position = 0;             // position of the member looked up in the map
};

// The chain as FDB descriptions carry it: the dimension at chain position p with a remap source
// takes key[p] = remap_source->remap_array[key[remap_key_position]].
std::vector<RemapStep> read_fdb_remap_chain(FdbDimension* first) {
  std::vector<RemapStep> steps;
  for (const FdbDimension* d = first; d != nullptr; d = d->next) {
    RemapStep step;
    const FdbDimension* source = d->remap_source;
    if (source != nullptr && source->remap_array != nullptr) {
      step.member_map = source->remap_array;
      step.map_count = source->member_count;
      step.key_position = d->remap_key_position;
    }
    steps.push_back(step);
  }
  return steps;
}

struct MergeContext {
  tcb* source;
  tcb* target;
  int32_t* keybuf;
  std::vector<RemapStep> remap;
  int32_t duplicates_allowed;
  int32_t add_values;
  std::vector<int32_t> remapped;
};

bool allows_rest(tcb* t, const int32_t* key, int32_t from) {
  for (int32_t l = from; l < t->key_length; ++l)
    if (!filter_allows(t, l, key[l])) return false;
  return true;
}

void merge_item(MergeContext& m, TrieItem* item, int32_t level) {
  tcb* src = m.source;
  tcb* tgt = m.target;
  const int32_t kl = src->key_length;
  for (int32_t l = level + 1; l < kl; ++l) m.keybuf[l] = item->key[l];
  // A compressed leaf stands for its whole key: its members below the node pass the filters too.
  if (!allows_rest(src, m.keybuf, level + 1)) return;
  const int32_t* key = m.keybuf;
  if (!m.remap.empty()) {
    bool any = false;
    // The target's key may be longer than the source's when remapped positions fill it.
    const int32_t width = kl > tgt->key_length ? kl : tgt->key_length;
    m.remapped.assign(m.keybuf, m.keybuf + kl);
    m.remapped.resize(size_t(width), 0);
    for (size_t i = 0; i < m.remap.size() && int32_t(i) < width; ++i) {
      const RemapStep& step = m.remap[i];
      if (step.member_map == nullptr || step.key_position < 0 || step.key_position >= kl) continue;
      int32_t member = m.keybuf[step.key_position];
      if (member < 0 || member >= step.map_count) continue;  // no map entry: the member stays
      m.remapped[i] = step.member_map[member];
      any = true;
    }
    if (any) key = m.remapped.data();
  }
  // Added up, a stored cell holding its FDB's missing marker is missing (the host missing value), so
  // that the sum is missing too rather than a multiple of the marker.
  const double* values = item->values;
  double missing = host_missing_value();
  if (m.add_values == 1 && src->stored_start != 0 && src->value_count == 1 &&
      std::memcmp(values, &src->missing_value, 8) == 0)
    values = &missing;
  const double value = values[0];
  bool made;
  TrieItem* stored = touch_cell(tgt, key, values, &made);
  if (made) {
    ++tgt->items_added;
  } else {
    if (m.duplicates_allowed != 1)
      ypslog_as(MessageSeverity::kError, "Duplicate trie node %s", "in RONLY tree!\n");
    if (m.add_values == 1)
      stored->values[0] += value;
    else
      stored->values[0] = value;
  }
  keep_pool_within_budget(tgt, key);
}

void merge_walk(MergeContext& m, TrieNode* list, int32_t level) {
  tcb* src = m.source;
  TrieNode* n = list;
  while (n != nullptr) {
    switch (n->tag) {
      case kNoff:
        reload_in_place(src, n, m.keybuf, kLoadAll);
        continue;  // the placeholder now holds a node of its run
      case kIOff:
      case kIShrt:
        m.keybuf[level] = n->key;
        if (filter_allows(src, level, n->key)) {
          reload_in_place(src, n, m.keybuf, kLoadAll);
          continue;
        }
        break;
      case kTiPtr:
        m.keybuf[level] = n->key;
        if (filter_allows(src, level, n->key)) merge_walk(m, static_cast<TrieNode*>(n->payload), level + 1);
        n->payload = nullptr;  // the children were consumed
        break;
      case kTItem:
        m.keybuf[level] = n->key;
        if (filter_allows(src, level, n->key)) merge_item(m, static_cast<TrieItem*>(n->payload), level);
        break;
      default:
        break;
    }
    TrieNode* next = n->next;
    if (n->tag == kTiPtr) free_subtree(src, static_cast<TrieNode*>(n->payload));
    free_payload(src, n);
    pool_free(src, n);
    n = next;
  }
}

}  // namespace

}  // namespace voq::engine

void engine_merge_into(tcb* source, tcb* target, FdbDimension* remap_chain, int32_t duplicates_allowed,
                       int32_t add_values) {
  if (trie_root(source) == nullptr) return;
  MergeContext m{source, target, nullptr, {}, duplicates_allowed, add_values, {}};
  if (remap_chain != nullptr) m.remap = read_fdb_remap_chain(remap_chain);
  m.keybuf = static_cast<int32_t*>(ymalloc(kGeneralPool, 4 * size_t(source->key_length) + 4, kYmZero));
  if (m.keybuf == nullptr) engine_malloc_error(source);
  TrieNode* list = trie_root(source);
  trie_root(source) = nullptr;
  sibling_index_release(source);  // the source is consumed whole
  stamp_record_release(source);
  source->last_node = nullptr;
  try {
    merge_walk(m, list, 0);
  } catch (...) {
    ymfree(m.keybuf);
    throw;
  }
  ymfree(m.keybuf);
}

namespace voq::engine {

// ---------------------------------------------------------------------------------------------

namespace {

void remove_walk(tcb* t, TrieNode* list, int32_t level, int32_t member, int32_t* keybuf) {
  TrieNode* n = list;
  while (n != nullptr) {
    if (n->tag == kNoff) {
      if (n->level == level && !noff_may_hold(t, static_cast<NoffRecord*>(n->payload), member)) {
        n = n->next;
        continue;
      }
      reload_in_place(t, n, keybuf, kLoadAll);
      continue;
    }
    if (n->level == level) {
      if (n->key == member && n->tag != kTiNone) {
        if (n->tag == kTiPtr)
          free_subtree(t, static_cast<TrieNode*>(n->payload));
        else
          free_payload(t, n);
        n->payload = nullptr;
        n->tag = kTiNone;
        return;  // members are unique among siblings
      }
      n = n->next;
      continue;
    }
    switch (n->tag) {
      case kTiPtr:
        keybuf[n->level] = n->key;
        remove_walk(t, static_cast<TrieNode*>(n->payload), level, member, keybuf);
        break;
      case kTItem: {
        auto* item = static_cast<TrieItem*>(n->payload);
        if (item->key[level] == member) {
          free_payload(t, n);
          n->tag = kTiNone;
        }
        break;
      }
      case kIOff:
      case kIShrt:
        keybuf[n->level] = n->key;
        reload_in_place(t, n, keybuf, kLoadAll);
        continue;
      default:
        break;
    }
    n = n->next;
  }
}

}  // namespace

}  // namespace voq::engine

void engine_remove_member(tcb* t, int32_t level, int32_t member) {
  if (trie_root(t) == nullptr || level < 0 || level >= t->key_length) return;
  sibling_index_forget(t);  // nodes are emptied in place
  auto* keybuf = static_cast<int32_t*>(ymalloc(kGeneralPool, 4 * size_t(t->key_length), kYmZero));
  if (keybuf == nullptr) engine_malloc_error(t);
  try {
    remove_walk(t, trie_root(t), level, member, keybuf);
  } catch (...) {
    ymfree(keybuf);
    throw;
  }
  ymfree(keybuf);
}

// Swapping out: writing subtrees to the item and index streams so that the live block count stays
// within the pool's budget.
//
// A subtree goes to disk bottom-up: write_items turns last-level lists and compressed leaves into
// item runs (their parents become I_OFF, deeper compressed leaves I_SHRT), write_index_list writes
// the records of the lists below a node, and move_out appends the node's own record to its list's
// run on disk, reached through the list's NOFF placeholder. Any jump out of here (no memory, a failed
// write, a stream past its limit) leaves a half-converted trie, so swap_out empties the trie
// (abandon_trie) before the jump goes on to the caller.
//
// Each round of a swap-out moves the nodes stamped before the midpoint between the oldest stamp and
// the clock. The oldest stamp is not found by scanning the trie each time: the round's walk keeps the
// stamps and paths of the oldest nodes it left in memory (StampRecord), and the next round starts from
// the first of them still there with its stamp. A search only ever raises a stamp to the clock, so no
// node stamped since can be older; when none of the remembered nodes is left, the trie is scanned.
//
// The life of a swapped node (loading is trie_load.cpp):
//
//   in memory (TI_PTR, TItem) --swap_out: write_items, write_index_list, move_out-->
//       on disk: its parent in memory holds an I_OFF (children in a run or list) or the node itself
//       stays as an I_SHRT (a compressed leaf with its inline key tail); following siblings on disk
//       stand behind one NOFF placeholder; the blocks written are freed
//   I_OFF  --reload_in_place (a search reaches it)----> TI_PTR over its children read back
//   I_SHRT --reload_in_place--------------------------> unfolded by one level
//   NOFF   --load_sibling_run (its run may hold the member)--> the run's nodes in memory, the rest of
//       the run behind a new NOFF
//   any    --failed write, read or allocation (jump)--> abandon_trie: the trie is emptied, its swap
//       entries discarded; the handle stays usable and empty
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "sibling_index.h"
#include "test_hooks.h"
#include "voqhost/messages.h"
#include "voqhost/short_buffer.h"

namespace voq::engine {

// The oldest swappable nodes a swap-out left in memory, each by its stamp and the members of its path.
struct StampRecord {
  static constexpr size_t kEntries = 32;
  struct Entry {
    uint32_t stamp;
    int32_t level;
    size_t slot;  // its path: paths[slot * key_length ..]
  };
  int32_t clock = 0;                   // tcb.clock when it was made
  const StreamBlock* index = nullptr;  // the index stream of the trie it describes
  std::vector<Entry> entries;          // a max-heap by stamp while collecting, ascending after
  std::vector<int32_t> paths;
  bool kept_ones = false;  // the walk kept a swappable node of stamp 1 (never among the entries)
};

namespace {

bool g_reference = false;

bool swappable(const TrieNode* n) {
  return n->tag == kTiPtr || n->tag == kTItem || n->tag == kIOff || n->tag == kIShrt;
}

bool later_stamp(const StampRecord::Entry& a, const StampRecord::Entry& b) {
  return a.stamp < b.stamp;
}

// Keeps the kEntries oldest nodes offered during one walk of the trie.
class StampCollector {
 public:
  StampCollector(tcb* t, StampRecord* r) : r_(r), kl_(size_t(t->key_length)) {
    r_->entries.clear();
    r_->kept_ones = false;
    path_.assign(kl_, 0);
  }
  // n, met by the walk, stays in memory; its member goes into the paths of the nodes offered below it.
  void offer(const TrieNode* n) {
    path_[size_t(n->level)] = n->key;
    uint32_t stamp = uint32_t(n->stamp);
    if (!swappable(n)) return;
    if (stamp == 1) {
      r_->kept_ones = true;
      return;
    }
    auto& e = r_->entries;
    size_t slot;
    if (e.size() < StampRecord::kEntries) {
      slot = e.size();
    } else {
      if (stamp >= e.front().stamp) return;
      std::pop_heap(e.begin(), e.end(), later_stamp);
      slot = e.back().slot;
      e.pop_back();
    }
    std::copy(path_.begin(), path_.begin() + n->level + 1, r_->paths.begin() + std::ptrdiff_t(slot * kl_));
    e.push_back({stamp, n->level, slot});
    std::push_heap(e.begin(), e.end(), later_stamp);
  }
  void finish(tcb* t) {
    std::sort_heap(r_->entries.begin(), r_->entries.end(), later_stamp);
    r_->clock = t->clock;
    r_->index = t->index;
  }

 private:
  StampRecord* r_;
  size_t kl_;
  std::vector<int32_t> path_;
};

// The handle's record, made on first use; null when there is no memory for it (swap-out then scans).
StampRecord* stamp_record(tcb* t) {
  if (t->stamp_record == nullptr) {
    auto* r = new (std::nothrow) StampRecord;
    if (r == nullptr) return nullptr;
    try {
      r->entries.reserve(StampRecord::kEntries);
      r->paths.assign(StampRecord::kEntries * size_t(t->key_length), 0);
    } catch (const std::bad_alloc&) {
      delete r;
      return nullptr;
    }
    t->stamp_record = r;
  }
  return t->stamp_record;
}

// True when a swappable node of the given stamp lies in memory at the path (every node holding the
// path's member is tried, as a list may hold a member twice).
bool holds(const TrieNode* list, const int32_t* path, int32_t level, uint32_t stamp) {
  for (const TrieNode* n = list; n != nullptr; n = n->next) {
    if (n->tag == kNoff || n->key != path[n->level]) continue;
    if (n->level == level) {
      if (uint32_t(n->stamp) == stamp && swappable(n)) return true;
    } else if (n->tag == kTiPtr && holds(static_cast<const TrieNode*>(n->payload), path, level, stamp)) {
      return true;
    }
  }
  return false;
}

// The oldest stamp from the record of the last swap-out: its first node still in memory with its stamp.
// False when the record cannot tell (none made, made for another trie or clock, or none left).
bool recorded_oldest(tcb* t, uint32_t* oldest) {
  const StampRecord* r = t->stamp_record;
  if (g_reference || r == nullptr || r->index != t->index || t->clock < r->clock) return false;
  const size_t kl = size_t(t->key_length);
  for (const StampRecord::Entry& e : r->entries)
    if (holds(trie_root(t), r->paths.data() + e.slot * kl, e.level, e.stamp)) {
      *oldest = e.stamp;
      return true;
    }
  return false;
}

// True when a swap-out walk at threshold would move nothing, as the record of the last walk tells:
// every swappable node it kept is at least `oldest` (recorded_oldest), none of stamp 1 was kept, and
// the clock has not moved since, so every node made or stamped after it carries that clock.
bool walk_moves_nothing(const tcb* t, uint32_t oldest, uint32_t threshold) {
  const StampRecord* r = t->stamp_record;
  return r != nullptr && !r->kept_ones && r->clock == t->clock && t->clock >= 2 && threshold <= oldest;
}

OffsetRecord* record_of(TrieNode* n) {
  return n->tag == kIShrt ? &static_cast<ShortRecord*>(n->payload)->record
                          : static_cast<OffsetRecord*>(n->payload);
}

void dump_node(const tcb* t, const TrieNode* n) {
  switch (n->tag) {
    case kTiNone:
      break;
    case kTiPtr:
      ypslog("TI_PTR node  key=%d lvl=%d\n", n->key, n->level);
      break;
    case kTItem: {
      auto* item = static_cast<const TrieItem*>(n->payload);
      std::string text;
      for (int i = 0; i < t->key_length; ++i) text += std::to_string(item->key[i]) + ",";
      ypslog("%s Level=%u Val=%g\n", text.c_str(), unsigned(n->level), item->values[0]);
      break;
    }
    case kIOff: {
      auto* r = static_cast<const OffsetRecord*>(n->payload);
      ypslog("I_OFF k=%d l=%d n=%d,0x%x,%x c=%d,0x%x,%x\n", n->key, n->level, r->next_kind, r->next_low,
             r->next_code, r->child_kind, r->child_low, r->child_code);
      break;
    }
    case kIShrt: {
      auto* r = &static_cast<const ShortRecord*>(n->payload)->record;
      ypslog("I_SHRT node  key=%d lvl=%d n.next=0x%x/0x%x%s", n->key, n->level, r->next_high, r->next_low,
             "");
      ypslog(" child=0x%x/0x%x\n", r->child_high, r->child_low);
      break;
    }
    default:
      ypslog("Invalid tag id %d\n", int(n->tag));
  }
}

// Writes the compressed leaf `n` as a run of one item; n becomes I_OFF (at level key_length-2) or
// I_SHRT carrying its key tail.
void write_single_item(tcb* t, TrieNode* n) {
  const int32_t kl = t->key_length;
  auto* item = static_cast<TrieItem*>(n->payload);
  int32_t level = n->level;
  OffsetRecord* rec;
  void* payload;
  if (level == kl - 2) {
    rec = pool_new_offset(t);
    payload = rec;
  } else {
    ShortRecord* s = pool_new_short(t, kl - 1 - level);
    std::memcpy(s->tail, item->key + level, 4 * size_t(kl - 1 - level));
    rec = &s->record;
    payload = s;
  }
  uint8_t code;
  note_overflowed(t, item->key, item->values);
  uint64_t pos = write_leaf_run(t, item->key, item->values, &code);
  rec->set_child(pos);
  rec->child_kind = kTItem;
  rec->child_code = code;
  pool_free(t, item);
  n->payload = payload;
  n->tag = level == kl - 2 ? kIOff : kIShrt;
}

// A walk of one sibling list that moves nodes out: the node before the one looked at and the list's
// placeholder (its first NOFF node), found once per walk rather than once per node moved.
struct ListWalk {
  TrieNode* head;
  TrieNode* prev = nullptr;   // node before the one looked at (null at the head)
  TrieNode* seen = nullptr;   // first NOFF node passed by the walk
  TrieNode* ahead = nullptr;  // first NOFF node after the one looked at, once looked for
  bool looked_ahead = false;

  // The walk moves on from n, which stays in the list.
  void pass(TrieNode* n) {
    if (n->tag == kNoff && seen == nullptr) seen = n;
    if (n == ahead) ahead = nullptr;  // behind the walk now: it is `seen`
    prev = n;
  }
};

// Appends the record of `n` to its list's run on disk and takes n out of the list. Returns the node
// to look at next in n's place (n itself, now holding its former next node, or null at the end of the
// list). *watch follows a node that moves. The run is that of the list's first NOFF node other than n
// (made at the list's end when there is none).
TrieNode* move_out(tcb* t, ListWalk& w, TrieNode* n, TrieNode** watch) {
  if (g_reference) {  // the walk from the list's head that this replaces
    w.seen = w.prev = w.ahead = nullptr;
    w.looked_ahead = false;
    for (TrieNode* m = w.head; m != n; m = m->next) w.pass(m);
  }
  TrieNode* placeholder = w.seen;
  if (placeholder == nullptr) {
    if (!w.looked_ahead) {
      w.looked_ahead = true;
      TrieNode* last = n;
      for (TrieNode* m = n->next; m != nullptr; m = m->next) {
        if (m->tag == kNoff) {
          w.ahead = m;
          break;
        }
        last = m;
      }
      if (w.ahead == nullptr) {
        w.ahead = pool_new_node(t, kNoffMember, n->level, kNoff);
        w.ahead->payload = pool_new_noff(t, true);
        last->next = w.ahead;
      }
    }
    placeholder = w.ahead;
  }
  auto* run = static_cast<NoffRecord*>(placeholder->payload);
  OffsetRecord* rec = record_of(n);
  rec->set_next(run->carried ? run->address : 0);
  rec->next_kind = run->carried;
  rec->next_code = run->carried ? run->size_code : 0;
  uint64_t position;
  uint8_t code = write_record(t, n, &position);
  run->address = position;
  run->size_code = code;
  run->carried = n->tag;
  noff_add_member(t, run, n->key);
  free_payload(t, n);
  TrieNode* next = n->next;
  if (next != nullptr) {
    *n = *next;  // n keeps its address, so the parent's link and the root stay valid
    if (watch && *watch == next) *watch = n;
    if (w.ahead == next) w.ahead = n;
    pool_free(t, next);
    return n;
  }
  // n is last, so the placeholder is before it: unlink n.
  w.prev->next = nullptr;
  pool_free(t, n);
  return nullptr;
}

// Turns an old node into I_OFF or I_SHRT (writing what lies below it). False when nothing was left
// below it and the node became empty.
bool convert_to_disk(tcb* t, TrieNode* n) {
  if (n->tag == kTItem) {
    write_single_item(t, n);
    return true;
  }
  if (n->tag == kTiPtr) {
    auto* children = static_cast<TrieNode*>(n->payload);
    if (write_items(t, children, n)) return true;
    uint64_t address = 0;
    uint32_t code = write_index_list(t, children, true, &address);
    if (code == 0) {
      if (children != nullptr) ypslog_as(MessageSeverity::kError, "trouble returning from disk_index");
      n->tag = kTiNone;
      n->payload = nullptr;
      return false;
    }
    OffsetRecord* rec = pool_new_offset(t);
    rec->set_child(address);
    rec->child_kind = uint8_t(code & 0xff);
    rec->child_code = uint8_t(code >> 16);
    n->payload = rec;
    n->tag = kIOff;
    return true;
  }
  return n->tag == kIOff || n->tag == kIShrt;
}

// Swapping frees, moves and relinks nodes: the side index is invalidated before anything changes.
template <class F>
void guarded(tcb* t, F&& f) {
  sibling_index_forget(t);
  try {
    f();
  } catch (const HostJump&) {
    abandon_trie(t);
    throw;
  }
}

}  // namespace

uint64_t write_item_run(tcb* t, const int32_t* members, const double* values, int count, uint8_t* code) {
  // A run that fits in one buffer is narrowed and encoded in place; a longer one keeps 4-byte count
  // and members and is encoded aside, then appended across buffers.
  const size_t longest = run_length(count, 4, 4, t->value_count);
  uint64_t pos;
  if (longest <= t->items->buffer_size) {
    unsigned char* out = stream_reserve(t, t->items, uint32_t(longest));
    pos = t->items->end;
    size_t len = encode_run(members, values, count, t->value_count, true, out, code);
    stream_advance(t, t->items, uint32_t(len));
  } else {
    std::vector<unsigned char> bytes(longest);
    size_t len = encode_run(members, values, count, t->value_count, false, bytes.data(), code);
    pos = stream_append(t, t->items, bytes.data(), len);
  }
  t->items->run_start = pos;
  return pos;
}

uint64_t write_leaf_run(tcb* t, const int32_t* key, const double* values, uint8_t* code) {
  ShortBuffer<unsigned char, 256> bytes(run_length(1, 4, 4, t->value_count));
  size_t length = encode_run(key + t->key_length - 1, values, 1, t->value_count, true, bytes.data(), code);
  return stream_append(t, t->items, bytes.data(), length);
}

bool write_items(tcb* t, TrieNode* list, TrieNode* parent) {
  if (list == nullptr) return false;
  sibling_index_forget(t);
  const int32_t kl = t->key_length;
  if (list->level == kl - 1) {
    save_interrupt_point(t);
    int count = 0;
    for (TrieNode* n = list; n; n = n->next)
      if (n->tag == kTItem) ++count;
    if (count == 0) return false;
    OffsetRecord* rec = pool_new_offset(t);
    std::vector<int32_t> members;
    std::vector<double> values;
    members.reserve(size_t(count));
    values.reserve(size_t(count) * size_t(t->value_count));
    for (TrieNode* n = list; n; n = n->next) {
      if (n->tag != kTItem) continue;
      auto* item = static_cast<TrieItem*>(n->payload);
      note_overflowed(t, item->key, item->values);
      members.push_back(item->key[kl - 1]);
      values.insert(values.end(), item->values, item->values + t->value_count);
    }
    uint8_t code;
    uint64_t pos = write_item_run(t, members.data(), values.data(), count, &code);
    rec->set_child(pos);
    rec->child_kind = kTItem;
    rec->child_code = code;
    free_subtree(t, list);
    parent->payload = rec;
    parent->tag = kIOff;
    return true;
  }
  for (TrieNode* n = list; n != nullptr; n = n->next) {
    __builtin_prefetch(n->next);  // as in disk_index_walk
    if (n->tag == kNoff) break;
    if (n->tag == kTiPtr) {
      write_items(t, static_cast<TrieNode*>(n->payload), n);
    } else if (n->tag == kTItem) {
      save_interrupt_point(t);
      write_single_item(t, n);
    }
  }
  return false;
}

uint8_t write_record(tcb* t, TrieNode* node, uint64_t* position) {
  const int32_t kl = t->key_length;
  StreamBlock* s = t->index;
  OffsetRecord* rec = record_of(node);
  uint64_t here = s->end;
  IndexRecordFields f;
  f.next = rec->next_kind ? here - rec->next_position() : 0;
  f.child =
      node->tag == kIOff && rec->child_kind != kTItem ? here - rec->child_position() : rec->child_position();
  f.member = node->key;
  f.next_kind = rec->next_kind;
  f.next_code = rec->next_code;
  f.child_code = rec->child_code;
  f.child_kind = rec->child_kind;
  unsigned char bytes[kMaxRecordLength + 4 * 64];
  int tail_count = 0, tail_width = 1;
  const int32_t* tail = nullptr;
  if (node->tag == kIShrt) {
    tail = static_cast<ShortRecord*>(node->payload)->tail;
    tail_count = kl - 1 - node->level;
    for (int i = 0; i < tail_count; ++i) tail_width = std::max(tail_width, value_width(uint32_t(tail[i])));
    f.next_kind = uint8_t(0xf0 | f.next_kind);
    f.child_kind = uint8_t(tail_width - 1);
  }
  uint8_t code;
  int len = encode_record(f, bytes, &code);
  const size_t tail_length = size_t(tail_count) * size_t(tail_width);
  ShortBuffer<unsigned char, 64> tail_bytes(tail_length);
  if (tail_count) encode_tail(tail, tail_count, tail_width, tail_bytes.data());
  uint32_t total = uint32_t(len) + uint32_t(tail_length);
  unsigned char* out = stream_reserve(t, s, total);
  here = s->end;
  std::memcpy(out, bytes, size_t(len));
  if (tail_count) std::memcpy(out + len, tail_bytes.data(), tail_length);
  stream_advance(t, s, total);
  s->run_start = here;
  *position = here;
  return code;
}

uint32_t write_index_list(tcb* t, TrieNode* list, bool free_placeholder, uint64_t* address) {
  sibling_index_forget(t);
  TrieNode* placeholder = nullptr;
  for (TrieNode* n = list; n; n = n->next)
    if (n->tag == kNoff) {
      placeholder = n;
      break;
    }
  uint64_t prev = 0;
  uint8_t prev_kind = 0, prev_code = 0;
  if (placeholder) {
    auto* run = static_cast<NoffRecord*>(placeholder->payload);
    prev = run->address;
    prev_kind = run->carried;
    prev_code = run->carried ? run->size_code : 0;
  }
  for (TrieNode* n = list; n != nullptr;) {
    save_interrupt_point(t);
    TrieNode* next = n->next;
    if (n == placeholder) {
      if (free_placeholder) {
        free_payload(t, n);
        pool_free(t, n);
      }
      n = next;
      continue;
    }
    if (n->tag == kTItem) {
      ypslog_as(MessageSeverity::kError, "Internal Dorquage\n");
      ypslog_as(MessageSeverity::kError, "Trying to write the tcb->index without %s",
                "having written all the item nodes first.\n");
      dump_node(t, n);
      engine_jump(t, kJumpFailed);
    }
    if (n->tag == kTiPtr) convert_to_disk(t, n);
    if (n->tag == kIOff || n->tag == kIShrt) {
      OffsetRecord* rec = record_of(n);
      rec->set_next(prev);
      rec->next_kind = prev_kind;
      rec->next_code = prev_code;
      prev_code = write_record(t, n, &prev);
      prev_kind = n->tag;
    }
    free_payload(t, n);
    pool_free(t, n);
    n = next;
  }
  if (prev_kind == 0) return 0;
  *address = prev;
  return uint32_t(prev_kind) | uint32_t(prev_code) << 16;
}

uint32_t oldest_stamp(tcb* t, TrieNode* list) {
  uint32_t best = UINT32_MAX;
  for (TrieNode* n = list; n != nullptr; n = n->next) {
    if (n->level == t->key_length - 1) return best;
    if (n->tag == kTiPtr) best = std::min(best, oldest_stamp(t, static_cast<TrieNode*>(n->payload)));
    if (swappable(n) && n->stamp != 1) best = std::min(best, uint32_t(n->stamp));
  }
  return best;
}

namespace {

void disk_index_walk(tcb* t, TrieNode* list, uint32_t threshold, StampCollector* kept) {
  const int32_t kl = t->key_length;
  ListWalk w{list};
  TrieNode* n = list;
  while (n != nullptr) {
    // The walk waits on each node it reaches: the next sibling's fetch overlaps this node's subtree.
    __builtin_prefetch(n->next);
    if (n->tag == kTiNone || n->tag == kNoff || n->level == kl - 1) {
      w.pass(n);
      n = n->next;
      continue;
    }
    if (uint32_t(n->stamp) >= threshold) {
      if (kept) kept->offer(n);
      // A list at the last level holds nothing this walk moves or offers: it is not walked.
      if (n->tag == kTiPtr && n->level < kl - 2)
        disk_index_walk(t, static_cast<TrieNode*>(n->payload), threshold, kept);
      w.pass(n);
      n = n->next;
      continue;
    }
    if (!convert_to_disk(t, n)) {
      w.pass(n);
      n = n->next;
      continue;
    }
    n = move_out(t, w, n, nullptr);
  }
}

}  // namespace

void disk_index(tcb* t, TrieNode* list, uint32_t threshold) {
  sibling_index_forget(t);
  disk_index_walk(t, list, threshold, nullptr);
}

void swap_out(tcb* t) {
  // Not guarded(): a swap-out that moves nothing leaves the trie, and so the side index, as they were.
  try {
    NodePool* p = t->pool;
    stream_ensure_buffer(t, t->index);
    bool freed = true;
    while (p->live_nodes > p->node_budget - p->node_budget / 3 && freed) {
      uint32_t oldest;
      const bool recorded = recorded_oldest(t, &oldest);
      if (!recorded) oldest = oldest_stamp(t, trie_root(t));
      if (oldest == UINT32_MAX) {
        p->node_budget += p->node_budget / 10 + 1;
        break;
      }
      int64_t before = p->live_nodes;
      const uint32_t threshold = uint32_t((uint64_t(uint32_t(t->clock)) + oldest) / 2);
      // Lookups do not move the clock: after a run of them everything in memory may carry it, and a
      // walk of the whole trie would only find that again.
      if (recorded && walk_moves_nothing(t, oldest, threshold)) break;
      sibling_index_forget(t);
      if (StampRecord* r = stamp_record(t)) {
        StampCollector kept(t, r);
        disk_index_walk(t, trie_root(t), threshold, &kept);
        kept.finish(t);
      } else {
        disk_index_walk(t, trie_root(t), threshold, nullptr);
      }
      freed = p->live_nodes < before;
    }
    if (p->live_nodes >= p->node_budget) p->node_budget += p->node_budget / 10 + 1;
  } catch (const HostJump&) {
    abandon_trie(t);
    throw;
  }
}

TrieNode* swap_keep_path(tcb* t, TrieNode* list, int32_t member) {
  TrieNode* kept = nullptr;
  guarded(t, [&] {
    const int32_t kl = t->key_length;
    NodePool* p = t->pool;
    ListWalk w{list};
    TrieNode* n = list;
    while (n != nullptr) {
      if (n->tag != kNoff && n->key == member) {
        kept = n;
        w.pass(n);
        n = n->next;
        continue;
      }
      if (n->level == 0 && p->live_nodes < p->node_budget / 4) break;
      if (n->tag == kTiNone || n->tag == kNoff || n->level == kl - 1 || !convert_to_disk(t, n)) {
        w.pass(n);
        n = n->next;
        continue;
      }
      n = move_out(t, w, n, &kept);
    }
  });
  return kept;
}

void stamp_record_release(tcb* t) {
  if (t == nullptr) return;
  delete t->stamp_record;
  t->stamp_record = nullptr;
}

bool swap_reference() {
  return g_reference;
}

void engine_set_swap_reference(bool on) {
  g_reference = on;
}

}  // namespace voq::engine

// Saving a trie built in memory into the caller's catalog entry.
//
// The engine data region is written at tcb.entry's current position: the item stream (every item
// in runs), then the index stream (the node records), closed by the 24-byte TrieHead. A trie that
// never swapped is written straight into tcb.entry. A trie that swapped is assembled in its swap
// entries: the index stream's swap entry is copied behind the item data, and when the items
// themselves lived in a swap entry the whole region is then copied into tcb.entry.
//
// A save either completes or fails: any failed read, write or seek (of the streams or of the
// copies) ends in the error jump -2 with tcb.item_stream_size and tcb.stored_size both 0, so a
// caller never records the lengths of a region that was not written (it discards its entry). A signal
// fails the save the same way, before it starts, at the next list or record the walks write, after
// the streams are written and between the pieces of a copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine_internal.h"
#include "sibling_index.h"
#include "test_hooks.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::engine {

namespace {

constexpr uint64_t kFourGig = uint64_t{1} << 32;
bool g_flat_save = true;

// The handle whose streams engine_save_trie is writing on this thread (save_interrupt_point).
thread_local const tcb* t_saving = nullptr;

// Marks t as being saved for the life of the scope.
struct SavingScope {
  const tcb* previous;
  explicit SavingScope(const tcb* t) : previous(t_saving) { t_saving = t; }
  ~SavingScope() { t_saving = previous; }
};

// Timing notes of a save (option 0x10): seconds since the last note.
class SaveClock {
 public:
  explicit SaveClock(bool on) : on_(on), last_(on ? vzdttme() : 0) {}
  void note(voq::MessageId message) {
    if (!on_) return;
    double now = vzdttme();
    ypmlog(message, now - last_);
    last_ = now;
  }
  bool on() const { return on_; }

 private:
  bool on_;
  double last_;
};

// The piece counts of a copy: pieces that filled the buffer, and the others with their sizes.
struct CopyStats {
  uint64_t full = 0, partial = 0;
  uint32_t smallest = 0, largest = 0;
};

// One region to copy between two entries, with the messages that name the side that failed.
struct CopyRegion {
  CatalogEntry* from = nullptr;
  double from_position = 0;
  CatalogEntry* to = nullptr;
  double to_position = 0;
  uint64_t length = 0;
  const char* read_error = "";
  const char* write_error = "";
};

// Copies the region through buffer, counting its pieces in stats when given. Any failure is logged
// and ends the save.
void copy_region(tcb* t, const CopyRegion& region, unsigned char* buffer, uint32_t buffer_size,
                 CopyStats* stats) {
  const SwapIo& io = swap_io();
  uint64_t done = 0;
  while (done < region.length) {
    if (host_stop_requested()) engine_jump(t, kJumpWrite);  // a signal: the save fails, said once
    const uint32_t piece = uint32_t(std::min<uint64_t>(buffer_size, region.length - done));
    if (io.pntd(region.from, region.from_position + double(done)) != 0 ||
        io.read(region.from, buffer, piece) != 0) {
      ypslog("%s", region.read_error);
      engine_jump(t, kJumpWrite);
    }
    if (io.pntd(region.to, region.to_position + double(done)) != 0 ||
        io.write(region.to, buffer, piece) != 0) {
      ypslog("%s", region.write_error);
      engine_jump(t, kJumpWrite);
    }
    if (stats) {
      if (piece == buffer_size) {
        ++stats->full;
      } else {
        ++stats->partial;
        stats->smallest = stats->smallest == 0 ? piece : std::min(stats->smallest, piece);
        stats->largest = std::max(stats->largest, piece);
      }
    }
    done += piece;
  }
}

// Saving a trie held wholly in memory.
//
// Walking the trie list by list is a chain of cache misses: every node and every item lies
// somewhere in the pool. This walk copies the levels above the last into flat arrays, visiting the
// lists of one level side by side (a group of lists at a time) so that their misses overlap; the
// last level is walked the same way and each list's run is encoded as soon as its group has been
// met, its items prefetched as their nodes were. Runs and records are appended in the order of the
// general walk (write_items, then write_index_list) through the same writers, so the bytes are the
// same. A trie with nodes on disk or placeholders is left to the general walk.
class FlatSave {
 public:
  explicit FlatSave(tcb* t) : t_(t), kl_(t->key_length), vc_(t->value_count) {}

  // Copies the levels above the last; false (nothing changed) when the trie holds anything but
  // inner nodes, leaves and empty nodes.
  bool gather(bool keep_blocks) {
    keep_ = keep_blocks;
    TrieNode* root = trie_root(t_);
    if (kl_ < 2 || root == nullptr) return false;
    levels_.assign(size_t(kl_ - 1), {});
    for (TrieNode* n = root; n != nullptr; n = n->next)
      if (!take_inner(n, 0)) return false;
    settle_leaves();
    for (int level = 1; level < kl_ - 1; ++level)
      if (!gather_level(level)) return false;
    return true;
  }

  // Appends every item run: the compressed leaves and, walking the last level, its lists.
  void write_items() {
    walk_.push_back(Frame{0, 0, uint32_t(levels_[0].size())});
    gather_level(kl_ - 1);
    emit_until(nullptr);
  }

  // Appends the index records; returns kind | code << 16 of the top list's last record and its
  // position in *address, as write_index_list does.
  uint32_t write_index(uint64_t* address) {
    Last last = write_index(0, 0, uint32_t(levels_[0].size()));
    *address = last.position;
    return uint32_t(last.kind) | uint32_t(last.code) << 16;
  }

  // Gives every node and item back to the pool (when it was asked to keep them).
  void release() {
    constexpr size_t kAhead = 16;
    for (size_t i = 0; i < blocks_.size(); ++i) {
      if (i + kAhead < blocks_.size()) __builtin_prefetch(blocks_[i + kAhead], 1);
      pool_free_record(t_, blocks_[i]);
    }
    blocks_.clear();
  }

 private:
  static constexpr uint8_t kInner = 0, kLeaf = 1, kNoRun = 2;
  static constexpr size_t kWidth = 32;  // lists walked side by side
  struct Inner {
    int32_t member;
    uint8_t kind;      // kInner: children first..first+count at the next level; kLeaf: a leaf
    uint8_t run_code;  // the run written for it: its last-level list, or the leaf itself
    uint8_t run_state;
    uint32_t first;  // kLeaf: its row in the compressed leaves
    uint32_t count;
    uint64_t run;  // the run's position; the first child node while gathering
  };
  struct Last {
    uint64_t position = 0;
    uint8_t kind = 0;
    uint8_t code = 0;
  };
  struct Frame {
    int level;
    uint32_t next, end;
  };

  void keep_block(void* b) {
    if (keep_) blocks_.push_back(b);
  }

  static void prefetch_block(const void* p) {
    __builtin_prefetch(p);
    __builtin_prefetch(static_cast<const char*>(p) + 63);
  }

  // Takes a node of a level above the last (a compressed leaf's item is read once prefetched).
  bool take_inner(TrieNode* n, int level) {
    if (n->level != level) return false;
    Inner e{n->key, kInner, 0, 0, 0, 0, 0};
    if (n->tag == kTiPtr) {
      if (n->payload == nullptr) return false;
      e.run = reinterpret_cast<uintptr_t>(n->payload);
    } else if (n->tag == kTItem) {
      e.kind = kLeaf;
      auto* item = static_cast<TrieItem*>(n->payload);
      prefetch_block(item);
      e.first = leaves_taken_++;
      pending_leaves_.push_back(item);
    } else if (n->tag == kTiNone) {
      keep_block(n);  // written nowhere, as in the general walk
      return true;
    } else {
      return false;
    }
    keep_block(n);
    levels_[size_t(level)].push_back(e);
    return true;
  }

  void settle_leaves() {
    for (TrieItem* item : pending_leaves_) {
      leaf_keys_.insert(leaf_keys_.end(), item->key, item->key + kl_);
      leaf_values_.insert(leaf_values_.end(), item->values, item->values + vc_);
      keep_block(item);
    }
    pending_leaves_.clear();
  }

  // Walks the lists below the inner nodes of level - 1, kWidth of them side by side. The last
  // level's lists are written as runs group by group.
  bool gather_level(int level) {
    const bool last = level == kl_ - 1;
    std::vector<Inner>& parents = levels_[size_t(level - 1)];
    if (!last) levels_[size_t(level)].reserve(parents.size() * 4);
    std::vector<uint32_t> owners;
    for (uint32_t i = 0; i < parents.size(); ++i)
      if (parents[i].kind == kInner) owners.push_back(i);
    TrieNode* cursor[kWidth];
    for (size_t group = 0; group < owners.size(); group += kWidth) {
      save_interrupt_point(t_);
      const size_t width = std::min(kWidth, owners.size() - group);
      for (size_t w = 0; w < width; ++w) {
        cursor[w] = reinterpret_cast<TrieNode*>(uintptr_t(parents[owners[group + w]].run));
        met_[w].clear();
      }
      for (bool moving = true; moving;) {
        moving = false;
        for (size_t w = 0; w < width; ++w) {
          TrieNode* n = cursor[w];
          if (n == nullptr) continue;
          moving = true;
          TrieNode* next = n->next;
          if (next != nullptr) prefetch_block(next);
          if (last && n->payload != nullptr) prefetch_block(n->payload);
          met_[w].push_back(n);
          cursor[w] = next;
        }
      }
      for (size_t w = 0; w < width; ++w) {
        Inner& parent = parents[owners[group + w]];
        if (last) {
          write_list_run(parent, met_[w]);
          continue;
        }
        parent.first = uint32_t(levels_[size_t(level)].size());
        for (TrieNode* n : met_[w])
          if (!take_inner(n, level)) return false;
        parent.count = uint32_t(levels_[size_t(level)].size()) - parent.first;
      }
      settle_leaves();
    }
    return true;
  }

  // The run of one last-level list: its leaves in list order (other nodes are dropped, as in the
  // general walk); a list without leaves writes nothing.
  void write_list_run(Inner& parent, const std::vector<TrieNode*>& list) {
    emit_until(&parent);
    members_.clear();
    values_.clear();
    for (TrieNode* n : list) {
      if (n->tag == kTItem) {
        auto* item = static_cast<TrieItem*>(n->payload);
        note_overflowed(t_, item->key, item->values);
        members_.push_back(item->key[kl_ - 1]);
        values_.insert(values_.end(), item->values, item->values + vc_);
        keep_block(item);
      } else if (n->payload != nullptr) {
        keep_block(n->payload);
      }
      keep_block(n);
    }
    if (members_.empty()) {
      parent.run_state = kNoRun;
      return;
    }
    parent.run = write_item_run(t_, members_.data(), values_.data(), int(members_.size()), &parent.run_code);
  }

  // Writes the compressed leaves that come before `stop` (an inner node of the level above the
  // last) in the general walk's order, and steps past stop; null writes all that are left.
  void emit_until(const Inner* stop) {
    while (!walk_.empty()) {
      Frame& f = walk_.back();
      if (f.next == f.end) {
        walk_.pop_back();
        continue;
      }
      Inner& e = levels_[size_t(f.level)][f.next++];
      if (e.kind == kLeaf) {
        save_interrupt_point(t_);
        write_leaf(e);
      } else if (f.level == kl_ - 2) {
        if (&e == stop) return;
      } else {
        const int level = f.level + 1;
        walk_.push_back(Frame{level, e.first, e.first + e.count});
      }
    }
  }

  void write_leaf(Inner& e) {
    // The run a compressed leaf writes when it is swapped out.
    const int32_t* key = &leaf_keys_[size_t(e.first) * size_t(kl_)];
    const double* values = &leaf_values_[size_t(e.first) * size_t(vc_)];
    note_overflowed(t_, key, values);
    e.run = write_leaf_run(t_, key, values, &e.run_code);
  }

  Last write_index(int level, uint32_t first, uint32_t count) {
    Last prev;
    for (uint32_t i = first; i < first + count; ++i) {
      save_interrupt_point(t_);
      const Inner& e = levels_[size_t(level)][i];
      ShortRecord shrt{};
      OffsetRecord& rec = shrt.record;
      TrieNode node{};
      node.key = e.member;
      node.level = level;
      node.tag = kIOff;
      node.payload = &rec;
      if (e.kind == kInner && level < kl_ - 2) {
        Last below = write_index(level + 1, e.first, e.count);
        if (below.kind == 0) {
          ypslog_as(MessageSeverity::kError, "trouble returning from disk_index");
          continue;
        }
        rec.set_child(below.position);
        rec.child_kind = below.kind;
        rec.child_code = below.code;
      } else if (e.run_state == kNoRun) {
        ypslog_as(MessageSeverity::kError, "trouble returning from disk_index");
        continue;
      } else {
        rec.set_child(e.run);
        rec.child_kind = kTItem;
        rec.child_code = e.run_code;
        if (e.kind == kLeaf && level < kl_ - 2) {
          const int32_t* key = &leaf_keys_[size_t(e.first) * size_t(kl_)];
          tail_.assign(key + level, key + kl_ - 1);
          shrt.tail = tail_.data();
          node.tag = kIShrt;
          node.payload = &shrt;
        }
      }
      rec.set_next(prev.position);
      rec.next_kind = prev.kind;
      rec.next_code = prev.code;
      uint64_t position;
      prev.code = write_record(t_, &node, &position);
      prev.position = position;
      prev.kind = node.tag;
    }
    return prev;
  }

  tcb* t_;
  const int kl_;
  const int vc_;
  bool keep_ = true;
  std::vector<std::vector<Inner>> levels_;  // per level above the last, list by list
  std::vector<TrieItem*> pending_leaves_;   // compressed leaves met, their items prefetched
  uint32_t leaves_taken_ = 0;
  std::vector<int32_t> leaf_keys_;   // the compressed leaves' keys
  std::vector<double> leaf_values_;  // and values
  std::vector<TrieNode*> met_[kWidth];
  std::vector<Frame> walk_;  // where the general walk's order has got to
  std::vector<int32_t> members_;
  std::vector<double> values_;
  std::vector<void*> blocks_;  // every node and item, when the pool lives on
  std::vector<int32_t> tail_;
};

// Writes the items and the top-level records. Returns the code of the top-level list's last record
// (kind | code << 16; 0 for an empty trie) and its position (a run position for a one-position key).
uint32_t save_streams(tcb* t, uint64_t* address) {
  StreamBlock* is = t->items;
  StreamBlock* xs = t->index;
  TrieNode head{};
  head.key = kNoffMember;
  head.level = -1;
  // The trie's blocks go back to the pool unless the pool ends with this handle.
  const NodePool* pool = t->pool;
  const bool pool_lives_on =
      pool->reference_count > 1 || (t->shared_pool != nullptr && t->shared_pool != t->pool);
  FlatSave flat(t);
  const bool flat_walk = g_flat_save && flat.gather(pool_lives_on);
  sibling_index_forget(t);
  if (flat_walk)
    flat.write_items();
  else
    write_items(t, trie_root(t), &head);
  stream_flush(t, is);
  t->item_stream_size = is->end;
  if (head.tag == kIOff) {
    // A one-position key: the top level is one run, which the head addresses directly.
    trie_root(t) = nullptr;
    auto* rec = static_cast<OffsetRecord*>(head.payload);
    *address = rec->child_position();
    uint32_t code = uint32_t(kTItem) | uint32_t(rec->child_code) << 16;
    pool_free(t, rec);
    xs->entry = is->entry;
    xs->base = is->base + double(is->end);
    return code;
  }
  // Writes the index records through the walk that wrote the items; the trie is gone after.
  auto write_index = [&] {
    uint32_t code = flat_walk ? flat.write_index(address) : write_index_list(t, trie_root(t), true, address);
    trie_root(t) = nullptr;
    if (flat_walk) flat.release();
    return code;
  };
  stream_ensure_buffer(t, xs);
  if (xs->entry == nullptr) {
    // No index record was ever swapped out: the index continues right after the item data.
    xs->entry = is->entry;
    xs->base = is->base + double(is->end);
    return write_index();
  }
  uint32_t code = write_index();
  stream_flush(t, xs);
  if (is->end + xs->end >= kFourGig) ypslog("Warning: Saving FDB which size is over 4 gig!");
  // The index swap entry goes behind the item data; the index then lives in the items' entry.
  const double target = is->base + double(is->end);
  const CopyRegion index{xs->entry,
                         xs->base,
                         is->entry,
                         target,
                         xs->end,
                         "Error reading from tmpfile\n",
                         "Error writing to tmpfile\n"};
  copy_region(t, index, xs->buffer, xs->buffer_size, nullptr);
  CatalogEntry* swap = xs->entry;
  xs->entry = is->entry;
  swap_entry_close(swap);
  window_cache_release(t);  // the index now lives at another place
  xs->base = target;
  xs->position = xs->size = xs->end;
  xs->used = 0;
  xs->valid = 0;
  xs->cached_length = 0;
  return code;
}

}  // namespace

void save_interrupt_point(tcb* t) {
  if (t == t_saving && host_stop_requested()) engine_jump(t, kJumpWrite);
}

void engine_set_flat_save(bool on) {
  g_flat_save = on;
}

bool compaction_due_at_save(const tcb* t) {
  const StreamBlock* is = t->items;
  const StreamBlock* xs = t->index;
  if (is->dead_count == 0 && xs->dead_count == 0) return false;
  for (const StreamBlock* s : {is, xs}) {
    if (s->dead_bytes > uint64_t(uint32_t(s->end)) / 10) return true;
    if (s->dead_bytes > 0 && s->end >= kFourGig) return true;
  }
  return false;
}

void engine_save_trie(tcb* t) {
  t->item_stream_size = 0;
  t->stored_size = 0;
  CatalogEntry* out = t->entry;
  if (out == nullptr) {
    ypslog("Error: no catalog entry to save the trie into\n");
    engine_jump(t, kJumpWrite);
  }
  SaveClock clock((t->options & kOptionTiming) != 0);
  StreamBlock* is = t->items;
  StreamBlock* xs = t->index;
  try {
    if (host_stop_requested()) engine_jump(t, kJumpWrite);  // nothing is written after a signal
    if ((t->options & kOptionNoCompaction) == 0 && compaction_due_at_save(t)) {
      compact_trie(t);
      is = t->items;
      xs = t->index;
      clock.note(voq::msg583::kCompactTime);
    }
    const double out_start = swap_io().noted(out);
    if (is->entry == nullptr) {
      is->entry = out;
      is->base = out_start;
    }
    uint64_t address = 0;
    uint32_t code;
    {
      const SavingScope saving(t);  // the walks stop at a signal
      code = save_streams(t, &address);
    }
    clock.note(voq::msg583::kWriteItemsTime);
    if (host_stop_requested()) engine_jump(t, kJumpWrite);
    if (code == 0) {
      // Nothing left in the trie: no region.
      t->item_stream_size = 0;
      if (xs->entry == is->entry) xs->entry = nullptr;
      return;
    }
    unsigned char head[kTrieHeadLength];
    const bool one_run = (code & 0xff) == kTItem;
    const uint64_t here = xs->end;
    encode_trie_head(one_run ? address : here - address, uint8_t(code >> 16), uint8_t(code & 0xff), head);
    stream_append(t, xs, head, kTrieHeadLength);
    clock.note(voq::msg583::kWriteHeadTime);
    stream_flush(t, xs);
    clock.note(voq::msg583::kFlushIndexTime);
    const uint64_t stored = uint64_t(xs->base - is->base) + xs->end;

    if (is->entry != out) {
      // The region was assembled in the items' swap entry: copy it into the caller's entry.
      stream_ensure_buffer(t, xs);
      CopyStats stats;
      const CopyRegion region{is->entry,
                              is->base,
                              out,
                              out_start,
                              stored,
                              "Error reading from the tmpfile",
                              "Error writing to the outfile"};
      copy_region(t, region, xs->buffer, xs->buffer_size, &stats);
      CatalogEntry* swap = is->entry;
      if (xs->entry == swap) xs->entry = nullptr;
      is->entry = nullptr;
      swap_entry_close(swap);
      clock.note(voq::msg583::kCopyTime);
      if (clock.on()) {
        ypmlog(voq::msg583::kCopyBuffer, xs->buffer_size, stats.smallest, stats.largest);
        const uint64_t all = stats.full + stats.partial;
        ypmlog(voq::msg583::kCopyChunks, stats.full, stats.partial,
               all ? double(stats.full) / double(all) : 0.0, all);
      }
    }
    // The caller's entry is left just after the region.
    if (stream_seek(out, stored, out_start) != 0) engine_jump(t, kJumpWrite);
    t->stored_size = stored;
    is->entry = nullptr;
    xs->entry = nullptr;
  } catch (const HostJump&) {
    // Two streams may share one swap entry by now: leave it to one of them so it is closed once.
    if (xs->entry == is->entry) xs->entry = nullptr;
    if (is->entry == out) is->entry = nullptr;
    if (xs->entry == out) xs->entry = nullptr;
    t->item_stream_size = 0;
    t->stored_size = 0;
    throw;
  }
}

}  // namespace voq::engine

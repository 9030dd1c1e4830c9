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
// caller never records the lengths of a region that was not written (it discards its entry).
#include <algorithm>
#include <cstring>

#include "engine_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::engine {

namespace {

constexpr uint64_t kFourGig = uint64_t{1} << 32;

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

// Copies length bytes from `from` at from_position to `to` at to_position through buffer. Any
// failure is logged and ends the save.
struct CopyStats {
  uint64_t full = 0, partial = 0;
  uint32_t smallest = 0, largest = 0;
};

void copy_region(tcb* t, CatalogEntry* from, double from_position, CatalogEntry* to, double to_position,
                 uint64_t length, unsigned char* buffer, uint32_t buffer_size, const char* read_error,
                 const char* write_error, CopyStats* stats) {
  const SwapIo& io = swap_io();
  uint64_t done = 0;
  while (done < length) {
    const uint32_t piece = uint32_t(std::min<uint64_t>(buffer_size, length - done));
    if (io.pntd(from, from_position + double(done)) != 0 || io.read(from, buffer, piece) != 0) {
      ypslog("%s", read_error);
      engine_jump(t, kJumpWrite);
    }
    if (io.pntd(to, to_position + double(done)) != 0 || io.write(to, buffer, piece) != 0) {
      ypslog("%s", write_error);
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

// Writes the items and the top-level records. Returns the code of the top-level list's last record
// (kind | code << 16; 0 for an empty trie) and its position (a run position for a one-position key).
uint32_t save_streams(tcb* t, uint64_t* address) {
  StreamBlock* is = t->items;
  StreamBlock* xs = t->index;
  TrieNode head{};
  head.key = kNoffMember;
  head.level = -1;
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
  stream_ensure_buffer(t, xs);
  if (xs->entry == nullptr) {
    // No index record was ever swapped out: the index continues right after the item data.
    xs->entry = is->entry;
    xs->base = is->base + double(is->end);
    uint32_t code = write_index_list(t, trie_root(t), true, address);
    trie_root(t) = nullptr;
    return code;
  }
  uint32_t code = write_index_list(t, trie_root(t), true, address);
  trie_root(t) = nullptr;
  stream_flush(t, xs);
  if (is->end + xs->end >= kFourGig) ypslog("Warning: Saving FDB which size is over 4 gig!");
  // The index swap entry goes behind the item data; the index then lives in the items' entry.
  const double target = is->base + double(is->end);
  copy_region(t, xs->entry, xs->base, is->entry, target, xs->end, xs->buffer, xs->buffer_size,
              "Error reading from tmpfile\n", "Error writing to tmpfile\n", nullptr);
  CatalogEntry* swap = xs->entry;
  xs->entry = is->entry;
  swap_entry_close(swap);
  xs->base = target;
  xs->position = xs->size = xs->end;
  xs->used = 0;
  xs->valid = 0;
  xs->cached_length = 0;
  return code;
}

}  // namespace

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
    const uint32_t code = save_streams(t, &address);
    clock.note(voq::msg583::kWriteItemsTime);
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
      copy_region(t, is->entry, is->base, out, out_start, stored, xs->buffer, xs->buffer_size,
                  "Error reading from the tmpfile", "Error writing to the outfile", &stats);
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

// The two buffered streams of a handle and their swap entries.
//
// A stream appends through its buffer; a flush writes the appended bytes at their position in the
// stream's entry, opening a temporary "PUTILITY" swap entry at the first flush of a handle built in
// memory. A stored handle's reads bring a buffer's worth of stored bytes back, placed so that
// neighbouring records come with the same read. A handle built in memory reads its swap entries back
// in aligned 1 KiB windows kept in a small cache of recent windows (WindowCache), apart from the
// buffers, which keep taking appended bytes between reads: swapping reloads records one at a time from
// all over the entries, and a whole buffer per record would mostly copy bytes that are never used. A failed
// open, seek, write or read never lets the call go on: it is logged and ends in the error jump, and the
// guards of swapping and loading then empty the trie (abandon_trie).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "engine_internal.h"
#include "sibling_index.h"
#include "test_hooks.h"
#include "voqhost/catalog.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"

namespace voq::engine {

namespace {

constexpr uint64_t kStreamLimit = 0xffffffffULL;  // a stream holds less than 4 GB of appended data

const SwapIo* g_io = nullptr;
SwapEntryCounts g_counts;
// Reads of the entries and the bytes they brought back; handles on other threads may read at once.
std::atomic<long> g_read_count{0};
std::atomic<uint64_t> g_read_bytes{0};
std::atomic<uint64_t> g_loaded_bytes{0};

void count_read(uint64_t length) {
  g_read_count.fetch_add(1, std::memory_order_relaxed);
  g_read_bytes.fetch_add(length, std::memory_order_relaxed);
}

const SwapIo& default_io();

void clear_stream(StreamBlock* s) {
  s->position = s->size = s->end = s->run_start = 0;
  s->used = s->cursor = s->valid = 0;
  s->base = 0;
  s->cached_position = 0;
  s->cached_length = 0;
  s->dead_bytes = 0;
  s->dead_count = 0;
}

void forget_windows(tcb* t, const StreamBlock* s);

void close_swap_entry(tcb* t, StreamBlock* s) {
  if (s->entry != nullptr && s->entry != t->entry) {
    swap_io().close(s->entry, 1);
    ++g_counts.closed;
  }
  s->entry = nullptr;
}

}  // namespace

const SwapIo* engine_set_swap_io(const SwapIo* io) {
  const SwapIo* previous = g_io;
  g_io = io;
  return previous;
}

const SwapIo& swap_io() {
  return g_io ? *g_io : default_io();
}

SwapEntryCounts engine_swap_entry_counts() {
  return g_counts;
}

SwapReadCounts engine_swap_read_counts() {
  return {g_read_count.load(std::memory_order_relaxed), g_read_bytes.load(std::memory_order_relaxed),
          g_loaded_bytes.load(std::memory_order_relaxed)};
}

void count_loaded(uint64_t length) {
  g_loaded_bytes.fetch_add(length, std::memory_order_relaxed);
}

void stream_ensure_buffer(tcb* t, StreamBlock* s) {
  if (s->buffer != nullptr) return;
  if (s->buffer_size == 0) s->buffer_size = uint32_t(t->pool->stream_buffer_size);
  s->buffer = static_cast<unsigned char*>(ymalloc(kGeneralPool, s->buffer_size));
  if (s->buffer == nullptr) engine_malloc_error(t);
}

long stream_seek(CatalogEntry* entry, uint64_t position, double base) {
  if ((position >> 32) > kSeekHighLimit) return -1;
  long rc = swap_io().pntd(entry, double(position) + base);
  if (rc != 0) ypslog_as(MessageSeverity::kError, "Nonzero return code from lseek!");
  return rc;
}

void stream_open_entry(tcb* t, StreamBlock* s) {
  if (s->entry != nullptr) return;
  CatalogEntry* entry = nullptr;
  if (swap_io().open_temp(&entry) != 0 || entry == nullptr) {
    ypslog_as(MessageSeverity::kError, "Unable to create swapfile \n");
    engine_jump(t, kJumpWrite);
  }
  ++g_counts.opened;
  forget_windows(t, s);  // a new entry may sit where a closed one was
  s->entry = entry;
  s->base = swap_io().noted(entry);
}

void stream_flush(tcb* t, StreamBlock* s) {
  if (s->used == 0 || t->stored_start != 0) return;
  stream_open_entry(t, s);
  // A failed seek must not let the write land at another place of the entry.
  if (stream_seek(s->entry, s->position, s->base) != 0) engine_jump(t, kJumpWrite);
  long rc = swap_io().write(s->entry, s->buffer, s->used);
  if (rc != 0) {
    ypslog_as(MessageSeverity::kError, "xcwrite error\n");
    if (rc == kHostEntryDiskFull) ypslog_as(MessageSeverity::kError, "Disk is full\n");
    engine_jump(t, kJumpWrite);
  }
  s->cached_position = s->position;
  s->cached_length = s->used;
  s->position = s->end;
  s->size = std::max(s->size, s->end);
  s->used = 0;
  s->valid = 0;
}

unsigned char* stream_reserve(tcb* t, StreamBlock* s, uint32_t n) {
  stream_ensure_buffer(t, s);
  if (s->end + n > kStreamLimit) {
    ypmlog(voq::msg583::kStreamLimit);
    engine_jump(t, kJumpStreamLimit);
  }
  if (s->used + n > s->buffer_size) stream_flush(t, s);
  if (s->used == 0) {
    s->cached_length = 0;  // the buffer now takes appended bytes
    s->position = s->end;
  }
  return s->buffer + s->used;
}

void stream_advance(tcb*, StreamBlock* s, uint32_t n) {
  s->used += n;
  s->end += n;
}

uint64_t stream_append(tcb* t, StreamBlock* s, const void* bytes, uint64_t n) {
  stream_ensure_buffer(t, s);
  uint64_t first = s->end;
  if (n >= s->buffer_size && t->stored_start == 0) {
    // As many bytes as the buffer holds or more go to the entry straight from where they lie, behind
    // what the buffer holds; the buffer stays as it was flushed.
    if (s->end + n > kStreamLimit) {
      ypmlog(voq::msg583::kStreamLimit);
      engine_jump(t, kJumpStreamLimit);
    }
    stream_flush(t, s);
    stream_open_entry(t, s);
    if (stream_seek(s->entry, s->end, s->base) != 0) engine_jump(t, kJumpWrite);
    long rc = swap_io().write(s->entry, bytes, n);
    if (rc != 0) {
      ypslog_as(MessageSeverity::kError, "xcwrite error\n");
      if (rc == kHostEntryDiskFull) ypslog_as(MessageSeverity::kError, "Disk is full\n");
      engine_jump(t, kJumpWrite);
    }
    s->end += n;
    s->position = s->end;
    s->size = std::max(s->size, s->end);
    return first;
  }
  auto* p = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    uint32_t piece = uint32_t(std::min<uint64_t>(n, s->buffer_size));
    unsigned char* out = stream_reserve(t, s, piece);
    std::memcpy(out, p, piece);
    stream_advance(t, s, piece);
    p += piece;
    n -= piece;
  }
  return first;
}

namespace {

// Bytes brought back per read where records are reached one at a time from all over a stream: a
// compaction reads every live record of the old streams once, in the order of the trie rather than of
// the streams, and a handle built in memory reads its swap entries back record by record. A whole
// buffer per record would mostly copy bytes that are never used; a small window around the record
// still brings a list's neighbouring records with one read.
constexpr uint64_t kReadWindow = 4096;

// The aligned windows of the cache of a handle built in memory. A record comes back with the records
// written beside it (a list's records are written together, a few hundred bytes for most lists); a
// larger window mostly copies bytes no search needs, and the same memory holds more windows.
constexpr uint64_t kCacheWindow = 1024;

// Whether reads of s bring a whole buffer back: a stored handle's (read mostly in order) and, for
// the reference measurements, a swapping handle's as before the windows; a compaction never does.
bool reads_whole_buffer(const tcb* t) {
  return !t->rebuilding && (t->stored_start != 0 || swap_reference());
}

// The window for a record of n bytes: large enough that a read centred on it holds it whole.
uint64_t read_window(const tcb* t, const StreamBlock* s, uint64_t n) {
  if (reads_whole_buffer(t)) return s->buffer_size;
  return std::min<uint64_t>(std::max<uint64_t>(kReadWindow, 2 * n), s->buffer_size);
}

}  // namespace

// Aligned windows of the swap entries, direct-mapped by stream and window number. Bytes written to a
// swap entry are never rewritten (a flush of reread bytes writes the same bytes again), so a window
// stays right while its entry is open; a window read short at the entry's end is read again when a
// record lies beyond it. The slots name their stream and entry, and are forgotten when an entry is
// opened or discarded, so a window never outlives the bytes it copied.
struct WindowCache {
  static constexpr size_t kSlots = 256;  // 256 KiB of windows of kCacheWindow bytes
  struct Slot {
    const StreamBlock* stream = nullptr;
    const CatalogEntry* entry = nullptr;
    uint64_t start = 0;
    uint32_t length = 0;
  };
  Slot slots[kSlots];
  unsigned char bytes[kSlots][kCacheWindow];
};

namespace {

void forget_windows(tcb* t, const StreamBlock* s) {
  if (t->window_cache == nullptr) return;
  for (WindowCache::Slot& slot : t->window_cache->slots)
    if (s == nullptr || slot.stream == s) slot = WindowCache::Slot{};
}

// The n bytes at position of a swap entry through the window cache; null when the record is not for
// the cache (a stored handle, a record across a window's end, bytes not yet written to the entry) or
// there is no memory for it, and the buffer's read is then taken.
const unsigned char* fetch_window(tcb* t, StreamBlock* s, uint64_t position, uint32_t n) {
  if (t->stored_start != 0 || reads_whole_buffer(t) || s->entry == nullptr) return nullptr;
  const uint64_t start = position & ~(kCacheWindow - 1);
  if (position + n > start + kCacheWindow || position + n > s->size) return nullptr;
  if (t->window_cache == nullptr) {
    t->window_cache = new (std::nothrow) WindowCache;
    if (t->window_cache == nullptr) return nullptr;
  }
  const size_t number = size_t(start / kCacheWindow) * 2 + (s == t->index ? 1 : 0);
  const size_t index = number % WindowCache::kSlots;
  WindowCache::Slot& slot = t->window_cache->slots[index];
  unsigned char* bytes = t->window_cache->bytes[index];
  if (slot.stream != s || slot.entry != s->entry || slot.start != start ||
      position + n > start + slot.length) {
    const uint64_t length = std::min<uint64_t>(s->size - start, kCacheWindow);
    slot = WindowCache::Slot{};
    long rc = stream_seek(s->entry, start, s->base);
    if (rc == 0) rc = swap_io().read(s->entry, bytes, size_t(length));
    if (rc != 0) {
      yprlog(rc);
      ypslog_as(MessageSeverity::kError, "xcread() error\n");
      engine_jump(t, kJumpFailed);
    }
    count_read(length);
    slot = {s, s->entry, start, uint32_t(length)};
  }
  return bytes + (position - start);
}

// Reads up to window bytes from start into the buffer and sets the cursor at position.
void read_at(tcb* t, StreamBlock* s, uint64_t start, uint64_t position, uint64_t window) {
  uint64_t length = std::min<uint64_t>(s->size - start, window);
  long rc = stream_seek(s->entry, start, s->base);
  if (rc == 0) rc = swap_io().read(s->entry, s->buffer, size_t(length));
  if (rc != 0) {
    yprlog(rc);
    ypslog_as(MessageSeverity::kError, "xcread() error\n");
    engine_jump(t, kJumpFailed);
  }
  count_read(length);
  // A short read that reaches the stream's end fills the buffer as appended bytes would; any other
  // read is a read cache only.
  if ((length < window && start + length >= s->size) || t->stored_start != 0) {
    s->valid = s->used = uint32_t(length);
    s->position = start;
    s->cached_length = 0;
  } else {
    s->valid = 0;
    s->used = 0;
    s->position = s->size;
    s->cached_position = start;
    s->cached_length = uint32_t(length);
  }
  s->cursor = uint32_t(position - start);
}

// Where a read of a window of buf bytes that holds position starts.
uint64_t read_start(const tcb* t, const StreamBlock* s, uint64_t position, uint64_t buf) {
  uint64_t size = s->size;
  if (position >= size) return position;
  if (t->stored_start == 0 && position + buf * 4 / 5 >= size) return size > buf ? size - buf : 0;
  if (position + buf / 2 < buf) return 0;
  if (position - buf / 2 + buf > size) return size >= buf ? size - buf : 0;
  return position - buf / 2;
}

// A handle built in memory reads its swap entries back through the window around position, as a read
// cache; false when the buffer's own placement is due (a stored handle, or a read that reaches the
// stream's end or wants the whole buffer).
bool read_swap_window(tcb* t, StreamBlock* s, uint64_t position) {
  if (t->stored_start != 0 || s->buffer_size <= kReadWindow || position >= s->size) return false;
  uint64_t start = position > kReadWindow / 2 ? position - kReadWindow / 2 : 0;
  if (start + kReadWindow >= s->size || swap_reference()) return false;
  read_at(t, s, start, position, kReadWindow);  // a whole window short of the end: a read cache
  return true;
}

}  // namespace

void stream_read(tcb* t, StreamBlock* s, uint64_t position) {
  stream_ensure_buffer(t, s);
  if (read_swap_window(t, s, position)) return;
  const uint64_t window = read_window(t, s, 0);
  read_at(t, s, read_start(t, s, position, window), position, window);
}

const unsigned char* stream_fetch(tcb* t, StreamBlock* s, uint64_t position, uint32_t n, int kind) {
  // A position from damaged stored bytes may lie anywhere: position + n must not wrap around.
  const bool in_range = position <= UINT64_MAX - n;
  for (int attempt = 0; in_range && attempt < 3; ++attempt) {
    if (s->used > 0 && position >= s->position && position + n <= s->position + s->used) {
      s->cursor = uint32_t(position - s->position);
      return s->buffer + s->cursor;
    }
    if (s->used == 0 && s->cached_length > 0 && position >= s->cached_position &&
        position + n <= s->cached_position + s->cached_length) {
      s->cursor = uint32_t(position - s->cached_position);
      return s->buffer + s->cursor;
    }
    if (position + n > s->end || n > s->buffer_size || s->entry == nullptr) break;
    if (const unsigned char* bytes = fetch_window(t, s, position, n)) return bytes;
    stream_flush(t, s);
    stream_ensure_buffer(t, s);
    const uint64_t window = read_window(t, s, n);
    read_at(t, s, attempt == 0 ? read_start(t, s, position, window) : position, position, window);
  }
  ypslog_as(MessageSeverity::kError, "Internal Dorquage\n");
  ypslog_as(MessageSeverity::kError, "Trying to uncache an invalid node (%d).\n", kind);
  engine_jump(t, kJumpFailed);
}

void swap_entry_close(CatalogEntry* entry) {
  if (entry == nullptr) return;
  swap_io().close(entry, 1);
  ++g_counts.closed;
}

void engine_forget_swap_windows(tcb* t) {
  forget_windows(t, nullptr);
}

void window_cache_release(tcb* t) {
  delete t->window_cache;
  t->window_cache = nullptr;
}

void discard_swap_entries(tcb* t) {
  forget_windows(t, nullptr);
  for (StreamBlock* s : {t->items, t->index}) {
    if (s == nullptr) continue;
    if (t->stored_start == 0) close_swap_entry(t, s);
    TrieNode* root = s->root;
    clear_stream(s);
    s->root = root;
  }
}

void abandon_trie(tcb* t) {
  // The trie may be half converted: its blocks are not walked but left to the pool, which releases
  // them when it is destroyed. What the handle shows is an empty trie with no swap entries.
  if (t->index) t->index->root = nullptr;
  sibling_index_release(t);
  stamp_record_release(t);
  discard_swap_entries(t);
  t->last_node = nullptr;
  if (t->direct_nodes && t->direct_count > 0)
    std::memset(static_cast<void*>(t->direct_nodes), 0, sizeof(TrieNode*) * size_t(t->direct_count));
}

void account_dead(tcb* t, StreamBlock* s, uint64_t size) {
  if (t->rebuilding) return;
  s->dead_bytes += size;
  ++s->dead_count;
}

// ---------------------------------------------------------------------------------------------
// The host catalog behind the streams.

namespace {

// A swap entry is a temporary catalog entry: 16 blank library and member characters and "PUTILITY".
constexpr char kSwapDescriptor[] = "                PUTILITY";
constexpr int kSwapOpenMode = 0x1408;

long catalog_open_temp(CatalogEntry** entry) {
  return ycopen(entry, kSwapDescriptor, kSwapOpenMode);
}
double catalog_noted(CatalogEntry* entry) {
  return ycnoted(entry);
}
long catalog_read(CatalogEntry* entry, void* buffer, std::size_t length) {
  return ycread(entry, buffer, length);
}
long catalog_write(CatalogEntry* entry, const void* buffer, std::size_t length) {
  return ycwrite(entry, buffer, length);
}
long catalog_pntd(CatalogEntry* entry, double position) {
  return ycpntd(entry, position);
}
long catalog_read_at(CatalogEntry* entry, void* buffer, std::size_t length, uint64_t position) {
  return position > uint64_t(INT64_MAX) ? kHostEntryBadPosition
                                        : ycreadat(entry, buffer, length, int64_t(position));
}

const SwapIo kCatalogIo = {catalog_open_temp, ycclose,      catalog_read,   catalog_write,
                           catalog_noted,     catalog_pntd, catalog_read_at};

const SwapIo& default_io() {
  return kCatalogIo;
}

}  // namespace

}  // namespace voq::engine

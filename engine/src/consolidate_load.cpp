// The result of a consolidation written by many threads, byte for byte as one thread writes it in key
// order (SortedTrieWriter).
//
// The last pass's cells are split into key ranges that hold whole subtrees of the second level (of
// the first, for keys of two positions), so that of the trie's lists only the second level's may
// cross from one range into the next: a range
// whose last top-level member goes on in the next range leaves that member's node to the next, and
// the next range's first record of that list names the last one of the range before it (a carried
// link, known when the range is written). The threads take the ranges in key order; each
// merges its range's runs and encodes the range's subtrees into a buffer of its own: the item runs as
// their bytes, which do not depend on where they land, and the index records as their fields, held
// until the range's place in the streams is known, since a record names the absolute position of its
// item run and that position's width shapes the record. The ranges are written to the streams in key
// order by one thread at a time. Once every range before it is finished, a range's place in the item
// stream is known, and with it the bytes of its index records, which name item runs by absolute
// position but other records of the range only by distance: a thread encodes them then, behind the
// range's item bytes, so that writing a range is two appends. A range whose buffer is full waits until
// it is the first unwritten one and then writes what it holds, encoding its records as it writes them.
// The buffers are arena blocks that the passes left free; without any the calling thread writes the
// result alone.
#include <atomic>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

#include "consolidation_internal.h"

namespace voq::engine {

namespace {

// Where a record points: a record of its range not yet written (held), a written record, an item
// run of the range, or the last second-level record that the ranges before left (carried).
struct Link {
  uint64_t at = 0;   // held: the record's number in its range; written: its position; item run: its
                     // offset from the range's first item byte
  uint8_t kind = 0;  // 0 none, kTItem an item run, kIOff a record
  uint8_t code = 0;  // the code byte (known for item runs and written records)
  bool held = false;
  bool carried = false;
};

struct HeldRecord {
  Link next;  // the previous sibling's record; once written, the record's own position and code
  Link child;
  int32_t member = 0;
};

struct HeldTop {  // a node of the top-level list, made in the pool when its range is written
  Link child;
  int32_t member = 0;
};

// Before its range's turn, the distance of a carried link is taken as this guess plus the record's
// place in its range: the record it names is the last of the range before, and a record takes 8 to
// 25 bytes. The distance is set at the turn; only where its width differs is the range encoded again.
std::atomic<uint64_t> g_carried_guess{16};

constexpr int64_t kMaxResultRanges = 4096;  // the most ranges a result is split into

// A range's held item bytes and records, in two allocations; the records' bytes, once encoded,
// follow the item bytes.
struct alignas(kCacheLine) RangeBuffer {
  std::unique_ptr<uint64_t[]> blocks[2];
  unsigned char* items = nullptr;
  size_t item_room = 0, items_used = 0;
  size_t index_used = 0;       // bytes of encoded records after the item bytes
  uint32_t* places = nullptr;  // of the encoded records: each one's place from the first one
  uint8_t* codes = nullptr;    // and its code byte
  HeldRecord* records = nullptr;
  size_t record_room = 0, records_used = 0;
};

struct alignas(kCacheLine) RangeState {
  RangeBuffer* buffer = nullptr;
  bool finished = false;
  bool placed = false;           // items_base is known
  bool ahead = false;            // its records are encoded before its turn to write
  bool encoded = false;          // they are
  bool carries = false;          // a record of it names the record the ranges before left
  bool carried_open = false;     // and the ranges before leave a member open (known when placed)
  uint64_t carried_at = 0;       // that record's place among the encoded ones
  int carried_width = 0;         // the width its distance was encoded in
  bool leaves_open = false;      // its last top-level member goes on in the next range
  Link open_tail;                // its last second-level record of that member
  uint64_t items_base = 0;       // the position of the range's first item byte
  uint64_t items_made = 0;       // item bytes made so far, written or held
  uint64_t records_written = 0;  // the number of the range's first held record
  std::vector<HeldTop> tops;     // top-level nodes not yet made
  int64_t cells = 0;
};

// Shared by the threads of one hand-over: the ranges' states and the right to write the streams.
class RangedResult {
 public:
  RangedResult(tcb* destination, size_t ranges)
      : items_end(destination->items->end),
        marker(std::isfinite(destination->missing_value) ? destination->missing_value : std::nan("")),
        d_(destination),
        ranges_(ranges),
        top_(destination) {}

  std::mutex mutex;
  std::condition_variable changed;
  size_t next_range = 0;         // the next range a thread takes
  size_t head = 0;               // the first range not wholly written
  size_t placing = 0;            // the first range whose items_base is not final
  uint64_t items_end = 0;        // where the item bytes of range `placing` begin
  bool placing_open = false;     // the ranges before `placing` leave a top-level member open
  bool writing = false;          // a thread writes to the streams
  std::deque<size_t> to_encode;  // placed ranges whose records wait to be encoded
  bool failed = false;
  std::exception_ptr error;  // the first failure of a thread
  std::vector<RangeBuffer*> free_buffers;
  // For the profile: seconds the threads waited for a buffer and for their turn to write, and
  // spent writing.
  bool profiled = false;
  double buffer_waits = 0, turn_waits = 0, writing_time = 0, encoding_time = 0;
  // Ranges that continue a member of the range before, that were encoded again, that wrote in pieces.
  int continuing = 0, encoded_again = 0, in_pieces = 0;
  // Cells beyond a double met by the threads, and the smallest of them (lock held).
  int64_t overflowed = 0;
  std::vector<int32_t> overflowed_key;
  // Totals that came to the missing marker (NaN when it is no number a sum may reach), and the
  // smallest of them (lock held).
  double marker;
  int64_t on_marker = 0;
  std::vector<int32_t> on_marker_key;

  tcb* destination() const { return d_; }
  RangeState& range(size_t r) { return ranges_[r]; }
  size_t ranges() const { return ranges_.size(); }

  // Writes what range r holds and makes its pending top-level nodes; links still naming a held record
  // of it then name the written record. Only the thread with the right to write calls it.
  void write(size_t r, std::vector<Link>* links, Link* extra);
  // Places the finished ranges that follow the placed ones (lock held).
  void place_finished();
  // Whether a thread has something to encode or write (lock held).
  bool has_work() const {
    return !to_encode.empty() || (!writing && head < ranges_.size() && writable(head));
  }
  // Encodes and writes while there is something to (lock held; released while working).
  void work(std::unique_lock<std::mutex>& lock);
  // The next range with a buffer of its own, encoding and writing while there is no free buffer
  // (that frees them); false when every range is taken or a thread failed.
  bool take_range(size_t* r);
  // Waits until range r is the head, then writes what it holds (see write).
  void wait_and_write(size_t r, std::vector<Link>* links, Link* extra);
  // The thread's failure ends the hand-over: the other threads stop at their next wait.
  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!error) error = e;
    failed = true;
    changed.notify_all();
  }

 private:
  // What a carried link names: the last second-level record of a member left open, or nothing.
  Link carried() const { return open_ ? Link{open_position_, kIOff, open_code_, false, false} : Link{}; }
  // After the last piece of range r is written: the member it leaves open, if any.
  void note_open(const RangeState& rs, std::pair<uint64_t, uint8_t> tail) {
    if (rs.cells == 0) return;  // an empty range passes on what the one before it left
    open_ = rs.leaves_open;
    std::tie(open_position_, open_code_) = tail;
  }
  bool writable(size_t r) const {
    const RangeState& rs = ranges_[r];
    return rs.finished && r < placing && (!rs.ahead || rs.encoded);
  }
  // Encodes range r's records behind its item bytes, at distances from its first record; a carried
  // link's distance is taken as carried_from plus the record's place.
  void encode(size_t r, uint64_t carried_from);
  // Appends range r's encoded bytes and makes its top-level nodes.
  void write_encoded(size_t r);

  // A record link's position and code byte; a held record of the batch being written has been
  // written already (records refer to earlier ones only).
  std::pair<uint64_t, uint8_t> place(const RangeState& rs, const Link& l) const {
    assert(!l.carried);
    if (!l.held) return {l.at, l.code};
    const HeldRecord& h = rs.buffer->records[l.at - rs.records_written];
    return {h.next.at, h.next.code};
  }

  tcb* d_;
  std::vector<RangeState> ranges_;
  SortedTopList top_;
  bool open_ = false;  // the ranges written so far leave a top-level member open
  uint64_t open_position_ = 0;
  uint8_t open_code_ = 0;
};

void RangedResult::encode(size_t r, uint64_t carried_from) {
  RangeState& rs = ranges_[r];
  RangeBuffer& b = *rs.buffer;
  const size_t n = b.records_used;
  // Behind the item bytes the records' bytes; at the block's end each record's place and code.
  unsigned char* out = b.items + b.items_used;
  uint32_t* places = reinterpret_cast<uint32_t*>(b.items + b.item_room - 4 * n);
  uint8_t* codes = reinterpret_cast<uint8_t*>(places) - n;
  b.places = places;
  b.codes = codes;
  uint64_t here = 0;  // from the range's first record
  for (size_t i = 0; i < n; ++i) {
    const HeldRecord& h = b.records[i];
    IndexRecordFields f;
    f.member = h.member;
    if (h.next.carried) {
      if (rs.carried_open) {
        f.next_kind = kIOff;
        f.next = carried_from + here;
        rs.carried_at = here;  // its distance and code are set when the range is written
        rs.carried_width = address_width(f.next);
      }
    } else if (h.next.kind) {
      f.next_kind = h.next.kind;
      f.next = here - places[h.next.at];
      f.next_code = codes[h.next.at];
    }
    f.child_kind = h.child.kind;
    if (h.child.kind == kTItem) {
      f.child = rs.items_base + h.child.at;
      f.child_code = h.child.code;
    } else {
      f.child = here - places[h.child.at];
      f.child_code = codes[h.child.at];
    }
    const int length = encode_record(f, out + here, &codes[i]);
    places[i] = uint32_t(here);
    here += uint64_t(length);
  }
  b.index_used = here;
}

void RangedResult::write_encoded(size_t r) {
  RangeState& rs = ranges_[r];
  RangeBuffer& b = *rs.buffer;
  assert(rs.items_base == d_->items->end && rs.records_written == 0);
  const uint64_t index_base = d_->index->end;
  if (rs.carried_open) {
    // The carried distance was a guess: set it, or encode again where its width differs.
    assert(open_);
    const uint64_t distance = index_base + rs.carried_at - open_position_;
    if (address_width(distance) != rs.carried_width) {
      encode(r, index_base - open_position_);
      ++encoded_again;
    }
    unsigned char* record = b.items + b.items_used + rs.carried_at;
    put_address(record + 1, distance, rs.carried_width);
    record[record_length(record[0]) - 3] = open_code_;  // the next record's code byte
  }
  if (b.items_used > 0) stream_append(d_, d_->items, b.items, b.items_used);
  if (b.index_used > 0) {
    stream_append(d_, d_->index, b.items + b.items_used, b.index_used);
    d_->index->run_start = index_base + b.places[b.records_used - 1];
  }
  for (const HeldTop& top : rs.tops) {
    if (top.child.kind == kTItem)
      top_.append(top.member, rs.items_base + top.child.at, top.child.kind, top.child.code);
    else
      top_.append(top.member, index_base + b.places[top.child.at], top.child.kind, b.codes[top.child.at]);
  }
  rs.tops.clear();
  if (rs.leaves_open)
    note_open(rs, {index_base + b.places[rs.open_tail.at], b.codes[rs.open_tail.at]});
  else
    note_open(rs, {});
  rs.records_written = b.records_used;
  b.records_used = 0;
  b.items_used = 0;
  b.index_used = 0;
}

void RangedResult::write(size_t r, std::vector<Link>* links, Link* extra) {
  RangeState& rs = ranges_[r];
  if (rs.encoded) {
    write_encoded(r);
    return;
  }
  RangeBuffer& b = *rs.buffer;
  if (!rs.placed) {  // a range that writes before it is finished: every range before it is written
    rs.items_base = d_->items->end;
    rs.placed = true;
    ++in_pieces;
  }
  if (b.items_used > 0) stream_append(d_, d_->items, b.items, b.items_used);
  b.items_used = 0;
  StreamBlock* s = d_->index;
  for (size_t i = 0; i < b.records_used; ++i) {
    HeldRecord& h = b.records[i];
    uint64_t here = s->end;
    IndexRecordFields f;
    f.member = h.member;
    if (h.next.carried) h.next = carried();
    f.next_kind = h.next.kind;
    if (h.next.kind) {
      auto [position, code] = place(rs, h.next);
      f.next = here - position;
      f.next_code = code;
    }
    f.child_kind = h.child.kind;
    if (h.child.kind == kTItem) {
      f.child = rs.items_base + h.child.at;
      f.child_code = h.child.code;
    } else {
      auto [position, code] = place(rs, h.child);
      f.child = here - position;
      f.child_code = code;
    }
    unsigned char bytes[kMaxRecordLength];
    uint8_t code;
    const int length = encode_record(f, bytes, &code);
    unsigned char* out = stream_reserve(d_, s, uint32_t(length));
    here = s->end;
    std::memcpy(out, bytes, size_t(length));
    stream_advance(d_, s, uint32_t(length));
    s->run_start = here;
    h.next.at = here;  // from now on the record's own place
    h.next.code = code;
  }
  for (const HeldTop& top : rs.tops) {
    if (top.child.kind == kTItem) {
      top_.append(top.member, rs.items_base + top.child.at, top.child.kind, top.child.code);
    } else {
      auto [position, code] = place(rs, top.child);
      top_.append(top.member, position, top.child.kind, code);
    }
  }
  rs.tops.clear();
  auto settle = [&](Link& l) {
    if (!l.held) return;
    auto [position, code] = place(rs, l);
    l = Link{position, kIOff, code, false};
  };
  if (links != nullptr)
    for (Link& l : *links) settle(l);
  if (extra != nullptr) settle(*extra);
  if (rs.finished) note_open(rs, rs.leaves_open ? place(rs, rs.open_tail) : std::pair<uint64_t, uint8_t>{});
  rs.records_written += b.records_used;
  b.records_used = 0;
}

void RangedResult::place_finished() {
  while (placing < ranges_.size() && ranges_[placing].finished) {
    RangeState& rs = ranges_[placing];
    if (!rs.placed) {
      rs.items_base = items_end;
      rs.placed = true;
      const RangeBuffer& b = *rs.buffer;
      rs.carried_open = rs.carries && placing_open;
      continuing += rs.carried_open ? 1 : 0;
      rs.ahead = b.records_used * size_t(kMaxRecordLength + 5) <= b.item_room - b.items_used;
      if (rs.ahead) to_encode.push_back(placing);
    }
    if (rs.cells > 0) placing_open = rs.leaves_open;
    items_end = rs.items_base + rs.items_made;
    ++placing;
  }
}

void RangedResult::work(std::unique_lock<std::mutex>& lock) {
  while (!failed) {
    if (!to_encode.empty()) {
      const size_t r = to_encode.front();
      to_encode.pop_front();
      lock.unlock();
      const double started = profiled ? wall_seconds() : 0;
      encode(r, g_carried_guess.load());
      lock.lock();
      if (profiled) encoding_time += wall_seconds() - started;
      ranges_[r].encoded = true;
      changed.notify_all();
      continue;
    }
    if (writing || head >= ranges_.size() || !writable(head)) return;
    writing = true;
    const size_t r = head;
    lock.unlock();
    const double started = profiled ? wall_seconds() : 0;
    try {
      write(r, nullptr, nullptr);
    } catch (...) {
      lock.lock();
      writing = false;
      throw;
    }
    lock.lock();
    if (profiled) writing_time += wall_seconds() - started;
    free_buffers.push_back(ranges_[r].buffer);
    ranges_[r].buffer = nullptr;
    ++head;
    writing = false;
    changed.notify_all();
  }
}

bool RangedResult::take_range(size_t* r) {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work(lock);
    if (failed || next_range >= ranges_.size()) return false;
    if (!free_buffers.empty()) break;
    const double asked = profiled ? wall_seconds() : 0;
    changed.wait(lock, [&] { return failed || !free_buffers.empty() || has_work(); });
    if (profiled) buffer_waits += wall_seconds() - asked;
  }
  *r = next_range++;
  ranges_[*r].buffer = free_buffers.back();
  free_buffers.pop_back();
  return true;
}

struct Stopped {};  // another thread failed: this one leaves its work

void RangedResult::wait_and_write(size_t r, std::vector<Link>* links, Link* extra) {
  const double asked = profiled ? wall_seconds() : 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return failed || (head == r && !writing); });
    if (failed) throw Stopped{};
    writing = true;
  }
  const double started = profiled ? wall_seconds() : 0;
  try {
    write(r, links, extra);
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex);
    writing = false;
    throw;
  }
  std::lock_guard<std::mutex> lock(mutex);
  writing = false;
  if (profiled) turn_waits += started - asked, writing_time += wall_seconds() - started;
}

// Encodes one range's cells, in key order, as SortedTrieWriter writes them.
class HeldTrieWriter {
 public:
  // follows: the first top-level member of the next range that has cells (-1: none).
  HeldTrieWriter(RangedResult& out, size_t r, int key_length, uint32_t buffer_size, int32_t follows)
      : out_(out),
        r_(r),
        rs_(out.range(r)),
        kl_(key_length),
        buffer_size_(buffer_size),
        follows_(follows),
        prefix_(size_t(key_length), 0),
        lists_(size_t(key_length)) {
    // The range's first second-level list may go on from the range before.
    if (kl_ >= 3) lists_[1] = Link{0, kIOff, 0, false, true};
  }

  void add(const int32_t* key, double value) {
    int differs = 0;
    if (started_) {
      differs = level_left(key, prefix_.data(), kl_);
      for (int l = kl_ - 2; l >= differs; --l) close_level(l);
    }
    started_ = true;
    for (int l = differs; l < kl_ - 1; ++l) prefix_[size_t(l)] = key[l];
    if (overflowed_value(value)) note_overflowed(key);
    if (value == out_.marker) note_on_marker(key);
    members_.push_back(key[kl_ - 1]);
    values_.push_back(value);
  }

  void finish() {
    if (!started_) return;
    for (int l = kl_ - 2; l >= 1; --l) close_level(l);
    if (kl_ >= 3 && prefix_[0] == follows_) {
      rs_.leaves_open = true;
      rs_.open_tail = lists_[1];
    } else {
      close_level(0);
    }
    started_ = false;
  }

 private:
  void note_overflowed(const int32_t* key) {
    std::lock_guard<std::mutex> lock(out_.mutex);
    out_.overflowed_key.resize(size_t(kl_));
    keep_overflowed(&out_.overflowed, out_.overflowed_key.data(), 1, key, size_t(kl_));
  }
  void note_on_marker(const int32_t* key) {
    std::lock_guard<std::mutex> lock(out_.mutex);
    out_.on_marker_key.resize(size_t(kl_));
    keep_overflowed(&out_.on_marker, out_.on_marker_key.data(), 1, key, size_t(kl_));
  }

  Link item_run() {
    const int count = int(members_.size());
    const size_t longest = run_length(count, 4, 4, 1);
    const bool narrow = longest <= buffer_size_;  // as write_item_run decides
    RangeBuffer* b = rs_.buffer;
    if (b->items_used + longest > b->item_room) out_.wait_and_write(r_, &lists_, nullptr);
    Link run;
    run.kind = kTItem;
    run.at = rs_.items_made;
    size_t length;
    if (b->items_used + longest <= b->item_room) {
      length =
          encode_run(members_.data(), values_.data(), count, 1, narrow, b->items + b->items_used, &run.code);
      b->items_used += length;
    } else {  // longer than a whole buffer: the range is the head and nothing of it is held
      std::vector<unsigned char> bytes(longest);
      length = encode_run(members_.data(), values_.data(), count, 1, narrow, bytes.data(), &run.code);
      tcb* d = out_.destination();
      stream_append(d, d->items, bytes.data(), length);
    }
    rs_.items_made += length;
    rs_.cells += count;
    members_.clear();
    values_.clear();
    return run;
  }

  void close_level(int level) {
    Link child;
    if (level == kl_ - 2) {
      child = item_run();
    } else {
      child = lists_[size_t(level + 1)];
      lists_[size_t(level + 1)] = Link{};
    }
    if (level == 0) {
      rs_.tops.push_back({child, prefix_[0]});
      return;
    }
    RangeBuffer* b = rs_.buffer;
    if (b->records_used == b->record_room) out_.wait_and_write(r_, &lists_, &child);
    const uint64_t number = rs_.records_written + b->records_used;
    if (lists_[size_t(level)].carried) rs_.carries = true;
    new (&b->records[b->records_used++]) HeldRecord{lists_[size_t(level)], child, prefix_[size_t(level)]};
    lists_[size_t(level)] = Link{number, kIOff, 0, true};
  }

  RangedResult& out_;
  size_t r_;
  RangeState& rs_;
  int kl_;
  uint32_t buffer_size_;
  int32_t follows_;
  bool started_ = false;
  std::vector<int32_t> prefix_;  // the key of the current last-level list
  std::vector<int32_t> members_;
  std::vector<double> values_;
  std::vector<Link> lists_;  // per level: the last record of the current list
};

}  // namespace

uint64_t engine_set_carried_distance_guess(uint64_t bytes) {
  return g_carried_guess.exchange(bytes);
}

bool Consolidation::load_in_parallel() {
  tcb* d = destination;
  // A buffer holds a range's item bytes in one allocation and its records in another, each a 32nd
  // of the budget, so that the ranges of a large result fit one buffer and are written whole; the
  // arena's idle blocks are freed first. Four buffers per thread let a thread go on to further
  // ranges while those it finished wait to be written; memory that runs out makes fewer of them.
  arena->free_idle();
  std::vector<RangeBuffer> buffers(4 * size_t(threads));
  const size_t words = std::max(arena->budget_words() / 32, arena->block_words());
  size_t made = 0;
  for (; made < buffers.size(); ++made) {
    RangeBuffer& b = buffers[made];
    b.blocks[0].reset(new (std::nothrow) uint64_t[words]);  // not zero-filled: written before use
    b.blocks[1].reset(new (std::nothrow) uint64_t[words]);
    if (b.blocks[0] == nullptr || b.blocks[1] == nullptr) {
      b.blocks[0].reset();
      b.blocks[1].reset();
      break;
    }
    b.items = reinterpret_cast<unsigned char*>(b.blocks[0].get());
    b.item_room = words * 8;
    b.records = reinterpret_cast<HeldRecord*>(b.blocks[1].get());
    b.record_room = words * 8 / sizeof(HeldRecord);
  }
  if (made == 0 || buffers[0].record_room == 0) return false;
  // The threads read the catalog while the result is written: its entries are opened first.
  stream_open_entry(d, d->items);
  stream_open_entry(d, d->index);
  // Ranges of at most as many cells as a buffer holds records (results have about one record per
  // two or three cells), so that ranges are rarely written in pieces.
  const int64_t range_cells = int64_t(buffers[0].record_room);
  const int64_t wanted = (input->cells() + range_cells - 1) / std::max<int64_t>(range_cells, 1);
  const int parts = int(std::clamp<int64_t>(wanted, 4 * int64_t(threads), kMaxResultRanges));
  const bool profiled = consolidation_profile() != nullptr;
  const double split_from = profiled ? thread_cpu_seconds() : 0;
  auto readers = input->split(parts, key_length >= 3 ? 2 : 1, {}, threads);
  // Each range's successor's first top-level member: whether the range leaves its last one open.
  std::vector<int32_t> follows(readers.size(), -1);
  {
    std::vector<int32_t> first(static_cast<size_t>(key_length), 0);
    int32_t next = -1;
    for (size_t r = readers.size(); r-- > 0;) {
      follows[r] = next;
      if (readers[r]->first_key(first.data())) next = first[0];
    }
  }
  const double split_cpu = profiled ? thread_cpu_seconds() - split_from : 0;
  RangedResult out(d, readers.size());
  for (size_t i = 0; i < made; ++i) out.free_buffers.push_back(&buffers[i]);
  const size_t slots = std::min<size_t>({size_t(threads), made, readers.size()});
  out.profiled = profiled;
  if (profiled) lane_times.begin(slots);
  const uint32_t buffer_size = d->items->buffer_size;
  run_parallel(slots, [&](size_t slot) {
    if (profiled) lane_times.start_thread(slot);
    try {
      std::vector<int32_t> cell(static_cast<size_t>(key_length), 0);
      // A signal stops every thread at its next range or within a few thousand cells; the calling
      // thread says so once the threads have ended.
      const auto stop = [&] {
        out.fail(std::exception_ptr());
        throw Stopped{};
      };
      for (size_t r; out.take_range(&r);) {
        if (host_interrupted()) stop();
        HeldTrieWriter writer(out, r, key_length, buffer_size, follows[r]);
        double v;
        for (int64_t n = 1; readers[r]->next(cell.data(), &v); ++n) {
          writer.add(cell.data(), v);
          if (n % kCellsPerInterruptCheck == 0 && host_interrupted()) stop();
        }
        writer.finish();
        readers[r].reset();
        input->reader_done(r);
        std::lock_guard<std::mutex> lock(out.mutex);
        out.range(r).finished = true;
        out.place_finished();
        out.changed.notify_all();
      }
    } catch (const Stopped&) {
    } catch (...) {
      out.fail(std::current_exception());
    }
    if (profiled) lane_times.end_thread(slot);
  });
  if (out.error) std::rethrow_exception(out.error);
  if (out.failed) {  // only a signal fails the threads without an error
    interrupted = true;
    return true;
  }
  for (size_t r = 0; r < out.ranges(); ++r) cells_made += out.range(r).cells;
  note_overflowed_cells(d, out.overflowed, out.overflowed_key.data());
  note_marker_cells(d, out.on_marker, out.on_marker_key.data());
  if (profiled) {
    char text[360];
    std::snprintf(text, sizeof text,
                  "split on the calling thread %.3f s, ranges %zu (continuing a member %d, encoded again %d, "
                  "written in pieces %d), buffers %zu, "
                  "waiting for a buffer %.3f s, for the turn to write %.3f s, encoding records ahead %.3f s, "
                  "writing %.3f s, ",
                  split_cpu, out.ranges(), out.continuing, out.encoded_again, out.in_pieces, made,
                  out.buffer_waits, out.turn_waits, out.encoding_time, out.writing_time);
    hand_over_profile = text;
  }
  return true;
}

}  // namespace voq::engine

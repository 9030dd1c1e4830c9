// The result of a consolidation written by many threads, byte for byte as one thread writes it in key
// order (SortedTrieWriter).
//
// The last pass's cells are split into key ranges that hold whole top-level subtrees, so that no list
// of the trie crosses from one range into the next. The threads take the ranges in key order; each
// merges its range's runs and encodes the range's subtrees into a buffer of its own: the item runs as
// their bytes, which do not depend on where they land, and the index records as their fields, held
// until the range's place in the streams is known, since a record names the absolute position of its
// item run and that position's width shapes the record. The ranges are written to the streams in key
// order: the thread that finishes the first unwritten range writes it and every finished range after
// it. A range whose buffer is full waits until it is the first unwritten one and then writes what it
// holds. The buffers are arena blocks that the passes left free; without any the calling thread
// writes the result alone.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "consolidation_internal.h"

namespace voq::engine {

namespace {

// Where a record points: a record of its range not yet written (held), a written record, or an item
// run of the range.
struct Link {
  uint64_t at = 0;   // held: the record's number in its range; written: its position; item run: its
                     // offset from the range's first item byte
  uint8_t kind = 0;  // 0 none, kTItem an item run, kIOff a record
  uint8_t code = 0;  // the code byte (known for item runs and written records)
  bool held = false;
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

// A range's held item bytes and records, in two arena blocks.
struct RangeBuffer {
  uint64_t* blocks[2] = {nullptr, nullptr};
  unsigned char* items = nullptr;
  size_t item_room = 0, items_used = 0;
  HeldRecord* records = nullptr;
  size_t record_room = 0, records_used = 0;
};

struct RangeState {
  RangeBuffer* buffer = nullptr;
  bool finished = false;
  bool placed = false;           // writing has begun: items_base is known
  uint64_t items_base = 0;       // the position of the range's first item byte
  uint64_t items_made = 0;       // item bytes made so far, written or held
  uint64_t records_written = 0;  // the number of the range's first held record
  std::vector<HeldTop> tops;     // top-level nodes not yet made
  int64_t cells = 0;
};

// Shared by the threads of one hand-over: the ranges' states and the right to write the streams.
class RangedResult {
 public:
  RangedResult(tcb* destination, size_t ranges) : d_(destination), ranges_(ranges) {
    for (TrieNode* n = trie_root(d_); n != nullptr; n = n->next) tail_ = n;
  }

  std::mutex mutex;
  std::condition_variable changed;
  size_t next_range = 0;  // the next range a thread takes
  size_t head = 0;        // the first range not wholly written
  bool writing = false;   // a thread writes to the streams
  bool failed = false;
  std::exception_ptr error;  // the first failure of a thread
  std::vector<RangeBuffer*> free_buffers;
  // For the profile: seconds the threads waited for a buffer and for their turn to write, and
  // spent writing.
  bool profiled = false;
  double buffer_waits = 0, turn_waits = 0, writing_time = 0;

  tcb* destination() const { return d_; }
  RangeState& range(size_t r) { return ranges_[r]; }
  size_t ranges() const { return ranges_.size(); }

  // Writes what range r holds and makes its pending top-level nodes; links still naming a held record
  // of it then name the written record. Only the thread with the right to write calls it.
  void write(size_t r, std::vector<Link>* links, Link* extra);
  // Writes every finished range at the head, one after the other (lock held; released while writing).
  void drain(std::unique_lock<std::mutex>& lock);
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
  // A record link's position and code byte; a held record of the batch being written has been
  // written already (records refer to earlier ones only).
  std::pair<uint64_t, uint8_t> place(const RangeState& rs, const Link& l) const {
    if (!l.held) return {l.at, l.code};
    const HeldRecord& h = rs.buffer->records[l.at - rs.records_written];
    return {h.next.at, h.next.code};
  }

  tcb* d_;
  std::vector<RangeState> ranges_;
  TrieNode* tail_ = nullptr;  // the last node of the top-level list
};

void RangedResult::write(size_t r, std::vector<Link>* links, Link* extra) {
  RangeState& rs = ranges_[r];
  RangeBuffer& b = *rs.buffer;
  if (!rs.placed) {
    rs.items_base = d_->items->end;
    rs.placed = true;
  }
  if (b.items_used > 0) stream_append(d_, d_->items, b.items, b.items_used);
  b.items_used = 0;
  StreamBlock* s = d_->index;
  for (size_t i = 0; i < b.records_used; ++i) {
    HeldRecord& h = b.records[i];
    uint64_t here = s->end;
    IndexRecordFields f;
    f.member = h.member;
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
  for (HeldTop& top : rs.tops) {
    uint64_t position;
    uint8_t code;
    if (top.child.kind == kTItem) {
      position = rs.items_base + top.child.at;
      code = top.child.code;
    } else {
      std::tie(position, code) = place(rs, top.child);
    }
    TrieNode* n = pool_new_node(d_, top.member, 0, kIOff);
    OffsetRecord* record = pool_new_offset(d_);
    record->set_child(position);
    record->child_kind = top.child.kind;
    record->child_code = code;
    n->payload = record;
    if (tail_ != nullptr)
      tail_->next = n;
    else
      trie_root(d_) = n;
    tail_ = n;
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
  rs.records_written += b.records_used;
  b.records_used = 0;
}

void RangedResult::drain(std::unique_lock<std::mutex>& lock) {
  while (!failed && !writing && head < ranges_.size() && ranges_[head].finished) {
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
  changed.notify_all();  // the new head's thread may be waiting to write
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
  HeldTrieWriter(RangedResult& out, size_t r, int key_length, uint32_t buffer_size)
      : out_(out),
        r_(r),
        rs_(out.range(r)),
        kl_(key_length),
        buffer_size_(buffer_size),
        prefix_(size_t(key_length), 0),
        lists_(size_t(key_length)) {}

  void add(const int32_t* key, double value) {
    int differs = started_ ? kl_ - 1 : 0;
    if (started_) {
      for (int l = 0; l < kl_ - 1; ++l)
        if (key[l] != prefix_[size_t(l)]) {
          differs = l;
          break;
        }
      for (int l = kl_ - 2; l >= differs; --l) close_level(l);
    }
    started_ = true;
    for (int l = differs; l < kl_ - 1; ++l) prefix_[size_t(l)] = key[l];
    members_.push_back(key[kl_ - 1]);
    values_.push_back(value);
  }

  void finish() {
    if (!started_) return;
    for (int l = kl_ - 2; l >= 0; --l) close_level(l);
    started_ = false;
  }

 private:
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
    new (&b->records[b->records_used++]) HeldRecord{lists_[size_t(level)], child, prefix_[size_t(level)]};
    lists_[size_t(level)] = Link{number, kIOff, 0, true};
  }

  RangedResult& out_;
  size_t r_;
  RangeState& rs_;
  int kl_;
  uint32_t buffer_size_;
  bool started_ = false;
  std::vector<int32_t> prefix_;  // the key of the current last-level list
  std::vector<int32_t> members_;
  std::vector<double> values_;
  std::vector<Link> lists_;  // per level: the last record of the current list
};

}  // namespace

bool Consolidation::load_in_parallel() {
  tcb* d = destination;
  // Two arena blocks per buffer, from those the passes left free; two buffers per thread let a
  // thread go on to its next range while its last one waits to be written.
  std::vector<RangeBuffer> buffers(2 * size_t(threads));
  size_t made = 0;
  for (; made < buffers.size(); ++made) {
    RangeBuffer& b = buffers[made];
    b.blocks[0] = arena->take_free();
    b.blocks[1] = b.blocks[0] != nullptr ? arena->take_free() : nullptr;
    if (b.blocks[1] == nullptr) {
      arena->give(b.blocks[0]);
      break;
    }
    const size_t bytes = arena->block_words() * 8;
    b.items = reinterpret_cast<unsigned char*>(b.blocks[0]);
    b.item_room = bytes;
    b.records = reinterpret_cast<HeldRecord*>(b.blocks[1]);
    b.record_room = bytes / sizeof(HeldRecord);
  }
  auto give_back = [&] {
    for (size_t i = 0; i < made; ++i) {
      arena->give(buffers[i].blocks[0]);
      arena->give(buffers[i].blocks[1]);
    }
  };
  if (made == 0 || buffers[0].record_room == 0) {
    give_back();
    return false;
  }
  sibling_index_forget(d);
  stream_ensure_buffer(d, d->items);
  stream_ensure_buffer(d, d->index);
  // The threads read the catalog while the result is written: its entries are opened first.
  stream_open_entry(d, d->items);
  stream_open_entry(d, d->index);
  auto readers = input->split(std::min(4 * threads, 64), true);
  RangedResult out(d, readers.size());
  for (size_t i = 0; i < made; ++i) out.free_buffers.push_back(&buffers[i]);
  const size_t slots = std::min<size_t>({size_t(threads), made, readers.size()});
  const bool profiled = consolidation_profile() != nullptr;
  out.profiled = profiled;
  if (profiled) lane_times.begin(slots);
  const uint32_t buffer_size = d->items->buffer_size;
  run_parallel(slots, [&](size_t slot) {
    try {
      std::vector<int32_t> cell(static_cast<size_t>(key_length), 0);
      for (;;) {
        size_t r;
        {
          const double asked = profiled ? wall_seconds() : 0;
          std::unique_lock<std::mutex> lock(out.mutex);
          out.changed.wait(lock, [&] {
            return out.failed || out.next_range >= out.ranges() || !out.free_buffers.empty();
          });
          if (profiled) out.buffer_waits += wall_seconds() - asked;
          if (out.failed || out.next_range >= out.ranges()) break;
          r = out.next_range++;
          out.range(r).buffer = out.free_buffers.back();
          out.free_buffers.pop_back();
        }
        HeldTrieWriter writer(out, r, key_length, buffer_size);
        double v;
        while (readers[r]->next(cell.data(), &v)) writer.add(cell.data(), v);
        writer.finish();
        readers[r].reset();
        std::unique_lock<std::mutex> lock(out.mutex);
        out.range(r).finished = true;
        out.drain(lock);
      }
    } catch (const Stopped&) {
    } catch (...) {
      out.fail(std::current_exception());
    }
    if (profiled) lane_times.end_thread(slot);
  });
  give_back();
  if (out.error) std::rethrow_exception(out.error);
  for (size_t r = 0; r < out.ranges(); ++r) cells_made += out.range(r).cells;
  if (profiled) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "ranges %zu, buffers %zu, waiting for a buffer %.3f s, for the turn to write %.3f s, "
                  "writing %.3f s, ",
                  out.ranges(), made, out.buffer_waits, out.turn_waits, out.writing_time);
    hand_over_profile = text;
  }
  return true;
}

}  // namespace voq::engine

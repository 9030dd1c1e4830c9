// The cells a consolidation pass produces, on their way to the next pass.
//
// A pass adds (key, value) contributions through one or more lanes, one lane per worker thread. A
// lane collects its contributions in a block of bounded size; a full block is sorted by key (equal
// keys keep the order they came in), equal keys are summed, and the result is kept as a run: in
// memory while the arena's budget lasts, else appended to a temporary catalog entry. Reading merges
// the runs in ascending key order and sums equal keys again, ties going to the earlier run, so the
// next pass sees every cell once, in key order.
//
// The runs are ordered lane by lane, and summing goes block by block, then run by run in that
// order: the sums depend on which contributions each lane gets and on the block size, never on
// which thread ran a lane or when. A pass that gives its lanes the same input key ranges whatever
// the number of threads therefore makes bit-identical cells with one thread or many.
//
// Keys are packed into 64-bit words: each key position takes the bits its member count needs, the
// first position in the highest bits, so comparing the words compares the keys. One word (the
// common case) is sorted by a radix sort; longer keys by a comparison sort.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cache_line.h"
#include "voqtrie/engine.h"

namespace voq::engine {

// Clocks of the consolidation's profile (consolidate.cpp).
double wall_seconds();         // a steady clock
double thread_cpu_seconds();   // CPU time of the calling thread
double process_cpu_seconds();  // CPU time of every thread of the process

// Memory shared by the runs of one consolidation: blocks of one size, kept across its passes and
// never zero-filled, and the lock that serialises the catalog calls of its worker threads.
class RunArena {
 public:
  // budget_bytes: the memory the runs may hold (a block is a 64th of it).
  explicit RunArena(size_t budget_bytes);
  RunArena(const RunArena&) = delete;
  RunArena& operator=(const RunArena&) = delete;
  ~RunArena();

  size_t block_words() const { return block_words_; }
  size_t budget_words() const { return budget_words_; }
  // Blocks that runs may keep in memory at once: three quarters of the budget.
  size_t spare_blocks() const { return spare_limit_; }
  // A block to collect or sort in: always given (the collecting blocks come on top of the budget).
  uint64_t* take();
  void give(uint64_t* block);
  // A block to keep a run in, or null when the runs hold their share of the budget; given back
  // with give_spare.
  uint64_t* take_spare();
  void give_spare(uint64_t* block);
  // Makes at least `blocks` blocks at once, so that what a pass of many threads holds does not
  // depend on their timing. Running out of memory throws HostOutOfMemory, here as in take.
  void reserve(size_t blocks);
  // Frees the blocks nobody holds: after the last pass, before the hand-over makes its buffers.
  void free_idle();

  // Closes a catalog entry of runs that nobody reads any more. Closing a large file frees its
  // blocks and waits for what is being written back of it, which can take a good part of a second:
  // with background release on, a thread of the arena closes the entries while the work goes on,
  // and the arena's end waits for it.
  void release(CatalogEntry* entry);
  void release_in_background(bool on) {
    std::lock_guard<std::mutex> lock(release_mutex_);
    background_ = on;
  }

  std::mutex io;  // held around opening entries and around the messages of worker threads
  // Held around a read of an entry (its seek and read) when the swap I/O cannot read at a position;
  // the reads of different entries may run side by side, as the lanes' writes do.
  std::mutex& read_lock(const CatalogEntry* entry) {
    return read_locks_[(reinterpret_cast<uintptr_t>(entry) >> 4) % kReadLocks];
  }

  // For the profile: the wall time the readers waited for their entry's read lock.
  bool profiled = false;
  void add_read_wait(double seconds) { read_wait_ns_ += int64_t(seconds * 1e9); }
  double take_read_wait() { return double(read_wait_ns_.exchange(0)) * 1e-9; }

 private:
  uint64_t* grow();       // a new block; mutex_ held
  void close_released();  // the releasing thread

  std::mutex mutex_;
  size_t budget_words_;
  size_t block_words_;
  size_t spare_limit_;
  size_t spares_ = 0;
  std::vector<uint64_t*> all_, free_;
  std::atomic<int64_t> read_wait_ns_{0};
  static constexpr size_t kReadLocks = 61;
  std::mutex read_locks_[kReadLocks];
  // Entries waiting to be closed by the releasing thread.
  bool background_ = false;
  std::mutex release_mutex_;
  std::condition_variable released_;
  std::vector<CatalogEntry*> to_close_;
  bool closing_done_ = false;
  std::thread closer_;
};

class CellRuns {
 public:
  struct Run {
    const uint64_t* records = nullptr;  // in memory (an arena block), or else
    CatalogEntry* entry = nullptr;      // on this catalog entry
    uint64_t offset = 0;                // at this position
    uint64_t count = 0;
    std::vector<uint64_t> fences;  // key words of every kFenceRecords-th record of a catalog run
    std::vector<uint64_t> last;    // and of its last record
  };
  class Lane;
  class Reader;

  // counts: the member count of every key position (members are 0 to count-1); lanes: the writers
  // of this pass. owner is the handle whose error jump reports a failed catalog read or write.
  // Without sum_blocks a block is only sorted: every contribution reaches the reading, which then
  // sums each key's contributions in the order they were added, whatever the number of runs.
  CellRuns(tcb* owner, const std::vector<int32_t>& counts, RunArena& arena, int lanes = 1,
           bool sum_blocks = true);
  ~CellRuns();
  CellRuns(const CellRuns&) = delete;
  CellRuns& operator=(const CellRuns&) = delete;

  int lanes() const { return int(lanes_.size()); }
  Lane& lane(int i) { return *lanes_[size_t(i)]; }
  // Adds a contribution through lane 0; false (and nothing added) when a member lies outside its
  // position's count.
  bool add(const int32_t* key, double value);

  // Opens every lane's catalog entry now: lanes that add on several threads at once must not open
  // entries while others write theirs.
  void open_entries();
  // Sorts the full blocks of the lanes on up to `threads` threads of their own while the adding goes
  // on, rather than on the adding thread: at most `threads` blocks wait or are sorted at once (each
  // with its sort's second block), and an add that fills a block waits while that many are. Whether
  // a block's run stays in memory is settled as it is handed over, in block order, and the runs
  // keep that order: the reading gives what it gives without. A sort's failure (memory, a write of
  // the catalog) is raised again on the adding thread by the next add that fills a block, or by
  // end_lane and finish. For lanes added through one thread at a time (the batch's one lane).
  void sort_in_background(int threads);
  // Ends the adding through lane i: its last block becomes a run and its memory goes back.
  void end_lane(int i);
  // Ends the adding: every lane's last block becomes a run. next() and split() then read the cells.
  void finish();
  // The next cell in ascending key order with the sum of its contributions; false at the end.
  bool next(int32_t* key, double* value);
  // Up to `parts` readers over disjoint ascending key ranges that together cover every cell. With
  // whole > 0, a range holds every cell of the combinations of the first `whole` positions' members
  // that it has. A reader reads nothing and holds no window before its first cell is asked for, so
  // that the threads that take the ranges fill their windows side by side. With weigh, the ranges
  // hold about equal sums of weigh(key) over their cells rather than equal numbers of cells (the
  // weight of a key is what the work on its cell costs); the ranges follow from the runs alone.
  // `threads` find where the ranges begin in the runs.
  std::vector<std::unique_ptr<Reader>> split(int parts, int whole = 0,
                                             const std::function<double(const int32_t*)>& weigh = {},
                                             int threads = 1);
  // Says that split's reader r has read its last cell (from any thread): a catalog entry that only
  // it and the readers before it read, all done, goes to the arena's release.
  void reader_done(size_t r);
  void unpack(const uint64_t* words, int32_t* key) const {
    for (const Field& f : fields_) key[f.position] = int32_t((words[f.word] >> f.shift) & f.mask);
  }
  size_t key_words() const { return words_; }

  // Cells in the runs so far (distinct within each run; exact when there is one run).
  int64_t cells() const { return cells_; }
  // Runs written to the catalog so far.
  int64_t runs_written() const { return written_; }
  // Full blocks handed to the sorter's threads so far.
  int64_t handed() const { return handed_count_; }
  // Reads of run records back from the catalog so far.
  int64_t reads() const { return reads_; }
  // Called after a full block went to the catalog as a run, with the lane and the run's cell count
  // (from the lane's thread, with the arena's io lock held).
  void on_run_written(std::function<void(int, int64_t)> observer) { observer_ = std::move(observer); }

 private:
  struct Field {
    int position;
    uint32_t limit;  // the member count
    size_t word;
    int shift;
    uint64_t mask;
  };
  friend class Lane;
  friend class Reader;
  class Sorter;

  bool less(const uint64_t* a, const uint64_t* b) const {
    for (size_t w = 0; w < words_; ++w)
      if (a[w] != b[w]) return a[w] < b[w];
    return false;
  }
  bool same(const uint64_t* a, const uint64_t* b) const {
    for (size_t w = 0; w < words_; ++w)
      if (a[w] != b[w]) return false;
    return true;
  }
  double value_of(const uint64_t* r) const {
    double v;
    std::memcpy(&v, &r[words_], sizeof v);
    return v;
  }
  // Opens lane i's catalog entry unless it is open.
  void open_entry(int i);
  // Writes n records to the end of lane i's catalog entry; returns their position. Lanes write
  // their own entries at once; a failure is reported under the io lock.
  uint64_t write(int i, const uint64_t* records, size_t n);
  // Reads n records of a run's entry at `offset`: at that position, or else by a seek and a read
  // under the entry's read lock (readers share entries).
  void read(CatalogEntry* entry, uint64_t offset, uint64_t* to, size_t n);
  // The index of the first record of run r whose key is not below `key`.
  uint64_t lower_bound(const Run& r, const uint64_t* key);
  // Sorts the n records at *block by key (equal keys keep their order), in a second block of the
  // arena taken for the sort; the sorted records end at *block, which may be that second block (the
  // other goes back). Sums equal keys unless the blocks are only sorted; returns the records left.
  size_t sort_block(uint64_t** block, size_t n);
  void radix_sort(uint64_t** block, uint64_t** scratch, size_t n) const;
  // Writes the n sorted records at `block` to lane i's catalog entry as a run.
  Run spill(int i, const uint64_t* block, size_t n);

  tcb* owner_;
  RunArena& arena_;
  std::vector<Field> fields_;
  size_t words_ = 1;   // key words per record
  size_t stride_ = 2;  // 64-bit slots per record (key words and the value)
  int key_bits_ = 0;   // bits used in the first word (one-word keys)
  bool sum_blocks_ = true;
  size_t capacity_;  // records a block holds
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::vector<Run> runs_;               // after finish: every lane's runs, lane by lane
  std::vector<uint64_t*> blocks_;       // arena blocks holding runs, given back at the end
  std::vector<CatalogEntry*> entries_;  // per lane, opened at its first run on the catalog
  std::vector<uint64_t> entry_ends_;
  int64_t cells_ = 0;
  std::atomic<int64_t> written_{0};
  std::atomic<int64_t> reads_{0};
  std::function<void(int, int64_t)> observer_;
  std::unique_ptr<Sorter> sorter_;  // with sort_in_background
  std::mutex spill_mutex_;          // held around a spill by the sorter's threads
  int64_t handed_count_ = 0;
  bool reading_ = false;
  std::unique_ptr<Reader> whole_;  // next()'s reader
  // After split: per entry, the readers up to which it is read (1 + the last that reads it, 0 none);
  // which readers are done, and how many from the first are.
  std::mutex done_mutex_;
  std::vector<size_t> read_until_;
  std::vector<char> done_;
  size_t done_prefix_ = 0;
};

// One writer of a pass: collects contributions and turns full blocks into runs. Lanes written on
// different threads at once keep their counters on lines of their own.
class alignas(kCacheLine) CellRuns::Lane {
 public:
  Lane(CellRuns& runs, int index) : r_(runs), index_(index) {}
  ~Lane();
  bool add(const int32_t* key, double value) {
    for (const Field& f : r_.fields_)
      if (uint32_t(key[f.position]) >= f.limit) return false;
    if (filled_ == room_) make_room();
    uint64_t* rec = &buffer_[filled_ * r_.stride_];
    for (size_t w = 0; w < r_.words_; ++w) rec[w] = 0;
    for (const Field& f : r_.fields_) rec[f.word] |= uint64_t(uint32_t(key[f.position])) << f.shift;
    std::memcpy(&rec[r_.words_], &value, sizeof value);
    ++filled_;
    return true;
  }

 private:
  friend class CellRuns;
  friend class CellRuns::Sorter;
  // A full block handed to the sorter's threads, in block order; its run once sorted.
  struct Handed {
    uint64_t* block = nullptr;  // held until the run is made (then a kept run's block)
    size_t count = 0;
    bool keep = false;  // the run stays in memory, counted as a spare block from the hand-over
    Run run;
  };
  // The full block becomes a run.
  void make_room();
  void end_run(bool last);
  // Hands the full block to the sorter and takes a block to fill next.
  void hand_over();
  // On a sorter's thread: the handed block's run.
  void make_run(Handed& h);
  // Waits for the handed blocks and appends their runs in order; with `raise`, raises a sort's
  // failure again (else the blocks go back to the arena).
  void take_handed(bool raise);

  CellRuns& r_;
  int index_;
  uint64_t* buffer_ = nullptr;
  std::deque<Handed> handed_;  // blocks with the sorter, in block order
  bool ended_ = false;
  size_t filled_ = 0;
  size_t room_ = 0;  // records the buffer holds (0 before the first is taken)
  std::vector<Run> runs_;
  std::vector<uint64_t*> kept_;  // blocks of its runs in memory
  int64_t cells_ = 0;
};

// Merges the runs, or the part of each run within a key range, in ascending key order. Readers run
// on different threads at once: what one writes cell by cell lies on cache lines of its own.
class alignas(kCacheLine) CellRuns::Reader {
 public:
  // The next cell, its key packed (key_words() words) and its summed value; false at the end.
  bool next_packed(uint64_t* words, double* value);
  // The key of the first cell, false when there is none; reads a record of each run on the catalog
  // rather than a window, and only before the first cell is asked for.
  bool first_key(int32_t* key);
  bool next(int32_t* key, double* value) {
    if (!next_packed(current_.data(), value)) return false;
    r_.unpack(current_.data(), key);
    return true;
  }

 private:
  friend class CellRuns;
  struct Cursor {
    const uint64_t* at = nullptr;        // current record
    const uint64_t* end = nullptr;       // end of the records in memory
    CatalogEntry* entry = nullptr;       // the run's entry, for a run on the catalog
    uint64_t next_offset = 0;            // its position of the records not yet read
    uint64_t left = 0;                   // records not yet read from the catalog
    std::unique_ptr<uint64_t[]> window;  // read buffer of a run on the catalog (not zero-filled)
    size_t window_records = 0;
  };
  Reader(CellRuns& runs, size_t window_records);
  // Adds the records [from, to) of run r (runs added in order).
  void add(const Run& r, uint64_t from, uint64_t to);
  // Fills the windows and orders the cursors: at the first cell asked for.
  void start();
  void refill(Cursor& c);
  // A heap entry: a cursor and the first key word of its record, so that most comparisons read the
  // heap alone rather than a record in each of two windows.
  struct Top {
    uint64_t first;
    size_t cursor;
  };
  bool heap_less(const Top& a, const Top& b) const {
    if (a.first != b.first) return a.first < b.first;
    if (r_.words_ > 1) {
      const uint64_t* x = cursors_[a.cursor].at;
      const uint64_t* y = cursors_[b.cursor].at;
      for (size_t w = 1; w < r_.words_; ++w)
        if (x[w] != y[w]) return x[w] < y[w];
    }
    return a.cursor < b.cursor;  // ties go to the earlier run
  }
  void sift_down(size_t i);

  CellRuns& r_;
  size_t window_;
  LineVector<Cursor> cursors_;
  LineVector<Top> heap_;  // smallest key first
  LineVector<uint64_t> current_;
  bool started_ = false;
};

}  // namespace voq::engine

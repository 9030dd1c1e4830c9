/*
 * Collects (key, value) records lane by lane in arena blocks, turns full blocks into sorted runs,
 * and merges the runs when they are read. An add that finds its block full goes through make_room,
 * which makes the run on the spot (end_run) or passes the block to the sorter (hand_over,
 * make_run, later take_handed). A run stays in memory if the arena grants a spare block, else
 * spill appends it to its lane's catalog entry. finish moves the lanes' runs and blocks into the
 * CellRuns in lane order and drops the lanes, so adding must be over before next reads.
 */
#include "cell_runs.h"

#include <algorithm>
#include <bit>

#include "cell_runs_internal.h"
#include "engine_internal.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"

namespace voq::engine {

// ---------------------------------------------------------------------------------------------
// CellRuns

CellRuns::CellRuns(tcb* owner, const std::vector<int32_t>& counts, RunArena& arena, int lanes,
                   bool sum_blocks)
    : owner_(owner), arena_(arena), sum_blocks_(sum_blocks) {
  size_t word = 0;
  int used = 0;
  for (size_t p = 0; p < counts.size(); ++p) {
    // Counts {1000, 5} take 10 and 3 bits, as the largest members are 999 and 4: shifts 54 and 51,
    // 13 key bits, one word, stride 2. A count of 1 still gets a bit; so does a count of 0, but
    // its limit of 0 makes add refuse every member.
    int bits = std::max(1, int(std::bit_width(uint32_t(std::max(counts[p], 1) - 1))));
    // A field does not straddle two words: of three 31-bit fields, two share the first word and
    // the third opens the second.
    if (used + bits > 64) {
      ++word;
      used = 0;
    }
    used += bits;
    fields_.push_back({int(p), uint32_t(std::max(counts[p], 0)), word, 64 - used, (uint64_t(1) << bits) - 1});
  }
  words_ = word + 1;
  stride_ = words_ + 1;
  key_bits_ = words_ == 1 ? used : 64;
  capacity_ = std::max<size_t>(arena.block_words() / stride_, 1);
  for (int i = 0; i < std::max(lanes, 1); ++i) lanes_.push_back(std::make_unique<Lane>(*this, i));
  entries_.assign(lanes_.size(), nullptr);
  entry_ends_.assign(lanes_.size(), 0);
}

CellRuns::~CellRuns() {
  // The reader's cursors point into the blocks, and the sorter may still be writing to the
  // entries, so both are finished with before blocks and entries go back.
  whole_.reset();
  lanes_.clear();  // each waits for the blocks it handed to the sorter
  for (uint64_t* b : blocks_) arena_.give_spare(b);
  for (CatalogEntry* entry : entries_) arena_.release(entry);
}

bool CellRuns::add(const int32_t* key, double value) {
  return lanes_[0]->add(key, value);
}

void CellRuns::open_entry(int i) {
  if (entries_[size_t(i)] != nullptr) return;
  std::lock_guard<std::mutex> lock(arena_.io);
  CatalogEntry* entry = nullptr;
  if (swap_io().open_temp(&entry) != 0 || entry == nullptr) {
    ypslog_as(MessageSeverity::kError, "Unable to create swapfile \n");
    engine_jump(owner_, kJumpWrite);
  }
  entries_[size_t(i)] = entry;
}

void CellRuns::open_entries() {
  for (size_t i = 0; i < entries_.size(); ++i) open_entry(int(i));
}

void CellRuns::sort_in_background(int threads) {
  if (threads >= 1 && sorter_ == nullptr) sorter_ = std::make_unique<Sorter>(size_t(threads));
}

uint64_t CellRuns::write(int i, const uint64_t* records, size_t n) {
  open_entry(i);
  const SwapIo& io = swap_io();
  const size_t bytes = n * stride_ * 8;
  CatalogEntry* entry = entries_[size_t(i)];
  uint64_t& end = entry_ends_[size_t(i)];
  if (io.pntd(entry, double(end)) != 0 || io.write(entry, records, bytes) != 0) {
    std::lock_guard<std::mutex> lock(arena_.io);
    ypslog_as(MessageSeverity::kError, "xcwrite error\n");
    engine_jump(owner_, kJumpWrite);
  }
  // The end moves on after a successful write, and the old end becomes the run's offset: 1000
  // records of stride 2 advance it by 16000 bytes.
  uint64_t at = end;
  end += bytes;
  ++written_;
  return at;
}

void CellRuns::read(CatalogEntry* entry, uint64_t offset, uint64_t* to, size_t n) {
  const SwapIo& io = swap_io();
  bool failed;
  if (io.read_at != nullptr) {
    failed = io.read_at(entry, to, n * stride_ * 8, offset) != 0;  // readers of one entry need no lock
  } else {
    const double asked = arena_.profiled ? wall_seconds() : 0;
    std::lock_guard<std::mutex> lock(arena_.read_lock(entry));
    if (arena_.profiled) arena_.add_read_wait(wall_seconds() - asked);
    failed = io.pntd(entry, double(offset)) != 0 || io.read(entry, to, n * stride_ * 8) != 0;
  }
  if (failed) {
    std::lock_guard<std::mutex> lock(arena_.io);
    ypslog_as(MessageSeverity::kError, "xcread() error\n");
    engine_jump(owner_, kJumpFailed);
  }
  ++reads_;
}

void CellRuns::end_lane(int i) {
  Lane& lane = *lanes_[size_t(i)];
  if (lane.ended_) return;
  // Handed blocks are older than the one still being filled; appending their runs first keeps
  // equal keys summed in the order they were added.
  lane.take_handed(true);
  lane.end_run(true);
  lane.ended_ = true;
}

void CellRuns::finish() {
  if (reading_) return;
  for (size_t i = 0; i < lanes_.size(); ++i) {
    end_lane(int(i));
    Lane* lane = lanes_[i].get();
    for (Run& r : lane->runs_) runs_.push_back(std::move(r));
    blocks_.insert(blocks_.end(), lane->kept_.begin(), lane->kept_.end());
    // blocks_ owns these now; left here, the lane's destructor would give them back a second time.
    lane->kept_.clear();
    cells_ += lane->cells_;
  }
  lanes_.clear();
  reading_ = true;
}

bool CellRuns::next(int32_t* key, double* value) {
  if (whole_ == nullptr) {
    finish();
    uint64_t on_catalog = 0;
    for (const Run& r : runs_) on_catalog += r.records == nullptr ? 1 : 0;
    // The catalog runs share about eight blocks' worth of windows: a capacity of 80000 records and
    // 16 such runs give 40000 each, unless the minimum is larger.
    size_t window = std::max(kMinWindowRecords, capacity_ * 8 / size_t(std::max<uint64_t>(on_catalog, 1)));
    whole_.reset(new Reader(*this, window));
    for (const Run& r : runs_) whole_->add(r, 0, r.count);
  }
  return whole_->next(key, value);
}

// ---------------------------------------------------------------------------------------------
// Lane

CellRuns::Lane::~Lane() {
  // Waits because the sorter's jobs point to this lane, and does not raise because a destructor
  // must not throw.
  take_handed(false);
  r_.arena_.give(buffer_);
  for (uint64_t* b : kept_) r_.arena_.give_spare(b);
}

CellRuns::Run CellRuns::spill(int i, const uint64_t* block, size_t n) {
  Run run;
  run.count = n;
  for (uint64_t k = 0; k < n; k += kFenceRecords)
    run.fences.insert(run.fences.end(), &block[k * stride_], &block[k * stride_ + words_]);
  // Needs n of at least 1; end_run returns early for an empty block.
  run.last.assign(&block[(n - 1) * stride_], &block[(n - 1) * stride_ + words_]);
  run.offset = write(i, block, n);
  run.entry = entries_[size_t(i)];
  if (observer_) {
    std::lock_guard<std::mutex> lock(arena_.io);
    observer_(i, int64_t(n));
  }
  return run;
}

void CellRuns::Lane::make_room() {
  // The first add arrives with filled_ and room_ both 0, so a lane takes its block on first use.
  if (buffer_ == nullptr) {
    buffer_ = r_.arena_.take();
    room_ = r_.capacity_;
    return;
  }
  if (r_.sorter_ != nullptr)
    hand_over();
  else
    end_run(false);
}

// The collected block, sorted and summed, becomes a run: kept in memory in its block while the
// arena has blocks to spare, else written to the catalog. The last run of the pass keeps its block
// only while the budget allows it too.
void CellRuns::Lane::end_run(bool last) {
  const size_t n = r_.sort_block(&buffer_, filled_);
  filled_ = 0;
  if (n == 0) {
    if (last) {
      r_.arena_.give(buffer_);
      buffer_ = nullptr;
      room_ = 0;
    }
    return;
  }
  cells_ += int64_t(n);
  uint64_t* spare = last ? r_.arena_.take_spare() : nullptr;
  // The spare was taken for its place in the budget: it goes back uncounted, and the buffer, later
  // returned with give_spare, carries the count.
  if (last && spare != nullptr) {
    r_.arena_.give(spare);  // the buffer itself is kept instead
    spare = buffer_;
    buffer_ = nullptr;
    room_ = 0;
    runs_.push_back({spare, nullptr, 0, n, {}, {}});
    kept_.push_back(spare);
    return;
  }
  if (!last && (spare = r_.arena_.take_spare()) != nullptr) {
    runs_.push_back({buffer_, nullptr, 0, n, {}, {}});
    kept_.push_back(buffer_);
    buffer_ = spare;
    return;
  }
  runs_.push_back(r_.spill(index_, buffer_, n));
  if (last) {
    r_.arena_.give(buffer_);
    buffer_ = nullptr;
    room_ = 0;
  }
}

// As end_run(false) decides, a block with a spare block to take stays in memory as its run and the
// spare is filled next; else its run goes to the catalog and a new block is filled.
void CellRuns::Lane::hand_over() {
  // A deque keeps references to its elements valid while more are appended, so the sorter can hold
  // &h.
  Handed& h = handed_.emplace_back();
  h.block = std::exchange(buffer_, nullptr);
  h.count = std::exchange(filled_, 0);
  room_ = 0;
  uint64_t* spare = r_.arena_.take_spare();
  h.keep = spare != nullptr;
  try {
    r_.sorter_->submit({this, &h});
  } catch (...) {
    r_.arena_.give(spare);  // the spare's count stays with the handed block
    throw;
  }
  buffer_ = spare != nullptr ? spare : r_.arena_.take();
  room_ = r_.capacity_;
  ++r_.handed_count_;
}

void CellRuns::Lane::make_run(Handed& h) {
  h.count = r_.sort_block(&h.block, h.count);
  if (h.keep) {
    h.run = Run{h.block, nullptr, 0, h.count, {}, {}};
    return;
  }
  {
    // Sorting runs side by side, but spills share the lane's entry and its end. Blocks may reach
    // the entry in any order, since each run records its own offset.
    std::lock_guard<std::mutex> lock(r_.spill_mutex_);
    h.run = r_.spill(index_, h.block, h.count);
  }
  r_.arena_.give(std::exchange(h.block, nullptr));
}

void CellRuns::Lane::take_handed(bool raise) {
  if (handed_.empty()) return;
  // If this raises, handed_ is left as it was, and the lane's destructor returns the blocks.
  r_.sorter_->wait(raise);
  for (Handed& h : handed_) {
    if (raise) {
      cells_ += int64_t(h.run.count);
      runs_.push_back(std::move(h.run));
      if (h.keep) kept_.push_back(h.block);
    } else if (h.keep) {
      r_.arena_.give_spare(h.block);
    } else {
      r_.arena_.give(h.block);
    }
  }
  handed_.clear();
}

}  // namespace voq::engine

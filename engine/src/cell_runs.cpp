#include "cell_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <numeric>
#include <system_error>

#include "engine_internal.h"
#include "run_parallel.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"

namespace voq::engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kDigits = size_t(1) << kDigitBits;
constexpr size_t kInsertionRecords = 32;  // sort_range sorts ranges up to this size by insertion
constexpr size_t kMinWindowRecords = 1024;
constexpr uint64_t kFenceRecords = 1024;  // a catalog run keeps the key of every 1024th record

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sorter: the threads that sort handed blocks (sort_in_background)

class CellRuns::Sorter {
 public:
  struct Job {
    Lane* lane;
    Lane::Handed* handed;
  };
  explicit Sorter(size_t limit) : limit_(std::max<size_t>(limit, 1)) {}
  Sorter(const Sorter&) = delete;
  Sorter& operator=(const Sorter&) = delete;
  ~Sorter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Queues a job once fewer than the limit are queued or running; raises an earlier job's failure
  // instead. A thread is started for it while none is idle and fewer than the limit run; without
  // any thread the job runs here.
  void submit(Job job) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [&] { return failure_ || busy_ < limit_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(job);
    ++busy_;
    if (idle_ == 0 && threads_.size() < limit_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
      }
    }
    if (threads_.empty()) {
      queue_.pop_front();
      lock.unlock();
      run(job);
      return;
    }
    work_cv_.notify_one();
  }

  // Waits until no job is queued or running; with raise, raises the first failure of a job.
  void wait(bool raise) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_cv_.wait(lock, [&] { return busy_ == 0; });
    if (raise && failure_) std::rethrow_exception(failure_);
  }

 private:
  // Runs a job (none after a failure: its block stays with its lane) and counts it done.
  void run(Job job) {
    std::exception_ptr failed;
    bool skip;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      skip = bool(failure_);
    }
    if (!skip) {
      try {
        job.lane->make_run(*job.handed);
      } catch (...) {
        failed = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed && !failure_) failure_ = failed;
    --busy_;
    done_cv_.notify_all();
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      const Job job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      run(job);
      lock.lock();
    }
  }

  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<Job> queue_;
  size_t busy_ = 0;  // jobs queued or running
  size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------------------------
// CellRuns

CellRuns::CellRuns(tcb* owner, const std::vector<int32_t>& counts, RunArena& arena, int lanes,
                   bool sum_blocks)
    : owner_(owner), arena_(arena), sum_blocks_(sum_blocks) {
  size_t word = 0;
  int used = 0;
  for (size_t p = 0; p < counts.size(); ++p) {
    int bits = std::max(1, int(std::bit_width(uint32_t(std::max(counts[p], 1) - 1))));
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
    size_t window = std::max(kMinWindowRecords, capacity_ * 8 / size_t(std::max<uint64_t>(on_catalog, 1)));
    whole_.reset(new Reader(*this, window));
    for (const Run& r : runs_) whole_->add(r, 0, r.count);
  }
  return whole_->next(key, value);
}

uint64_t CellRuns::lower_bound(const Run& r, const uint64_t* key) {
  auto first_not_less = [&](const uint64_t* records, uint64_t n) {
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
      uint64_t mid = (lo + hi) / 2;
      if (less(&records[mid * stride_], key))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  if (r.records != nullptr) return first_not_less(r.records, r.count);
  if (less(r.last.data(), key)) return r.count;  // past the run: no stretch to read
  // Fences with a key below `key`: the bound lies after the last of them, within its stretch.
  uint64_t lo = 0, hi = r.fences.size() / words_;
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (less(&r.fences[mid * words_], key))
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return 0;
  const uint64_t from = (lo - 1) * kFenceRecords, to = std::min(lo * kFenceRecords, r.count);
  std::vector<uint64_t> stretch(size_t(to - from) * stride_);
  read(r.entry, r.offset + from * stride_ * 8, stretch.data(), size_t(to - from));
  return from + first_not_less(stretch.data(), to - from);
}

std::vector<std::unique_ptr<CellRuns::Reader>> CellRuns::split(
    int parts, int whole, const std::function<double(const int32_t*)>& weigh, int threads) {
  finish();
  // Sample keys: every kFenceRecords-th record of every run.
  std::vector<uint64_t> samples;
  for (const Run& r : runs_) {
    if (r.records != nullptr) {
      for (uint64_t i = 0; i < r.count; i += kFenceRecords)
        samples.insert(samples.end(), &r.records[i * stride_], &r.records[i * stride_ + words_]);
    } else {
      samples.insert(samples.end(), r.fences.begin(), r.fences.end());
    }
  }
  const size_t n = samples.size() / words_;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return less(&samples[a * words_], &samples[b * words_]); });
  // Splitters: evenly spaced samples, each above the one before and above the smallest key. With
  // `whole` a splitter is the first key of its sample's members of the first `whole` positions.
  std::vector<const uint64_t*> splitters;
  std::vector<uint64_t> starts(size_t(std::max(parts, 1)) * words_, 0);
  std::vector<uint64_t> kept(words_, 0);
  for (const Field& f : fields_)
    if (f.position < whole) kept[f.word] |= f.mask << f.shift;
  // With weigh, the cumulative weight of the samples in key order, each sample standing for the
  // records up to the next: splitter j is the first sample where it reaches j parts of the whole.
  std::vector<double> reached;
  double total = 0;
  if (weigh && n > 0) {
    std::vector<int32_t> key(fields_.size());
    reached.resize(n);
    for (size_t i = 0; i < n; ++i) {
      unpack(&samples[order[i] * words_], key.data());
      reached[i] = total;
      total += std::max(weigh(key.data()), 0.0);
    }
    if (!(total > 0)) reached.clear();
  }
  for (int j = 1; j < parts && n > 0; ++j) {
    size_t at = size_t(j) * n / size_t(parts);
    if (!reached.empty())
      at = std::min(
          size_t(std::lower_bound(reached.begin(), reached.end(), total * j / parts) - reached.begin()),
          n - 1);
    const uint64_t* s = &samples[order[at] * words_];
    if (whole > 0) {
      uint64_t* start = &starts[size_t(j) * words_];
      for (size_t w = 0; w < words_; ++w) start[w] = s[w] & kept[w];
      s = start;
    }
    const uint64_t* previous = splitters.empty() ? &samples[order[0] * words_] : splitters.back();
    if (less(previous, s)) splitters.push_back(s);
  }
  uint64_t on_catalog = 0;
  for (const Run& r : runs_) on_catalog += r.records == nullptr ? 1 : 0;
  const size_t ranges = splitters.size() + 1;
  // The readers' windows together take half the budget (eight blocks), or their least size.
  size_t window =
      std::max(kMinWindowRecords, capacity_ * 8 / ranges / size_t(std::max<uint64_t>(on_catalog, 1)));
  std::vector<std::unique_ptr<Reader>> readers;
  for (size_t i = 0; i < ranges; ++i) readers.emplace_back(new Reader(*this, window));
  std::vector<size_t> entry_of(runs_.size(), entries_.size());
  for (size_t k = 0; k < runs_.size(); ++k)
    if (runs_[k].entry != nullptr)
      entry_of[k] = size_t(std::find(entries_.begin(), entries_.end(), runs_[k].entry) - entries_.begin());
  // Where each run's part of each range begins, found for consecutive ranges on each thread (a bound
  // on the catalog takes a read): every reader gets its parts of the runs in the order of the runs.
  const size_t slots = std::clamp<size_t>(size_t(threads), 1, ranges);
  std::vector<std::vector<size_t>> read_until(slots, std::vector<size_t>(entries_.size(), 0));
  run_parallel(slots, [&](size_t slot) {
    const size_t first = slot * ranges / slots, last = (slot + 1) * ranges / slots;
    for (size_t k = 0; k < runs_.size(); ++k) {
      const Run& r = runs_[k];
      uint64_t from = first == 0 ? 0 : lower_bound(r, splitters[first - 1]);
      for (size_t i = first; i < last; ++i) {
        const uint64_t to = i + 1 < ranges ? lower_bound(r, splitters[i]) : r.count;
        readers[i]->add(r, from, to);
        if (to > from && entry_of[k] < entries_.size())
          read_until[slot][entry_of[k]] = std::max(read_until[slot][entry_of[k]], i + 1);
        from = to;
      }
    }
  });
  read_until_.assign(entries_.size(), 0);
  for (const std::vector<size_t>& until : read_until)
    for (size_t e = 0; e < until.size(); ++e) read_until_[e] = std::max(read_until_[e], until[e]);
  done_.assign(ranges, 0);
  done_prefix_ = 0;
  return readers;
}

void CellRuns::reader_done(size_t r) {
  std::lock_guard<std::mutex> lock(done_mutex_);
  if (r >= done_.size()) return;
  done_[r] = 1;
  while (done_prefix_ < done_.size() && done_[done_prefix_]) ++done_prefix_;
  for (size_t e = 0; e < entries_.size(); ++e)
    if (entries_[e] != nullptr && read_until_[e] <= done_prefix_) {
      arena_.release(entries_[e]);
      entries_[e] = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Lane

CellRuns::Lane::~Lane() {
  take_handed(false);
  r_.arena_.give(buffer_);
  for (uint64_t* b : kept_) r_.arena_.give_spare(b);
}

namespace {

// Stable least-significant-digit sort of n two-slot records at `data` on the key bits [low, low+bits)
// of their first slot, with 8-bit digits, using `spare` (room for n records). The records end up
// back at `data`. Only bits set in `varying` can differ between the keys: each digit starts at the
// next of them, so runs of bits that never differ cost no pass, and a digit counts only the values
// its varying bits can take. Meant for ranges that fit in the cache. The top digit leaves most
// ranges a few dozen records, where a pass's fixed work (its counts) would cost more than the
// records: up to kInsertionRecords of them are sorted by insertion.
void sort_range(uint64_t* data, uint64_t* spare, size_t n, int low, int bits, uint64_t varying) {
  if (n < 2 || bits <= 0) return;
  if (n <= kInsertionRecords) {
    for (size_t i = 1; i < n; ++i) {
      uint64_t k = data[2 * i], v = data[2 * i + 1];
      size_t j = i;
      for (; j > 0 && data[2 * (j - 1)] > k; --j) {
        data[2 * j] = data[2 * (j - 1)];
        data[2 * j + 1] = data[2 * (j - 1) + 1];
      }
      data[2 * j] = k;
      data[2 * j + 1] = v;
    }
    return;
  }
  uint64_t* from = data;
  uint64_t* to = spare;
  const int end = low + bits;
  const uint64_t within = (end >= 64 ? ~uint64_t(0) : (uint64_t(1) << end) - 1) & varying;
  for (int shift = low; shift < end; shift += 8) {
    const uint64_t above = within >> shift;
    if (above == 0) break;
    shift += std::countr_zero(above);
    // The digit's bits that vary: the others are the same in every key and do not order them.
    const uint64_t mask = (within >> shift) & 0xff;
    const size_t values = size_t(mask) + 1;
    size_t counts[256];
    std::fill_n(counts, values, size_t(0));
    for (size_t i = 0; i < n; ++i) ++counts[(from[2 * i] >> shift) & mask];
    if (counts[(from[0] >> shift) & mask] == n) continue;  // one digit value: nothing moves
    size_t sum = 0;
    for (size_t d = 0; d < values; ++d) sum += std::exchange(counts[d], sum);
    for (size_t i = 0; i < n; ++i) {
      size_t at = 2 * counts[(from[2 * i] >> shift) & mask]++;
      to[at] = from[2 * i];
      to[at + 1] = from[2 * i + 1];
    }
    std::swap(from, to);
  }
  if (from != data) std::copy_n(from, 2 * n, data);
}

}  // namespace

// One stable pass on the highest digit spreads the records into buckets small enough for the cache;
// each bucket is then sorted on the lower bits. Equal keys keep the order they came in. Only the
// bits that differ between the block's keys are sorted on, the highest digit ending at the highest
// of them: member numbers far below their field's limit leave the field's high bits zero.
void CellRuns::radix_sort(uint64_t** block, uint64_t** scratch, size_t n) const {
  const uint64_t* in = *block;
  uint64_t any = 0, all = ~uint64_t(0);
  for (size_t i = 0; i < n; ++i) {
    any |= in[2 * i];
    all &= in[2 * i];
  }
  const uint64_t varying = any ^ all;
  if (varying == 0) return;  // one key: the records stay in the order they came
  const int high = 63 - std::countl_zero(varying);
  const int low = std::countr_zero(varying);
  const int top_shift = std::max(low, high + 1 - kDigitBits);
  const uint64_t top_mask = (uint64_t(1) << (high + 1 - top_shift)) - 1;
  // On the stack: a sort of the run buffers allocates nothing, so it cannot run out of memory.
  std::array<size_t, kDigits + 1> counts{};
  for (size_t i = 0; i < n; ++i) ++counts[(in[2 * i] >> top_shift) & top_mask];
  size_t sum = 0;
  for (size_t d = 0; d <= kDigits; ++d) sum += std::exchange(counts[d], sum);
  const std::array<size_t, kDigits + 1> starts = counts;
  uint64_t* out = *scratch;
  for (size_t i = 0; i < n; ++i) {
    size_t at = 2 * counts[(in[2 * i] >> top_shift) & top_mask]++;
    out[at] = in[2 * i];
    out[at + 1] = in[2 * i + 1];
  }
  std::swap(*block, *scratch);
  for (size_t d = 0; d < kDigits; ++d) {
    size_t b = starts[d], e = starts[d + 1];
    sort_range(&(*block)[2 * b], &(*scratch)[2 * b], e - b, low, top_shift - low, varying);
  }
}

size_t CellRuns::sort_block(uint64_t** block, size_t n) {
  if (n == 0) return 0;
  const size_t stride = stride_, words = words_;
  std::vector<size_t> order(words == 1 ? 0 : n);
  uint64_t* scratch = arena_.take();
  if (words == 1) {
    radix_sort(block, &scratch, n);
  } else {
    uint64_t* in = *block;
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return less(&in[a * stride], &in[b * stride]); });
    for (size_t i = 0; i < n; ++i) std::copy_n(&in[order[i] * stride], stride, &scratch[i * stride]);
    std::swap(*block, scratch);
  }
  arena_.give(scratch);
  if (!sum_blocks_) return n;
  // Sum equal keys in the order their contributions came, each starting from 0 as a new cell does.
  uint64_t* records = *block;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t* rec = &records[i * stride];
    double v = value_of(rec);
    if (out > 0 && same(&records[(out - 1) * stride], rec)) {
      uint64_t* last = &records[(out - 1) * stride];
      double sum = value_of(last) + v;
      std::memcpy(&last[words], &sum, sizeof sum);
      continue;
    }
    uint64_t* to = &records[out * stride];
    std::copy_n(rec, words, to);
    double sum = 0.0 + v;
    std::memcpy(&to[words], &sum, sizeof sum);
    ++out;
  }
  return out;
}

CellRuns::Run CellRuns::spill(int i, const uint64_t* block, size_t n) {
  Run run;
  run.count = n;
  for (uint64_t k = 0; k < n; k += kFenceRecords)
    run.fences.insert(run.fences.end(), &block[k * stride_], &block[k * stride_ + words_]);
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
    std::lock_guard<std::mutex> lock(r_.spill_mutex_);
    h.run = r_.spill(index_, h.block, h.count);
  }
  r_.arena_.give(std::exchange(h.block, nullptr));
}

void CellRuns::Lane::take_handed(bool raise) {
  if (handed_.empty()) return;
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

// ---------------------------------------------------------------------------------------------
// Reader

CellRuns::Reader::Reader(CellRuns& runs, size_t window_records) : r_(runs), window_(window_records) {
  current_.resize(runs.words_);
}

void CellRuns::Reader::add(const Run& r, uint64_t from, uint64_t to) {
  if (from >= to) return;
  Cursor c;
  if (r.records != nullptr) {
    c.at = r.records + from * r_.stride_;
    c.end = r.records + to * r_.stride_;
  } else {
    c.entry = r.entry;
    c.next_offset = r.offset + from * r_.stride_ * 8;
    c.left = to - from;
    c.window_records = size_t(std::min<uint64_t>(window_, c.left));
  }
  cursors_.push_back(std::move(c));
}

bool CellRuns::Reader::first_key(int32_t* key) {
  if (started_) {
    if (heap_.empty()) return false;
    r_.unpack(cursors_[heap_[0].cursor].at, key);
    return true;
  }
  std::vector<uint64_t> least, record(r_.stride_);
  for (Cursor& c : cursors_) {
    const uint64_t* first = c.at;
    if (c.entry != nullptr) {
      r_.read(c.entry, c.next_offset, record.data(), 1);
      first = record.data();
    }
    if (least.empty() || r_.less(first, least.data())) least.assign(first, first + r_.words_);
  }
  if (least.empty()) return false;
  r_.unpack(least.data(), key);
  return true;
}

void CellRuns::Reader::start() {
  started_ = true;
  for (Cursor& c : cursors_)
    if (c.left > 0) refill(c);
  heap_.clear();
  for (size_t i = 0; i < cursors_.size(); ++i) heap_.push_back({cursors_[i].at[0], i});
  for (size_t i = heap_.size() / 2; i-- > 0;) sift_down(i);
}

void CellRuns::Reader::refill(Cursor& c) {
  if (c.window == nullptr) {
    try {
      c.window.reset(new uint64_t[c.window_records * r_.stride_]);
    } catch (const std::bad_alloc&) {
      throw HostOutOfMemory(kRunBufferMemory);
    }
  }
  const size_t n = size_t(std::min<uint64_t>(c.left, c.window_records));
  r_.read(c.entry, c.next_offset, c.window.get(), n);
  c.at = c.window.get();
  c.end = c.at + n * r_.stride_;
  c.next_offset += n * r_.stride_ * 8;
  c.left -= n;
}

void CellRuns::Reader::sift_down(size_t i) {
  const size_t n = heap_.size();
  const Top moving = heap_[i];
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && heap_less(heap_[child + 1], heap_[child])) ++child;
    if (!heap_less(heap_[child], moving)) break;
    heap_[i] = heap_[child];
    i = child;
  }
  heap_[i] = moving;
}

bool CellRuns::Reader::next_packed(uint64_t* words, double* value) {
  if (heap_.empty()) {  // at the end, or not started yet
    if (started_) return false;
    start();
    if (heap_.empty()) return false;
  }
  const size_t stride = r_.stride_;
  // The record under the top cursor names the cell; keep its key words before the cursor moves.
  std::copy_n(cursors_[heap_[0].cursor].at, r_.words_, words);
  double sum = 0.0;
  while (!heap_.empty() && heap_[0].first == words[0] &&
         (r_.words_ == 1 || r_.same(cursors_[heap_[0].cursor].at, words))) {
    Cursor& c = cursors_[heap_[0].cursor];
    sum += r_.value_of(c.at);
    c.at += stride;
    if (c.at == c.end && c.left > 0) refill(c);
    if (c.at != c.end) {
      heap_[0].first = c.at[0];
    } else {
      heap_[0] = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) sift_down(0);
  }
  *value = sum;
  return true;
}

}  // namespace voq::engine

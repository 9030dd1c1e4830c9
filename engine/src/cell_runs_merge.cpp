// Reading the runs: the merge in ascending key order, whole or split into key ranges.
#include <algorithm>
#include <new>
#include <numeric>

#include "cell_runs.h"
#include "cell_runs_internal.h"
#include "engine_internal.h"
#include "run_parallel.h"

namespace voq::engine {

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

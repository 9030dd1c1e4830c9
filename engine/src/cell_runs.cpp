#include "cell_runs.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "engine_internal.h"
#include "voqhost/messages.h"

namespace voq::engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kDigits = size_t(1) << kDigitBits;
constexpr size_t kMinWindowRecords = 4096;
constexpr size_t kFirstRecords = 4096;  // the buffer's first size: a small pass takes little memory

void release(std::vector<uint64_t>& v) {
  std::vector<uint64_t>().swap(v);
}

}  // namespace

CellRuns::CellRuns(tcb* owner, const std::vector<int32_t>& counts, size_t buffer_bytes) : owner_(owner) {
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
  current_.resize(words_);
  stride_ = words_ + 1;
  key_bits_ = words_ == 1 ? used : 64;
  capacity_ = std::max<size_t>(buffer_bytes / (8 * stride_), 16);
  buffer_.resize(std::min<size_t>(capacity_, kFirstRecords) * stride_);
}

CellRuns::~CellRuns() {
  if (entry_ != nullptr) swap_io().close(entry_, 1);
}

bool CellRuns::less(const uint64_t* a, const uint64_t* b) const {
  for (size_t w = 0; w < words_; ++w)
    if (a[w] != b[w]) return a[w] < b[w];
  return false;
}

bool CellRuns::same(const uint64_t* a, const uint64_t* b) const {
  for (size_t w = 0; w < words_; ++w)
    if (a[w] != b[w]) return false;
  return true;
}

void CellRuns::unpack(const uint64_t* r, int32_t* key) const {
  for (const Field& f : fields_) key[f.position] = int32_t((r[f.word] >> f.shift) & f.mask);
}

namespace {

// Stable least-significant-digit sort of n two-slot records at `data` on the key bits [low, low+bits)
// of their first slot, with 8-bit digits, using `spare` (room for n records). The records end up
// back at `data`. Meant for ranges that fit in the cache.
void sort_range(uint64_t* data, uint64_t* spare, size_t n, int low, int bits) {
  if (n < 2 || bits <= 0) return;
  if (n <= 16) {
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
  for (int shift = low; shift < low + bits; shift += 8) {
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[(from[2 * i] >> shift) & 0xff];
    if (std::find(counts, counts + 256, n) != counts + 256) continue;  // one digit value: nothing moves
    size_t sum = 0;
    for (size_t& c : counts) sum += std::exchange(c, sum);
    for (size_t i = 0; i < n; ++i) {
      size_t at = 2 * counts[(from[2 * i] >> shift) & 0xff]++;
      to[at] = from[2 * i];
      to[at + 1] = from[2 * i + 1];
    }
    std::swap(from, to);
  }
  if (from != data) std::copy_n(from, 2 * n, data);
}

}  // namespace

// One stable pass on the highest digit spreads the records into buckets small enough for the cache;
// each bucket is then sorted on the lower bits. Equal keys keep the order they came in.
void CellRuns::radix_sort() {
  const size_t n = filled_;
  const int low = 64 - key_bits_;
  const int top_bits = std::min(key_bits_, kDigitBits);
  const int top_shift = 64 - top_bits;
  scratch_.resize(buffer_.size());
  std::vector<size_t> counts(kDigits + 1, 0);
  for (size_t i = 0; i < n; ++i) ++counts[buffer_[2 * i] >> top_shift];
  size_t sum = 0;
  for (size_t d = 0; d <= kDigits; ++d) sum += std::exchange(counts[d], sum);
  std::vector<size_t> starts(counts);
  const uint64_t* in = buffer_.data();
  uint64_t* out = scratch_.data();
  for (size_t i = 0; i < n; ++i) {
    size_t at = 2 * counts[in[2 * i] >> top_shift]++;
    out[at] = in[2 * i];
    out[at + 1] = in[2 * i + 1];
  }
  buffer_.swap(scratch_);
  for (size_t d = 0; d < kDigits; ++d) {
    size_t b = starts[d], e = starts[d + 1];
    sort_range(&buffer_[2 * b], &scratch_[2 * b], e - b, low, key_bits_ - top_bits);
  }
}

size_t CellRuns::sort_and_sum() {
  const size_t n = filled_;
  if (n == 0) return 0;
  if (words_ == 1) {
    radix_sort();
  } else {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return less(&buffer_[a * stride_], &buffer_[b * stride_]); });
    scratch_.resize(buffer_.size());
    for (size_t i = 0; i < n; ++i) std::copy_n(&buffer_[order[i] * stride_], stride_, &scratch_[i * stride_]);
    buffer_.swap(scratch_);
  }
  // Sum equal keys in the order their contributions came, each starting from 0 as a new cell does.
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t* r = &buffer_[i * stride_];
    double v = value_of(r);
    if (out > 0 && same(&buffer_[(out - 1) * stride_], r)) {
      uint64_t* last = &buffer_[(out - 1) * stride_];
      double sum = value_of(last) + v;
      std::memcpy(&last[words_], &sum, sizeof sum);
      continue;
    }
    uint64_t* to = &buffer_[out * stride_];
    std::copy_n(r, words_, to);
    double sum = 0.0 + v;
    std::memcpy(&to[words_], &sum, sizeof sum);
    ++out;
  }
  return out;
}

void CellRuns::make_room() {
  const size_t records = buffer_.size() / stride_;
  if (records < capacity_) {
    buffer_.resize(std::min(capacity_, 2 * records) * stride_);
    return;
  }
  const size_t runs = runs_.size();
  flush();
  if (observer_ && runs_.size() > runs) observer_(int64_t(runs_.back().count));
}

void CellRuns::flush() {
  size_t n = sort_and_sum();
  filled_ = 0;
  if (n == 0) return;
  const SwapIo& io = swap_io();
  if (entry_ == nullptr && io.open_temp(&entry_) != 0) {
    entry_ = nullptr;
    ypslog("Unable to create swapfile \n");
    engine_jump(owner_, kJumpWrite);
  }
  const size_t bytes = n * stride_ * 8;
  if (io.pntd(entry_, double(entry_end_)) != 0 || io.write(entry_, buffer_.data(), bytes) != 0) {
    ypslog("xcwrite error\n");
    engine_jump(owner_, kJumpWrite);
  }
  runs_.push_back({entry_end_, n});
  entry_end_ += bytes;
  cells_ += int64_t(n);
}

void CellRuns::finish() {
  reading_ = true;
  cursors_.clear();
  if (runs_.empty()) {
    // Everything fitted in the buffer: read it from memory.
    size_t n = sort_and_sum();
    filled_ = 0;
    cells_ += int64_t(n);
    release(scratch_);
    if (n > 0) {
      Cursor c;
      c.at = buffer_.data();
      c.end = c.at + n * stride_;
      cursors_.push_back(std::move(c));
    }
  } else {
    flush();
    const size_t window = std::max(kMinWindowRecords, capacity_ / 2 / runs_.size());
    release(buffer_);
    release(scratch_);
    for (const Run& run : runs_) {
      Cursor c;
      c.next_offset = run.offset;
      c.left = run.count;
      c.window.resize(std::min<uint64_t>(window, run.count) * stride_);
      refill(c);
      cursors_.push_back(std::move(c));
    }
  }
  heap_.resize(cursors_.size());
  std::iota(heap_.begin(), heap_.end(), size_t(0));
  for (size_t i = heap_.size() / 2; i-- > 0;) sift_down(i);
}

void CellRuns::refill(Cursor& c) {
  const size_t n = size_t(std::min<uint64_t>(c.left, c.window.size() / stride_));
  const size_t bytes = n * stride_ * 8;
  const SwapIo& io = swap_io();
  if (io.pntd(entry_, double(c.next_offset)) != 0 || io.read(entry_, c.window.data(), bytes) != 0) {
    ypslog("xcread() error\n");
    engine_jump(owner_, kJumpFailed);
  }
  ++reads_;
  c.at = c.window.data();
  c.end = c.at + n * stride_;
  c.next_offset += bytes;
  c.left -= n;
}

// Ties go to the earlier run, so partial sums are added in the order they were made.
bool CellRuns::heap_less(size_t a, size_t b) const {
  const uint64_t* x = cursors_[a].at;
  const uint64_t* y = cursors_[b].at;
  if (less(x, y)) return true;
  return same(x, y) && a < b;
}

void CellRuns::sift_down(size_t i) {
  const size_t n = heap_.size();
  for (;;) {
    size_t smallest = i, l = 2 * i + 1, r = l + 1;
    if (l < n && heap_less(heap_[l], heap_[smallest])) smallest = l;
    if (r < n && heap_less(heap_[r], heap_[smallest])) smallest = r;
    if (smallest == i) return;
    std::swap(heap_[i], heap_[smallest]);
    i = smallest;
  }
}

bool CellRuns::next(int32_t* key, double* value) {
  if (!reading_) finish();
  if (heap_.empty()) return false;
  // The record under the top cursor names the cell; keep its key words before the cursor moves.
  uint64_t* words = current_.data();
  std::copy_n(cursors_[heap_[0]].at, words_, words);
  unpack(words, key);
  double sum = 0.0;
  while (!heap_.empty() && same(cursors_[heap_[0]].at, words)) {
    Cursor& c = cursors_[heap_[0]];
    sum += value_of(c.at);
    c.at += stride_;
    if (c.at == c.end && c.left > 0) refill(c);
    if (c.at == c.end) {
      heap_[0] = heap_.back();
      heap_.pop_back();
    }
    if (!heap_.empty()) sift_down(0);
  }
  *value = sum;
  return true;
}

}  // namespace voq::engine

// The cells a consolidation pass produces, on their way to the next pass.
//
// A pass adds (key, value) contributions in any order. They are collected in a buffer of bounded
// size; a full buffer is sorted by key (equal keys keep the order they came in), equal keys are
// summed, and the result is appended as a run to a temporary catalog entry. Reading merges the runs
// in ascending key order and sums equal keys again, so the next pass sees every cell once, in key
// order. A pass whose contributions fit in one buffer never touches the catalog.
//
// Keys are packed into 64-bit words: each key position takes the bits its member count needs, the
// first position in the highest bits, so comparing the words compares the keys. One word (the
// common case) is sorted by a radix sort; longer keys by a comparison sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "voqtrie/engine.h"

namespace voq::engine {

class CellRuns {
 public:
  // counts: the member count of every key position (members are 0 to count-1); buffer_bytes: the
  // memory for collecting contributions (the sort needs as much again while a run is sorted).
  // owner is the handle whose error jump reports a failed catalog read or write.
  CellRuns(tcb* owner, const std::vector<int32_t>& counts, size_t buffer_bytes);
  ~CellRuns();
  CellRuns(const CellRuns&) = delete;
  CellRuns& operator=(const CellRuns&) = delete;

  // Adds a contribution; false (and nothing added) when a member lies outside its position's count.
  bool add(const int32_t* key, double value) {
    for (const Field& f : fields_)
      if (uint32_t(key[f.position]) >= f.limit) return false;
    if (filled_ * stride_ == buffer_.size()) make_room();
    uint64_t* r = &buffer_[filled_ * stride_];
    for (size_t w = 0; w < words_; ++w) r[w] = 0;
    for (const Field& f : fields_) r[f.word] |= uint64_t(uint32_t(key[f.position])) << f.shift;
    std::memcpy(&r[words_], &value, sizeof value);
    ++filled_;
    return true;
  }

  // Ends the adding; next() then reads the cells.
  void finish();
  // The next cell in ascending key order with the sum of its contributions; false at the end.
  bool next(int32_t* key, double* value);

  // Cells in the runs so far (distinct within each run; exact when there is one run).
  int64_t cells() const { return cells_; }
  int64_t runs_written() const { return int64_t(runs_.size()); }
  // Reads of run records back from the catalog so far.
  int64_t reads() const { return reads_; }
  // Called after a full buffer went to the catalog as a run, with the run's cell count.
  void on_run_written(std::function<void(int64_t)> observer) { observer_ = std::move(observer); }

 private:
  struct Field {
    int position;
    uint32_t limit;  // the member count
    size_t word;
    int shift;
    uint64_t mask;
  };
  struct Cursor {
    const uint64_t* at = nullptr;   // current record
    const uint64_t* end = nullptr;  // end of the records in memory
    uint64_t next_offset = 0;       // catalog position of the records not yet read
    uint64_t left = 0;              // records not yet read from the catalog
    std::vector<uint64_t> window;   // read buffer of a run on the catalog
  };

  double value_of(const uint64_t* r) const {
    double v;
    std::memcpy(&v, &r[words_], sizeof v);
    return v;
  }
  bool less(const uint64_t* a, const uint64_t* b) const;
  bool same(const uint64_t* a, const uint64_t* b) const;
  // Sorts and sums the buffer; returns the number of records left.
  size_t sort_and_sum();
  void radix_sort();
  void flush();
  // A full buffer doubles while below its capacity, and is written out as a run at it.
  void make_room();
  void refill(Cursor& c);
  void unpack(const uint64_t* r, int32_t* key) const;
  void sift_down(size_t i);
  bool heap_less(size_t a, size_t b) const;

  tcb* owner_;
  std::vector<Field> fields_;
  size_t words_ = 1;     // key words per record
  size_t stride_ = 2;    // 64-bit slots per record (key words and the value)
  int key_bits_ = 0;     // bits used in the first word (one-word keys)
  size_t capacity_ = 0;  // records the buffer may hold; it grows to that as cells come
  size_t filled_ = 0;
  std::vector<uint64_t> buffer_, scratch_;
  std::vector<uint64_t> current_;  // key words of the cell next() is summing
  CatalogEntry* entry_ = nullptr;
  uint64_t entry_end_ = 0;
  struct Run {
    uint64_t offset;
    uint64_t count;
  };
  std::vector<Run> runs_;
  int64_t cells_ = 0;
  int64_t reads_ = 0;
  std::function<void(int64_t)> observer_;
  bool reading_ = false;
  std::vector<Cursor> cursors_;
  std::vector<size_t> heap_;  // cursor indices, smallest key first
};

}  // namespace voq::engine

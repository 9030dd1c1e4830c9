// A range's rows as a reader thread sees them (contract in range_part.h).
#include "range_part.h"

#include <algorithm>

#include "voqhost/dataset.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/lists.h"

namespace voq::summary {

namespace {
constexpr std::size_t kFirstKeys = 1024;  // rows the keys first have room for
}  // namespace

RangeValues::RangeValues(std::size_t key_size)
    : size_(key_size), stride_(std::max<std::size_t>(key_size, 8)) {}

void RangeValues::clear() {
  bytes_.clear();
  words_.clear();
  hashes_.clear();
  std::fill(slots_.begin(), slots_.end(), -1);
  last_ = -1;
}

int32_t RangeValues::number(const char* bytes) {
  const ValueKey k(bytes, size_);
  if (last_ >= 0 && k.same(words_[static_cast<std::size_t>(last_)], key(last_))) return last_;
  if (2 * (words_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = k.hash & mask;; at = (at + 1) & mask) {
    const int32_t n = slots_[at];
    if (n < 0) {
      last_ = count();
      slots_[at] = last_;
      bytes_.resize(bytes_.size() + stride_, 0);
      std::memcpy(bytes_.data() + static_cast<std::size_t>(last_) * stride_, bytes, size_);
      words_.push_back(k.word);
      hashes_.push_back(k.hash);
      return last_;
    }
    if (k.same(words_[static_cast<std::size_t>(n)], key(n))) return last_ = n;
  }
}

void RangeValues::grow() {
  std::size_t size = std::max<std::size_t>(64, slots_.size() * 2);
  while (size < 2 * (words_.size() + 1)) size *= 2;
  slots_.assign(size, -1);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < hashes_.size(); ++n) {
    std::size_t at = hashes_[n] & mask;
    while (slots_[at] >= 0) at = (at + 1) & mask;
    slots_[at] = static_cast<int32_t>(n);
  }
}

long RangeReader::open(DataSetRangeCursor* cursor, int16_t analysis, const std::vector<RangeClass>& classes,
                       std::size_t room_rows) {
  cursor_ = cursor;
  room_rows_ = room_rows;
  classes_ = &classes;
  raw_.assign(classes.size(), 0);
  at_.assign(classes.size(), 0);
  std::size_t text_size = 0;
  for (std::size_t c = 0; c < classes.size(); ++c)
    if (!classes[c].raw_numeric) {
      at_[c] = text_size;
      text_size += static_cast<std::size_t>(classes[c].width);
    }
  text_.assign(text_size + 8, 0);
  values_.resize(classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c)
    values_[c] = classes[c].raw_numeric ? reinterpret_cast<const char*>(&raw_[c]) : text_.data() + at_[c];
  long rc = cursor->add_target(analysis, &analysis_, 8, kGetRaw);
  for (std::size_t c = 0; c < classes.size() && rc == 0; ++c) {
    const RangeClass& k = classes[c];
    rc = k.raw_numeric ? cursor->add_target(k.variable, &raw_[c], 8, kGetRaw)
                       : cursor->add_target(k.variable, text_.data() + at_[c], k.width,
                                            k.type == kVariableNumeric ? kGetFormatted : kGetRaw);
  }
  return rc;
}

void RangeReader::read(std::size_t range, RangePart* part) {
  const std::vector<RangeClass>& classes = *classes_;
  const std::size_t n = classes.size();
  part->values.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    const std::size_t size = classes[c].raw_numeric ? 8 : static_cast<std::size_t>(classes[c].width);
    if (part->values[c].key_size() != size) part->values[c] = RangeValues(size);
    part->values[c].clear();
  }
  part->sums.clear();
  part->rows = 0;
  // Each row's local numbers are written in place at the end of the keys, and kept by moving the
  // end past them; the keys have room for a full range from the start where the read has several,
  // keep their size from range to range, and double when full, rather than growing row by row.
  std::vector<int32_t>& keys = part->keys;
  if (keys.size() < room_rows_ * n) keys.resize(room_rows_ * n);
  part->sums.reserve(room_rows_);
  std::size_t used = 0;
  part->status = cursor_->read_range(range, &part->error, [&] {
    ++part->rows;
    if (used + n > keys.size()) keys.resize(std::max(2 * keys.size(), kFirstKeys * n));
    int32_t* row = keys.data() + used;
    for (std::size_t c = 0; c < n; ++c) row[c] = part->values[c].number(values_[c]);
    // A row without an analysis value still gives its class values: it adds nothing.
    if (!host_is_special(analysis_)) {
      used += n;
      part->sums.push_back(analysis_);
    }
  });
  keys.resize(used);
}

}  // namespace voq::summary

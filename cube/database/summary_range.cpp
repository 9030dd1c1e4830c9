// A range of a summary's input as a reader thread sees it (contract in summary_range.h).
#include "cube/database/summary_range.h"

#include <algorithm>
#include <cstring>

#include "voqhost/dataset.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/lists.h"

namespace voq::cube {

namespace {

// Must stay in step with the shift by 54 in class_value: 64 - 54 leaves 10 bits, and 2^10 = 1024
// entries.
constexpr std::size_t kCacheSize = 1024;

}  // namespace

// Ties the cursor to buffers this reader owns, which class_value and read then look at after each
// observation. All buffers get their final size before their address is handed over, so they must
// not be resized afterwards. The first nonzero code from add_target stops the loops and is
// returned.
long SummaryRangeReader::open(DataSetRangeCursor* cursor, const std::vector<PassClass>& classes,
                              const std::vector<int16_t>& value_numbers,
                              const std::vector<int16_t>& weight_numbers) {
  cursor_ = cursor;
  classes_ = &classes;
  values_.assign(value_numbers.size(), 0);
  weights_.assign(weight_numbers.size(), 0);
  slots_.assign(classes.size(), {});
  long rc = 0;
  for (std::size_t i = 0; rc == 0 && i < value_numbers.size(); ++i)
    rc = cursor->add_target(value_numbers[i], &values_[i], 8, kGetRaw);
  for (std::size_t i = 0; rc == 0 && i < weight_numbers.size(); ++i)
    rc = cursor->add_target(weight_numbers[i], &weights_[i], 8, kGetRaw);
  for (std::size_t c = 0; c < classes.size() && rc == 0; ++c) {
    const ZellClassRecord& rec = classes[c].record;
    ClassSlots& s = slots_[c];
    s.raw.assign(static_cast<std::size_t>(rec.raw_width), ' ');
    s.formatted.assign(static_cast<std::size_t>(rec.value_width), ' ');
    // An observation class has no variable to fetch; read writes key 0 for it.
    if (classes[c].observation) continue;
    if (rec.type == kClassNumeric) {
      // The raw value in the observation's list, the formatted one in a list of its own.
      rc = cursor->add_target(classes[c].variable, s.raw.data(), 8, kGetRaw);
      // List c + 1 is filled only when class_value calls get with that number, so a value found in
      // the cache is never formatted.
      if (rc == 0)
        rc = cursor->add_target(classes[c].variable, s.formatted.data(), rec.value_width, kGetFormatted,
                                static_cast<int>(c) + 1);
      continue;
    }
    if (rec.raw_kept) rc = cursor->add_target(classes[c].variable, s.raw.data(), rec.raw_width, kGetRaw);
    if (rc == 0)
      rc = cursor->add_target(classes[c].variable, s.formatted.data(), rec.value_width, kGetFormatted);
  }
  return rc;
}

// Returns a value number that counts from 0 within the current range, not the number in the whole
// pass.
int32_t SummaryRangeReader::class_value(std::size_t c, RangeClassValues& out) {
  ClassSlots& s = slots_[c];
  PassClass& w = out.values;
  bool added = false;
  int32_t number = -1;
  if (w.record.type == kClassNumeric) {
    // The bits are taken before a special value is overwritten with kZellMissing, so different
    // special values stay apart in the cache and in out.distinct.
    uint64_t bits = 0;
    std::memcpy(&bits, s.raw.data(), 8);
    if (w.record.raw_kept) {
      double raw = 0;
      std::memcpy(&raw, &bits, 8);
      if (host_is_special(raw)) std::memcpy(s.raw.data(), &kZellMissing, 8);
    }
    // The top 10 bits of the product pick the entry: 1.0 (0x3FF0000000000000) goes to 506, 2.0 to
    // 256, 0.0 to 0.
    const std::size_t at = (bits * 0x9e3779b97f4a7c15ULL) >> 54;  // kCacheSize entries
    // The number has to be tested too: a cleared entry holds bits 0, which are also those of 0.0.
    if (s.cached_number[at] >= 0 && s.cached_bits[at] == bits) {
      number = s.cached_number[at];
    } else {
      cursor_->get(static_cast<int>(c) + 1);
      std::memcpy(w.formatted_slot.data(), s.formatted.data(), s.formatted.size());
      std::memcpy(w.raw_slot.data(), s.raw.data(), s.raw.size());
      number = w.find_or_add_value(&added);
      s.cached_bits[at] = bits;
      s.cached_number[at] = number;
      // One entry per new value number, so first_bits is indexed by it. distinct grows on every
      // cache miss instead: if 1.2 and 1.4 both format as "1", both are listed with the same
      // number, and a value displaced from the cache can be listed twice.
      if (added) out.first_bits.push_back(bits);
      out.distinct.emplace_back(bits, number);
    }
  } else {
    std::memcpy(w.formatted_slot.data(), s.formatted.data(), s.formatted.size());
    if (w.record.raw_kept) std::memcpy(w.raw_slot.data(), s.raw.data(), s.raw.size());
    number = w.find_or_add_value(&added);
  }
  // Order 1 keeps the raw value of the latest observation that differs, order 2 the first one's.
  if (!added && w.record.raw_kept && w.record.order == kOrderAscendingUnformatted) {
    // Compares with s.raw, not w.raw_slot, which a cache hit leaves at an earlier value.
    char* kept = w.raw(static_cast<std::size_t>(number));
    if (std::memcmp(kept, s.raw.data(), w.raw_width) != 0) std::memcpy(kept, s.raw.data(), w.raw_width);
  }
  return number;
}

void SummaryRangeReader::read(std::size_t range, SummaryRangePart* part) {
  const std::vector<PassClass>& classes = *classes_;
  const std::size_t n = classes.size();
  // The part's value lists are emptied, not made anew: their room (and the pages behind it) serves
  // range after range, and the slots are freed only where a range used them.
  part->classes.resize(n);
  for (std::size_t c = 0; c < n; ++c) {
    RangeClassValues& range_values = part->classes[c];
    PassClass& w = range_values.values;
    w.clear_values();
    w.position.clear();
    w.first_value.clear();
    w.merged.clear();
    w.merged_first = w.merged_second = 0;
    w.merged_number = -1;
    w.variable = 0;
    w.observation = false;
    w.seeded = 0;
    range_values.first_bits.clear();
    range_values.distinct.clear();
    w.record = classes[c].record;
    w.raw_slot.assign(slots_[c].raw.size(), ' ');
    w.formatted_slot.assign(slots_[c].formatted.size(), ' ');
    // Cached numbers hold for one range only, since the value lists were just emptied.
    slots_[c].cached_bits.assign(kCacheSize, 0);
    slots_[c].cached_number.assign(kCacheSize, -1);
  }
  part->keys.clear();
  part->values.clear();
  part->weights.clear();
  part->observations = 0;
  // Each observation appends one key per class, then its values and weights, so with 3 classes the
  // third observation's keys stand at 6 to 8.
  part->status = cursor_->read_range(range, &part->error, [&] {
    ++part->observations;
    for (std::size_t c = 0; c < n; ++c)
      part->keys.push_back(classes[c].observation ? 0 : class_value(c, part->classes[c]));
    part->values.insert(part->values.end(), values_.begin(), values_.end());
    for (double w : weights_) part->weights.push_back(host_is_special(w) ? 0 : w);
  });
}

}  // namespace voq::cube

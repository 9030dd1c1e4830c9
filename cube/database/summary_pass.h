// The one pass over a data set that both summary builders share: the summary database writer
// (zell_writer.h, a member) and the detail summary of explodes (detail_summary.h, a database in
// memory).
//
// A SummaryPass finds the request's analysis, weight and class variables in the data set, reads
// every observation once, gives each class its distinct formatted values (numbered in order of
// first appearance, or after the seeded values of a parent class), accumulates the base
// statistics of every analysis variable in one NWAY cell per combination of value numbers, and
// orders each class's values (position[value number] = place in the class's display order).
// map_keys_to_positions then turns the NWAY keys into those places, so that everything built
// from the cells afterwards (roll-ups, stored cells, totals) speaks display positions.
//
// Accumulation per observation and analysis variable x with weight w (1 without a weight
// variable; a missing weight counts as 0): a missing x or w <= 0 adds 1 to NMISS only; otherwise
// N + 1, SUMWGT + w, SUM + w x, MIN and MAX of x, USS + w x x, UWSUM + x (an accumulator still at
// kZellMissing takes the first term).
//
// Value order per class: 1 ascending / 2 descending by raw value (raw values are kept), 3
// ascending / 4 descending by formatted value, 5 order of first appearance. Under order 1 a
// formatted value keeps the raw value of the latest observation that differs, under order 2 the
// first one. A seeded class keeps the parent's values at positions 0..p-1 in the parent's order;
// values met only in the data follow them, in the class's order by formatted value.
//
// The observation class "__OBS__" (request.observation_class set) may stand anywhere among the
// classes; its value is the observation's number, right-aligned in 8 characters.
//
// The observations are read in ranges on the worker threads (summary_range.h) and taken in input
// order on the calling thread, which numbers the values and accumulates the cells: the result is
// the same bit for bit whatever the number of threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cube/database/big_array.h"
#include "cube/database/zell_format.h"
#include "cube/database/zell_writer.h"

class DataSetRangeCursor;
class DataSetRangeRead;

namespace voq::cube {

struct SummaryRangePart;
class SummaryRangeReader;

// The hash of a text of `length` bytes, eight bytes a step, its bits mixed into the low ones.
inline uint64_t text_hash(const char* text, std::size_t length) {
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ length;
  auto mix = [&h](uint64_t x) {
    h = (h ^ x) * 0xff51afd7ed558ccdULL;
    h ^= h >> 32;
  };
  for (; length >= 8; text += 8, length -= 8) {
    uint64_t x = 0;
    std::memcpy(&x, text, 8);
    mix(x);
  }
  if (length > 0) {
    uint64_t x = 0;  // the last bytes one at a time: a copy of a variable length costs a call
    for (std::size_t i = 0; i < length; ++i) x |= uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    mix(x);
  }
  // Spread every bit over the low ones that pick a slot: without it, texts that differ only in their
  // last bytes (V0000001, V0000002, ...) share their low bits and crowd into a few runs of slots.
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

struct PassClass {
  ZellClassRecord record{};
  int16_t variable = 0;
  bool observation = false;
  int32_t seeded = 0;  // parent values seeded at numbers 0..seeded-1
  std::vector<char> raw_slot, formatted_slot;
  // The values' texts by value number, one after another: the formatted ones of formatted_width
  // bytes each, the raw ones (when kept) of raw_width bytes each; and each formatted text's hash.
  BigArray<char> formatted_texts, raw_texts;
  BigArray<uint64_t> hashes;
  std::size_t formatted_width = 0, raw_width = 0;
  std::vector<int32_t> position;  // value number -> display position
  // Value numbers + 1 by formatted value: open addressing over the hashes, 0 = free (so that new
  // room comes cleared), a power of two of slots at most half full.
  BigArray<int32_t> slots;
  // Numeric classes: the first value of each value number (NaN for a seeded one), and the values
  // whose formatted value a different value had already, summed into its value: the count and
  // the first pair, for one warning.
  std::vector<double> first_value;
  std::unordered_set<uint64_t> merged;  // the values' bits
  double merged_first = 0, merged_second = 0;
  int32_t merged_number = -1;

  std::size_t value_count() const { return hashes.size(); }
  const char* formatted(std::size_t number) const {
    return formatted_texts.data() + number * formatted_width;
  }
  const char* raw(std::size_t number) const { return raw_texts.data() + number * raw_width; }
  char* raw(std::size_t number) { return raw_texts.data() + number * raw_width; }
  // Forgets every value, keeping the room of the lists.
  void clear_values();

  // The value number of the text in formatted_slot; a new value gets the next number, its texts
  // appended (the raw one from raw_slot when kept) and *added set.
  int32_t find_or_add_value(bool* added) {
    return find_or_add_value(text_hash(formatted_slot.data(), formatted_slot.size()), added);
  }
  // The same, h being the text's hash.
  int32_t find_or_add_value(uint64_t h, bool* added);
  // Where find_or_add_value of a text of hash h looks first (null before the first value).
  const int32_t* home_slot(uint64_t h) const {
    return slots.empty() ? nullptr : slots.data() + (h & (slots.size() - 1));
  }
  // Appends a seeded value as `number` (the next one), without a raw value.
  void add_value(const std::string& text, int32_t number);

 private:
  void grow_slots();
};

// Cells of one crossing, in order of first appearance, found by key through an open-addressing
// index of cell numbers.
struct PassCells {
  int32_t key_count = 0;
  int32_t count = 0;
  BigArray<double> stats;  // statistic_count per cell
  BigArray<int32_t> keys;  // key_count per cell
  // Cell numbers + 1, 0 = free (new room comes cleared); a power of two, at most half full. Empty
  // once dropped (drop_index): a later find_or_add builds it again.
  BigArray<int32_t> slots;

  int32_t size() const { return count; }

  uint64_t hash(const int32_t* key) const { return hash_cell_key(key, key_count); }
  // Where a later find_or_add of a key with hash h looks first: its slot, and the cell that slot
  // holds now (-1: none). The caller prefetches them: reading a cell table far larger than the
  // caches is one miss after another unless the misses of many keys overlap. (The prefetches stand
  // at the call site: a function made of prefetches alone reads as one without effects, and its
  // calls are dropped.)
  const int32_t* home_slot(uint64_t h) const {
    return slots.empty() ? nullptr : slots.data() + (h & (slots.size() - 1));
  }
  int32_t home_cell(uint64_t h) const { return slots.empty() ? -1 : slots[h & (slots.size() - 1)] - 1; }

  // The number of the cell with these keys; a new cell gets the next number, its keys appended
  // (the caller appends its statistics) and *added set.
  int32_t find_or_add(const int32_t* key, bool* added) { return find_or_add(key, hash(key), added); }
  int32_t find_or_add(const int32_t* key, uint64_t h, bool* added) {
    if (2 * (static_cast<std::size_t>(count) + 1) > slots.size()) grow();
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const int32_t cell = slots[at] - 1;
      if (cell < 0) {
        slots[at] = count + 1;
        keys.append(key, key + key_count);
        *added = true;
        return count++;
      }
      const int32_t* other = keys.data() + static_cast<std::size_t>(cell) * key_count;
      int32_t j = 0;
      while (j < key_count && key[j] == other[j]) ++j;  // a few keys: no call of memcmp
      if (j == key_count) {
        *added = false;
        return cell;
      }
    }
  }
  // Lets the index go (its room freed), as when the keys were changed in place; a later
  // find_or_add builds it again.
  void drop_index() { BigArray<int32_t>().swap(slots); }

 private:
  // A larger index (or the index again after drop_index), from the keys.
  void grow() {
    std::size_t size = std::max<std::size_t>(64, slots.size() * 2);
    while (size < 2 * (static_cast<std::size_t>(count) + 1)) size *= 2;
    BigArray<int32_t> larger;
    larger.assign_zero(size);
    const std::size_t mask = size - 1;
    for (int32_t cell = 0; cell < count; ++cell) {
      std::size_t at = hash(keys.data() + static_cast<std::size_t>(cell) * key_count) & mask;
      while (larger[at] != 0) at = (at + 1) & mask;
      larger[at] = cell + 1;
    }
    slots.swap(larger);
  }
};

class SummaryPass {
 public:
  explicit SummaryPass(SummaryRequest* request) : r_(request) {}

  // Finds the variables and classes and builds the statistics template. `seeds` (may be null)
  // are parent class records whose values a class of the same name starts with. 0, or -1 after
  // 146/411 for a variable missing from the data set.
  int find_variables(ZellClassRecord* const* seeds, int32_t seed_count);
  // Reads every observation. 0; -1 after 584/82 (no observation) or a failed read list.
  int read_observations();
  void order_values();
  void map_keys_to_positions();

  // The header's source fields from the data set (items 11, 12, 46, 13, 14).
  void fill_source(ZellHeader* header) const;

  std::vector<PassClass> classes;
  std::vector<int32_t> kinds;      // per statistic its kBase* bit
  std::vector<double> empty_cell;  // the statistics of a cell without observations
  int32_t statistic_count = 0;
  PassCells nway;

 private:
  // One reader of the input per worker thread, each with a cursor of its own. 0, or -1 (logged).
  int open_readers(DataSetRangeRead& read, std::vector<std::unique_ptr<DataSetRangeCursor>>* cursors,
                   std::vector<SummaryRangeReader>* readers);
  // Numbers the values of a range read on a worker thread (summary_range.h) into local_numbers_.
  void number_range_values(SummaryRangePart& part);
  // The value number of the observation class for the `observation`th observation.
  static int32_t observation_value(PassClass& w, int64_t observation);
  // Adds one observation's analysis values and weights (missing weights already 0) to cell s.
  void accumulate(double* s, const double* values, const double* weights) const;

  SummaryRequest* r_;
  std::vector<int16_t> variable_numbers_, weight_numbers_;
  std::vector<std::string> weights_;
  std::vector<std::vector<int32_t>> local_numbers_;  // per class: a range's local number -> value number
};

// The 8-character "__OBS__ " name of the observation class.
inline constexpr std::string_view kObservationClass = "__OBS__ ";

}  // namespace voq::cube

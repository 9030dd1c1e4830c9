// SummaryPass (contract in summary_pass.h).
#include "cube/database/summary_pass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cube/database/detail_summary.h"
#include "cube/database/summary_range.h"
#include "frame.h"
#include "voqhost/dataset.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"
#include "voqhost/progress.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Blank-pads or cuts an 8-character name field in place, leaving no NUL inside it.
void normalise_name8(char* field) {
  // The name is built in a local buffer because source and target are the same eight bytes, and
  // only the finished field is copied back.
  char name[8];
  vzstmov(name, 8, field, vzstrip(field, 8));
  std::memcpy(field, name, 8);
}

// Keeps the first value of each value number of a numeric class, and counts a different value
// that found the number of another by its formatted value.
void note_numeric_value(PassClass& w, int32_t number, bool added, uint64_t bits) {
  // The value arrives as its bit pattern, which is also the key under which a merged value is
  // counted.
  double value = 0;
  std::memcpy(&value, &bits, 8);
  const auto at = static_cast<std::size_t>(number);
  // NaN marks a number whose first value was not noted. Seeded numbers stay that way, since they
  // are never reported as added, so the test below finds nothing to compare them with and skips
  // them.
  if (w.first_value.size() <= at) w.first_value.resize(at + 1, std::nan(""));
  if (added) {
    w.first_value[at] = value;
    return;
  }
  const double first = w.first_value[at];
  // Only two different ordinary values sharing one formatted text count as merged. With a format
  // that shows no decimals, 1.2 and 1.4 both read 1: 1.2 is kept as the first value, and 1.4
  // reaches the insert below.
  if (std::isnan(first) || host_is_special(value) || host_is_special(first) || first == value) return;
  // The set counts each differing value once, however many ranges bring it. Only the first
  // insertion records a pair, which serves as the example in the warning at the end of
  // read_observations.
  if (w.merged.insert(bits).second && w.merged.size() == 1) {
    w.merged_first = first;
    w.merged_second = value;
    w.merged_number = number;
  }
}

}  // namespace

// Besides the missing name, the message lists the variables the data set does have, gathered by
// number from 1. A variable whose attributes cannot be read is left out of the list.
void log_variable_not_in_data_set(DataSet* data_set, std::string_view name) {
  char library[9] = {}, member[9] = {};
  yoinfo(data_set, 11, library, 8);
  yoinfo(data_set, 12, member, 8);
  std::string variables;
  const int count = host_dataset_variable_count(data_set);
  for (int k = 1; k <= count; ++k) {
    VariableAttributes a{};
    if (yvname(data_set, k, &a) == 0) variables += (variables.empty() ? "" : ", ") + host_trim(a.name, 8);
  }
  ypmlog(voq::msg583::kVariableNotInNamedDataSet, host_trim(name),
         host_trim(library, 8) + "." + host_trim(member, 8),
         variables.empty() ? std::string("none") : variables);
}

void SummaryPass::fill_source(ZellHeader* header) const {
  DataSet* ds = r_->data_set;
  yoinfo(ds, 11, header->source_library, 8);
  yoinfo(ds, 12, header->source_member, 8);
  yoinfo(ds, 46, header->source_extra_name, 8);
  yoinfo(ds, 13, header->source_type, 8);
  yoinfo(ds, 14, header->source_label, 40);
}

// Resolves the names of the request against the data set and lays out the statistics of a cell. It
// must run before read_observations, which takes its variable numbers, weight numbers, class
// widths and empty cell from here. The first name not found ends it with -1 after a message; the
// request's variable records are changed in place.
int SummaryPass::find_variables(ZellClassRecord* const* seeds, int32_t seed_count) {
  DataSet* ds = r_->data_set;
  for (int32_t i = 0; i < r_->variable_count; ++i) {
    ZellVariableRecord& v = r_->variables[i];
    char name[8];
    vzstmov(name, 8, v.name, vzstrip(v.name, 8));
    std::memset(v.name, 0, sizeof v.name);
    std::memcpy(v.name, name, 8);
    int16_t number = 0;
    if (yvfind(ds, name, &number) != 0) {
      log_variable_not_in_data_set(ds, std::string_view(name, 8));
      return -1;
    }
    variable_numbers_.push_back(number);
    VariableAttributes a{};
    yvname(ds, number, &a);
    std::memcpy(v.format_name, a.format, 8);
    v.format_width = a.format_width;
    v.format_decimals = a.format_decimals;
    std::memcpy(v.label, a.label, 40);
    // An index of -1 stands for no weight; accumulate then uses 1.0.
    v.weight_index = -1;
    char weight[8];
    vzstmov(weight, 8, v.weight_name, vzstrip(v.weight_name, 8));
    std::memset(v.weight_name, 0, sizeof v.weight_name);
    std::memcpy(v.weight_name, weight, 8);
    // The bit has to go before the statistics are counted below, or the cell would hold a slot for
    // a sum of weights that do not exist.
    if (weight[0] == ' ' && (v.statistic_mask & kBaseSumwgt)) {
      v.statistic_mask &= ~kBaseSumwgt;
      ypmlog(msg584::kSumwgtWithoutWeight, std::string_view(name, 8));
    }
    // Where a spread can be derived (SUM and USS kept), MIN and MAX are kept too: they tell a group
    // of equal values, whose spread 0 the cancelling sums cannot tell from a small one.
    if ((v.statistic_mask & (kBaseSum | kBaseUss)) == (kBaseSum | kBaseUss))
      v.statistic_mask |= kBaseMin | kBaseMax;
    // Each weight variable is read once per observation however many analysis variables use it.
    // With A and B weighted by W and C by V, weights_ becomes W, V and the indexes are 0, 0, 1.
    if (weight[0] != ' ') {
      const std::string w(weight, 8);
      auto found = std::find(weights_.begin(), weights_.end(), w);
      if (found != weights_.end()) {
        v.weight_index = static_cast<int32_t>(found - weights_.begin());
      } else {
        int16_t wn = 0;
        if (yvfind(ds, weight, &wn) != 0) {
          log_variable_not_in_data_set(ds, w);
          return -1;
        }
        v.weight_index = static_cast<int32_t>(weights_.size());
        weights_.push_back(w);
        weight_numbers_.push_back(wn);
      }
    }
    // Counted only now that the mask is final. A request for SUM and USS has grown to SUM, USS,
    // MIN and MAX, so it takes four slots in every cell.
    v.variable_statistic_count = statistic_bits(v.statistic_mask);
    statistic_count += v.variable_statistic_count;
    // The slots of a variable follow its mask bits from the lowest to the highest, and accumulate
    // walks them in the same order; the two loops must change together. Counts and the sum of
    // weights start at 0, the others at the missing mark, so a group without a usable value shows
    // missing rather than a sum of 0.
    for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(v.statistic_mask & bit)) continue;
      kinds.push_back(bit);
      empty_cell.push_back(bit == kBaseNmiss || bit == kBaseN || bit == kBaseSumwgt ? 0.0 : kZellMissing);
    }
  }
  yffile(ds, 66, nullptr, 0);

  // The first hierarchy carries all the classes of the request, so it alone defines the class
  // list.
  const ZellHierarchyRecord& nway = r_->hierarchies[0];
  classes.resize(static_cast<std::size_t>(r_->class_count));
  for (int32_t c = 0; c < r_->class_count; ++c) {
    PassClass& w = classes[c];
    ZellClassRecord& rec = w.record;
    std::memcpy(rec.name, nway.class_names + 8 * c, 8);
    normalise_name8(rec.name);
    std::memset(rec.format_name, ' ', 8);
    std::memset(rec.label, ' ', 40);
    // This class has no variable behind it: its values are made from the observation number by
    // observation_value, which writes eight characters, hence the width of 8. The variable lookup
    // below would fail for it.
    if (r_->observation_class == 1 && std::string_view(rec.name, 8) == kObservationClass) {
      w.observation = true;
      rec.order = kOrderData;
      rec.type = kClassNumeric;
      rec.raw_width = 8;
      rec.value_width = 8;
      continue;
    }
    if (yvfind(ds, rec.name, &w.variable) != 0) {
      log_variable_not_in_data_set(ds, std::string_view(rec.name, 8));
      return -1;
    }
    VariableAttributes a{};
    yvname(ds, w.variable, &a);
    rec.type = a.type == kVariableNumeric ? kClassNumeric : kClassCharacter;
    std::memcpy(rec.format_name, a.format, 8);
    rec.format_width = a.format_width;
    rec.format_decimals = a.format_decimals;
    std::memcpy(rec.label, a.label, 40);
    rec.order = r_->orders[c];
    // Raw values are needed only to sort by them. For formatted and data order the text is enough,
    // and raw_texts stays empty.
    rec.raw_kept =
        rec.order == kOrderAscendingUnformatted || rec.order == kOrderDescendingUnformatted ? 1 : 0;
    // The width comes from the format, then from the default width, then from the variable's
    // length. A character variable of length 12 with neither width set gets 12. A width of 0 would
    // leave every value with the same empty text, so 1 is the least.
    rec.value_width = a.format_width != 0    ? a.format_width
                      : a.default_width != 0 ? a.default_width
                                             : a.length;
    if (rec.value_width < 1) rec.value_width = 1;
    rec.raw_width = rec.type == kClassNumeric ? 8 : std::max<int32_t>(a.length, 1);

    // A parent's class: its values come first, with the parent's numbers, order and width.
    ZellClassRecord* seed = nullptr;
    // A seed supplies only formatted texts, so raw values are dropped for the whole class, even if
    // the request asked for an unformatted order. The seed's width replaces the computed one
    // because old and new texts are compared byte by byte.
    if (find_named_record(seeds, seed_count, rec.name, &seed) == 1) {
      rec.raw_kept = 0;
      rec.order = seed->order;
      rec.value_width = seed->value_width;
      // The seed's last value is not taken over: a value_count of 5 seeds the numbers 0 to 3, and
      // the first new value becomes 4.
      w.seeded = std::max(seed->value_count - 1, 0);
      for (int32_t i = 0; i < w.seeded; ++i) {
        w.add_value(std::string(seed->values + static_cast<std::size_t>(i) * seed->value_width,
                                static_cast<std::size_t>(seed->value_width)),
                    i);
      }
    }
  }
  return 0;
}

// Adds one observation to the statistics of its cell, where s points at the cell's first slot.
// With x = 10 and a weight of 2, N grows by 1, SUMWGT by 2, SUM by 20, USS by 200 and UWSUM by 10,
// while MIN and MAX compare the plain 10.
void SummaryPass::accumulate(double* s, const double* values, const double* weights) const {
  const double m = kZellMissing;
  for (int32_t v = 0; v < r_->variable_count; ++v) {
    const ZellVariableRecord& var = r_->variables[v];
    const double x = values[v];
    const double wt = var.weight_index >= 0 ? weights[var.weight_index] : 1.0;
    // A special value, or a weight that is not above zero, makes the observation count in NMISS
    // alone for this variable; its other variables are judged separately.
    const bool usable = !host_is_special(x) && wt > 0;
    for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(var.statistic_mask & bit)) continue;
      // The pointer moves for each kept bit, before the usability test. Skipping it for an
      // unusable value would shift the slots of all later variables.
      double& a = *s++;
      if (!usable) {
        if (bit == kBaseNmiss) a += 1;
        continue;
      }
      switch (bit) {
        case kBaseN:
          a += 1;
          break;
        case kBaseSumwgt:
          a += wt;
          break;
        case kBaseSum:
          // The first usable value replaces the missing mark; adding to the mark would make it
          // part of the sum.
          a = a == m ? wt * x : a + wt * x;
          break;
        case kBaseMin:
          if (a == m || x < a) a = x;
          break;
        case kBaseMax:
          if (a == m || x > a) a = x;
          break;
        case kBaseUss:
          a = a == m ? wt * x * x : a + wt * x * x;
          break;
        case kBaseUwsum:
          a = a == m ? x : a + x;
          break;
        default:
          break;
      }
    }
  }
}

// The value numbers of a range's local values, in the range's order of first appearance, kept by
// the rules one reader of every observation applies (raw values by the class's order, values that
// format alike told once).
void SummaryPass::number_range_values(SummaryRangePart& part) {
  for (std::size_t c = 0; c < classes.size(); ++c) {
    PassClass& w = classes[c];
    if (w.observation) continue;
    RangeClassValues& range = part.classes[c];
    const PassClass& local = range.values;
    // The map turns a range's own value numbers into those of the whole pass. If a range's values
    // 0, 1, 2 are already known as 4, 0, 7, the map is 4, 0, 7. Each distinct value is thus looked
    // up once per range, not once per observation.
    std::vector<int32_t>& map = local_numbers_[c];
    const std::size_t count = local.value_count();
    map.resize(count);
    // The slots of the values a few places ahead are prefetched: the index of many values is far
    // larger than the caches.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < std::min(count, kAhead); ++k)
      if (const int32_t* home = w.home_slot(local.hashes[k])) __builtin_prefetch(home);
    for (std::size_t k = 0; k < count; ++k) {
      if (k + kAhead < count)
        if (const int32_t* home = w.home_slot(local.hashes[k + kAhead])) __builtin_prefetch(home);
      // find_or_add_value takes its candidate from these two slots, so both must be filled before
      // the call.
      std::memcpy(w.formatted_slot.data(), local.formatted(k), w.formatted_slot.size());
      if (w.record.raw_kept) std::memcpy(w.raw_slot.data(), local.raw(k), w.raw_slot.size());
      bool added = false;
      const int32_t number = w.find_or_add_value(local.hashes[k], &added);
      // Under ascending unformatted order, a text met again in a later range takes over that
      // range's raw value, and order_values sorts by it. Under descending unformatted order the
      // raw value stored first stays.
      if (!added && w.record.raw_kept && w.record.order == kOrderAscendingUnformatted) {
        char* kept = w.raw(static_cast<std::size_t>(number));
        if (std::memcmp(kept, w.raw_slot.data(), w.raw_width) != 0)
          std::memcpy(kept, w.raw_slot.data(), w.raw_width);
      }
      if (added && w.record.type == kClassNumeric) note_numeric_value(w, number, true, range.first_bits[k]);
      map[k] = number;
    }
    // Runs after the loop because it needs the finished map. Passing false makes each distinct
    // value a comparison with the first value of its number, which is how values merged by their
    // format are found.
    for (const auto& [bits, k] : range.distinct)
      note_numeric_value(w, map[static_cast<std::size_t>(k)], false, bits);
  }
}

// Opens one cursor and one reader per thread, limited by the worker threads, the cursors the read
// allows and the number of ranges. Failing to get a further cursor only means fewer readers;
// getting none while there are ranges to read is a failure.
int SummaryPass::open_readers(DataSetRangeRead& read,
                              std::vector<std::unique_ptr<DataSetRangeCursor>>* cursors,
                              std::vector<SummaryRangeReader>* readers) {
  const std::size_t threads =
      std::min({static_cast<std::size_t>(host_worker_threads()), read.cursor_limit(), read.range_count()});
  readers->resize(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    std::unique_ptr<DataSetRangeCursor> cursor = read.open_cursor();
    if (cursor == nullptr) break;  // fewer readers
    if (long rc = (*readers)[i].open(cursor.get(), classes, variable_numbers_, weight_numbers_); rc != 0) {
      yprlog(rc);
      return -1;
    }
    cursors->push_back(std::move(cursor));
  }
  // Drops the readers that got no cursor, so that reader i and cursor i belong together. With no
  // ranges both lists are empty and the result is 0; the caller then reports that there are no
  // observations.
  readers->resize(cursors->size());
  return read.range_count() > 0 && cursors->empty() ? -1 : 0;
}

int SummaryPass::read_observations() {
  DataSet* ds = r_->data_set;
  DataSetRangeRead read(ds);
  if (read.status() != 0) return -1;
  // The readers are given plain pointers to the cursors, so the cursors are declared first and
  // outlive them. Moving the owning pointers into the vector leaves the cursors where they are.
  std::vector<std::unique_ptr<DataSetRangeCursor>> cursors;
  std::vector<SummaryRangeReader> readers;
  if (open_readers(read, &cursors, &readers) != 0) return -1;
  local_numbers_.assign(classes.size(), {});
  for (PassClass& w : classes) {
    w.raw_slot.assign(static_cast<std::size_t>(w.record.raw_width), ' ');
    // The size of this slot is the width find_or_add_value compares and stores. It must equal the
    // width of seeded texts, which is also value_width, or no seeded value would be found again.
    w.formatted_slot.assign(static_cast<std::size_t>(w.record.value_width), ' ');
  }

  // Observations are taken in batches: their class values are found as they are read (in order, so
  // that values and cells are numbered by first appearance), and their cells' slots prefetched;
  // then the batch's cells are prefetched and found, and the batch accumulated in order.
  constexpr std::size_t kBatch = 32;
  const std::size_t k_count = classes.size(), v_count = variable_numbers_.size(),
                    w_count = weight_numbers_.size();
  const std::size_t s_count = empty_cell.size();
  // Must be set before the first key is hashed or looked up.
  nway.key_count = static_cast<int32_t>(k_count);
  std::vector<int32_t> keys(kBatch * k_count);
  std::vector<double> values(kBatch * v_count), weights(kBatch * w_count);
  std::vector<uint64_t> hashes(kBatch);
  std::size_t filled = 0;
  auto add_batch = [&] {
    for (std::size_t i = 0; i < filled; ++i) {
      const int32_t cell = nway.home_cell(hashes[i]);
      if (cell < 0) continue;
      __builtin_prefetch(nway.keys.data() + static_cast<std::size_t>(cell) * k_count);
      const double* s = nway.stats.data() + static_cast<std::size_t>(cell) * s_count;
      __builtin_prefetch(s);
      if (s_count > 1) __builtin_prefetch(s + s_count - 1);
    }
    for (std::size_t i = 0; i < filled; ++i) {
      bool added = false;
      const int32_t cell = nway.find_or_add(keys.data() + i * k_count, hashes[i], &added);
      // A new cell's statistics are appended at once, so that cell n begins at n * s_count. The
      // address is computed only afterwards, as growing the array may move it.
      if (added) nway.stats.append(empty_cell.data(), empty_cell.data() + s_count);
      accumulate(nway.stats.data() + static_cast<std::size_t>(cell) * s_count, values.data() + i * v_count,
                 weights.data() + i * w_count);
    }
    filled = 0;
  };

  int64_t observations = 0;
  int result = 0;
  // Two parts for each reader let reading go on while an earlier part is being consumed.
  std::vector<SummaryRangePart> parts(2 * cursors.size());
  auto produce = [&](std::size_t range, std::size_t slot, std::size_t reader) {
    readers[reader].read(range, &parts[slot]);
  };
  // Value numbers, cells and observation numbers are all given out here and not in the readers, so
  // the result depends on the order of the ranges and not on which reader finishes first.
  auto consume = [&](std::size_t, std::size_t slot) {
    SummaryRangePart& part = parts[slot];
    number_range_values(part);
    for (int64_t o = 0; o < part.observations; ++o) {
      int32_t* key = keys.data() + filled * k_count;
      const int32_t* local = part.keys.data() + static_cast<std::size_t>(o) * k_count;
      // An observation class is numbered from 1 across all ranges; the counter is raised only
      // after the key is built. Other classes go through the map filled by number_range_values
      // just before.
      for (std::size_t c = 0; c < k_count; ++c)
        key[c] = classes[c].observation ? observation_value(classes[c], observations + 1)
                                        : local_numbers_[c][static_cast<std::size_t>(local[c])];
      if (++observations % kHostProgressEvery == 0) host_progress("summarised", observations);
      std::copy_n(part.values.begin() + o * static_cast<int64_t>(v_count), v_count,
                  values.begin() + static_cast<std::ptrdiff_t>(filled * v_count));
      std::copy_n(part.weights.begin() + o * static_cast<int64_t>(w_count), w_count,
                  weights.begin() + static_cast<std::ptrdiff_t>(filled * w_count));
      hashes[filled] = nway.hash(key);
      if (const int32_t* home = nway.home_slot(hashes[filled])) __builtin_prefetch(home);
      // A batch may span ranges. Of 100 observations, three batches of 32 are added here and the
      // last 4 by the call after the read.
      if (++filled == kBatch) add_batch();
    }
    // The status is looked at after the part's observations have been taken; returning false ends
    // the run.
    if (part.status == 0) return true;
    // A failed read (damage, an interrupt) fails the summary: a part of the data is no database.
    host_dataset_range_failed(ds, part.status, part.error);
    yofprc(ds, part.status, 1, 0);
    result = -1;
    return false;
  };
  if (!cursors.empty()) run_in_order(read.range_count(), cursors.size(), parts.size(), produce, consume);
  if (result != 0) return result;
  add_batch();
  nway.drop_index();  // no cell is looked up by its value numbers again
  if (observations == 0) {
    ypmlog(msg584::kNoObservations);
    return -1;
  }
  // One warning for each class whose format joined different values, with their count and the
  // first pair as an example.
  for (const PassClass& w : classes)
    if (!w.merged.empty())
      host_warn_merged_class_values(
          host_trim(w.record.name, 8), static_cast<int64_t>(w.merged.size()), w.merged_first, w.merged_second,
          host_trim(std::string(w.formatted(static_cast<std::size_t>(w.merged_number)), w.formatted_width)));
  return 0;
}

// The number is right-aligned in eight characters: observation 12 becomes six blanks and 12.
int32_t SummaryPass::observation_value(PassClass& w, int64_t observation) {
  char text[32];
  std::snprintf(text, sizeof text, "%*lld", 8, static_cast<long long>(observation));
  std::memcpy(w.formatted_slot.data(), text, 8);
  bool added = false;
  return w.find_or_add_value(&added);
}

// Looks the slot's text up in an open-addressed table and appends it if new. A table entry holds
// the value number plus 1, and 0 means free. Growing first keeps the table at most half full, so
// the probe always meets a free entry and ends: 8 values fit in 16 entries, and before a ninth is
// looked up the table grows to 32.
int32_t PassClass::find_or_add_value(uint64_t h, bool* added) {
  if (2 * (hashes.size() + 1) > slots.size()) grow_slots();
  const std::size_t width = formatted_slot.size();
  // The first value fixes the widths for all that follow, since value k is found at k times the
  // width.
  if (hashes.empty()) {
    formatted_width = width;
    raw_width = record.raw_kept ? raw_slot.size() : 0;
  }
  const std::size_t mask = slots.size() - 1;
  for (std::size_t at = h & mask;; at = (at + 1) & mask) {
    const int32_t number = slots[at] - 1;
    if (number < 0) {
      const auto next = static_cast<int32_t>(hashes.size());
      // The hash, the formatted text and, if kept, the raw value are appended together, so one
      // number finds all three.
      slots[at] = next + 1;
      *hashes.grow_by(1) = h;
      formatted_texts.append(formatted_slot.data(), formatted_slot.data() + width);
      if (raw_width != 0) raw_texts.append(raw_slot.data(), raw_slot.data() + raw_width);
      *added = true;
      return next;
    }
    const auto k = static_cast<std::size_t>(number);
    // Only the formatted text decides: values with different raw contents but the same text are
    // one class value. The hash is compared first to avoid most text comparisons.
    if (hashes[k] == h && width == formatted_width &&
        std::memcmp(formatted(k), formatted_slot.data(), width) == 0) {
      *added = false;
      return number;
    }
  }
}

// Adds a value under a given number. The caller must pass the numbers 0, 1, 2 and so on in order,
// with texts of one length, because the text is stored at the next place whatever the number says.
void PassClass::add_value(const std::string& text, int32_t number) {
  if (2 * (hashes.size() + 1) > slots.size()) grow_slots();
  if (hashes.empty()) {
    formatted_width = text.size();
    raw_width = 0;
  }
  const uint64_t h = text_hash(text.data(), text.size());
  const std::size_t mask = slots.size() - 1;
  std::size_t at = h & mask;
  bool repeated = false;
  for (; slots[at] != 0 && !repeated; at = (at + 1) & mask) {
    const auto k = static_cast<std::size_t>(slots[at] - 1);
    repeated = hashes[k] == h && std::memcmp(formatted(k), text.data(), formatted_width) == 0;
  }
  // The repeated text is still stored below, so later numbers keep their places. Seeds A, B, A are
  // stored as 0, 1, 2, while a lookup of A gives 0.
  if (!repeated) slots[at] = number + 1;  // a repeated text is found under its first number
  *hashes.grow_by(1) = h;
  formatted_texts.append(text.data(), text.data() + text.size());
}

void PassClass::clear_values() {
  // The table is zeroed but keeps its size, so refilling the class need not grow it step by step
  // again.
  if (!hashes.empty()) slots.assign_zero(slots.size());
  hashes.clear();
  formatted_texts.clear();
  raw_texts.clear();
  formatted_width = raw_width = 0;
}

void PassClass::grow_slots() {
  // The size starts at 16 and doubles, staying a power of two, since size - 1 serves as the mask
  // that picks an entry.
  std::size_t size = std::max<std::size_t>(16, slots.size() * 2);
  while (size < 2 * (hashes.size() + 1)) size *= 2;
  BigArray<int32_t> larger;
  larger.assign_zero(size);
  const std::size_t mask = size - 1;
  // Entries are placed by stored hash without comparing texts. Going through the numbers in
  // ascending order matters for repeated seeded texts: the lower number lands earlier on the
  // shared probe path, so a lookup still finds the first one.
  for (std::size_t number = 0; number < hashes.size(); ++number) {
    std::size_t at = hashes[number] & mask;
    while (larger[at] != 0) at = (at + 1) & mask;
    larger[at] = static_cast<int32_t>(number) + 1;
  }
  slots.swap(larger);
}

// Works out where each value stands in its class's order, as a table from value number to
// position. It needs all values, so it follows read_observations, and map_keys_to_positions then
// applies the table.
void SummaryPass::order_values() {
  for (PassClass& w : classes) {
    const auto n = static_cast<int32_t>(w.value_count());
    w.record.value_count = n;
    // Seeded values keep their places; the values after them are ranked among themselves.
    const int32_t first = w.seeded;
    // Holds value numbers in sorted order; position is the inverse of it.
    std::vector<int32_t> by_rank;
    for (int32_t i = first; i < n; ++i) by_rank.push_back(i);
    const int32_t order = w.record.order;
    if (w.record.raw_kept) {
      if (w.record.type == kClassNumeric) {
        // The sort is stable, so ties keep their order of first appearance.
        std::stable_sort(by_rank.begin(), by_rank.end(), [&](int32_t a, int32_t b) {
          double x = 0, y = 0;
          std::memcpy(&x, w.raw(static_cast<std::size_t>(a)), 8);
          std::memcpy(&y, w.raw(static_cast<std::size_t>(b)), 8);
          // Missing values (kept as the database's missing mark) rank below every number and tie
          // among themselves.
          const bool x_missing = std::isnan(x) || x == kZellMissing,
                     y_missing = std::isnan(y) || y == kZellMissing;
          if (x_missing || y_missing) return x_missing && !y_missing;
          return x < y;
        });
      } else {
        std::stable_sort(by_rank.begin(), by_rank.end(), [&](int32_t a, int32_t b) {
          return std::memcmp(w.raw(static_cast<std::size_t>(a)), w.raw(static_cast<std::size_t>(b)),
                             w.raw_width) < 0;
        });
      }
    } else if (order != kOrderData) {
      // Texts are compared byte by byte, not as numbers: a left-aligned 10 comes before 9. Data
      // order skips sorting and keeps first appearance.
      std::stable_sort(by_rank.begin(), by_rank.end(), [&](int32_t a, int32_t b) {
        return std::memcmp(w.formatted(static_cast<std::size_t>(a)), w.formatted(static_cast<std::size_t>(b)),
                           w.formatted_width) < 0;
      });
    }
    // Descending order reverses the ascending ranks instead of sorting again, which also puts
    // missing values last and turns ties round.
    const bool descending = order == kOrderDescendingUnformatted || order == kOrderDescendingFormatted;
    const auto m = static_cast<int32_t>(by_rank.size());
    // With two seeded values and new ones 2, 3, 4 reading C, A, B, by_rank is 3, 4, 2. The
    // positions become 0, 1, 4, 2, 3 in ascending order and 0, 1, 2, 4, 3 in descending order.
    w.position.assign(static_cast<std::size_t>(n), 0);
    for (int32_t i = 0; i < first; ++i) w.position[i] = i;
    for (int32_t rank = 0; rank < m; ++rank)
      w.position[by_rank[rank]] = first + (descending ? m - 1 - rank : rank);
  }
}

// Rewrites the cell keys from value numbers to positions; cells and their statistics stay where
// they are. It must run once only, after order_values, as a second run would take positions for
// numbers.
void SummaryPass::map_keys_to_positions() {
  for (std::size_t i = 0; i < nway.keys.size(); ++i) {
    // Keys lie cell by cell with one entry per class, so the remainder gives the class: with 3
    // classes, entry 7 is the second class of the third cell.
    const PassClass& w = classes[i % classes.size()];
    nway.keys[i] = w.position[static_cast<std::size_t>(nway.keys[i])];
  }
  nway.drop_index();  // built again should a cell be looked up by its positions
}

}  // namespace voq::cube

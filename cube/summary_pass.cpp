// SummaryPass (contract in summary_pass.h).
#include "cube/summary_pass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cube/detail_summary.h"
#include "frame.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/progress.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Blank-pads or cuts an 8-character name field in place, leaving no NUL inside it.
void normalise_name8(char* field) {
  char name[8];
  // The cleaned name is built in a separate buffer, because the field is both the source and the
  // target.
  vzstmov(name, 8, field, vzstrip(field, 8));
  std::memcpy(field, name, 8);
}

}  // namespace

void SummaryPass::fill_source(ZellHeader* header) const {
  DataSet* ds = r_->data_set;
  yoinfo(ds, 11, header->source_library, 8);
  yoinfo(ds, 12, header->source_member, 8);
  yoinfo(ds, 46, header->source_extra_name, 8);
  yoinfo(ds, 13, header->source_type, 8);
  yoinfo(ds, 14, header->source_label, 40);
}

// Looks up the variables, weights and classes in the data set and lays out one cell's statistics.
// It must run before read_observations, which sizes its buffers and read list from the vectors
// filled here. It stops with -1 at the first name that is not found, leaving what was already
// filled in place.
int SummaryPass::find_variables(ZellClassRecord* const* seeds, int32_t seed_count) {
  DataSet* ds = r_->data_set;
  for (int32_t i = 0; i < r_->variable_count; ++i) {
    ZellVariableRecord& v = r_->variables[i];
    char name[8];
    vzstmov(name, 8, v.name, vzstrip(v.name, 8));
    // Clearing the whole field first leaves NULs in any bytes beyond the eight of the name.
    std::memset(v.name, 0, sizeof v.name);
    std::memcpy(v.name, name, 8);
    int16_t number = 0;
    if (yvfind(ds, name, &number) != 0) {
      ypmlog(msg146::kVariableNotInDataSet, 8, std::string_view(name, 8));
      return -1;
    }
    // Pushed in record order, so that values_[v] later belongs to variables[v].
    variable_numbers_.push_back(number);
    VariableAttributes a{};
    yvname(ds, number, &a);
    std::memcpy(v.format_name, a.format, 8);
    v.format_width = a.format_width;
    v.format_decimals = a.format_decimals;
    std::memcpy(v.label, a.label, 40);
    v.weight_index = -1;
    char weight[8];
    vzstmov(weight, 8, v.weight_name, vzstrip(v.weight_name, 8));
    std::memset(v.weight_name, 0, sizeof v.weight_name);
    std::memcpy(v.weight_name, weight, 8);
    // The bit has to go before the statistics are counted below, or the variable would get a slot
    // in every cell for a sum of weights it cannot have.
    if (weight[0] == ' ' && (v.statistic_mask & kBaseSumwgt)) {
      v.statistic_mask &= ~kBaseSumwgt;
      ypmlog(msg584::kSumwgtWithoutWeight, std::string_view(name, 8));
    }
    if (weight[0] != ' ') {
      const std::string w(weight, 8);
      // Variables with the same weight share one entry, so it is read once per observation.
      // Weights A, B, A give the indexes 0, 1, 0.
      auto found = std::find(weights_.begin(), weights_.end(), w);
      if (found != weights_.end()) {
        v.weight_index = static_cast<int32_t>(found - weights_.begin());
      } else {
        int16_t wn = 0;
        if (yvfind(ds, weight, &wn) != 0) {
          ypmlog(msg146::kVariableNotInDataSet, 8, w);
          return -1;
        }
        v.weight_index = static_cast<int32_t>(weights_.size());
        weights_.push_back(w);
        weight_numbers_.push_back(wn);
      }
    }
    v.variable_statistic_count = statistic_bits(v.statistic_mask);
    statistic_count += v.variable_statistic_count;
    // Ascending bit order within each variable, and variables in record order, fix the layout of a
    // cell. The accumulating loop in read_observations steps through the slots in this same order,
    // so the two loops must change together.
    for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(v.statistic_mask & bit)) continue;
      kinds.push_back(bit);
      // Counts and the sum of weights start at zero. The others start as missing, so a cell
      // without a usable value shows missing and not a false zero.
      empty_cell.push_back(bit == kBaseNmiss || bit == kBaseN || bit == kBaseSumwgt ? 0.0 : kZellMissing);
    }
  }
  yffile(ds, 66, nullptr, 0);

  const ZellHierarchyRecord& nway = r_->hierarchies[0];
  classes.resize(static_cast<std::size_t>(r_->class_count));
  for (int32_t c = 0; c < r_->class_count; ++c) {
    PassClass& w = classes[c];
    ZellClassRecord& rec = w.record;
    std::memcpy(rec.name, nway.class_names + 8 * c, 8);
    normalise_name8(rec.name);
    std::memset(rec.format_name, ' ', 8);
    std::memset(rec.label, ' ', 40);
    // The observation class is no variable of the data set, so it skips the lookup. Its values are
    // observation numbers made up while reading, eight characters wide and kept in data order.
    if (r_->observation_class == 1 && std::string_view(rec.name, 8) == kObservationClass) {
      w.observation = true;
      rec.order = kOrderData;
      rec.type = kClassNumeric;
      rec.raw_width = 8;
      rec.value_width = 8;
      continue;
    }
    if (yvfind(ds, rec.name, &w.variable) != 0) {
      ypmlog(msg146::kVariableNotInDataSet, vzstrip(rec.name, 8), host_trim(rec.name, 8));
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
    rec.raw_kept =
        rec.order == kOrderAscendingUnformatted || rec.order == kOrderDescendingUnformatted ? 1 : 0;
    // The first width that is not zero wins: the format's own, then the default, then the
    // variable's length. With 0, 12 and 8 the values are 12 wide.
    rec.value_width = a.format_width != 0    ? a.format_width
                      : a.default_width != 0 ? a.default_width
                                             : a.length;
    if (rec.value_width < 1) rec.value_width = 1;
    rec.raw_width = rec.type == kClassNumeric ? 8 : std::max<int32_t>(a.length, 1);

    // A parent's class: its values come first, with the parent's numbers, order and width.
    ZellClassRecord* seed = nullptr;
    if (find_named_record(seeds, seed_count, rec.name, &seed) == 1) {
      // Seeded values come as formatted text only, so there is no raw value to rank by. Any later
      // values of this class are ranked by their text, or stay in data order if the seed's order
      // says so.
      rec.raw_kept = 0;
      rec.order = seed->order;
      rec.value_width = seed->value_width;
      // The last value of the seed is not taken over: a count of 4 seeds three values, and a count
      // of 0 or 1 seeds none.
      w.seeded = std::max(seed->value_count - 1, 0);
      for (int32_t i = 0; i < w.seeded; ++i) {
        std::string text(seed->values + static_cast<std::size_t>(i) * seed->value_width,
                         static_cast<std::size_t>(seed->value_width));
        // The value number i is also the place in formatted and raw, so both get an entry each
        // time, and raw gets an empty one. If a text occurs twice, the index keeps the first
        // number.
        w.index.try_emplace(text, i);
        w.formatted.push_back(std::move(text));
        w.raw.emplace_back();
      }
    }
  }
  return 0;
}

// Reads the data set once and adds each observation to its cell in nway. Keys hold value numbers
// in order of first appearance here; order_values and map_keys_to_positions turn them into final
// positions afterwards.
int SummaryPass::read_observations() {
  DataSet* ds = r_->data_set;
  // The read list is given the addresses of these elements and of the class slots below, so none
  // of these buffers may be resized once it is bound.
  values_.assign(variable_numbers_.size(), 0);
  weight_values_.assign(weight_numbers_.size(), 0);
  ReadList* list = nullptr;
  // Room for every variable and weight, plus a raw and a formatted item per class. This is an
  // upper limit, as a class without raw values needs one item and the observation class none.
  long rc = yvgeti(
      ds, static_cast<int>(variable_numbers_.size() + weight_numbers_.size() + 2 * classes.size()), &list);
  for (std::size_t i = 0; rc == 0 && i < variable_numbers_.size(); ++i)
    rc = yvgetd(list, variable_numbers_[i], &values_[i], 8, kGetRaw);
  for (std::size_t i = 0; rc == 0 && i < weight_numbers_.size(); ++i)
    rc = yvgetd(list, weight_numbers_[i], &weight_values_[i], 8, kGetRaw);
  for (PassClass& w : classes) {
    w.raw_slot.assign(static_cast<std::size_t>(w.record.raw_width), ' ');
    w.formatted_slot.assign(static_cast<std::size_t>(w.record.value_width), ' ');
    if (rc != 0 || w.observation) continue;
    if (w.record.raw_kept) rc = yvgetd(list, w.variable, w.raw_slot.data(), w.record.raw_width, kGetRaw);
    if (rc == 0) rc = yvgetd(list, w.variable, w.formatted_slot.data(), w.record.value_width, kGetFormatted);
  }
  if (rc == 0) rc = yvgete(list);
  if (rc == 0) rc = yvsele(list);
  if (rc == 0) rc = yvnamfr(list);
  if (rc != 0) {
    yprlog(rc);
    return -1;
  }

  nway.key_count = static_cast<int32_t>(classes.size());
  std::vector<int32_t> key(classes.size());
  const std::size_t s_count = empty_cell.size();
  int64_t observations = 0;
  for (;;) {
    long status = host_dataset_next(ds);
    if (status != 0) {
      // A failed read (damage, an interrupt) fails the summary: a part of the data is no database.
      if (yofprc(ds, status, 1, 0) != kHostDataSetEnd) return -1;
      break;
    }
    if (long get = yyvget(list); get != 0) {
      yprlog(get);
      return -1;
    }
    if (++observations % kHostProgressEvery == 0) host_progress("summarised", observations);
    for (std::size_t c = 0; c < classes.size(); ++c) {
      PassClass& w = classes[c];
      if (w.observation) {
        char text[32];
        // Right-aligned in eight characters, so observation 42 becomes six blanks and 42. Each
        // observation thus brings a value of its own.
        std::snprintf(text, sizeof text, "%*lld", 8, static_cast<long long>(observations));
        std::memcpy(w.formatted_slot.data(), text, 8);
      } else if (w.record.raw_kept && w.record.type == kClassNumeric) {
        double raw = 0;
        std::memcpy(&raw, w.raw_slot.data(), 8);
        // All special values become the one missing value, so they tie when the raw values are
        // ranked.
        if (host_is_special(raw)) std::memcpy(w.raw_slot.data(), &kZellMissing, 8);
      }
      const std::string_view formatted(w.formatted_slot.data(), w.formatted_slot.size());
      // The formatted text alone identifies a class value, so raw values that format alike fall
      // into the same cell.
      auto it = w.index.find(formatted);
      if (it == w.index.end()) {
        // The new number is the size of formatted before the text is appended, so the index entry
        // has to be made first.
        it = w.index.emplace(std::string(formatted), static_cast<int32_t>(w.formatted.size())).first;
        w.formatted.emplace_back(formatted);
        if (w.record.raw_kept) {
          w.raw.emplace_back(w.raw_slot.begin(), w.raw_slot.end());
        } else {
          w.raw.emplace_back();
        }
      } else if (w.record.raw_kept && w.record.order == kOrderAscendingUnformatted) {
        // When several raw values share a text, ascending order ranks it by the last one read,
        // while descending order keeps the first. If 1.2 and then 1.4 both show as 1, ascending
        // keeps 1.4 and descending 1.2.
        std::string& kept = w.raw[static_cast<std::size_t>(it->second)];
        if (std::memcmp(kept.data(), w.raw_slot.data(), kept.size()) != 0)
          kept.assign(w.raw_slot.begin(), w.raw_slot.end());
      }
      key[c] = it->second;
    }
    bool added = false;
    const int32_t cell = nway.find_or_add(key.data(), &added);
    // A new cell gets its block of starting values at the end of stats, which keeps the blocks in
    // the same order as the cells.
    if (added) nway.stats.insert(nway.stats.end(), empty_cell.begin(), empty_cell.end());
    // Taken only after the insert, which may move the storage. With five statistics per cell, cell
    // 2 starts at element 10.
    double* s = nway.stats.data() + static_cast<std::size_t>(cell) * s_count;
    for (double& wv : weight_values_)
      if (host_is_special(wv)) wv = 0;
    for (int32_t v = 0; v < r_->variable_count; ++v) {
      const ZellVariableRecord& var = r_->variables[v];
      const double x = values_[static_cast<std::size_t>(v)];
      const double wt =
          var.weight_index >= 0 ? weight_values_[static_cast<std::size_t>(var.weight_index)] : 1.0;
      // A missing value or a weight that is missing, zero or negative makes the observation
      // unusable for this variable. It then adds to NMISS alone, though its cell still exists.
      const bool usable = !host_is_special(x) && wt > 0;
      const double m = kZellMissing;
      for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
        if (!(var.statistic_mask & bit)) continue;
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
            // The first usable value replaces the missing start value instead of being added to
            // it. For x = 3 with weight 2, SUM gains 6, USS 18 and UWSUM 3.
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
  if (observations == 0) {
    ypmlog(msg584::kNoObservations);
    return -1;
  }
  return 0;
}

// Gives every class value its final position, without moving the values themselves: position maps
// a value number to its place. It needs the complete value lists, so it runs after
// read_observations.
void SummaryPass::order_values() {
  for (PassClass& w : classes) {
    const auto n = static_cast<int32_t>(w.formatted.size());
    w.record.value_count = n;
    // Seeded values keep their places; the values after them are ranked among themselves.
    const int32_t first = w.seeded;
    std::vector<int32_t> by_rank;
    // Starts in order of first appearance, which is the final order for data order and the order
    // of ties in the stable sorts below.
    for (int32_t i = first; i < n; ++i) by_rank.push_back(i);
    const int32_t order = w.record.order;
    if (w.record.raw_kept) {
      if (w.record.type == kClassNumeric) {
        std::stable_sort(by_rank.begin(), by_rank.end(), [&](int32_t a, int32_t b) {
          double x = 0, y = 0;
          std::memcpy(&x, w.raw[a].data(), 8);
          std::memcpy(&y, w.raw[b].data(), 8);
          return x < y;
        });
      } else {
        std::stable_sort(by_rank.begin(), by_rank.end(),
                         [&](int32_t a, int32_t b) { return w.raw[a] < w.raw[b]; });
      }
    } else if (order != kOrderData) {
      // Texts compare character by character, so leading blanks matter: a right-aligned 9 comes
      // before 10, a left-aligned one after it.
      std::stable_sort(by_rank.begin(), by_rank.end(),
                       [&](int32_t a, int32_t b) { return w.formatted[a] < w.formatted[b]; });
    }
    // Descending order reverses the ascending ranks, which turns ties round as well. With two
    // seeded and three new values, rank 0 goes to position 4 and rank 2 to position 2.
    const bool descending = order == kOrderDescendingUnformatted || order == kOrderDescendingFormatted;
    const auto m = static_cast<int32_t>(by_rank.size());
    w.position.assign(static_cast<std::size_t>(n), 0);
    for (int32_t i = 0; i < first; ++i) w.position[i] = i;
    for (int32_t rank = 0; rank < m; ++rank)
      w.position[by_rank[rank]] = first + (descending ? m - 1 - rank : rank);
  }
}

// Replaces the value numbers in the keys by the positions from order_values. It may run only once,
// as a second run would take positions for value numbers.
void SummaryPass::map_keys_to_positions() {
  for (std::size_t i = 0; i < nway.keys.size(); ++i) {
    // The keys lie cell after cell with one entry per class, so the remainder gives the class.
    // With two classes, entry 5 is class 1 of cell 2.
    const PassClass& w = classes[i % classes.size()];
    nway.keys[i] = w.position[static_cast<std::size_t>(nway.keys[i])];
  }
  // The lookup was built on the old keys and has to be rebuilt before any cell is searched for
  // again.
  nway.reindex();
}

}  // namespace voq::cube

// write_summary_database and open_data_set (contract in zell_writer.h).
//
// The pass keeps, per class, its distinct values in order of first appearance with a hash from
// formatted text to value number, and the NWAY cells in order of first appearance with a hash from
// their keys. Every hierarchy's cells stay in memory until the member is written, so a hierarchy
// rolled up from an earlier one that is not its direct predecessor reads that one's cells from
// memory, in the stored order, instead of back from the member being written.
#include "cube/zell_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/stored_cipher.h"
#include "cube/crossing_query.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/representation.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

// Builds a summary database from a data set in one pass and writes it to a member; a separate
// function opens the data set from a name with options. Variables are resolved first, then each
// observation is reduced to one value number per class and accumulated in the cell for that
// combination. After the pass the values are sorted and the keys of the full crossing are
// renumbered to sorted positions. Coarser hierarchies are then aggregated from earlier ones as
// they are written. These steps depend on each other's results and must keep this order.
struct ClassWork {
  ZellClassRecord record{};
  int16_t variable = 0;
  bool observation = false;
  std::vector<char> raw_slot, formatted_slot;
  std::unordered_map<std::string, int32_t> index;  // formatted value -> value number
  std::vector<std::string> formatted, raw;         // by value number
  std::vector<int32_t> position;                   // value number -> stored position
};

// Cells of one hierarchy, in order of first appearance, found by key through an open-addressing
// index of cell numbers.
struct Cells {
  // Must be set before the first find_or_add, since it is the stride of keys. With a key_count of
  // 0 all keys compare equal, so the whole table collapses into one cell.
  int32_t key_count = 0;
  int32_t count = 0;
  std::vector<double> stats;
  std::vector<int32_t> keys;
  std::vector<int32_t> slots;  // cell numbers, -1 = free; a power of two, at most half full

  int32_t size() const { return count; }

  // The number of the cell with these keys; a new cell gets the next number, its keys appended
  // (the caller appends its statistics) and *added set.
  int32_t find_or_add(const int32_t* key, bool* added) {
    // Growing before the probe keeps free slots available, which is what ends the search loop
    // below. With 64 slots, the call made when 32 cells exist computes 66 > 64 and doubles the
    // table to 128.
    if (2 * (static_cast<std::size_t>(count) + 1) > slots.size()) grow();
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash(key) & mask;; at = (at + 1) & mask) {
      const int32_t cell = slots[at];
      if (cell < 0) {
        slots[at] = count;
        keys.insert(keys.end(), key, key + key_count);
        *added = true;
        return count++;
      }
      // The hash only chooses where to start, so the full key is compared; on a mismatch the probe
      // moves to the next slot, wrapping at the end.
      if (std::equal(key, key + key_count, keys.data() + static_cast<std::size_t>(cell) * key_count)) {
        *added = false;
        return cell;
      }
    }
  }

 private:
  uint64_t hash(const int32_t* key) const {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (int32_t i = 0; i < key_count; ++i) {
      h ^= static_cast<uint32_t>(key[i]);
      h *= 0xff51afd7ed558ccdULL;
      // Folds the high half into the low half, because the slot is taken from the low bits alone.
      h ^= h >> 32;
    }
    return h;
  }
  // Cell numbers do not change, so statistics and keys stay where they are and only the index is
  // rebuilt. The stored cells are known to be distinct, so reinsertion looks for a free slot
  // without comparing keys.
  void grow() {
    std::vector<int32_t> old = std::move(slots);
    slots.assign(std::max<std::size_t>(64, old.size() * 2), -1);
    const std::size_t mask = slots.size() - 1;
    for (int32_t cell : old) {
      if (cell < 0) continue;
      std::size_t at = hash(keys.data() + static_cast<std::size_t>(cell) * key_count) & mask;
      while (slots[at] >= 0) at = (at + 1) & mask;
      slots[at] = cell;
    }
  }
};

// The cell for the keys: its number, added with the template statistics when new.
int32_t cell_for(Cells& cells, const int32_t* keys, const std::vector<double>& initial, bool* added) {
  const int32_t cell = cells.find_or_add(keys, added);
  // Keeps stats at exactly count times the template size, which lets callers reach a cell's
  // statistics by multiplying its number.
  if (*added) cells.stats.insert(cells.stats.end(), initial.begin(), initial.end());
  return cell;
}

// Holds the state of one build. run() may be called once per object, because the template, weight
// lists and statistic count are appended to and never reset. The request is borrowed, and its
// variable and hierarchy records are updated in place.
class Writer {
 public:
  explicit Writer(SummaryRequest* r) : r_(r) {}
  int run();

 private:
  int find_variables();
  int read_observations();
  void order_values();
  int write_member();
  int write(const void* data, std::size_t length) {
    // Counted before the attempt, so a failure message names the write that failed, starting from
    // 1.
    ++writes_;
    if (long rc = ycwrite(r_->member, data, length); rc != 0) {
      ypmlog(msg584::kWriteFailed, writes_);
      yprlog(rc);
      return kZellReadFailed;
    }
    return 0;
  }
  int seek(double position) {
    if (long rc = ycpntd(r_->member, position); rc != 0) {
      ypmlog(msg584::kWriteFailed, writes_);
      yprlog(rc);
      return kZellReadFailed;
    }
    return 0;
  }
  void roll_up(int32_t h);

  SummaryRequest* r_;
  ZellHeader header_{};
  std::vector<ClassWork> classes_;
  // variable_numbers_ runs parallel to the request's variables, while weight_numbers_ runs
  // parallel to weights_, where each weight variable appears once.
  std::vector<int16_t> variable_numbers_, weight_numbers_;
  std::vector<std::string> weights_;
  // The host read list receives the addresses of these elements, so neither vector may be resized
  // once the list is set up.
  std::vector<double> values_, weight_values_;
  // One statistic bit per accumulated column, parallel to template_: variables in request order,
  // and within each variable its mask bits from lowest to highest.
  std::vector<int32_t> kinds_;
  std::vector<double> template_;
  std::vector<Cells> cells_;  // per hierarchy
  std::vector<std::vector<int32_t>> hierarchy_classes_;
  // For each hierarchy, the index of the earlier one it was aggregated from; used for the log
  // message.
  std::vector<int32_t> sources_;
  int32_t writes_ = 0;
};

// Resolves analysis, weight and class variables against the data set and copies their format and
// label into the records. An unknown name is logged and ends the build with -1 before anything is
// written.
int Writer::find_variables() {
  DataSet* ds = r_->data_set;
  for (int32_t i = 0; i < r_->variable_count; ++i) {
    ZellVariableRecord& v = r_->variables[i];
    char name[8];
    // The name goes through a local buffer because the 32-byte field is cleared next; it ends up
    // as 8 characters followed by zeros.
    vzstmov(name, 8, v.name, vzstrip(v.name, 8));
    std::memset(v.name, 0, sizeof v.name);
    std::memcpy(v.name, name, 8);
    int16_t number = 0;
    if (yvfind(ds, name, &number) != 0) {
      ypmlog(msg146::kVariableNotInDataSet, 8, std::string_view(name, 8));
      return -1;
    }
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
    // A sum of weights has no meaning without a weight, so the bit is dropped. This must happen
    // before run() derives the statistic columns from the masks, or the columns and the
    // accumulation loop would disagree.
    if (weight[0] == ' ' && (v.statistic_mask & kBaseSumwgt)) {
      v.statistic_mask &= ~kBaseSumwgt;
      ypmlog(msg584::kSumwgtWithoutWeight, std::string_view(name, 8));
    }
    if (weight[0] != ' ') {
      const std::string w(weight, 8);
      // Variables naming the same weight share one slot. If two variables both use weight W, W is
      // read once and both get the same weight_index.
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
  }
  yffile(ds, 66, nullptr, 0);

  // The first hierarchy defines the class numbering used everywhere else, so its name list must
  // hold class_count names of 8 bytes each.
  const ZellHierarchyRecord& nway = r_->hierarchies[0];
  classes_.resize(static_cast<std::size_t>(r_->class_count));
  for (int32_t c = 0; c < r_->class_count; ++c) {
    ClassWork& w = classes_[c];
    ZellClassRecord& rec = w.record;
    std::memcpy(rec.name, nway.class_names + 8 * c, 8);
    std::memset(rec.format_name, ' ', 8);
    std::memset(rec.label, ' ', 40);
    // The observation number acts as the last class and has no variable behind it, so it is not
    // looked up. raw_kept stays 0, and data order leaves its values as they appeared.
    if (r_->observation_class == 1 && c == r_->class_count - 1) {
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
    // Raw values are needed only to sort by them, so the formatted and data orders neither read
    // nor store them.
    rec.raw_kept =
        rec.order == kOrderAscendingUnformatted || rec.order == kOrderDescendingUnformatted ? 1 : 0;
    // Takes the first nonzero of format width, default width and variable length, with a floor of
    // 1. A format width of 0 with a default width of 12 gives 12.
    rec.value_width = a.format_width != 0    ? a.format_width
                      : a.default_width != 0 ? a.default_width
                                             : a.length;
    if (rec.value_width < 1) rec.value_width = 1;
    rec.raw_width = rec.type == kClassNumeric ? 8 : std::max<int32_t>(a.length, 1);
  }
  return 0;
}

// Binds host variables to fixed buffers once, then lets each observation refill them. The class
// slots, values_ and weight_values_ must therefore keep their storage throughout the loop.
int Writer::read_observations() {
  DataSet* ds = r_->data_set;
  values_.assign(variable_numbers_.size(), 0);
  weight_values_.assign(weight_numbers_.size(), 0);
  ReadList* list = nullptr;
  // Reserves two entries per class, because a class may be fetched both raw and formatted.
  long rc = yvgeti(
      ds, static_cast<int>(variable_numbers_.size() + weight_numbers_.size() + 2 * classes_.size()), &list);
  for (std::size_t i = 0; rc == 0 && i < variable_numbers_.size(); ++i)
    rc = yvgetd(list, variable_numbers_[i], &values_[i], 8, kGetRaw);
  for (std::size_t i = 0; rc == 0 && i < weight_numbers_.size(); ++i)
    rc = yvgetd(list, weight_numbers_[i], &weight_values_[i], 8, kGetRaw);
  // Slots are sized before their addresses are handed over. The observation class is skipped
  // because the loop fills its slot itself.
  for (ClassWork& w : classes_) {
    if (rc != 0 || w.observation) continue;
    w.raw_slot.assign(static_cast<std::size_t>(w.record.raw_width), ' ');
    w.formatted_slot.assign(static_cast<std::size_t>(w.record.value_width), ' ');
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

  Cells& nway = cells_[0];
  nway.key_count = static_cast<int32_t>(classes_.size());
  std::vector<int32_t> key(classes_.size());
  int64_t observations = 0;
  for (;;) {
    long status = host_dataset_next(ds);
    if (status != 0) {
      yofprc(ds, status, 1, 0);
      break;
    }
    if (yyvget(list) != 0) break;
    ++observations;
    for (std::size_t c = 0; c < classes_.size(); ++c) {
      ClassWork& w = classes_[c];
      if (w.observation) {
        char text[32];
        // Right-aligned in 8 columns, so observation 42 becomes six blanks followed by 42.
        std::snprintf(text, sizeof text, "%*lld", 8, static_cast<long long>(observations));
        w.formatted_slot.assign(text, text + 8);
        w.raw_slot.assign(8, ' ');
      } else if (w.record.raw_kept && w.record.type == kClassNumeric) {
        double raw = 0;
        std::memcpy(&raw, w.raw_slot.data(), 8);
        // All special raw values are replaced by the same kZellMissing bytes, so they tie when the
        // class is sorted by raw value.
        if (host_is_special(raw)) std::memcpy(w.raw_slot.data(), &kZellMissing, 8);
      }
      std::string formatted(w.formatted_slot.begin(), w.formatted_slot.end());
      // Formatted text alone decides which class value an observation belongs to. If 1.2 and 1.4
      // both format as 1, they share one number; a text not seen before gets the next number.
      auto [it, inserted] = w.index.try_emplace(formatted, static_cast<int32_t>(w.formatted.size()));
      if (inserted) {
        w.formatted.push_back(std::move(formatted));
        w.raw.emplace_back(w.raw_slot.begin(), w.raw_slot.end());
      } else if (w.record.raw_kept && w.record.order == kOrderAscendingUnformatted) {
        // Several raw values can share one formatted text, and ascending unformatted order keeps
        // the latest. With 1.2 then 1.4 under one text, 1.4 is kept here, while descending
        // unformatted order keeps the first, 1.2.
        std::string& kept = w.raw[static_cast<std::size_t>(it->second)];
        if (std::memcmp(kept.data(), w.raw_slot.data(), kept.size()) != 0)
          kept.assign(w.raw_slot.begin(), w.raw_slot.end());
      }
      key[c] = it->second;
    }
    bool added = false;
    const int32_t cell = cell_for(nway, key.data(), template_, &added);
    // Taken only after cell_for, because adding a cell can reallocate stats. The pointer then
    // advances by one for each statistic bit that is set, following the layout of template_.
    double* s = nway.stats.data() + static_cast<std::size_t>(cell) * template_.size();
    // A special weight becomes 0, which makes the observation unusable for the variables weighted
    // by it.
    for (double& wv : weight_values_)
      if (host_is_special(wv)) wv = 0;
    for (int32_t v = 0; v < r_->variable_count; ++v) {
      const ZellVariableRecord& var = r_->variables[v];
      const double x = values_[static_cast<std::size_t>(v)];
      const double wt =
          var.weight_index >= 0 ? weight_values_[static_cast<std::size_t>(var.weight_index)] : 1.0;
      // Without a weight variable wt is 1.0, so only the value itself decides. Zero and negative
      // weights exclude the observation.
      const bool usable = !host_is_special(x) && wt > 0;
      const double m = kZellMissing;
      for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
        if (!(var.statistic_mask & bit)) continue;
        double& a = *s++;
        // An unusable observation touches NMISS alone. A value of 5 with weight 0 adds 1 to NMISS
        // and leaves N, the sums and the extremes unchanged.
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
            // kZellMissing means nothing has been added yet, so the first value replaces it. Value
            // 4 with weight 2, then 3 with weight 1, gives a SUM of 8 then 11, a USS of 32 then 41
            // and a UWSUM of 4 then 7.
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
  // An empty input ends the build here, before the first write to the member.
  if (observations == 0) {
    ypmlog(msg584::kNoObservations);
    return -1;
  }
  return 0;
}

// Turns first-appearance numbers into sorted positions. For texts B, C, A in ascending formatted
// order, by_rank is 2, 0, 1 and position becomes 1, 2, 0; in descending order position is 1, 0, 2.
// Data order skips sorting and keeps the original numbers.
void Writer::order_values() {
  for (ClassWork& w : classes_) {
    const auto n = static_cast<int32_t>(w.formatted.size());
    w.record.value_count = n;
    std::vector<int32_t> by_rank(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) by_rank[i] = i;
    const int32_t order = w.record.order;
    if (w.record.raw_kept) {
      if (w.record.type == kClassNumeric) {
        std::stable_sort(by_rank.begin(), by_rank.end(), [&](int32_t a, int32_t b) {
          double x = 0, y = 0;
          // The raw bytes live in a string, so they are copied into doubles to compare as numbers
          // and to avoid relying on alignment.
          std::memcpy(&x, w.raw[a].data(), 8);
          std::memcpy(&y, w.raw[b].data(), 8);
          return x < y;
        });
      } else {
        std::stable_sort(by_rank.begin(), by_rank.end(),
                         [&](int32_t a, int32_t b) { return w.raw[a] < w.raw[b]; });
      }
    } else if (order != kOrderData) {
      std::stable_sort(by_rank.begin(), by_rank.end(),
                       [&](int32_t a, int32_t b) { return w.formatted[a] < w.formatted[b]; });
    }
    const bool descending = order == kOrderDescendingUnformatted || order == kOrderDescendingFormatted;
    w.position.assign(static_cast<std::size_t>(n), 0);
    for (int32_t rank = 0; rank < n; ++rank) w.position[by_rank[rank]] = descending ? n - 1 - rank : rank;
  }
}

// Aggregates hierarchy h from the nearest earlier one containing all its classes, which usually
// has fewer cells to read than the full crossing. With hierarchies A*B*C, A*B and A, the last
// reads from A*B. Calls must run in ascending h so the source is already filled; if the search
// finds nothing, source 0 is used.
void Writer::roll_up(int32_t h) {
  const std::vector<int32_t>& mine = hierarchy_classes_[h];
  int32_t source = 0;
  for (int32_t g = h - 1; g >= 0; --g) {
    const std::vector<int32_t>& theirs = hierarchy_classes_[g];
    if (theirs.size() >= mine.size() && std::all_of(mine.begin(), mine.end(), [&](int32_t c) {
          return std::find(theirs.begin(), theirs.end(), c) != theirs.end();
        })) {
      source = g;
      break;
    }
  }
  sources_[h] = source;
  // Maps each of this hierarchy's classes to its column in the source key. For class B taken from
  // A*B, at holds 1, so the key of source cell i is keys[i * 2 + 1].
  std::vector<int32_t> at;
  for (int32_t c : mine)
    at.push_back(static_cast<int32_t>(
        std::find(hierarchy_classes_[source].begin(), hierarchy_classes_[source].end(), c) -
        hierarchy_classes_[source].begin()));
  const Cells& from = cells_[source];
  Cells& to = cells_[h];
  to.key_count = static_cast<int32_t>(mine.size());
  std::vector<int32_t> key(mine.size());
  const std::size_t s = template_.size();
  for (int32_t i = 0; i < from.size(); ++i) {
    for (std::size_t j = 0; j < at.size(); ++j)
      key[j] = from.keys[static_cast<std::size_t>(i) * from.key_count + at[j]];
    const double* in = from.stats.data() + static_cast<std::size_t>(i) * s;
    bool added = false;
    const int32_t cell = to.find_or_add(key.data(), &added);
    if (added) {
      // A new cell starts as a copy of the source statistics instead of the template, so
      // find_or_add is called directly and the statistics are appended here.
      to.stats.insert(to.stats.end(), in, in + s);
    } else {
      // Each column is merged according to its bit in kinds_, since counts, sums, minima and
      // maxima combine differently.
      combine_base_statistics(kinds_.data(), static_cast<int32_t>(s),
                              to.stats.data() + static_cast<std::size_t>(cell) * s, in);
    }
  }
}

// Writes the preamble, header, variable records, class records with their value blocks, hierarchy
// records and cells, in that order. Lengths and positions unknown at first are filled in by
// seeking back and overwriting records of the same size.
int Writer::write_member() {
  const int32_t n_classes = r_->class_count;
  // One buffer serves all fixed records in turn; the encoders clear their part first. It must also
  // be large enough for the variable and class records.
  std::vector<uint8_t> bytes(
      std::max<std::size_t>(kZellHeaderLength, static_cast<std::size_t>(hierarchy_record_length(n_classes))));
  uint8_t preamble[kZellPreambleLength];
  host_repr_native_header(preamble, 0);
  store_int32(preamble + 24, kZellHeaderLength);
  store_int32(preamble + 28, kZellPasswordOffset);
  if (int rc = write(preamble, sizeof preamble); rc != 0) return rc;
  header_.created = vzdttme();
  encode_header(header_, bytes.data());
  if (int rc = write(bytes.data(), kZellHeaderLength); rc != 0) return rc;
  for (int32_t v = 0; v < r_->variable_count; ++v) {
    encode_variable(r_->variables[v], bytes.data());
    if (int rc = write(bytes.data(), kZellVariableRecordLength); rc != 0) return rc;
  }

  for (ClassWork& w : classes_) {
    ZellClassRecord& rec = w.record;
    const double record_position = ycnoted(r_->member);
    encode_class(rec, bytes.data());
    if (int rc = write(bytes.data(), kZellClassRecordLength); rc != 0) return rc;
    std::vector<char> block(static_cast<std::size_t>(rec.value_count) * rec.value_width);
    std::vector<char> raw(rec.raw_kept ? static_cast<std::size_t>(rec.value_count) * rec.raw_width : 0);
    for (int32_t v = 0; v < rec.value_count; ++v) {
      // Values are held in order of appearance but stored in sorted order, so each is copied to
      // its position. Cell keys refer to these positions.
      const auto p = static_cast<std::size_t>(w.position[v]);
      std::memcpy(block.data() + p * rec.value_width, w.formatted[v].data(),
                  static_cast<std::size_t>(rec.value_width));
      if (rec.raw_kept)
        std::memcpy(raw.data() + p * rec.raw_width, w.raw[v].data(), static_cast<std::size_t>(rec.raw_width));
    }
    bool enciphered = false;
    // Writes a block as it is or enciphered, and records the stored length only when enciphered.
    // The cipher's buffer is released on each path once encipher_buffer has been called.
    auto put_block = [&](std::vector<char>& plain, bool encipher, int32_t* stored_length) {
      if (!encipher) return write(plain.data(), plain.size());
      char* stored = nullptr;
      int32_t length = 0;
      if (encipher_buffer(plain.data(), static_cast<int32_t>(plain.size()), &length, &stored) != 0) {
        ymfree(stored);
        ypmlog(msg584::kBlockNotEnciphered);
        return -1;
      }
      *stored_length = length;
      enciphered = true;
      const int rc = write(stored, static_cast<std::size_t>(length));
      ymfree(stored);
      return rc;
    };
    const bool password = r_->password != nullptr;
    if (int rc = put_block(block, password, &rec.values_stored_length); rc != 0) return rc;
    if (rec.raw_kept) {
      // Only character raw values are enciphered. Numeric raw values are written unchanged and
      // their raw_stored_length stays 0.
      if (int rc = put_block(raw, password && rec.type == kClassCharacter, &rec.raw_stored_length); rc != 0)
        return rc;
    }
    if (enciphered) {
      // The stored lengths are known only after enciphering, so the class record is encoded again
      // over the first copy. The end position must be noted before seeking back, so that the next
      // class continues after the blocks.
      const double end = ycnoted(r_->member);
      encode_class(rec, bytes.data());
      if (int rc = seek(record_position); rc != 0) return rc;
      if (int rc = write(bytes.data(), kZellClassRecordLength); rc != 0) return rc;
      if (int rc = seek(end); rc != 0) return rc;
    }
  }

  // The records are written once to reserve their space and again at the end, when cell positions
  // and counts are known.
  const double hierarchy_position = ycnoted(r_->member);
  auto write_hierarchies = [&]() {
    for (int32_t h = 0; h < r_->hierarchy_count; ++h) {
      encode_hierarchy(r_->hierarchies[h], n_classes, bytes.data());
      if (int rc = write(bytes.data(), static_cast<std::size_t>(hierarchy_record_length(n_classes))); rc != 0)
        return rc;
    }
    return 0;
  };
  if (int rc = write_hierarchies(); rc != 0) return rc;

  const std::size_t s = template_.size();
  for (int32_t h = 0; h < r_->hierarchy_count; ++h) {
    if (h > 0) roll_up(h);
    Cells& cells = cells_[h];
    ZellHierarchyRecord& y = r_->hierarchies[h];
    const double position = ycnoted(r_->member);
    y.position = position;
    // Positions from 2147483647 upward do not go into the 32-bit field, which then holds -1; the
    // double field carries the position in either case.
    y.position32 = position < 2147483647.0 ? static_cast<int32_t>(position) : -1;
    y.cell_count = cells.size();
    // A cell is stored as its statistics followed by its keys. Three statistics and two classes
    // give 24 + 8 = 32 bytes.
    const std::size_t record = 8 * s + 4 * static_cast<std::size_t>(cells.key_count);
    std::vector<uint8_t> run;
    run.reserve(std::min<std::size_t>(record * static_cast<std::size_t>(y.cell_count), std::size_t{1} << 20) +
                record);
    for (int32_t i = 0; i < y.cell_count; ++i) {
      const std::size_t at = run.size();
      run.resize(at + record);
      for (std::size_t j = 0; j < s; ++j) store_double(run.data() + at + 8 * j, cells.stats[i * s + j]);
      for (int32_t j = 0; j < cells.key_count; ++j)
        store_int32(run.data() + at + 8 * s + 4 * j,
                    cells.keys[static_cast<std::size_t>(i) * cells.key_count + j]);
      // Cells are gathered into writes of about 1 MiB, each holding whole records: at 32 bytes per
      // cell, 32768 cells per write. The second condition flushes the remainder after the last
      // cell.
      if (run.size() >= (std::size_t{1} << 20) || i + 1 == y.cell_count) {
        if (int rc = write(run.data(), run.size()); rc != 0) return rc;
        run.clear();
      }
    }
    if (h == 0) {
      ypmlog(msg584::kNwayWritten, y.cell_count);
    } else {
      ypmlog(msg584::kHierarchyWritten, host_trim(y.name, 32),
             host_trim(r_->hierarchies[sources_[h]].name, 32), y.cell_count);
    }
    // The cells of a hierarchy no later one rolls up from are no longer needed.
  }
  // This pass leaves the member positioned after the hierarchy records, not after the cells.
  if (int rc = seek(hierarchy_position); rc != 0) return rc;
  return write_hierarchies();
}

// Prepares the header and column layout, runs the pass, then renumbers keys and writes. Any
// nonzero result from a step ends the build and is returned unchanged.
int Writer::run() {
  if (r_->class_count < 1 || r_->variable_count < 1) return -1;
  DataSet* ds = r_->data_set;
  if (r_->password != nullptr) {
    // Exactly 8 bytes are read from the password, so a shorter one must be padded by the caller;
    // the rest of the field is zeroed before enciphering. The description below is likewise read
    // as a full 200 bytes.
    std::memcpy(header_.password, r_->password, 8);
    std::memset(header_.password + 8, 0, 8);
    if (encipher_in_place(header_.password, 8, kZellPasswordLength) != 0) {
      ypmlog(msg584::kPasswordNotEnciphered);
      return -1;
    }
  } else {
    std::memset(header_.password, 0, sizeof header_.password);
  }
  yoinfo(ds, 11, header_.source_library, 8);
  yoinfo(ds, 12, header_.source_member, 8);
  yoinfo(ds, 46, header_.source_extra_name, 8);
  yoinfo(ds, 13, header_.source_type, 8);
  yoinfo(ds, 14, header_.source_label, 40);
  if (r_->description != nullptr) {
    std::memcpy(header_.description, r_->description, 200);
  } else {
    std::memset(header_.description, ' ', 200);
  }
  header_.missing_value = kZellMissing;

  if (int rc = find_variables(); rc != 0) return rc;
  for (int32_t v = 0; v < r_->variable_count; ++v) {
    ZellVariableRecord& var = r_->variables[v];
    var.variable_statistic_count = statistic_bits(var.statistic_mask);
    header_.statistic_count += var.variable_statistic_count;
    for (int32_t bit = 1; bit <= 0x80; bit <<= 1) {
      if (!(var.statistic_mask & bit)) continue;
      kinds_.push_back(bit);
      // Counts and weight sums start at 0, the others at kZellMissing, so a cell without usable
      // values reports a missing sum instead of 0.
      template_.push_back(bit == kBaseNmiss || bit == kBaseN || bit == kBaseSumwgt ? 0.0 : kZellMissing);
    }
  }
  hierarchy_classes_.resize(static_cast<std::size_t>(r_->hierarchy_count));
  sources_.assign(static_cast<std::size_t>(r_->hierarchy_count), 0);
  for (int32_t h = 0; h < r_->hierarchy_count; ++h) {
    const ZellHierarchyRecord& y = r_->hierarchies[h];
    for (int32_t k = 0; k < y.class_count; ++k) {
      int32_t found = -1;
      // Classes are matched by their 8 name bytes against the first hierarchy, so padding must
      // agree. The resulting index is the class number used in classes_ and the keys.
      for (int32_t c = 0; c < r_->class_count && found < 0; ++c)
        if (std::memcmp(y.class_names + 8 * k, r_->hierarchies[0].class_names + 8 * c, 8) == 0) found = c;
      if (found < 0) {
        ypmlog(msg584::kClassNotRequested, host_trim(y.class_names + 8 * k, 8), host_trim(y.name, 32));
        return -1;
      }
      hierarchy_classes_[h].push_back(found);
    }
  }
  // Sized once for all hierarchies, so references into cells_ stay valid during aggregation.
  cells_.resize(static_cast<std::size_t>(r_->hierarchy_count));
  if (int rc = read_observations(); rc != 0) return rc;
  order_values();

  // NWAY keys become stored positions before anything is rolled up or written.
  Cells& nway = cells_[0];
  // Keys lie cell by cell, so the remainder gives the class: with 2 classes, key 5 belongs to cell
  // 2, class 1. The hash index still reflects the old keys, so find_or_add must not be called on
  // these cells afterwards.
  for (std::size_t i = 0; i < nway.keys.size(); ++i) {
    const ClassWork& w = classes_[i % classes_.size()];
    nway.keys[i] = w.position[static_cast<std::size_t>(nway.keys[i])];
  }

  ZellHeader& h = header_;
  h.version = r_->private_database ? kZellVersionPrivate : kZellVersion611;
  h.flags = r_->private_database ? kZellFlagPrivate : kZellFlagPositionsStored;
  h.owner_stamp = r_->private_database ? r_->stamp : 0;
  h.class_count = r_->class_count;
  h.hierarchy_count = r_->hierarchy_count;
  h.variable_count = r_->variable_count;
  h.hierarchy_record_length = hierarchy_record_length(r_->class_count);
  h.cell_statistics_length = 8 * h.statistic_count;
  // Computed in 64 bits because count times width can exceed 32 bits, then capped at INT32_MAX.
  // The value counts come from order_values, so this must follow it. 5000 values of width 40 raise
  // it from 16000 to 200000.
  int64_t largest = 16000;
  for (const ClassWork& w : classes_) {
    largest = std::max<int64_t>(largest, int64_t{w.record.value_count} * w.record.value_width);
    if (w.record.raw_kept)
      largest = std::max<int64_t>(largest, int64_t{w.record.value_count} * w.record.raw_width);
  }
  largest =
      std::max<int64_t>({largest, kZellHeaderLength, kZellVariableRecordLength, kZellClassRecordLength,
                         h.hierarchy_record_length, cell_record_length(h.statistic_count, r_->class_count)});
  h.largest_block = static_cast<int32_t>(std::min<int64_t>(largest, INT32_MAX));
  return write_member();
}

}  // namespace

// Running out of memory becomes a logged return code instead of an exception. The member may by
// then be partly written, since cells are still being aggregated during the write.
int write_summary_database(SummaryRequest* request) {
  try {
    Writer writer(request);
    return writer.run();
  } catch (const std::bad_alloc&) {
    ypmlog(msg584::kOutOfMemory);
    return kZellNoMemory;
  }
}

// Splits a name such as WORK.A(WHERE=(X>1)) into a library and member for the descriptor and an
// option text. Returns nullptr after logging the host's code if the options or the open fail. The
// name needs no terminator, and a negative length counts as 0.
DataSet* open_data_set(const char* name, int32_t length, int32_t mode, int32_t level) {
  DataSetDescriptor d{};
  std::memcpy(d.type, "DATA    ", 8);
  d.mode = mode;
  d.minus_one = -1;
  d.one = 1;
  d.level = static_cast<int16_t>(level);
  d.one16 = 1;
  std::string_view text(name, static_cast<std::size_t>(std::max(length, 0)));
  std::string options;
  const std::size_t open = text.find('(');
  if (open != std::string_view::npos) {
    options.assign(text.substr(open + 1));
    while (!options.empty() && options.back() == ' ') options.pop_back();
    // Removes just one closing parenthesis, so WHERE=(X>1)) becomes WHERE=(X>1) and keeps its
    // inner pair. Trailing blanks have to go first, or the parenthesis would not be last.
    if (!options.empty() && options.back() == ')') options.pop_back();
    text = text.substr(0, open);
  }
  int32_t parts = 0;
  split_dotted_name(text.data(), static_cast<int32_t>(text.size()), &parts, 2, d.library, d.member);
  if (open != std::string_view::npos) {
    // Options are applied to the descriptor before yoopen, which takes that descriptor as its
    // input.
    if (long rc = yoopt(mode == 1 ? 1 : 2, options.c_str(), &d); rc != 0) {
      yprlog(rc);
      return nullptr;
    }
  }
  DataSet* handle = nullptr;
  if (long rc = yoopen(&handle, &d); rc != 0 || handle == nullptr) {
    // A zero return code with a null handle also counts as a failure, and kHostDataSetBadHandle
    // stands in so the log has a code to report.
    yprlog(rc != 0 ? rc : kHostDataSetBadHandle);
    return nullptr;
  }
  return handle;
}

}  // namespace voq::cube

// Summarising a data set into a new FDB of type 1.
//
// Each class variable becomes a dimension whose members are its distinct values (raw text of the
// variable's width; numeric variables by their formatted value), numbered in order of first
// appearance. Each observation with a non-missing analysis value adds that value into the engine
// cell its members address. The entry is then written: the description (one flat dimension per
// class variable) and the engine data. The cells go to the engine in batches (engine_add_cells),
// which sorts them into runs and writes the trie in key order: each cell's values are summed in
// row order, and the trie's lists hold their members in ascending member number.
//
// The rows are read in ranges on the worker threads (range_part.h) and taken in input order on the
// calling thread, which numbers the members and feeds the engine: the entry is the same byte for
// byte whatever the number of threads. While the combinations of the members are few, the calling
// thread sums each cell's rows itself in a table over every combination (dense_cells.h) and the
// engine gets one record per cell rather than one per row.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "dense_cells.h"
#include "range_part.h"
#include "summary_internal.h"
#include "voqhost/dataset.h"
#include "voqhost/dataset_ranges.h"
#include "voqhost/formats.h"
#include "voqhost/keyed_index.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"
#include "voqhost/progress.h"
#include "voqhost/strings.h"

namespace voq::summary {

namespace {

constexpr double kCellMissingMarker = 1e-37;
constexpr double kCellEndMarker = 1e-36;
constexpr int32_t kRowsPerBatch = 4096;
// The most rows a range's part makes room for before its first row.
constexpr int64_t kRoomRows = int64_t{1} << 16;
// The engine's memory limit when the call gives none.
constexpr int64_t kDefaultMemoryMb = 16;

// An engine call that refused its arguments: reported as an engine failure.
[[noreturn]] void engine_jump_failed(tcb* t) {
  vtlgjmp(&t->error_jump, kJumpFailed);
}

// A distinct value of a class variable. The name (label-width bytes) follows the record.
struct MemberNode {
  TreeNodeHeader links;
  int32_t number = 0;
  MemberNode* next = nullptr;
  char* name() { return reinterpret_cast<char*>(this + 1); }
};
constexpr int32_t kMemberKeyOffset = static_cast<int32_t>(sizeof(MemberNode));

// The members met so far, found by their value's bytes (the raw bits of a numeric value, else the
// text as read; the same size for every value of a class): open addressing over a power-of-two
// table. The member tree still numbers new values.
class MemberTable {
 public:
  using Key = ValueKey;
  MemberNode* find(const Key& k) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = k.hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.node == nullptr) return nullptr;
      if (k.same(slot.word, slot.bytes)) return slot.node;
    }
  }
  // The first word of a key of `node` other than `word`: for a numeric class, the bits of another
  // value that has the member. False when there is none.
  bool other_word_of(const MemberNode* node, uint64_t word, uint64_t* other) const {
    for (const Slot& s : slots_)
      if (s.node == node && s.word != word) {
        *other = s.word;
        return true;
      }
    return false;
  }
  // Adds a member under a key not present before; `bytes` (read only for keys longer than 8 bytes)
  // must live as long as the table.
  void add(const Key& k, const char* bytes, MemberNode* node) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place({k.hash, k.word, bytes, node});
    ++count_;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint64_t word = 0;
    const char* bytes = nullptr;
    MemberNode* node = nullptr;
  };
  void place(const Slot& s) {
    std::size_t i = s.hash & mask_;
    while (slots_[i].node != nullptr) i = (i + 1) & mask_;
    slots_[i] = s;
  }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old)
      if (s.node != nullptr) place(s);
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

struct ClassDimension {
  FdbDimension* slot = nullptr;  // the stored record and its table
  int16_t variable = 0;
  int type = 0;
  int32_t width = 0;
  // A numeric variable whose format is known here is read raw and each distinct value formatted
  // once: its member by the value's bits.
  bool raw_numeric = false;
  NumericFormat format;
  double raw = 0;  // the value being made a member
  // The members by the value's bytes.
  MemberTable members;
  std::vector<int32_t> local;  // a range's local value -> member number
  void* index_root = nullptr;
  MemberNode* spare = nullptr;
  MemberNode* first = nullptr;
  MemberNode* last = nullptr;
  // Values of a numeric class whose formatted value a different value had already: summed into its
  // member. The count, and the first such pair with its member.
  struct Merged {
    int64_t count = 0;
    double first = 0, second = 0;
    MemberNode* member = nullptr;
  };
  std::unique_ptr<Merged> merged;  // made at the first
};

bool is_missing(double v) {
  return host_is_special(v);
}

// The format a numeric variable's values are shown in when read formatted: its own (name, width,
// decimals), else BEST of the value's width. False when the name fills its eight characters (it may
// have been cut): such a variable is read formatted.
bool display_format(const VariableAttributes& a, int width, NumericFormat* out) {
  if (a.format[7] != ' ') return false;
  std::string name(a.format, static_cast<std::size_t>(vzstrip(a.format, 8)));
  std::string text = name.empty() ? std::string()
                                  : name + (a.format_width ? std::to_string(a.format_width) : "") + "." +
                                        (a.format_decimals ? std::to_string(a.format_decimals) : "");
  if (text.empty() || !host_format_compile(text, out))
    host_format_compile("BEST" + std::to_string(std::clamp(width, 1, 32)) + ".", out);
  return true;
}

// The formatted value as a member name: without leading blanks, blank-padded to the width.
void format_name(double value, const NumericFormat& format, char* name, int32_t width) {
  std::string s = host_format_apply(value, format);
  std::size_t first = s.find_first_not_of(' ');
  std::string_view shown =
      first == std::string::npos ? std::string_view() : std::string_view(s).substr(first);
  std::size_t n = std::min(shown.size(), static_cast<std::size_t>(width));
  std::memcpy(name, shown.data(), n);
  std::memset(name + n, ' ', static_cast<std::size_t>(width) - n);
}

int variable_not_found(const char* name8) {
  const int length = vzstrip(name8, 8);
  ypmlog(voq::msg146::kVariableNotInDataSet, length, std::string(name8, static_cast<std::size_t>(length)));
  return -1;
}

// What the steps below share: the request, the arena the members and tables live in, the class
// dimensions and what a reader needs of them.
struct SummaryState {
  const SummarizeRequest& request;
  FdbArena& arena;
  std::vector<int16_t> numbers;  // the analysis variable first, then the class variables in order
  std::vector<ClassDimension> dims;
  std::vector<RangeClass> read_classes;
};

// Finds the analysis and class variables and gives each class its dimension record, chained in order.
int resolve_variables(SummaryState& s) {
  const SummarizeRequest& r = s.request;
  const int32_t n = r.class_count;
  s.numbers.assign(static_cast<std::size_t>(n) + 1, 0);
  if (yvfind(r.input, r.analysis_name, &s.numbers[0]) != 0) return variable_not_found(r.analysis_name);
  // Only a number can be summed: the raw bytes of a text read as a double would be stored as sums.
  if (VariableAttributes analysis{};
      yvname(r.input, s.numbers[0], &analysis) == 0 && analysis.type != kVariableNumeric) {
    std::string_view name(r.analysis_name, 8);
    ypmlog(voq::msg583::kAnalysisNotNumeric, std::string(name.substr(0, name.find_last_not_of(' ') + 1)));
    return -1;
  }
  s.dims.resize(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    ClassDimension& d = s.dims[static_cast<std::size_t>(i)];
    d.slot = static_cast<FdbDimension*>(s.arena.take(sizeof(FdbDimension)));
    if (d.slot == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    new (d.slot) FdbDimension();
    std::memset(d.slot->name, ' ', sizeof d.slot->name);
    std::memcpy(d.slot->name, r.class_names + 8 * i, 8);
    if (yvfind(r.input, r.class_names + 8 * i, &d.variable) != 0)
      return variable_not_found(r.class_names + 8 * i);
    s.numbers[static_cast<std::size_t>(i) + 1] = d.variable;
    if (i > 0) s.dims[static_cast<std::size_t>(i) - 1].slot->next = d.slot;
  }
  yffile(r.input, 66, s.numbers.data(), n + 1);
  return 0;
}

// Sets each class's type and member width and how it is read.
int lay_out_classes(SummaryState& s) {
  for (ClassDimension& d : s.dims) {
    VariableAttributes attributes{};
    if (long rc = yvname(s.request.input, d.variable, &attributes); rc != 0) {
      yprlog(rc);
      return kWorkerDataSet;
    }
    d.type = attributes.type;
    d.width = d.type == kVariableNumeric ? attributes.formatted_width : attributes.length;
    if (d.width < 1) d.width = 1;
    d.slot->long_width = d.width;
    d.slot->type_letter = ' ';
    d.raw_numeric = d.type == kVariableNumeric && display_format(attributes, d.width, &d.format);
    s.read_classes.push_back({d.raw_numeric, d.width, d.type, d.variable});
  }
  return 0;
}

// The member of a value not in the hash table yet: found in the member tree (a numeric value whose
// bits differ may format to the name of a member met before), or added there and numbered next.
int new_member(ClassDimension& d, const char* value, FdbArena& arena, MemberNode** out) {
  MemberNode* node = d.spare;
  if (node == nullptr) {
    node = static_cast<MemberNode*>(arena.take(sizeof(MemberNode) + static_cast<std::size_t>(d.width)));
    if (node == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
  }
  if (d.raw_numeric)
    format_name(d.raw, d.format, node->name(), d.width);
  else
    std::memcpy(node->name(), value, static_cast<std::size_t>(d.width));
  auto* member = static_cast<MemberNode*>(host_index_insert(&d.index_root, node, d.width, kMemberKeyOffset));
  // A value whose bits were not met before but whose name was: another value that shows alike
  // (bits differ for equal values only in 0 and -0; missing values are one member by design).
  uint64_t first = 0;
  if (d.raw_numeric && member != node && d.raw != 0 && !is_missing(d.raw) &&
      d.members.other_word_of(member, std::bit_cast<uint64_t>(d.raw), &first)) {
    if (!d.merged)
      d.merged.reset(new (std::nothrow)
                         ClassDimension::Merged{0, std::bit_cast<double>(first), d.raw, member});
    if (d.merged) ++d.merged->count;
  }
  if (member == node) {
    if (d.slot->member_count >= kMaxMembers) {
      ypmlog(voq::msg583::kTooManyMembers, host_trim(d.slot->name, 8), 65536);
      return kWorkerTooManyMembers;
    }
    node->number = d.slot->member_count++;
    node->next = nullptr;
    (d.last ? d.last->next : d.first) = node;
    d.last = node;
    d.spare = nullptr;
  } else {
    d.spare = node;
  }
  *out = member;
  return 0;
}

// The members of a range's values, in the range's order of first appearance: a value met in an
// earlier range keeps its member, a new one becomes the next member. 0, or the worker's code after
// logging.
int number_range_values(SummaryState& s, const RangePart& part) {
  for (std::size_t c = 0; c < s.dims.size(); ++c) {
    ClassDimension& d = s.dims[c];
    const RangeValues& values = part.values[c];
    d.local.resize(static_cast<std::size_t>(values.count()));
    for (int32_t k = 0; k < values.count(); ++k) {
      const MemberTable::Key key(values.key(k), values.key_size());
      MemberNode* member = d.members.find(key);
      if (member == nullptr) {
        if (d.raw_numeric) std::memcpy(&d.raw, key.bytes, sizeof d.raw);
        if (int rc = new_member(d, key.bytes, s.arena, &member); rc != 0) return rc;
        // A text key longer than a word is read back from the member's name; a raw number's key is
        // its 8 bytes, held whole in the word (several bit patterns may name one member).
        d.members.add(key, d.raw_numeric ? nullptr : member->name(), member);
      }
      d.local[static_cast<std::size_t>(k)] = member->number;
    }
  }
  return 0;
}

// Gives the engine the dense table's cells, in key order, one record each: the rows that follow
// go to the engine one by one.
void drain_dense(DenseCells& dense, std::size_t classes, const EngineCalls& calls, tcb* t,
                 const std::vector<int32_t>& limits) {
  std::vector<int32_t> keys;
  std::vector<double> sums;
  auto send = [&] {
    if (!sums.empty() &&
        calls.add_cells(t, limits.data(), static_cast<int32_t>(sums.size()), keys.data(), sums.data()) != 0)
      engine_jump_failed(t);
    keys.clear();
    sums.clear();
  };
  dense.drain([&](const int32_t* key, double sum) {
    keys.insert(keys.end(), key, key + classes);
    sums.push_back(sum);
    if (sums.size() == static_cast<std::size_t>(kRowsPerBatch)) send();
  });
  send();
}

// Adds a range's rows in their order, their members by number: into the dense table while it
// holds the members, else into the engine.
void add_range_rows(SummaryState& s, RangePart& part, DenseCells& dense, const EngineCalls& calls, tcb* t,
                    const std::vector<int32_t>& limits) {
  const std::size_t n = s.dims.size();
  if (dense.active()) {
    std::vector<int32_t> counts(n);
    for (std::size_t c = 0; c < n; ++c) counts[c] = s.dims[c].slot->member_count;
    if (dense.fit(counts)) {
      std::vector<const std::vector<int32_t>*> local(n);
      for (std::size_t c = 0; c < n; ++c) local[c] = &s.dims[c].local;
      dense.add(part.keys, part.sums, local);
      return;
    }
    drain_dense(dense, n, calls, t, limits);
  }
  for (std::size_t row = 0; row < part.keys.size(); row += n)
    for (std::size_t c = 0; c < n; ++c)
      part.keys[row + c] = s.dims[c].local[static_cast<std::size_t>(part.keys[row + c])];
  for (std::size_t row = 0; row < part.sums.size(); row += kRowsPerBatch) {
    const auto count = static_cast<int32_t>(std::min<std::size_t>(kRowsPerBatch, part.sums.size() - row));
    if (calls.add_cells(t, limits.data(), count, part.keys.data() + row * n, part.sums.data() + row) != 0)
      engine_jump_failed(t);
  }
}

// Says the rows summarised at every multiple of the progress step passed from `before` to `after`.
void report_progress(int64_t before, int64_t after) {
  for (int64_t rows = (before / kHostProgressEvery + 1) * kHostProgressEvery; rows <= after;
       rows += kHostProgressEvery)
    host_progress("summarised", rows);
}

// The readers of the input: one per worker thread, each with a cursor of its own.
struct Readers {
  std::vector<std::unique_ptr<DataSetRangeCursor>> cursors;
  std::vector<RangeReader> readers;
};
int open_readers(SummaryState& s, DataSetRangeRead& read, Readers* out) {
  const std::size_t threads =
      std::min({static_cast<std::size_t>(host_worker_threads()), read.cursor_limit(), read.range_count()});
  out->readers.resize(threads);
  // A read of several ranges: the parts make room for a full range at once (up to a bound).
  const std::size_t room_rows =
      read.range_count() > 1
          ? static_cast<std::size_t>(std::clamp<int64_t>(host_dataset_range_rows(), 0, kRoomRows))
          : 0;
  for (std::size_t i = 0; i < threads; ++i) {
    std::unique_ptr<DataSetRangeCursor> cursor = read.open_cursor();
    if (cursor == nullptr) break;  // fewer readers
    if (long rc = out->readers[i].open(cursor.get(), s.numbers[0], s.read_classes, room_rows); rc != 0) {
      yprlog(rc);
      return kWorkerDataSet;
    }
    out->cursors.push_back(std::move(cursor));
  }
  out->readers.resize(out->cursors.size());
  return out->cursors.empty() ? kWorkerDataSet : 0;
}

// Reads every row, numbers its members and adds its analysis value into the engine, then has the
// engine write its cells. The rows are read in ranges on the worker threads and taken in input
// order here. 0 with the cell count, or the worker's code.
int insert_rows(SummaryState& s, common::EngineSession& engine, tcb* trie, int64_t* cells) {
  const EngineCalls& calls = engine.calls();
  // The engine collects the rows in sorted runs and writes the cells in key order at the end,
  // summing each cell's values in row order.
  const std::vector<int32_t> limits(s.dims.size(), kMaxMembers);
  DataSetRangeRead read(s.request.input);
  if (read.status() != 0) return kWorkerDataSet;
  Readers r;
  if (read.range_count() > 0)
    if (int rc = open_readers(s, read, &r); rc != 0) return rc;
  const std::size_t window = 2 * r.cursors.size();
  std::vector<RangePart> parts(window);
  // The dense table takes at most half the engine's memory limit (as the engine's own batch), and
  // no more slots than twice the rows the ranges may hold: a table much larger than the rows would
  // cost more to clear and walk than the rows to sort.
  const int64_t memory = int64_t{s.request.memory_mb > 0 ? s.request.memory_mb : kDefaultMemoryMb} << 20;
  const int64_t most_rows = static_cast<int64_t>(read.range_count()) * host_dataset_range_rows();
  DenseCells dense(s.dims.size(), std::min<int64_t>(memory / 2 / int64_t{sizeof(double)},
                                                    std::max<int64_t>(2 * most_rows, 1 << 16)));
  int64_t rows = 0;
  int result = 0;

  // Reading: every engine call below runs armed on the handle's error jump.
  int jumped = engine.guarded(trie, [&](tcb* t) {
    auto produce = [&](std::size_t range, std::size_t slot, std::size_t reader) {
      r.readers[reader].read(range, &parts[slot]);
    };
    auto consume = [&](std::size_t, std::size_t slot) {
      RangePart& part = parts[slot];
      report_progress(rows, rows + part.rows);
      rows += part.rows;
      if ((result = number_range_values(s, part)) != 0) return false;
      add_range_rows(s, part, dense, calls, t, limits);
      if (part.status == 0) return true;
      // A read error is a failure, not the end of the data: nothing is written.
      host_dataset_range_failed(s.request.input, part.status, part.error);
      yofprc(s.request.input, part.status, 1, 0);
      result = kWorkerDataSet;
      return false;
    };
    if (!r.cursors.empty()) run_in_order(read.range_count(), r.cursors.size(), window, produce, consume);
    if (result != 0) return;
    if (dense.active()) drain_dense(dense, s.dims.size(), calls, t, limits);
    *cells = calls.add_cells(t, limits.data(), 0, nullptr, nullptr);
    if (*cells < 0) engine_jump_failed(t);
  });
  if (jumped == kJumpWrite) return kWorkerCatalog;  // the catalog named the entry (a full disk)
  if (jumped != 0) {
    // Memory ran out, or the engine could not read back what it swapped out (logged).
    if (!trie->out_of_memory) return kWorkerCatalog;
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  return result;
}

// Reports the cells whose sum went beyond a double, which the engine stored missing as it wrote
// them: one warning with their count and the class values of the smallest.
void report_overflowed_sums(const SummaryState& s, const tcb* trie) {
  if (trie->overflowed_cells <= 0 || trie->overflowed_key == nullptr) return;
  std::string first;
  for (std::size_t i = 0; i < s.dims.size(); ++i) {
    const ClassDimension& d = s.dims[i];
    if (i > 0) first += ", ";
    first += host_trim(d.slot->name, 8) + "=" +
             host_trim(d.slot->long_labels + int64_t{trie->overflowed_key[i]} * d.width, d.width);
  }
  ypmlog(voq::msg583::kSumsOverflowed, trie->overflowed_cells, first);
}

// The member-label tables, in member-number order.
int build_label_tables(SummaryState& s) {
  for (ClassDimension& d : s.dims) {
    const std::size_t bytes =
        static_cast<std::size_t>(d.slot->member_count) * static_cast<std::size_t>(d.width);
    d.slot->long_labels = static_cast<char*>(s.arena.take(std::max<std::size_t>(bytes, 8)));
    if (d.slot->long_labels == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    char* at = d.slot->long_labels;
    for (MemberNode* m = d.first; m != nullptr; m = m->next, at += d.width)
      std::memcpy(at, m->name(), static_cast<std::size_t>(d.width));
  }
  return 0;
}

// Writes the entry: the header, the description and the engine's trie.
int save_entry(SummaryState& s, FdbHeader& header, HostPool* pool, common::EngineSession& engine, tcb* trie) {
  const SummarizeRequest& r = s.request;
  CatalogEntryStream out(r.output);
  if (long seek = out.seek(0); seek != 0) {
    yprlog(seek);
    return kWorkerCatalog;
  }
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = s.dims[0].slot;
  request.pool = pool;
  request.work_divisor = 4 * r.class_count + 8;
  // The record buffer also holds the header and the largest label table once enciphered.
  int64_t largest_table = 0;
  for (const ClassDimension& d : s.dims)
    largest_table = std::max(largest_table, int64_t{d.slot->member_count} * d.width);
  request.minimum_work_buffer = std::max<int64_t>(kFdbHeaderLength, (largest_table + 5) / 3 * 4);
  int engine_failure = 0;
  request.save_engine = [&](FdbByteStream&, double* item_length, double* total_length) {
    engine_failure = engine.save_trie(trie, r.output, 0, item_length, total_length);
    return engine_failure != 0 ? kWorkerNoMemory : 0;
  };
  int written = fdb_write_description(out, request);
  if (engine_failure == kJumpWrite) return kWorkerCatalog;
  if (engine_failure != 0) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  if (written == kFdbReadNoMemory) return kWorkerNoMemory;
  if (written == kFdbReadCipherOrVersion) return -1;
  if (written != 0) return kWorkerCatalog;
  return 0;
}

}  // namespace

int summarize_data_set(const SummarizeRequest& request) {
  const int32_t block_size = request.block_size > 0 ? request.block_size : 32000;
  FdbHeader header{};
  std::memset(header.identification, ' ', sizeof header.identification);
  std::memcpy(header.description, request.description200, sizeof header.description);
  header.missing_marker = kCellMissingMarker;
  header.reserved_324 = kCellEndMarker;
  header.version = FDB_FORMAT_VERSION;
  header.fdb_type = 1;
  if (request.class_count < 1) return -1;

  WorkPool work;
  if (!work) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  FdbArena arena(work.get());
  SummaryState s{request, arena, {}, {}, {}};
  if (int rc = resolve_variables(s); rc != 0) return rc;
  if (int rc = lay_out_classes(s); rc != 0) return rc;

  common::EngineSession engine;
  if (engine.load() != 0) return kWorkerNoEngine;
  int created = 0;
  tcb* trie =
      engine.create(request.class_count, request.memory_mb, request.buffer_kb, nullptr, &created, false);
  if (trie == nullptr) return kWorkerNoMemory;  // 583/37 logged
  int64_t cells = 0;
  if (int rc = insert_rows(s, engine, trie, &cells); rc != 0) return rc;
  for (const ClassDimension& d : s.dims)
    if (d.merged)
      host_warn_merged_class_values(host_trim(d.slot->name, 8), d.merged->count, d.merged->first,
                                    d.merged->second, host_trim(d.merged->member->name(), d.width));
  if (int rc = build_label_tables(s); rc != 0) return rc;

  std::memcpy(header.identification, request.analysis_name, 8);
  header.inserted_cells = static_cast<int32_t>(cells);
  header.work_size = (block_size + 7) / 8 * 8;
  if (int rc = save_entry(s, header, work.get(), engine, trie); rc != 0) return rc;
  report_overflowed_sums(s, trie);
  return 0;
}

}  // namespace voq::summary

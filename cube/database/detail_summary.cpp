// summarise_detail_data and find_named_record (contract in detail_summary.h).
//
// The pass leaves the NWAY cells keyed by display positions; they become the cell set's first
// cells, and one roll-up per class then adds, for every cell present when the roll-up begins, its
// copy with that class at its total. After the last class every combination of values and totals
// has its cell.
#include "cube/database/detail_summary.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cube/database/summary_pass.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::cube {

namespace {

constexpr std::size_t kPoolSize = 32700;

// Owns the half-built database through db_ until run hands it out. The destructor closes whatever
// db_ still holds, so an early return or an exception needs no cleanup of its own once db_ is set.
class DatabaseBuilder {
 public:
  explicit DatabaseBuilder(SummaryRequest* r) : r_(r) {}
  ~DatabaseBuilder() { close_zell_database(db_); }

  int run(ZellDatabase** database, CellSet** cell_set);

 private:
  // Zero-filled memory from the database's pool; a count of 0 still asks for one element. A
  // failure sets failed_, which stays set, so a caller may make several requests and test once,
  // but must test before writing through the pointers.
  template <class T>
  T* allocate(std::size_t count) {
    auto* p = static_cast<T*>(ymalloc(db_->pool, std::max<std::size_t>(count, 1) * sizeof(T), kYmZero));
    if (p == nullptr) failed_ = true;
    return p;
  }
  int build_database(SummaryPass& pass);
  int build_cells(SummaryPass& pass);

  // The caller's request at first; run switches it to its own copy, which lives only until run
  // returns.
  SummaryRequest* r_;
  ZellDatabase* db_ = nullptr;
  CellSet* cs_ = nullptr;
  bool failed_ = false;
};

int no_memory() {
  return log_zell_out_of_memory();
}

int DatabaseBuilder::build_database(SummaryPass& pass) {
  ZellHeader& h = db_->header;
  pass.fill_source(&h);
  std::memset(h.description, ' ', sizeof h.description);
  std::memset(h.password, 0, sizeof h.password);
  h.missing_value = kZellMissing;
  h.created = vzdttme();
  h.version = kZellVersionPrivate;
  h.owner_stamp = r_->stamp;
  h.flags |= kZellFlagPrivate;
  h.class_count = r_->class_count;
  h.hierarchy_count = 0;
  h.variable_count = r_->variable_count;
  h.statistic_count = pass.statistic_count;
  h.hierarchy_record_length = hierarchy_record_length(h.class_count);
  h.cell_statistics_length = 8 * h.statistic_count;

  const auto n_classes = static_cast<std::size_t>(h.class_count);
  // Running maximum of the block sizes, kept in 64 bits because value count times width can exceed
  // 32 bits; it is capped at INT32_MAX when stored in the header.
  int64_t largest = 16000;
  db_->class_array = allocate<ZellClassRecord*>(n_classes);
  if (failed_) return no_memory();
  ZellClassRecord* last = nullptr;
  for (std::size_t c = 0; c < n_classes; ++c) {
    const PassClass& w = pass.classes[c];
    auto* rec = allocate<ZellClassRecord>(1);
    if (failed_) return no_memory();
    new (rec) ZellClassRecord(w.record);
    // The record was copied whole from the pass, its link included, so the link is cleared before
    // the record joins this database's chain.
    rec->next = nullptr;
    const int32_t n = w.record.value_count;
    const auto width = static_cast<std::size_t>(rec->value_width);
    // One slot more than the pass has values, for the total. With 3 values of width 8 the block is
    // 32 bytes, "Total" goes to offset 24, value_count becomes 4 and the total's key is 3.
    rec->values = allocate<char>((static_cast<std::size_t>(n) + 1) * width);
    // Raw values get no slot for the total, so the total's key must not be used as an index here.
    if (rec->raw_kept) rec->raw_values = allocate<char>(static_cast<std::size_t>(n) * rec->raw_width);
    if (failed_) return no_memory();
    for (int32_t v = 0; v < n; ++v) {
      // v is the pass's value number, p the display position. With positions 2, 0, 1 the first
      // value lands in the third slot, where a cell key of 2 finds it.
      const auto p = static_cast<std::size_t>(w.position[v]);
      vzstmov(rec->values + p * width, rec->value_width, w.formatted(static_cast<std::size_t>(v)),
              static_cast<int>(w.formatted_width));
      if (rec->raw_kept)
        std::memcpy(rec->raw_values + p * rec->raw_width, w.raw(static_cast<std::size_t>(v)),
                    static_cast<std::size_t>(rec->raw_width));
    }
    vzstmov(rec->values + static_cast<std::size_t>(n) * width, rec->value_width, "Total", 5);
    rec->value_count = n + 1;
    largest = std::max<int64_t>(largest, int64_t{rec->value_count} * rec->value_width);
    if (rec->raw_kept) largest = std::max<int64_t>(largest, int64_t{n} * rec->raw_width);
    (last != nullptr ? last->next : db_->classes) = rec;
    last = rec;
    db_->class_array[c] = rec;
  }
  h.largest_block = static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>({largest, kZellHeaderLength, kZellVariableRecordLength, kZellClassRecordLength,
                         h.hierarchy_record_length, cell_record_length(h.statistic_count, h.class_count)}),
      INT32_MAX));

  const auto n_variables = static_cast<std::size_t>(h.variable_count);
  db_->variables = allocate<ZellVariableRecord>(n_variables);
  db_->variable_statistic_offset = allocate<int32_t>(n_variables);
  db_->key_positions = allocate<int32_t>(n_classes);
  db_->key_buffer = allocate<int32_t>(n_classes);
  db_->query_names = allocate<char>(8 * n_classes);
  db_->query_selections = allocate<ClassSelection*>(n_classes);
  db_->statistic_work = allocate<double>(21 * n_variables);
  if (failed_) return no_memory();
  // Each offset is the sum of the statistic counts before it: variables with 3, 2 and 4 statistics
  // start at 0, 3 and 5.
  for (std::size_t v = 0, offset = 0; v < n_variables; ++v) {
    new (&db_->variables[v]) ZellVariableRecord(r_->variables[v]);
    db_->variable_statistic_offset[v] = static_cast<int32_t>(offset);
    offset += static_cast<std::size_t>(r_->variables[v].variable_statistic_count);
  }
  return 0;
}

int DatabaseBuilder::build_cells(SummaryPass& pass) {
  auto* cs = allocate<CellSet>(1);
  if (failed_) return no_memory();
  cs_ = new (cs) CellSet();
  cs->database = db_;
  // Linked before its pool is created, so that closing the database after a later failure also
  // reaches the cell set.
  db_->first_cell_set = db_->last_cell_set = cs;
  cs->pool = ympoolc(kPoolSize, kPoolSize, 0);
  if (cs->pool == nullptr) return no_memory();
  const ZellHeader& h = db_->header;
  cs->class_count = h.class_count;
  cs->statistic_count = h.statistic_count;
  // Entry header, 8 bytes per statistic and 4 per key, rounded up to a multiple of 8: a sum of 44
  // becomes 48. An odd number of keys would otherwise break the alignment of doubles in adjacent
  // entries.
  cs->entry_size = static_cast<int32_t>((sizeof(CellEntry) + 8 * static_cast<std::size_t>(h.statistic_count) +
                                         4 * static_cast<std::size_t>(h.class_count) + 7) /
                                        8 * 8);
  cs->flags = kCellSetTotals;
  // Copied into the cell set's pool because the pass, which holds the original, ends with run
  // while the cell set lives on.
  auto* kinds = static_cast<int32_t*>(ymalloc(cs->pool, 4 * std::max<std::size_t>(pass.kinds.size(), 1), 0));
  if (kinds == nullptr) return no_memory();
  std::copy(pass.kinds.begin(), pass.kinds.end(), kinds);
  cs->statistic_kinds = kinds;

  const std::size_t s = pass.empty_cell.size();
  const auto k = static_cast<std::size_t>(h.class_count);
  const PassCells& nway = pass.nway;
  for (int32_t i = 0; i < nway.size(); ++i) {
    bool added = false;
    CellEntry* e = add_cell(cs, nway.keys.data() + static_cast<std::size_t>(i) * k, &added);
    if (e == nullptr) return no_memory();
    std::copy_n(nway.stats.data() + static_cast<std::size_t>(i) * s, s, cs->statistics(e));
  }
  std::vector<int32_t> key(k);
  std::vector<double> incoming(s);
  // Example with two classes of two values, totals at key 2, and cells (0,0), (0,1), (1,0). Class
  // 0 adds (2,0) and (2,1), combining (1,0) into (2,0). Class 1 walks those five cells and adds
  // (0,2), (1,2) and (2,2), which makes eight.
  for (std::size_t j = 0; j < k; ++j) {
    const int32_t total = db_->class_array[j]->value_count - 1;
    // The walk ends here, after this cell is handled. Going on into the cells added for class j
    // would look up each one's own key and combine it with itself.
    CellEntry* const last = cs->last_entry;
    for (CellEntry* e = cs->first_entry; e != nullptr; e = e->next) {
      std::copy_n(cs->keys(e), k, key.begin());
      std::copy_n(cs->statistics(e), s, incoming.begin());
      key[j] = total;
      bool added = false;
      CellEntry* t = add_cell(cs, key.data(), &added);
      if (t == nullptr) return no_memory();
      if (added) {
        std::copy(incoming.begin(), incoming.end(), cs->statistics(t));
      } else {
        combine_statistics(cs, cs->statistics(t), incoming.data());
      }
      if (e == last) break;
    }
  }
  return 0;
}

int DatabaseBuilder::run(ZellDatabase** database, CellSet** cell_set) {
  if (r_->class_count < 1 || r_->variable_count < 1) return -1;
  // The pass works on copies of the variable records: the caller's (the parent database's) stay.
  std::vector<ZellVariableRecord> variables(r_->variables, r_->variables + r_->variable_count);
  SummaryRequest request = *r_;
  request.variables = variables.data();
  SummaryPass pass(&request);
  if (int rc = pass.find_variables(r_->seed_classes, r_->seed_class_count); rc != 0) return rc;
  if (int rc = pass.read_observations(); rc != 0) return rc;
  // Order matters: build_database stores values by display position and build_cells takes the keys
  // unchanged, so both must be settled before either runs.
  pass.order_values();
  pass.map_keys_to_positions();

  HostPool* pool = ympoolc(kPoolSize, kPoolSize, 0);
  void* block = pool != nullptr ? ymalloc(pool, sizeof(ZellDatabase), kYmZero) : nullptr;
  if (block == nullptr) {
    // No database exists yet for the destructor to close, so the pool is given back here.
    ympoold(pool);
    return no_memory();
  }
  db_ = new (block) ZellDatabase();
  db_->pool = pool;
  // From here the builder reads the copy, whose variable records are the ones the pass worked on.
  r_ = &request;
  if (int rc = build_database(pass); rc != 0) return rc;
  if (int rc = build_cells(pass); rc != 0) return rc;
  *database = db_;
  *cell_set = cs_;
  // Ownership passes to the caller; without this the destructor would close the database just
  // handed out.
  db_ = nullptr;
  return 0;
}

}  // namespace

int summarise_detail_data(SummaryRequest* request, ZellDatabase** database, CellSet** cell_set) {
  try {
    // Declared inside the try block, so its destructor has closed a partial database before the
    // handler logs. The handler serves the standard containers; pool failures arrive as return
    // codes.
    DatabaseBuilder builder(request);
    return builder.run(database, cell_set);
  } catch (const std::bad_alloc&) {
    return log_zell_out_of_memory();
  }
}

// Linear search, first match wins, null entries are skipped. All 8 bytes are compared, so name8
// must be padded as the records are and case counts. *out stays untouched when nothing matches.
int find_named_record(ZellClassRecord* const* records, int32_t count, const char* name8,
                      ZellClassRecord** out) {
  for (int32_t i = 0; i < count; ++i) {
    ZellClassRecord* r = records[i];
    if (r != nullptr && r->name[0] == name8[0] && std::memcmp(r->name, name8, 8) == 0) {
      if (out != nullptr) *out = r;
      return 1;
    }
  }
  return 0;
}

}  // namespace voq::cube

// Merging summary FDBs (type 1) by member name into a new FDB of type 1.
//
// The inputs must have the same dimensions in the same order. The first input's description
// becomes the output's: each later input's members are matched to it by name (blank-padded to the
// common width; the first match in member order), members it lacks are appended, and the input's
// cells are merged through the engine under the mapped member numbers, added (append) or replacing
// the earlier value (replace). An input without cells merges as none: the output holds the others'.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "common/overflowed_totals.h"
#include "summary_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::summary {

namespace {

std::string name_of(const char* name200) {
  return host_trim(name200, 200);
}

// A description read from an open input entry; converters and entry are released with it.
struct OpenInput {
  CatalogEntry* entry = nullptr;
  FdbDescription description;
  OpenInput() = default;
  OpenInput(const OpenInput&) = delete;
  OpenInput& operator=(const OpenInput&) = delete;
  ~OpenInput() {
    fdb_close_converters(&description);
    ycclose(entry, 0);
  }
};

int reader_code(int rc) {
  switch (rc) {
    case kFdbReadCipherOrVersion:
      return -1;
    case kFdbReadNoMemory:
      return kWorkerNoMemory;
    case kFdbReadBadRepresentation:
      return kWorkerBadHeader;
    default:
      return kWorkerCatalog;
  }
}

// The merged member list of one dimension: the first input's table, widened and extended as later
// inputs need, with a hash of its names (first match in member order).
struct MergedDimension {
  FdbDimension* slot = nullptr;
  std::vector<char> table;  // member_count × long_width
  std::unordered_map<std::string, int32_t> numbers;

  void index() {
    numbers.clear();
    const std::size_t width = static_cast<std::size_t>(slot->long_width);
    for (int32_t m = 0; m < slot->member_count; ++m)
      numbers.emplace(std::string(table.data() + width * m, width), m);
  }
  void widen(int32_t width) {
    const std::size_t old_width = static_cast<std::size_t>(slot->long_width),
                      new_width = static_cast<std::size_t>(width);
    std::vector<char> wider(new_width * static_cast<std::size_t>(slot->member_count), ' ');
    for (int32_t m = 0; m < slot->member_count; ++m)
      std::memcpy(wider.data() + new_width * m, table.data() + old_width * m, old_width);
    table.swap(wider);
    slot->long_width = width;
    index();
  }
};

// What the steps of one merge share: the inputs' names, how cells combine, the pool, the engine
// with its two handles, the first input and the merged member lists.
struct MergeState {
  const char* names;  // the input names, 200 characters each; the first names the reference
  int32_t append;     // 1: add a later input's values; else replace
  int32_t memory_mb;
  int32_t buffer_kb;
  FdbArena& arena;
  common::EngineSession& engine;
  std::unique_ptr<OpenInput>& first;
  std::vector<MergedDimension>& merged;
  tcb* target = nullptr;          // the merged cells
  tcb* reader = nullptr;          // reads each input's stored cells
  common::ErrorsDuring errors{};  // from the start of the merge on
};

// Opens an input and reads its description; it must be a summary FDB of the first's dimension count.
int read_input(MergeState& s, const char* name, OpenInput& input) {
  input.entry = open_listed_fdb_entry(name, 1);
  if (input.entry == nullptr) return kWorkerBadHeader;
  CatalogEntryStream in(input.entry);
  if (int rc = fdb_read_description(in, s.arena, FdbReadOptions{}, &input.description); rc != 0)
    return reader_code(rc);
  const FdbHeader& h = input.description.header;
  if (h.fdb_type > 1) {
    ypmlog(voq::msg583::kOnlySummaryFdbs, name_of(name));
    return kWorkerEngineFailed;
  }
  if (s.first != nullptr && h.dimension_count != s.first->description.header.dimension_count) {
    ypmlog(voq::msg583::kSummaryDimensionCountsDiffer, name_of(s.names), name_of(name));
    return kWorkerEngineFailed;
  }
  if (s.first == nullptr) {
    for (FdbDimension* d = input.description.first_dimension; d != nullptr; d = d->next) {
      MergedDimension m;
      m.slot = d;
      const std::size_t bytes =
          static_cast<std::size_t>(d->member_count) * static_cast<std::size_t>(d->long_width);
      m.table.assign(d->long_labels, d->long_labels + bytes);
      s.merged.push_back(std::move(m));
    }
  }
  return 0;
}

// Maps an input dimension's members onto the merged list, appending the members it lacks.
int map_members(MergeState& s, const char* name, FdbDimension* d, MergedDimension& m, int32_t** out) {
  if (d->long_width > m.slot->long_width) m.widen(d->long_width);
  if (m.numbers.empty() && m.slot->member_count > 0) m.index();
  auto* map = static_cast<int32_t*>(s.arena.take(static_cast<std::size_t>(std::max(d->member_count, 1)) * 4));
  if (map == nullptr) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  const std::size_t width = static_cast<std::size_t>(m.slot->long_width);
  std::string padded(width, ' ');
  for (int32_t k = 0; k < d->member_count; ++k) {
    std::fill(padded.begin(), padded.end(), ' ');
    std::memcpy(padded.data(), d->long_labels + static_cast<std::size_t>(d->long_width) * k,
                static_cast<std::size_t>(d->long_width));
    auto found = m.numbers.find(padded);
    if (found != m.numbers.end()) {
      map[k] = found->second;
      continue;
    }
    if (m.slot->member_count >= kMaxMembers) {
      ypmlog(voq::msg583::kTooManyMembers, host_trim(m.slot->name, 8), 65536);
      return kWorkerTooManyMembers;
    }
    // Short labels, IDs and codes would have no values for an added member.
    if (m.slot->level_count != 0) {
      ypmlog(voq::msg583::kSummaryMembersDiffer, name_of(s.names), name_of(name));
      return kWorkerEngineFailed;
    }
    m.table.insert(m.table.end(), padded.begin(), padded.end());
    map[k] = m.slot->member_count;
    m.numbers.emplace(padded, m.slot->member_count++);
  }
  *out = map;
  return 0;
}

// Matches each dimension with the first input's at the same position and gives the dimensions
// whose members differ a remap onto the merged lists.
int match_dimensions(MergeState& s, const char* name, OpenInput& input, bool* remapped) {
  int32_t position = 0;
  for (FdbDimension* d = input.description.first_dimension; d != nullptr; d = d->next, ++position) {
    MergedDimension& m = s.merged[static_cast<std::size_t>(position)];
    if (std::memcmp(d->name, m.slot->name, sizeof d->name) != 0) {
      ypmlog(voq::msg583::kSummaryDimensionsDiffer, name_of(s.names), name_of(name));
      return kWorkerEngineFailed;
    }
    // Widths are compared before bytes: a table of another width always needs a map.
    const std::size_t bytes =
        static_cast<std::size_t>(d->member_count) * static_cast<std::size_t>(d->long_width);
    if (d->member_count == m.slot->member_count && d->long_width == m.slot->long_width &&
        (bytes == 0 || std::memcmp(d->long_labels, m.table.data(), bytes) == 0))
      continue;
    int32_t* map = nullptr;
    if (int rc = map_members(s, name, d, m, &map); rc != 0) return rc;
    d->remap_array = map;
    d->remap_source = d;
    d->remap_key_position = position;
    *remapped = true;
  }
  return 0;
}

// Merges the input's stored cells into the target, creating both handles for the first input.
int merge_cells(MergeState& s, OpenInput& input, bool remapped) {
  const FdbHeader& h = input.description.header;
  common::EngineSession& engine = s.engine;
  const EngineCalls& calls = engine.calls();
  if (s.first == nullptr) {
    int created = 0;
    s.target = engine.create(h.dimension_count, s.memory_mb, s.buffer_kb, nullptr, &created, false);
    // The reader has the work item that the member check's walk uses.
    if (s.target != nullptr) s.reader = engine.create(h.dimension_count, 0, 0, s.target, &created);
    if (s.target == nullptr || s.reader == nullptr) return kWorkerNoMemory;  // 583/37 logged
  }
  tcb* r = s.reader;
  tcb* target = s.target;
  // Opened as every reader opens a stored FDB: with its converters and its missing marker, so that
  // a stored 0 is never taken for a missing value.
  int jumped = fdb_open_stored_trie(calls, r, input.entry, input.description);
  const bool has_root = jumped == 0 && r->index != nullptr && r->index->root != nullptr;
  // A cell whose member lies outside the input's tables (damage no checksum told) is never merged.
  int checked = 0;
  if (jumped == 0 && has_root) {
    common::WorkPool walk;
    checked = walk ? engine.check_members(r, walk.get(), input.description.first_dimension) : kWorkerNoMemory;
  }
  // Only inputs whose members differ carry a remap chain.
  if (jumped == 0 && has_root && checked == 0)
    jumped = engine.guarded(r, [&](tcb* t) {
      calls.merge_into(t, target, remapped ? input.description.first_dimension : nullptr, 1, s.append);
    });
  // An input without cells (a summary whose values were all missing) adds its members and no cell.
  if (jumped == 0)
    jumped = engine.guarded(r, [&](tcb* t) {
      t->index->root = nullptr;
      calls.reset(t);
    });
  if (jumped != 0) {
    // The engine logged the cause: memory ran out, or the stored cells are damaged or unreadable.
    if (r->out_of_memory || target->out_of_memory) ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerEngineFailed;
  }
  return checked;
}

// The merged tables go back into the first description.
int store_merged_tables(MergeState& s) {
  for (MergedDimension& m : s.merged) {
    m.slot->long_labels = static_cast<char*>(s.arena.take(std::max<std::size_t>(m.table.size(), 8)));
    if (m.slot->long_labels == nullptr) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    std::memcpy(m.slot->long_labels, m.table.data(), m.table.size());
  }
  return 0;
}

// Writes the first description with the merged tables and the target's trie into the output.
int write_output(MergeState& s, const char* output200, const char* description200, HostPool* pool) {
  FdbHeader& header = s.first->description.header;
  header.fdb_type = 1;
  std::memcpy(header.description, description200, sizeof header.description);
  // The cells stored: the target's clock counts one more, and a cell of several inputs once for each.
  header.inserted_cells = common::EngineSession::items_added(s.target);
  CatalogEntry* output = open_listed_fdb_entry(output200, 2);
  if (output == nullptr) return kWorkerCatalog;
  CatalogEntryStream out(output);
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = s.first->description.first_dimension;
  request.pool = pool;
  request.work_divisor = 4 * header.dimension_count + 8;
  int engine_failure = 0;
  request.save_engine = [&](FdbByteStream&, double* item_length, double* total_length) {
    engine_failure = s.engine.save_trie(s.target, output, 0, item_length, total_length);
    return engine_failure != 0 ? kWorkerEngineFailed : 0;
  };
  // The writer sets the header's largest member count from the merged chain.
  int written = fdb_write_description(out, request);
  if (written != 0) {
    ycclose(output, 1);
    if (engine_failure != 0 && s.target->out_of_memory) ypmlog(voq::msg583::kEngineOutOfMemory);
    return written == kFdbReadNoMemory ? kWorkerNoMemory
           : engine_failure != 0       ? kWorkerEngineFailed
                                       : kWorkerCatalog;
  }
  if (s.errors.logged(common::fdb_name_for_messages(output200, 200))) {
    ycclose(output, 1);
    return kWorkerLogged;
  }
  if (ycclose(output, 0) != 0) return kWorkerCatalog;
  // Committed: the reports after it cannot fail the merge (with no memory for them they are left out).
  try {
    common::report_overflowed_totals(s.target, s.first->description.first_dimension);
    ypmlog(voq::msg583::kMergedWritten);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // namespace

int merge_fdbs(int32_t count, const char* names, const char* output200, const char* description200,
               int32_t append, int32_t memory_mb, int32_t buffer_kb) {
  if (count < 1) return 1;
  WorkPool work;
  if (!work) return kWorkerNoMemory;
  FdbArena arena(work.get());
  std::unique_ptr<OpenInput> first;
  std::vector<MergedDimension> merged;
  // Declared after the inputs, so that the handles are closed before the inputs' entries.
  common::EngineSession engine;
  if (engine.load() != 0) return kWorkerDataSet;
  MergeState s{names, append, memory_mb, buffer_kb, arena, engine, first, merged};

  for (int32_t i = 0; i < count; ++i) {
    const char* name = names + 200 * i;
    auto input = std::make_unique<OpenInput>();
    if (int rc = read_input(s, name, *input); rc != 0) return rc;
    bool remapped = false;
    if (int rc = match_dimensions(s, name, *input, &remapped); rc != 0) return rc;
    if (int rc = merge_cells(s, *input, remapped); rc != 0) return rc;
    if (first == nullptr) {
      ycclose(input->entry, 0);
      input->entry = nullptr;
      first = std::move(input);
    } else {
      input.reset();  // closes the entry (kept) and its converters
    }
  }
  if (int rc = store_merged_tables(s); rc != 0) return rc;
  return write_output(s, output200, description200, work.get());
}

}  // namespace voq::summary

// engine_copy_computed: every cell of a stored trie copied into a new trie, together with the cells of
// the model's computed members, whose values the model's compute class produces on demand (the model
// is reached only through ComputedCopySource, voqtrie/computed_copy.h). Built:
// the copy, the computed keys per cell (with the dimensions named for the save enumerated) and the
// once-per-key evaluation; the destination is filled through the ordinary insertion path.
//
// The source is read through a private handle opened over the same stored region, so the attached
// model's handle, its node cache and its lookups (which the compute class makes while the copy runs)
// stay untouched. The private handle is consumed by the walk and closed at the end, also when a jump
// ends the copy.
#include <cmath>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "consuming_walk.h"
#include "engine_calls.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqtrie/computed_copy.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

// A private handle over the source's stored region: the same entry, converters and filters, its own
// pool and stream buffers. Null when the source has no stored region.
tcb* open_private_reader(tcb* source) {
  if (source->stored_start == 0 || source->items == nullptr || source->index == nullptr) return nullptr;
  tcb* reader = engine_create(source->key_length, source->value_count, 0, 0, nullptr);
  if (reader == nullptr) engine_malloc_error(source);
  reader->entry = source->entry;
  reader->missing_value = source->missing_value;
  reader->value_converter = source->value_converter;
  reader->record_converter = source->record_converter;
  reader->filters = source->filters;
  reader->filter_probe = source->filter_probe;
  const double start = source->items->base;
  const double item_length = double(source->items->size);
  const double total_length = item_length + double(source->index->size);
  const int code = host_guarded(reader->error_jump,
                                [&] { engine_open_stored(reader, 0, start, item_length, total_length); });
  if (code != 0) {
    engine_close(reader);  // a failed open keeps its pool and stream buffers until closed
    engine_release(reader);
    engine_jump(source, code);
  }
  return reader;
}

bool is_number(double v) {
  return std::isfinite(v);
}

struct CopyVisitor {
  tcb* destination;
  ComputedCopySource* model;
  tcb* reader;
  int32_t* key;
  std::vector<int32_t> work;
  std::vector<ComputedCopySource::Dimension> dims;  // the model's dimensions, read per computed member
  std::set<std::vector<int32_t>> done;              // the computed keys evaluated so far

  bool admits(int32_t level, int32_t member) { return filter_allows(reader, level, member); }

  void compact_when_due() {
    const uint64_t limit = engine_compaction_threshold();
    if (destination->items->dead_bytes > limit || destination->index->dead_bytes > limit)
      compact_trie(destination);
  }

  void copy_stored(TrieItem* item) {
    compact_when_due();
    bool made = false;
    touch_cell(destination, key, item->values, &made);
    if (!made) {
      std::string text;
      for (int32_t l = 0; l < destination->key_length; ++l) text += (l ? " " : "") + std::to_string(key[l]);
      ypslog_as(MessageSeverity::kError, "Duplicate trie node %s in RONLY tree!\n", text.c_str());
    }
    keep_pool_within_budget(destination, key);
  }

  // A signal ends the copy between cells (the interrupt said once); the destination is then
  // discarded by the caller.
  void stop_when_asked() {
    if (host_stop_requested()) engine_jump(destination, kJumpFailed);
  }

  void compute_key(const std::vector<int32_t>& cell) {
    if (!done.insert(cell).second) return;  // computed before
    stop_when_asked();
    const double value = model->compute(cell.data());
    if (!is_number(value)) return;  // a missing value leaves no cell
    compact_when_due();
    std::vector<double> values(size_t(destination->value_count), value);
    bool made = false;
    TrieItem* item = touch_cell(destination, cell.data(), values.data(), &made);
    item->values[0] = value;
    keep_pool_within_budget(destination, cell.data());
    ++model->computed_cell_count();
  }

  // Whether member m of dimension d lies in the model's selection: a computed member always does.
  bool selected(int32_t d, int32_t m) {
    const ComputedCopySource::Dimension& dim = dims[size_t(d)];
    if (admits(dim.key_position, m)) return true;
    for (int32_t j = 0; j < dim.computed_count && dim.computed != nullptr; ++j)
      if (dim.computed[j] == m) return true;
    return false;
  }

  // The keys of computed member `member` of dimension i for the current cell: the cell's key with
  // dimension i on the member, every dimension named for the save taking each of its members that
  // the selection holds, computed ones too (which dimension the save names does not change the
  // crossings of two computed members written; each is computed once).
  void compute_member(int32_t i, int32_t member) {
    const int32_t n = model->dimension_count();
    dims.clear();
    for (int32_t d = 0; d < n; ++d) dims.push_back(model->dimension(d));
    auto position = [&](int32_t d) { return dims[size_t(d)].key_position; };
    auto kept = [&](int32_t d) { return d != i && dims[size_t(d)].kept; };
    auto limit = [&](int32_t d) { return dims[size_t(d)].member_count; };
    work.assign(key, key + destination->key_length);
    for (int32_t d = 0; d < n; ++d)
      if (kept(d)) work[size_t(position(d))] = 0;
    work[size_t(position(i))] = member;
    for (int32_t d = 0; d < n; ++d)
      if (kept(d) && limit(d) < 1) return;  // a named dimension without members
    for (;;) {
      bool inside = true;
      for (int32_t d = 0; d < n && inside; ++d)
        if (kept(d)) inside = selected(d, work[size_t(position(d))]);
      if (inside) compute_key(work);
      int32_t raised = -1;
      for (int32_t d = n - 1; d >= 0 && raised < 0; --d) {
        if (!kept(d)) continue;
        int32_t& m = work[size_t(position(d))];
        if (m + 1 < limit(d)) {
          ++m;
          raised = d;
        }
      }
      if (raised < 0) return;
      for (int32_t d = raised + 1; d < n; ++d)
        if (kept(d)) work[size_t(position(d))] = 0;
    }
  }

  int leaf(TrieItem* item, int32_t, bool admitted, ChainState&) {
    stop_when_asked();
    if (!admitted) return 0;
    copy_stored(item);
    if (model->all_dimensions_kept() && !done.empty()) return 0;
    for (int32_t i = 0; i < model->dimension_count(); ++i) {
      const ComputedCopySource::Dimension d = model->dimension(i);
      for (int32_t j = 0; j < d.computed_count && d.computed != nullptr; ++j)
        compute_member(i, d.computed[j]);
    }
    return 0;
  }
};

}  // namespace

}  // namespace voq::engine

void engine_copy_computed(tcb* source, tcb* destination, ComputedCopySource* model) {
  if (source == nullptr || destination == nullptr || model == nullptr || source->index == nullptr) return;
  model->computed_cell_count() = 0;
  if (source->stored_start == 0 || (source->level0_chain == nullptr && trie_root(source) == nullptr)) return;
  if (model->dimension_count() != source->key_length || destination->key_length != source->key_length) {
    ypslog("The model's dimensions do not match the trie's key; nothing is copied.\n");
    engine_jump(destination, kJumpFailed);
  }
  tcb* reader = open_private_reader(source);
  if (reader == nullptr || trie_root(reader) == nullptr) {
    if (reader != nullptr) {
      engine_close(reader);
      engine_release(reader);
    }
    return;
  }
  try {
    run_consuming_walk(reader, [&](int32_t* key) {
      CopyVisitor v{destination, model, reader, key, {}, {}, {}};
      try {
        consume_list(reader, nullptr, key, v);
      } catch (const std::bad_alloc&) {
        engine_malloc_error(destination);  // the computed-key set could not grow
      }
    });
  } catch (...) {
    model->copy_ended();
    engine_close(reader);
    engine_release(reader);
    throw;
  }
  model->copy_ended();
  ypmlog(voq::msg583::kComputedCellsCopied, model->computed_cell_count());
  engine_close(reader);
  engine_release(reader);
}

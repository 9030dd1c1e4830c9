// engine_consolidate: the driver of a consolidation.
//
// Sequence: tables (parents, mapping targets, period tables) -> the result's least size against the
// stream limit (consolidate_estimate.h; refused before any work when past it) -> elimination pass
// -> duplication pass -> journal reclassification -> mode choice and reordering -> level passes from
// the deepest level up (optimization mode: re-keying pass first) -> period pass (non-optimization
// mode with balance accounts; folded into the level 1 pass where it may be) -> the last pass's cells
// into the trie of the handle this call made, whose streams the caller's handle record then takes
// over. Between passes the cells travel as sorted runs (cell_runs.h). When no pass runs the caller's handle
// keeps its cells as they are.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "consolidation_internal.h"
#include "test_hooks.h"
#include "voqhost/interrupt.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

using namespace voq::engine;

namespace voq::engine {

namespace {

// Key ranges of a roll-up pass: eight per thread on eight cores, so that a thread that finishes
// early (its lanes weighed light, or its core shared) takes further lanes while the others work.
// Each lane's last run is one more for the next pass to merge.
constexpr int64_t kMaxLanes = 64;
constexpr int64_t kMaxShareCells = int64_t(1) << 19;  // cells of a lane of the first pass, at most

std::atomic<int64_t> g_min_lane_cells{1 << 16};

// A label field as text: at most its width (200 at most for printing), trailing blanks dropped.
std::string label_text(const char* field, int width) {
  if (field == nullptr || width <= 0) return std::string();
  std::string s(field, size_t(std::min(width, 200)));
  size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string long_label(const FdbDimension* d, int32_t member) {
  if (d->long_labels == nullptr || member < 0 || member >= d->member_count) return std::string();
  return label_text(d->long_labels + size_t(member) * size_t(d->long_width), d->long_width);
}

}  // namespace

int consolidation_threads() {
  return host_worker_threads();
}

int64_t consolidation_min_lane_cells() {
  return g_min_lane_cells.load();
}

void engine_set_min_lane_cells(int64_t cells) {
  g_min_lane_cells = std::max<int64_t>(cells, 1);
}

bool Consolidation::build_tables() {
  int errors = 0;
  tables.resize(dims.size());
  for (size_t p = 0; p < dims.size(); ++p) {
    FdbDimension* d = dims[p];
    Hierarchy& h = tables[p];
    h.dim = d;
    h.count = std::max(d->member_count, 0);
    h.parent.assign(size_t(h.count), NO_PARENT);
    h.level.assign(size_t(h.count), 0);
    h.sign.assign(size_t(h.count), 1);
    for (int32_t m = 0; m < h.count; ++m) {
      if (d->levels) h.level[size_t(m)] = d->levels[m];
      if (d->signs) h.sign[size_t(m)] = d->signs[m];
    }
    h.mapped.assign(size_t(h.count), {});
    if (d->map_to != nullptr) {
      for (int32_t m = 0; m < h.count; ++m) {
        int32_t target = d->map_to[m];
        if (target == 0x7fff || target == m) continue;
        if (target < 0 || target >= h.count) {
          ypslog("Invalid map-to target %d of member %d in dimension %.8s; the mapping is ignored\n",
                 int(target), int(m), d->name);
          continue;
        }
        h.mapped[size_t(target)].push_back(m);
        h.has_targets = true;
      }
    }
    mapped = mapped || h.has_targets;
    // Parent: the closest preceding member one level up.
    std::vector<int32_t> last_at_level;
    for (int32_t m = 0; m < h.count; ++m) {
      int lv = std::max<int>(h.level[size_t(m)], 0);
      deepest = std::max(deepest, lv);
      if (lv > 0) {
        int32_t parent = size_t(lv - 1) < last_at_level.size() ? last_at_level[size_t(lv - 1)] : -1;
        if (parent < 0) {
          ypmlog(voq::msg583::kNoParent, d->long_width, long_label(d, m), label_text(d->name, 32));
          ++errors;
        } else {
          h.parent[size_t(m)] = parent;
        }
      }
      // Entries of deeper levels stay: a later member two levels down still finds its parent
      // among the members before it (levels 0, 1, 0, 2: member 3 lies under member 1).
      if (last_at_level.size() <= size_t(lv)) last_at_level.resize(size_t(lv) + 1, -1);
      last_at_level[size_t(lv)] = m;
    }
  }
  if (errors > 0) return false;
  if (mapped && (caller->dupe_member == -1 || caller->dupd_member == -1)) {
    ypmlog(voq::msg583::kMappedWithoutJournals);
    return false;
  }
  if (balance) {
    for (size_t p = 0; p < dims.size(); ++p)
      if (dims[p]->type_letter == 'P') {
        period_position = int(p);
        break;
      }
  }
  if (period_position != kNoPosition) {
    const Hierarchy& h = tables[size_t(period_position)];
    opening = h.parent;
    closing = h.parent;
    // Only the first child of a parent keeps it in the opening table, only the last in the closing one.
    std::vector<char> seen(size_t(h.count), 0);
    for (int32_t m = 0; m < h.count; ++m) {
      int32_t p = h.parent[size_t(m)];
      if (p == NO_PARENT) continue;
      if (seen[size_t(p)]) opening[size_t(m)] = NO_PARENT;
      seen[size_t(p)] = 1;
    }
    std::fill(seen.begin(), seen.end(), 0);
    for (int32_t m = h.count; m-- > 0;) {
      int32_t p = h.parent[size_t(m)];
      if (p == NO_PARENT) continue;
      if (seen[size_t(p)]) closing[size_t(m)] = NO_PARENT;
      seen[size_t(p)] = 1;
    }
    for (int16_t l : h.level) period_deepest = std::max(period_deepest, int(l));
  }
  return true;
}

void Consolidation::choose_mode() {
  // Account structure checks (balance accounts, optimization mode still possible).
  const int16_t* types = account ? account->account_types : nullptr;
  if (balance && !(options & kConsolidateNonOptimised) && types != nullptr) {
    const Hierarchy& a = tables[size_t(account_position)];
    auto type = [&](int32_t m) { return int(types[m]); };
    for (int32_t i = a.count - 1; i >= 0;) {
      int32_t p = a.parent[size_t(i)];
      if (p == NO_PARENT) {
        --i;
        continue;
      }
      if (type(p) < 19) {
        i = p - 1;
        continue;
      }
      if (type(i) >= 11 && type(i) <= 18 && a.level[size_t(i)] < period_deepest) {
        options |= kConsolidateNonOptimised | kConsolidateNoReorder;
        ypslog("Warning: Please validate the account structure.\n");
        ypslog("The %ldth node in the account dimension is close account.\n", long(p));
        ypslog("The %ldth node in the account dimension is open account.\n", long(i));
        ypslog("The consolidation is switched to non optimization mode.\n");
        break;
      }
      --i;
    }
    int32_t recorded = -1, run = -1;
    bool reported = false;
    for (int32_t i = a.count - 1; i >= 0;) {
      if (i == recorded && run != -1) {
        if (!reported) {
          options |= kConsolidateNonOptimised | kConsolidateNoReorder;
          ypslog("The consolidation will be switched to non optimization mode.\n");
          ypslog("Warning: Please validate the following account structure.\n");
          reported = true;
        }
        std::string label = long_label(account, recorded);
        ypslog("The account %.*s is a flow account.\n", int(label.size()), label.c_str());
        ypslog("All children under this account are either open or close account\n");
        run = -1;
      }
      int32_t p = a.parent[size_t(i)];
      if (p == NO_PARENT || type(p) >= 11 || a.level[size_t(i)] >= period_deepest) {
        run = -1;
        --i;
        continue;
      }
      recorded = p;
      if (type(i) >= 11) {
        run = i;
        --i;
      } else {
        run = -1;
        i = p;
      }
    }
  }
  // Optimization mode rolls a cell up the period dimension by its own account's type, also into the
  // cells of its parent accounts, where the default mode takes each parent's own type. The two agree
  // only when no account is stepped to a parent of another type (flow, open, close) in a pass that
  // still steps periods, that is at a level up to the period dimension's deepest.
  if (balance && !(options & kConsolidateNonOptimised) && types != nullptr) {
    const Hierarchy& a = tables[size_t(account_position)];
    for (int32_t i = 0; i < a.count; ++i) {
      int32_t p = a.parent[size_t(i)];
      if (p == NO_PARENT || a.level[size_t(i)] > period_deepest) continue;
      if (balance_class(i) == balance_class(p)) continue;
      options |= kConsolidateNonOptimised | kConsolidateNoReorder;
      std::string child = long_label(account, i), parent = long_label(account, p);
      ypslog("Warning: Please validate the account structure.\n");
      ypslog("The account %.*s has another account type class than its parent %.*s.\n", int(child.size()),
             child.c_str(), int(parent.size()), parent.c_str());
      ypslog("The consolidation is switched to non optimization mode.\n");
      break;
    }
  }
  optimised = !(options & kConsolidateNonOptimised);
  if (!optimised) options |= kConsolidateNoReorder;
  if (mapped) options |= kConsolidateNoReorder;
  periods_apart = !optimised || mapped;
  state.flags = optimised ? kStateOptimised : 0;
  if (options & kConsolidateNoReorder) state.flags |= kStateNoReorder;
  state.timing = (options & kConsolidateTiming) ? 15 : 0;
  // Nothing to roll up: no re-keying either, so that '-' accounts stay as the default mode leaves them.
  reordered = optimised && !(options & kConsolidateNoReorder) && deepest > 0;
  source->options = destination->options = options;
}

void Consolidation::reorder() {
  size_t n = dims.size();
  std::vector<long> summary(n, 0);
  for (size_t p = 0; p < n; ++p) {
    const Hierarchy& h = tables[p];
    if (int(p) == period_position || dims[p]->type_letter == 'P') {
      summary[p] = -9999;
      continue;
    }
    const FdbDimension* src = dims[p]->remap_source;
    if (src == nullptr || src->remap_array == nullptr) continue;
    std::vector<char> counted(size_t(h.count), 0);
    for (int32_t i = 0; i < src->member_count; ++i) {
      int32_t m = src->remap_array[i];
      if (m < 0 || m >= h.count) continue;
      ++summary[p];
      for (int32_t a = h.parent[size_t(m)]; a != NO_PARENT && !counted[size_t(a)]; a = h.parent[size_t(a)]) {
        counted[size_t(a)] = 1;
        ++summary[p];
      }
    }
  }
  std::vector<int> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = int(i);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (summary[size_t(order[i])] < summary[size_t(order[j])]) std::swap(order[i], order[j]);
  // The period dimension goes last.
  auto period_it =
      std::find_if(order.begin(), order.end(), [&](int p) { return summary[size_t(p)] == -9999; });
  if (period_it != order.end()) std::rotate(period_it, period_it + 1, order.end());

  std::vector<int> new_of_old(n);
  for (size_t k = 0; k < n; ++k) new_of_old[size_t(order[k])] = int(k);
  auto map_position = [&](int p) { return p < 0 || p >= int(n) ? p : new_of_old[size_t(p)]; };
  account_position = map_position(account_position);
  journal_position = map_position(journal_position);
  partner_position = map_position(partner_position);
  organization_position = map_position(organization_position);
  period_position = map_position(period_position);
  for (tcb* t : {source, destination}) {
    t->org_position = organization_position;
    t->currency_position = map_position(t->currency_position);
  }
  std::vector<FdbDimension*> new_dims(n);
  std::vector<Hierarchy> new_tables(n);
  state.old_position.assign(n, 0);
  for (size_t k = 0; k < n; ++k) {
    new_dims[k] = dims[size_t(order[k])];
    new_tables[k] = std::move(tables[size_t(order[k])]);
    state.old_position[k] = order[k];
  }
  dims = std::move(new_dims);
  tables = std::move(new_tables);
  for (size_t k = 0; k < n; ++k) dims[k]->next = k + 1 < n ? dims[k + 1] : nullptr;
  if (state.timing)
    for (size_t k = 0; k < n; ++k)
      ypslog("*** Dimension %ld name=%.8s summary=%ld in oldDimOrder=%ld \n", long(k), dims[k]->name,
             summary[size_t(order[k])], long(order[k]));
}

// A pass writes its cells into fresh runs, laid out for the current key order, through `lanes`
// workers. level: the level pass it is (0 for the other passes), for the counters and timing notes.
// A run written during a level pass of optimization mode is reported under timing notes.
void Consolidation::begin_pass(int level, int lanes) {
  std::vector<int32_t> counts(tables.size());
  for (size_t p = 0; p < tables.size(); ++p) counts[p] = tables[p].count;
  // The blocks a pass of many lanes can hold at once (runs kept in memory, and a block to collect and
  // one to sort in for each lane being written, one per thread) are made before its threads start:
  // what it takes, and so whether it runs out of memory, does not then depend on their timing.
  if (lanes > 1) arena->reserve(arena->spare_blocks() + 2 * size_t(std::min(lanes, threads)));
  output = std::make_unique<CellRuns>(caller, counts, *arena, lanes);
  workers.resize(size_t(std::max(lanes, 1)));
  for (size_t i = 0; i < workers.size(); ++i) {
    PassWorker& w = workers[i];
    w.own_key.assign(size_t(key_length), 0);
    w.work.assign(size_t(key_length), 0);
    w.period_work.assign(size_t(key_length), 0);
    w.key = w.own_key.data();
    w.out = &output->lane(int(i));
    w.serial = lanes <= 1;
  }
  cells_made = 0;
  state.level = level;
  state.runs = state.reloads = state.targets = state.skipped = 0;
  if (optimised && state.timing && level > 0)
    output->on_run_written([this](int lane, int64_t cells) {
      ypmlog(voq::msg583::kLevelSwapped, state.level, output->runs_written(), cells);
      int64_t hits = state.level_list_hits + workers[size_t(lane)].level_list_hits;
      if (hits) ypmlog(voq::msg583::kLevelListHits, hits);
    });
}

// Lanes follow from the input's size alone, never from the number of threads, so that the sums do
// not depend on it.
int Consolidation::roll_up_lanes() const {
  const int64_t per_lane = consolidation_min_lane_cells();
  // The first pass reads the source trie: its cells as the size check counted them, if it did.
  const int64_t cells = input != nullptr ? input->cells() : source_cells;
  if (cells < 2 * per_lane) return 1;
  const int64_t lanes = std::min<int64_t>(kMaxLanes, cells / per_lane);
  // The first pass holds a lane's cells until a thread takes them: a lane gets at most
  // kMaxShareCells of them, so that what waits stays bounded however large the input.
  if (input == nullptr) return int(std::max<int64_t>(lanes, (cells + kMaxShareCells - 1) / kMaxShareCells));
  return int(lanes);
}

void Consolidation::release_source() {
  PhaseTimer timer;
  sibling_index_release(source);
  source->last_node = nullptr;
  engine_reset(source);
  timer.report("input freed");
}

void Consolidation::release_source_in_background() {
  if (threads > 1 && !state.timing && !source_release.joinable()) {
    try {
      source_release = std::thread([this] {
        try {
          release_source();
        } catch (...) {
          source_release_error = std::current_exception();
        }
      });
      return;
    } catch (const std::system_error&) {  // no thread for it: freed here
    }
  }
  release_source();
}

// The pass's cells become the next pass's input. After the first pass the caller's trie is spent.
void Consolidation::end_pass() {
  output->finish();
  cells_made = output->cells();
  state.runs = output->runs_written();
  state.swap_outs += state.runs;
  input = std::move(output);
  // A trie freed on a thread of its own has been reset there.
  if (!source_release.joinable() && trie_root(source) == nullptr) engine_reset(source);
}

// The caller's dimension records, one per key position, and the tables built from them; false
// (logged) when the chain does not fit the key.
bool Consolidation::take_dimensions() {
  key_length = caller->key_length;
  for (FdbDimension* d = *first_dimension; d != nullptr && int(dims.size()) < key_length; d = d->next)
    dims.push_back(d);
  if (int(dims.size()) != key_length) {
    ypslog("The dimension chain has %d records for a key of %d positions\n", int(dims.size()), key_length);
    return false;
  }
  if (!build_tables()) return false;
  key.assign(size_t(key_length), 0);
  work.assign(size_t(key_length), 0);
  state.timing = (options & kConsolidateTiming) ? 15 : 0;
  threads = consolidation_threads();
  PhaseTimer timer;
  const bool fits = result_fits();
  timer.report("size check");
  return fits;
}

// The arena of the passes' runs and the destination trie, which takes the caller's settings.
void Consolidation::create_destination() {
  NodePool* pool = caller->pool;
  arena = std::make_unique<RunArena>(size_t(std::max<int64_t>(pool->node_budget, 1)) * pool->node_size);
  arena->profiled = consolidation_profile() != nullptr;
  // With worker threads, the entries of runs read to their end are closed while the work goes on.
  arena->release_in_background(threads > 1);
  source = caller;
  destination = engine_create(key_length, 1, 0, 0, pool);
  if (destination == nullptr) engine_malloc_error(caller);
  for (tcb* t : {source, destination}) {
    t->options = options;
    t->consolidation_state = &state;
    t->org_position = organization_position;
  }
  tcb& d = *destination;
  d.missing_value = caller->missing_value;
  d.elim_member = caller->elim_member;
  d.dupd_member = caller->dupd_member;
  d.dupe_member = caller->dupe_member;
  d.jour_member = caller->jour_member;
  d.base_member = caller->base_member;
  d.tota_member = caller->tota_member;
  d.currency_position = caller->currency_position;
  d.local_currency_member = caller->local_currency_member;
  d.journal_roles = caller->journal_roles;
  d.journal_role_count = caller->journal_role_count;
  d.local_currencies = caller->local_currencies;
  d.local_currency_count = caller->local_currency_count;
  d.roll_local_currency = caller->roll_local_currency;
  d.reclass_journals = caller->reclass_journals;
}

// The passes that book entries of their own (eliminations, duplications, journal reclasses); the
// number run.
int Consolidation::booking_passes() {
  int passes = 0;
  // The passes of their own entries walk the caller's trie as it is, in the order of the walk.
  if ((eliminate && caller->elim_member != -1) || (mapped && organization_position != kNoPosition) ||
      caller->reclass_journals == 1)
    source_copy.reset();
  if (eliminate && caller->elim_member != -1) {
    begin_pass();
    elimination_pass();
    end_pass();
    ++passes;
  }
  // Only organisations are duplicated: without that dimension no cell has a second place.
  if (mapped && organization_position != kNoPosition) {
    begin_pass();
    if (eliminate && caller->elim_member != -1)
      duplication_elimination_pass();
    else
      duplication_pass();
    end_pass();
    ++passes;
  }
  if (caller->reclass_journals == 1) {
    begin_pass();
    journal_reclass_pass();
    end_pass();
    ++passes;
  }
  return passes;
}

// The timing notes of a level pass that began at `started`, its work done at `ending`, with
// `live_before` nodes in the pool then.
void Consolidation::note_level_times(int level, double started, double ending, int64_t live_before) {
  const double ended = vzdttme();
  ypmlog(voq::msg583::kLevelTime, level, ended - started);
  if (state.runs) ypmlog(voq::msg583::kLevelSwapOuts, level, state.runs);
  if (state.reloads) ypmlog(voq::msg583::kLevelReloads, level, state.reloads);
  if (state.targets) ypmlog(voq::msg583::kLevelTargets, level, state.targets);
  if (state.skipped) ypmlog(voq::msg583::kLevelSkipped, level, state.skipped);
  if (cells_made) ypmlog(voq::msg583::kLevelCells, level, cells_made);
  // The next level reads these cells back from the work entry, or the pool is well filled.
  const NodePool* pool = caller->pool;
  if (level > 1 && (state.runs > 0 || live_before * 10 > pool->node_budget * 6))
    ypmlog(voq::msg583::kLevelNodes, level, live_before, pool->live_nodes, ended - ending);
}

// The roll-up passes, deepest level first, counted into `passes`; false when the host asked to
// stop (it said why).
bool Consolidation::level_passes(int& passes) {
  fold_periods = periods_foldable(passes);
  int first_level = reordered ? deepest + 1 : deepest;
  int64_t previous_cells = passes > 0 ? cells_made : 0;
  for (int level = first_level; level >= 1; --level) {
    if (host_stop_requested()) return false;  // the host said why
    // Before the first pass the source's insertions: its clock starts at 1 and rises before each.
    ypmlog(voq::msg583::kLevelStart, level,
           previous_cells > 0 ? previous_cells : std::max<int64_t>(int64_t(source->clock) - 1, 0));
    double started = state.timing ? vzdttme() : 0;
    PhaseTimer timer;
    lane_times = ThreadTimes{};
    begin_pass(level, roll_up_lanes());
    if (!optimised)
      level_pass(level);
    else if (reordered && level == deepest + 1)
      rekey_pass();
    else
      optimised_level_pass(level);
    const int64_t live_before = state.timing ? caller->pool->live_nodes : 0;
    const double ending = state.timing ? vzdttme() : 0;
    end_pass();
    previous_cells = cells_made;
    if (timer.on()) timer.report(("level " + std::to_string(level)).c_str(), profile_text());
    if (state.timing) note_level_times(level, started, ending, live_before);
    ++passes;
  }
  if (periods_apart && period_position != kNoPosition && !fold_periods) {
    if (host_stop_requested()) return false;
    double started = state.timing ? vzdttme() : 0;
    PhaseTimer timer;
    lane_times = ThreadTimes{};
    begin_pass(0, roll_up_lanes());
    period_pass();
    end_pass();
    timer.report("period", profile_text());
    if (state.timing) ypmlog(voq::msg583::kLevelTime, 0, vzdttme() - started);
    ++passes;
  }
  return true;
}

// Hand-over: the last pass's cells go into the destination trie, whose streams the caller's
// record (spent, empty) then exchanges for its own. False when interrupted (the host said so).
bool Consolidation::hand_over() {
  wait_source_released();
  if (source_release_error) std::rethrow_exception(source_release_error);
  cells_made = 0;
  PhaseTimer timer;
  lane_times = ThreadTimes{};
  if (!load_result()) return false;
  hand_over_profile += profile_text();
  timer.report("hand-over", hand_over_profile);
  std::swap(caller->index, destination->index);
  std::swap(caller->items, destination->items);
  note_overflowed_cells(caller, destination->overflowed_cells, destination->overflowed_key);
  note_marker_cells(caller, destination->marker_cells, destination->marker_key);
  caller->last_node = nullptr;
  destination->last_node = nullptr;
  caller->clock = int32_t(std::min<int64_t>(cells_made, INT32_MAX));
  stamp_record_release(caller);  // its trie and clock are the destination's now
  stamp_record_release(destination);
  ypmlog(voq::msg583::kConsolidationResult, int64_t(caller->clock));
  if (state.timing && (state.swap_outs || state.reorganizations))
    ypmlog(voq::msg583::kReorganizations, state.swap_outs, state.reorganizations);
  return true;
}

int Consolidation::run() {
  if (!take_dimensions()) return kConsolidateRefused;
  create_destination();
  int passes = booking_passes();
  choose_mode();
  if (reordered) reorder();
  if (!level_passes(passes)) return kConsolidateFailed;
  if (invalid_cells > 0) ypmlog(voq::msg583::kInvalidCellsSkipped, invalid_cells);
  if (passes > 0 && !hand_over()) return kConsolidateFailed;
  return 0;
}

}  // namespace voq::engine

int engine_set_consolidation_threads(int threads) {
  return host_set_worker_threads(threads);
}

int engine_consolidate(tcb* handle, FdbDimension** first_dimension, FdbDimension* account_dimension,
                       int32_t account_position, int32_t has_balance_accounts, int32_t journal_position,
                       int32_t organization_position, int32_t partner_position, int32_t eliminate,
                       const char* display_signs, OutputDataSet* audit, uint32_t options, HostPool*) {
  if (handle == nullptr || handle->index == nullptr || trie_root(handle) == nullptr) return 0;
  if (first_dimension == nullptr || *first_dimension == nullptr) return kConsolidateRefused;
  Consolidation c;
  c.caller = handle;
  c.first_dimension = first_dimension;
  c.account = account_dimension;
  c.account_position = account_position;
  c.balance = has_balance_accounts != 0;
  // Position 0 is a real key position: an absent dimension is a negative position.
  auto position_or_none = [](int32_t p) { return p >= 0 ? int(p) : kNoPosition; };
  c.journal_position = position_or_none(journal_position);
  c.organization_position = position_or_none(organization_position);
  c.partner_position = position_or_none(partner_position);
  c.eliminate = eliminate == 1 && c.journal_position != kNoPosition && c.partner_position != kNoPosition &&
                c.organization_position != kNoPosition;
  c.display_signs = display_signs;
  c.missing_marker = handle->missing_value;
  if (!(options & kConsolidateIgnoreFruncon)) {
    auto value = yjsymuq("FRUNCON");
    if (!value || (*value != "Y" && *value != "y"))
      options |= kConsolidateNonOptimised | kConsolidateNoReorder;
  }
  c.options = options;
  int kl = handle->key_length;
  auto in_key = [&](int p) { return p >= 0 && p < kl; };
  auto in_key_or_none = [&](int p) { return p == kNoPosition || in_key(p); };
  if (!in_key(account_position) || !in_key_or_none(c.organization_position) ||
      !in_key_or_none(c.journal_position) || !in_key_or_none(c.partner_position)) {
    ypslog("Invalid key position for consolidation\n");
    return kConsolidateRefused;
  }

  c.audit.open(audit, kl);
  int result;
  try {
    result = c.run();
  } catch (const HostJump&) {
    result = kConsolidateFailed;
    c.wait_source_released();
    // Memory that ran out on the handle this call made ran out for the caller's call.
    if (c.destination != nullptr && c.destination->out_of_memory) handle->out_of_memory = 1;
  }
  c.wait_source_released();
  c.input.reset();
  c.output.reset();
  if (c.arena != nullptr) {
    PhaseTimer timer;
    c.arena.reset();  // waits for the entries of runs still being closed
    timer.report("closing runs");
  }
  if (c.destination != nullptr) {
    // Whatever the record this call made holds now is spent: the caller's record has the result.
    host_guarded(c.destination->error_jump, [&] { engine_close_down(c.destination, 0); });
    release_overflowed(c.destination);
    ymfree(c.destination);
  }
  handle->options = 0;
  handle->consolidation_state = nullptr;
  if (c.reordered) *first_dimension = c.dims.front();
  c.audit.close();
  return result;
}

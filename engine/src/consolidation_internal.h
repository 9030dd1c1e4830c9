// Internal state of one engine_consolidate call, shared by its source files.
//
// consolidate.cpp        the driver: tables, mode choice, reordering, the sequence of passes, hand-over
// consolidate_passes.cpp the input of a pass, level and period passes, the loading of the result
// consolidate_load.cpp   the result written by the worker threads
// eliminations.cpp       elimination, duplication and journal reclassification passes
// consolidation_audit.cpp the audit data set
// consolidate_estimate.cpp the least size of the result, checked before any work
// consolidation_profile.cpp the profile of phases and threads (VOQ_BENCH_PROFILE)
//
// Pass lifecycle: the first pass consumes the caller's trie (every visited node goes back to the
// pool); each pass adds its cells into sorted runs (cell_runs.h), which the next pass reads in key
// order. After the last pass its cells are inserted, in key order, into the trie of the handle this
// call created, which then hands its streams over to the caller's record.
//
// Threads: a roll-up pass that reads runs of many cells splits its input into key ranges (lanes),
// chosen from the cells alone; each range is rolled up into its own lane of the pass's output
// (PassWorker), and the worker threads take the lanes in turn; the key ranges hold about equal
// roll-up work. The first pass gives its lanes the cells in the order of the trie, a fixed number to
// each: from the copy the size check made of them, all lanes on all threads at once (the trie is then
// freed on a thread of its own), or else from the walk of the trie on the calling thread, which
// hands the cells out as it goes. As the lanes do not depend on the number of threads, neither do
// the sums (cell_runs.h): every cell is bit-identical with one thread or many. The last pass's cells
// are merged and encoded by range on the workers, which write them to the result's streams in key
// order. Everything else that touches the caller's handles stays on the calling thread.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cache_line.h"
#include "cell_runs.h"
#include "consuming_walk.h"
#include "engine_internal.h"
#include "run_parallel.h"
#include "sibling_index.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqtrie/consolidation.h"
#include "voqtrie/fdb_records.h"
#include "voqtrie/output_data_set.h"

namespace voq::engine {

inline constexpr int32_t NO_PARENT = 0x7fffffff;
// Cells written between two looks at the interrupt flag while the result is handed over.
inline constexpr int64_t kCellsPerInterruptCheck = 4096;
inline constexpr int kNoPosition = -1;

// What a value adds to a total at weight wt (the product of the signs on its way up): an ignored
// member (weight 0) adds nothing, whatever it holds; an overflowed subtotal too (0 x inf is NaN).
inline double weighted(double wt, double value) {
  return wt == 0 ? 0.0 : wt * value;
}

// State flags of the ConsolidationState.
inline constexpr uint32_t kStateOptimised = 0x1;
inline constexpr uint32_t kStateNoReorder = 0x2;
inline constexpr uint32_t kStateRekeying = 0x2000;
inline constexpr uint32_t kStateInserting = 0x200;

struct ConsolidationState {
  uint32_t flags = 0;
  int timing = 0;                     // 15 with timing notes
  std::vector<int32_t> old_position;  // old key position of each new position (re-keying)
  int64_t swap_outs = 0;
  int64_t reorganizations = 0;
  int64_t level_list_hits = 0;
  // Counters of the running pass, reported by the timing notes.
  int level = 0;
  int64_t runs = 0;     // runs of the pass's cells written to the work entry
  int64_t reloads = 0;  // reads of the previous pass's runs back from the work entry
  int64_t targets = 0;  // roll-up contributions booked
  int64_t skipped = 0;  // cells dropped (missing marker, zero cells of a mapped consolidation)
};

// The audit data set of one call (open, one row per booked entry, close).
class ConsolidationAudit {
 public:
  void open(OutputDataSet* out, int dimension_count);
  // The key positions a row reads besides each dimension's (kNoPosition for a dimension not there).
  struct Positions {
    int organization;
    int journal;
    int partner;
  };
  // One row: the source cell's key, the booked key, the source value and the amount booked (the
  // source value with the entry's sign).
  void write_row(const int32_t* source_key, const int32_t* booked_key, double value, double booked,
                 const std::vector<FdbDimension*>& dims, const Positions& at);
  void close();
  bool active() const { return out_ != nullptr && out_->handle != nullptr; }

 private:
  bool define(const std::vector<FdbDimension*>& dims, const Positions& at);
  void log_failure(voq::MessageId message, long status);

  OutputDataSet* out_ = nullptr;
  bool defined_ = false;
  bool unusable_ = false;
  std::vector<int> offsets_;
  std::vector<int> widths_;
  int org_width_ = 0, journal_width_ = 0, partner_width_ = 0;
  std::string library_, member_;
};

// One thread's share of a roll-up pass: the cell it is at, its output lane and its counters, which
// are added to the call's after the pass in the order of the lanes.
struct alignas(kCacheLine) PassWorker {
  int32_t* key = nullptr;  // the cell being processed
  LineVector<int32_t> own_key;
  LineVector<int32_t> work;         // key of a booked or rolled-up cell
  LineVector<int32_t> period_work;  // key of a contribution to a parent period (folded periods)
  LineVector<int> listed;           // positions an optimised pass steps
  // Positions the cell being rolled up does not step: the organisation of a local-currency cell, and
  // its currency while it is held (held_until); kNoPosition for none.
  int skip_org = kNoPosition, skip_currency = kNoPosition;
  CellRuns::Lane* out = nullptr;
  bool serial = true;  // the only worker of its pass: logs at once, as the call's own
  int64_t targets = 0, skipped = 0, level_list_hits = 0, invalid = 0;
  std::vector<std::pair<int32_t, int>> invalid_notes;  // the first few invalid members and positions
};

// A vector whose resize leaves new elements uninitialised, for large arrays that threads fill: the
// memory is first touched, and its pages mapped, by the threads that fill it rather than by resize.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using UninitializedVector = std::vector<T, UninitializedAllocator<T>>;

// The caller's cells as the size check read them: every cell in the order of the trie, its members
// packed into one word (position p at shift[p]), and its value. The first pass reads them here
// instead of walking the trie, so that its lanes start on every thread at once; the trie is then
// freed whole.
struct SourceCells {
  UninitializedVector<uint64_t> keys;
  UninitializedVector<double> values;
  std::vector<int> shift;
  std::vector<uint64_t> mask;
  void unpack(uint64_t packed, int32_t* key) const {
    for (size_t p = 0; p < shift.size(); ++p) key[p] = int32_t((packed >> shift[p]) & mask[p]);
  }
};

// Where the phases' times go (engine_set_consolidation_profile): null when they are not taken.
std::FILE* consolidation_profile();

// Times one phase of a consolidation for the profile: wall time, the process's CPU time and the
// calling thread's, from construction to report. Costs nothing while the profile is off.
class PhaseTimer {
 public:
  PhaseTimer();
  bool on() const { return on_; }
  // Writes "name: wall, CPU (cores busy), calling thread's CPU" and the text of detail, if any.
  void report(const char* name, const std::string& detail = std::string()) const;

 private:
  bool on_;
  double wall_ = 0, cpu_ = 0, own_ = 0, queued_ = 0;
};

// What the threads of one parallel step did, for the profile: per thread the time it ran on a core,
// the time it was ready to run but waited for a core (the machine's other work), and when it started
// and ended. The rest of a thread's span it was blocked (locks, its turn, reads); the step's end minus
// a thread's end is that thread's wait at the barrier. On a loaded machine the first two tell the
// step's own waits from the load's.
struct ThreadTimes {
  std::vector<double> cpu, queued, started_at, ended;
  double started = 0;
  void begin(size_t threads);
  void start_thread(size_t slot);
  void end_thread(size_t slot);
  // "threads N, span S, on a core min-max (sum), waiting for a core, blocked, idle at the barrier"
  std::string text() const;
};

// Worker threads of a consolidation: the setting, or the machine's cores for 0.
int consolidation_threads();
// Input cells per lane below which a pass has fewer lanes (one: it stays on the calling thread).
int64_t consolidation_min_lane_cells();

// One dimension's hierarchy as the passes read it.
struct Hierarchy {
  FdbDimension* dim = nullptr;
  int32_t count = 0;
  std::vector<int32_t> parent;               // NO_PARENT for roots; a mapping target holds its own parent
  std::vector<std::vector<int32_t>> mapped;  // per target: members mapped onto it, ascending
  std::vector<int16_t> level;
  std::vector<int16_t> sign;
  bool has_targets = false;
};

// Whether currency member c of a consolidation's handle is a local currency (the caller's table,
// else its one member).
bool is_local_currency(const tcb& t, int32_t c);
// Whether journal member j plays a part of the kJournal* bits in role (the caller's table, else the
// one member of each part).
bool journal_plays(const tcb& t, int32_t j, uint8_t role);

class Consolidation {
 public:
  // Arguments of the call, positions as key positions (kNoPosition when absent).
  tcb* caller = nullptr;
  FdbDimension** first_dimension = nullptr;
  FdbDimension* account = nullptr;
  int account_position = 0;
  bool balance = false;
  int journal_position = kNoPosition;
  int organization_position = 0;
  int partner_position = kNoPosition;
  bool eliminate = false;
  const char* display_signs = nullptr;
  uint32_t options = 0;
  double missing_marker = 0;  // the caller's tcb.missing_value

  int key_length = 0;
  std::vector<FdbDimension*> dims;        // key-position order
  std::vector<Hierarchy> tables;          // per key position
  std::vector<int32_t> opening, closing;  // period tables (balance accounts)
  int period_position = kNoPosition;
  int period_deepest = 0;
  int deepest = 0;
  bool mapped = false;
  bool optimised = false;
  // The period dimension rolls up in a pass of its own after the level passes: in the default mode,
  // and in optimization mode with mapped members, whose level passes drop the zero cells they read,
  // so that both modes drop the same ones.
  bool periods_apart = true;
  bool reordered = false;

  ConsolidationState state;
  ConsolidationAudit audit;

  tcb* source = nullptr;                     // the caller's handle: the first pass consumes its trie
  tcb* destination = nullptr;                // the handle this call created; receives the result
  int threads = 1;                           // worker threads of this call
  int64_t source_cells = 0;                  // the input cells the size check counted (0: not counted)
  double source_magnitude = -1;              // the largest of their magnitudes (negative: not known)
  std::unique_ptr<SourceCells> source_copy;  // the caller's cells as the size check read them, or null
  std::unique_ptr<RunArena> arena;           // memory of the runs, kept across the passes
  std::unique_ptr<CellRuns> input;   // cells of the previous pass (none: the first pass reads the trie)
  std::unique_ptr<CellRuns> output;  // cells of the running pass
  std::vector<PassWorker> workers;   // one per lane of the running roll-up pass
  ThreadTimes lane_times;            // the running pass's threads, for the profile
  std::string hand_over_profile;     // what the hand-over's threads did, for the profile
  std::string profile_text();        // the pass's threads and waits, for the profile

  std::vector<int32_t> key;   // key of the cell being processed
  std::vector<int32_t> work;  // key of a booked or rolled-up cell
  int64_t cells_made = 0;     // cells made by the current pass
  int64_t invalid_cells = 0;
  bool partner_logged = false;
  std::string partner_name(int32_t member) const;
  // Where an audit row finds the organisation, journal and trading partner of a key.
  ConsolidationAudit::Positions audit_positions() const {
    return {organization_position, journal_position, partner_position};
  }

  // consolidate.cpp
  int run();
  // run's steps, in order.
  bool take_dimensions();
  void create_destination();
  int booking_passes();
  bool level_passes(int& passes);
  void note_level_times(int level, double started, double ending, int64_t live_before);
  bool hand_over();
  bool build_tables();
  void choose_mode();
  void reorder();
  // lanes: the workers of the pass (1: the calling thread alone).
  void begin_pass(int level = 0, int lanes = 1);
  // The workers a roll-up pass reading the previous pass's runs may have.
  int roll_up_lanes() const;
  void end_pass();
  // consolidate_estimate.cpp: false, with message 583/161, when the result's least size is past the
  // limit of one engine stream.
  bool result_fits();
  // false when a signal stopped it (said once): the destination then holds part of the result.
  bool load_result();
  // consolidate_load.cpp: the result written by the workers; false when there is no memory for
  // their buffers (nothing is then written). A signal stops the workers at their next range or
  // their next few thousand cells and sets `interrupted`.
  bool load_in_parallel();
  bool interrupted = false;

  // consolidate_passes.cpp
  template <class F>
  void consume(F&& on_cell) {
    consume(on_cell, [] {});
  }
  // on_missing() for each cell of the source that holds the missing marker.
  template <class F, class M>
  void consume(F&& on_cell, M&& on_missing);
  // Frees the caller's trie once the first pass has its cells from source_copy. With worker threads
  // (and no timing notes, which count the pool's nodes) a thread of its own frees it while the passes
  // go on; wait_source_released waits for it, before anything touches the caller's handle again.
  void release_source();
  void release_source_in_background();
  void wait_source_released() {
    if (source_release.joinable()) source_release.join();
  }
  std::thread source_release;
  std::exception_ptr source_release_error;  // what stopped that thread, raised at the hand-over
  ~Consolidation() { wait_source_released(); }
  // consume for the roll-up passes: on_cell(worker, value) with the cell's key in worker.key, on
  // the pass's workers when it has several.
  // With weigh, the lanes' key ranges are balanced by weigh(key), the work a cell of that key makes.
  template <class F>
  void consume_in_lanes(F&& on_cell, const std::function<double(const int32_t*)>& weigh = {});
  // consume_in_lanes for the first pass, which reads the source trie on the calling thread: the
  // cells go to the lanes in the order of the walk, source_cells / lanes to each (the rest to the
  // last), and the other threads roll up the lanes whose cells the walk has handed out. Which cells
  // a lane gets, and in which order, does not depend on the threads.
  template <class F>
  void consume_trie_in_lanes(F&& on_cell);
  // Adds the workers' counters to the call's, in lane order.
  void fold_workers();
  // members_valid for a cell of the source trie (in its old key order while re-keying).
  bool valid_cell(const int32_t* k);
  // Books v to the cell of key k in the pass's output; a key with a member outside its dimension
  // is skipped and counted.
  void add(const int32_t* k, double v) {
    if (!output->add(k, v)) members_valid(k, nullptr);
  }
  // True when every member of k lies in its dimension (the member of position p is k[positions[p]]
  // when positions is given); otherwise the cell is counted, the first few logged, and false returned.
  bool members_valid(const int32_t* k, const int32_t* positions);
  // A roll-up contribution through the worker's lane; an invalid key is counted as members_valid does.
  void add(PassWorker& w, const int32_t* k, double v) {
    if (!w.out->add(k, v))
      note_invalid(w, k);
    else if (folding_periods)
      add_to_periods(w, k, v);
  }
  // The period roll-up folded into the last level pass: every contribution that pass books goes to
  // the parent periods its cell rolls up to as well, and no period pass reads the level's cells again.
  // The cells are those the period pass makes, save for the order of their sums; see periods_foldable.
  bool periods_foldable(int passes_before) const;
  bool fold_periods = false;     // this call folds them
  bool folding_periods = false;  // the running pass does
  void add_to_periods(PassWorker& w, const int32_t* k, double v);
  // The parent of each period member on the way a cell of the balance class rolls up the periods.
  const std::vector<int32_t>& period_parents(int balance_class) const;
  // Per balance class and period member, the parent periods a cell there rolls up to.
  std::array<std::vector<uint32_t>, 3> period_rolls() const;
  void note_invalid(PassWorker& w, const int32_t* k);
  bool local_currency(const int32_t* k) const;
  bool is_local_currency(int32_t c) const { return engine::is_local_currency(*destination, c); }
  bool journal_plays(int32_t j, uint8_t role) const { return engine::journal_plays(*destination, j, role); }
  // A local-currency cell stays at its organisation, and so must every sum it goes into on its way
  // up the currencies. A sum of a currency above it is stepped to the parent organisation in the pass
  // of the organisation's level; when the local currency lies deeper than its organisation (which has
  // a parent), the cell holds its currency until that pass and then steps it up to that level at once
  // (catch_up_currency), where the organisation no longer steps. Returns the organisation's level for
  // such a cell, else -1.
  int held_until(const int32_t* k) const;
  // Sets w.skip_org and w.skip_currency for the cell of w.key in the pass of level; returns its
  // held_until.
  int set_skips(PassWorker& w, int level) const;
  // In the pass of a held cell's organisation level: books the cell, with value, at each currency
  // above its own down to that level, and calls roll_from(weight) with w.work holding that key.
  template <class F>
  void catch_up_currency(PassWorker& w, int level, double value, F&& roll_from);
  // A cell of the caller's trie holding the handle's missing marker (consume drops it). The marker
  // may be a NaN pattern (the host missing value), which == never matches: the bits decide.
  bool is_missing(double v) const {
    return v == missing_marker || std::memcmp(&v, &missing_marker, sizeof v) == 0;
  }
  bool minus(int32_t account_member) const;
  int balance_class(int32_t account_member) const;
  // A cell a level pass drops: 0.0 in a consolidation with mapped members unless on a BASE or TOTA
  // journal member. Counted.
  bool skipped(PassWorker& w, double v);
  // What a level pass's work on a cell of key k costs: the cell itself, the contributions it rolls
  // up (doubling with every position it steps) and its reading.
  double roll_up_weight(int level, const int32_t* k) const;
  void level_pass(int level);
  void period_pass();
  void optimised_level_pass(int level);
  void rekey_pass();

  // eliminations.cpp
  // Books v at the current cell's key with organization o, partner t and journal j (-1 keeps the
  // cell's own partner or journal member) and writes its audit row for the source value.
  void book(int32_t o, int32_t t, int32_t j, double v, double source_value);
  void elimination_pass();
  void duplication_pass();
  void duplication_elimination_pass();
  void journal_reclass_pass();

 private:
  void roll_up_cell(PassWorker& w, int level, int position, double weight, double value);
  void optimised_roll_up(PassWorker& w, size_t at, double weight, double value, int period_class);
};

// Hands every cell of the pass's input (key in `key`, its value) to on_cell: the previous pass's
// runs in key order, or else the source trie through the engine's consuming walk (consuming_walk.h),
// which returns every visited node to the pool and reads disk nodes back on the way. A cell of the
// source that holds the missing marker is missing and goes no further; the cells of runs are sums
// the passes made, never missing, whatever their value.
template <class F, class M>
void Consolidation::consume(F&& on_cell, M&& on_missing) {
  if (input != nullptr) {
    double value;
    while (input->next(key.data(), &value)) on_cell(value);
    state.reloads += input->reads();
    input.reset();
    return;
  }
  if (source_copy != nullptr) {
    const SourceCells& s = *source_copy;
    for (size_t i = 0; i < s.values.size(); ++i) {
      if (is_missing(s.values[i])) {
        ++state.skipped;
        on_missing();
        continue;
      }
      s.unpack(s.keys[i], key.data());
      on_cell(s.values[i]);
    }
    release_source();
    source_copy.reset();
    return;
  }
  sibling_index_release(source);  // the source is consumed whole
  source->last_node = nullptr;
  struct Visitor {
    Consolidation& c;
    F& f;
    M& missing;
    bool admits(int32_t, int32_t) { return true; }
    int leaf(TrieItem* item, int32_t, bool, ChainState&) {
      if (c.is_missing(item->values[0])) {
        ++c.state.skipped;
        missing();
        return 0;
      }
      std::copy(item->key, item->key + c.key_length, c.key.begin());
      if (c.valid_cell(c.key.data())) f(item->values[0]);
      return 0;
    }
  } visitor{*this, on_cell, on_missing};
  consume_list(source, nullptr, key.data(), visitor);
}

template <class F>
void Consolidation::consume_in_lanes(F&& on_cell, const std::function<double(const int32_t*)>& weigh) {
  if (input == nullptr && output->lanes() > 1) {
    consume_trie_in_lanes(on_cell);
    return;
  }
  if (input == nullptr || output->lanes() == 1) {
    PassWorker& w = workers[0];
    w.key = key.data();
    consume([&](double v) { on_cell(w, v); });
    fold_workers();
    return;
  }
  // Each lane's key range and block size decide its sums; the threads only take the lanes in turn.
  auto readers = input->split(output->lanes(), 0, weigh);
  const size_t n = readers.size();
  if (threads > 1 && n > 1) output->open_entries();  // no catalog entry is opened while lanes write
  std::atomic<size_t> next_lane{0};
  const size_t slots = std::min<size_t>(size_t(threads), n);
  const bool profiled = consolidation_profile() != nullptr;
  if (profiled) lane_times.begin(slots);
  run_parallel(slots, [&](size_t slot) {
    if (profiled) lane_times.start_thread(slot);
    for (size_t i; (i = next_lane++) < n;) {
      PassWorker& w = workers[i];
      double v;
      while (readers[i]->next(w.key, &v)) on_cell(w, v);
      output->end_lane(int(i));
      readers[i].reset();
      input->reader_done(i);
    }
    if (profiled) lane_times.end_thread(slot);
  });
  readers.clear();
  state.reloads += input->reads();
  input.reset();
  fold_workers();
}

template <class F>
void Consolidation::consume_trie_in_lanes(F&& on_cell) {
  const size_t lanes = size_t(output->lanes()), kl = size_t(key_length);
  const int64_t per_lane = (source_cells + int64_t(lanes) - 1) / int64_t(lanes);
  const bool profiled = consolidation_profile() != nullptr;
  if (source_copy != nullptr) {
    // The lanes get the cells the walk would hand them, and every thread takes lanes from the start.
    const SourceCells& s = *source_copy;
    const size_t cells = s.values.size(), share = size_t(std::max<int64_t>(per_lane, 1));
    const size_t slots = std::min(size_t(threads), lanes);
    if (slots > 1) output->open_entries();  // no catalog entry is opened while lanes write
    std::atomic<size_t> next_lane{0};
    if (profiled) lane_times.begin(slots);
    release_source_in_background();
    run_parallel(slots, [&](size_t slot) {
      if (profiled) lane_times.start_thread(slot);
      for (size_t lane; (lane = next_lane++) < lanes;) {
        PassWorker& w = workers[lane];
        const size_t from = std::min(lane * share, cells);
        const size_t to = lane + 1 == lanes ? cells : std::min(from + share, cells);
        for (size_t i = from; i < to; ++i) {
          if (is_missing(s.values[i])) {
            ++w.skipped;
            continue;
          }
          s.unpack(s.keys[i], w.key);
          on_cell(w, s.values[i]);
        }
        output->end_lane(int(lane));
      }
      if (profiled) lane_times.end_thread(slot);
    });
    source_copy.reset();
    fold_workers();
    return;
  }
  // A lane's cells as the walk handed them out; the last lane is rolled up by the walk itself.
  struct Share {
    size_t lane = 0;
    std::vector<int32_t> keys;
    std::vector<double> values;
  };
  const size_t slots = std::min(size_t(threads), lanes);
  if (slots > 1) output->open_entries();  // no catalog entry is opened while lanes write
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Share> ready;
  bool walked = false, failed = false;
  auto roll_up = [&](Share& share) {
    PassWorker& w = workers[share.lane];
    for (size_t i = 0; i < share.values.size(); ++i) {
      std::copy_n(&share.keys[i * kl], kl, w.key);
      on_cell(w, share.values[i]);
    }
    output->end_lane(int(share.lane));
  };
  // Takes shares until the walk has ended and none is left.
  auto take_shares = [&] {
    for (;;) {
      Share share;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return failed || !ready.empty() || walked; });
        if (failed || ready.empty()) return;
        share = std::move(ready.front());
        ready.pop_front();
      }
      try {
        roll_up(share);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        changed.notify_all();
        throw;
      }
    }
  };
  if (profiled) lane_times.begin(slots);
  run_parallel(slots, [&](size_t slot) {
    if (profiled) lane_times.start_thread(slot);
    if (slot > 0) {
      take_shares();
      if (profiled) lane_times.end_thread(slot);
      return;
    }
    Share share;
    int64_t walked_cells = 0;
    // A lane the walk rolls up itself as it goes: the last one, or every one without other threads.
    auto walk_rolls_up = [&](size_t lane) { return slots == 1 || lane + 1 == lanes; };
    // Ends the share's lane: hands the share out, or rolls it up here when shares enough wait (so
    // that the walk's memory stays bounded and a thread that could not be started stalls nothing).
    auto finish_share = [&] {
      if (walk_rolls_up(share.lane)) {
        output->end_lane(int(share.lane));
        return;
      }
      bool here = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed) {
          share = Share{};
          return;
        }
        if (ready.size() < slots)
          ready.push_back(std::move(share));
        else
          here = true;
      }
      if (here)
        roll_up(share);
      else
        changed.notify_all();
      share = Share{};
    };
    try {
      consume(
          [&](double v) {
            const size_t lane = size_t(
                std::min<int64_t>(walked_cells++ / std::max<int64_t>(per_lane, 1), int64_t(lanes) - 1));
            if (lane != share.lane) {
              finish_share();
              share.lane = lane;
            }
            if (walk_rolls_up(lane)) {
              PassWorker& w = workers[lane];
              std::copy_n(key.data(), kl, w.key);
              on_cell(w, v);
              return;
            }
            share.keys.insert(share.keys.end(), key.begin(), key.end());
            share.values.push_back(v);
          },
          [&] { ++walked_cells; });  // a lane's share counts them, as the copy's does
      finish_share();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      failed = walked = true;
      changed.notify_all();
      throw;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      walked = true;
    }
    changed.notify_all();
    take_shares();
    if (profiled) lane_times.end_thread(slot);
  });
  fold_workers();
}

}  // namespace voq::engine

// A signal that comes after the last pass of a consolidation stops the hand-over of its result (in
// memory, written by the calling thread or by the workers) within a few thousand cells, and a signal
// in any phase of a save stops the save in that phase. Each case runs in a child process: the interrupt flag
// stays set once a signal came.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "consolidation_calls.h"
#include "test_hooks.h"
#include "voqhost/interrupt.h"

namespace {

using namespace consolidation_test;

// 100 accounts and 60 organisations under one parent each, every leaf cell given: 6,000 cells in,
// 6,161 out, rolled up in one level pass.
Spec wide_two_dimensions() {
  std::vector<int> accounts(101, 1), organisations(61, 1);
  accounts[0] = organisations[0] = 0;
  Spec s = two_dimensions(accounts, {});
  s.dims[1] = DimensionSpec{"ORG", 'O', organisations};
  return s;
}

Cells every_leaf() {
  Cells input;
  for (int a = 1; a <= 100; ++a)
    for (int o = 1; o <= 60; ++o) input[{a, o}] = a * 100 + o;
  return input;
}

// The consolidation of wide_two_dimensions with a signal raised as its last level pass begins (after
// the pass's own check). 0 when it failed, said it was interrupted once and handed nothing over.
int interrupted_consolidation(int threads, int64_t budget) {
  host_catch_interrupts();
  engine_set_consolidation_threads(threads);
  engine_set_min_lane_cells(8);
  std::vector<HostMessage> log;
  const HostMessageSink previous = host_set_message_sink([&log](const HostMessage& m) {
    log.push_back(m);
    if (m.kind == HostMessage::Kind::kNumbered && m.catalog == voq::msg583::kLevelStart.catalog &&
        m.number == voq::msg583::kLevelStart.number && !m.inserts.empty() && m.inserts[0] == "1")
      std::raise(SIGINT);
  });
  Spec s = wide_two_dimensions();
  Dimensions dims(s);
  CallOptions call;
  call.budget = budget;
  const Outcome r = consolidate(s, dims, every_leaf(), call);
  host_set_message_sink(previous);
  int said = 0, handed_over = 0;
  for (const HostMessage& m : log) {
    if (m.kind != HostMessage::Kind::kNumbered) continue;
    said +=
        m.catalog == voq::msg132::kJobInterrupted.catalog && m.number == voq::msg132::kJobInterrupted.number;
    handed_over += m.catalog == voq::msg583::kConsolidationResult.catalog &&
                   m.number == voq::msg583::kConsolidationResult.number;
  }
  std::fprintf(stderr, "result %d, interrupt said %d times, result handed over %d times, %zu cells\n",
               r.result, said, handed_over, r.cells.size());
  return r.result == kConsolidateFailed && said == 1 && handed_over == 0 && r.cells.empty() ? 0 : 1;
}

TEST(ConsolidationInterrupt, ASignalStopsTheHandOverOfTheResult) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    int threads;
    int64_t budget;  // 0: the default, which keeps the result in memory
  } const kCases[] = {
      {"inserted in memory", 1, 0},
      {"written by the calling thread", 1, 400},
      {"written by the workers", 4, 400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(std::_Exit(interrupted_consolidation(c.threads, c.budget)), testing::ExitedWithCode(0), "");
  }
}

// Where in a save the signal comes. The save writes its item runs, then its index records (the
// walks), the trie head, and, for a trie that swapped, copies the region from its swap entry.
enum class SaveSignal {
  kBefore,        // before the save begins
  kInItems,       // as the walk writes the item runs (a third of the way)
  kInIndex,       // as the walk writes the index records (a third of the way)
  kAfterStreams,  // as the walks end
  kInCopy,        // as the region of a trie that swapped is to be copied
};

// Swap I/O that raises SIGINT once, after the first write to `target` at or beyond `at`, and counts
// the writes after it.
struct SignallingIo {
  static inline const SwapIo* base = nullptr;
  static inline CatalogEntry* target = nullptr;
  static inline double at = 0;
  static inline bool raised = false;
  static inline int writes_after = 0;
  static long open_temp(CatalogEntry** e) { return base->open_temp(e); }
  static int close(CatalogEntry* e, int d) { return base->close(e, d); }
  static long read(CatalogEntry* e, void* b, size_t n) { return base->read(e, b, n); }
  static long write(CatalogEntry* e, const void* b, size_t n) {
    const bool signal = e == target && base->noted(e) >= at;
    writes_after += raised;
    const long rc = base->write(e, b, n);
    if (signal) {
      target = nullptr;
      raised = true;
      std::raise(SIGINT);
    }
    return rc;
  }
  static double noted(CatalogEntry* e) { return base->noted(e); }
  static long pntd(CatalogEntry* e, double p) { return base->pntd(e, p); }
  static inline const SwapIo io = {open_temp, close, read, write, noted, pntd};
};

// 200 x 50 x 3 cells saved in 4 KB stream buffers: dozens of writes of item runs, then of index
// records. With swapped, the node budget (1 MB) is too small to keep the trie in memory.
struct SavedTrie {
  engine_test::Handle h;
  CatalogEntry* out = nullptr;
  explicit SavedTrie(bool swapped) : h(3, 1, swapped ? 1 : 0, 16) {
    for (int32_t a = 0; a < 200; ++a)
      for (int32_t o = 0; o < 50; ++o)
        for (int32_t p = 0; p < 3; ++p) h.insert({a, o, p}, a * 1000 + o * 10 + p);
    if (swap_io().open_temp(&out) != 0) std::_Exit(2);
    h->entry = out;
    h->options |= kOptionTiming;
    pool_free(h.get(), h.scratch());  // the scratch item is not part of the trie
  }
  int save() {
    return host_guarded(h->error_jump, [&] { engine_close(h.get()); });
  }
};

// The save of SavedTrie with a signal at `when`, in the flat walk or the general one. 0 when it
// failed, said it was interrupted once, recorded no region and logged none of the phases after the
// one the signal came in.
int interrupted_save(SaveSignal when, bool flat) {
  engine_set_flat_save(flat);
  const bool swapped = when == SaveSignal::kInCopy;
  // The sizes of the item runs and of the whole region, from a save of the same trie.
  uint64_t items = 0, region = 0;
  {
    SavedTrie dry(swapped);
    if (dry.save() != 0) return 2;
    items = dry.h->item_stream_size;
    region = dry.h->stored_size;
    swap_io().close(dry.out, 1);
  }
  SavedTrie s(swapped);
  host_catch_interrupts();
  const voq::MessageId signal_at = when == SaveSignal::kAfterStreams ? voq::msg583::kWriteItemsTime
                                   : when == SaveSignal::kInCopy     ? voq::msg583::kFlushIndexTime
                                                                     : voq::MessageId{};
  std::vector<HostMessage> log;
  const HostMessageSink previous = host_set_message_sink([&](const HostMessage& m) {
    log.push_back(m);
    if (m.kind == HostMessage::Kind::kNumbered && m.catalog == signal_at.catalog &&
        m.number == signal_at.number)
      std::raise(SIGINT);
  });
  engine_set_swap_io(nullptr);
  SignallingIo::base = &swap_io();
  if (when == SaveSignal::kInItems || when == SaveSignal::kInIndex) {
    SignallingIo::target = s.out;
    SignallingIo::at =
        when == SaveSignal::kInItems ? double(items) / 3 : double(items + (region - items) / 3);
    engine_set_swap_io(&SignallingIo::io);
  }
  if (when == SaveSignal::kBefore) std::raise(SIGINT);
  const int rc = s.save();
  engine_set_swap_io(nullptr);
  host_set_message_sink(previous);
  const auto said = [&](voq::MessageId id) {
    int n = 0;
    for (const HostMessage& m : log)
      n += m.kind == HostMessage::Kind::kNumbered && m.catalog == id.catalog && m.number == id.number;
    return n;
  };
  // The first phase that should not have been reached.
  const voq::MessageId after = when == SaveSignal::kAfterStreams ? voq::msg583::kWriteHeadTime
                               : when == SaveSignal::kInCopy     ? voq::msg583::kCopyTime
                                                                 : voq::msg583::kWriteItemsTime;
  std::fprintf(stderr, "items %llu, region %llu: result %d, interrupt said %d times, %d later phases\n",
               static_cast<unsigned long long>(items), static_cast<unsigned long long>(region), rc,
               said(voq::msg132::kJobInterrupted), said(after));
  // In the walks, the signal stops the phase it came in at its next check: within a group of lists
  // being gathered, or a record being written, so that at most one more buffer is written.
  const bool in_walk = when == SaveSignal::kInItems || when == SaveSignal::kInIndex;
  std::fprintf(stderr, "writes after the signal %d\n", SignallingIo::writes_after);
  const bool stopped = rc != 0 && s.h->stored_size == 0 && said(voq::msg132::kJobInterrupted) == 1 &&
                       said(after) == 0 && items > 16 * 4096 && region > items + 8 * 4096 &&
                       (!in_walk || SignallingIo::writes_after <= 1);
  return stopped ? 0 : 1;
}

// A signal stops a save at the check of the phase it comes in: each phase has its own.
TEST(ConsolidationInterrupt, ASignalStopsTheSaveInEachPhase) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    SaveSignal when;
    bool flat;
  } const kCases[] = {
      {"before the save", SaveSignal::kBefore, true},
      {"in the item runs of the flat walk", SaveSignal::kInItems, true},
      {"in the index records of the flat walk", SaveSignal::kInIndex, true},
      {"in the item runs of the general walk", SaveSignal::kInItems, false},
      {"in the index records of the general walk", SaveSignal::kInIndex, false},
      {"as the walks end", SaveSignal::kAfterStreams, true},
      {"before the copy of a swapped region", SaveSignal::kInCopy, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(std::_Exit(interrupted_save(c.when, c.flat)), testing::ExitedWithCode(0), "");
  }
}

}  // namespace

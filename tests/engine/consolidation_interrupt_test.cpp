// A signal that comes after the last pass of a consolidation stops the hand-over of its result (in
// memory, written by the calling thread or by the workers) within a few thousand cells, and a signal
// before a save stops the save. Each case runs in a child process: the interrupt flag stays set once
// a signal came.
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

// A save asked for after a signal fails (the engine's write jump) and records no region.
TEST(ConsolidationInterrupt, ASignalStopsTheSave) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        engine_test::Handle h(2, 1, 0, 0);
        for (const auto& [k, v] : every_leaf()) h.insert(k, v);
        CatalogEntry* out = nullptr;
        if (swap_io().open_temp(&out) != 0) std::_Exit(2);
        h->entry = out;
        pool_free(h.get(), h.scratch());  // the scratch item is not part of the trie
        host_catch_interrupts();
        MessageRecorder log;
        std::raise(SIGINT);
        const int rc = host_guarded(h->error_jump, [&] { engine_close(h.get()); });
        const bool stopped = rc != 0 && h->stored_size == 0 && log.has(voq::msg132::kJobInterrupted);
        std::_Exit(stopped ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

// The model's side of the program run-time without a model: the task's frame slot cache, the
// exchange's save stack, state flags and failure message, and the cells of computed values in a
// cell set.
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "cube/computed/computed_program.h"
#include "cube_fixture.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/message_ids.h"

using namespace voq;
using namespace voq::cube;
using namespace cube_test;

namespace {

// Parent data with a compiled program that binds through the slot cache; freed with its frame.
struct TestParent {
  explicit TestParent(const char* source, uint32_t flags = kProgramUseSlotCache) {
    p.state_flags = flags;
    EXPECT_EQ(host_program_set_source(&p, source), 0) << p.compile_error;
  }
  ~TestParent() {
    host_runtime_free_frame(p.frame);
    delete p.image;
    delete p.source;
    if (p.save_stack != nullptr) ymfree(p.save_stack);
  }
  void release_frame() {
    host_runtime_free_frame(p.frame);
    p.frame = nullptr;
  }
  ProgramParentData p;
};

// Each test starts the running task's slot cache anew with its own limit.
class FrameSlotTest : public ::testing::Test {
 protected:
  void start(int32_t limit) {
    state_ = host_task_runtime_state(host_current_task());
    ASSERT_NE(state_, nullptr);
    state_->ring = nullptr;
    state_->slot_limit = limit;
  }
  void TearDown() override {
    if (state_ != nullptr) {
      state_->ring = nullptr;
      state_->slot_limit = 0;
    }
  }
  TaskRuntimeState* state_ = nullptr;
};

TEST_F(FrameSlotTest, FixedLimitReusesTheLeastRecentlyUsedFreeSlot) {
  start(2);
  TestParent a("INIT: RETURN;"), b("INIT: RETURN;"), c("INIT: RETURN;"), d("INIT: RETURN;");
  ASSERT_EQ(prepare_program_frame(nullptr, &a.p, 0, 0), 0);
  ASSERT_EQ(prepare_program_frame(nullptr, &b.p, 0, 0), 0);
  FrameSlotRing* ring = state_->ring;
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(a.p.work_area, ring->slots[0]);
  EXPECT_EQ(b.p.work_area, ring->slots[1]);
  EXPECT_NE(a.p.image->flags & kImageSlotCache, 0u);
  ASSERT_NE(a.p.work_area->work_areas, nullptr);
  EXPECT_NE(a.p.work_area->work_areas->flags & kWorkAreaInUse, 0u);

  // Both slots busy: no slot, and the image loses its cache flag; the frame still runs.
  ASSERT_EQ(prepare_program_frame(nullptr, &c.p, 0, 0), 0);
  EXPECT_NE(c.p.work_area, ring->slots[0]);
  EXPECT_NE(c.p.work_area, ring->slots[1]);
  EXPECT_EQ(c.p.image->flags & kImageSlotCache, 0u);
  EXPECT_NE(c.p.frame, nullptr);

  // a's frame ends: its slot, the least recently used, is the one reused, its old areas released.
  a.release_frame();
  ASSERT_EQ(prepare_program_frame(nullptr, &d.p, 0, 0), 0);
  EXPECT_EQ(d.p.work_area, ring->slots[0]);
  ASSERT_NE(d.p.work_area->work_areas, nullptr);
  EXPECT_EQ(d.p.work_area->work_areas->next, nullptr);
  EXPECT_EQ(ring->head, 0);
  EXPECT_EQ(ring->used, 2);
}

TEST_F(FrameSlotTest, NegativeLimitGrowsTheRingBy64WhenFull) {
  start(-1);
  std::vector<std::unique_ptr<TestParent>> parents;
  std::vector<FrameSlot*> taken;
  for (int i = 0; i < 65; ++i) {
    parents.push_back(std::make_unique<TestParent>("INIT: RETURN;"));
    ASSERT_EQ(prepare_program_frame(nullptr, &parents.back()->p, 0, 0), 0);
    taken.push_back(parents.back()->p.work_area);
    if (i == 0) {
      EXPECT_EQ(state_->slot_limit, -64);
    }
  }
  EXPECT_EQ(state_->slot_limit, -128);
  EXPECT_EQ(state_->ring->used, 65);
  // Growing moved no slot a parent points at, and every parent has a slot of its own.
  for (int i = 0; i < 65; ++i) EXPECT_EQ(taken[i], state_->ring->slots[i]) << i;
  // The ring stays closed: 128 steps along `next` come back to the start.
  int32_t at = state_->ring->head;
  for (int i = 0; i < 128; ++i) at = state_->ring->slots[at]->next;
  EXPECT_EQ(at, state_->ring->head);
}

TEST(ProgramExchange, SaveStackGrowsIn80ByteStepsAndTheFillComesBack) {
  // A parent without a save stack still runs: the stack is started on demand.
  TestParent t("INIT: _MSG_ = 'ran'; RETURN;", 0);
  ASSERT_NE(t.p.frame, nullptr);
  FrameArgumentEntry entries[10];
  for (int i = 0; i < 10; ++i) std::memset(entries[i].bytes, 'a' + i, sizeof entries[i].bytes);
  t.p.frame->arguments->count = 10;
  t.p.frame->arguments->entries = entries;
  ProgramRunRequest request;
  request.parent = &t.p;
  request.frame = t.p.frame;
  request.label = t.p.label_init;
  request.argument_word = 7;
  EXPECT_EQ(exchange_program_data(&request, nullptr, 2), 0);
  EXPECT_EQ(t.p.save_capacity, 160);
  EXPECT_EQ(t.p.save_fill, 0);
  EXPECT_EQ(t.p.frame->arguments->count, 10);
  EXPECT_EQ(t.p.frame->arguments->record->word4, 7u);
  EXPECT_EQ(entries[9].bytes[15], 'j');
  EXPECT_STREQ(t.p.message, "ran");
  EXPECT_EQ(t.p.state_flags & kProgramRunning, 0u);
}

TEST(ProgramExchange, FrameStateMapsOntoTheParentAndAFailedRunReports) {
  TestParent stop("INIT: STOP;", 0);
  ProgramRunRequest request;
  request.parent = &stop.p;
  request.frame = stop.p.frame;
  request.label = stop.p.label_init;
  exchange_program_data(&request, nullptr, 2);
  EXPECT_NE(stop.p.state_flags & kProgramState40, 0u);
  EXPECT_EQ(stop.p.state_flags & kProgramState2, 0u);

  TestParent error("INIT:\n  X = UNKNOWN;", 0);
  request.parent = &error.p;
  request.frame = error.p.frame;
  request.label = error.p.label_init;
  exchange_program_data(&request, nullptr, 2);
  EXPECT_NE(error.p.state_flags & kProgramState2, 0u);
  EXPECT_EQ(error.p.state_flags & kProgramState40, 0u);
  EXPECT_STREQ(error.p.message, "ERROR: UNKNOWN has no value at line 2, column 7.");

  // A run the host marked failed gives 293/97 in the message text.
  error.p.state_flags |= kProgramRunFailed;
  EXPECT_EQ(exchange_program_data(&request, nullptr, 2), 0);
  EXPECT_EQ(std::string(error.p.message), ypmstr(msg293::kRunFailed));
  EXPECT_EQ(error.p.state_flags & kProgramRunning, 0u);
}

class ComputedCellsTest : public CubeTest {};

TEST_F(ComputedCellsTest, EachStoredCellIsCopiedOncePerComputedValue) {
  const std::vector<Column> columns = {{"K", true, 3}, {"G", false, 8}, {"X", false, 8}};
  std::vector<Row> rows;
  for (int i = 0; i < 9; ++i)
    rows.push_back({Value::str(i % 3 == 0 ? "a" : "b"), Value::num(i % 2), Value::num(i)});
  write_data_set("DATA", columns, rows);
  MemberSpec spec;
  spec.classes = {{"K"}, {"G"}};
  spec.variables = {{"X", kBaseN | kBaseSum, ""}};
  ASSERT_EQ(write_member("CUBE", "DATA", spec), 0) << messages_->dump();
  ASSERT_EQ(open("CUBE"), 0) << messages_->dump();
  CellSet* cells = nullptr;
  ASSERT_EQ(query_cells(db_, 2, "K       G       ", nullptr, &cells, 1), 0) << messages_->dump();
  const int64_t stored = cells->cell_count;
  ASSERT_GT(stored, 0);

  int32_t k_computed[] = {10, 11};
  int32_t g_computed[] = {20};
  ClassDescriptor k, g, stats;
  k.computed_values = k_computed;
  k.computed_count = 2;
  g.computed_values = g_computed;
  g.computed_count = 1;
  const ComputedClassKey classes[] = {{0, &k}, {1, &g}};
  // Every stored cell, with each computed value put at its class's position: cells that differ
  // only there give one key. The computed values of K cross those of G as well (a computed value
  // of one class and one of another name a cell of their own), whichever was added first.
  std::set<std::pair<int32_t, int32_t>> expected;
  for (CellEntry* e = cells->first_entry; e != nullptr; e = e->next) {
    const int32_t* key = cells->keys(e);
    for (int32_t v : k_computed) expected.insert({v, key[1]});
    for (int32_t v : g_computed) expected.insert({key[0], v});
  }
  for (int32_t v : k_computed)
    for (int32_t w : g_computed) expected.insert({v, w});
  const std::size_t crossings = expected.size();
  ASSERT_EQ(add_computed_cells(cells, classes, kZellMissing), 0);
  EXPECT_EQ(cells->cell_count, stored + static_cast<int64_t>(expected.size()));

  int64_t computed = 0;
  for (CellEntry* e = cells->first_entry; e != nullptr; e = e->next) {
    const int32_t* key = cells->keys(e);
    const int marks = (key[0] >= 10) + (key[1] >= 20);
    if ((e->cell_flags & kCellComputed) == 0) {
      EXPECT_EQ(marks, 0);
      continue;
    }
    ++computed;
    EXPECT_GE(marks, 1) << key[0] << "," << key[1];
    EXPECT_EQ(expected.erase({key[0], key[1]}), 1u) << key[0] << "," << key[1];
    for (int32_t s = 0; s < cells->statistic_count; ++s) EXPECT_EQ(cells->statistics(e)[s], kZellMissing);
    EXPECT_EQ(key_has_computed_value(key, classes), 1);
  }
  EXPECT_TRUE(expected.empty());
  EXPECT_EQ(computed, static_cast<int64_t>(crossings));
  EXPECT_EQ(crossings, 11u);  // 9 cells of one computed value each, and K's 2 values crossing G's 1

  // A computed value of a pseudo-class is not judged by its key.
  stats.flags = kClassStatistics;
  stats.computed_values = g_computed;
  stats.computed_count = 1;
  const int32_t key[] = {0, 20};
  const ComputedClassKey pseudo[] = {{1, &stats}};
  EXPECT_EQ(key_has_computed_value(key, pseudo), 0);
}

}  // namespace

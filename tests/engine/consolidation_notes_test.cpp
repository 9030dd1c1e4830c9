// Consolidation: the progress notes and timing notes a call writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "consolidation_calls.h"
#include "voqhost/message_severity.h"

namespace {

using namespace consolidation_test;

namespace m583 = voq::msg583;

// The messages of a call among ids, in order, each as "number:insert,insert,...".
std::vector<std::string> notes(const MessageRecorder& log, std::initializer_list<voq::MessageId> ids) {
  std::vector<std::string> out;
  for (const HostMessage& m : log.messages()) {
    if (m.kind != HostMessage::Kind::kNumbered) continue;
    // Both catalog and number have to match, so a message with the same number from another
    // catalog is left out.
    if (std::find(ids.begin(), ids.end(), voq::MessageId{m.catalog, m.number}) == ids.end()) continue;
    std::string line = std::to_string(m.number) + ":";
    for (size_t i = 0; i < m.inserts.size(); ++i) line += (i ? "," : "") + m.inserts[i];
    out.push_back(line);
  }
  return out;
}

// The line prefix of a message, optionally with its first inserts.
std::string tag(voq::MessageId id, const std::string& inserts = "") {
  // The colon ends the number, so the prefix for one number cannot match a longer number that
  // begins with the same digits. With no inserts the prefix matches all notes of that number.
  return std::to_string(id.number) + ":" + inserts;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& prefix) {
  // Searching backwards from position 0 can only match at the start of the line, which makes this
  // a starts-with test.
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

TEST(Consolidation, ProgressNotesCountLevelsAndCells) {
  // Without timing notes: one level-start note per level with the previous level's cells (the
  // input handle's count for the first), the result note with the result's cells, nothing else.
  Spec s = two_dimensions({0, 1, 2, 2}, {});
  Dimensions dims(s);
  MessageRecorder log;
  Outcome r = consolidate(s, dims, {{{2, 1}, 1.0}, {{3, 2}, 2.0}});
  ASSERT_EQ(r.result, 0);
  auto lines =
      notes(log, {m583::kLevelStart, m583::kConsolidationResult, m583::kLevelTime, m583::kReorganizations});
  ASSERT_EQ(lines.size(), 3u);
  // Levels are worked from the deepest up, so the first note names level 2. Only that insert is
  // compared here, not the cell count after it.
  EXPECT_EQ(lines[0].rfind(tag(m583::kLevelStart, "2,"), 0), 0u);
  // Members 2 and 3 share the parent 1 but differ in the second dimension, so their parent cells
  // stay apart: (2,1), (3,2), (1,1) and (1,2) make 4.
  EXPECT_EQ(lines[1], tag(m583::kLevelStart, "1,4")) << "two copies and two parents";
  EXPECT_EQ(lines[2], tag(m583::kConsolidationResult, std::to_string(r.cells.size())));
}

// Cells whose member lies outside its dimension are skipped: the first ten each, then their count,
// are errors of the call (the result lacks them), in both modes.
TEST(Consolidation, CellsWithInvalidMembersAreErrors) {
  for (uint32_t options : kBothModes) {
    SCOPED_TRACE(options);
    Spec s = two_dimensions({0, 1, 2, 2}, {});
    Dimensions dims(s);
    Cells input = {{{2, 1}, 1.0}};
    // The first dimension has members 0 to 3, so 4 to 15 give twelve bad cells beside the good
    // one. Ten single notes and one count make the eleven lines expected below.
    for (int a = 4; a < 16; ++a) input[{a, 1}] = 1.0;
    MessageRecorder log;
    CallOptions call;
    call.options = options;
    Outcome r = consolidate(s, dims, input, call);
    auto lines = notes(log, {m583::kInvalidMemberSkipped, m583::kInvalidCellsSkipped});
    ASSERT_EQ(lines.size(), 11u) << log.dump();
    // Cells is an ordered map, so the smallest bad member, 4, is reported first.
    EXPECT_EQ(lines[0], tag(m583::kInvalidMemberSkipped, "4,0"));
    EXPECT_EQ(lines[10], tag(m583::kInvalidCellsSkipped, "12"));
    // The strings from notes() carry no severity, so the recorded messages themselves are walked
    // again.
    for (const HostMessage& m : log.messages()) {
      if (m.kind == HostMessage::Kind::kNumbered && m.number == m583::kInvalidMemberSkipped.number) {
        EXPECT_EQ(host_severity_of(m), MessageSeverity::kError) << m.text;
      }
    }
    EXPECT_EQ(host_message_severity(583, m583::kInvalidCellsSkipped.number), MessageSeverity::kError);
  }
}

TEST(Consolidation, TimingNotesReportEveryLevelAndTheWorkEntry) {
  // Many cells through a tiny budget: the passes write runs and read them back.
  Spec s = two_dimensions({0, 1, 2, 2, 1, 2, 2}, {});
  s.dims[1].levels = {0, 1, 2, 2, 1, 2, 2, 2, 2};
  // The remap arrays have one entry per member, 7 here and 9 for the second dimension, which gives
  // optimization mode differing sizes to order the dimensions by.
  s.dims[0].remap_source = 0;
  s.dims[0].remap_array = {0, 1, 2, 3, 4, 5, 6};
  s.dims[1].remap_source = 1;
  s.dims[1].remap_array = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Cells input;
  for (int a = 0; a < 7; ++a)
    for (int o = 0; o < 9; ++o) input[{a, o}] = a * 10 + o;
  // This replaces the value 68 of the last cell, so exactly one of the 63 cells is missing; the
  // skip note below must count 1.
  input[{6, 8}] = kMissing;
  for (uint32_t mode : {kConsolidateNonOptimised | kConsolidateNoReorder, 0u}) {
    // The records are built anew for each mode because a call that reorders dimensions relinks
    // their next pointers.
    Dimensions dims(s);
    CallOptions call;
    // Ignoring FRUNCON leaves the mode to the option bits alone, whatever the symbol is set to.
    call.options = kConsolidateIgnoreFruncon | kConsolidateTiming | mode;
    call.budget = 8;
    MessageRecorder log;
    Outcome r = consolidate(s, dims, input, call);
    ASSERT_EQ(r.result, 0) << log.dump();
    const bool optimised = mode == 0;
    auto lines =
        notes(log, {m583::kLevelStart, m583::kConsolidationResult, m583::kLevelTime, m583::kLevelSwapped,
                    m583::kLevelNodes, m583::kReorganizations, m583::kLevelSwapOuts, m583::kLevelCells,
                    m583::kLevelListHits, m583::kLevelReloads, m583::kLevelTargets, m583::kLevelSkipped});
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // The deepest level is 2, which gives two roll-up passes; the re-keying pass comes before them
    // as level 3.
    const size_t levels = optimised ? 3 : 2;  // optimization mode re-keys first
    EXPECT_EQ(count_of(lines, tag(m583::kLevelStart)), levels) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelTime)), levels) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelCells)), levels) << all;
    EXPECT_GE(count_of(lines, tag(m583::kLevelSwapOuts)), 1u) << all;
    EXPECT_GE(count_of(lines, tag(m583::kLevelReloads)), 1u) << "a level reads the runs of the one before\n"
                                                             << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelTargets)), 2u) << "the two roll-up levels book targets\n"
                                                             << all;
    // The first pass is level 3 with re-keying and level 2 without, hence the differing first
    // insert.
    EXPECT_EQ(count_of(lines, tag(m583::kLevelSkipped, std::to_string(optimised ? 3 : 2) + ",1")), 1u)
        << "the missing cell is dropped by the first pass\n"
        << all;
    EXPECT_GE(count_of(lines, tag(m583::kLevelNodes)), 1u) << all;
    // The equality works both ways: these notes must appear in optimization mode and must be
    // absent in plain mode.
    EXPECT_EQ(count_of(lines, tag(m583::kLevelSwapped)) > 0, optimised) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelListHits)) > 0, optimised) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kReorganizations)), 1u) << all;
    EXPECT_EQ(lines.back().rfind(tag(m583::kReorganizations), 0), 0u) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kConsolidationResult, std::to_string(r.cells.size()))), 1u) << all;
    // Neither the timing notes nor the spilled runs may change a cell, so the result must still
    // match the brute-force roll-up.
    expect_same(
        consolidation_test::reference_consolidate(s, input, optimised ? Mode::kRekeyed : Mode::kPlain),
        r.cells, true, optimised ? "timed optimised" : "timed");
  }
}

}  // namespace

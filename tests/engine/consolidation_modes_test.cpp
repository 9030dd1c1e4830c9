// Consolidation: the choice between the optimization and the plain mode, and the reordering of
// dimensions by their consolidated members.
#include <gtest/gtest.h>

#include "consolidation_calls.h"
#include "voqhost/symbols.h"

namespace {

using namespace consolidation_test;

// ---------------------------------------------------------------------------------------------
// Mode choice and reordering

Spec reorder_setup() {
  Spec s;
  DimensionSpec a{"ACCOUNT", 'A', {0, 1, 1}};
  DimensionSpec b{"ORG", 'O', {0, 1, 1, 1, 2, 2, 2, 2, 2, 2}};
  DimensionSpec p{"PERIOD", 'P', {0, 1, 1}};
  // One remap entry per member of the source: each entry counts once, each new ancestor once more.
  a.remap_source = 0;
  a.remap_array = {1, 2, 1};  // 3 entries and the parent 0: summary 4
  b.remap_source = 1;
  b.remap_array = {4, 5, 6, 7, 8, 9, 1, 2, 4, 5};  // 10 entries and the ancestors 3 and 0: summary 12
  s.dims = {a, b, p};
  s.account_position = 0;
  s.organization_position = 1;
  s.missing_value = kMissing;
  return s;
}

TEST(Consolidation, OptimizationModeReordersByConsolidatedMembersWithThePeriodLast) {
  Spec s = reorder_setup();
  Dimensions dims(s);
  Cells input{{{1, 4, 2}, 3.0}, {{2, 9, 1}, 4.0}};
  CallOptions call;
  call.options = kConsolidateIgnoreFruncon;
  Outcome r = consolidate(s, dims, input, call);
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.order, (std::vector<size_t>{1, 0, 2}));
  EXPECT_EQ(dims.at(1)->next, dims.at(0));
  EXPECT_EQ(dims.at(0)->next, dims.at(2));
  EXPECT_EQ(dims.at(2)->next, nullptr);
  expect_same(consolidation_test::reference_consolidate(s, input, Mode::kRekeyed), r.cells, true,
              "reordered");
}

TEST(Consolidation, FrunconChoosesTheMode) {
  struct Case {
    const char* value;  // null: not set
    uint32_t options;
    bool reordered;
  };
  const Case cases[] = {
      {"Y", 0, true},
      {"y", 0, true},
      {"YES", 0, false},
      {"N", 0, false},
      {"", 0, false},
      {nullptr, 0, false},
      {nullptr, kConsolidateIgnoreFruncon, true},
  };
  for (const Case& c : cases) {
    if (c.value)
      host_set_symbol("FRUNCON", c.value);
    else
      host_unset_symbol("FRUNCON");
    Spec s = reorder_setup();
    Dimensions dims(s);
    CallOptions call;
    call.options = c.options;
    Outcome r = consolidate(s, dims, {{{1, 4, 2}, 3.0}}, call);
    EXPECT_EQ(r.order.front() == 1, c.reordered) << (c.value ? c.value : "(unset)");
  }
  host_unset_symbol("FRUNCON");
}

}  // namespace

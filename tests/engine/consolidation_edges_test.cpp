// Consolidation at its edges: an ignored member whose own total overflows, totals that come to the
// missing marker, inputs whose size decides whether the periods fold into the last level pass, and a
// local currency below the top of its hierarchy; each in both modes, on one thread and on several.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "consolidation_calls.h"
#include "test_hooks.h"

namespace {

using namespace consolidation_test;

// Consolidates input in both modes on one thread and on four, with lanes of a few cells, and checks
// each result against the brute-force roll-up; returns the results, mode by mode, of one thread.
std::vector<Outcome> consolidate_everywhere(const Spec& s, const Cells& input, const std::string& what) {
  std::vector<Outcome> out;
  engine_set_min_lane_cells(2);
  for (uint32_t options : kBothModes) {
    for (int threads : {1, 4}) {
      const int previous = engine_set_consolidation_threads(threads);
      Dimensions dims(s);
      CallOptions call;
      call.options = options;
      Outcome r = consolidate(s, dims, input, call);
      engine_set_consolidation_threads(previous);
      EXPECT_EQ(r.result, 0) << what;
      const bool optimised = !(options & kConsolidateNonOptimised);
      expect_same(reference_consolidate(s, input, optimised ? Mode::kRekeyed : Mode::kPlain), r.cells, true,
                  what + (optimised ? ", optimised" : ", plain") + ", threads " + std::to_string(threads));
      if (threads == 1) out.push_back(std::move(r));
    }
  }
  engine_set_min_lane_cells(int64_t(1) << 16);
  return out;
}

// TOT > A (ignored by TOT) > A1, A2; TOT > B: A's own total passes the largest double, and TOT is
// B's amount alone, on every organisation.
TEST(ConsolidationEdges, AnIgnoredMemberAddsNothingAlsoWhenItsTotalOverflowed) {
  constexpr int TOT = 0, A = 1, A1 = 2, A2 = 3, B = 4;
  Spec s = two_dimensions({0, 1, 2, 2, 1}, {1, 999, 1, 1, 1});
  const Cells input{{{A1, 1}, 1e308}, {{A2, 1}, 1e308}, {{B, 1}, 5.0}, {{B, 2}, 2.0}};
  for (const Outcome& r : consolidate_everywhere(s, input, "ignored A")) {
    EXPECT_EQ(r.cells.at({TOT, 1}), 5.0);
    EXPECT_EQ(r.cells.at({TOT, 0}), 7.0);
    EXPECT_EQ(r.cells.at({A, 0}), HUGE_VAL);  // A's own total overflowed, and only A's
  }
}

// SUB = 2m + (-m) comes to the marker m exactly: SUB is kept (stored as it is, so a reader takes it as
// missing, and counted as such), and every total above it holds its share; an input cell holding m
// is missing.
TEST(ConsolidationEdges, ATotalOnTheMissingMarkerKeepsItsShareOfTheTotalsAbove) {
  constexpr int TOT = 0, SUB = 1, S1 = 2, S2 = 3, C = 4;
  for (double m : {1e-37, -1e300, 5.0}) {
    Spec s = two_dimensions({0, 1, 2, 2, 1}, {});
    s.missing_value = m;
    const Cells input{{{S1, 1}, 2 * m}, {{S2, 1}, -m}, {{C, 1}, 4 * m}, {{C, 2}, m}};
    const std::string what = "marker " + std::to_string(m);
    for (const Outcome& r : consolidate_everywhere(s, input, what)) {
      EXPECT_EQ(r.cells.at({SUB, 1}), m) << what;
      EXPECT_EQ(r.cells.at({TOT, 1}), 5 * m) << what;
      EXPECT_EQ(r.cells.at({TOT, 0}), 5 * m) << what;
      // The input cell of C at the second company holds the marker: it is missing and makes nothing.
      // SUB of the company and of the group are the totals counted as stored on the marker.
      EXPECT_EQ(r.cells.count({C, 2}), 0u) << what;
      EXPECT_EQ(r.marker_cells, 2) << what;
      EXPECT_EQ(r.marker_key, (Key{SUB, 0})) << what;
    }
  }
}

// Whether the periods fold into the last level pass follows from the input alone. Two cells of half
// of just below a quarter of the largest double, and 38 of a quarter of the gap to that quarter: added
// one by one after a half they vanish, added up first they reach the quarter. The folds (a period
// pass in the profile or none) and the cells are the same on every thread count.
TEST(ConsolidationEdges, WhetherThePeriodsFoldDoesNotDependOnTheThreads) {
  const double quarter = DBL_MAX / 4, big = std::nextafter(quarter, 0.0);
  const double small = (quarter - big) / 4;
  Spec s;
  s.dims = {DimensionSpec{"ACCOUNT", 'A', std::vector<int>(40, 0)}, DimensionSpec{"ORG", 'O', {0, 1, 1}},
            DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2}}};
  s.dims[0].account_types.assign(40, 1);
  s.account_position = 0;
  s.organization_position = 1;
  s.balance = true;
  s.missing_value = host_missing_value();
  Cells input;
  for (int a = 0; a < 40; ++a) input[{a, 1 + a % 2, 2 + a % 2}] = a == 0 || a == 39 ? big / 2 : small;
  engine_set_min_lane_cells(2);
  std::vector<Cells> cells;
  std::vector<int> period_passes;
  for (int threads = 1; threads <= 8; ++threads) {
    const int previous = engine_set_consolidation_threads(threads);
    std::FILE* profile = std::tmpfile();
    engine_set_consolidation_profile(profile);
    Dimensions dims(s);
    CallOptions call;
    Outcome r = consolidate(s, dims, input, call);
    engine_set_consolidation_profile(nullptr);
    engine_set_consolidation_threads(previous);
    ASSERT_EQ(r.result, 0);
    std::rewind(profile);
    int passes = 0;
    for (char line[512]; std::fgets(line, sizeof line, profile) != nullptr;)
      if (std::strncmp(line, "profile period ", 15) == 0) ++passes;
    std::fclose(profile);
    period_passes.push_back(passes);
    cells.push_back(std::move(r.cells));
  }
  engine_set_min_lane_cells(int64_t(1) << 16);
  for (size_t i = 1; i < cells.size(); ++i) {
    EXPECT_EQ(period_passes[i], period_passes[0]) << "threads " << i + 1;
    ASSERT_EQ(cells[i].size(), cells[0].size());
    for (auto a = cells[0].begin(), b = cells[i].begin(); a != cells[0].end(); ++a, ++b)
      EXPECT_EQ(std::memcmp(&a->second, &b->second, sizeof(double)), 0) << "threads " << i + 1;
  }
}

// A local currency stays at its organisation wherever it stands in the currencies: beside the group
// currency, below it and deeper than the organisation, or at the organisation's own level.
TEST(ConsolidationEdges, ALocalCurrencyStaysAtItsOrganisationAtAnyLevel) {
  struct Case {
    const char* what;
    std::vector<int> currencies;     // ALLC, GRP, LOC, EUR in pre-order
    std::vector<int> organisations;  // the last one is the company of the test's cells
  } cases[] = {
      {"LOC beside GRP", {0, 1, 1, 1}, {0, 1, 1}},
      {"LOC below GRP, deeper than the company", {0, 1, 2, 1}, {0, 1, 1}},
      {"LOC below GRP, as deep as the company", {0, 1, 2, 1}, {0, 1, 2, 2}},
      {"LOC beside GRP, above the company", {0, 1, 1, 1}, {0, 1, 2, 2}},
  };
  constexpr int ALLC = 0, LOC = 2, EUR = 3;
  for (const Case& c : cases) {
    Spec s;
    s.dims = {DimensionSpec{"ACCOUNT", 'A', {0, 1, 1}, {1, 1, -1}},
              DimensionSpec{"ORG", 'O', c.organisations}, DimensionSpec{"CURRENCY", 'C', c.currencies}};
    s.account_position = 0;
    s.organization_position = 1;
    s.currency_position = 2;
    s.local_currency = LOC;
    s.missing_value = kMissing;
    const int company = int(c.organisations.size()) - 1;
    const Cells input{{{1, company, LOC}, 10.0},
                      {{2, company, LOC}, 1.0},
                      {{1, company, EUR}, 100.0},
                      {{1, 1, LOC}, 1000.0}};
    for (const Outcome& r : consolidate_everywhere(s, input, c.what)) {
      EXPECT_EQ(r.cells.at({1, company, ALLC}), 110.0) << c.what;
      EXPECT_EQ(r.cells.at({1, 0, ALLC}), 100.0) << c.what;  // the group: no local currency
      EXPECT_EQ(r.cells.at({0, 0, ALLC}), 100.0) << c.what;
    }
  }
}

}  // namespace

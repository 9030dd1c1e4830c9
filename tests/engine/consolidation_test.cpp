// Consolidation: the worked elimination example with its audit rows, the edge cases of the roll-up,
// the mode choice and reordering, the input checks, and a randomised comparison of both modes with a
// brute-force roll-up on small hierarchies with tiny node budgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "consolidation_internal.h"
#include "consolidation_reference.h"
#include "engine_test_support.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/symbols.h"

namespace {

using consolidation_test::Cells;
using consolidation_test::Dimensions;
using consolidation_test::DimensionSpec;
using consolidation_test::Key;
using consolidation_test::Mode;
using Spec = consolidation_test::Setup;
using consolidation_test::kNone;

constexpr double kMissing = -1e300;

// One consolidation call over a fresh handle.
struct Outcome {
  int result = 0;
  Cells cells;
  std::vector<size_t> order;  // original dimension index per key position after the call
  MessageRecorder* log = nullptr;
};

// The default mode and optimization mode, FRUNCON aside.
constexpr uint32_t kBothModes[] = {
    kConsolidateIgnoreFruncon | kConsolidateNonOptimised | kConsolidateNoReorder, kConsolidateIgnoreFruncon};

struct CallOptions {
  uint32_t options = kConsolidateIgnoreFruncon | kConsolidateNonOptimised | kConsolidateNoReorder;
  int64_t budget = 0;  // 0 = default
  OutputDataSet* audit = nullptr;
};

Outcome consolidate(const Spec& s, Dimensions& dims, const Cells& input, const CallOptions& call = {}) {
  Outcome r;
  int kl = int(s.dims.size());
  // Tiny budgets come with small stream buffers, so that swapped nodes reach the swap entries.
  engine_test::Handle h(kl, 1, 0, call.budget > 0 ? 4 : 0);
  tcb* t = h.get();
  if (call.budget > 0) t->pool->node_budget = call.budget;
  for (const auto& [k, v] : input) h.insert(k, v);
  consolidation_test::set_consolidation_fields(t, s);
  FdbDimension* first = dims.first();
  r.result = engine_consolidate(t, &first, dims.at(size_t(s.account_position)), s.account_position, s.balance,
                                s.journal_position, s.organization_position, s.partner_position, s.eliminate,
                                s.display_signs.empty() ? nullptr : s.display_signs.c_str(), call.audit,
                                call.options, nullptr);
  for (FdbDimension* d = first; d != nullptr; d = d->next) r.order.push_back(dims.index_of(d));
  Cells raw = engine_test::cells_of(t);
  // Back to the original key order.
  for (const auto& [k, v] : raw) {
    Key back(k.size());
    for (size_t p = 0; p < k.size(); ++p) back[r.order.size() == k.size() ? r.order[p] : p] = k[p];
    r.cells[back] = v;
  }
  EXPECT_EQ(t->options, 0u);
  EXPECT_EQ(t->consolidation_state, nullptr);
  return r;
}

void expect_same(const Cells& expected, const Cells& got, bool exact_keys, const std::string& what) {
  size_t shown = 0;
  for (const auto& [k, v] : expected) {
    auto it = got.find(k);
    double g = it == got.end() ? 0.0 : it->second;
    if ((it == got.end() && (exact_keys || v != 0.0)) || g != v) {
      if (++shown <= 8) {
        std::string ks;
        for (int m : k) ks += std::to_string(m) + ",";
        ADD_FAILURE() << what << ": cell " << ks << " expected " << v << " got "
                      << (it == got.end() ? std::string("none") : std::to_string(g));
      }
    }
  }
  for (const auto& [k, v] : got) {
    if (expected.count(k) == 0 && (exact_keys || v != 0.0) && ++shown <= 8) {
      std::string ks;
      for (int m : k) ks += std::to_string(m) + ",";
      ADD_FAILURE() << what << ": unexpected cell " << ks << " = " << v;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The worked example: organizations G(0), A(1, under G), X(2, under A), B(3, under G), M(4, under B,
// mapped onto X), T(5, under B); a cell (X, T, OWN) = 100 with eliminations on.

constexpr int OWN = 0, ELIM = 1, DUPD = 2, DUPE = 3, BASE = 4, JOUR = 5;
constexpr int G = 0, A = 1, X = 2, B = 3, M = 4, T = 5;

Spec worked_setup() {
  Spec s;
  DimensionSpec org{"ORG", 'O', {0, 1, 2, 1, 2, 2}};
  org.ids = {"G", "A", "X", "B", "M", "T"};
  org.map_to = {0x7fff, 0x7fff, 0x7fff, 0x7fff, X, 0x7fff};
  DimensionSpec partner{"PARTNER", 'T', {0, 0, 0, 0, 0, 0}};
  partner.ids = org.ids;
  DimensionSpec journal{"JOURNAL", 'J', {0, 0, 0, 0, 0, 0}};
  journal.ids = {"OWN", "ELIM", "DUPD", "DUPE", "BASE", "JOUR"};
  DimensionSpec account{"ACCOUNT", 'A', {0}};
  s.dims = {org, partner, journal, account};
  s.organization_position = 0;
  s.partner_position = 1;
  s.journal_position = 2;
  s.account_position = 3;
  s.eliminate = true;
  s.elim = ELIM;
  s.dupd = DUPD;
  s.dupe = DUPE;
  s.base = BASE;
  s.jour = JOUR;
  s.missing_value = kMissing;
  return s;
}

class AuditLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("voq-consolidation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(host_define_library("AUDLIB", dir_), 0);
  }
  void TearDown() override {
    host_undefine_library("AUDLIB");
    std::filesystem::remove_all(dir_);
  }
  // The audit rows as text: "ORG PARTNER JOURNAL CPARENT DATA_SRC VALUE".
  std::vector<std::string> rows(const char* name) {
    std::vector<std::string> out;
    DataSet* ds = host_dataset_open(name, kDataSetInput);
    if (ds == nullptr) return out;
    while (host_dataset_next(ds) == 0) {
      std::string line;
      for (int v = 1; v <= 6; ++v) {
        char buffer[64] = {};
        if (v == 6) {
          double value = 0;
          yvget1f(ds, v + 1, &value);
          line += std::to_string(int(value));
        } else {
          yvget1c(ds, v == 4 || v == 5 ? v + 1 : v, 32, buffer);
          line += std::string(buffer) + " ";
        }
      }
      out.push_back(line);
    }
    yoclose(ds, 0);
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(AuditLibrary, WorkedEliminationExampleGivesTheDocumentedTotalsAndAuditRows) {
  Spec s = worked_setup();
  Dimensions dims(s);
  Cells input{{{X, T, OWN, 0}, 100.0}};
  OutputDataSet audit;
  std::string name = "AUDLIB.ELIMS";
  audit.requested_name = name.data();
  audit.requested_name_length = int32_t(name.size());
  CallOptions call;
  call.audit = &audit;
  MessageRecorder log;
  Outcome r = consolidate(s, dims, input, call);
  ASSERT_EQ(r.result, 0) << log.dump();
  EXPECT_TRUE(log.has(voq::msg583::kAuditOpen));
  EXPECT_EQ(audit.handle, nullptr);
  const Cells& c = r.cells;
  auto at = [&](int o, int t, int j) {
    auto it = c.find({o, t, j, 0});
    return it == c.end() ? 0.0 : it->second;
  };
  EXPECT_EQ(at(G, T, OWN), 200);
  EXPECT_EQ(at(G, T, DUPD), -100);
  EXPECT_EQ(at(G, T, ELIM), -200);
  EXPECT_EQ(at(G, T, DUPE), 100);
  EXPECT_EQ(at(B, T, OWN), 100);
  EXPECT_EQ(at(B, T, ELIM), -100);
  EXPECT_EQ(at(M, T, OWN), 100);
  EXPECT_EQ(at(X, T, OWN), 100);
  EXPECT_EQ(at(G, T, OWN) + at(G, T, DUPD) + at(G, T, ELIM) + at(G, T, DUPE), 0);
  expect_same(consolidation_test::reference_consolidate(s, input, Mode::kPlain), c, true, "worked example");

  // Elimination entries, then the duplication entries (the copy at M and the DUPD correction).
  std::vector<std::string> expected = {
      "X T ELIM G OWN 100", "X T ELIM B OWN 100", "X T DUPE G OWN 100",
      "X T OWN M OWN 100",  "X T DUPD G OWN 100",
  };
  EXPECT_EQ(rows("AUDLIB.ELIMS"), expected);
}

TEST_F(AuditLibrary, AuditWithoutEntriesIsOpenedAndClosedEmpty) {
  Spec s = worked_setup();
  s.dims[0].map_to.clear();
  Dimensions dims(s);
  OutputDataSet audit;
  std::string name = "AUDLIB.NONE";
  audit.requested_name = name.data();
  audit.requested_name_length = int32_t(name.size());
  CallOptions call;
  call.audit = &audit;
  MessageRecorder log;
  Outcome r = consolidate(s, dims, {{{X, X, OWN, 0}, 5.0}}, call);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(log.has(voq::msg583::kAuditOpen));
  EXPECT_FALSE(log.has(voq::msg583::kOutputFailed));
  EXPECT_FALSE(log.has(voq::msg132::kDataSetNotWritten)) << log.dump();
  // The data set is committed empty: no variables, no observations.
  DataSet* ds = host_dataset_open("AUDLIB.NONE", kDataSetInput);
  ASSERT_NE(ds, nullptr) << log.dump();
  EXPECT_NE(host_dataset_next(ds), 0);
  yoclose(ds, 0);
  EXPECT_TRUE(rows("AUDLIB.NONE").empty());
}

TEST(Consolidation, AuditOpenFailureDoesNotStopTheConsolidation) {
  Spec s = worked_setup();
  Dimensions dims(s);
  OutputDataSet audit;
  std::string name = "NOSUCHLB.AUDIT";
  audit.requested_name = name.data();
  audit.requested_name_length = int32_t(name.size());
  CallOptions call;
  call.audit = &audit;
  MessageRecorder log;
  Outcome r = consolidate(s, dims, {{{X, T, OWN, 0}, 100.0}}, call);
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(log.has(voq::msg583::kAuditUnopenable));
  EXPECT_EQ(r.cells.at({G, T, OWN, 0}), 200);
}

TEST(Consolidation, EliminationWithoutMappingBooksAtTheCommonParent) {
  Spec s = worked_setup();
  s.dims[0].map_to.clear();
  struct Case {
    int dupd;
    int o, t, currency_local;
    std::vector<std::pair<Key, double>> expected;
  };
  // Partner is the common ancestor without a DUPD member, else the cell's own partner.
  const Case cases[] = {
      {DUPD, A, B, 0, {{{G, B, ELIM, 0}, -7}}},
      {kNone, A, B, 0, {{{G, G, ELIM, 0}, -7}}},
      {DUPD, X, X, 0, {}},
  };
  for (const Case& c : cases) {
    Spec cs = s;
    cs.dupd = c.dupd;
    // Flat organizations below G keep the elimination where it was booked.
    cs.dims[0].levels = {0, 1, 1, 1, 1, 1};
    Dimensions dims(cs);
    Outcome r = consolidate(cs, dims, {{{c.o, c.t, OWN, 0}, 7.0}});
    ASSERT_EQ(r.result, 0);
    int elim_cells = 0;
    for (const auto& [k, v] : r.cells)
      if (k[2] == ELIM) ++elim_cells;
    EXPECT_EQ(elim_cells, int(c.expected.size()));
    for (const auto& [k, v] : c.expected) EXPECT_EQ(r.cells[k], v);
  }
}

TEST(Consolidation, LocalCurrencyCellsAreNeitherEliminatedNorRolledAlongOrganizations) {
  Spec s = worked_setup();
  s.dims[0].map_to.clear();
  s.dims[3] = DimensionSpec{"CURRENCY", 'C', {0, 0}};
  s.currency_position = 3;
  s.local_currency = 1;
  Dimensions dims(s);
  Outcome r = consolidate(s, dims, {{{A, B, OWN, 1}, 7.0}});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.cells.size(), 1u);
  s.roll_local_currency = true;
  Dimensions dims2(s);
  Outcome rolled = consolidate(s, dims2, {{{A, B, OWN, 1}, 7.0}});
  EXPECT_EQ(rolled.cells[(Key{G, B, ELIM, 1})], -7);
  EXPECT_EQ(rolled.cells[(Key{G, B, OWN, 1})], 7);
}

TEST(Consolidation, JournalReclassificationMovesAdjustmentsToBaseAtTheParent) {
  Spec s = worked_setup();
  s.dims[0].map_to.clear();
  s.eliminate = false;
  s.reclass_journals = true;
  s.dims[0].levels = {0, 1, 2, 1, 1, 1};
  Dimensions dims(s);
  Cells input{{{X, T, JOUR, 0}, 10.0}};
  Outcome r = consolidate(s, dims, input);
  ASSERT_EQ(r.result, 0);
  // At A: -10 on JOUR and +10 on BASE, besides the roll-up of the cell itself (+10 on JOUR).
  EXPECT_EQ(r.cells.at({A, T, JOUR, 0}), 0);
  EXPECT_EQ(r.cells.at({A, T, BASE, 0}), 10);
  EXPECT_EQ(r.cells.at({X, T, JOUR, 0}), 10);
  expect_same(consolidation_test::reference_consolidate(s, input, Mode::kPlain), r.cells, true, "reclass");
}

// The organization, partner, journal and account dimensions in every order, so that each special
// dimension also stands first in the key: every pass finds its dimensions wherever they are, in both
// modes, and books what the brute-force consolidation books.
TEST(Consolidation, EveryPassFindsItsDimensionsAtEveryKeyPosition) {
  const Spec worked = worked_setup();  // ORG, PARTNER, JOURNAL, ACCOUNT
  const Cells worked_input = {{{X, T, OWN, 0}, 100.0},
                              {{A, B, OWN, 0}, 7.0},
                              {{X, A, JOUR, 0}, 5.0},
                              {{M, X, OWN, 0}, 3.0},
                              {{B, X, OWN, 0}, 11.0}};
  struct Variant {
    const char* what;
    bool eliminate, mapping;
  };
  const Variant variants[] = {
      {"eliminations, duplication with eliminations, reclassification", true, true},
      {"eliminations, reclassification", true, false},
      {"duplication, reclassification", false, true},
  };
  std::vector<size_t> order = {0, 1, 2, 3};  // order[p]: the worked setup's dimension at key position p
  do {
    std::vector<int> position(order.size());
    for (size_t p = 0; p < order.size(); ++p) position[order[p]] = int(p);
    for (const Variant& v : variants) {
      Spec s = worked;
      for (size_t p = 0; p < order.size(); ++p) s.dims[p] = worked.dims[order[p]];
      s.organization_position = position[0];
      s.partner_position = position[1];
      s.journal_position = position[2];
      s.account_position = position[3];
      s.eliminate = v.eliminate;
      s.reclass_journals = true;
      if (!v.mapping) s.dims[size_t(s.organization_position)].map_to.clear();
      Cells input;
      for (const auto& [k, value] : worked_input) {
        Key key(k.size());
        for (size_t p = 0; p < order.size(); ++p) key[p] = k[order[p]];
        input[key] = value;
      }
      std::string what = std::string(v.what) + ", order";
      for (size_t d : order) what += " " + std::string(worked.dims[d].name);
      for (uint32_t options : kBothModes) {
        MessageRecorder log;
        Dimensions dims(s);
        CallOptions call;
        call.options = options;
        Outcome r = consolidate(s, dims, input, call);
        ASSERT_EQ(r.result, 0) << what;
        const bool optimised = (options & kConsolidateNonOptimised) == 0 &&
                               log.dump().find("switched to non optimization mode") == std::string::npos;
        const Mode mode = !optimised ? Mode::kPlain : v.mapping ? Mode::kNotRekeyed : Mode::kRekeyed;
        expect_same(consolidation_test::reference_consolidate(s, input, mode), r.cells, !v.mapping,
                    what + (optimised ? ", optimised" : ", plain"));
        // The worked cell's elimination at G is there wherever the dimensions stand.
        if (!v.eliminate) continue;
        Key g_elim(4);
        g_elim[size_t(s.organization_position)] = G;
        g_elim[size_t(s.partner_position)] = T;
        g_elim[size_t(s.journal_position)] = ELIM;
        g_elim[size_t(s.account_position)] = 0;
        EXPECT_NE(r.cells.count(g_elim), 0u) << what;
      }
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// Without an organization dimension no other dimension stands in for it: reclassification has no
// parent organization to book at, and the account at key position 0 rolls up as usual.
TEST(Consolidation, WithoutAnOrganizationDimensionTheOtherDimensionsRollUpPlainly) {
  Spec s;
  DimensionSpec journal{"JOURNAL", 'J', {0, 0, 0, 0, 0, 0}};
  s.dims = {DimensionSpec{"ACCOUNT", 'A', {0, 1, 1}}, journal};
  s.account_position = 0;
  s.organization_position = kNone;
  s.journal_position = 1;
  s.jour = JOUR;
  s.base = BASE;
  s.reclass_journals = true;
  s.missing_value = kMissing;
  Dimensions dims(s);
  Outcome r = consolidate(s, dims, {{{1, JOUR}, 5.0}});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.cells, (Cells{{{1, JOUR}, 5.0}, {{0, JOUR}, 5.0}}));
}

// ---------------------------------------------------------------------------------------------
// Roll-up edge cases (non-optimization mode)

Spec two_dimensions(std::vector<int> account_levels, std::vector<int> account_signs) {
  Spec s;
  s.dims = {DimensionSpec{"ACCOUNT", 'A', account_levels, account_signs},
            DimensionSpec{"ORG", 'O', {0, 1, 1}}};
  s.account_position = 0;
  s.organization_position = 1;
  s.missing_value = kMissing;
  return s;
}

TEST(Consolidation, EmptyHandleReturnsAtOnce) {
  Spec s = two_dimensions({0, 1}, {});
  Dimensions dims(s);
  Outcome r = consolidate(s, dims, {});
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.cells.empty());
}

TEST(Consolidation, SignsWeightTheRollUp) {
  struct Case {
    const char* what;
    std::vector<int> levels, signs;
    Cells input;
    Cells expected_subset;
  };
  const Case cases[] = {
      {"plain sum",
       {0, 1, 1},
       {1, 1, 1},
       {{{1, 1}, 3}, {{2, 1}, 4}},
       {{{0, 1}, 7}, {{0, 0}, 7}, {{1, 0}, 3}}},
      {"minus subtracts", {0, 1, 1}, {1, -1, 1}, {{{1, 1}, 3}, {{2, 1}, 4}}, {{{0, 1}, 1}}},
      {"999 contributes nothing", {0, 1, 1}, {1, 999, 1}, {{{1, 1}, 3}, {{2, 1}, 4}}, {{{0, 1}, 4}}},
      {"999 after -1", {0, 1, 2}, {1, 999, -1}, {{{2, 1}, 5}}, {{{1, 1}, -5}, {{0, 1}, 0}}},
      {"-1 under -1", {0, 1, 2}, {1, -1, -1}, {{{2, 1}, 5}}, {{{1, 1}, -5}, {{0, 1}, 5}}},
      {"missing value vanishes",
       {0, 1, 1},
       {},
       {{{1, 1}, kMissing}, {{2, 1}, 4}},
       {{{0, 1}, 4}, {{1, 1}, 0}}},
  };
  for (const Case& c : cases) {
    Spec s = two_dimensions(c.levels, c.signs);
    Dimensions dims(s);
    Outcome r = consolidate(s, dims, c.input);
    ASSERT_EQ(r.result, 0) << c.what;
    for (const auto& [k, v] : c.expected_subset) {
      auto it = r.cells.find(k);
      EXPECT_EQ(it == r.cells.end() ? 0.0 : it->second, v) << c.what;
    }
    EXPECT_EQ(r.cells.count({1, 1}) == 0, c.input.begin()->second == kMissing) << c.what;
    expect_same(consolidation_test::reference_consolidate(s, c.input, Mode::kPlain), r.cells, true, c.what);
  }
}

TEST(Consolidation, HostMissingMarkerCellsVanishInEveryPass) {
  // An FDB whose marker is the host missing value (a NaN pattern): the marked cells are dropped by
  // the elimination, duplication and level passes alike, and no total becomes NaN.
  Spec s = worked_setup();
  s.missing_value = host_missing_value();
  const double marked = host_missing_value();
  Cells input{{{X, T, OWN, 0}, 100.0}, {{A, B, OWN, 0}, marked}, {{T, X, OWN, 0}, marked}};
  for (uint32_t options : kBothModes) {
    Dimensions dims(s);
    CallOptions call;
    call.options = options;
    Outcome r = consolidate(s, dims, input, call);
    ASSERT_EQ(r.result, 0);
    for (const auto& [k, v] : r.cells) EXPECT_FALSE(std::isnan(v)) << k[0] << "," << k[1] << "," << k[2];
    EXPECT_EQ(r.cells.count({A, B, OWN, 0}), 0u);
    EXPECT_EQ(r.cells.at({G, T, OWN, 0}), 200);
    expect_same(consolidation_test::reference_consolidate(s, input, Mode::kNotRekeyed), r.cells, false,
                "host missing marker");
  }
}

TEST(Consolidation, IrregularLevelsTakeTheClosestPrecedingMemberOneLevelUp) {
  // Levels 0, 1, 0, 2: member 3's parent is member 1, the closest preceding member of level 1.
  Spec s = two_dimensions({0, 1, 0, 2}, {});
  s.dims[1].levels = {0};
  Dimensions dims(s);
  Cells input{{{3, 0}, 5.0}, {{2, 0}, 1.0}};
  MessageRecorder log;
  Outcome r = consolidate(s, dims, input);
  ASSERT_EQ(r.result, 0) << log.dump();
  EXPECT_FALSE(log.has(voq::msg583::kNoParent));
  EXPECT_EQ(r.cells.at({1, 0}), 5);
  EXPECT_EQ(r.cells.at({0, 0}), 5);
  EXPECT_EQ(r.cells.at({2, 0}), 1);
  expect_same(consolidation_test::reference_consolidate(s, input, Mode::kPlain), r.cells, true, "irregular");
}

TEST(Consolidation, TwoMinusMembersSteppedTogether) {
  Spec s = two_dimensions({0, 1}, {1, -1});
  s.dims[1].signs = {1, -1, 1};
  Dimensions dims(s);
  Outcome r = consolidate(s, dims, {{{1, 1}, 5}});
  EXPECT_EQ(r.cells.at({0, 0}), 5);
  EXPECT_EQ(r.cells.at({0, 1}), -5);
  EXPECT_EQ(r.cells.at({1, 0}), -5);
}

TEST(Consolidation, MinusMarkedAccountIsStoredNegatedInBothModesAndReadAsNegatedWithoutRekeying) {
  Spec s = two_dimensions({0, 1}, {1, -1});
  s.dims[1].levels = {0, 0, 0};
  s.display_signs = " -";
  Cells input{{{1, 1}, 5}};
  {
    Dimensions dims(s);
    Outcome r = consolidate(s, dims, input);
    EXPECT_EQ(r.cells.at({1, 1}), -5);
    EXPECT_EQ(r.cells.at({0, 1}), -5);  // v times the member's SIGN code
  }
  {
    // Optimization mode without reordering: the copy is not negated, the roll-up reads it negated.
    Dimensions dims(s);
    CallOptions call;
    call.options = kConsolidateIgnoreFruncon | kConsolidateNoReorder;
    Outcome r = consolidate(s, dims, input, call);
    EXPECT_EQ(r.cells.at({1, 1}), 5);
    EXPECT_EQ(r.cells.at({0, 1}), 5);
    expect_same(consolidation_test::reference_consolidate(s, input, Mode::kNotRekeyed), r.cells, true, "opt");
  }
}

Spec balance_setup() {
  // ACCOUNT: 0 flow total, 1 flow, 2 open, 3 close (each a child of 0, same type as 0 only for 1).
  Spec s;
  DimensionSpec account{"ACCOUNT", 'A', {0, 0, 0}};
  account.account_types = {1, 11, 19};
  DimensionSpec period{"PERIOD", 'P', {0, 1, 2, 2, 2, 1, 2, 2, 2}};  // year, Q1 M1-3, Q2 M4-6
  s.dims = {account, DimensionSpec{"ORG", 'O', {0}}, period};
  s.account_position = 0;
  s.organization_position = 1;
  s.balance = true;
  s.missing_value = kMissing;
  return s;
}

TEST(Consolidation, BalanceAccountsTakeTheirFirstOrLastPeriod) {
  Spec s = balance_setup();
  Cells input;
  for (int a = 0; a < 3; ++a)
    for (int m : {2, 3, 4, 6, 7, 8}) input[{a, 0, m}] = m;  // month value = its member number
  for (uint32_t options : kBothModes) {
    Dimensions dims(s);
    CallOptions call;
    call.options = options;
    Outcome r = consolidate(s, dims, input, call);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.cells.at({0, 0, 0}), 2 + 3 + 4 + 6 + 7 + 8);  // flow: the sum
    EXPECT_EQ(r.cells.at({0, 0, 5}), 6 + 7 + 8);
    EXPECT_EQ(r.cells.at({1, 0, 0}), 2);  // open: the first month
    EXPECT_EQ(r.cells.at({1, 0, 5}), 6);
    EXPECT_EQ(r.cells.at({2, 0, 0}), 8);  // close: the last month
    EXPECT_EQ(r.cells.at({2, 0, 1}), 4);
    expect_same(consolidation_test::reference_consolidate(s, input, Mode::kPlain), r.cells, true, "balance");
  }
}

TEST(Consolidation, RefusalsLeaveTheHandleUnchanged) {
  {
    Spec s = worked_setup();
    s.dupd = kNone;
    Dimensions dims(s);
    MessageRecorder log;
    Cells input{{{X, T, OWN, 0}, 1.0}};
    Outcome r = consolidate(s, dims, input);
    EXPECT_EQ(r.result, kConsolidateRefused);
    EXPECT_TRUE(log.has(voq::msg583::kMappedWithoutJournals));
    EXPECT_EQ(r.cells, input);
  }
  {
    Spec s = two_dimensions({0, 2}, {});
    Dimensions dims(s);
    MessageRecorder log;
    Cells input{{{1, 1}, 1.0}};
    Outcome r = consolidate(s, dims, input);
    EXPECT_EQ(r.result, kConsolidateRefused);
    const HostMessage* m = log.find(voq::msg583::kNoParent);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->inserts.at(1), "Member 1");
    EXPECT_EQ(m->inserts.at(2), "ACCOUNT");
    EXPECT_EQ(r.cells, input);
  }
}

TEST(Consolidation, WithoutLevelsTheCellsStayAsTheyWere) {
  Spec s = two_dimensions({0, 0}, {});
  s.dims[1].levels = {0, 0, 0};
  s.display_signs = "--";
  Dimensions dims(s);
  Cells input{{{0, 1}, 2.0}, {{1, 2}, 3.0}};
  Outcome r = consolidate(s, dims, input);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.cells, input);
}

TEST(Consolidation, OutOfRangeInputIsSkippedAndTheCallersRecordsStayAsTheyWere) {
  Spec s = worked_setup();
  s.dims[0].map_to = {0x7fff, 0x7fff, 0x7fff, 0x7fff, 40, 0x7fff};  // a target past the members
  s.dims[1].levels.assign(9, 0);  // partners 6..8 have no organization of that number
  s.dims[0].labels = {"Group", "A", "X", "B", "M", "T"};
  Dimensions dims(s);
  std::vector<FdbDimensionStored> before;
  for (size_t i = 0; i < dims.size(); ++i) before.push_back(*dims.at(i));
  MessageRecorder log;
  Cells input{{{A, 8, OWN, 0}, 5.0}, {{B, 5, OWN, 0}, 1.0}};
  engine_test::Handle h(4);
  for (const auto& [k, v] : input) h.insert(k, v);
  h.insert({A, 2, 77, 0}, 9.0);  // journal 77 does not exist
  h->missing_value = kMissing;
  h->elim_member = ELIM;
  h->dupd_member = DUPD;
  h->dupe_member = DUPE;
  h->base_member = BASE;
  h->currency_position = -1;
  FdbDimension* first = dims.first();
  int rc = engine_consolidate(h.get(), &first, dims.at(3), 3, 0, 2, 0, 1, 1, nullptr, nullptr,
                              kConsolidateIgnoreFruncon | kConsolidateNonOptimised, nullptr);
  EXPECT_EQ(rc, 0) << log.dump();
  EXPECT_EQ(first, dims.first());
  for (size_t i = 0; i < dims.size(); ++i)
    EXPECT_EQ(
        std::memcmp(&before[i], static_cast<FdbDimensionStored*>(dims.at(i)), sizeof(FdbDimensionStored)), 0);
  Cells got = engine_test::cells_of(h.get());
  EXPECT_EQ(got.count({A, 2, 77, 0}), 0u);
  EXPECT_EQ(got.at({G, 8, OWN, 0}), 5.0);  // rolled up, never eliminated
  EXPECT_EQ(got.at({B, 5, ELIM, 0}), -1.0);
}

TEST(Consolidation, AFailedWorkEntryWriteEndsTheCallWithMinusOne) {
  // The passes' cells do not fit the tiny budget and the work entry cannot be written: the error
  // jump ends the call with -1, and the caller's handle and dimension chain stay usable.
  Spec s = two_dimensions({0, 1, 1, 1}, {});
  s.dims[1].levels = {0, 1, 1, 1, 1, 1, 1, 1};
  Cells input;
  for (int a = 1; a < 4; ++a)
    for (int o = 1; o < 8; ++o) input[{a, o}] = a + o;
  for (uint32_t mode : {kConsolidateNonOptimised | kConsolidateNoReorder, 0u}) {
    Dimensions dims(s);
    engine_test::FailingIo io;
    engine_test::FailingIo::fail_write = kHostEntryDiskFull;
    CallOptions call;
    call.options = kConsolidateIgnoreFruncon | mode;
    call.budget = 4;
    MessageRecorder log;
    Outcome r = consolidate(s, dims, input, call);
    EXPECT_EQ(r.result, kConsolidateFailed) << log.dump();
    EXPECT_NE(log.dump().find("xcwrite error"), std::string::npos);
    EXPECT_FALSE(log.has(voq::msg583::kConsolidationResult));
  }
}

TEST(Consolidation, AuditThatCannotAnnounceItsVariablesIsDropped) {
  // A name of length 0 opens nothing and says nothing; an announcement that fails logs 583/153 and
  // closes the data set again.
  MessageRecorder log;
  OutputDataSet none;
  std::string empty = "WORK.AUDIT";
  none.requested_name = empty.data();
  none.requested_name_length = 0;
  ConsolidationAudit quiet;
  quiet.open(&none, 3);
  EXPECT_FALSE(quiet.active());
  quiet.close();
  EXPECT_TRUE(log.messages().empty()) << log.dump();

  OutputDataSet audit;
  std::string name = "WORK.AUDIT";
  audit.requested_name = name.data();
  audit.requested_name_length = int32_t(name.size());
  ConsolidationAudit failing;
  failing.open(&audit, -4);  // no variable list of -1 variables can be announced
  EXPECT_FALSE(failing.active());
  EXPECT_EQ(audit.handle, nullptr);
  const HostMessage* m = log.find(voq::msg583::kAuditDropped);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"WORK", "AUDIT"}));
  EXPECT_FALSE(log.has(voq::msg583::kAuditOpen));
  failing.close();
}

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

TEST(Consolidation, MappedMembersPreventReordering) {
  Spec s = worked_setup();
  s.dims[0].remap_source = 0;
  s.dims[0].remap_array = {2, 4, 5, 2, 4, 5};
  Dimensions dims(s);
  CallOptions call;
  call.options = kConsolidateIgnoreFruncon;
  Cells input{{{X, T, OWN, 0}, 100.0}};
  Outcome r = consolidate(s, dims, input, call);
  EXPECT_EQ(r.order, (std::vector<size_t>{0, 1, 2, 3}));
  expect_same(consolidation_test::reference_consolidate(s, input, Mode::kNotRekeyed), r.cells, false,
              "mapped opt");
}

TEST(Consolidation, AccountStructureChecksSwitchToNonOptimizationMode) {
  struct Case {
    std::vector<int> levels, types;
    const char* line;
  };
  const Case cases[] = {
      // A flow account whose children are all balance accounts.
      {{0, 1, 1}, {1, 11, 19}, "The account Member 0 is a flow account.\n"},
      // An open account under a close account above the period's deepest level.
      {{0, 1, 1}, {19, 11, 19}, "The 0th node in the account dimension is close account.\n"},
      // A flow account over flow, open and close accounts.
      {{0, 1, 1, 1},
       {1, 1, 11, 19},
       "The account Member 2 has another account type class than its parent Member 0.\n"},
  };
  for (const Case& c : cases) {
    Spec s = balance_setup();
    s.dims[0].levels = c.levels;
    s.dims[0].account_types = c.types;
    s.dims[0].remap_source = 1;
    s.dims[1].remap_array = {0};
    Dimensions dims(s);
    MessageRecorder log;
    CallOptions call;
    call.options = kConsolidateIgnoreFruncon;
    Outcome r = consolidate(s, dims, {{{1, 0, 2}, 1.0}}, call);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(log.dump().find(c.line), std::string::npos) << log.dump();
    EXPECT_EQ(r.order.front(), 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Progress and timing notes

namespace m583 = voq::msg583;

// The messages of a call among ids, in order, each as "number:insert,insert,...".
std::vector<std::string> notes(const MessageRecorder& log, std::initializer_list<voq::MessageId> ids) {
  std::vector<std::string> out;
  for (const HostMessage& m : log.messages()) {
    if (m.kind != HostMessage::Kind::kNumbered) continue;
    if (std::find(ids.begin(), ids.end(), voq::MessageId{m.catalog, m.number}) == ids.end()) continue;
    std::string line = std::to_string(m.number) + ":";
    for (size_t i = 0; i < m.inserts.size(); ++i) line += (i ? "," : "") + m.inserts[i];
    out.push_back(line);
  }
  return out;
}

// The line prefix of a message, optionally with its first inserts.
std::string tag(voq::MessageId id, const std::string& inserts = "") {
  return std::to_string(id.number) + ":" + inserts;
}

size_t count_of(const std::vector<std::string>& lines, const std::string& prefix) {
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
  EXPECT_EQ(lines[0].rfind(tag(m583::kLevelStart, "2,"), 0), 0u);
  EXPECT_EQ(lines[1], tag(m583::kLevelStart, "1,4")) << "two copies and two parents";
  EXPECT_EQ(lines[2], tag(m583::kConsolidationResult, std::to_string(r.cells.size())));
}

TEST(Consolidation, TimingNotesReportEveryLevelAndTheWorkEntry) {
  // Many cells through a tiny budget: the passes write runs and read them back.
  Spec s = two_dimensions({0, 1, 2, 2, 1, 2, 2}, {});
  s.dims[1].levels = {0, 1, 2, 2, 1, 2, 2, 2, 2};
  s.dims[0].remap_source = 0;
  s.dims[0].remap_array = {0, 1, 2, 3, 4, 5, 6};
  s.dims[1].remap_source = 1;
  s.dims[1].remap_array = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  Cells input;
  for (int a = 0; a < 7; ++a)
    for (int o = 0; o < 9; ++o) input[{a, o}] = a * 10 + o;
  input[{6, 8}] = kMissing;
  for (uint32_t mode : {kConsolidateNonOptimised | kConsolidateNoReorder, 0u}) {
    Dimensions dims(s);
    CallOptions call;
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
    const size_t levels = optimised ? 3 : 2;  // optimization mode re-keys first
    EXPECT_EQ(count_of(lines, tag(m583::kLevelStart)), levels) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelTime)), levels) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelCells)), levels) << all;
    EXPECT_GE(count_of(lines, tag(m583::kLevelSwapOuts)), 1u) << all;
    EXPECT_GE(count_of(lines, tag(m583::kLevelReloads)), 1u) << "a level reads the runs of the one before\n"
                                                             << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelTargets)), 2u) << "the two roll-up levels book targets\n"
                                                             << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelSkipped, std::to_string(optimised ? 3 : 2) + ",1")), 1u)
        << "the missing cell is dropped by the first pass\n"
        << all;
    EXPECT_GE(count_of(lines, tag(m583::kLevelNodes)), 1u) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelSwapped)) > 0, optimised) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kLevelListHits)) > 0, optimised) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kReorganizations)), 1u) << all;
    EXPECT_EQ(lines.back().rfind(tag(m583::kReorganizations), 0), 0u) << all;
    EXPECT_EQ(count_of(lines, tag(m583::kConsolidationResult, std::to_string(r.cells.size()))), 1u) << all;
    expect_same(
        consolidation_test::reference_consolidate(s, input, optimised ? Mode::kRekeyed : Mode::kPlain),
        r.cells, true, optimised ? "timed optimised" : "timed");
  }
}

// ---------------------------------------------------------------------------------------------
// Randomised comparison with the brute-force roll-up

// A random pre-order hierarchy of n members, at most `depth` levels.
std::vector<int> random_levels(std::mt19937& rng, int n, int depth) {
  std::vector<int> levels{0};
  for (int i = 1; i < n; ++i) {
    int prev = levels.back();
    int choice = int(rng() % 3);
    int l = choice == 0 ? std::min(prev + 1, depth - 1) : choice == 1 ? prev : int(rng() % (prev + 1));
    levels.push_back(l);
  }
  return levels;
}

std::vector<int> random_signs(std::mt19937& rng, int n) {
  std::vector<int> s(size_t(n), 1);
  for (int& x : s) {
    int r = int(rng() % 10);
    x = r < 2 ? -1 : r < 3 ? 999 : 1;
  }
  return s;
}

TEST(Consolidation, RandomHierarchiesAgreeWithTheBruteForceRollUpInBothModes) {
  std::mt19937 rng(20240917);
  SwapEntryCounts swaps_before = engine_swap_entry_counts();
  int mixed_fallbacks = 0, mixed_optimised = 0;
  for (int round = 0; round < 400; ++round) {
    Spec s;
    s.missing_value = kMissing;
    bool with_elims = round % 3 == 1;
    bool with_mapping = round % 3 == 2;
    bool balance = round % 4 == 3 && !with_elims && !with_mapping;
    int n_org = 4 + int(rng() % 5);
    DimensionSpec org{"ORG", 'O', random_levels(rng, n_org, 3), random_signs(rng, n_org)};
    DimensionSpec account{"ACCOUNT", 'A', {}, {}};
    int n_acc = 3 + int(rng() % 5);
    bool mixed = balance && round % 8 == 7;
    bool shallow_period = balance && rng() % 2 == 0;
    if (mixed) {
      // Flow, open and close accounts mixed under one another.
      account.levels = random_levels(rng, n_acc, 4);
      for (int i = 0; i < n_acc; ++i) account.account_types.push_back(std::vector<int>{1, 11, 19}[rng() % 3]);
    } else if (balance) {
      // Three account subtrees of one type each: flow, open, close.
      account.levels.clear();
      for (int t = 0; t < 3; ++t) {
        account.levels.push_back(0);
        account.account_types.push_back(t == 0 ? 1 : t == 1 ? 11 : 19);
        for (int i = 0; i < 2; ++i) {
          account.levels.push_back(1);
          account.account_types.push_back(t == 0 ? 1 : t == 1 ? 11 : 19);
        }
      }
      n_acc = int(account.levels.size());
    } else {
      account.levels = random_levels(rng, n_acc, 3);
    }
    account.signs = random_signs(rng, n_acc);
    for (int i = 0; i < n_acc; ++i) s.display_signs += rng() % 4 == 0 ? '-' : ' ';
    s.dims = {account, org};
    s.account_position = 0;
    s.organization_position = 1;
    if (balance) {
      if (shallow_period)
        s.dims.push_back(DimensionSpec{"PERIOD", 'P', {0, 1, 1, 1}, random_signs(rng, 4)});
      else
        s.dims.push_back(DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2, 2}, random_signs(rng, 8)});
      s.balance = true;
    }
    if (with_elims || with_mapping) {
      DimensionSpec partner{"PARTNER", 'T', std::vector<int>(size_t(n_org) + 1, 0)};
      DimensionSpec journal{"JOURNAL", 'J', std::vector<int>(5, 0)};
      s.dims.push_back(partner);
      s.dims.push_back(journal);
      s.partner_position = 2;
      s.journal_position = 3;
      s.eliminate = true;
      s.elim = 1;
      s.dupd = 2;
      s.dupe = 3;
      s.base = 4;
      if (with_mapping) {
        // Map one deeper member onto another member that is not its ancestor.
        std::vector<int> map(size_t(n_org), 0x7fff);
        auto tree = consolidation_test::tree_of(s.dims[1]);
        for (int tries = 0; tries < 10; ++tries) {
          int from = 1 + int(rng() % (n_org - 1)), to = int(rng() % n_org);
          if (from == to || consolidation_test::lca(tree, from, to) == to || tree.parent[size_t(to)] == -1)
            continue;
          map[size_t(from)] = to;
          break;
        }
        s.dims[1].map_to = map;
        s.eliminate = round % 2 == 0;
      }
    }
    // Remap sources so that optimization mode reorders when it may.
    s.dims[0].remap_source = 0;
    s.dims[0].remap_array.resize(size_t(n_acc));
    for (int i = 0; i < n_acc; ++i) s.dims[0].remap_array[size_t(i)] = i;
    s.dims[1].remap_source = 1;
    for (int i = 0; i < n_org * 3; ++i) s.dims[1].remap_array.push_back(i % n_org);

    Cells input;
    int n_cells = 1 + int(rng() % 40);
    for (int i = 0; i < n_cells; ++i) {
      Key k;
      for (const auto& d : s.dims) {
        int n = int(d.levels.size());
        int m = int(rng() % uint32_t(n));
        if (d.type == 'J') m = rng() % 3 == 0 ? int(rng() % 4) : 0;
        k.push_back(m);
      }
      input[k] = double(int(rng() % 200) - 100);
    }
    bool mapped = consolidation_test::has_mapping(s.dims[1]);
    int64_t budget = round % 2 == 0 ? 30 + int(rng() % 50) : 0;
    std::string what = "round " + std::to_string(round);
    {
      Dimensions dims(s);
      CallOptions call;
      call.budget = budget;
      Outcome r = consolidate(s, dims, input, call);
      ASSERT_EQ(r.result, 0) << what;
      expect_same(consolidation_test::reference_consolidate(s, input, Mode::kPlain), r.cells, !mapped,
                  what + " plain");
    }
    {
      Dimensions dims(s);
      CallOptions call;
      call.budget = budget;
      call.options = kConsolidateIgnoreFruncon;
      MessageRecorder log;
      Outcome r = consolidate(s, dims, input, call);
      ASSERT_EQ(r.result, 0) << what;
      // An account structure that optimization mode cannot roll up as the default mode does switches
      // the call to the default mode.
      bool fell_back = log.dump().find("switched to non optimization mode") != std::string::npos;
      if (mixed) ++(fell_back ? mixed_fallbacks : mixed_optimised);
      Mode mode = fell_back ? Mode::kPlain : mapped ? Mode::kNotRekeyed : Mode::kRekeyed;
      expect_same(consolidation_test::reference_consolidate(s, input, mode), r.cells, !mapped,
                  what + " optimised");
    }
  }
  EXPECT_GT(mixed_fallbacks, 0);
  EXPECT_GT(mixed_optimised, 0) << "some mixed structures stay in optimization mode";
  // The tiny budgets made the passes swap, and every swap entry was discarded again.
  SwapEntryCounts swaps = engine_swap_entry_counts();
  EXPECT_GT(swaps.opened, swaps_before.opened);
  EXPECT_EQ(swaps.opened - swaps_before.opened, swaps.closed - swaps_before.closed);
}

}  // namespace

namespace {

// The same consolidation with one worker thread and with several gives bit-identical cells: values
// of many significant bits, so that sums taken in another order would differ in their last bits,
// over random hierarchies in both modes, with budgets small enough that the runs go to the catalog.
TEST(Consolidation, ThreadsGiveBitIdenticalCellsOnRandomHierarchies) {
  std::mt19937 rng(4711);
  std::uniform_real_distribution<double> real(-1000, 1000);
  engine_set_min_lane_cells(8);  // many lanes even for a few hundred cells
  int previous = engine_set_consolidation_threads(1);
  for (int round = 0; round < 40; ++round) {
    Spec s;
    s.missing_value = kMissing;
    int n_acc = 6 + int(rng() % 10), n_org = 6 + int(rng() % 20);
    DimensionSpec account{"ACCOUNT", 'A', random_levels(rng, n_acc, 4), random_signs(rng, n_acc)};
    DimensionSpec org{"ORG", 'O', random_levels(rng, n_org, 4), random_signs(rng, n_org)};
    DimensionSpec product{"PRODUCT", 'D', random_levels(rng, 12, 3), random_signs(rng, 12)};
    for (int i = 0; i < n_acc; ++i) account.account_types.push_back(std::vector<int>{1, 11, 19}[rng() % 3]);
    for (int i = 0; i < n_acc; ++i) s.display_signs += rng() % 4 == 0 ? '-' : ' ';
    s.dims = {account, org, product,
              DimensionSpec{"PERIOD", 'P', {0, 1, 2, 2, 1, 2, 2, 2}, random_signs(rng, 8)}};
    s.account_position = 0;
    s.organization_position = 1;
    s.balance = round % 2 == 0;
    for (size_t d = 0; d < 2; ++d) {
      s.dims[d].remap_source = int(d);
      for (int i = 0; i < int(s.dims[d].levels.size()); ++i) s.dims[d].remap_array.push_back(i);
    }
    Cells input;
    int n_cells = 200 + int(rng() % 600);
    for (int i = 0; i < n_cells; ++i) {
      Key k;
      for (const auto& d : s.dims) k.push_back(int(rng() % uint32_t(d.levels.size())));
      input[k] = real(rng);
    }
    for (uint32_t mode : kBothModes) {
      CallOptions call;
      call.options = mode;
      call.budget = round % 3 == 0 ? 0 : 40 + int(rng() % 200);
      Cells by_threads[2];
      for (int threads : {1, 4}) {
        engine_set_consolidation_threads(threads);
        Dimensions dims(s);
        Outcome r = consolidate(s, dims, input, call);
        ASSERT_EQ(r.result, 0) << "round " << round;
        by_threads[threads == 1 ? 0 : 1] = std::move(r.cells);
      }
      const Cells& one = by_threads[0];
      const Cells& many = by_threads[1];
      ASSERT_EQ(one.size(), many.size()) << "round " << round;
      for (auto a = one.begin(), b = many.begin(); a != one.end(); ++a, ++b) {
        ASSERT_EQ(a->first, b->first) << "round " << round;
        ASSERT_EQ(std::memcmp(&a->second, &b->second, sizeof(double)), 0)
            << "round " << round << ": " << a->second << " against " << b->second;
      }
    }
  }
  engine_set_consolidation_threads(previous);
  engine_set_min_lane_cells(int64_t(1) << 16);
}

}  // namespace

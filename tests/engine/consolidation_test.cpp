// Consolidation: the worked elimination example with its audit rows, the edge cases of the roll-up,
// the input checks, and what keeps a consolidation from reordering its dimensions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "consolidation_calls.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/message_severity.h"
#include "voqhost/symbols.h"

namespace {

using namespace consolidation_test;

// ---------------------------------------------------------------------------------------------
// The worked example: organizations G(0), A(1, under G), X(2, under A), B(3, under G), M(4, under B,
// mapped onto X), T(5, under B); a cell (X, T, OWN) = 100 with eliminations on.

constexpr int OWN = 0, ELIM = 1, DUPD = 2, DUPE = 3, BASE = 4, JOUR = 5;
constexpr int G = 0, A = 1, X = 2, B = 3, M = 4, T = 5;

// An audit data set requested by name, and the call options that write the audit into it.
struct AuditRequest {
  explicit AuditRequest(const char* text) : name(text) {
    audit.requested_name = name.data();
    audit.requested_name_length = int32_t(name.size());
    call.audit = &audit;
  }
  AuditRequest(const AuditRequest&) = delete;
  AuditRequest& operator=(const AuditRequest&) = delete;
  std::string name;
  OutputDataSet audit;
  CallOptions call;
};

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
  // The audit rows as text: "ORG PARTNER JOURNAL CPARENT DATA_SRC VALUE", then with `booked` the
  // partner booked and the amount booked: "... CPARTNER BOOKED".
  std::vector<std::string> rows(const char* name, bool booked = false) {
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
      if (booked) {
        char partner[64] = {};
        double amount = 0;
        yvget1c(ds, 8, 32, partner);
        yvget1f(ds, 9, &amount);
        line += " " + std::string(partner) + " " + std::to_string(int(amount));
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
  AuditRequest request("AUDLIB.ELIMS");
  OutputDataSet& audit = request.audit;
  CallOptions& call = request.call;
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
  // Each row also says where the entry was booked and with which sign: the entries of one source
  // cell add up to what the consolidation booked beyond the cell itself.
  const std::vector<std::string> booked = {
      "X T ELIM G OWN 100 T -100", "X T ELIM B OWN 100 T -100", "X T DUPE G OWN 100 T 100",
      "X T OWN M OWN 100 T 100",   "X T DUPD G OWN 100 T -100",
  };
  EXPECT_EQ(rows("AUDLIB.ELIMS", true), booked);
}

TEST_F(AuditLibrary, AuditWithoutEntriesIsOpenedAndClosedEmpty) {
  Spec s = worked_setup();
  s.dims[0].map_to.clear();
  Dimensions dims(s);
  AuditRequest request("AUDLIB.NONE");
  MessageRecorder log;
  Outcome r = consolidate(s, dims, {{{X, X, OWN, 0}, 5.0}}, request.call);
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
  AuditRequest request("NOSUCHLB.AUDIT");
  MessageRecorder log;
  Outcome r = consolidate(s, dims, {{{X, T, OWN, 0}, 100.0}}, request.call);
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
  MessageRecorder log;
  Outcome r = consolidate(s, dims, {{{1, JOUR}, 5.0}});
  ASSERT_EQ(r.result, 0);
  EXPECT_EQ(r.cells, (Cells{{{1, JOUR}, 5.0}, {{0, JOUR}, 5.0}}));
  // The reclassification asked for is not done: an error, not a note.
  const HostMessage* m = log.find(voq::msg583::kReclassificationWithoutDimensions);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_EQ(host_severity_of(*m), MessageSeverity::kError);
}

// ---------------------------------------------------------------------------------------------
// Roll-up edge cases (non-optimization mode)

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

// A '-' account is stored negated and its parent gets v times the member's SIGN code, whatever the
// mode and its options (Costs, SIGN -1, marked '-' under NET).
TEST(Consolidation, MinusMarkedAccountIsStoredNegatedInEveryModeAndOption) {
  Spec s = two_dimensions({0, 1, 1}, {1, 1, -1});
  s.display_signs = "  -";
  // Sales 200 and Costs 80 at A, Costs 50 at B: NET/A 120, NET/B -50, NET/GRP 70.
  Cells input{{{1, 1}, 200}, {{2, 1}, 80}, {{2, 2}, 50}};
  const Cells expected{{{1, 1}, 200}, {{2, 1}, -80}, {{2, 2}, -50},  {{0, 1}, 120},
                       {{0, 2}, -50}, {{1, 0}, 200}, {{2, 0}, -130}, {{0, 0}, 70}};
  for (uint32_t options :
       {uint32_t{kConsolidateNonOptimised | kConsolidateNoReorder}, uint32_t{kConsolidateIgnoreFruncon},
        uint32_t{kConsolidateIgnoreFruncon | kConsolidateNoReorder}}) {
    Dimensions dims(s);
    CallOptions call;
    call.options = options;
    Outcome r = consolidate(s, dims, input, call);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(r.cells, expected) << "options " << options;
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

// A cell that the level passes sum to the missing marker is a total like any other: it is kept, with
// its share of the periods above it, and counted as stored on the marker. The periods come out the
// same whether or not the marker is a number a sum may reach.
TEST(Consolidation, ALevelSumOnTheMissingMarkerKeepsItsPeriods) {
  Spec s = balance_setup();
  s.dims[1] = DimensionSpec{"ORG", 'O', {0, 1, 1}};  // a group of two companies
  // Flow account 0: months 1 and 2 (members 2 and 3) of Q1 (1) of the year (0).
  const Cells input{{{0, 1, 2}, 2.0}, {{0, 2, 2}, 3.0}, {{0, 1, 3}, 1.0}};
  const Cells expected{{{0, 1, 2}, 2}, {{0, 1, 3}, 1}, {{0, 1, 1}, 3}, {{0, 1, 0}, 3},
                       {{0, 2, 2}, 3}, {{0, 2, 1}, 3}, {{0, 2, 0}, 3}, {{0, 0, 2}, 5},
                       {{0, 0, 3}, 1}, {{0, 0, 1}, 6}, {{0, 0, 0}, 6}};
  for (double marker : {5.0, kMissing}) {
    s.missing_value = marker;
    for (int threads : {1, 4}) {
      const int previous = engine_set_consolidation_threads(threads);
      Dimensions dims(s);
      CallOptions call;
      call.options = kConsolidateNonOptimised | kConsolidateNoReorder;
      Outcome r = consolidate(s, dims, input, call);
      engine_set_consolidation_threads(previous);
      ASSERT_EQ(r.result, 0);
      EXPECT_EQ(r.cells, expected) << "marker " << marker << ", threads " << threads;
      EXPECT_EQ(r.marker_cells, marker == 5.0 ? 1 : 0) << "marker " << marker;
    }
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
  s.dims[1].ids = {"G", "A", "X", "B", "M", "T", "P6", "P7", "P8"};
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
  // The partner is named as the user knows it, by its ID, in a warning: the build is done, and the
  // postings with a partner that is no organisation (an external one) are not eliminated.
  const HostMessage* m = log.find(voq::msg583::kPartnerWithoutOrganization);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_EQ(m->inserts.at(0), "P8");
  EXPECT_EQ(host_severity_of(*m), MessageSeverity::kWarning);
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

  AuditRequest request("WORK.AUDIT");
  OutputDataSet& audit = request.audit;
  ConsolidationAudit failing;
  failing.open(&audit, -6);  // no variable list of -1 variables (the dimensions and five more)
  EXPECT_FALSE(failing.active());
  EXPECT_EQ(audit.handle, nullptr);
  const HostMessage* m = log.find(voq::msg583::kAuditDropped);
  ASSERT_NE(m, nullptr) << log.dump();
  EXPECT_EQ(m->inserts, (std::vector<std::string>{"WORK", "AUDIT"}));
  EXPECT_FALSE(log.has(voq::msg583::kAuditOpen));
  failing.close();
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

}  // namespace

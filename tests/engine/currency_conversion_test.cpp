// Currency conversion: the rounding and triangulation arithmetic, and whole conversions of tries
// (direct rates, the three triangulation paths, rounding modes, bad rates, kept currencies, "LOC",
// diagnostics, and a tiny node budget shared by source and result).
#include "voqtrie/currency_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "engine_test_support.h"
#include "stored_view.h"
#include "voqhost/lists.h"

namespace {

using engine_test::Handle;
using engine_test::Key;

// --- Arithmetic ---

TEST(CurrencyArithmetic, RoundingModes) {
  struct Case {
    double x;
    int32_t mode;
    double unit;
    double expected;
  };
  // The first two rows go to the nearest multiple of the unit: 10.02 / 0.05 = 200.4 gives 200
  // steps, 10.03 / 0.05 = 200.6 gives 201. Floor and ceiling yield whole numbers here, mode 0
  // leaves 1.26 alone despite its unit, and a unit of 0 leaves 7.3 alone. For negatives, -2.26 /
  // 0.5 = -4.52 becomes -5 steps, so -2.5.
  static const Case kCases[] = {
      {10.02, kRoundHalfUp, 0.05, 10.00},
      {10.03, kRoundHalfUp, 0.05, 10.05},
      {-1.5, kRoundFloor, 0, -2.0},
      {1.2, kRoundCeiling, 0, 2.0},
      {1.26, 0, 0.05, 1.26},
      {7.3, kRoundHalfUp, 0, 7.3},
      {-2.26, kRoundHalfUp, 0.5, -2.5},
  };
  for (const Case& c : kCases)
    EXPECT_NEAR(round_by_mode(c.x, c.mode, c.unit), c.expected, 1e-12) << c.x << " mode " << c.mode;
}

TEST(CurrencyArithmetic, IntermediateUnitAndDigits) {
  // Six and nine decimals give the matching power of ten, while 2 and 10 both fall back to three
  // decimals, 0.001.
  EXPECT_DOUBLE_EQ(intermediate_unit(2), 0.001);
  EXPECT_DOUBLE_EQ(intermediate_unit(10), 0.001);
  EXPECT_DOUBLE_EQ(intermediate_unit(6), 0.000001);
  EXPECT_DOUBLE_EQ(intermediate_unit(9), 1e-9);
  // The digits are the decimals needed to print the unit, so 0.05 needs two and 1.0 none. A zero
  // or negative unit has no digits of its own, and the second argument comes back instead.
  EXPECT_EQ(unit_digits(0.01, 2), 2);
  EXPECT_EQ(unit_digits(0.05, 2), 2);
  EXPECT_EQ(unit_digits(1.0, 2), 0);
  EXPECT_EQ(unit_digits(0.0, 1), 1);
  EXPECT_EQ(unit_digits(-1.0, 2), 2);
  EXPECT_EQ(unit_digits(1e-10, 2), 10);
  EXPECT_DOUBLE_EQ(round_to_unit(3.3, 0), 3.3);  // no unit: no rounding, no division by zero
}

TEST(CurrencyArithmetic, DiagnosticPrecisionBelowOneBillionth) {
  CurrencyEntry target{};
  std::memcpy(target.head, "CHF", 3);
  // This unit decides the ten decimals of the final amount, even though 0.01 is passed as the last
  // argument below.
  target.rounding_unit = 1e-10;
  ConversionCell cell;
  cell.value = 5;
  // Members count from 0 but are printed from 1, so member 2 appears as #3.
  cell.currency = 2;
  ConvertedAmount c;
  c.path = ConversionPath::kEuroToEuro;
  c.amount = 1.0 / 3;
  TriangulationSettings s;
  std::vector<std::string> lines = conversion_diagnostics(cell, target, c, s, 0.01);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "EURO to EURO conversion: Incoming currency (#3) value: 5.0000");
  EXPECT_EQ(lines[4], "Final currency converted value:    0.3333333333");
  EXPECT_EQ(lines[5], "Target name: CHF.");
}

// --- Whole conversions ---

// Currency members of the input: 0 EUR, 1 DEM and 2 FRF inside the euro, 3 USD and 4 GBP outside.
constexpr int32_t kEur = 0, kDem = 1, kFrf = 2, kUsd = 3, kGbp = 4;
// Key: organization, currency, period. Rate index = period × 10 + currency.
constexpr int32_t kOrg = 0, kCur = 1, kPer = 2;

// The request holds raw pointers into these vectors, so a Rates object must outlive each
// conversion that uses it. A copy would still point at the vectors of the original, and growing a
// vector could leave its pointer dangling.
struct Rates {
  std::vector<double> usd = std::vector<double>(100, 1.5);
  std::vector<double> dem = std::vector<double>(100, 1.5);
  std::vector<double> frf = std::vector<double>(100, 2.0);
  std::vector<double> non_euro_to_euro = std::vector<double>(100, 0.9);
  // One rate per currency member, in units per euro; the -1.0 entries belong to USD and GBP, which
  // are outside the euro.
  std::vector<double> euro_rates = {1.0, 1.95583, 6.55957, -1.0, -1.0};
  std::vector<double> usd_from_euro = std::vector<double>(10, 1.2);
  std::vector<double*> euro_to_target;
  // Each organization maps to group 0, so the group stride of 100 adds nothing and indexes stay
  // within the 100 slots of a rate array.
  std::vector<int32_t> group_map = {0, 0, 0};
  std::string keep = "   ";
  // The values are positions in table, not currency members: USD is entry 0 but member 3.
  std::vector<int32_t> local = {0, -1, 1};  // organization 0 keeps its books in USD, 2 in DEM
  std::vector<CurrencyEntry> table;
  CurrencyConversion request;

  Rates() {
    dem[0] = 1.95583;
    frf[0] = 6.55957;
    usd[kEur] = 1.1;  // euro to USD at base 0 (period 0)
    table.push_back(entry("USD", kUsd, 1, 0, usd.data(), 0.01));
    table.push_back(entry("DEM", kDem, 1, 1, dem.data(), 0.01));
    table.push_back(entry("FRF", kFrf, 1, 1, frf.data(), 0.01));
    // LOC has neither a currency member nor rates of its own; what it receives depends on the
    // organization's entry in local.
    table.push_back(entry("LOC", -1, 0, 0, nullptr, 0.01));
    // Only USD needs an array here, being the one target outside the euro. It is used when
    // euro_member is -1.
    euro_to_target = {usd_from_euro.data(), nullptr, nullptr, nullptr};
    // Taken after the last push_back, since growing the vector could move the entries.
    request.first = table.data();
    request.end = table.data() + table.size();
    // With group 0 and a second stride of 0, only the period and the currency count: USD in period
    // 1 reads slot 1 × 10 + 3 = 13.
    request.stride_group = 100;
    request.stride_2 = 0;
    request.stride_3 = 10;
    request.group_map = group_map.data();
    request.organization_position = kOrg;
    request.rate_position_2 = kOrg;
    request.rate_position_3 = kPer;
    request.currency_position = kCur;
    request.local_currency_position = kOrg;
    request.missing_value = host_missing_value();
    request.rounding_unit = 0.01;
    request.non_euro_to_euro = non_euro_to_euro.data();
    request.euro_rates = euro_rates.data();
    request.euro_to_target = euro_to_target.data();
    request.euro_member = kEur;
    request.keep_currency = keep.data();
    request.local_currency_entries = local.data();
  }

  static CurrencyEntry entry(const char* name, int32_t member, uint8_t own, uint8_t euro, double* r,
                             double unit) {
    CurrencyEntry e{};
    std::memset(e.head, ' ', sizeof e.head);
    std::memcpy(e.head, name, 3);
    // A value no conversion would assign, so a test can tell that the entry was really numbered.
    e.entry_number = -7;
    e.currency_member = member;
    e.own_currency = own;
    e.euro = euro;
    e.rates = r;
    e.rounding_unit = unit;
    return e;
  }
};

// Interface function 11 with its 28 words in the order of the interface table, each taken from the
// request field of that name.
int convert_through_interface(tcb* source, tcb** out, const CurrencyConversion& r) {
  // The arguments are positional and many neighbours share a type, so two swapped words would
  // still compile.
  return engine_convert_currency(
      source, out, r.first, r.end, r.stride_group, r.stride_2, r.stride_3, r.group_map,
      r.organization_position, r.rate_position_2, r.rate_position_3, r.currency_position,
      r.local_currency_position, r.missing_value, r.rounding_mode, r.rounding_unit, r.triangulation,
      r.intermediate_decimals, r.non_euro_to_euro, r.euro_rates, r.euro_to_target, r.euro_member,
      r.group_not_converted, r.diagnostic_limit, r.keep_currency, r.local_currency_entries);
}

// Runs a conversion of cells (inserted in order) and gives every cell of the result.
struct Converted {
  int result = 0;
  // The middle key member is the position of the target entry, not the source currency as in the
  // cells passed in.
  std::map<Key, double> cells;
  // The value of cell (organization, entry, period); NaN when absent.
  double at(int32_t org, int32_t entry, int32_t period) const {
    auto it = cells.find(Key{org, entry, period});
    // NaN equals nothing, itself included, so a comparison with an absent cell fails instead of
    // matching by chance.
    return it == cells.end() ? std::nan("") : it->second;
  }
  bool has(int32_t org, int32_t entry, int32_t period) const {
    return cells.count(Key{org, entry, period}) != 0;
  }
};

Converted convert(const std::vector<std::pair<Key, double>>& cells, const CurrencyConversion& request,
                  int64_t budget = 0) {
  Handle h(3, 1, 0, 1);
  // Set before the first insertion, so the limit already applies while the source is being built.
  if (budget > 0) h->pool->node_budget = budget;
  for (const auto& [k, v] : cells) h.insert(k, v);
  tcb* out = nullptr;
  Converted c;
  c.result = convert_through_interface(h.get(), &out, request);
  // The conversion consumes an ordinary in-memory source, leaving no root behind, so expected
  // values must come from the cells passed in.
  EXPECT_EQ(trie_root(h.get()), nullptr) << "the source is spent";
  if (out == nullptr) return c;
  // Read the result back by merging it into a fresh trie walk: look up every key it can hold.
  TrieItem* probe = pool_new_item(out);
  // Only organizations 0 to 2, the entries of the table and periods 0 to 9 are looked up, so test
  // cells have to stay in these ranges to be seen.
  for (int32_t org = 0; org < 3; ++org)
    for (int32_t e = 0; e < int32_t(request.end - request.first); ++e)
      for (int32_t per = 0; per < 10; ++per) {
        Key k = {org, e, per};
        std::memcpy(probe->key, k.data(), 12);
        TrieItem* ref = probe;
        if (TrieItem* found = engine_find_item(out, &ref)) c.cells[k] = found->values[0];
      }
  pool_free(out, probe);
  // The result is closed before h goes out of scope, because Handle frees the shared pool only
  // once its reference count is zero. The guard catches a jump raised while closing.
  host_guarded(out->error_jump, [&] { engine_close_down(out, 0); });
  ymfree(out);
  return c;
}

TEST(CurrencyConversion, DirectRatesOwnCurrencyAndLocal) {
  Rates r;
  Converted c = convert({{{0, kUsd, 1}, 100.0}}, r.request);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.cells, (std::map<Key, double>{
                         {{0, 0, 1}, 100.0},  // USD: own currency, unconverted
                         {{0, 1, 1}, 150.0},  // DEM at 1.5
                         {{0, 2, 1}, 200.0},  // FRF at 2.0
                         {{0, 3, 1}, 100.0},  // LOC: organization 0's local currency is USD
                     }));
  // The conversion numbers the entries by position, replacing the -7 set by entry().
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.table[size_t(i)].entry_number, i);
}

TEST(CurrencyConversion, RoundingModesOfDirectConversion) {
  struct Case {
    double value;
    int32_t mode;
    double unit;
    double expected;  // into DEM at rate 1.0
  };
  // The unit matters only to half-up: floor takes -1.5 to -2 and ceiling takes 1.2 to 2 although
  // the unit is 0.01.
  static const Case kCases[] = {
      {10.02, kRoundHalfUp, 0.05, 10.00},
      {10.03, kRoundHalfUp, 0.05, 10.05},
      {-1.5, kRoundFloor, 0.01, -2.0},
      {1.2, kRoundCeiling, 0.01, 2.0},
  };
  for (const Case& k : kCases) {
    Rates r;
    // A rate of 1.0 in slot 13 leaves the amount unchanged, so the result shows the rounding
    // alone.
    r.dem[10 + kUsd] = 1.0;
    r.request.rounding_mode = k.mode;
    r.request.rounding_unit = k.unit;
    Converted c = convert({{{1, kUsd, 1}, k.value}}, r.request);
    EXPECT_NEAR(c.at(1, 1, 1), k.expected, 1e-9) << k.value << " mode " << k.mode;
  }
}

TEST(CurrencyConversion, TriangulationPaths) {
  struct Case {
    const char* path;
    int32_t currency;
    double value;
    int32_t euro_member;  // -1: euro-to-target rates come from the per-entry arrays
    int32_t entry;
    double expected;
  };
  // In the first row 1000 / 1.95583 rounds to 511.292, and 511.292 × 6.55957 = 3353.8557 rounds to
  // 3353.86. The last row uses neither euro leg: GBP goes straight to USD at 1.5.
  static const Case kCases[] = {
      {"euro to euro", kDem, 1000, kEur, 2, 3353.86},     // R(R(1000 / 1.95583, 0.001) × 6.55957, 0.01)
      {"euro to non-euro", kDem, 1000, kEur, 0, 562.42},  // R(511.292 × usd[0 + EUR] = 1.1, 0.01)
      {"euro to non-euro, per-entry", kDem, 1000, -1, 0, 613.55},  // 511.292 × 1.2
      {"non-euro to euro", kUsd, 100, kEur, 1, 176.02},            // R(R(100 × 0.9, 0.01) × 1.95583, 0.01)
      {"non-euro to non-euro is direct", kGbp, 100, kEur, 0, 150.0},
  };
  for (const Case& k : kCases) {
    Rates r;
    r.request.triangulation = 1;
    r.request.intermediate_decimals = 3;
    r.request.euro_member = k.euro_member;
    // Period 0 makes the euro slot 0 × 10 + 0 = 0, the one the constructor fills with real euro
    // rates.
    Converted c = convert({{{1, k.currency, 0}, k.value}}, r.request);
    EXPECT_EQ(c.result, 0) << k.path;
    EXPECT_NEAR(c.at(1, k.entry, 0), k.expected, 1e-9) << k.path;
  }
}

TEST(CurrencyConversion, BadRateIsMarkedAndStopsTheChain) {
  Rates r;
  // Slot 13 is read for USD in period 1. Period 2 reads slot 23, which still holds a good 1.5, so
  // its missing cells can only come from the chain being stopped.
  r.dem[10 + kUsd] = 0.0;
  Converted c = convert({{{0, kUsd, 1}, 100.0}, {{0, kUsd, 2}, 50.0}, {{2, kUsd, 1}, 7.0}}, r.request);
  EXPECT_EQ(c.result, kConversionBadRate);
  // The marker is written into the caller's own rate array, so it outlasts the call.
  EXPECT_EQ(r.dem[10 + kUsd], -1.0);
  EXPECT_EQ(c.has(0, 1, 1), false);  // no DEM amount for the bad rate
  EXPECT_EQ(c.at(0, 0, 1), 100.0);   // the cell's other targets are still converted
  EXPECT_EQ(c.at(0, 2, 1), 200.0);
  for (int32_t e = 0; e < 4; ++e) EXPECT_EQ(c.has(0, e, 2), false) << "rest of the chain";
  // Organization 2 reads the same slot 13 and finds the marker. It loses its DEM amount, but its
  // USD amount still comes through.
  EXPECT_EQ(c.has(2, 1, 1), false) << "a later call sees -1.0 too";
  EXPECT_EQ(c.at(2, 0, 1), 7.0) << "other chains go on";
}

TEST(CurrencyConversion, KeptCurrenciesAndLocalWithoutCurrency) {
  Rates r;
  // With this flag set, only amounts already in a target's currency pass: USD stays 30 and DEM
  // stays 60, with no cross conversion. GBP has no entry of its own, so its 40 appears nowhere.
  r.keep[1] = 'X';
  Converted c = convert({{{1, kUsd, 4}, 30.0}, {{1, kGbp, 4}, 40.0}, {{1, kDem, 5}, 60.0}}, r.request);
  EXPECT_EQ(c.result, kConversionNoOwnCurrency);
  EXPECT_EQ(c.cells, (std::map<Key, double>{{{1, 0, 4}, 30.0}, {{1, 1, 5}, 60.0}}));

  Rates loc;  // organization 1 has no local currency: no LOC cell
  Converted d = convert({{{1, kUsd, 3}, 10.0}}, loc.request);
  EXPECT_FALSE(d.has(1, 3, 3));
  // The three cells are USD 10, DEM 15 and FRF 20.
  EXPECT_EQ(d.cells.size(), 3u);
}

TEST(CurrencyConversion, EmptySourceGivesNoResult) {
  Rates r;
  Handle h(3);
  // Starts as a non-null pointer that is never followed, so the null below must have been written
  // by the call.
  tcb* out = reinterpret_cast<tcb*>(&r);
  EXPECT_EQ(convert_through_interface(h.get(), &out, r.request), 0);
  EXPECT_EQ(out, nullptr);
}

TEST(CurrencyConversion, AFailedAllocationEndsTheCallWithMinusOne) {
  // The result handle cannot be made: the jump ends the call with -1 and no result handle.
  Rates r;
  for (int after : {1, 2, 3}) {
    Handle h(3);
    // The source is filled before the failure is armed, so only allocations made from the
    // conversion onwards can fail.
    h.insert({1, kUsd, 3}, 10.0);
    tcb* out = nullptr;
    host_fail_allocation_after(after);
    int rc = convert_through_interface(h.get(), &out, r.request);
    // Switched off at once, so that the cleanup and the next round allocate normally.
    host_fail_allocation_after(0);
    EXPECT_EQ(rc, -1) << after;
    // If a handle is present despite the -1, it is closed here, while h and the pool are still
    // alive.
    if (out != nullptr) {
      host_guarded(out->error_jump, [&] { engine_close_down(out, 0); });
      ymfree(out);
    }
  }
}

TEST(CurrencyConversion, DiagnosticsRespectTheLimit) {
  Rates r;
  r.request.triangulation = kTriangulateWithDiagnostics;
  r.request.diagnostic_limit = 1;
  MessageRecorder log;
  // Two chains (organizations 1 and 2), each with two euro cells: only the first chain prints.
  convert({{{1, kDem, 0}, 1000}, {{1, kDem, 1}, 10}, {{2, kFrf, 0}, 10}, {{2, kFrf, 1}, 20}}, r.request);
  std::vector<std::string> lines;
  for (const HostMessage& m : log.messages())
    if (m.kind == HostMessage::Kind::kText) lines.push_back(m.text);
  // Organization 1: two cells × (FRF euro-to-euro, USD euro-to-non-euro) = 4 conversions of 6 lines.
  ASSERT_EQ(lines.size(), 24u) << log.dump();
  EXPECT_EQ(lines[0], "EURO to NON-EURO conversion: Incoming currency (#2) value: 1000.0000");
  EXPECT_EQ(lines[2], "Intermediate converted value (euro):         511.292");
  EXPECT_EQ(lines[4], "Final currency converted value:          562.42");
  EXPECT_EQ(lines[6], "EURO to EURO conversion: Incoming currency (#2) value: 1000.0000");
  EXPECT_EQ(lines[11], "Target name: FRF.");
}

TEST(CurrencyConversion, TinyBudgetSharedBySourceAndResult) {
  Rates r;
  std::mt19937 rng(7);
  std::vector<std::pair<Key, double>> cells;
  std::map<Key, double> expected;
  for (int i = 0; i < 400; ++i) {
    Key k = {int32_t(rng() % 3), int32_t(kUsd + rng() % 2), int32_t(rng() % 10)};
    // Only 3 × 2 × 10 = 60 keys exist, so many of the 400 draws repeat. Skipping them keeps
    // expected from counting a cell twice.
    if (std::any_of(cells.begin(), cells.end(), [&](const auto& c) { return c.first == k; })) continue;
    double v = double(rng() % 1000);
    cells.push_back({k, v});
    // GBP is converted directly into every entry; USD has its own entry.
    bool usd = k[1] == kUsd;
    // Sums are needed because USD and GBP of the same organization and period meet in one result
    // cell: USD 10 and GBP 20 give 10 + 30 = 40.
    expected[{k[0], 0, k[2]}] += usd ? v : v * 1.5;
    expected[{k[0], 1, k[2]}] += v * 1.5;
    expected[{k[0], 2, k[2]}] += v * 2.0;
    if (r.local[size_t(k[0])] == 0) expected[{k[0], 3, k[2]}] += usd ? v : v * 1.5;
    if (r.local[size_t(k[0])] == 1) expected[{k[0], 3, k[2]}] += v * 1.5;
  }
  SwapEntryCounts before = engine_swap_entry_counts();
  Converted c = convert(cells, r.request, 30);
  SwapEntryCounts after = engine_swap_entry_counts();
  EXPECT_GT(after.opened, before.opened) << "the tries were swapped";
  // Both tries are closed once convert has returned, so the two differences must match by now.
  EXPECT_EQ(after.opened - before.opened, after.closed - before.closed) << "every swap entry was discarded";
  EXPECT_EQ(c.result, 0);
  ASSERT_EQ(c.cells.size(), expected.size());
  for (const auto& [k, v] : expected)
    EXPECT_DOUBLE_EQ(c.cells.at(k), v) << k[0] << "," << k[1] << "," << k[2];
}

}  // namespace

namespace {

TEST(CurrencyConversion, StoredSourceKeepsItsLookups) {
  Rates r;
  Handle h(3, 1, 0, 1);
  std::map<Key, double> cells;
  for (int32_t org = 0; org < 3; ++org)
    for (int32_t per = 0; per < 10; ++per) {
      // Odd periods hold USD and even ones GBP, so both the own-currency and the converted case
      // occur in each organization.
      Key k = {org, per % 2 ? kUsd : kGbp, per};
      cells[k] = org * 10 + per;
      h.insert(k, org * 10 + per);
    }
  // Unlike the source in convert, one viewed as stored must survive the conversion, which the
  // lookups below confirm cell by cell.
  engine_test::make_stored_view(h.get());
  tcb* out = nullptr;
  EXPECT_EQ(convert_through_interface(h.get(), &out, r.request), 0);
  ASSERT_NE(out, nullptr);
  for (const auto& [k, v] : cells) {
    TrieItem* item = h.find(k);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->values[0], v);
  }
  host_guarded(out->error_jump, [&] { engine_close_down(out, 0); });
  ymfree(out);
  // The view is ended while h still exists, before its destructor closes the trie.
  engine_test::end_stored_view(h.get());
}

}  // namespace

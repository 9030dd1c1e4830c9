// The derived statistics: which statistics a variable offers, the derivation of every statistic of
// a cell from the base statistics a summary stores, and the choice of the percent base.
//
// The main check summarises the raw observations of reference/statistics_rows.csv into stored
// cells the way the summary writer accumulates them, derives all 21 statistics, and compares them
// with reference/statistics_reference.csv, which reference/make_statistics_reference.py computed
// from the same observations with two-pass sums and SciPy.
#include "cube/statistics/derived_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace voq::cube {
namespace {

constexpr double M = kStatisticMissingValue;
constexpr uint32_t kEverything = (1u << kStatisticCount) - 1;

std::vector<std::vector<std::string>> read_csv(const std::string& name) {
  std::ifstream in(std::string(VOQ_TEST_SOURCE_DIR "/tests/cube/reference/") + name);
  EXPECT_TRUE(in.good()) << name << " not found";
  std::vector<std::vector<std::string>> lines;
  bool header = true;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    if (std::exchange(header, false)) continue;
    std::vector<std::string> fields;
    std::istringstream stream(text);
    for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
    if (text.back() == ',') fields.emplace_back();
    lines.push_back(fields);
  }
  return lines;
}

// The analysis variables of the reference: all summarise X, some weighted by W.
struct ReferenceVariable {
  const char* name;
  StatisticVariable variable;
};
constexpr ReferenceVariable kReferenceVariables[] = {
    {"XALL", {0xFB, false}},
    {"XW", {0xFF, true}},
    {"XNS", {0x0A, false}},
    {"XWNOSW", {0xFB, true}},
};
constexpr size_t kVariableCount = std::size(kReferenceVariables);

struct Observation {
  std::optional<double> x, w;
};

// Adds one observation to a variable's eight base statistics as the summary writer does: without
// a usable value or a positive weight only NMISS counts; SUM and USS are weighted, MIN, MAX and
// UWSUM are not; an accumulator without data holds the missing mark.
void accumulate(BaseStatistics& s, const Observation& o, bool weighted) {
  const double w = weighted ? o.w.value_or(0) : 1;
  if (!o.x || w <= 0) {
    s.value[kStatNmiss] += 1;
    return;
  }
  const double x = *o.x;
  auto add = [](double& target, double v) { target = target == M ? v : target + v; };
  s.value[kStatN] += 1;
  s.value[kStatSumwgt] += w;
  add(s.value[kStatSum], w * x);
  if (s.value[kStatMin] == M || x < s.value[kStatMin]) s.value[kStatMin] = x;
  if (s.value[kStatMax] == M || x > s.value[kStatMax]) s.value[kStatMax] = x;
  add(s.value[kStatUss], w * x * x);
  add(s.value[kStatUwsum], x);
}

// A stored cell: every variable's kept base statistics in bit order.
std::vector<double> stored_cell(const std::vector<Observation>& observations) {
  std::vector<double> cell;
  for (const ReferenceVariable& v : kReferenceVariables) {
    BaseStatistics s = {{0, 0, 0, M, M, M, M, M}};
    for (const Observation& o : observations) accumulate(s, o, v.variable.weighted);
    for (int32_t i = 0; i < 8; ++i) {
      if (v.variable.base_mask & (1u << i)) cell.push_back(s.value[i]);
    }
  }
  return cell;
}

class ReferenceCells : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::pair<int, int>, std::vector<Observation>> cells;
    std::map<int, std::vector<Observation>> totals;
    for (const auto& row : read_csv("statistics_rows.csv")) {
      auto number = [](const std::string& s) {
        return s.empty() ? std::nullopt : std::optional(std::stod(s));
      };
      const Observation o{number(row[2]), number(row[3])};
      cells[{std::stoi(row[0]), std::stoi(row[1])}].push_back(o);
      totals[std::stoi(row[0])].push_back(o);
    }
    for (const auto& [key, observations] : cells) cells_[key] = stored_cell(observations);
    for (const auto& [a, observations] : totals) totals_[a] = stored_cell(observations);
    for (const auto& line : read_csv("statistics_reference.csv")) {
      ASSERT_EQ(line.size(), 3u + kStatisticCount);
      std::vector<double> values;
      for (size_t i = 3; i < line.size(); ++i) values.push_back(line[i] == "." ? M : std::stod(line[i]));
      reference_[{std::stoi(line[0]), std::stoi(line[1]), line[2]}] = values;
    }
    ASSERT_EQ(reference_.size(), cells_.size() * kVariableCount);
  }

  // Derives cell (a, b) with the given requested masks and checks what comes out against the
  // reference, statistic by statistic in output order.
  void check_cell(int a, int b, const uint32_t (&requested)[kVariableCount]) {
    StatisticVariable variables[kVariableCount];
    for (size_t i = 0; i < kVariableCount; ++i) variables[i] = kReferenceVariables[i].variable;
    std::vector<double> out(kStatisticCount * kVariableCount, -12345);
    const int32_t written =
        derive_statistics(variables, cells_.at({a, b}).data(), totals_.at(a).data(), requested, out.data());
    int32_t position = 0;
    for (size_t v = 0; v < kVariableCount; ++v) {
      const std::vector<double>& expected = reference_.at({a, b, kReferenceVariables[v].name});
      for (StatisticIndex index : kStatisticOutputOrder) {
        if (!(requested[v] & statistic_mask(index))) continue;
        ASSERT_LT(position, written);
        const double got = out[position++];
        const double want = expected[index];
        const std::string where = "cell (" + std::to_string(a) + "," + std::to_string(b) + ") " +
                                  kReferenceVariables[v].name + " " +
                                  std::string(kStatisticTable[index].name);
        if (want == M) {
          EXPECT_EQ(got, M) << where;
        } else {
          EXPECT_NEAR(got, want, 1e-10 * std::max(1.0, std::fabs(want))) << where;
        }
      }
    }
    EXPECT_EQ(written, position);
  }

  std::map<std::pair<int, int>, std::vector<double>> cells_;
  std::map<int, std::vector<double>> totals_;
  std::map<std::tuple<int, int, std::string>, std::vector<double>> reference_;
};

TEST_F(ReferenceCells, EveryStatisticMatchesTheRawObservations) {
  for (const auto& [key, cell] : cells_)
    check_cell(key.first, key.second, {kEverything, kEverything, kEverything, kEverything});
}

TEST_F(ReferenceCells, RequestedSubsetsComeOutInOrderWithTheSameValues) {
  const uint32_t requested[kVariableCount] = {
      0,  // adds nothing
      statistic_mask(kStatPrt) | statistic_mask(kStatNmiss) | statistic_mask(kStatUclm),
      statistic_mask(kStatPctn) | statistic_mask(kStatAvg) | 0xFFE00000u,  // bits past PCTN are ignored
      statistic_mask(kStatUwsum) | statistic_mask(kStatSum) | statistic_mask(kStatMin),
  };
  for (const auto& [key, cell] : cells_) check_cell(key.first, key.second, requested);
}

// Hand-made base statistics for the cases the raw observations do not reach.
TEST(DerivedStatistics, EdgeCases) {
  const BaseStatistics three_tenths = {{0, 3, M, 0.30000000000000004, 0.1, 0.1, 0.030000000000000006, M}};
  const BaseStatistics huge_t = {{0, 3, M, 300, 99.99, 100.01, 30000.0002, M}};  // t about 17000
  const BaseStatistics empty = {{2, 0, 0, M, M, M, M, M}};
  const BaseStatistics zero_total = {{0, 0, 0, 0, M, M, M, M}};
  const BaseStatistics missing_total = {{0, 0, 0, M, M, M, M, M}};
  const BaseStatistics plain = {{0, 4, 4, 10, 1, 4, 30, 10}};
  struct Case {
    const char* what;
    BaseStatistics cell;
    const BaseStatistics* total;
    bool weighted;
    uint32_t requested;
    std::vector<double> expected;  // in output order
  };
  const Case kCases[] = {
      {"rounding takes CSS below 0: it becomes 0",
       three_tenths,
       nullptr,
       false,
       statistic_mask(kStatCss) | statistic_mask(kStatVar) | statistic_mask(kStatStd) |
           statistic_mask(kStatCv) | statistic_mask(kStatT) | statistic_mask(kStatPrt),
       {0, 0, 0, 0, M, M}},
      {"a huge t gives PRT 0.0001, never less", huge_t, nullptr, false, statistic_mask(kStatPrt), {0.0001}},
      {"no observations: nothing derived, N and NMISS stand",
       empty,
       &plain,
       true,
       kEverything & ~statistic_mask(kStatSumwgt),
       {2, 0, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, 0}},
      {"without a total cell the percentages are missing",
       plain,
       nullptr,
       false,
       statistic_mask(kStatPctsum) | statistic_mask(kStatPctn),
       {M, M}},
      {"a total of 0 gives missing percentages",
       plain,
       &zero_total,
       false,
       statistic_mask(kStatPctsum) | statistic_mask(kStatPctn),
       {M, M}},
      {"a total without data gives missing percentages",
       plain,
       &missing_total,
       false,
       statistic_mask(kStatPctsum) | statistic_mask(kStatPctn),
       {M, M}},
      {"weighted: SUMWGT is the divisor, N - 1 the variance's",
       {{0, 4, 8, 20, 1, 4, 60, 10}},
       nullptr,
       true,
       statistic_mask(kStatAvg) | statistic_mask(kStatCss) | statistic_mask(kStatVar) |
           statistic_mask(kStatStderr),
       {2.5, 10, 10.0 / 3, std::sqrt(10.0 / 3 / 8)}},
      {"weighted without SUMWGT: no mean",
       {{0, 4, M, 20, 1, 4, 60, 10}},
       nullptr,
       true,
       statistic_mask(kStatAvg) | statistic_mask(kStatCss),
       {M, M}},
      {"nothing requested", plain, &plain, false, 0, {}},
  };
  for (const Case& c : kCases) {
    double out[kStatisticCount];
    std::fill(std::begin(out), std::end(out), -12345);
    const int32_t written = derive_variable_statistics(c.cell, c.total, c.weighted, c.requested, out);
    ASSERT_EQ(written, static_cast<int32_t>(c.expected.size())) << c.what;
    for (int32_t i = 0; i < written; ++i) {
      if (c.expected[i] == M) {
        EXPECT_EQ(out[i], M) << c.what << ", value " << i;
      } else {
        EXPECT_NEAR(out[i], c.expected[i], 1e-12 * std::max(1.0, std::fabs(c.expected[i])))
            << c.what << ", value " << i;
      }
    }
    EXPECT_EQ(out[written], -12345) << c.what << ": wrote past its values";
  }
}

TEST(DerivedStatistics, DerivableStatistics) {
  const struct {
    uint32_t base_mask;
    bool weighted;
    uint32_t derivable;
  } kCases[] = {
      {0xFB, false, 0x1FFFFB},  // everything a summary keeps without weight: all but SUMWGT
      {0xFF, true, 0x1FFFFF},
      {0x4A, true, 0x18004A},   // N, SUM, USS weighted without SUMWGT: themselves and
                                // the percentages
      {0x4A, false, 0x1FFE4A},  // unweighted they give everything from AVG to UCLM
      {0x0A, false, 0x18020A},  // N and SUM: AVG and the percentages
      {0x4C, true, 0x8064C},    // SUMWGT, SUM, USS without N: AVG and CSS, no variance
      {0x0C, true, 0x8020C},
      {0x30, false, 0x130},  // MIN and MAX give RANGE
      {0x10, false, 0x10},
      {0x81, true, 0x81},
      {0, false, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(derivable_statistics(c.base_mask, c.weighted), c.derivable)
        << std::hex << c.base_mask << " weighted " << c.weighted;
  }
  EXPECT_EQ(derivable_statistics(0x4A, "W       "), 0x18004Au);
  EXPECT_EQ(derivable_statistics(0x4A, "        "), 0x1FFE4Au);
  for (int32_t i = 0; i < kStatisticCount; ++i) {
    EXPECT_EQ(kStatisticTable[i].mask, 1u << i);
    EXPECT_EQ(kStatisticTable[i].name.size(), 8u);
  }
  EXPECT_EQ(kStatisticTable[kStatStderr].name, "STDERR  ");
  EXPECT_EQ(base_statistic_count(0xFB), 7);
  EXPECT_EQ(base_statistic_count(0x1FF0A), 2);
}

TEST(DerivedStatistics, PercentBaseIsTheInnermostRealClassAcrossFromTheStatistics) {
  using K = DisplayedClassKind;
  const struct {
    std::vector<K> display_order;
    int32_t row_class_count;
    int32_t expected;
  } kCases[] = {
      {{K::kReal, K::kStatistics, K::kReal, K::kReal}, 2, 3},                // statistics on rows
      {{K::kReal, K::kReal, K::kAnalysis, K::kStatistics}, 2, 1},            // statistics on columns
      {{K::kReal, K::kAnalysis, K::kReal, K::kStatistics, K::kReal}, 3, 2},  // pseudo-classes skipped
      {{K::kReal, K::kReal}, 1, -1},                                         // no _STATS_ shown
      {{K::kStatistics, K::kAnalysis}, 1, -1},                               // no real class across
      {{K::kReal, K::kStatistics, K::kAnalysis}, 2, -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(percent_base_position(c.display_order, c.row_class_count), c.expected);
  }
}

}  // namespace
}  // namespace voq::cube

namespace voq::cube {
namespace {

// The stored sums of values as the summary writer accumulates them (doubles, in order), and the
// corrected sum of squares of the same doubles, two-pass in long double: the reference.
struct Sums {
  BaseStatistics base;
  long double css = 0;
};
Sums sums_of(const std::vector<double>& values, bool keep_min_max) {
  double n = 0, sum = 0, uss = 0, lo = values.front(), hi = values.front();
  long double mean = 0;
  for (double x : values) {
    n += 1;
    sum += x;
    uss += x * x;
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    mean += x;
  }
  mean /= values.size();
  Sums s;
  for (double x : values) s.css += (x - mean) * (x - mean);
  s.base = {{0, n, M, sum, keep_min_max ? lo : M, keep_min_max ? hi : M, uss, M}};
  return s;
}

constexpr uint32_t kSpread = statistic_mask(kStatCss) | statistic_mask(kStatVar) | statistic_mask(kStatStd) |
                             statistic_mask(kStatStderr) | statistic_mask(kStatCv) | statistic_mask(kStatT) |
                             statistic_mask(kStatPrt) | statistic_mask(kStatLclm) | statistic_mask(kStatUclm);

// Large means against small spreads: the sums cancel, and the spread statistics are missing rather
// than figures the sums cannot carry; one value, or equal values told by MIN and MAX, have spread 0.
TEST(DerivedStatistics, SpreadStatisticsThatTheSumsCannotCarryAreMissing) {
  struct Case {
    const char* what;
    std::vector<double> values;
    bool keep_min_max;
    bool shown;
  };
  const Case kCases[] = {
      {"mean 1e8, spread 0.01", {100000000.01, 100000000.02, 100000000.03}, false, false},
      {"mean 1e6, spread 0.1", {1000000.1, 1000000.2, 1000000.3}, false, false},
      {"mean 1e6, spread 0.1, less a constant", {0.1, 0.2, 0.3}, false, true},
      {"small values", {1, 2, 6}, false, true},
      {"equal values with MIN and MAX kept: no spread", {1e8, 1e8, 1e8}, true, true},
      {"equal values without MIN and MAX: no digit to tell", {5, 5, 5}, false, false},
      {"one value", {123456789.5}, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Sums s = sums_of(c.values, c.keep_min_max);
    double out[kStatisticCount];
    bool unreliable = false;
    ASSERT_EQ(derive_variable_statistics(s.base, nullptr, false, kSpread, out, M, &unreliable), 9);
    EXPECT_EQ(unreliable, !c.shown);
    if (!c.shown) {
      for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], M) << i;
      continue;
    }
    EXPECT_NEAR(out[0], static_cast<double>(s.css), 1e-9 * std::max(1.0L, s.css));
    if (c.values.size() >= 2) {
      EXPECT_NEAR(out[1], static_cast<double>(s.css / (c.values.size() - 1)), 1e-9 * std::max(1.0L, s.css));
    }
  }
}

// The corrected sum of squares of the values m_i / 2^f, exactly: (N sum m^2 - (sum m)^2) / (N 4^f)
// in 128-bit integers (|m| < 2^53 and at most 400 values keep every term below 2^124).
long double exact_css(const std::vector<int64_t>& m, int f) {
  __int128 sum = 0, squares = 0;
  for (int64_t k : m) {
    sum += k;
    squares += static_cast<__int128>(k) * k;
  }
  const __int128 n = static_cast<__int128>(m.size());
  const __int128 numerator = n * squares - sum * sum;
  return std::ldexp(static_cast<long double>(numerator) / static_cast<long double>(n), -2 * f);
}

// Random groups of exact binary fractions (means 10^0 to 10^12, spreads 10^-6 to 10^4, 2 to 400
// values), their sums accumulated as the summary writer does: every CSS, VAR and STD shown has at least
// 6 significant digits right against exact rational arithmetic, and a spread left missing is one
// whose rounding bound does not allow that.
TEST(DerivedStatistics, SpreadStatisticsShownHaveSixSignificantDigits) {
  std::mt19937_64 rng(74);
  int shown = 0, hidden = 0;
  for (int k = 0; k < 4000; ++k) {
    const double mean = std::pow(10.0, static_cast<double>(rng() % 13)) * (rng() % 2 ? 1 : -1);
    const double spread = std::pow(10.0, static_cast<double>(rng() % 11) - 6);
    const int f = static_cast<int>(rng() % 25);
    const double centre = std::round(std::ldexp(mean, f));
    const int64_t reach = std::max<int64_t>(1, std::llround(std::ldexp(spread, f)));
    if (std::fabs(centre) + static_cast<double>(reach) >= 0x1p52) continue;
    std::vector<int64_t> m(2 + rng() % 399);
    for (int64_t& x : m)
      x = static_cast<int64_t>(centre) + static_cast<int64_t>(rng() % (2 * reach + 1)) - reach;
    std::vector<double> values;
    for (int64_t x : m) values.push_back(std::ldexp(static_cast<double>(x), -f));
    const Sums s = sums_of(values, false);
    const long double css = exact_css(m, f);
    const long double var = css / (values.size() - 1);
    double out[3];
    bool unreliable = false;
    const uint32_t asked = statistic_mask(kStatCss) | statistic_mask(kStatVar) | statistic_mask(kStatStd);
    ASSERT_EQ(derive_variable_statistics(s.base, nullptr, false, asked, out, M, &unreliable), 3);
    if (out[0] == M) {
      ++hidden;
      EXPECT_TRUE(unreliable);
      EXPECT_EQ(out[1], M);
      EXPECT_EQ(out[2], M);
      const double bound = spread_rounding_bound(s.base.value[kStatN], s.base.value[kStatUss]);
      EXPECT_LE(css, (2e6L + 1) * bound) << "a spread the sums carry was left missing, case " << k;
    } else {
      ++shown;
      EXPECT_FALSE(unreliable);
      EXPECT_LE(std::fabs(out[0] - css), 5e-7L * css) << "CSS, case " << k;
      EXPECT_LE(std::fabs(out[1] - var), 5e-7L * var) << "VAR, case " << k;
      EXPECT_LE(std::fabs(out[2] - std::sqrt(var)), 2.5e-7L * std::sqrt(var)) << "STD, case " << k;
    }
  }
  EXPECT_GT(shown, 300);
  EXPECT_GT(hidden, 300);
}

}  // namespace
}  // namespace voq::cube

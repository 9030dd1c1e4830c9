#include "cube/statistics/derived_statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "cube/statistics/t_distribution.h"

namespace voq::cube {
namespace {

constexpr uint32_t kAllStatistics = (1u << kStatisticCount) - 1;
// Statistics that need N, SUM and USS, and (weighted) SUMWGT: VAR, STD, STDERR, CV, T, PRT, LCLM
// and UCLM.
constexpr uint32_t kSpreadStatistics = 0x7F800;
constexpr double kSmallestProbability = 0.0001;
constexpr double kConfidenceQuantile = 0.975;
// A spread is shown when it exceeds its rounding bound this many times: the exact value then lies
// within bound / (2e6 - 1) of it, relatively, so 6 significant digits are right (VAR and CSS; STD
// and STDERR, square roots, twice as close).
constexpr double kSignificantDigitsMargin = 2e6;

constexpr uint32_t bit(StatisticIndex index) {
  return statistic_mask(index);
}

// Degrees of freedom as the probability routine takes them: truncated toward zero, saturated at
// the ends of the 32-bit range (a damaged cell can hold any count), NaN as 0.
int32_t to_degrees_of_freedom(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

const StatisticEntry kStatisticTable[kStatisticCount] = {
    {"NMISS   ", 0x1},     {"N       ", 0x2},     {"SUMWGT  ", 0x4},     {"SUM     ", 0x8},
    {"MIN     ", 0x10},    {"MAX     ", 0x20},    {"USS     ", 0x40},    {"UWSUM   ", 0x80},
    {"RANGE   ", 0x100},   {"AVG     ", 0x200},   {"CSS     ", 0x400},   {"VAR     ", 0x800},
    {"STD     ", 0x1000},  {"STDERR  ", 0x2000},  {"CV      ", 0x4000},  {"T       ", 0x8000},
    {"PRT     ", 0x10000}, {"LCLM    ", 0x20000}, {"UCLM    ", 0x40000}, {"PCTSUM  ", 0x80000},
    {"PCTN    ", 0x100000}};

uint32_t derivable_statistics(uint32_t base_mask, bool weighted) {
  const auto has = [base_mask](uint32_t bits) { return (base_mask & bits) == bits; };
  const uint32_t n = bit(kStatN);
  const uint32_t sum = bit(kStatSum);
  const uint32_t uss = bit(kStatUss);
  uint32_t derivable = base_mask & kBaseStatisticMask;
  if (has(n)) derivable |= bit(kStatPctn);
  if (has(sum)) derivable |= bit(kStatPctsum);
  if (!weighted) {
    if (has(n | sum)) derivable |= bit(kStatAvg);
    if (has(n | sum | uss)) derivable |= bit(kStatCss) | kSpreadStatistics;
  } else if (has(bit(kStatSumwgt))) {
    if (has(sum)) derivable |= bit(kStatAvg);
    if (has(sum | uss)) derivable |= bit(kStatCss);
    if (has(n | sum | uss)) derivable |= kSpreadStatistics;
  }
  if (has(bit(kStatMin) | bit(kStatMax))) derivable |= bit(kStatRange);
  return derivable;
}

int32_t base_statistic_count(uint32_t base_mask) {
  return std::popcount(base_mask & kBaseStatisticMask);
}

BaseStatistics unpack_base_statistics(const double* stored, uint32_t base_mask, double missing) {
  BaseStatistics base;
  for (int32_t i = 0; i < 8; ++i) base.value[i] = (base_mask >> i) & 1 ? *stored++ : missing;
  return base;
}

double spread_rounding_bound(double n, double uss) {
  constexpr double kUnit = std::numeric_limits<double>::epsilon() / 2;
  n = std::max(n, 0.0);
  // The first-order bound (4n + 8) u |USS|, raised for the products of the (1 + u) factors that
  // grow with n; past 2^50 observations nothing is bounded.
  const double growth = 1 - (2 * n + 4) * kUnit;
  if (growth < 0.5) return std::numeric_limits<double>::infinity();
  return (4 * n + 8) * kUnit * std::fabs(uss) / growth;
}

int32_t derive_variable_statistics(const BaseStatistics& cell, const BaseStatistics* total, bool weighted,
                                   uint32_t requested, double* out, double missing, bool* unreliable) {
  requested &= kAllStatistics;
  if (requested == 0) return 0;
  const auto present = [missing](double v) { return v != missing; };

  double s[kStatisticCount];
  for (int32_t i = 0; i < kStatisticCount; ++i) s[i] = i < 8 ? cell.value[i] : missing;
  const double n = s[kStatN];
  const double sum = s[kStatSum];
  const double divisor = weighted ? s[kStatSumwgt] : n;
  const bool divisor_usable = present(divisor) && divisor != 0;

  if (present(s[kStatMax]) && present(s[kStatMin])) s[kStatRange] = s[kStatMax] - s[kStatMin];
  if (present(sum) && divisor_usable) s[kStatAvg] = sum / divisor;
  const double avg = s[kStatAvg];
  if (present(s[kStatUss]) && present(avg)) {
    const double css = s[kStatUss] - sum * sum / divisor;
    // One value, or values that are all equal, have no spread, whatever the rounding.
    const bool constant = (present(n) && n == 1) ||
                          (present(s[kStatMin]) && present(s[kStatMax]) && s[kStatMin] == s[kStatMax]);
    // The difference is shown only where its rounding bound leaves 6 significant digits right: a
    // relative error of at most 5e-7. The count of observations bounds the rounding; without it (a
    // weighted variable keeping no N) nothing can be said and the difference stands.
    const double bound = present(n) ? spread_rounding_bound(n, s[kStatUss]) : 0;
    if (constant) {
      s[kStatCss] = 0;
    } else if (bound > 0 && !(css > kSignificantDigitsMargin * bound)) {
      if (unreliable != nullptr && (requested & (bit(kStatCss) | kSpreadStatistics)) != 0) *unreliable = true;
    } else {
      s[kStatCss] = css < 0 ? 0 : css;  // rounding can take an exact 0 below it
    }
  }
  // N - 1 is the divisor of the variance with and without weights.
  if (present(s[kStatCss]) && present(n) && n >= 2) s[kStatVar] = s[kStatCss] / (n - 1);
  const double var = s[kStatVar];
  if (present(var)) {
    s[kStatStd] = std::sqrt(var);
    if (divisor_usable) s[kStatStderr] = std::sqrt(var / divisor);
  }
  const double std_dev = s[kStatStd];
  const double stderr_mean = s[kStatStderr];
  if (present(std_dev) && avg != 0) s[kStatCv] = 100 * std_dev / avg;
  if (present(std_dev) && std_dev != 0) s[kStatT] = avg / stderr_mean;

  // The distribution routines are the costly part: run them only for what is asked.
  const double t = s[kStatT];
  if ((requested & bit(kStatPrt)) && present(t)) {
    const double probability = t_two_sided_probability(t * t, to_degrees_of_freedom(n - 1));
    s[kStatPrt] = probability < kSmallestProbability ? kSmallestProbability : probability;
  }
  if ((requested & (bit(kStatLclm) | bit(kStatUclm))) && present(stderr_mean)) {
    double q = 0;  // stays 0 when the quantile cannot be found
    t_quantile(kConfidenceQuantile, n - 1, &q);
    const double half_width = stderr_mean * std::fabs(q);
    s[kStatLclm] = avg - half_width;
    s[kStatUclm] = avg + half_width;
  }

  if (total != nullptr) {
    const double total_sum = total->value[kStatSum];
    const double total_n = total->value[kStatN];
    if (present(total_sum) && total_sum != 0 && present(sum)) s[kStatPctsum] = 100 * sum / total_sum;
    if (present(total_n) && total_n != 0 && present(n)) s[kStatPctn] = 100 * n / total_n;
  }

  int32_t written = 0;
  for (StatisticIndex index : kStatisticOutputOrder) {
    if (requested & bit(index)) out[written++] = s[index];
  }
  return written;
}

int32_t derive_statistics(std::span<const StatisticVariable> variables, const double* cell,
                          const double* total, const uint32_t* requested, double* out, double missing,
                          uint8_t* unreliable) {
  int32_t written = 0;
  int32_t offset = 0;
  for (size_t i = 0; i < variables.size(); ++i) {
    const StatisticVariable& variable = variables[i];
    if (requested[i] != 0) {
      const BaseStatistics base = unpack_base_statistics(cell + offset, variable.base_mask, missing);
      BaseStatistics total_base;
      if (total != nullptr) total_base = unpack_base_statistics(total + offset, variable.base_mask, missing);
      bool cancelled = false;
      written += derive_variable_statistics(base, total != nullptr ? &total_base : nullptr, variable.weighted,
                                            requested[i], out + written, missing, &cancelled);
      if (cancelled && unreliable != nullptr) unreliable[i] = 1;
    }
    offset += base_statistic_count(variable.base_mask);
  }
  return written;
}

int32_t percent_base_position(std::span<const DisplayedClassKind> display_order, int32_t row_class_count) {
  int32_t last_row_class = -1;
  int32_t last_column_class = -1;
  bool statistics_on_rows = false;
  bool statistics_on_columns = false;
  for (size_t i = 0; i < display_order.size(); ++i) {
    const bool on_rows = static_cast<int64_t>(i) < row_class_count;
    switch (display_order[i]) {
      case DisplayedClassKind::kReal:
        (on_rows ? last_row_class : last_column_class) = static_cast<int32_t>(i);
        break;
      case DisplayedClassKind::kStatistics:
        (on_rows ? statistics_on_rows : statistics_on_columns) = true;
        break;
      case DisplayedClassKind::kAnalysis:
        break;
    }
  }
  if (statistics_on_rows) return last_column_class;
  if (statistics_on_columns) return last_row_class;
  return -1;
}

}  // namespace voq::cube

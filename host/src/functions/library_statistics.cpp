// Built-in functions: descriptive statistics over their numeric arguments.
//
// Missing arguments are skipped (N and NMISS count them); a statistic that needs more values than
// remain gives missing, and so do SKEWNESS and KURTOSIS of values that are all equal and CV at a
// mean of 0. Variances use the n - 1 divisor;
// SKEWNESS and KURTOSIS are the bias-corrected sample estimates (KURTOSIS is the excess, 0 for the
// normal distribution). ORDINAL(k, x1, ...) is the k-th smallest argument, missing ones first.
#include <algorithm>
#include <cmath>
#include <vector>

#include "library_common.h"

namespace voq::host::library {
namespace {

// The moments of the values x / s for a power of two s near the largest |x|, so that neither
// huge nor tiny data overflow or underflow on the way; `scale` is s. Two passes: the mean (with one
// correction pass), then the centred sums. Data whose values are all equal have no spread at all.
struct Moments {
  double n = 0, scale = 1, mean = 0, css = 0, uss = 0, m3 = 0, m4 = 0;
  bool spread = false;
};

// The values that are not missing, from argument `first` on.
std::vector<double> present(const Call& c, int first = 0) {
  std::vector<double> v;
  v.reserve(static_cast<std::size_t>(c.count()));
  for (int i = first; i < c.count(); ++i)
    if (!is_missing(c.number(i))) v.push_back(c.number(i));
  return v;
}

Moments moments(const std::vector<double>& v) {
  Moments m;
  m.n = static_cast<double>(v.size());
  if (v.empty()) return m;
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  m.spread = *lo != *hi;
  double top = std::max(std::fabs(*lo), std::fabs(*hi));
  if (top == 0) return m;
  int exponent = std::ilogb(top);
  m.scale = std::ldexp(1.0, exponent);
  double sum = 0;
  for (double x : v) sum += std::ldexp(x, -exponent);
  m.mean = sum / m.n;
  double residual = 0;
  for (double x : v) residual += std::ldexp(x, -exponent) - m.mean;
  m.mean += residual / m.n;
  if (!m.spread) m.mean = std::ldexp(*lo, -exponent);
  for (double x : v) {
    double y = std::ldexp(x, -exponent), d = m.spread ? y - m.mean : 0, d2 = d * d;
    m.css += d2;
    m.m3 += d2 * d;
    m.m4 += d2 * d2;
    m.uss += y * y;
  }
  return m;
}

using Statistic = double (*)(const Moments&);

template <int kMinimumArguments>
int over_moments(const LibraryArgumentList& l, const LibraryResult& r, Statistic f) {
  Call c(l, r);
  if (!c.shape("n+") || c.count() < kMinimumArguments || !c.wants_number()) return kBadArguments;
  return c.set(f(moments(present(c))));
}

// The variance of the scaled values; the statistics multiply the scale back in at the end, so that
// a standard deviation whose variance would overflow (or underflow) stays finite.
double scaled_variance(const Moments& m) {
  return m.n >= 2 ? m.css / (m.n - 1) : missing();
}

double variance(const Moments& m) {
  return scaled_variance(m) * m.scale * m.scale;
}

double standard_deviation(const Moments& m) {
  return std::sqrt(scaled_variance(m)) * m.scale;
}

double standard_error(const Moments& m) {
  return std::sqrt(scaled_variance(m) / m.n) * m.scale;
}

double coefficient_of_variation(const Moments& m) {
  return m.mean != 0 ? 100 * std::sqrt(scaled_variance(m)) / m.mean : missing();
}

double skewness(const Moments& m) {
  if (m.n < 3 || !m.spread) return missing();
  double s = std::sqrt(scaled_variance(m));
  return m.n / ((m.n - 1) * (m.n - 2)) * m.m3 / (s * s * s);
}

double kurtosis(const Moments& m) {
  if (m.n < 4 || !m.spread) return missing();
  double v = scaled_variance(m), n = m.n;
  return n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * m.m4 / (v * v) -
         3 * (n - 1) * (n - 1) / ((n - 2) * (n - 3));
}

int extreme(const LibraryArgumentList& l, const LibraryResult& r, bool largest) {
  Call c(l, r);
  if (!c.shape("n+") || !c.wants_number()) return kBadArguments;
  auto v = present(c);
  if (v.empty()) return c.set_missing();
  return c.set(largest ? *std::max_element(v.begin(), v.end()) : *std::min_element(v.begin(), v.end()));
}

int range(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("n+") || !c.wants_number()) return kBadArguments;
  auto v = present(c);
  if (v.empty()) return c.set_missing();
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return c.set(*hi - *lo);
}

int ordinal(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("nn+") || !c.wants_number()) return kBadArguments;
  double k = c.number(0);
  int values = c.count() - 1;
  if (is_missing(k) || k < 1 || k > values || k != std::floor(k)) return c.set_missing();
  std::vector<double> v;
  int missing_count = 0;
  for (int i = 1; i < c.count(); ++i) {
    if (is_missing(c.number(i)))
      ++missing_count;
    else
      v.push_back(c.number(i));
  }
  auto index = static_cast<int>(k) - 1;
  if (index < missing_count) return c.set_missing();
  index -= missing_count;
  std::nth_element(v.begin(), v.begin() + index, v.end());
  return c.set(v[static_cast<std::size_t>(index)]);
}

int count_of(const LibraryArgumentList& l, const LibraryResult& r, bool missing_ones) {
  Call c(l, r);
  if (!c.shape("n+") || !c.wants_number()) return kBadArguments;
  int n = 0;
  for (int i = 0; i < c.count(); ++i) n += is_missing(c.number(i)) == missing_ones;
  return c.set(n);
}

constexpr Builtin kStatistics[] = {
    {"MAX", [](const LibraryArgumentList& l, const LibraryResult& r) { return extreme(l, r, true); }},
    {"MIN", [](const LibraryArgumentList& l, const LibraryResult& r) { return extreme(l, r, false); }},
    {"N", [](const LibraryArgumentList& l, const LibraryResult& r) { return count_of(l, r, false); }},
    {"NMISS", [](const LibraryArgumentList& l, const LibraryResult& r) { return count_of(l, r, true); }},
    {"ORDINAL", ordinal},
    {"RANGE", range},
    {"MEAN",
     VOQ_LIBFN(over_moments<1>, [](const Moments& m) { return m.n > 0 ? m.mean * m.scale : missing(); })},
    {"USS", VOQ_LIBFN(over_moments<1>,
                      [](const Moments& m) { return m.n > 0 ? m.uss * m.scale * m.scale : missing(); })},
    {"CSS", VOQ_LIBFN(over_moments<2>,
                      [](const Moments& m) { return m.n > 0 ? m.css * m.scale * m.scale : missing(); })},
    {"VAR", VOQ_LIBFN(over_moments<1>, variance)},
    {"STD", VOQ_LIBFN(over_moments<1>, standard_deviation)},
    {"STDERR", VOQ_LIBFN(over_moments<1>, standard_error)},
    {"CV", VOQ_LIBFN(over_moments<2>, coefficient_of_variation)},
    {"SKEWNESS", VOQ_LIBFN(over_moments<1>, skewness)},
    {"KURTOSIS", VOQ_LIBFN(over_moments<1>, kurtosis)},
};

}  // namespace

std::span<const Builtin> statistics_functions() {
  return kStatistics;
}

}  // namespace voq::host::library

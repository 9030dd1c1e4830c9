// Built-in functions: descriptive statistics over their numeric arguments.
//
// Missing arguments are skipped (N and NMISS count them); a statistic that needs more values than
// remain, or a variance of zero where it divides, gives missing. Variances use the n - 1 divisor;
// SKEWNESS and KURTOSIS are the bias-corrected sample estimates (KURTOSIS is the excess, 0 for the
// normal distribution). ORDINAL(k, x1, ...) is the k-th smallest argument, missing ones first.
#include <algorithm>
#include <cmath>
#include <vector>

#include "library_common.h"

namespace voq::host::library {
namespace {

struct Moments {
  double n = 0, mean = 0, css = 0, uss = 0, m3 = 0, m4 = 0;
};

// The values that are not missing, from argument `first` on.
std::vector<double> present(const Call& c, int first = 0) {
  std::vector<double> v;
  v.reserve(static_cast<std::size_t>(c.count()));
  for (int i = first; i < c.count(); ++i)
    if (!is_missing(c.number(i))) v.push_back(c.number(i));
  return v;
}

// Two passes: the mean first, then the centred sums, which keeps CSS exact for data far from 0.
Moments moments(const std::vector<double>& v) {
  Moments m;
  m.n = static_cast<double>(v.size());
  if (v.empty()) return m;
  double sum = 0;
  for (double x : v) sum += x;
  m.mean = sum / m.n;
  for (double x : v) {
    double d = x - m.mean, d2 = d * d;
    m.css += d2;
    m.m3 += d2 * d;
    m.m4 += d2 * d2;
    m.uss += x * x;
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

double variance(const Moments& m) {
  return m.n >= 2 ? m.css / (m.n - 1) : missing();
}

double skewness(const Moments& m) {
  if (m.n < 3 || m.css == 0) return missing();
  double s = std::sqrt(variance(m));
  return m.n / ((m.n - 1) * (m.n - 2)) * m.m3 / (s * s * s);
}

double kurtosis(const Moments& m) {
  if (m.n < 4 || m.css == 0) return missing();
  double v = variance(m), n = m.n;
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
    {"MEAN", VOQ_LIBFN(over_moments<1>, [](const Moments& m) { return m.n > 0 ? m.mean : missing(); })},
    {"USS", VOQ_LIBFN(over_moments<1>, [](const Moments& m) { return m.n > 0 ? m.uss : missing(); })},
    {"CSS", VOQ_LIBFN(over_moments<2>, [](const Moments& m) { return m.n > 0 ? m.css : missing(); })},
    {"VAR", VOQ_LIBFN(over_moments<1>, variance)},
    {"STD", VOQ_LIBFN(over_moments<1>, [](const Moments& m) { return std::sqrt(variance(m)); })},
    {"STDERR", VOQ_LIBFN(over_moments<1>, [](const Moments& m) { return std::sqrt(variance(m) / m.n); })},
    {"CV", VOQ_LIBFN(over_moments<2>,
                     [](const Moments& m) {
                       return m.mean != 0 ? 100 * std::sqrt(variance(m)) / m.mean : missing();
                     })},
    {"SKEWNESS", VOQ_LIBFN(over_moments<1>, skewness)},
    {"KURTOSIS", VOQ_LIBFN(over_moments<1>, kurtosis)},
};

}  // namespace

std::span<const Builtin> statistics_functions() {
  return kStatistics;
}

}  // namespace voq::host::library

// Built-in functions: probability (cumulative distribution) functions and their inverses.
//
// Boost.Math computes them; parameters outside a distribution's domain give missing, and so do
// shapes, degrees of freedom and counts of the beta-based ones beyond 10^15. PROBxxx(x, ...)
// is P(X <= x); a continuous variable below its support gives 0 and above it 1. The discrete ones
// (POISSON, PROBBNML, PROBNEGB, PROBHYPR) take the whole part of their count. An optional last
// argument of CINV, FINV, TINV, PROBCHI, PROBF and PROBT is a non-centrality (0: the central
// distribution, at most 10^6 in size); that of PROBHYPR an odds ratio (Fisher's noncentral
// hypergeometric distribution; 1: the ordinary one).
#include <algorithm>
#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/negative_binomial.hpp>
#include <boost/math/distributions/non_central_chi_squared.hpp>
#include <boost/math/distributions/non_central_f.hpp>
#include <boost/math/distributions/non_central_t.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <vector>

#include "library_common.h"
#include "library_policy.h"

namespace voq::host::library {
namespace {

namespace bm = boost::math;

bool probability(double p) {
  return p >= 0 && p <= 1;
}
bool positive(double x) {
  return x > 0 && std::isfinite(x);
}
// Shapes, degrees of freedom and counts beyond 10^15 send the incomplete beta function into
// continued fractions that run for minutes; doubles stop counting whole units there anyway.
constexpr double kParameterLimit = 1e15;
bool beta_shape(double x) {
  return x > 0 && x <= kParameterLimit;
}

template <typename Distribution>
double cdf_of(const Distribution& d, double x) {
  return guarded([&] { return bm::cdf(d, x); });
}

template <typename Distribution>
double quantile_of(const Distribution& d, double p) {
  if (!probability(p)) return missing();
  return guarded([&] { return bm::quantile(d, p); });
}

// The quantiles of the non-central distributions stop a few digits short; Newton steps on the
// distribution function (on its complement in the upper tail) finish them. A step that does not
// bring the probability closer is not taken.
template <typename Distribution>
double polished_quantile(const Distribution& d, double p) {
  double x = quantile_of(d, p);
  if (is_missing(x) || p <= 0 || p >= 1) return x;
  bool upper = p > 0.5;
  auto error = [&](double at) {
    return guarded([&] { return upper ? (1 - p) - bm::cdf(bm::complement(d, at)) : bm::cdf(d, at) - p; });
  };
  double e = error(x);
  for (int k = 0; k < 8 && e != 0 && !is_missing(e); ++k) {
    double density = guarded([&] { return bm::pdf(d, x); });
    if (!(density > 0) || is_missing(density)) break;
    double next = x - e / density;
    double e_next = error(next);
    if (is_missing(e_next) || !(std::fabs(e_next) < std::fabs(e))) break;
    x = next;
    e = e_next;
  }
  return x;
}

double probnorm(double x) {
  return cdf_of(bm::normal_distribution<double, Policy>(), x);
}

double probit(double p) {
  if (!(p > 0 && p < 1)) return missing();
  return quantile_of(bm::normal_distribution<double, Policy>(), p);
}

double probgam(double x, double a) {
  if (!positive(a)) return missing();
  if (x <= 0) return 0;
  return cdf_of(bm::gamma_distribution<double, Policy>(a), x);
}

double gaminv(double p, double a) {
  if (!positive(a)) return missing();
  return quantile_of(bm::gamma_distribution<double, Policy>(a), p);
}

double probbeta(double x, double a, double b) {
  if (!beta_shape(a) || !beta_shape(b)) return missing();
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  return cdf_of(bm::beta_distribution<double, Policy>(a, b), x);
}

double betainv(double p, double a, double b) {
  if (!beta_shape(a) || !beta_shape(b)) return missing();
  return quantile_of(bm::beta_distribution<double, Policy>(a, b), p);
}

double poisson(double mean, double n) {
  if (!(mean >= 0) || n < 0) return n < 0 && mean >= 0 ? 0 : missing();
  if (mean == 0) return 1;
  return cdf_of(bm::poisson_distribution<double, Policy>(mean), std::floor(n));
}

double probbnml(double p, double n, double m) {
  if (!probability(p) || n < 1 || n > kParameterLimit || n != std::floor(n) || m < 0) return missing();
  double k = std::floor(m);
  if (k >= n) return 1;
  return cdf_of(bm::binomial_distribution<double, Policy>(n, p), k);
}

// The chance of at most m failures before the n-th success, each trial succeeding with p.
double probnegb(double p, double n, double m) {
  if (!(p > 0 && p <= 1) || !(n >= 1) || n > kParameterLimit || n != std::floor(n) || m < 0 ||
      m > kParameterLimit)
    return missing();
  if (p == 1) return 1;
  return cdf_of(bm::negative_binomial_distribution<double, Policy>(n, p), std::floor(m));
}

// Beyond this the non-central series take minutes; no table of the distributions goes so far.
constexpr double kNonCentralityLimit = 1e6;

// Distributions with an optional non-centrality as their last argument (0 when absent). That of
// chi-square and F must not be negative; that of t is a location shift of either sign.
template <int kParameters, bool kSignedShift, double (*F)(const double*)>
int noncentral(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("n+") || c.count() < kParameters || c.count() > kParameters + 1 || !c.wants_number())
    return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  double a[kParameters + 1] = {};
  for (int i = 0; i < c.count(); ++i) a[i] = c.number(i);
  if (!kSignedShift && a[kParameters] < 0) return c.set_missing();
  if (std::fabs(a[kParameters]) > kNonCentralityLimit) return c.set_missing();
  return c.set(F(a));
}

double probchi(const double* a) {
  double x = a[0], df = a[1], nc = a[2];
  if (!positive(df)) return missing();
  if (x <= 0) return 0;
  if (nc == 0) return cdf_of(bm::chi_squared_distribution<double, Policy>(df), x);
  return cdf_of(bm::non_central_chi_squared_distribution<double, Policy>(df, nc), x);
}

double cinv(const double* a) {
  double p = a[0], df = a[1], nc = a[2];
  if (!positive(df)) return missing();
  if (nc == 0) return quantile_of(bm::chi_squared_distribution<double, Policy>(df), p);
  return polished_quantile(bm::non_central_chi_squared_distribution<double, Policy>(df, nc), p);
}

double probf(const double* a) {
  double x = a[0], n = a[1], d = a[2], nc = a[3];
  if (!beta_shape(n) || !beta_shape(d)) return missing();
  if (x <= 0) return 0;
  if (nc == 0) return cdf_of(bm::fisher_f_distribution<double, Policy>(n, d), x);
  return cdf_of(bm::non_central_f_distribution<double, Policy>(n, d, nc), x);
}

double finv(const double* a) {
  double p = a[0], n = a[1], d = a[2], nc = a[3];
  if (!beta_shape(n) || !beta_shape(d)) return missing();
  if (nc == 0) return quantile_of(bm::fisher_f_distribution<double, Policy>(n, d), p);
  return polished_quantile(bm::non_central_f_distribution<double, Policy>(n, d, nc), p);
}

double probt(const double* a) {
  double x = a[0], df = a[1], nc = a[2];
  if (!beta_shape(df)) return missing();
  if (nc == 0) return cdf_of(bm::students_t_distribution<double, Policy>(df), x);
  return cdf_of(bm::non_central_t_distribution<double, Policy>(df, nc), x);
}

double tinv(const double* a) {
  double p = a[0], df = a[1], nc = a[2];
  if (!beta_shape(df)) return missing();
  if (nc == 0) return quantile_of(bm::students_t_distribution<double, Policy>(df), p);
  return polished_quantile(bm::non_central_t_distribution<double, Policy>(df, nc), p);
}

double log_choose(double n, double k) {
  return std::lgamma(n + 1) - std::lgamma(k + 1) - std::lgamma(n - k + 1);
}

// P(X <= x) where X counts the marked items among n drawn from N items of which K are marked,
// with the odds ratio r weighting each outcome i by r^i.
double probhypr(double N, double K, double n, double x, double r) {
  for (double v : {N, K, n})
    if (v < 0 || v != std::floor(v)) return missing();
  if (K > N || n > N || !(r > 0) || !std::isfinite(r)) return missing();
  double lo = std::max(0.0, n - (N - K)), hi = std::min(K, n);
  double k = std::floor(x);
  if (k < lo) return 0;
  if (k >= hi) return 1;
  if (hi - lo > 1e7) return missing();  // the sum runs over the whole support
  std::vector<double> logs;
  double top = -HUGE_VAL;
  for (double i = lo; i <= hi; ++i) {
    double w = log_choose(K, i) + log_choose(N - K, n - i) + i * std::log(r);
    logs.push_back(w);
    top = std::max(top, w);
  }
  double below = 0, all = 0;
  for (std::size_t j = 0; j < logs.size(); ++j) {
    double w = std::exp(logs[j] - top);
    all += w;
    if (lo + static_cast<double>(j) <= k) below += w;
  }
  return below / all;
}

int probhypr_routine(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("n+") || c.count() < 4 || c.count() > 5 || !c.wants_number()) return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  return c.set(
      probhypr(c.number(0), c.number(1), c.number(2), c.number(3), c.count() == 5 ? c.number(4) : 1.0));
}

constexpr Builtin kDistributions[] = {
    {"PROBNORM", VOQ_LIBFN(unary, probnorm)},   {"PROBIT", VOQ_LIBFN(unary, probit)},
    {"PROBGAM", VOQ_LIBFN(binary, probgam)},    {"GAMINV", VOQ_LIBFN(binary, gaminv)},
    {"PROBBETA", VOQ_LIBFN(ternary, probbeta)}, {"BETAINV", VOQ_LIBFN(ternary, betainv)},
    {"POISSON", VOQ_LIBFN(binary, poisson)},    {"PROBBNML", VOQ_LIBFN(ternary, probbnml)},
    {"PROBNEGB", VOQ_LIBFN(ternary, probnegb)}, {"PROBCHI", noncentral<2, false, probchi>},
    {"CINV", noncentral<2, false, cinv>},       {"PROBF", noncentral<3, false, probf>},
    {"FINV", noncentral<3, false, finv>},       {"PROBT", noncentral<2, true, probt>},
    {"TINV", noncentral<2, true, tinv>},        {"PROBHYPR", probhypr_routine},
};

}  // namespace

std::span<const Builtin> distribution_functions() {
  return kDistributions;
}

}  // namespace voq::host::library

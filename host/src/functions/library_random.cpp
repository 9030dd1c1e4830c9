// Built-in functions: seeded random numbers.
//
// The generator is the multiplicative congruential one x' = 397204094 x mod (2^31 - 1); a uniform
// deviate is x' / (2^31 - 1), which lies strictly between 0 and 1. Every function's first argument
// is a seed naming a stream: the first call with a seed starts the stream at seed mod (2^31 - 1),
// and later calls with the same seed go on with it, so a formula yields the same sequence in every
// run. A seed of 0 or below starts its stream from the host clock (host_clock.h) instead. All
// other deviates come from one uniform each by the inverse of their distribution function:
// RANNOR and NORMAL standard normal, RANEXP exponential with mean 1, RANCAU standard Cauchy,
// RANGAM(seed, a) gamma with shape a, RANPOI(seed, m) Poisson with mean m, RANBIN(seed, n, p)
// binomial (both by the normal approximation once the variance passes 10^7), RANTRI(seed, h) triangular on
// [0, 1] with mode h, RANTBL(seed, p1, ..., pn) the value i with chance p_i (n + 1 with the chance left
// over). UNIFORM is RANUNI.
#include <algorithm>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>

#include "library_common.h"
#include "library_policy.h"
#include "voqhost/function_library.h"
#include "voqhost/host_clock.h"

namespace voq::host::library {
namespace {

constexpr uint64_t kModulus = 2147483647;  // 2^31 - 1
constexpr uint64_t kMultiplier = 397204094;

struct Streams {
  std::mutex mutex;
  std::map<int64_t, uint64_t> state;  // by seed
};

Streams& streams() {
  static Streams s;
  return s;
}

// The next uniform deviate of the stream named by the seed, or nothing for a missing seed.
std::optional<double> uniform(double seed) {
  if (is_missing(seed) || std::fabs(seed) > 9e15) return std::nullopt;
  auto key = static_cast<int64_t>(std::trunc(seed));
  Streams& s = streams();
  std::lock_guard lock(s.mutex);
  auto [it, fresh] = s.state.try_emplace(key, 0);
  if (fresh) {
    uint64_t start = key > 0 ? static_cast<uint64_t>(key) % kModulus
                             : static_cast<uint64_t>(std::fmod(std::fabs(host_clock_now()) * 1000, kModulus));
    it->second = start == 0 ? 1 : start;
  }
  it->second = it->second * kMultiplier % kModulus;
  return static_cast<double>(it->second) / static_cast<double>(kModulus);
}

template <typename F>
int deviate(const LibraryArgumentList& l, const LibraryResult& r, const char* pattern, F f) {
  Call c(l, r);
  if (!c.shape(pattern) || !c.wants_number()) return kBadArguments;
  for (int i = 1; i < c.count(); ++i)
    if (is_missing(c.number(i))) return c.set_missing();
  auto u = uniform(c.number(0));
  if (!u) return c.set_missing();
  return c.set(f(*u, c));
}

double uniform_deviate(double u, const Call&) {
  return u;
}

double gamma_deviate(double u, const Call& c) {
  double a = c.number(1);
  if (!(a > 0)) return missing();
  return guarded(
      [&] { return boost::math::quantile(boost::math::gamma_distribution<double, Policy>(a), u); });
}

// Past this mean or count the discrete searches grow slow; the normal approximation is then exact
// to well within the deviate's own spread.
constexpr double kNormalApproximation = 1e7;

double normal_quantile(double u) {
  return boost::math::quantile(boost::math::normal_distribution<double, Policy>(), u);
}

double normal_deviate(double u, const Call&) {
  return normal_quantile(u);
}

double poisson_deviate(double u, const Call& c) {
  double m = c.number(1);
  if (!(m >= 0)) return missing();
  if (m == 0) return 0;
  if (m > kNormalApproximation) return std::max(0.0, std::round(m + std::sqrt(m) * normal_quantile(u)));
  return guarded(
      [&] { return boost::math::quantile(boost::math::poisson_distribution<double, Policy>(m), u); });
}

double binomial_deviate(double u, const Call& c) {
  double n = c.number(1), p = c.number(2);
  if (n < 1 || n != std::floor(n) || !(p >= 0 && p <= 1)) return missing();
  if (p == 0) return 0;
  if (p == 1) return n;
  if (n * p * (1 - p) > kNormalApproximation)
    return std::clamp(std::round(n * p + std::sqrt(n * p * (1 - p)) * normal_quantile(u)), 0.0, n);
  return guarded(
      [&] { return boost::math::quantile(boost::math::binomial_distribution<double, Policy>(n, p), u); });
}

double triangular_deviate(double u, const Call& c) {
  double h = c.number(1);
  if (!(h >= 0 && h <= 1)) return missing();
  return u <= h ? std::sqrt(u * h) : 1 - std::sqrt((1 - u) * (1 - h));
}

double table_deviate(double u, const Call& c) {
  double cumulative = 0;
  for (int i = 1; i < c.count(); ++i) {
    double p = c.number(i);
    if (p < 0) return missing();
    cumulative += p;
    if (u <= cumulative) return i;
  }
  return c.count();
}

constexpr Builtin kRandom[] = {
    {"RANUNI", VOQ_LIBFN(deviate, "n", uniform_deviate)},
    {"UNIFORM", VOQ_LIBFN(deviate, "n", uniform_deviate)},
    {"RANNOR", VOQ_LIBFN(deviate, "n", normal_deviate)},
    {"NORMAL", VOQ_LIBFN(deviate, "n", normal_deviate)},
    {"RANEXP", VOQ_LIBFN(deviate, "n", [](double u, const Call&) { return -std::log(u); })},
    {"RANCAU",
     VOQ_LIBFN(deviate, "n", [](double u, const Call&) { return std::tan(std::numbers::pi * (u - 0.5)); })},
    {"RANGAM", VOQ_LIBFN(deviate, "nn", gamma_deviate)},
    {"RANPOI", VOQ_LIBFN(deviate, "nn", poisson_deviate)},
    {"RANBIN", VOQ_LIBFN(deviate, "nnn", binomial_deviate)},
    {"RANTRI", VOQ_LIBFN(deviate, "nn", triangular_deviate)},
    {"RANTBL", VOQ_LIBFN(deviate, "nn+", table_deviate)},
};

}  // namespace

std::span<const Builtin> random_functions() {
  return kRandom;
}

}  // namespace voq::host::library

void host_random_streams_reset() {
  auto& s = voq::host::library::streams();
  std::lock_guard lock(s.mutex);
  s.state.clear();
}

// Built-in functions: arithmetic, trigonometric and special functions, and bit operations.
//
// Special functions come from Boost.Math with a policy that turns domain, pole and overflow
// errors into NaN, which the library hands back as a missing result. Bit operations work on
// unsigned 32-bit integers: an argument that is not a whole number from 0 to 4294967295 gives
// missing.
#include <quadmath.h>

#include <algorithm>
#include <boost/math/special_functions/airy.hpp>
#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <cmath>
#include <cstdint>
#include <optional>

#include "library_common.h"
#include "library_policy.h"

namespace voq::host::library {
namespace {

// x when it lies within 1e-12 of a whole number, that whole number.
double fuzz(double x) {
  double r = std::nearbyint(x);
  return std::fabs(x - r) < 1e-12 ? r : x;
}

double sign(double x) {
  return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

double log_of(double x, double (*f)(double)) {
  return x > 0 ? f(x) : missing();
}

// q rounded to a whole number, halves away from zero; a q within rounding noise of a half (as
// 2.675 / 0.01 = 267.49999999999997) counts as the half its decimal text shows.
double round_half_away(double q) {
  double a = std::fabs(q), whole = std::floor(a);
  double r = std::fabs(a - whole - 0.5) <= 1e-12 * std::max(1.0, a) ? whole + 1 : std::round(a);
  return std::copysign(r, q);
}

// The rounding of x to the nearest multiple of unit. A unit that is the reciprocal of a whole
// number (0.1, 0.01, ...) divides by that number, so 1.25 to 0.1 gives the double nearest 1.3
// rather than 13 * 0.1. A quotient too large to hold the unit's digits leaves x as it is.
double round_to(double x, double unit) {
  if (unit <= 0) return missing();
  // Beyond 2^52 units the doubles next to x lie more than a unit apart: x is its own rounding.
  if (!(std::fabs(x / unit) < 0x1p52)) return x;
  double inverse = 1.0 / unit;
  double whole_inverse = std::nearbyint(inverse);
  if (unit < 1 && whole_inverse >= 1 && std::fabs(inverse - whole_inverse) < 1e-9 * whole_inverse)
    return round_half_away(x * whole_inverse) / whole_inverse;
  return round_half_away(x / unit) * unit;
}

// The remainder of a / b with the sign of a. fmod is exact, but a and b are often decimals that
// doubles only approach (0.3 and 0.1): a remainder within 1e-12 * |b| of 0 or of |b| is 0.
double mod(double a, double b) {
  if (b == 0) return missing();
  double r = std::fmod(a, b);
  double near = 1e-12 * std::fabs(b);
  if (std::fabs(r) < near || std::fabs(std::fabs(r) - std::fabs(b)) < near) return 0.0;
  return r;
}

std::optional<uint32_t> bits(double x) {
  if (x < 0 || x > 4294967295.0 || x != std::floor(x)) return std::nullopt;
  return static_cast<uint32_t>(x);
}

template <typename F>
int bitwise(const LibraryArgumentList& l, const LibraryResult& r, F f) {
  return binary(l, r, [f](double a, double b) {
    auto x = bits(a), y = bits(b);
    return x && y ? static_cast<double>(f(*x, *y)) : missing();
  });
}

double shift(double a, double n, bool left) {
  auto x = bits(a);
  if (!x || n < 0 || n > 31 || n != std::floor(n)) return missing();
  auto k = static_cast<unsigned>(n);
  return static_cast<double>(left ? static_cast<uint32_t>(*x << k) : *x >> k);
}

// Ai(x) for |x| >= 12 from its asymptotic expansion, worked in 128-bit floating point: the phase
// 2/3 |x|^(3/2) of the oscillation left of 0 (the exponent right of it) is a large number whose
// rounding in a double costs the result its digits (1e-9 relative at x = -259257). Below -2^40 even
// 113 bits leave the phase unknown: missing. Ai(-z) = (cos(t - pi/4) P + sin(t - pi/4) Q) /
// (sqrt(pi) z^(1/4)), Ai(z) = e^-t S / (2 sqrt(pi) z^(1/4)), t = 2/3 z^(3/2), with the series of u_k /
// t^k, u_k = u_(k-1) (6k - 5)(6k - 3)(6k - 1) / ((2k - 1) 216 k), summed to their smallest term.
constexpr double kAiryFar = 12;
constexpr double kAiryPhaseLimit = 0x1p40;

double airy_far(double x) {
  using Q = __float128;
  if (x < -kAiryPhaseLimit) return missing();
  const bool oscillating = x < 0;
  const Q z = oscillating ? -static_cast<Q>(x) : static_cast<Q>(x);
  const Q t = z * sqrtq(z) * 2 / 3;
  Q cosine_series = 0, sine_series = 0, series = 0, u = 1;
  for (int k = 0; k < 200; ++k) {
    if (k > 0) {
      const Q next = u * static_cast<Q>((6 * k - 5) * (6 * k - 3) * (6 * k - 1)) /
                     (static_cast<Q>((2 * k - 1) * 216 * k) * t);
      if (next >= u || next < static_cast<Q>(1e-36)) break;
      u = next;
    }
    const Q signed_u = (k / 2) % 2 == 0 ? u : -u;  // (-1)^floor(k/2)
    (k % 2 == 0 ? cosine_series : sine_series) += signed_u;
    series += k % 2 == 0 ? u : -u;
  }
  const Q root_pi = sqrtq(4 * atanq(1));
  const Q quarter_root = sqrtq(sqrtq(z));
  if (!oscillating) return static_cast<double>(expq(-t) * series / (2 * root_pi * quarter_root));
  const Q sine = sinq(t), cosine = cosq(t), half_root = sqrtq(static_cast<Q>(2)) / 2;
  const Q shifted_cosine = (cosine + sine) * half_root, shifted_sine = (sine - cosine) * half_root;
  return static_cast<double>((shifted_cosine * cosine_series + shifted_sine * sine_series) /
                             (root_pi * quarter_root));
}

double airy(double x) {
  if (std::fabs(x) >= kAiryFar) return airy_far(x);
  return guarded([x] { return boost::math::airy_ai(x, Policy()); });
}

constexpr Builtin kMath[] = {
    {"ABS", VOQ_LIBFN(unary, [](double x) { return std::fabs(x); })},
    {"CEIL", VOQ_LIBFN(unary, [](double x) { return std::ceil(fuzz(x)); })},
    {"FLOOR", VOQ_LIBFN(unary, [](double x) { return std::floor(fuzz(x)); })},
    {"INT", VOQ_LIBFN(unary, [](double x) { return std::trunc(fuzz(x)); })},
    {"FUZZ", VOQ_LIBFN(unary, fuzz)},
    {"SIGN", VOQ_LIBFN(unary, sign)},
    {"SQRT", VOQ_LIBFN(unary, [](double x) { return x >= 0 ? std::sqrt(x) : missing(); })},
    {"EXP", VOQ_LIBFN(unary, [](double x) { return std::exp(x); })},
    {"LOG", VOQ_LIBFN(unary, [](double x) { return log_of(x, std::log); })},
    {"LOG10", VOQ_LIBFN(unary, [](double x) { return log_of(x, std::log10); })},
    {"LOG2", VOQ_LIBFN(unary, [](double x) { return log_of(x, std::log2); })},
    {"SIN", VOQ_LIBFN(unary, [](double x) { return std::sin(x); })},
    {"COS", VOQ_LIBFN(unary, [](double x) { return std::cos(x); })},
    {"TAN", VOQ_LIBFN(unary, [](double x) { return std::tan(x); })},
    {"ARSIN", VOQ_LIBFN(unary, [](double x) { return std::fabs(x) <= 1 ? std::asin(x) : missing(); })},
    {"ARCOS", VOQ_LIBFN(unary, [](double x) { return std::fabs(x) <= 1 ? std::acos(x) : missing(); })},
    {"ATAN", VOQ_LIBFN(unary, [](double x) { return std::atan(x); })},
    {"SINH", VOQ_LIBFN(unary, [](double x) { return std::sinh(x); })},
    {"COSH", VOQ_LIBFN(unary, [](double x) { return std::cosh(x); })},
    {"TANH", VOQ_LIBFN(unary, [](double x) { return std::tanh(x); })},
    {"MOD", VOQ_LIBFN(binary, mod)},
    {"ROUND", VOQ_LIBFN(binary, round_to)},
    {"GAMMA",
     VOQ_LIBFN(unary, [](double x) { return guarded([x] { return boost::math::tgamma(x, Policy()); }); })},
    {"LGAMMA", VOQ_LIBFN(unary,
                         [](double x) {
                           return x > 0 ? guarded([x] { return boost::math::lgamma(x, Policy()); })
                                        : missing();
                         })},
    {"DIGAMMA",
     VOQ_LIBFN(unary, [](double x) { return guarded([x] { return boost::math::digamma(x, Policy()); }); })},
    {"TRIGAMMA",
     VOQ_LIBFN(unary, [](double x) { return guarded([x] { return boost::math::trigamma(x, Policy()); }); })},
    {"ERF",
     VOQ_LIBFN(unary, [](double x) { return guarded([x] { return boost::math::erf(x, Policy()); }); })},
    {"ERFC",
     VOQ_LIBFN(unary, [](double x) { return guarded([x] { return boost::math::erfc(x, Policy()); }); })},
    {"AIRY", VOQ_LIBFN(unary, airy)},
    {"BAND", VOQ_LIBFN(bitwise, [](uint32_t a, uint32_t b) { return a & b; })},
    {"BOR", VOQ_LIBFN(bitwise, [](uint32_t a, uint32_t b) { return a | b; })},
    {"BXOR", VOQ_LIBFN(bitwise, [](uint32_t a, uint32_t b) { return a ^ b; })},
    {"BNOT", VOQ_LIBFN(unary,
                       [](double a) {
                         auto x = bits(a);
                         return x ? static_cast<double>(static_cast<uint32_t>(~*x)) : missing();
                       })},
    {"BLSHIFT", VOQ_LIBFN(binary, [](double a, double n) { return shift(a, n, true); })},
    {"BRSHIFT", VOQ_LIBFN(binary, [](double a, double n) { return shift(a, n, false); })},
};

}  // namespace

std::span<const Builtin> math_functions() {
  return kMath;
}

}  // namespace voq::host::library

// Built-in functions: interest, cash flows and depreciation.
//
// COMPOUND(a, f, r, n), MORT(a, p, r, n) and SAVING(f, p, r, n) take exactly one missing argument
// and compute it from the others (rates per period as fractions; SAVING's payments fall at the
// start of each period). NPV(r%, freq, c0, ...) and NETPV(r, freq, c0, ...) discount cash flows
// c_i by (1 + r)^(i / freq), or by e^(r i) when freq is 0; IRR (a percentage) and INTRR (a fraction)
// find the rate that makes the net present value 0, the root nearest 0 when there are several.
// Missing cash flows count as 0.
//
// Depreciation of value v over a lifetime of y periods, for period p (DEPxx) or accumulated to the
// end of period p (DACCxx); fractional periods are interpolated linearly within a period:
// SL straight line, SYD sum of the years' digits, DB declining balance at rate r / y per period
// (the balance left is written off in the last period), DBSL declining balance switching to the
// straight line over the remaining periods once that is larger (whole periods), TAB a table of
// fractions of v per period.
#include <algorithm>
#include <cmath>
#include <vector>

#include "library_common.h"
#include "voqhost/messages.h"

namespace voq::host::library {
namespace {

// Bisection of f on [lo, hi] where f(lo) and f(hi) have opposite signs or one of them is 0, to the
// last bits of the root (relative to its own size, so that roots near 0 keep their digits). An end
// where f is 0 is answered at once: the halving would move away from it and end at the other end.
template <typename F>
double bisect(F f, double lo, double hi) {
  const double f_lo = f(lo);
  if (f_lo == 0) return lo;
  if (f(hi) == 0) return hi;
  bool lo_negative = f_lo < 0;
  for (int k = 0; k < 2200; ++k) {
    double mid = lo + 0.5 * (hi - lo);
    if (mid <= lo || mid >= hi) break;
    double fm = f(mid);
    if (fm == 0) return mid;
    if ((fm < 0) == lo_negative)
      lo = mid;
    else
      hi = mid;
  }
  return lo + 0.5 * (hi - lo);
}

// A solver that finds no root says so: the result is missing and the log tells why.
double no_root(const char* function, const char* why) {
  ypslog("%s: %s; the result is missing", function, why);
  return missing();
}

int missing_count(const Call& c) {
  int n = 0;
  for (int i = 0; i < c.count(); ++i) n += is_missing(c.number(i));
  return n;
}

// Solves for the one missing argument of a four-argument interest function.
template <typename Solve>
int solve_one(const LibraryArgumentList& l, const LibraryResult& r, Solve solve) {
  Call c(l, r);
  if (!c.shape("nnnn") || !c.wants_number()) return kBadArguments;
  if (missing_count(c) != 1) return c.set_missing();
  double v[4];
  int unknown = 0;
  for (int i = 0; i < 4; ++i) {
    v[i] = c.number(i);
    if (is_missing(v[i])) unknown = i;
  }
  return c.set(solve(v, unknown));
}

// log(f / a) for f / a > 0, accurate when the ratio is near 1 (the difference is exact there) and
// when the ratio itself would overflow or underflow.
double log_ratio(double f, double a) {
  double q = f / a;
  if (q >= 0.5 && q <= 2) return std::log1p((f - a) / a);
  if (q > 0 && std::isnormal(q)) return std::log(q);
  return std::log(std::fabs(f)) - std::log(std::fabs(a));
}

// x e^t without overflow in between: 0 for x = 0 whatever e^t.
double times_exp(double x, double t) {
  if (x == 0) return 0;
  return std::copysign(std::exp(std::log(std::fabs(x)) + t), x);
}

// x e^t where e^t alone overflows or underflows but the product does not, to the last bits (halving
// the exponent is exact): 1e300 e^-1029 is 2.6e-147, not 1e300 times 0.
double times_exp_exact(double x, double t) {
  const double factor = std::exp(t);
  const double product = x * factor;
  if ((std::isnormal(factor) && std::isfinite(product)) || x == 0 || std::isnan(product)) return product;
  const double half = std::exp(t / 2);
  return x * half * half;
}

// COMPOUND: f = a (1 + r)^n, worked in logarithms.
double compound(const double* v, int unknown) {
  double a = v[0], f = v[1], r = v[2], n = v[3];
  switch (unknown) {
    case 0:
      return r > -1 ? times_exp(f, -n * std::log1p(r)) : missing();
    case 1:
      return r > -1 ? times_exp(a, n * std::log1p(r)) : missing();
    case 2:
      return n != 0 && f / a > 0 ? std::expm1(log_ratio(f, a) / n) : missing();
    default:
      return r > -1 && r != 0 && f / a > 0 ? log_ratio(f, a) / std::log1p(r) : missing();
  }
}

// MORT: p = a r / (1 - (1 + r)^-n), or a / n at rate 0. The form with (1 + r)^-n stays finite
// when (1 + r)^n overflows, and expm1 / log1p keep the digits of rates near 0.
double payment(double a, double r, double n) {
  if (r == 0) return a / n;
  return a * r / -std::expm1(-n * std::log1p(r));
}

double mort(const double* v, int unknown) {
  double a = v[0], p = v[1], r = v[2], n = v[3];
  switch (unknown) {
    case 0:
      return n > 0 && r > -1 ? p / payment(1, r, n) : missing();
    case 1:
      return n > 0 && r > -1 ? payment(a, r, n) : missing();
    case 2: {
      if (!(n > 0 && a > 0 && p > 0) || std::isinf(n)) return missing();
      if (p * n == a) return 0;
      if (p * n < a) return no_root("MORT", "no rate of 0 or more pays off the amount with these payments");
      // The payment grows with the rate and exceeds a r, so the rate lies in (0, p / a].
      double hi = p / a;
      if (!std::isfinite(hi)) return no_root("MORT", "the rate is too large to represent");
      return bisect([&](double x) { return payment(a, x, n) - p; }, 0, hi);
    }
    default: {
      if (r == 0) return p != 0 ? a / p : missing();
      // n = -log(1 - a r / p) / log(1 + r). Where a r / p is near 1 the difference is taken as
      // (p - a r) / p, p - a r rounded once, rather than from the rounded quotient.
      if (!(r > -1)) return missing();
      const double q = a * r / p;
      if (std::fabs(q) <= 0.5) return -std::log1p(-q) / std::log1p(r);
      const double left = std::fma(-a, r, p) / p;
      return left > 0 && std::isfinite(left) ? -std::log(left) / std::log1p(r) : missing();
    }
  }
}

// SAVING: f = p (1 + r) ((1 + r)^n - 1) / r, or p n at rate 0.
double saved(double p, double r, double n) {
  if (r == 0) return p * n;
  return p * (1 + r) * (std::expm1(n * std::log1p(r)) / r);
}

double saving(const double* v, int unknown) {
  double f = v[0], p = v[1], r = v[2], n = v[3];
  switch (unknown) {
    case 0:
      return r > -1 ? saved(p, r, n) : missing();
    case 1:
      return r > -1 && saved(1, r, n) != 0 ? f / saved(1, r, n) : missing();
    case 2: {
      if (!(n > 0 && p > 0 && f > 0) || std::isinf(n)) return missing();
      // The savings grow with the rate, from 0 near a rate of -1 without bound: widen the bracket
      // until it holds the root.
      double lo = -0.5, hi = 1;
      for (int k = 0; k < 60 && saved(p, lo, n) > f; ++k) lo = (1 + lo) / 2 - 1;
      for (int k = 0; k < 2100 && saved(p, hi, n) < f; ++k) hi *= 2;
      if (!(saved(p, lo, n) <= f && saved(p, hi, n) >= f))
        return no_root("SAVING", "no rate gives these savings");
      return bisect([&](double x) { return saved(p, x, n) - f; }, lo, hi);
    }
    default: {
      if (!(r > -1) || p == 0) return missing();
      if (r == 0) return f / p;
      double x = f * r / (p * (1 + r));
      return x > -1 ? std::log1p(x) / std::log1p(r) : missing();
    }
  }
}

// The cash flows from argument `first` on (missing as 0).
std::vector<double> flows(const Call& c, int first) {
  std::vector<double> v;
  for (int i = first; i < c.count(); ++i) v.push_back(is_missing(c.number(i)) ? 0.0 : c.number(i));
  return v;
}

// The present value of the flows at the continuous rate t per period, sum c_i e^(-i t). Near t = 0
// it is summed as sum c_i + sum c_i (e^(-i t) - 1), which keeps the digits that rates near 0 and
// flows that nearly cancel would lose.
double present_value_at(const std::vector<double>& c, double t) {
  double total = 0, change = 0;
  bool near_zero = std::fabs(t) < 0.5;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == 0) continue;  // no 0 times an overflowing factor
    double i_t = -static_cast<double>(i) * t;
    if (near_zero) {
      total += c[i];
      change += c[i] * std::expm1(i_t);
    } else {
      total += times_exp_exact(c[i], i_t);
    }
  }
  return total + change;
}

// The continuous rate per period of a rate over a base period with `freq` periods (0: continuous).
double rate_per_period(double rate, double freq) {
  if (freq == 0) return rate;
  return 1 + rate > 0 ? std::log1p(rate) / freq : missing();
}

int npv(const LibraryArgumentList& l, const LibraryResult& r, double scale) {
  Call c(l, r);
  if (!c.shape("nnn+") || !c.wants_number()) return kBadArguments;
  double rate = c.number(0), freq = c.number(1);
  if (is_missing(rate) || is_missing(freq) || freq < 0) return c.set_missing();
  double t = rate_per_period(rate / scale, freq);
  if (is_missing(t)) return c.set_missing();
  return c.set(present_value_at(flows(c, 2), t));
}

// The root nearest t = 0 (rate 0) of the present value as a function of the continuous rate per
// period t, searched outward in steps of 0.01 to |t| = 20; the rate it stands for, or missing.
double irr(const std::vector<double>& c, double freq, const char* function) {
  auto f = [&](double t) { return present_value_at(c, t); };
  auto opposite = [](double x, double y) { return (x < 0 && y > 0) || (x > 0 && y < 0); };
  double at_zero = f(0);
  double root = missing();
  if (at_zero == 0) {
    root = 0;
  } else {
    constexpr double kStep = 0.01;
    for (int k = 0; k < 2000 && is_missing(root); ++k) {
      double near = k * kStep, far = (k + 1) * kStep;
      if (f(far) == 0)
        root = far;
      else if (f(-far) == 0)
        root = -far;
      else if (opposite(at_zero, f(far)))
        root = bisect(f, near, far);
      else if (opposite(at_zero, f(-far)))
        root = bisect(f, -far, -near);
    }
  }
  if (is_missing(root)) return no_root(function, "the cash flows have no internal rate of return");
  return freq == 0 ? root : std::expm1(freq * root);
}

int irr_routine(const LibraryArgumentList& l, const LibraryResult& r, double scale) {
  Call c(l, r);
  if (!c.shape("nn+") || c.count() < 3 || !c.wants_number()) return kBadArguments;
  double freq = c.number(0);
  if (is_missing(freq) || freq < 0) return c.set_missing();
  return c.set(irr(flows(c, 1), freq, scale == 1 ? "INTRR" : "IRR") * scale);
}

// ---- depreciation ----

// Lifetimes beyond a million periods are refused: the schedules are computed period by period.
bool valid_life(double v, double y) {
  return y > 0 && y <= 1e6 && std::isfinite(v);
}

// Accumulated depreciation to the end of period p given the depreciation of whole period k
// (1-based) by `period`, interpolating linearly within a period. The last period of a fractional
// lifetime y is y - floor(y) long.
template <typename Period>
double accumulate(double p, double y, Period period) {
  if (p <= 0) return 0;
  double end = std::min(p, y);
  double whole = std::floor(end), sum = 0;
  for (int k = 1; k <= static_cast<int>(whole); ++k) sum += period(k);
  if (end > whole) sum += (end - whole) / std::min(1.0, y - whole) * period(static_cast<int>(whole) + 1);
  return sum;
}

double daccsl(double p, double v, double y) {
  if (!valid_life(v, y)) return missing();
  return v * std::clamp(p, 0.0, y) / y;
}

// Sum of the years' digits: period k takes the share (y - k + 1) / (y (y + 1) / 2) of the value.
// The shares of a fractional lifetime add up to a little more than 1: the last period takes what
// remains. Worked on the fraction of the value, so a negative value mirrors a positive one.
double daccsyd(double p, double v, double y) {
  if (!valid_life(v, y)) return missing();
  double digits = y * (y + 1) / 2;
  auto share = [&](int k) { return (y - k + 1) / digits; };
  return v * std::min(1.0, accumulate(p, y, share));
}

// Declining balance: the fraction 1 - f^k of the value is written off by the end of whole period
// k (f = 1 - rate / y, at least 0), the balance left in the last period.
double daccdb(double p, double v, double y, double rate) {
  if (!valid_life(v, y) || !(rate > 0) || std::isinf(rate)) return missing();
  double f = std::max(0.0, 1 - rate / y);
  auto written_off = [&](int k) {
    if (k <= 0) return 0.0;
    return k >= y ? 1.0 : -std::expm1(k * std::log(f));
  };
  auto share = [&](int k) { return written_off(k) - written_off(k - 1); };
  return v * accumulate(p, y, share);
}

// Declining balance switching to the straight line: the fraction of the value depreciated in each
// whole period.
std::vector<double> dbsl_schedule(double y, double rate) {
  std::vector<double> dep;
  double book = 1;
  auto periods = static_cast<int>(std::ceil(y));
  for (int k = 1; k <= periods; ++k) {
    double remaining = y - k + 1;
    double d = std::max(book * rate / y, book / std::max(remaining, 1.0));
    d = std::min(d, book);
    dep.push_back(d);
    book -= d;
  }
  return dep;
}

double daccdbsl(double p, double v, double y, double rate) {
  if (!valid_life(v, y) || !(rate > 0) || p != std::floor(p)) return missing();
  auto dep = dbsl_schedule(y, rate);
  double sum = 0;
  for (int k = 0; k < static_cast<int>(dep.size()) && k < p; ++k) sum += dep[static_cast<std::size_t>(k)];
  return v * sum;
}

double depdbsl(double p, double v, double y, double rate) {
  if (!valid_life(v, y) || !(rate > 0) || p != std::floor(p)) return missing();
  auto dep = dbsl_schedule(y, rate);
  return p >= 1 && p <= static_cast<double>(dep.size()) ? v * dep[static_cast<std::size_t>(p) - 1] : 0.0;
}

// The table methods: DACCTAB(p, v, t1, ..., tn), DEPTAB(p, v, t1, ..., tn).
int table_method(const LibraryArgumentList& l, const LibraryResult& r, bool accumulated) {
  Call c(l, r);
  if (!c.shape("nnn+") || !c.wants_number()) return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  double p = c.number(0), v = c.number(1);
  std::vector<double> t = flows(c, 2);
  double total = 0;
  for (double x : t) {
    if (x < 0) return c.set_missing();
    total += x;
  }
  if (total > 1 + 1e-9) return c.set_missing();
  auto period = [&](int k) {
    return k >= 1 && k <= static_cast<int>(t.size()) ? v * t[static_cast<std::size_t>(k) - 1] : 0.0;
  };
  double y = static_cast<double>(t.size());
  if (accumulated) return c.set(accumulate(p, y, period));
  return c.set(accumulate(p, y, period) - accumulate(p - 1, y, period));
}

template <double (*Accumulated)(double, double, double)>
double period_of3(double p, double v, double y) {
  double a = Accumulated(p, v, y), b = Accumulated(p - 1, v, y);
  return is_missing(a) || is_missing(b) ? missing() : a - b;
}

double depdb(double p, double v, double y, double rate) {
  double a = daccdb(p, v, y, rate), b = daccdb(p - 1, v, y, rate);
  return is_missing(a) || is_missing(b) ? missing() : a - b;
}

constexpr Builtin kFinance[] = {
    {"COMPOUND", VOQ_LIBFN(solve_one, compound)},
    {"MORT", VOQ_LIBFN(solve_one, mort)},
    {"SAVING", VOQ_LIBFN(solve_one, saving)},
    {"NPV", [](const LibraryArgumentList& l, const LibraryResult& r) { return npv(l, r, 100); }},
    {"NETPV", [](const LibraryArgumentList& l, const LibraryResult& r) { return npv(l, r, 1); }},
    {"IRR", [](const LibraryArgumentList& l, const LibraryResult& r) { return irr_routine(l, r, 100); }},
    {"INTRR", [](const LibraryArgumentList& l, const LibraryResult& r) { return irr_routine(l, r, 1); }},
    {"DACCSL", VOQ_LIBFN(ternary, daccsl)},
    {"DEPSL", VOQ_LIBFN(ternary, period_of3<daccsl>)},
    {"DACCSYD", VOQ_LIBFN(ternary, daccsyd)},
    {"DEPSYD", VOQ_LIBFN(ternary, period_of3<daccsyd>)},
    {"DACCDB", VOQ_LIBFN(quaternary, daccdb)},
    {"DEPDB", VOQ_LIBFN(quaternary, depdb)},
    {"DACCDBSL", VOQ_LIBFN(quaternary, daccdbsl)},
    {"DEPDBSL", VOQ_LIBFN(quaternary, depdbsl)},
    {"DACCTAB",
     [](const LibraryArgumentList& l, const LibraryResult& r) { return table_method(l, r, true); }},
    {"DEPTAB",
     [](const LibraryArgumentList& l, const LibraryResult& r) { return table_method(l, r, false); }},
};

}  // namespace

std::span<const Builtin> finance_functions() {
  return kFinance;
}

}  // namespace voq::host::library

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

namespace voq::host::library {
namespace {

// Bisection of f on [lo, hi] where f(lo) and f(hi) have opposite signs.
template <typename F>
double bisect(F f, double lo, double hi) {
  double flo = f(lo);
  for (int k = 0; k < 200 && hi - lo > 1e-15 * std::max(1.0, std::fabs(lo)); ++k) {
    double mid = 0.5 * (lo + hi), fm = f(mid);
    if (fm == 0) return mid;
    if ((fm < 0) == (flo < 0)) {
      lo = mid;
      flo = fm;
    } else {
      hi = mid;
    }
  }
  return 0.5 * (lo + hi);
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

// COMPOUND: f = a (1 + r)^n.
double compound(const double* v, int unknown) {
  double a = v[0], f = v[1], r = v[2], n = v[3];
  switch (unknown) {
    case 0:
      return r > -1 ? f / std::pow(1 + r, n) : missing();
    case 1:
      return r > -1 ? a * std::pow(1 + r, n) : missing();
    case 2:
      return n != 0 && f / a > 0 ? std::pow(f / a, 1 / n) - 1 : missing();
    default:
      return r > -1 && r != 0 && f / a > 0 ? std::log(f / a) / std::log(1 + r) : missing();
  }
}

// MORT: p = a r (1 + r)^n / ((1 + r)^n - 1), or a / n at rate 0.
double growth_minus_one(double r, double n) {
  return std::expm1(n * std::log1p(r));
}

double payment(double a, double r, double n) {
  if (r == 0) return a / n;
  double g1 = growth_minus_one(r, n);
  return a * r * (g1 + 1) / g1;
}

double mort(const double* v, int unknown) {
  double a = v[0], p = v[1], r = v[2], n = v[3];
  switch (unknown) {
    case 0:
      return n > 0 && r > -1 ? p / payment(1, r, n) : missing();
    case 1:
      return n > 0 && r > -1 ? payment(a, r, n) : missing();
    case 2: {
      if (!(n > 0 && a > 0 && p > 0)) return missing();
      if (p * n == a) return 0;
      if (p * n < a) return missing();  // no positive rate pays off a with these payments
      double hi = 1;
      while (payment(a, hi, n) < p && hi < 1e6) hi *= 2;
      return bisect([&](double x) { return payment(a, x, n) - p; }, 0, hi);
    }
    default:
      if (r == 0) return p != 0 ? a / p : missing();
      if (!(r > -1) || 1 - a * r / p <= 0) return missing();
      return -std::log(1 - a * r / p) / std::log(1 + r);
  }
}

// SAVING: f = p (1 + r) ((1 + r)^n - 1) / r, or p n at rate 0.
double saved(double p, double r, double n) {
  if (r == 0) return p * n;
  return p * (1 + r) * growth_minus_one(r, n) / r;
}

double saving(const double* v, int unknown) {
  double f = v[0], p = v[1], r = v[2], n = v[3];
  switch (unknown) {
    case 0:
      return r > -1 ? saved(p, r, n) : missing();
    case 1:
      return r > -1 && saved(1, r, n) != 0 ? f / saved(1, r, n) : missing();
    case 2: {
      if (!(n > 0 && p > 0 && f > 0)) return missing();
      double lo = -0.999999, hi = 1;
      if (saved(p, lo, n) > f) return missing();
      while (saved(p, hi, n) < f && hi < 1e6) hi *= 2;
      return bisect([&](double x) { return saved(p, x, n) - f; }, lo, hi);
    }
    default: {
      if (!(r > -1) || p == 0) return missing();
      if (r == 0) return f / p;
      double x = f * r / (p * (1 + r)) + 1;
      return x > 0 ? std::log(x) / std::log(1 + r) : missing();
    }
  }
}

// The cash flows from argument `first` on (missing as 0).
std::vector<double> flows(const Call& c, int first) {
  std::vector<double> v;
  for (int i = first; i < c.count(); ++i) v.push_back(is_missing(c.number(i)) ? 0.0 : c.number(i));
  return v;
}

// The present value of the flows at the discount factor d per period: sum c_i d^i (Horner).
double present_value(const std::vector<double>& c, double d) {
  double s = 0;
  for (auto it = c.rbegin(); it != c.rend(); ++it) s = s * d + *it;
  return s;
}

// The discount factor per period of a rate over a base period with `freq` periods (0: continuous).
double discount(double rate, double freq) {
  if (freq == 0) return std::exp(-rate);
  return 1 + rate > 0 ? std::pow(1 + rate, -1 / freq) : missing();
}

int npv(const LibraryArgumentList& l, const LibraryResult& r, double scale) {
  Call c(l, r);
  if (!c.shape("nnn+") || !c.wants_number()) return kBadArguments;
  double rate = c.number(0), freq = c.number(1);
  if (is_missing(rate) || is_missing(freq) || freq < 0) return c.set_missing();
  double d = discount(rate / scale, freq);
  if (is_missing(d)) return c.set_missing();
  return c.set(present_value(flows(c, 2), d));
}

// The root nearest d = 1 (rate 0) of the present value as a function of the discount factor.
double irr(const std::vector<double>& c, double freq) {
  auto f = [&](double d) { return present_value(c, d); };
  double at_one = f(1);
  double root = missing();
  if (at_one == 0) {
    root = 1;
  } else {
    constexpr double kStep = 1.01;
    double down = 1, up = 1;
    for (int k = 0; k < 2000; ++k) {
      double next_down = down / kStep, next_up = up * kStep;
      if ((f(next_down) < 0) != (at_one < 0)) {
        root = bisect(f, next_down, down);
        break;
      }
      if ((f(next_up) < 0) != (at_one < 0)) {
        root = bisect(f, up, next_up);
        break;
      }
      down = next_down;
      up = next_up;
    }
  }
  if (is_missing(root) || root <= 0) return missing();
  return freq == 0 ? -std::log(root) : std::pow(root, -freq) - 1;
}

int irr_routine(const LibraryArgumentList& l, const LibraryResult& r, double scale) {
  Call c(l, r);
  if (!c.shape("nn+") || c.count() < 3 || !c.wants_number()) return kBadArguments;
  double freq = c.number(0);
  if (is_missing(freq) || freq < 0) return c.set_missing();
  return c.set(irr(flows(c, 1), freq) * scale);
}

// ---- depreciation ----

// Lifetimes beyond a million periods are refused: the schedules are computed period by period.
bool valid_life(double v, double y) {
  return y > 0 && y <= 1e6 && std::isfinite(v);
}

// Accumulated depreciation to the end of period p given the depreciation of whole period k
// (1-based) by `period`, interpolating the fraction of a period.
template <typename Period>
double accumulate(double p, double y, Period period) {
  if (p <= 0) return 0;
  double end = std::min(p, std::ceil(y));
  double whole = std::floor(end), sum = 0;
  for (int k = 1; k <= static_cast<int>(whole); ++k) sum += period(k);
  if (end > whole) sum += (end - whole) * period(static_cast<int>(whole) + 1);
  return sum;
}

double daccsl(double p, double v, double y) {
  if (!valid_life(v, y)) return missing();
  return v * std::clamp(p, 0.0, y) / y;
}

double daccsyd(double p, double v, double y) {
  if (!valid_life(v, y)) return missing();
  // Period k takes the share (y - k + 1) / (y (y + 1) / 2); a fractional lifetime's last period
  // takes what remains.
  double digits = y * (y + 1) / 2;
  auto period = [&](int k) { return std::max(0.0, v * (y - k + 1) / digits); };
  return std::min(v, accumulate(p, y, period));
}

double daccdb(double p, double v, double y, double rate) {
  if (!valid_life(v, y) || rate <= 0) return missing();
  if (p <= 0) return 0;
  if (p >= y) return v;
  double f = 1 - rate / y;
  if (f <= 0) return v;
  return v * (1 - std::pow(f, p));
}

// Declining balance switching to the straight line: the depreciation of each whole period.
std::vector<double> dbsl_schedule(double v, double y, double rate) {
  std::vector<double> dep;
  double book = v;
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
  if (!valid_life(v, y) || rate <= 0 || y > 1e6 || p != std::floor(p)) return missing();
  auto dep = dbsl_schedule(v, y, rate);
  double sum = 0;
  for (int k = 0; k < static_cast<int>(dep.size()) && k < p; ++k) sum += dep[static_cast<std::size_t>(k)];
  return sum;
}

double depdbsl(double p, double v, double y, double rate) {
  if (!valid_life(v, y) || rate <= 0 || y > 1e6 || p != std::floor(p)) return missing();
  auto dep = dbsl_schedule(v, y, rate);
  return p >= 1 && p <= static_cast<double>(dep.size()) ? dep[static_cast<std::size_t>(p) - 1] : 0.0;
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

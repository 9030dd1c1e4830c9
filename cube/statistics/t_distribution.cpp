#include "cube/statistics/t_distribution.h"

#include <cfloat>
#include <cmath>

namespace voq::cube {
namespace {

constexpr double kUnitRoundoff = 1.110223024625157e-16;   // 2^-53
constexpr double kBetaTolerance = 8.881784197001256e-16;  // 2^-50: continued fraction stop
constexpr int kBetaMaxIterations = 199;
constexpr int kBetaRescaleExponent = 354;
constexpr double kBetaParameterLimit = 2147483647.0;
constexpr double kLogDensityFloor = -708.3964185;  // ln of the smallest normal double
constexpr double kSmallestDensity = 5.562684646268004e-305;
constexpr int kInverseMaxIterations = 30;
constexpr double kInverseTolerance = 1e-07;

// Evaluates a polynomial whose coefficients run from the highest power down to the constant.
template <int N>
double polynomial(const double (&coefficients)[N], double z) {
  double value = coefficients[0];
  for (int i = 1; i < N; ++i) value = value * z + coefficients[i];
  return value;
}

// Rational approximations of ln Gamma(1 + z) / z on [1, 1.5) and ln Gamma(2 + z) / z on [1.5, 2].
constexpr double kP1[] = {0.002126546376940967, 0.05692342633165193, 0.36252537533106266, 0.7494577256954738,
                          0.2079812846119617,   -0.8017986934675778, -0.5772156649015329};
constexpr double kQ1[] = {0.0005124543681927987,
                          0.026724016735058816,
                          0.31469269123782706,
                          1.4276752135116328,
                          2.9550965510668346,
                          2.8139668163177345,
                          1};
constexpr double kP2[] = {9.627912858833401e-05, 0.004410493669232917, 0.05678875296955259,
                          0.3098673634213962,    0.8058203645027399,   0.9712118746069075,
                          0.42278433509846713};
constexpr double kQ2[] = {2.1326962979603636e-05,
                          0.0016767266689027731,
                          0.03194668377437606,
                          0.24611091348667924,
                          0.8949255863507323,
                          1.5344580849517535,
                          1};
constexpr double kLogGammaOneAndHalf = -0.12078223763524522;
constexpr double kHalfLogTwoPi = 0.9189385332046728;

// The continued fraction of the incomplete beta ratio, 1 / (1 + u1 / (1 + w1 / (1 + u2 / ...))),
// by the forward recurrence. False when it does not settle within the iteration limit.
bool beta_continued_fraction(double x, double a, double b, double* fraction) {
  const double r = (1.0 - x) / x;
  // numerator[1] and denominator[1] are the current terms, [0] the previous ones.
  double numerator[2] = {0.0, 1.0};
  double denominator[2] = {1.0, 1.0};
  auto add_term = [&](double c) {
    const double n = numerator[1] + c * numerator[0];
    const double d = denominator[1] + c * denominator[0];
    numerator[0] = numerator[1];
    numerator[1] = n;
    denominator[0] = denominator[1];
    denominator[1] = d;
  };
  double approximant = 1.0;
  for (int k = 1; k <= kBetaMaxIterations; ++k) {
    add_term(-(a + k - 1) * (b - k) / (r * (a + 2 * k - 2) * (a + 2 * k - 1)));
    add_term(k * (a + b + k - 1) / (r * (a + 2 * k - 1) * (a + 2 * k)));
    const double next = denominator[1] != 0.0 ? numerator[1] / denominator[1] : DBL_MAX;
    int exponent = 0;
    std::frexp(denominator[1], &exponent);
    if (exponent > kBetaRescaleExponent || exponent < -kBetaRescaleExponent) {
      for (int i = 0; i < 2; ++i) {
        numerator[i] = std::ldexp(numerator[i], -exponent);
        denominator[i] = std::ldexp(denominator[i], -exponent);
      }
    }
    const bool settled = std::fabs(next - approximant) < kBetaTolerance * next;
    approximant = next;
    if (settled) {
      *fraction = approximant;
      return true;
    }
  }
  return false;
}

}  // namespace

double t_two_sided_probability(double t_squared, int32_t degrees_of_freedom) {
  const double df = degrees_of_freedom;
  double ratio = 0.0;
  double density = 0.0;
  if (incomplete_beta_ratio(df / (df + t_squared), df / 2.0, 0.5, &ratio, &density) != 0) return -2.0;
  return ratio;
}

int32_t t_quantile(double p, double degrees_of_freedom, double* t) {
  const double df = degrees_of_freedom;
  // NaN and an infinite df count as bad arguments too: the series below would never settle on them.
  if (!(p > 0.0 && p < 1.0 && df > 0.0) || std::isinf(df)) return 1;
  *t = 0.0;

  if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
    // Invert the series t - k3 t^3 - (k2 / 40) t^5 of the distribution around its median.
    const double reciprocal_density = std::exp(0.5 * std::log(df) + log_beta(0.5, df / 2.0));
    const double t0 = (p - 0.5) * reciprocal_density;
    if (std::fabs(t0) < 1.053671212772351e-08) {
      *t = t0;
      return 0;
    }
    const double r = 1.0 / df;
    const double k1 = (1.0 + r) / 2.0;
    const double k3 = (1.0 + r) / 6.0;
    const double k2 = (1.0 - r) * (1.0 + r);
    // Newton steps from t0; near the median they converge in a few.
    double current = t0;
    for (;;) {
      const double square = current * current;
      const double series = current - k3 * square * current - k2 / 40.0 * square * square * current;
      const double next = current - (series - t0) / (1.0 - (k1 + k2 * square / 8.0) * square);
      const bool settled = std::fabs(next - current) <= std::fabs(1e-07 * next);
      current = next;
      if (settled) break;
    }
    *t = current;
    return 0;
  }

  const double tail = p > 0.5 ? 1.0 - p : p;
  double y = 0.0;
  if (inverse_incomplete_beta(2.0 * tail, df / 2.0, 0.5, &y) != 0) return 1;
  const double magnitude = std::sqrt((1.0 - y) * df / y);
  *t = p <= 0.5 ? -magnitude : magnitude;
  return 0;
}

int32_t incomplete_beta_ratio(double x, double a, double b, double* ratio, double* density) {
  if (a > kBetaParameterLimit || b > kBetaParameterLimit) return 1;
  if (x < 0.0 || x > 1.0 || a <= 0.0 || b <= 0.0) {
    *ratio = -1.0;
    *density = 0.0;
    return -1;
  }
  if (x == 0.0 || x == 1.0) {
    *ratio = x;
    *density = 0.0;
    return 0;
  }

  const double log_density = (a - 1.0) * std::log(x) + (b - 1.0) * log_one_plus(-x) - log_beta(a, b);
  if (log_density < kLogDensityFloor) {
    // The mass between x and the nearer end is below the double range.
    *density = 0.0;
    *ratio = a / (a + b) < x ? 1.0 : 0.0;
    return 0;
  }
  const double d = std::exp(log_density);
  *density = d;

  // The fraction converges fast only left of the mode: beyond it work with I_{1-x}(b, a).
  const bool swapped =
      (a + b) * x > a + 2.0 * std::sqrt(a * b / (a + b + 1.0)) || (a + b + 6.0) * x > a + 3.0;
  if (swapped) {
    const double t = a;
    a = b;
    b = t;
    x = 1.0 - x;
  }
  // For a < 1 evaluate I_x(a + 1, b) and add the step from a to a + 1.
  const bool shifted = a < 1.0;
  const double fraction_a = shifted ? a + 1.0 : a;

  double fraction = 0.0;
  if (!beta_continued_fraction(x, fraction_a, b, &fraction)) {
    *ratio = -1.0;
    *density = 0.0;
    return -1;
  }
  const double scale = x * d / a;
  double value = shifted ? scale * ((1.0 - x) + fraction * x * (a + b) / fraction_a) : fraction * scale;
  if (swapped) value = 1.0 - value;
  *ratio = value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
  return 0;
}

int32_t inverse_incomplete_beta(double alpha, double p, double q, double* x) {
  if (alpha == 0.0 || alpha == 1.0) {
    *x = alpha;
    return 0;
  }
  // Solve in the lower half, where the start below is made for.
  const bool exchanged = alpha > 0.5;
  const double target = exchanged ? 1.0 - alpha : alpha;
  const double pp = exchanged ? q : p;
  const double qq = exchanged ? p : q;

  // Start from a normal deviate for the tail probability.
  double r = std::sqrt(-std::log(target * target));
  const double y = r - (2.30753 + 0.27061 * r) / (1.0 + (0.99229 + 0.04481 * r) * r);
  double point = 0.0;
  if (pp > 1.0 && qq > 1.0) {
    r = (y * y - 3.0) / 6.0;
    const double s = 1.0 / (2.0 * pp - 1.0);
    const double t = 1.0 / (2.0 * qq - 1.0);
    const double h = 2.0 / (s + t);
    const double w = y * std::sqrt(h + r) / h - (t - s) * (r + 0.8333 - 0.6666 / h);
    point = pp / (pp + qq * std::exp(2.0 * w));
  } else {
    point = pp / (pp + qq) - y * std::sqrt(pp * qq / ((pp + qq) * (pp + qq + 1.0)));
    if (point < 1e-09) point = std::exp(std::log(target) / pp);
  }

  *x = -1.0;
  for (int i = 0; i < kInverseMaxIterations; ++i) {
    double ratio = 0.0;
    double d = 0.0;
    if (incomplete_beta_ratio(point, pp, qq, &ratio, &d) != 0) return 1;
    double step_target = 0.0;
    if (d < kSmallestDensity) {
      step_target = target >= ratio ? 1.0 : 0.0;
    } else if (pp <= 1.0 || qq <= 1.0) {
      step_target = point - (ratio - target) / d;  // Newton
    } else {
      // Halley: the second derivative of I is d ((pp - 1) / x - (qq - 1) / (1 - x)).
      const double curvature = (pp - 1.0) / point - (qq - 1.0) / (1.0 - point);
      step_target = point - (ratio - target) / (d + 0.5 * (target - ratio) * curvature);
    }
    if (step_target >= 1.0) {
      point = (point + 1.0) / 2.0;
    } else if (step_target <= 0.0) {
      point = point / 2.0;
    } else {
      point = step_target;
    }
    if (std::fabs(target - ratio) < kInverseTolerance * target) {
      *x = exchanged ? 1.0 - point : point;
      return 0;
    }
  }
  return 1;
}

double log_beta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 99.0;
  const double p = a > b ? a : b;
  const double q = a > b ? b : a;
  const double s = p + q;
  if (p < 15.0) return log_gamma(p) + log_gamma(q) - log_gamma(s);
  // Stirling for the two large arguments, arranged so that their big terms cancel exactly.
  return log_gamma(q) + q - q * std::log(p) + (s - 0.5) * log_one_plus(-q / s) + stirling_correction(p) -
         stirling_correction(s);
}

double log_gamma(double x) {
  if (x <= 0.0) return -99.0;
  if (std::fabs(x - 1.0) < kUnitRoundoff || std::fabs(x - 2.0) < kUnitRoundoff) return 0.0;
  if (x >= 15.0) return (x - 0.5) * std::log(x) - x + kHalfLogTwoPi + stirling_correction(x);

  // Reduce to y in [1, 2] by Gamma(x + 1) = x Gamma(x).
  double y = x;
  double factor = 1.0;
  if (x < 1.0) {
    y = x + 1.0;
    factor = 1.0 / x;
  } else {
    while (y > 2.0) {
      y -= 1.0;
      factor *= y;
    }
  }
  const double log_factor = std::log(factor);
  if (std::fabs(x - std::floor(x) - 0.5) < kUnitRoundoff) return log_factor + kLogGammaOneAndHalf;
  if (y < 1.5) {
    const double z = y - 1.0;
    return log_factor + z * polynomial(kP1, z) / polynomial(kQ1, z);
  }
  const double z = y - 2.0;
  return log_factor + z * polynomial(kP2, z) / polynomial(kQ2, z);
}

double stirling_correction(double x) {
  constexpr double c1 = 0.08333333333333333;     // 1/12
  constexpr double c2 = -0.002777777777777778;   // -1/360
  constexpr double c3 = 0.0007936507936507937;   // 1/1260
  constexpr double c4 = -0.0005952380952380953;  // -1/1680
  constexpr double c5 = 0.0008417508417508417;   // 1/1188
  constexpr double c6 = -0.0019175269175269176;  // -691/360360
  const double v = 1.0 / x;
  const double v2 = v * v;
  return v * (c1 + v2 * (c2 + v2 * (c3 + v2 * (c4 + v2 * (c5 + v2 * c6)))));
}

double log_one_plus(double x) {
  if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
  // ln(1 + x) = 2 atanh(t / 2) with t = x / (1 + x / 2), by a rational fit of the odd series.
  const double t = x / (1.0 + x / 2.0);
  const double t2 = t * t;
  return t + t2 * t * (0.08333333333333427 - 0.0023812878804825234 * t2) / (1.0 - 0.178575454351365 * t2);
}

}  // namespace voq::cube

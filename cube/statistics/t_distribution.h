// Student t distribution numerics for the derived statistics: the two-sided probability of a t
// statistic (PRT) and the quantile behind the confidence limits of the mean (LCLM, UCLM).
//
// Both rest on the regularized incomplete beta ratio I_x(a, b), evaluated by a continued fraction,
// and its inverse, found by Newton or Halley steps from a normal-deviate start. Every routine is a
// pure function of its arguments in double precision; none logs. Failures come back as status
// words and documented failure values, and the caller decides what to show:
//
//   routine                      status / failure value
//   t_two_sided_probability      -2 when the beta ratio fails
//   t_quantile                   1 on bad arguments (t untouched) or failure (t = 0)
//   incomplete_beta_ratio        1 a parameter above 2147483647 (outputs untouched);
//                                -1 bad arguments or no convergence (I = -1, density = 0)
//   inverse_incomplete_beta      1 on failure (x = -1)
//   log_beta                     99 when a <= 0 or b <= 0
//   log_gamma                    -99 when x <= 0
//
// Accuracy: the beta ratio converges to about 1e-15 relative; the inverse stops when the ratio at
// the last point is within 1e-7 relative of the target, after which one more step is taken; the
// quantile near the median comes from a fifth-order series and is good to 1e-7 relative.
#pragma once

#include <cstdint>

namespace voq::cube {

// P(|T| >= |t|) for T with df degrees of freedom, given t squared; -2 when the beta ratio fails
// (df < 1 among others).
double t_two_sided_probability(double t_squared, int32_t degrees_of_freedom);

// The t with P(T <= t) = p. 0 on success. 1 with *t untouched when p <= 0, p >= 1, df <= 0, an
// argument is NaN or df is infinite; 1 with *t = 0 when the inverse beta ratio fails.
int32_t t_quantile(double p, double degrees_of_freedom, double* t);

// I_x(a, b) in *ratio and the beta density at x in *density. 0 on success; see the table above.
int32_t incomplete_beta_ratio(double x, double a, double b, double* ratio, double* density);

// The x with I_x(p, q) = alpha, for 0 <= alpha <= 1. 0 on success, 1 with *x = -1 on failure.
int32_t inverse_incomplete_beta(double alpha, double p, double q, double* x);

// ln B(a, b), or 99 when a <= 0 or b <= 0.
double log_beta(double a, double b);

// ln Gamma(x), or -99 when x <= 0.
double log_gamma(double x);

// The remainder of Stirling's series for ln Gamma(x), for x large (used from 15 up).
double stirling_correction(double x);

// ln(1 + x), accurate for small x.
double log_one_plus(double x);

}  // namespace voq::cube

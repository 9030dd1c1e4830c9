// The t distribution numerics against reference values computed once by SciPy
// (reference/make_t_reference.py writes reference/t_reference.csv), plus the documented edge
// cases and failure values.
#include "cube/statistics/t_distribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace voq::cube {
namespace {

struct ReferenceLine {
  int line_number;
  std::vector<double> numbers;  // arguments, then expected values
};

// The reference lines by kind.
std::map<std::string, std::vector<ReferenceLine>> read_reference() {
  std::map<std::string, std::vector<ReferenceLine>> lines;
  std::ifstream in(VOQ_TEST_SOURCE_DIR "/tests/cube/reference/t_reference.csv");
  EXPECT_TRUE(in.good()) << "t_reference.csv not found";
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    std::string kind;
    std::getline(fields, kind, ',');
    ReferenceLine line{number, {}};
    for (std::string field; std::getline(fields, field, ',');) line.numbers.push_back(std::stod(field));
    lines[kind].push_back(line);
  }
  return lines;
}

const std::map<std::string, std::vector<ReferenceLine>>& reference() {
  static const auto* lines = new std::map<std::string, std::vector<ReferenceLine>>(read_reference());
  return *lines;
}

// Relative error, with an absolute floor for expected values near 0.
double error(double got, double expected, double floor) {
  return std::fabs(got - expected) / std::max(std::fabs(expected), floor);
}

TEST(TDistribution, TwoSidedProbabilityMatchesReference) {
  const auto& lines = reference().at("prob");
  ASSERT_GT(lines.size(), 200u);
  for (const ReferenceLine& line : lines) {
    const double t_squared = line.numbers[0];
    const auto df = static_cast<int32_t>(line.numbers[1]);
    const double expected = line.numbers[2];
    const double got = t_two_sided_probability(t_squared, df);
    // The routine works on x = df / (df + t^2) rounded to double: near x = 1 (t^2 small beside df)
    // that rounding moves the result by up to the beta density there times the rounding of x.
    const double x = df / (df + t_squared);
    double ratio = 0, density = 0;
    incomplete_beta_ratio(std::min(x, std::nextafter(1.0, 0.0)), df / 2.0, 0.5, &ratio, &density);
    const double allowed = 1e-12 * expected + 3e-16 * x * density + 1e-300;
    EXPECT_LE(std::fabs(got - expected), allowed)
        << "line " << line.line_number << ": t^2 " << t_squared << " df " << df << " got " << got;
  }
}

TEST(TDistribution, QuantileMatchesReference) {
  const auto& lines = reference().at("quantile");
  ASSERT_GT(lines.size(), 200u);
  for (const ReferenceLine& line : lines) {
    const double p = line.numbers[0];
    const double df = line.numbers[1];
    const double expected = line.numbers[2];
    double t = 99;
    ASSERT_EQ(t_quantile(p, df, &t), 0) << "line " << line.line_number;
    if (p == 0.5) {  // the reference gives 1e-16 or so
      EXPECT_EQ(t, 0) << "line " << line.line_number;
      continue;
    }
    // Near the median (df >= 1) a series gives t to 1e-7. Elsewhere t comes from 1 - y with
    // y = df / (df + t^2), which keeps only the share t^2 / (df + t^2) of the double's precision.
    const bool series = std::fabs(p - 0.5) < 0.001 && df >= 1;
    const double square = expected * expected;
    const double allowed = series ? 1e-7 : 1e-7 + 1e-16 * (df + square) / square;
    EXPECT_LE(error(t, expected, 1e-300), allowed)
        << "line " << line.line_number << ": p " << p << " df " << df << " got " << t;
  }
}

TEST(TDistribution, IncompleteBetaRatioMatchesReference) {
  const auto& lines = reference().at("beta");
  ASSERT_GT(lines.size(), 500u);
  for (const ReferenceLine& line : lines) {
    const double x = line.numbers[0], a = line.numbers[1], b = line.numbers[2];
    double ratio = 0, density = 0;
    ASSERT_EQ(incomplete_beta_ratio(x, a, b, &ratio, &density), 0) << "line " << line.line_number;
    EXPECT_LT(error(ratio, line.numbers[3], 1e-290), 1e-11)
        << "line " << line.line_number << ": I_" << x << "(" << a << ", " << b << ") got " << ratio;
    if (density != 0) {
      EXPECT_LT(error(density, line.numbers[4], 1e-290), 1e-9)
          << "line " << line.line_number << ": density at " << x << "(" << a << ", " << b << ") got "
          << density;
    }
  }
}

TEST(TDistribution, InverseIncompleteBetaMatchesReference) {
  const auto& lines = reference().at("inverse");
  ASSERT_GT(lines.size(), 100u);
  for (const ReferenceLine& line : lines) {
    const double alpha = line.numbers[0], p = line.numbers[1], q = line.numbers[2];
    double x = 0;
    ASSERT_EQ(inverse_incomplete_beta(alpha, p, q, &x), 0) << "line " << line.line_number;
    EXPECT_LT(error(x, line.numbers[3], 1e-300), 1e-7)
        << "line " << line.line_number << ": alpha " << alpha << " (" << p << ", " << q << ") got " << x;
  }
}

TEST(TDistribution, LogFunctionsMatchReference) {
  for (const ReferenceLine& line : reference().at("lgamma")) {
    EXPECT_LT(error(log_gamma(line.numbers[0]), line.numbers[1], 1.0), 1e-14)
        << "line " << line.line_number << ": ln Gamma(" << line.numbers[0] << ")";
  }
  for (const ReferenceLine& line : reference().at("lbeta")) {
    EXPECT_LT(error(log_beta(line.numbers[0], line.numbers[1]), line.numbers[2], 1.0), 1e-13)
        << "line " << line.line_number << ": ln B(" << line.numbers[0] << ", " << line.numbers[1] << ")";
  }
  for (const ReferenceLine& line : reference().at("log1p")) {
    EXPECT_LT(error(log_one_plus(line.numbers[0]), line.numbers[1], 1e-300), 1e-15)
        << "line " << line.line_number << ": ln(1 + " << line.numbers[0] << ")";
  }
}

TEST(TDistribution, DocumentedValuesAndEdges) {
  const double t05 = 2.2281388519862744;  // the 0.975 quantile at 10 degrees of freedom
  EXPECT_NEAR(t_two_sided_probability(t05 * t05, 10), 0.05, 1e-15);
  for (int32_t df : {1, 2, 10, 1000, 2147483647}) EXPECT_EQ(t_two_sided_probability(0, df), 1) << df;
  EXPECT_LT(t_two_sided_probability(1e12, 5), 1e-25);
  // No degrees of freedom: the beta ratio refuses its parameter.
  EXPECT_EQ(t_two_sided_probability(4, 0), -2);
  EXPECT_EQ(t_two_sided_probability(4, -3), -2);

  double t = 0;
  ASSERT_EQ(t_quantile(0.975, 10, &t), 0);
  EXPECT_NEAR(t, t05, 1e-7 * t05);
  ASSERT_EQ(t_quantile(0.975, 1, &t), 0);
  EXPECT_NEAR(t, 12.706204736174707, 1e-6);
  ASSERT_EQ(t_quantile(0.3, 4, &t), 0);
  EXPECT_NEAR(t, -0.5686, 1e-4);
  // Near the median against the closed forms at one and two degrees of freedom, down to offsets
  // where the first term of the series is the answer.
  for (double offset : {-9e-4, -1e-5, 3e-7, 2e-9, -1e-12}) {
    const double p = 0.5 + offset;
    ASSERT_EQ(t_quantile(p, 1, &t), 0);
    const double cauchy = std::tan(std::numbers::pi * (p - 0.5));
    EXPECT_NEAR(t, cauchy, 1e-7 * std::fabs(cauchy)) << p;
    ASSERT_EQ(t_quantile(p, 2, &t), 0);
    const double two = (2 * p - 1) / std::sqrt(2 * p * (1 - p));
    EXPECT_NEAR(t, two, 1e-7 * std::fabs(two)) << p;
  }
  for (double df : {0.5, 1.0, 3.0, 1e6}) {
    t = 7;
    ASSERT_EQ(t_quantile(0.5, df, &t), 0);
    EXPECT_EQ(t, 0) << df;
  }
  // Bad arguments leave t untouched.
  const struct {
    double p, df;
  } kBad[] = {{0, 5}, {1, 5}, {-0.1, 5}, {1.5, 5}, {0.975, 0}, {0.975, -2}, {NAN, 5}, {0.5004, INFINITY}};
  for (const auto& bad : kBad) {
    t = 7;
    EXPECT_EQ(t_quantile(bad.p, bad.df, &t), 1) << bad.p << " " << bad.df;
    EXPECT_EQ(t, 7) << bad.p << " " << bad.df;
  }
}

TEST(TDistribution, BetaRatioEdgesAndFailureValues) {
  const struct {
    double x, a, b;
    int32_t status;
    double ratio, density;
  } kCases[] = {
      {0, 2, 3, 0, 0, 0},
      {1, 2, 3, 0, 1, 0},
      {0.5, -1, 3, -1, -1, 0},
      {0.5, 2, 0, -1, -1, 0},
      {-0.1, 2, 3, -1, -1, 0},
      {1.1, 2, 3, -1, -1, 0},
      // The density underflows: all the mass lies on one side of x.
      {1e-10, 50, 3, 0, 0, 0},
      {1 - 1e-9, 3, 50, 0, 1, 0},
  };
  for (const auto& c : kCases) {
    double ratio = 9, density = 9;
    EXPECT_EQ(incomplete_beta_ratio(c.x, c.a, c.b, &ratio, &density), c.status)
        << c.x << " " << c.a << " " << c.b;
    EXPECT_EQ(ratio, c.ratio) << c.x << " " << c.a << " " << c.b;
    EXPECT_EQ(density, c.density) << c.x << " " << c.a << " " << c.b;
  }
  // A parameter beyond the 32-bit range: status 1, outputs untouched.
  double ratio = 9, density = 9;
  EXPECT_EQ(incomplete_beta_ratio(0.5, 3e9, 0.5, &ratio, &density), 1);
  EXPECT_EQ(incomplete_beta_ratio(0.5, 0.5, 3e9, &ratio, &density), 1);
  EXPECT_EQ(ratio, 9);
  EXPECT_EQ(density, 9);

  double x = 5;
  EXPECT_EQ(inverse_incomplete_beta(0, 2, 3, &x), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(inverse_incomplete_beta(1, 2, 3, &x), 0);
  EXPECT_EQ(x, 1);
  // A target the ratio never reaches fails with x = -1.
  EXPECT_EQ(inverse_incomplete_beta(-0.5, 2, 3, &x), 1);
  EXPECT_EQ(x, -1);

  EXPECT_EQ(log_gamma(1), 0);
  EXPECT_EQ(log_gamma(2), 0);
  EXPECT_NEAR(log_gamma(0.5), std::log(std::sqrt(std::numbers::pi)), 1e-15);
  EXPECT_EQ(log_gamma(0), -99);
  EXPECT_EQ(log_gamma(-2.5), -99);
  EXPECT_EQ(log_beta(0, 1), 99);
  EXPECT_EQ(log_beta(1, -1), 99);
}

}  // namespace
}  // namespace voq::cube

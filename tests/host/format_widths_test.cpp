// Every numeric format family at every width from its smallest to 20: what a figure too wide for its
// width leaves out, in the documented order, against texts worked out here with printf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "voqhost/formats.h"

namespace {

std::string padded(const std::string& s, int w) {
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// |v| with k decimals as printf rounds it (the values below hold no exact halves, where printf and
// the formats round differently), and whether the figure shows a minus: not when it rounds to zero.
struct Digits {
  std::string whole, decimals;  // decimals with their point
  bool negative = false;
};
Digits digits(double v, int k) {
  char b[400];
  std::snprintf(b, sizeof b, "%.*f", k, std::fabs(v));
  const std::string s = b;
  const std::size_t dot = s.find('.');
  Digits d;
  d.whole = s.substr(0, dot);
  d.decimals = dot == std::string::npos ? "" : s.substr(dot);
  d.negative = v < 0 && s.find_first_not_of("0.") != std::string::npos;
  return d;
}

std::string grouped(const std::string& whole) {
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  return out;
}

std::string plain(double v, int k) {
  const Digits g = digits(v, k);
  return (g.negative ? "-" : "") + g.whole + g.decimals;
}

// COMMA, DOLLAR, NEGPAREN, PERCENT, Z: k decimals, with or without the thousands separators (of the
// first three) and the sign $.
std::string figure(const std::string& family, double v, int k, bool separators, bool currency) {
  const Digits g = digits(family == "PERCENT" ? v * 100 : v, k);
  const bool grouping = separators && family != "PERCENT" && family != "Z";
  const std::string body = (grouping ? grouped(g.whole) : g.whole) + g.decimals;
  const std::string minus = g.negative ? "-" : "";
  if (family == "DOLLAR") return minus + (currency ? "$" : "") + body;
  if (family == "NEGPAREN") return g.negative ? "(" + body + ")" : body;
  if (family == "PERCENT") return minus + body + "%";
  return minus + body;
}

// F and BEST: the fewest decimals dropped (then without trailing zeros, and never a nonzero value
// shown as 0.0; BEST at most 15 significant digits), then E notation with at least three
// significant digits, then the overflow mark.
// Below 1E-04 E notation (at most 15 significant digits) where it comes closer to the value.
std::string best_fit(double v, int w, int from) {
  // 15 significant digits at most: 0.0123 has one zero after the point before them (three at most
  // are not counted).
  int zeros = 0;
  for (double a = std::fabs(v); a != 0 && a < 0.1 && zeros < 3; a *= 10) ++zeros;
  for (int k = std::min(from, 15 + zeros); k >= 0; --k) {
    std::string s = plain(v, k);
    if (static_cast<int>(s.size()) > w || (k > 0 && std::atof(s.c_str()) == 0 && v != 0)) continue;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    for (int p = 14; v != 0 && std::fabs(v) < 1e-4 && p >= 0; --p) {
      char e[64];
      std::snprintf(e, sizeof e, "%.*E", p, v);
      if (static_cast<int>(std::string(e).size()) > w) continue;
      if (std::fabs(std::atof(e) - v) < std::fabs(std::atof(s.c_str()) - v)) s = e;
      break;
    }
    return padded(s, w);
  }
  for (int p = w - 6; p >= 2; --p) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*E", p, v);
    if (static_cast<int>(std::string(b).size()) <= w) return padded(b, w);
  }
  return padded(std::string(static_cast<std::size_t>(w) + 1, '*'), w);
}

std::string expected(const std::string& family, double v, int w, int d) {
  if (family == "F") {
    const std::string s = plain(v, d);
    return static_cast<int>(s.size()) <= w ? padded(s, w) : best_fit(v, w, d - 1);
  }
  if (family == "BEST") return best_fit(v, w, w);
  if (family == "E") {
    char b[64];
    std::snprintf(b, sizeof b, "%.*E", std::max(0, d != 0 ? std::min(d, w - 7) : w - 7), v);
    return padded(b, w);
  }
  // Decimals one by one, then the thousands separators, then the currency sign.
  std::vector<std::string> tries;
  for (int k = d; k >= 0; --k) tries.push_back(figure(family, v, k, true, true));
  if (family == "COMMA" || family == "DOLLAR" || family == "NEGPAREN")
    tries.push_back(figure(family, v, 0, false, true));
  if (family == "DOLLAR") tries.push_back(figure(family, v, 0, false, false));
  for (std::string s : tries) {
    if (static_cast<int>(s.size()) > w) continue;
    if (family == "Z") s.insert(s[0] == '-' ? 1 : 0, static_cast<std::size_t>(w) - s.size(), '0');
    return padded(s, w);
  }
  return std::string(static_cast<std::size_t>(w), '*');
}

TEST(FormatWidths, TooWideFiguresDropDecimalsThenSeparatorsBeforeTheOverflowMark) {
  // Written by hand: the figures that lost their digits to asterisks before.
  const struct {
    double value;
    const char* format;
    const char* text;
  } kWritten[] = {
      {2535229.29, "COMMA10.2", " 2,535,229"},
      {2535229.29, "COMMA12.2", "2,535,229.29"},
      {2535229.29, "COMMA11.2", "2,535,229.3"},
      {2535229.29, "COMMA8.2", " 2535229"},
      {2535229.29, "COMMA7.2", "2535229"},
      {2535229.29, "COMMA6.2", "******"},
      {1234567.9, "DOLLAR12.2", "$1,234,567.9"},
      {1234567.9, "DOLLAR9.2", " $1234568"},
      {1234567.9, "DOLLAR7.2", "1234568"},
      {-1234567.9, "NEGPAREN12.2", " (1,234,568)"},
      {-1234567.9, "NEGPAREN9.2", "(1234568)"},
      {-1234567.9, "NEGPAREN8.2", "********"},
      {123456.78, "Z6.2", "123457"},
      {-12.3456, "Z8.2", "-0012.35"},
      {12.3456, "PERCENT7.2", "1234.6%"},
      {999.96, "COMMA5.2", "1,000"},  // the rounding carries into a new digit
  };
  for (const auto& c : kWritten) {
    std::string out;
    ASSERT_TRUE(host_format_number(c.value, c.format, &out)) << c.format;
    EXPECT_EQ(out, c.text) << c.format << " " << c.value;
  }

  const struct {
    const char* name;
    int min_width;
  } kFamilies[] = {{"F", 1},       {"BEST", 1}, {"COMMA", 1}, {"DOLLAR", 2},
                   {"PERCENT", 4}, {"E", 7},    {"Z", 1},     {"NEGPAREN", 1}};
  const double kValues[] = {2535229.29, -1234567.9, 0.0123456, -98765.4321, 7.25e-5, -0.004, 0, 31.4159};
  int checked = 0;
  for (const auto& family : kFamilies) {
    for (int w = family.min_width; w <= 20; ++w) {
      for (int d = 0; d <= 3 && d < w; ++d) {
        if (std::string(family.name) == "BEST" && d > 0) break;
        char format[32];
        std::snprintf(format, sizeof format, "%s%d.%d", family.name, w, d);
        for (double v : kValues) {
          std::string out;
          ASSERT_TRUE(host_format_number(v, format, &out)) << format;
          EXPECT_EQ(out, expected(family.name, v, w, d)) << format << " " << v;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 700);
}

// BEST shows the most significant digits its width holds: E notation for a small number where that
// keeps more of it than the fixed figure's leading zeros leave, the fixed figure where both show the
// value alike. Written by hand, then a random check of the relative error against the digits the
// width holds.
TEST(FormatWidths, BestShowsSmallNumbersInENotationWhereThatKeepsMoreDigits) {
  const struct {
    double value;
    const char* format;
    const char* text;
  } kWritten[] = {
      {1.23456789e-20, "BEST32.", "            1.23456789000000E-20"},
      {1.5e-10, "BEST12.", "1.500000E-10"},
      {-1.5e-10, "BEST12.", "-1.50000E-10"},
      {1.5e-16, "BEST16.", "1.5000000000E-16"},
      {1e-300, "BEST12.", "1.00000E-300"},
      {7.25e-5, "BEST8.", "7.25E-05"},
      {5e-5, "BEST6.", " 5E-05"},
      {1.5e-10, "BEST4.", "   0"},  // no E notation fits
      {0.00001, "BEST12.", "     0.00001"},
      {0.00012345, "BEST12.", "  0.00012345"},
      {0.0001234567891, "BEST12.", "0.0001234568"},
      {1.000001e-5, "BEST12.", "1.000001E-05"},  // fixed, 0.00001 drops the last digit
      {0.0123456789012345, "BEST32.", "              0.0123456789012345"},
      {1e25, "BEST12.", "1.000000E+25"},
      {0, "BEST12.", "           0"},
  };
  for (const auto& c : kWritten) {
    std::string out;
    ASSERT_TRUE(host_format_number(c.value, c.format, &out)) << c.format;
    EXPECT_EQ(out, c.text) << c.format << " " << c.value;
  }

  std::mt19937_64 rng(81);
  std::uniform_real_distribution<double> exponent(-300, 15), mantissa(1, 10);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const double v = (rng() % 2 ? -1 : 1) * mantissa(rng) * std::pow(10.0, std::floor(exponent(rng)));
    const int w = 9 + static_cast<int>(rng() % 24);
    std::string out;
    const std::string format = "BEST" + std::to_string(w) + ".";
    ASSERT_TRUE(host_format_number(v, format, &out)) << format;
    ASSERT_EQ(static_cast<int>(out.size()), w);
    // E notation holds this many significant digits (at most 15); a fixed figure, where it is
    // shown, at least as many.
    const int exponent_digits = std::fabs(v) < 1e-99 ? 3 : 2;
    const int digits = std::min(15, w - (v < 0) - 3 - exponent_digits);
    const double shown = std::strtod(out.c_str(), nullptr);
    EXPECT_LE(std::fabs(shown - v), 0.5 * std::pow(10.0, 1 - digits) * std::fabs(v) * (1 + 1e-9))
        << v << " " << format << " '" << out << "'";
    ++checked;
  }
  EXPECT_EQ(checked, 3000);
}

// The date formats keep the longest of their forms that fits the width: DATETIME drops the century,
// then the seconds, the minutes and the time of day, as DATE drops the century and then the year.
TEST(FormatWidths, DateFormatsShortenWithTheirWidth) {
  const double day = 20804;                                    // 2026-12-17
  const double moment = day * 86400 + 8 * 3600 + 37 * 60 + 3;  // 2026-12-17 08:37:03
  const struct {
    const char* family;
    int min_width, max_width;
    double value;
    std::vector<std::string> forms;  // shortest first
  } kFamilies[] = {
      {"DATE", 5, 11, day, {"17DEC", "17DEC26", "17DEC2026"}},
      {"YYMMDD", 6, 10, day, {"261217", "26-12-17", "2026-12-17"}},
      {"MMDDYY", 6, 10, day, {"121726", "12/17/26", "12/17/2026"}},
      {"MONYY", 5, 7, day, {"DEC26", "DEC2026"}},
      {"YEAR", 2, 4, day, {"26", "2026"}},
      {"DATETIME",
       7,
       40,
       moment,
       {"17DEC26", "17DEC26:08", "17DEC26:08:37", "17DEC26:08:37:03", "17DEC2026:08:37:03"}},
  };
  for (const auto& f : kFamilies) {
    for (int w = f.min_width; w <= std::min(f.max_width, 20); ++w) {
      std::string form;
      for (const std::string& s : f.forms)
        if (static_cast<int>(s.size()) <= w) form = s;
      char format[32];
      std::snprintf(format, sizeof format, "%s%d.", f.family, w);
      std::string out;
      ASSERT_TRUE(host_format_number(f.value, format, &out)) << format;
      EXPECT_EQ(out, padded(form, w)) << format;
    }
  }
}

}  // namespace

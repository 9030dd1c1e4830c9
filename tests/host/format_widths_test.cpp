// Every numeric format family at every width from its smallest to 20: what a figure too wide for its
// width leaves out, in the documented order, against texts worked out here with printf.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
// shown as 0.0), then E notation with at least three significant digits, then the overflow mark.
std::string best_fit(double v, int w, int from) {
  for (int k = std::min(from, 15); k >= 0; --k) {
    std::string s = plain(v, k);
    if (static_cast<int>(s.size()) > w || (k > 0 && std::atof(s.c_str()) == 0 && v != 0)) continue;
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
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

// Calls of the host's function library by name, as the formula language makes them, for the library's
// tests: numeric and text calls, and a table of numeric cases checked against expected values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "voqhost/formats.h"
#include "voqhost/function_library.h"

namespace library_test {

// NaN is unequal even to itself, so results are compared through expect_same and not with ==.
inline const double M = std::nan("");  // a missing argument or result

using Arg = std::variant<double, std::string>;

// The status stays -1 when the function name is not found, so a failed lookup differs from the
// statuses 0 and 1 that num accepts.
struct Outcome {
  int status = -1;
  double number = 0;
  std::string text;
};

inline Outcome call(std::string_view name, const std::vector<Arg>& args, bool text_result = false) {
  // A string_view need not end in a zero byte; the copy provides the terminated name for the
  // lookup.
  std::string padded(name);
  int function = -1;
  if (yfname(padded.c_str(), 'U', nullptr, &function) != 0) return {};
  // All three arrays get their full size first, because list stores pointers into numbers and
  // texts that growth would invalidate.
  std::vector<double> numbers(args.size());
  std::vector<LibraryText> texts(args.size());
  std::vector<LibraryArgument> list(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto* d = std::get_if<double>(&args[i])) {
      numbers[i] = *d;
      list[i] = {kLibraryNumber, &numbers[i], nullptr};
    } else {
      const std::string& s = std::get<std::string>(args[i]);
      // Points into the caller's string without copying, so args must outlive the call. The length
      // is 16 bits, which limits a text argument to 32767 characters.
      texts[i] = {0, static_cast<int16_t>(s.size()), const_cast<char*>(s.data())};
      list[i] = {kLibraryCharacter, nullptr, &texts[i]};
    }
  }
  LibraryArgumentList arguments{static_cast<int32_t>(args.size()), list.data()};
  Outcome out;
  char buffer[201] = {};
  // Offers 200 of the 201 bytes; the length starts at 0 and is read back after the call.
  LibraryText result_text{200, 0, buffer};
  if (text_result) {
    out.status = yfxfn(function, &arguments, LibraryResult{nullptr, &result_text});
    out.text.assign(buffer, static_cast<std::size_t>(result_text.length));
  } else {
    out.status = yfxfn(function, &arguments, LibraryResult{&out.number, nullptr});
  }
  return out;
}

// A numeric call; NaN stands for the status 1 (missing).
inline double num(std::string_view name, const std::vector<Arg>& args) {
  Outcome o = call(name, args);
  // Missing is an ordinary result, so it is sorted out before the check that treats other non-zero
  // statuses as test failures.
  if (o.status == 1) return M;
  EXPECT_EQ(o.status, 0) << name;
  return o.number;
}

inline std::string txt(std::string_view name, const std::vector<Arg>& args) {
  Outcome o = call(name, args, true);
  EXPECT_EQ(o.status, 0) << name;
  return o.text;
}

// Days from 1970-01-01.
inline double day(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  // timegm reads the fields as UTC, so no daylight-saving shift disturbs the division: day(1970,
  // 1, 2) is 86400 / 86400 = 1.
  return static_cast<double>(timegm(&tm) / 86400);
}

inline void expect_same(double expected, double actual, const std::string& what) {
  if (std::isnan(expected))
    EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
  else
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what;
}

struct NumericCase {
  const char* name;
  std::vector<Arg> args;
  double expected;
};

inline void check_table(const std::vector<NumericCase>& cases) {
  for (const NumericCase& c : cases) {
    // Builds a label such as NAME(1,'a',) so that a failing row can be told from others of the
    // same function.
    std::ostringstream what;
    what << c.name << "(";
    for (const Arg& a : c.args) {
      if (auto* d = std::get_if<double>(&a))
        what << *d << ",";
      else
        what << "'" << std::get<std::string>(a) << "',";
    }
    what << ")";
    expect_same(c.expected, num(c.name, c.args), what.str());
  }
}

}  // namespace library_test

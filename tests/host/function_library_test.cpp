// The host's function library: every built-in by name, numeric families against the committed
// table of independent values (library_expected.tsv), dates, texts, finance and the rest against
// hand-checked cases, and the macro facility behind RESOLVE.
#include "voqhost/function_library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/host_clock.h"
#include "voqhost/macros.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace {

const double M = std::nan("");  // a missing argument or result

using Arg = std::variant<double, std::string>;

struct Outcome {
  int status = -1;
  double number = 0;
  std::string text;
};

Outcome call(std::string_view name, const std::vector<Arg>& args, bool text_result = false) {
  std::string padded(name);
  int function = -1;
  if (yfname(padded.c_str(), 'U', nullptr, &function) != 0) return {};
  std::vector<double> numbers(args.size());
  std::vector<LibraryText> texts(args.size());
  std::vector<LibraryArgument> list(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto* d = std::get_if<double>(&args[i])) {
      numbers[i] = *d;
      list[i] = {kLibraryNumber, &numbers[i], nullptr};
    } else {
      const std::string& s = std::get<std::string>(args[i]);
      texts[i] = {0, static_cast<int16_t>(s.size()), const_cast<char*>(s.data())};
      list[i] = {kLibraryCharacter, nullptr, &texts[i]};
    }
  }
  LibraryArgumentList arguments{static_cast<int32_t>(args.size()), list.data()};
  Outcome out;
  char buffer[201] = {};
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
double num(std::string_view name, const std::vector<Arg>& args) {
  Outcome o = call(name, args);
  if (o.status == 1) return M;
  EXPECT_EQ(o.status, 0) << name;
  return o.number;
}

std::string txt(std::string_view name, const std::vector<Arg>& args) {
  Outcome o = call(name, args, true);
  EXPECT_EQ(o.status, 0) << name;
  return o.text;
}

// Days from 1970-01-01.
double day(int y, int m, int d) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  return static_cast<double>(timegm(&tm) / 86400);
}

void expect_same(double expected, double actual, const std::string& what) {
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

void check_table(const std::vector<NumericCase>& cases) {
  for (const NumericCase& c : cases) {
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

// The built-ins of the formula language that the evaluator does not compute itself.
const char* const kNames[] = {
    "ABS",      "AIRY",     "ARCOS",    "ARSIN",    "ATAN",     "BAND",      "BETAINV",  "BLSHIFT",
    "BNOT",     "BOR",      "BRSHIFT",  "BXOR",     "BYTE",     "CEIL",      "CINV",     "COLLATE",
    "COMPOUND", "COMPRESS", "COS",      "COSH",     "CSS",      "CV",        "DACCDB",   "DACCDBSL",
    "DACCSL",   "DACCSYD",  "DACCTAB",  "DATE",     "DATEJUL",  "DATEPART",  "DATETIME", "DAY",
    "DEPDB",    "DEPDBSL",  "DEPSL",    "DEPSYD",   "DEPTAB",   "DHMS",      "DIGAMMA",  "ERF",
    "ERFC",     "EXIST",    "EXP",      "FINV",     "FIPNAME",  "FIPNAMEL",  "FIPSTATE", "FLOOR",
    "FUZZ",     "GAMINV",   "GAMMA",    "HMS",      "HOUR",     "INDEX",     "INDEXC",   "INPUTC",
    "INPUTN",   "INT",      "INTCK",    "INTNX",    "INTRR",    "IRR",       "JULDATE",  "KURTOSIS",
    "LEFT",     "LENGTH",   "LGAMMA",   "LOG",      "LOG10",    "LOG2",      "MAX",      "MDY",
    "MEAN",     "MIN",      "MINUTE",   "MOD",      "MONTH",    "MORT",      "N",        "NETPV",
    "NMISS",    "NORMAL",   "NPV",      "ORDINAL",  "POISSON",  "PROBBETA",  "PROBBNML", "PROBCHI",
    "PROBF",    "PROBGAM",  "PROBHYPR", "PROBIT",   "PROBNEGB", "PROBNORM",  "PROBT",    "QTR",
    "QUOTE",    "RANBIN",   "RANCAU",   "RANEXP",   "RANGAM",   "RANGE",     "RANK",     "RANNOR",
    "RANPOI",   "RANTBL",   "RANTRI",   "RANUNI",   "REPEAT",   "REVERSE",   "RIGHT",    "ROUND",
    "SAVING",   "SCAN",     "SECOND",   "SIGN",     "SIN",      "SINH",      "SKEWNESS", "SQRT",
    "STD",      "STDERR",   "STFIPS",   "STNAME",   "STNAMEL",  "SUBSTR",    "SYMGET",   "TAN",
    "TANH",     "TIME",     "TIMEPART", "TINV",     "TODAY",    "TRANSLATE", "TRIGAMMA", "TRIM",
    "UNIFORM",  "UPCASE",   "USS",      "VAR",      "VERIFY",   "WEEKDAY",   "YEAR",     "YYQ",
    "ZIPFIPS",  "ZIPNAME",  "ZIPNAMEL", "ZIPSTATE", "RESOLVE"};

TEST(FunctionLibrary, EveryBuiltInIsRegisteredByNameAndUnknownNumbersFail) {
  std::set<int> numbers;
  for (const char* name : kNames) {
    int code = -1;
    ASSERT_EQ(yfname(name, 'U', nullptr, &code), 0) << name;
    numbers.insert(code);
  }
  EXPECT_EQ(numbers.size(), std::size(kNames));
  int code = -1;
  EXPECT_EQ(yfname("upcase  ", 'U', nullptr, &code), 0);  // any case, trailing blanks
  EXPECT_NE(yfname("NOSUCHFN", 'U', nullptr, &code), 0);
  double result = 0;
  EXPECT_EQ(yfxfn(1 << 20, nullptr, LibraryResult{&result, nullptr}), 2);
}

// Every function, given arguments of every count up to six drawn from hostile values, answers with
// a status (never a crash, hang or undefined behaviour) and never writes past the result's room.
TEST(FunctionLibrary, EveryBuiltInSurvivesHostileArguments) {
  MessageRecorder quiet;  // the rate solvers log the calls they cannot answer
  const double numbers[] = {M, 0.0, -1.0, 0.5, 2.0, 1e300, -1e300, 4294967296.0, 1e15, -0.0, 36500000.0};
  const std::string texts[] = {"", "   ", "MONTH12.7", "a,b\"c", std::string(300, 'x'), "%A(&B", "COMMA8.2"};
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const char* name : kNames) {
    if (std::string_view(name) == "RESOLVE") continue;  // its own tests cover it
    for (int trial = 0; trial < 400; ++trial) {
      std::vector<Arg> args;
      int count = static_cast<int>(next() % 7);
      for (int i = 0; i < count; ++i) {
        if (next() % 3 == 0)
          args.emplace_back(std::in_place_type<std::string>, texts[next() % std::size(texts)]);
        else
          args.emplace_back(std::in_place_type<double>, numbers[next() % std::size(numbers)]);
      }
      for (bool text_result : {false, true}) {
        Outcome o = call(name, args, text_result);
        EXPECT_TRUE(o.status == 0 || o.status == 1 || o.status == 3) << name << " gave " << o.status;
        EXPECT_LE(o.text.size(), 200u) << name;
      }
    }
  }
  host_random_streams_reset();
}

TEST(FunctionLibrary, WrongArgumentCountsKindsAndResultKindsAreFailures) {
  EXPECT_EQ(call("ABS", {}).status, 3);
  EXPECT_EQ(call("ABS", {1.0, 2.0}).status, 3);
  EXPECT_EQ(call("ABS", {std::string("x")}).status, 3);
  EXPECT_EQ(call("LENGTH", {5.0}).status, 3);
  EXPECT_EQ(call("UPCASE", {std::string("a")}, false).status, 3);  // a numeric result asked of a text
  EXPECT_EQ(call("ABS", {1.0}, true).status, 3);
  EXPECT_EQ(call("PROBCHI", {1.0}).status, 3);
  EXPECT_EQ(call("PROBCHI", {1.0, 2.0, 3.0, 4.0}).status, 3);
  EXPECT_EQ(call("PROBHYPR", {1.0, 1.0, 1.0}).status, 3);
  EXPECT_EQ(call("CSS", {1.0}).status, 3);
  EXPECT_EQ(call("TRANSLATE", {std::string("a"), std::string("b")}).status, 3);
  EXPECT_EQ(call("TODAY", {1.0}).status, 3);
  EXPECT_EQ(call("INPUTN", {std::string("1"), std::string("$5.")}).status, 3);
}

// Tolerances by family, relative to the expected value (absolute where it is 0).
double tolerance(const std::string& name) {
  static const std::set<std::string> kInverses = {"PROBIT", "GAMINV", "BETAINV", "CINV", "FINV", "TINV"};
  static const std::set<std::string> kDistributions = {"PROBNORM", "PROBGAM",  "PROBBETA", "POISSON",
                                                       "PROBBNML", "PROBNEGB", "PROBCHI",  "PROBF",
                                                       "PROBT",    "PROBHYPR"};
  static const std::set<std::string> kSpecial = {"GAMMA", "LGAMMA", "DIGAMMA", "TRIGAMMA",
                                                 "ERF",   "ERFC",   "AIRY"};
  static const std::set<std::string> kStatistics = {"MEAN", "VAR", "STD",      "STDERR",   "CSS",
                                                    "USS",  "CV",  "SKEWNESS", "KURTOSIS", "RANGE"};
  static const std::set<std::string> kFinance = {
      "COMPOUND", "MORT",   "SAVING", "NPV",   "NETPV",    "IRR",     "INTRR",   "DACCSL", "DEPSL",
      "DACCSYD",  "DEPSYD", "DACCDB", "DEPDB", "DACCDBSL", "DEPDBSL", "DACCTAB", "DEPTAB"};
  if (kInverses.count(name)) return 1e-12;       // root finding
  if (kDistributions.count(name)) return 1e-13;  // series and continued fractions
  if (kSpecial.count(name)) return 1e-14;
  if (kStatistics.count(name)) return 1e-13;
  if (kFinance.count(name)) return 1e-12;  // logarithms of growth factors, and roots
  return 4e-16;  // the C library's elementary functions, correctly rounded or within an ulp
}

// "." is a missing argument or result. strtod, unlike stod, takes subnormal numbers.
double table_number(const std::string& text) {
  return text == "." ? M : std::strtod(text.c_str(), nullptr);
}

// One line per call: name, arguments, expected value and an optional tolerance of its own.
TEST(FunctionLibrary, NumericFunctionsAgreeWithTheIndependentTable) {
  std::ifstream in(std::string(VOQ_TEST_SOURCE_DIR) + "/tests/host/library_expected.tsv");
  ASSERT_TRUE(in) << "library_expected.tsv";
  std::string line;
  std::set<std::string> functions;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, arguments, expected_text, tolerance_text;
    std::getline(fields, name, '\t');
    std::getline(fields, arguments, '\t');
    std::getline(fields, expected_text, '\t');
    std::getline(fields, tolerance_text, '\t');
    std::vector<Arg> args;
    std::istringstream list(arguments);
    for (std::string a; std::getline(list, a, ',');)
      args.emplace_back(std::in_place_type<double>, table_number(a));
    double expected = table_number(expected_text);
    double actual = num(name, args);
    std::string what = name + "(" + arguments + ")";
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
    } else {
      double relative = tolerance_text.empty() ? tolerance(name) : table_number(tolerance_text);
      double tol = expected == 0 ? relative : relative * std::fabs(expected);
      EXPECT_NEAR(actual, expected, tol) << what;
    }
    functions.insert(name);
    ++checked;
  }
  EXPECT_GT(checked, 600);
  EXPECT_GE(functions.size(), 80u);  // every numeric function but the dates and random streams
}

TEST(FunctionLibrary, MathEdgesMissingValuesAndBits) {
  check_table({
      {"ABS", {M}, M},
      {"SQRT", {-1.0}, M},
      {"LOG", {0.0}, M},
      {"LOG10", {-5.0}, M},
      {"ARSIN", {2.0}, M},
      {"EXP", {1000.0}, M},  // overflow
      {"GAMMA", {0.0}, M},
      {"GAMMA", {-2.0}, M},
      {"GAMMA", {172.0}, M},
      {"LGAMMA", {-1.0}, M},
      {"DIGAMMA", {0.0}, M},
      {"INT", {-2.7}, -2},
      {"CEIL", {2.0000000000001}, 2},
      {"FLOOR", {-1.5}, -2},
      {"FUZZ", {3.0000000000001}, 3},
      {"FUZZ", {3.001}, 3.001},
      {"SIGN", {-0.5}, -1},
      {"SIGN", {0.0}, 0},
      {"MOD", {10.0, 3.0}, 1},
      {"MOD", {-10.0, 3.0}, -1},
      {"MOD", {5.5, 0.0}, M},
      {"MOD", {0.3, 0.1}, 0},
      {"MOD", {1e15 + 1, 2.0}, 1},
      {"MOD", {7.5, -2.0}, 1.5},
      {"ROUND", {1.25, 0.1}, 1.3},
      {"ROUND", {-2.5, 1.0}, -3},
      {"ROUND", {1234.0, 100.0}, 1200},
      {"ROUND", {3.0, 0.0}, M},
      {"BAND", {12.0, 10.0}, 8},
      {"BOR", {12.0, 10.0}, 14},
      {"BXOR", {12.0, 10.0}, 6},
      {"BNOT", {0.0}, 4294967295.0},
      {"BLSHIFT", {1.0, 31.0}, 2147483648.0},
      {"BLSHIFT", {2147483648.0, 1.0}, 0},
      {"BRSHIFT", {8.0, 3.0}, 1},
      {"BAND", {-1.0, 1.0}, M},
      {"BAND", {1.5, 1.0}, M},
      {"BLSHIFT", {1.0, 32.0}, M},
      {"BOR", {4294967296.0, 0.0}, M},
  });
  EXPECT_EQ(num("ROUND", {1.25, 0.1}), 1.3);  // the double nearest 1.3, not 13 * 0.1
  EXPECT_EQ(num("ROUND", {2.675, 0.01}),
            2.68);  // 2.675 is 2.67499999999999982236431605997495353221893310546875
  EXPECT_EQ(num("ROUND", {-2.675, 0.01}), -2.68);
  EXPECT_EQ(num("ROUND", {2.674, 0.01}), 2.67);
}

TEST(FunctionLibrary, DistributionEdges) {
  check_table({
      {"PROBIT", {0.0}, M},
      {"PROBIT", {1.0}, M},
      {"PROBNORM", {M}, M},
      {"GAMINV", {0.0, 3.0}, 0},
      {"GAMINV", {0.5, -1.0}, M},
      {"PROBGAM", {-1.0, 2.0}, 0},
      {"PROBBETA", {-1.0, 2.0, 3.0}, 0},
      {"PROBBETA", {2.0, 2.0, 3.0}, 1},
      {"PROBCHI", {-1.0, 2.0}, 0},
      {"PROBCHI", {1.0, 2.0, -1.0}, M},
      {"CINV", {0.5, -1.0}, M},
      {"CINV", {1.5, 2.0}, M},
      {"TINV", {1.5, 3.0}, M},
      {"POISSON", {-1.0, 2.0}, M},
      {"POISSON", {3.0, -1.0}, 0},
      {"POISSON", {0.0, 2.0}, 1},
      {"PROBBNML", {0.5, 10.0, 10.0}, 1},
      {"PROBBNML", {1.5, 10.0, 3.0}, M},
      {"PROBBNML", {0.5, 2.5, 1.0}, M},
      {"PROBNEGB", {1.0, 3.0, 0.0}, 1},
      {"PROBHYPR", {10.0, 3.0, 20.0, 1.0}, M},
      {"PROBHYPR", {10.0, 3.0, 5.0, -1.0}, 0},
      {"PROBHYPR", {10.0, 3.0, 5.0, 3.0}, 1},
      {"PROBT", {0.0, 5.0}, 0.5},
  });
}

TEST(FunctionLibrary, StatisticsSkipMissingValues) {
  check_table({
      {"N", {1.0, M, 3.0}, 2},
      {"NMISS", {1.0, M, 3.0}, 1},
      {"MAX", {M, 1.0, 5.0}, 5},
      {"MIN", {M, M}, M},
      {"MEAN", {M, 2.0, 4.0}, 3},
      {"RANGE", {M, 2.0, -4.0}, 6},
      {"VAR", {5.0}, M},
      {"STD", {5.0, M}, M},
      {"CSS", {M, M}, M},
      {"USS", {1.0, M, 2.0}, 5},
      {"CV", {-1.0, 1.0}, M},
      {"SKEWNESS", {1.0, 2.0}, M},
      {"KURTOSIS", {1.0, 1.0, 1.0, 1.0}, M},
      {"ORDINAL", {1.0, 3.0, M, 2.0}, M},  // missing values sort first
      {"ORDINAL", {2.0, 3.0, M, 2.0}, 2},
      {"ORDINAL", {3.0, 3.0, M, 2.0}, 3},
      {"ORDINAL", {4.0, 3.0, M, 2.0}, M},
      {"ORDINAL", {1.5, 3.0, 2.0}, M},
  });
}

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    host_clock_release();
    host_unset_symbol("HOST_CLOCK");
    if (saved_tz_)
      setenv("TZ", saved_tz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_tz_;
};

TEST_F(ClockTest, TodayTimeAndDatetimeFollowTheFixedClock) {
  double at = day(2024, 2, 29) * 86400 + 3723.5;
  host_clock_fix(at);
  EXPECT_EQ(num("TODAY", {}), day(2024, 2, 29));
  EXPECT_EQ(num("DATE", {}), day(2024, 2, 29));
  EXPECT_EQ(num("TIME", {}), 3723.5);
  EXPECT_EQ(num("DATETIME", {}), at);
  EXPECT_EQ(vzdttme(), at);  // the host's time stamps read the same clock
  host_clock_release();
  host_set_symbol("HOST_CLOCK", "86400");  // the setting
  EXPECT_EQ(num("TODAY", {}), 1);
  host_unset_symbol("HOST_CLOCK");
  EXPECT_GT(num("TODAY", {}), day(2024, 1, 1));  // the system clock again
}

TEST(FunctionLibrary, DatesAndTimes) {
  double leap = day(2024, 2, 29);
  check_table({
      {"MDY", {1.0, 1.0, 1970.0}, 0},
      {"MDY", {2.0, 29.0, 2024.0}, leap},
      {"MDY", {2.0, 29.0, 2023.0}, M},
      {"MDY", {13.0, 1.0, 2000.0}, M},
      {"MDY", {1.5, 1.0, 2000.0}, M},
      {"MDY", {7.0, 4.0, 60.0}, day(1960, 7, 4)},  // two-digit years from 1940
      {"MDY", {7.0, 4.0, 39.0}, day(2039, 7, 4)},
      {"MDY", {1.0, 1.0, 1600.0}, day(1600, 1, 1)},
      {"YYQ", {2024.0, 3.0}, day(2024, 7, 1)},
      {"YYQ", {2024.0, 5.0}, M},
      {"YEAR", {leap}, 2024},
      {"MONTH", {leap}, 2},
      {"DAY", {leap}, 29},
      {"QTR", {day(2024, 10, 1)}, 4},
      {"WEEKDAY", {0.0}, 5},  // a Thursday
      {"WEEKDAY", {-1.0}, 4},
      {"WEEKDAY", {day(2024, 3, 3)}, 1},  // a Sunday
      {"YEAR", {-1.0}, 1969},
      {"DAY", {M}, M},
      {"DATEJUL", {2024060.0}, leap},
      {"DATEJUL", {99365.0}, day(1999, 12, 31)},
      {"DATEJUL", {2023366.0}, M},
      {"JULDATE", {leap}, 2024060},
      {"HMS", {1.0, 2.0, 3.0}, 3723},
      {"DHMS", {1.0, 0.0, 0.0, 1.0}, 86401},
      {"DATEPART", {86401.5}, 1},
      {"DATEPART", {-0.5}, -1},
      {"TIMEPART", {86401.5}, 1.5},
      {"HOUR", {3723.0}, 1},
      {"HOUR", {-1.0}, 23},
      {"MINUTE", {3723.0}, 2},
      {"SECOND", {3723.25}, 3.25},
  });
}

TEST(FunctionLibrary, IntervalsCountBoundariesAndAdvanceToTheirStart) {
  auto d = [](int y, int m, int dd) { return day(y, m, dd); };
  auto dt = [&](int y, int m, int dd, int h) { return d(y, m, dd) * 86400 + h * 3600; };
  auto S = [](const char* s) { return Arg(std::string(s)); };
  check_table({
      {"INTCK", {S("MONTH"), d(2024, 1, 31), d(2024, 2, 1)}, 1},
      {"INTCK", {S("month"), d(2024, 3, 31), d(2024, 1, 1)}, -2},
      {"INTCK", {S("YEAR"), d(2023, 12, 31), d(2024, 1, 1)}, 1},
      {"INTCK", {S("YEAR"), d(2023, 1, 1), d(2023, 12, 31)}, 0},
      {"INTCK", {S("QTR"), d(2024, 3, 31), d(2024, 4, 1)}, 1},
      {"INTCK", {S("SEMIYEAR"), d(2024, 6, 30), d(2024, 7, 1)}, 1},
      {"INTCK", {S("WEEK"), d(2024, 1, 6), d(2024, 1, 7)}, 1},    // Saturday to Sunday
      {"INTCK", {S("WEEK.2"), d(2024, 1, 6), d(2024, 1, 7)}, 0},  // weeks from Monday
      {"INTCK", {S("WEEK.2"), d(2024, 1, 7), d(2024, 1, 8)}, 1},
      {"INTCK", {S("WEEKDAY"), d(2024, 1, 5), d(2024, 1, 8)}, 1},  // Friday to Monday
      {"INTCK", {S("WEEKDAY"), d(2024, 1, 5), d(2024, 1, 7)}, 0},
      {"INTCK", {S("DAY"), d(2024, 1, 1), d(2024, 3, 1)}, 60},
      {"INTCK", {S("TENDAY"), d(2024, 1, 10), d(2024, 1, 11)}, 1},
      {"INTCK", {S("TENDAY"), d(2024, 1, 21), d(2024, 1, 31)}, 0},
      {"INTCK", {S("SEMIMONTH"), d(2024, 1, 15), d(2024, 1, 16)}, 1},
      {"INTCK", {S("MONTH12.7"), d(2024, 6, 30), d(2024, 7, 1)}, 1},  // fiscal years from July
      {"INTCK", {S("YEAR2"), d(2022, 6, 1), d(2023, 6, 1)}, 0},       // two-year spans from 1970
      {"INTCK", {S("YEAR2"), d(2023, 6, 1), d(2024, 6, 1)}, 1},
      {"INTCK", {S("DTDAY"), dt(2024, 1, 1, 23), dt(2024, 1, 2, 1)}, 1},
      {"INTCK", {S("HOUR"), 3599.0, 3600.0}, 1},
      {"INTCK", {S("MINUTE"), 0.0, 3600.0}, 60},
      {"INTCK", {S("BOGUS"), 0.0, 1.0}, M},
      {"INTCK", {S("DAY.2"), 0.0, 1.0}, M},
      {"INTCK", {S("DTHOUR"), 0.0, 1.0}, M},
      {"INTCK", {S("MONTH"), M, 1.0}, M},
      {"INTNX", {S("MONTH"), d(2024, 1, 31), 1.0}, d(2024, 2, 1)},
      {"INTNX", {S("QTR"), d(2024, 5, 15), 0.0}, d(2024, 4, 1)},
      {"INTNX", {S("YEAR"), d(2024, 5, 15), -1.0}, d(2023, 1, 1)},
      {"INTNX", {S("WEEK"), d(2024, 1, 10), 1.0}, d(2024, 1, 14)},
      {"INTNX", {S("WEEKDAY"), d(2024, 1, 5), 1.0}, d(2024, 1, 8)},
      {"INTNX", {S("WEEKDAY"), d(2024, 1, 6), 1.0}, d(2024, 1, 8)},
      {"INTNX", {S("WEEKDAY"), d(2024, 1, 8), -1.0}, d(2024, 1, 5)},
      {"INTNX", {S("DTMONTH"), dt(2024, 1, 15, 12), 1.0}, dt(2024, 2, 1, 0)},
      {"INTNX", {S("HOUR"), 3723.0, 1.0}, 7200},
      {"INTNX", {S("MONTH12.7"), d(2024, 3, 1), 0.0}, d(2023, 7, 1)},
      {"INTNX", {S("TENDAY"), d(2024, 1, 25), 1.0}, d(2024, 2, 1)},
      {"INTNX", {S("SEMIMONTH"), d(2024, 1, 20), 0.0}, d(2024, 1, 16)},
      {"INTNX", {S("MONTH"), d(1969, 12, 15), 1.0}, d(1970, 1, 1)},
      {"INTNX", {S("MONTH"), 0.0, 0.5}, M},
  });
}

TEST(FunctionLibrary, Texts) {
  auto S = [](std::string s) { return Arg(std::move(s)); };
  struct TextCase {
    const char* name;
    std::vector<Arg> args;
    std::string expected;
  };
  const TextCase cases[] = {
      {"BYTE", {65.0}, "A"},
      {"BYTE", {256.0}, ""},
      {"BYTE", {M}, ""},
      {"COLLATE", {65.0, 70.0}, "ABCDEF"},
      {"COLLATE", {97.0, 255.0, 3.0}, "abc"},
      {"LEFT", {S("  ab")}, "ab  "},
      {"RIGHT", {S("ab  ")}, "  ab"},
      {"TRIM", {S("ab  ")}, "ab"},
      {"TRIM", {S("   ")}, ""},
      {"QUOTE", {S("say \"hi\"")}, "\"say \"\"hi\"\"\""},
      {"REVERSE", {S("abc")}, "cba"},
      {"UPCASE", {S("aBc1")}, "ABC1"},
      {"COMPRESS", {S(" a b c ")}, "abc"},
      {"COMPRESS", {S("a-b.c"), S("-.")}, "abc"},
      {"TRANSLATE", {S("abcabc"), S("xy"), S("ab")}, "xycxyc"},
      {"TRANSLATE", {S("abc"), S("x"), S("ab")}, "x c"},
      {"TRANSLATE", {S("abc"), S("1"), S("a"), S("x2"), S("ab")}, "12c"},  // the first pair wins
      {"TRANSLATE", {S("abc"), S("1"), S("a"), S("2"), S("ab")}, "1 c"},
      {"REPEAT", {S("ab"), 2.0}, "ababab"},
      {"REPEAT", {S("ab"), -1.0}, ""},
      {"REPEAT", {S("x"), 500.0}, std::string(200, 'x')},  // cut to the result's capacity
      {"SCAN", {S("one two  three"), 2.0, S(" ")}, "two"},
      {"SCAN", {S("a,b,c"), -1.0, S(",")}, "c"},
      {"SCAN", {S("a b"), 3.0, S(" ")}, ""},
      {"SCAN", {S("a b"), 0.5, S(" ")}, ""},
      {"SCAN", {S("x.y(z"), 3.0, S("")}, "z"},
      {"SUBSTR", {S("abcdef"), 2.0, 3.0}, "bcd"},
      {"SUBSTR", {S("abcdef"), 4.0}, "def"},
      {"SUBSTR", {S("abcdef"), 5.0, 10.0}, "ef"},
      {"SUBSTR", {S("abc"), 5.0}, ""},
      {"SUBSTR", {S("abc"), 0.0}, ""},
      {"INPUTC", {S("abcdef"), S("$3.")}, "abc"},
      {"INPUTC", {S("abc"), S("$upcase5.")}, "ABC"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(txt(c.name, c.args), c.expected) << c.name;

  check_table({
      {"LENGTH", {S("abc  ")}, 3},
      {"LENGTH", {S("")}, 1},
      {"RANK", {S("A")}, 65},
      {"INDEX", {S("abcabc"), S("ca")}, 3},
      {"INDEX", {S("abc"), S("x")}, 0},
      {"INDEX", {S("abc"), S("")}, 0},
      {"INDEXC", {S("abcdef"), S("xe"), S("d")}, 4},
      {"INDEXC", {S("abc")}, 0},
      {"VERIFY", {S("aabbc"), S("ab")}, 5},
      {"VERIFY", {S("abab"), S("a"), S("b")}, 0},
      {"INPUTN", {S("1,234.5"), S("COMMA8.")}, 1234.5},
      {"INPUTN", {S("(12)"), S("DOLLAR5.")}, -12},
      {"INPUTN", {S("1234"), S("8.2")}, 12.34},
      {"INPUTN", {S("12.5"), S("8.2")}, 12.5},
      {"INPUTN", {S("12.5%"), S("PERCENT6.")}, 0.125},
      {"INPUTN", {S("123456"), S("3.")}, 123},
      {"INPUTN", {S("29FEB2024"), S("DATE9.")}, day(2024, 2, 29)},
      {"INPUTN", {S("2024-02-29"), S("YYMMDD10.")}, day(2024, 2, 29)},
      {"INPUTN", {S("02/29/24"), S("MMDDYY8.")}, day(2024, 2, 29)},
      {"INPUTN", {S("30FEB2024"), S("DATE9.")}, M},
      {"INPUTN", {S("abc"), S("8.")}, M},
      {"INPUTN", {S("."), S("8.")}, M},
  });
}

TEST(FunctionLibrary, InterestCashFlowsAndDepreciation) {
  double p2 = 1000 * 0.1 * 1.21 / 0.21;                 // the payment of 1000 over 2 periods at 10%
  double v = (-1 + std::sqrt(1 + 4 * 100.0 / 60)) / 2;  // 60 v + 60 v^2 = 100
  check_table({
      {"COMPOUND", {100.0, M, 0.05, 2.0}, 110.25},
      {"COMPOUND", {M, 110.25, 0.05, 2.0}, 100},
      {"COMPOUND", {100.0, 110.25, M, 2.0}, 0.05},
      {"COMPOUND", {100.0, 110.25, 0.05, M}, 2},
      {"COMPOUND", {100.0, M, M, 2.0}, M},
      {"COMPOUND", {100.0, 1.0, 0.05, 2.0}, M},
      {"MORT", {1000.0, M, 0.1, 2.0}, p2},
      {"MORT", {M, p2, 0.1, 2.0}, 1000},
      {"MORT", {1000.0, p2, M, 2.0}, 0.1},
      {"MORT", {1000.0, p2, 0.1, M}, 2},
      {"MORT", {1000.0, M, 0.0, 4.0}, 250},
      {"MORT", {1000.0, 100.0, M, 2.0}, M},  // payments too small for any rate
      {"SAVING", {M, 100.0, 0.1, 2.0}, 231},
      {"SAVING", {231.0, M, 0.1, 2.0}, 100},
      {"SAVING", {231.0, 100.0, M, 2.0}, 0.1},
      {"SAVING", {231.0, 100.0, 0.1, M}, 2},
      {"NETPV", {0.1, 1.0, -100.0, 110.0}, 0},
      {"NPV", {10.0, 1.0, -100.0, 60.0, 60.0}, -100 + 60 / 1.1 + 60 / 1.21},
      {"NETPV", {0.21, 2.0, -100.0, 110.0}, 0},
      {"NETPV", {0.1, 0.0, 0.0, 1.0}, std::exp(-0.1)},
      {"NETPV", {0.1, 1.0, -100.0, M, 121.0}, 0},
      {"NETPV", {M, 1.0, 1.0}, M},
      {"INTRR", {1.0, -100.0, 110.0}, 0.1},
      {"IRR", {1.0, -100.0, 110.0}, 10},
      {"INTRR", {1.0, -100.0, 60.0, 60.0}, 1 / v - 1},
      {"INTRR", {2.0, -100.0, 110.0}, 0.21},
      {"INTRR", {0.0, -100.0, 100 * std::exp(0.05)}, 0.05},
      {"INTRR", {1.0, 100.0, 110.0}, M},  // no sign change
      {"DEPSL", {1.0, 1000.0, 5.0}, 200},
      {"DACCSL", {2.5, 1000.0, 5.0}, 500},
      {"DEPSL", {6.0, 1000.0, 5.0}, 0},
      {"DEPSYD", {1.0, 1500.0, 5.0}, 500},
      {"DACCSYD", {2.0, 1500.0, 5.0}, 900},
      {"DACCSYD", {2.5, 1500.0, 5.0}, 1050},
      {"DACCSYD", {9.0, 1500.0, 5.0}, 1500},
      {"DEPDB", {1.0, 1000.0, 5.0, 2.0}, 400},
      {"DACCDB", {2.0, 1000.0, 5.0, 2.0}, 640},
      {"DACCDB", {5.0, 1000.0, 5.0, 2.0}, 1000},
      {"DEPDBSL", {3.0, 1000.0, 5.0, 2.0}, 144},
      {"DEPDBSL", {4.0, 1000.0, 5.0, 2.0}, 108},  // switched to the straight line
      {"DEPDBSL", {5.0, 1000.0, 5.0, 2.0}, 108},
      {"DACCDBSL", {5.0, 1000.0, 5.0, 2.0}, 1000},
      {"DACCDBSL", {2.5, 1000.0, 5.0, 2.0}, M},
      {"DACCTAB", {2.0, 1000.0, 0.4, 0.3, 0.3}, 700},
      {"DACCTAB", {1.5, 1000.0, 0.4, 0.3, 0.3}, 550},
      {"DEPTAB", {3.0, 1000.0, 0.4, 0.3, 0.3}, 300},
      {"DEPTAB", {1.0, 1000.0, 0.8, 0.3}, M},  // the table adds up to more than 1
      {"DEPSL", {1.0, 1000.0, 0.0}, M},
  });
}

// A solver that finds no rate answers missing and says why in the log; one that answers is silent.
TEST(FunctionLibrary, RateSolversThatFindNoRootSaySo) {
  const std::pair<const char*, std::vector<Arg>> unsolvable[] = {
      {"MORT", {1000.0, 100.0, M, 2.0}},  // the payments add up to less than the amount
      {"INTRR", {1.0, 100.0, 110.0}},     // the flows never change sign
      {"IRR", {1.0, -1.0, 1e300}},        // the rate lies beyond any the search reaches
  };
  for (const auto& [name, args] : unsolvable) {
    MessageRecorder log;
    EXPECT_TRUE(std::isnan(num(name, args))) << name;
    ASSERT_EQ(log.messages().size(), 1u) << name;
    EXPECT_NE(log.messages()[0].text.find(std::string(name) + ": "), std::string::npos) << log.dump();
  }
  MessageRecorder log;
  EXPECT_NEAR(num("MORT", {5000.0, 50.0, M, 1e6}), 0.01, 1e-15);
  EXPECT_TRUE(log.messages().empty()) << log.dump();
}

TEST(FunctionLibrary, RandomStreamsAreSeededReproducibleAndDistributed) {
  constexpr uint64_t kModulus = 2147483647, kMultiplier = 397204094;
  uint64_t x1 = 7 * kMultiplier % kModulus, x2 = x1 * kMultiplier % kModulus;
  host_random_streams_reset();
  double first = num("RANUNI", {7.0});
  EXPECT_EQ(first, static_cast<double>(x1) / kModulus);
  EXPECT_EQ(num("RANUNI", {7.0}), static_cast<double>(x2) / kModulus);
  host_random_streams_reset();
  EXPECT_EQ(num("UNIFORM", {7.0}), first);  // one stream per seed, whichever function reads it
  host_random_streams_reset();
  EXPECT_DOUBLE_EQ(num("RANNOR", {7.0}), num("PROBIT", {first}));
  EXPECT_TRUE(std::isnan(num("RANUNI", {M})));
  EXPECT_TRUE(std::isnan(num("RANGAM", {7.0, -1.0})));

  host_clock_fix(1.7e9);  // a seed of 0 starts from the clock, so a fixed clock repeats it
  host_random_streams_reset();
  double clocked = num("RANUNI", {0.0});
  host_random_streams_reset();
  EXPECT_EQ(num("RANUNI", {0.0}), clocked);
  host_clock_release();

  struct Moment {
    const char* name;
    std::vector<Arg> args;
    double mean, spread;
  };
  const Moment moments[] = {
      {"RANUNI", {11.0}, 0.5, 0.01},      {"RANNOR", {12.0}, 0.0, 0.03},
      {"RANEXP", {13.0}, 1.0, 0.03},      {"RANGAM", {14.0, 3.0}, 3.0, 0.06},
      {"RANPOI", {15.0, 4.0}, 4.0, 0.06}, {"RANBIN", {16.0, 10.0, 0.3}, 3.0, 0.05},
      {"RANTRI", {17.0, 0.2}, 0.4, 0.01}, {"RANTBL", {18.0, 0.2, 0.5}, 2.1, 0.03},
  };
  for (const Moment& m : moments) {
    double sum = 0;
    for (int i = 0; i < 10000; ++i) sum += num(m.name, m.args);
    EXPECT_NEAR(sum / 10000, m.mean, m.spread) << m.name;
  }
  for (int i = 0; i < 100; ++i) {
    double cauchy = num("RANCAU", {19.0});
    EXPECT_TRUE(std::isfinite(cauchy));
  }
}

TEST(FunctionLibrary, StatesFipsAndZipCodes) {
  auto S = [](const char* s) { return Arg(std::string(s)); };
  check_table({
      {"STFIPS", {S("NC")}, 37},
      {"STFIPS", {S("pr")}, 72},
      {"STFIPS", {S("XX")}, M},
      {"ZIPFIPS", {S("10001")}, 36},
      {"ZIPFIPS", {S("abcde")}, M},
      {"ZIPFIPS", {S("0900")}, M},
  });
  const std::pair<std::pair<const char*, Arg>, std::string> cases[] = {
      {{"STNAME", S("nc")}, "NORTH CAROLINA"},
      {{"STNAMEL", S("NC")}, "North Carolina"},
      {{"FIPSTATE", 72.0}, "PR"},
      {{"FIPSTATE", 3.0}, ""},
      {{"FIPNAME", 11.0}, "DISTRICT OF COLUMBIA"},
      {{"FIPNAMEL", 6.0}, "California"},
      {{"ZIPSTATE", S("27513")}, "NC"},
      {{"ZIPNAME", S("96799")}, "AMERICAN SAMOA"},
      {{"ZIPSTATE", S("96910")}, "GU"},
      {{"ZIPSTATE", S("96950")}, "MP"},
      {{"ZIPSTATE", S("96813")}, "HI"},
      {{"ZIPSTATE", S("00601")}, "PR"},
      {{"ZIPSTATE", S("05501")}, "MA"},
      {{"ZIPSTATE", S("20001-1234")}, "DC"},
      {{"ZIPNAMEL", S("99501")}, "Alaska"},
      {{"ZIPSTATE", S("09001")}, ""},  // military mail belongs to no state
  };
  for (const auto& [call_args, expected] : cases)
    EXPECT_EQ(txt(call_args.first, {call_args.second}), expected) << call_args.first;
}

class MacroTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* s : {"A", "YEAR_LVL", "LOOP", "WIDE"}) host_unset_symbol(s);
    for (const char* m : {"ADD", "TWICE", "PI", "R", "BIG"}) host_delete_macro(m);
    for (char level = 'A'; level <= 'A' + 30; ++level) host_delete_macro(std::string("FAN") + level);
  }
  static Outcome resolve(const std::string& text) { return call("RESOLVE", {text}, true); }
};

TEST_F(MacroTest, SymbolReferencesAndMacroCallsExpand) {
  host_set_symbol("YEAR_LVL", "2");
  host_set_symbol("A", "x");
  host_define_macro("ADD", {"x", "y"}, "&X + &Y");
  host_define_macro("TWICE", {"v"}, "%ADD(&V,&v)");
  host_define_macro("PI", {}, "3.14159");
  const std::pair<std::string, std::string> cases[] = {
      {"&YEAR_LVL", "2"},
      {"&year_lvl", "2"},
      {"&NOPE", "&NOPE"},  // unresolved references stay
      {"&A.B", "xB"},      // the dot ends the name
      {"&A&A", "xx"},
      {"&&A", "&A"},
      {"'&A' || &A", "'&A' || x"},  // nothing inside single quotes
      {"%ADD(1.000000,2)", "1.000000 + 2"},
      {"%add( 1 , 2 )", "1 + 2"},
      {"%TWICE(3)", "3 + 3"},
      {"%ADD(\"a,b\",(1,2))", "\"a,b\" + (1,2)"},
      {"%ADD(1)", "1 + "},
      {"%PI * 2", "3.14159 * 2"},
      {"%NOPE(1)", "%NOPE(1)"},
      {"5 % 2", "5 % 2"},
  };
  for (const auto& [text, expected] : cases) {
    Outcome o = resolve(text);
    EXPECT_EQ(o.status, 0) << text;
    EXPECT_EQ(o.text, expected) << text;
  }
  EXPECT_EQ(txt("SYMGET", {std::string("year_lvl ")}), "2");
  EXPECT_EQ(txt("SYMGET", {std::string("NOPE")}), "");
}

TEST_F(MacroTest, RunawayExpansionFailsInsteadOfRecursingForever) {
  host_set_symbol("LOOP", "1+&LOOP");
  host_define_macro("R", {"n"}, "%R(&N)");
  host_define_macro("ADD", {"x", "y"}, "&X + &Y");
  host_define_macro("BIG", {}, std::string(150, 'b'));
  host_set_symbol("WIDE", "%BIG%BIG");
  // Each level calls the next twice and all expand to nothing: 2^30 calls without the step budget.
  for (char level = 'A'; level < 'A' + 30; ++level)
    host_define_macro(std::string("FAN") + level, {},
                      std::string("%FAN") + char(level + 1) + "%FAN" + char(level + 1));
  for (const char* text : {"&LOOP", "%R(1)", "%ADD(1,2,3)", "%ADD(1,2", "&WIDE", "%FANA"})
    EXPECT_EQ(resolve(text).status, 4) << text;
  EXPECT_FALSE(host_resolve_text("&LOOP"));
  // A text within the limits still resolves after a failure.
  EXPECT_EQ(resolve("%ADD(1,2)").text, "1 + 2");
}

TEST(FunctionLibrary, ExistFindsDataSetsAndCatalogEntries) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("voq_exist_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "sales.sqlite") << "";
  std::ofstream(dir / "plan.fdb") << "";
  ASSERT_EQ(host_define_library("EXLIB", dir), 0);
  check_table({
      {"EXIST", {std::string("exlib.sales")}, 1},
      {"EXIST", {std::string("EXLIB.SALES"), std::string("DATA")}, 1},
      {"EXIST", {std::string("EXLIB.PLAN"), std::string("fdb")}, 1},
      {"EXIST", {std::string("EXLIB.PLAN")}, 0},
      {"EXIST", {std::string("EXLIB.OTHER")}, 0},
      {"EXIST", {std::string("EXLIB.../x")}, 0},  // no name, no path
  });
  host_undefine_library("EXLIB");
  fs::remove_all(dir);
}

}  // namespace

// The host's function library: every built-in by name, hostile arguments, and the numeric
// families (mathematics, distributions, statistics, random streams) against the committed table of
// independent values (library_expected.tsv) and hand-checked edges.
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

#include "library_call.h"
#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/host_clock.h"
#include "voqhost/macros.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace {

using namespace library_test;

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
  // Collects the number behind each name. Two names that share a number would leave the set
  // smaller than the list, which the size check after the loop catches.
  std::set<int> numbers;
  for (const char* name : kNames) {
    int code = -1;
    // A name that is not found stops the test here, since its code would still be -1 and spoil the
    // count.
    ASSERT_EQ(yfname(name, 'U', nullptr, &code), 0) << name;
    numbers.insert(code);
  }
  EXPECT_EQ(numbers.size(), std::size(kNames));
  int code = -1;
  EXPECT_EQ(yfname("upcase  ", 'U', nullptr, &code), 0);  // any case, trailing blanks
  EXPECT_NE(yfname("NOSUCHFN", 'U', nullptr, &code), 0);
  double result = 0;
  // The number 1048576 belongs to no function. It has to be refused with status 2 before the null
  // argument list matters.
  EXPECT_EQ(yfxfn(1 << 20, nullptr, LibraryResult{&result, nullptr}), 2);
}

// Every function, given arguments of every count up to six drawn from hostile values, answers with
// a status (never a crash, hang or undefined behaviour) and never writes past the result's room.
TEST(FunctionLibrary, EveryBuiltInSurvivesHostileArguments) {
  MessageRecorder quiet;  // the rate solvers log the calls they cannot answer
  const double numbers[] = {M, 0.0, -1.0, 0.5, 2.0, 1e300, -1e300, 4294967296.0, 1e15, -0.0, 36500000.0};
  // The text of 300 characters is longer than the 200 a result may hold, so functions that hand
  // their argument back have to cut it.
  const std::string texts[] = {"", "   ", "MONTH12.7", "a,b\"c", std::string(300, 'x'), "%A(&B", "COMMA8.2"};
  // A fixed start makes each run draw the same calls, so a failure can be repeated. It must not be
  // 0, because shifts and exclusive-ors would then produce 0 for ever.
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
      // Gives 0 to 6 arguments, so calls with too few and too many come up as well as proper ones.
      int count = static_cast<int>(next() % 7);
      for (int i = 0; i < count; ++i) {
        if (next() % 3 == 0)
          args.emplace_back(std::in_place_type<std::string>, texts[next() % std::size(texts)]);
        else
          args.emplace_back(std::in_place_type<double>, numbers[next() % std::size(numbers)]);
      }
      // Each argument list is tried with both kinds of result, so every function is also asked for
      // the kind it does not give.
      for (bool text_result : {false, true}) {
        Outcome o = call(name, args, text_result);
        // Status 3 is the refusal of a wrong count or kind, which is expected often here. Status 2
        // would mean that the function number was unknown.
        EXPECT_TRUE(o.status == 0 || o.status == 1 || o.status == 3) << name << " gave " << o.status;
        EXPECT_LE(o.text.size(), 200u) << name;
      }
    }
  }
  // The random functions were called with many seeds above. The reset drops those streams, so a
  // later test does not pick one up halfway.
  host_random_streams_reset();
}

// Status 3 covers three mistakes: the wrong number of arguments, the wrong kind of argument and
// the wrong kind of result. PROBCHI accepts two or three arguments, so the rows with one and four
// lie just outside its limits. TRANSLATE needs its lists in pairs, and INPUTN refuses a character
// format because it must answer a number.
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
  // A name in none of these sets falls through to the tightest tolerance at the end. A new
  // function that is computed by iteration or a series has to be added to the fitting set, or its
  // rows in the table are likely to fail.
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
  // One ulp is at most about 2.2e-16 of the value, so this leaves room for an error of one ulp and
  // a little rounding besides.
  return 4e-16;  // the C library's elementary functions, correctly rounded or within an ulp
}

// "." is a missing argument or result. strtod, unlike stod, takes subnormal numbers.
double table_number(const std::string& text) {
  // No error is raised for a text without a number, which reads as 0, so a missing value in the
  // table has to be written as a point.
  return text == "." ? M : std::strtod(text.c_str(), nullptr);
}

// One line per call: name, arguments, expected value and an optional tolerance of its own.
TEST(FunctionLibrary, NumericFunctionsAgreeWithTheIndependentTable) {
  // The path starts from the source directory set at build time, so the test does not depend on
  // where it is run from.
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
    // On a line with three fields this read fails and leaves the text empty, which selects the
    // tolerance of the function's family below.
    std::getline(fields, tolerance_text, '\t');
    std::vector<Arg> args;
    std::istringstream list(arguments);
    for (std::string a; std::getline(list, a, ',');)
      args.emplace_back(std::in_place_type<double>, table_number(a));
    double expected = table_number(expected_text);
    double actual = num(name, args);
    std::string what = name + "(" + arguments + ")";
    // A missing value is a NaN, which is near nothing, not even another NaN, so EXPECT_NEAR could
    // never accept it.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
    } else {
      double relative = tolerance_text.empty() ? tolerance(name) : table_number(tolerance_text);
      // For an expected 0.5 at 1e-13 the allowance is 5e-14. Scaling by an expected 0 would allow
      // no error at all, hence the absolute case.
      double tol = expected == 0 ? relative : relative * std::fabs(expected);
      EXPECT_NEAR(actual, expected, tol) << what;
    }
    functions.insert(name);
    ++checked;
  }
  // Without this lower bound, an empty or shortened table would pass with little or nothing
  // checked.
  EXPECT_GT(checked, 600);
  EXPECT_GE(functions.size(), 80u);  // every numeric function but the dates and random streams
}

TEST(FunctionLibrary, MathEdgesMissingValuesAndBits) {
  // CEIL and FUZZ treat a value within a tiny distance of a whole number as that number. MOD takes
  // the sign of its first argument and ignores storage error: 0.3 is stored slightly below three
  // times 0.1, yet the remainder is 0. The bit functions accept whole numbers from 0 to 4294967295
  // and shifts below 32, and bits pushed out at the top are lost, so 2147483648 shifted by 1 gives
  // 0. GAMMA of 172 is 171!, beyond the largest double, and so missing.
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
  // These checks allow no tolerance at all, because the result must be the very double that the
  // decimal number is read as.
  EXPECT_EQ(num("ROUND", {1.25, 0.1}), 1.3);  // the double nearest 1.3, not 13 * 0.1
  // A value that misses the half only through its storage error still rounds away from zero.
  // 2.674, which is truly below the half, goes down to 2.67.
  EXPECT_EQ(num("ROUND", {2.675, 0.01}),
            2.68);  // 2.675 is 2.67499999999999982236431605997495353221893310546875
  EXPECT_EQ(num("ROUND", {-2.675, 0.01}), -2.68);
  EXPECT_EQ(num("ROUND", {2.674, 0.01}), 2.67);
}

TEST(FunctionLibrary, DistributionEdges) {
  // A point below the range of a distribution gives 0 and one at or above its top gives 1, while
  // an impossible parameter gives missing. PROBHYPR with 10, 3 and 5 can reach at most 3, so 3
  // answers 1, but a sample of 20 out of 10 is refused. The inverses answer an end of the range
  // only where it is finite: GAMINV of 0 is 0, but PROBIT of 0 or 1 would be infinite and is
  // missing.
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
  // Missing values are dropped before counting, so STD of 5 and M has one value left and no spread
  // to measure. USS of 1, M and 2 is 1 + 4 = 5. A divisor of zero gives missing, as with CV around
  // a mean of 0 or KURTOSIS of equal values. ORDINAL differs by keeping missing values in its
  // order: 3, M, 2 sorts as M, 2, 3, so rank 2 answers 2.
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

TEST(FunctionLibrary, RandomStreamsAreSeededReproducibleAndDistributed) {
  // The stream multiplies its state by a constant modulo 2^31 - 1 and divides by the modulus. Both
  // factors stay below 2^31, so the product fits in 64 bits. The seed is multiplied once before
  // the first number comes out.
  constexpr uint64_t kModulus = 2147483647, kMultiplier = 397204094;
  uint64_t x1 = 7 * kMultiplier % kModulus, x2 = x1 * kMultiplier % kModulus;
  // A stream lives on between calls, so without this reset an earlier use of seed 7 would shift
  // the expected numbers.
  host_random_streams_reset();
  double first = num("RANUNI", {7.0});
  EXPECT_EQ(first, static_cast<double>(x1) / kModulus);
  // The same seed again continues its stream and does not restart it, so the second state x2 is
  // due.
  EXPECT_EQ(num("RANUNI", {7.0}), static_cast<double>(x2) / kModulus);
  host_random_streams_reset();
  EXPECT_EQ(num("UNIFORM", {7.0}), first);  // one stream per seed, whichever function reads it
  host_random_streams_reset();
  // One normal number uses up one uniform number, passed through the inverse normal distribution.
  EXPECT_DOUBLE_EQ(num("RANNOR", {7.0}), num("PROBIT", {first}));
  EXPECT_TRUE(std::isnan(num("RANUNI", {M})));
  EXPECT_TRUE(std::isnan(num("RANGAM", {7.0, -1.0})));

  host_clock_fix(1.7e9);  // a seed of 0 starts from the clock, so a fixed clock repeats it
  host_random_streams_reset();
  double clocked = num("RANUNI", {0.0});
  // Without a reset the next call would go on with the stream already started for seed 0 and give
  // its second number.
  host_random_streams_reset();
  EXPECT_EQ(num("RANUNI", {0.0}), clocked);
  host_clock_release();

  // Describes one generator by the mean its draws should have and the distance from it that is
  // accepted.
  struct Moment {
    const char* name;
    std::vector<Arg> args;
    double mean, spread;
  };
  // The means follow from the arguments: RANBIN 10 * 0.3 = 3, RANTRI (0 + 0.2 + 1) / 3 = 0.4, and
  // RANTBL 0.2 * 1 + 0.5 * 2 + 0.3 * 3 = 2.1, where the third outcome gets the probability left
  // over. Each spread is at least three standard errors of a mean of 10000 draws. Fixed seeds make
  // the result the same in every run, and a different seed per row keeps the streams apart.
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
  // A Cauchy distribution has no mean to compare with, so the draws are just checked to be finite.
  for (int i = 0; i < 100; ++i) {
    double cauchy = num("RANCAU", {19.0});
    EXPECT_TRUE(std::isfinite(cauchy));
  }
}

}  // namespace

// The host's function library beyond numbers: the clock, dates and intervals, texts, finance and its
// rate solvers, states and zip codes, the macro facility behind RESOLVE, and EXIST, against
// hand-checked cases.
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
#include "voqhost/function_library.h"
#include "voqhost/host_clock.h"
#include "voqhost/macros.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

namespace {

using namespace library_test;

// Every test here runs in UTC and gives back the zone and the clock it found. The TZ variable and
// the host's clock belong to the whole process, so a value left behind would change what later
// tests in the same program read.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // A missing TZ and an empty one are different settings, so the optional keeps them apart. The
    // text is copied because the setenv below may change or free the string that getenv pointed
    // to.
    saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // The C library keeps its own reading of TZ, and this call makes it take up the new value.
    // TearDown does the same after putting the old value back.
    tzset();
  }
  void TearDown() override {
    // Both ways of setting the clock are undone here too, so a test that leaves before its own
    // clean-up still gives the system clock back.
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
  // 29 February 2024 is day 19782, so this is 19782 * 86400 + 3723.5 = 1709168523.5, or 01:02:03.5
  // on that day. A half is exact in a double at this size, which is why the checks below can
  // compare for equality.
  double at = day(2024, 2, 29) * 86400 + 3723.5;
  host_clock_fix(at);
  EXPECT_EQ(num("TODAY", {}), day(2024, 2, 29));
  EXPECT_EQ(num("DATE", {}), day(2024, 2, 29));
  EXPECT_EQ(num("TIME", {}), 3723.5);
  EXPECT_EQ(num("DATETIME", {}), at);
  EXPECT_EQ(vzdttme(), at);  // the host's time stamps read the same clock
  host_clock_release();
  // The symbol holds seconds since the start of 1970, so 86400 is the first moment of day 1. The
  // fixed clock is released first, so that the answer can be put down to the symbol.
  host_set_symbol("HOST_CLOCK", "86400");  // the setting
  EXPECT_EQ(num("TODAY", {}), 1);
  host_unset_symbol("HOST_CLOCK");
  // The real date moves on, so this can only be a lower bound. It holds on a machine whose clock
  // is set past 1 January 2024.
  EXPECT_GT(num("TODAY", {}), day(2024, 1, 1));  // the system clock again
}

// Dates are whole days and datetimes are seconds, both counted from 1 January 1970, with earlier
// ones negative. An impossible date answers the missing value M and is not carried over into the
// next month or year.
TEST(FunctionLibrary, DatesAndTimes) {
  double leap = day(2024, 2, 29);
  // The negative rows guard rounding down instead of toward zero: DATEPART of -0.5 is day -1, and
  // HOUR of -1 is 23, the last second before midnight. WEEKDAY counts from Sunday as 1, so day 0,
  // a Thursday, gives 5. DATEJUL reads the year followed by the day of the year: 2024060 is 31
  // days of January plus 29 of February, while 2023366 is missing because 2023 has 365 days.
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

// INTCK counts the interval starts passed on the way from one date to the other, not the time
// elapsed: 31 January to 1 February is one MONTH, yet 1 January to 31 December is no YEAR. Going
// backwards gives a negative count, so 31 March to 1 January passes the starts of March and
// February and answers -2. INTNX finds the interval that holds the date, moves by the count and
// answers the start of the interval it reaches, so 31 January plus one MONTH is 1 February.
TEST(FunctionLibrary, IntervalsCountBoundariesAndAdvanceToTheirStart) {
  auto d = [](int y, int m, int dd) { return day(y, m, dd); };
  // Intervals with the DT prefix take datetimes in seconds, not days, so their rows need this
  // form. HOUR and MINUTE work on seconds without the prefix, and DTHOUR is refused as an unknown
  // interval.
  auto dt = [&](int y, int m, int dd, int h) { return d(y, m, dd) * 86400 + h * 3600; };
  auto S = [](const char* s) { return Arg(std::string(s)); };
  // A number after the name multiplies the interval and one after the point shifts its start.
  // MONTH12.7 is a year from July, so 1 March 2024 falls in the one that began on 1 July 2023.
  // TENDAY periods start on the 1st, 11th and 21st, and the last one also takes in the 31st. In
  // the WEEKDAY2 count from day 4 to day 20, a Wednesday, 12 weekdays pass, which makes 6 pairs.
  // An unknown name, a shift past the interval, a missing date or a fractional count answers
  // missing.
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
      // Weekdays in multiples, counted from Monday 5 January 1970 (day 4); a weekend day belongs to
      // the Friday before.
      {"INTNX", {S("WEEKDAY2"), 4.0, 1.0}, 6},
      {"INTCK", {S("WEEKDAY2"), 4.0, 20.0}, 6},
      {"INTNX", {S("WEEKDAY3"), 4.0, 1.0}, 7},
      {"INTNX", {S("WEEKDAY5"), 4.0, 1.0}, 11},
      {"INTCK", {S("WEEKDAY5"), 4.0, 11.0}, 1},
      {"INTNX", {S("WEEKDAY2"), 3.0, 0.0}, 0},    // Sunday 4 January: in Thursday and Friday's pair
      {"INTNX", {S("WEEKDAY2.2"), 4.0, 0.0}, 1},  // pairs from Friday: Friday 2 and Monday 5
      {"INTNX", {S("DTWEEKDAY2"), 4.0 * 86400 + 3600, 1.0}, 6.0 * 86400},
      {"INTNX", {S("WEEKDAY2.3"), 4.0, 0.0}, M},  // a shift past the interval
  });
}

// Text answers are compared character by character, so trailing blanks matter: LEFT and RIGHT move
// the blanks to the other end and keep the length, while TRIM drops them.
TEST(FunctionLibrary, Texts) {
  auto S = [](std::string s) { return Arg(std::move(s)); };
  // Holds a call whose answer is a text. Calls that answer a number go into the check_table list
  // further down, so a new function belongs in the list that fits its result.
  struct TextCase {
    const char* name;
    std::vector<Arg> args;
    std::string expected;
  };
  // TRANSLATE takes the new characters before the old ones, and fills a list of new characters
  // that is too short with blanks: with "x" for "ab", a becomes x and b a blank, hence "x c".
  // REPEAT adds copies to the first one, so a count of 2 gives three. The third argument of
  // COLLATE is a number of characters and outweighs the end in the second, so 97, 255, 3 stops
  // after "abc". SCAN counts words from the end when its number is negative.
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

  // Positions count from 1, and 0 means nothing was found. INDEXC answers the earliest character
  // that is in one of its lists: in "abcdef" the d at 4 comes before the e at 5. VERIFY looks for
  // the first character that is in none of them. In INPUTN the decimals of a format such as 8.2
  // apply just to a text without a point, so "1234" reads as 12.34 but "12.5" stays 12.5. The
  // width limits how much is read: "123456" with 3. gives 123.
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
      {"INPUTN", {S("1e-400"), S("BEST12.")}, 0},  // below the smallest double: 0
      {"INPUTN", {S("-1e-400"), S("BEST12.")}, 0},
      {"INPUTN", {S("1e-310"), S("BEST12.")}, 1e-310},
      {"INPUTN", {S("1e400"), S("BEST12.")}, M},  // beyond the largest: missing
  });
}

// COMPOUND, MORT and SAVING each relate four values and solve for the one given as missing, so
// each appears once per unknown with the same numbers: 100 * 1.05^2 = 110.25 covers all four
// COMPOUND rows. With two values missing, or with numbers that no rate or term can satisfy, the
// answer is missing.
TEST(FunctionLibrary, InterestCashFlowsAndDepreciation) {
  // The payment is amount * rate * growth / (growth - 1), where growth is 1.1^2 = 1.21, which
  // comes to about 576.19.
  double p2 = 1000 * 0.1 * 1.21 / 0.21;                 // the payment of 1000 over 2 periods at 10%
  // Here v is the discount factor 1 / (1 + rate), the positive root of the quadratic, about
  // 0.8844. The INTRR row turns it back into a rate with 1 / v - 1, about 0.1307.
  double v = (-1 + std::sqrt(1 + 4 * 100.0 / 60)) / 2;  // 60 v + 60 v^2 = 100
  // NETPV leaves the first flow undiscounted, and its second argument is the number of flows per
  // rate period: at 0.21 with 2, the 110 is divided by 1.1. A 0 there means continuous
  // discounting. A missing flow adds nothing but keeps its place, so 121 is still divided by 1.21.
  // NPV and IRR use percentages. DEPDBSL takes 400, 240 and 144, leaving 216 for two years; 40% of
  // that is 86.4, less than the even share of 108, so it switches. Part years count in proportion:
  // DACCTAB at 1.5 is 400 + 150.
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
    // A new recorder for each call makes the count of one below belong to that call alone.
    MessageRecorder log;
    EXPECT_TRUE(std::isnan(num(name, args))) << name;
    // This check has to stop the test, since the next line reads the first message and there would
    // be none to read.
    ASSERT_EQ(log.messages().size(), 1u) << name;
    EXPECT_NE(log.messages()[0].text.find(std::string(name) + ": "), std::string::npos) << log.dump();
  }
  MessageRecorder log;
  // A payment of 50 is exactly 1% interest on 5000, and over a million periods the share that
  // repays the amount shrinks to nothing, so the rate is 0.01. The growth factor 1.01^1000000 is
  // far beyond the largest double, so the solver has to reach the rate without forming it.
  EXPECT_NEAR(num("MORT", {5000.0, 50.0, M, 1e6}), 0.01, 1e-15);
  EXPECT_TRUE(log.messages().empty()) << log.dump();
}

TEST(FunctionLibrary, StatesFipsAndZipCodes) {
  auto S = [](const char* s) { return Arg(std::string(s)); };
  // State codes are accepted in any case. A zip code needs five digits, so "0900" is missing and
  // not taken as a prefix.
  check_table({
      {"STFIPS", {S("NC")}, 37},
      {"STFIPS", {S("pr")}, 72},
      {"STFIPS", {S("XX")}, M},
      {"ZIPFIPS", {S("10001")}, 36},
      {"ZIPFIPS", {S("abcde")}, M},
      {"ZIPFIPS", {S("0900")}, M},
  });
  // The zip rows sit where neighbouring ranges belong to different places. 96910 is Guam and 96950
  // the Northern Mariana Islands, so the first three digits cannot settle the state, and 05501 is
  // in Massachusetts although most codes starting with 05 are in Vermont. Only the first five
  // digits of a longer code count. Functions whose names end in L answer in mixed case, the others
  // in capitals.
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

// Symbols and macros stay defined in the host after a test ends, so TearDown deletes the names
// that the tests of this fixture define. A test that defines a new name has to add it there, or
// the definition reaches the tests that run later.
class MacroTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* s : {"A", "YEAR_LVL", "LOOP", "WIDE"}) host_unset_symbol(s);
    for (const char* m : {"ADD", "TWICE", "PI", "R", "BIG"}) host_delete_macro(m);
    // The bound goes one past the last macro defined in the runaway test, whose body names the
    // level 'A' + 30. Deleting names that were never defined is normal here, as each test sets up
    // just some of them.
    for (char level = 'A'; level <= 'A' + 30; ++level) host_delete_macro(std::string("FAN") + level);
  }
  // Returns the status along with the text, since the runaway cases are recognised by their
  // status.
  static Outcome resolve(const std::string& text) { return call("RESOLVE", {text}, true); }
};

TEST_F(MacroTest, SymbolReferencesAndMacroCallsExpand) {
  host_set_symbol("YEAR_LVL", "2");
  host_set_symbol("A", "x");
  host_define_macro("ADD", {"x", "y"}, "&X + &Y");
  // The argument is handed on to a second macro and referred to in both cases of the letter, so
  // %TWICE(3) becomes %ADD(3,3) and then "3 + 3".
  host_define_macro("TWICE", {"v"}, "%ADD(&V,&v)");
  host_define_macro("PI", {}, "3.14159");
  // Commas inside quotes or parentheses do not separate arguments, blanks around an argument are
  // dropped, and an argument left out expands to nothing, as in "1 + ". The result of && is not
  // scanned again: it gives "&A" even though A has a value.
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
    // Unknown symbols and macros pass through with status 0, because a text may hold an & or %
    // that is not meant as a reference.
    EXPECT_EQ(o.status, 0) << text;
    EXPECT_EQ(o.text, expected) << text;
  }
  // SYMGET takes the name without the ampersand, in any case and with trailing blanks ignored.
  EXPECT_EQ(txt("SYMGET", {std::string("year_lvl ")}), "2");
  EXPECT_EQ(txt("SYMGET", {std::string("NOPE")}), "");
}

TEST_F(MacroTest, RunawayExpansionFailsInsteadOfRecursingForever) {
  // The value contains a reference to itself, so each expansion leaves another one to expand. The
  // macro R below does the same through its own call.
  host_set_symbol("LOOP", "1+&LOOP");
  host_define_macro("R", {"n"}, "%R(&N)");
  host_define_macro("ADD", {"x", "y"}, "&X + &Y");
  host_define_macro("BIG", {}, std::string(150, 'b'));
  // Two copies of 150 characters make 300, more than the 200 a text result holds. RESOLVE fails on
  // this, where REPEAT cuts its result short.
  host_set_symbol("WIDE", "%BIG%BIG");
  // Each level calls the next twice and all expand to nothing: 2^30 calls without the step budget.
  for (char level = 'A'; level < 'A' + 30; ++level)
    host_define_macro(std::string("FAN") + level, {},
                      std::string("%FAN") + char(level + 1) + "%FAN" + char(level + 1));
  // Besides the endless and oversized expansions, a call with more arguments than the macro has
  // parameters and one without its closing parenthesis fail with the same status.
  for (const char* text : {"&LOOP", "%R(1)", "%ADD(1,2,3)", "%ADD(1,2", "&WIDE", "%FANA"})
    EXPECT_EQ(resolve(text).status, 4) << text;
  // Called directly, the resolver reports the failure through its return value, which tests as
  // false.
  EXPECT_FALSE(host_resolve_text("&LOOP"));
  // A text within the limits still resolves after a failure.
  EXPECT_EQ(resolve("%ADD(1,2)").text, "1 + 2");
}

TEST(FunctionLibrary, ExistFindsDataSetsAndCatalogEntries) {
  namespace fs = std::filesystem;
  // The process number keeps test programs that run at the same time out of each other's
  // directory.
  fs::path dir = fs::temp_directory_path() / ("voq_exist_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "sales.sqlite") << "";
  std::ofstream(dir / "plan.fdb") << "";
  ASSERT_EQ(host_define_library("EXLIB", dir), 0);
  // The member name matches in any case, and the second argument picks the kind of member, with a
  // data set assumed when it is left out. That is why EXLIB.PLAN alone is not found although
  // plan.fdb is there.
  check_table({
      {"EXIST", {std::string("exlib.sales")}, 1},
      {"EXIST", {std::string("EXLIB.SALES"), std::string("DATA")}, 1},
      {"EXIST", {std::string("EXLIB.PLAN"), std::string("fdb")}, 1},
      {"EXIST", {std::string("EXLIB.PLAN")}, 0},
      {"EXIST", {std::string("EXLIB.OTHER")}, 0},
      {"EXIST", {std::string("EXLIB.../x")}, 0},  // no name, no path
  });
  // The library name goes before its directory does, so no library is left pointing at files that
  // are gone.
  host_undefine_library("EXLIB");
  fs::remove_all(dir);
}

}  // namespace

// Built-in functions: dates, times, date-times and intervals.
//
// As in the host's date formats, a date counts days from 1970-01-01 (day 0), a date-time seconds
// from 1970-01-01 00:00:00 and a time seconds from midnight; the calendar is the proleptic
// Gregorian one. TODAY, DATE, TIME and DATETIME read the host clock (host_clock.h) in local time.
// Two-digit years (below 100) in MDY, YYQ and DATEJUL fall into the 100 years that begin with the
// host symbol YEARCUTOFF (default 1940).
//
// INTCK(interval, from, to) counts the interval boundaries between two values; INTNX(interval,
// start, n) gives the first value of the interval n intervals after the one holding start. An
// interval is a name with an optional multiplier and shift, NAMEm.s ("MONTH", "QTR", "YEAR2",
// "WEEK.2" for weeks that start on Monday, "MONTH12.7" for fiscal years from July). Date
// intervals: DAY, WEEK, WEEKDAY (Monday to Friday; a weekend day belongs to the Friday before),
// TENDAY, SEMIMONTH, MONTH, QTR, SEMIYEAR, YEAR; their DT-prefixed forms take date-times; HOUR,
// MINUTE and SECOND take times or date-times. An unknown interval gives missing.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "calendar.h"
#include "library_common.h"
#include "voqhost/host_clock.h"
#include "voqhost/symbols.h"

namespace voq::host::library {
namespace {

using calendar::Civil;
using calendar::civil_from_days;
using calendar::days_from_civil;

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
int days_in_month(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Dates outside years -99999..99999 are refused: they are no calendar dates a user means.
constexpr double kDayLimit = 36500000.0;
bool whole(double x) {
  return x == std::floor(x);
}

std::optional<int64_t> day_of(double date) {
  if (!(std::fabs(date) < kDayLimit)) return std::nullopt;
  return static_cast<int64_t>(std::floor(date));
}

int64_t full_year(double y) {
  auto year = static_cast<int64_t>(y);
  if (year >= 0 && year < 100) {
    int64_t cutoff = 1940;
    if (auto s = yjsymuq("YEARCUTOFF")) {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
      if (ec == std::errc() && v >= 1582 && v <= 19900) cutoff = v;
    }
    int64_t century = cutoff - cutoff % 100;
    year += century;
    if (year < cutoff) year += 100;
  }
  return year;
}

double mdy(double m, double d, double y) {
  if (!whole(m) || !whole(d) || !whole(y) || m < 1 || m > 12 || std::fabs(y) > 99999) return missing();
  int64_t year = full_year(y);
  if (d < 1 || d > days_in_month(year, static_cast<int>(m))) return missing();
  return static_cast<double>(days_from_civil(year, static_cast<int>(m), static_cast<int>(d)));
}

double yyq(double y, double q) {
  if (!whole(q) || q < 1 || q > 4) return missing();
  return mdy(3 * q - 2, 1, y);
}

template <typename F>
double on_date(double date, F f) {
  auto d = day_of(date);
  return d ? static_cast<double>(f(civil_from_days(*d), *d)) : missing();
}

// Julian dates: yyddd or yyyyddd.
double datejul(double j) {
  if (j < 0 || !whole(j) || j > 9999999) return missing();
  auto v = static_cast<int64_t>(j);
  int64_t day = v % 1000, y = v / 1000;
  int64_t year = full_year(static_cast<double>(y));
  if (day < 1 || day > (leap(year) ? 366 : 365)) return missing();
  return static_cast<double>(days_from_civil(year, 1, 1) + day - 1);
}

double juldate(double date) {
  return on_date(date, [](const Civil& c, int64_t d) {
    if (c.year < 0) return static_cast<double>(missing());
    return static_cast<double>(c.year * 1000 + (d - days_from_civil(c.year, 1, 1) + 1));
  });
}

double seconds_of_day(double t) {
  return t - 86400 * std::floor(t / 86400);
}

// The local wall-clock time of the host clock, as a date-time.
double local_datetime() {
  double now = host_clock_now();
  auto whole_seconds = static_cast<std::time_t>(std::floor(now));
  std::tm tm{};
  localtime_r(&whole_seconds, &tm);
  double day = static_cast<double>(days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
  return day * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + (now - std::floor(now));
}

int clock_function(const LibraryArgumentList& l, const LibraryResult& r, int what) {
  Call c(l, r);
  if (c.count() != 0 || !c.wants_number()) return kBadArguments;
  double dt = local_datetime();
  switch (what) {
    case 0:
      return c.set(std::floor(dt / 86400));
    case 1:
      return c.set(seconds_of_day(dt));
    default:
      return c.set(dt);
  }
}

// ---- intervals ----

enum class Base {
  kDay,
  kWeek,
  kWeekday,
  kTenday,
  kSemimonth,
  kMonth,
  kQtr,
  kSemiyear,
  kYear,
  kHour,
  kMinute,
  kSecond
};

struct Interval {
  Base base;
  bool datetime;   // the values are date-times (DT intervals, HOUR, MINUTE, SECOND)
  int64_t length;  // in units (days, months, tendays, ... seconds) times the multiplier
  int64_t shift;   // units from the alignment to the first interval's start
};

struct BaseInfo {
  std::string_view name;
  Base base;
  int64_t units;  // units per interval
};

constexpr BaseInfo kBases[] = {
    {"DAY", Base::kDay, 1},       {"WEEK", Base::kWeek, 7},           {"WEEKDAY", Base::kWeekday, 1},
    {"TENDAY", Base::kTenday, 1}, {"SEMIMONTH", Base::kSemimonth, 1}, {"MONTH", Base::kMonth, 1},
    {"QTR", Base::kQtr, 3},       {"SEMIYEAR", Base::kSemiyear, 6},   {"YEAR", Base::kYear, 12},
    {"HOUR", Base::kHour, 3600},  {"MINUTE", Base::kMinute, 60},      {"SECOND", Base::kSecond, 1},
};

std::optional<Interval> parse_interval(std::string_view text) {
  std::string s;
  for (char ch : text)
    if (ch != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  bool dt = s.size() > 2 && s.compare(0, 2, "DT") == 0;
  std::string_view rest = s;
  if (dt) rest.remove_prefix(2);
  std::size_t letters = 0;
  while (letters < rest.size() && std::isalpha(static_cast<unsigned char>(rest[letters]))) ++letters;
  std::string_view name = rest.substr(0, letters), numbers = rest.substr(letters);
  int64_t multiplier = 1, shift = 1;
  std::size_t dot = numbers.find('.');
  auto number = [](std::string_view t, int64_t& out) {
    if (t.empty()) return true;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size() && out >= 1 && out <= 100000;
  };
  if (!number(numbers.substr(0, dot), multiplier)) return std::nullopt;
  if (dot != std::string_view::npos && !number(numbers.substr(dot + 1), shift)) return std::nullopt;
  for (const BaseInfo& b : kBases) {
    if (b.name != name) continue;
    bool time_base = b.base == Base::kHour || b.base == Base::kMinute || b.base == Base::kSecond;
    if (dt && time_base) return std::nullopt;
    // Shifts count in days for weeks, in months for months and longer, in hours/minutes/seconds
    // for the time intervals; an interval of one unit has nothing to shift.
    int64_t shift_unit = b.base == Base::kHour ? 3600 : (b.base == Base::kMinute ? 60 : 1);
    int64_t length = b.units * multiplier;
    if ((shift - 1) * shift_unit >= length && shift != 1) return std::nullopt;
    return Interval{b.base, dt || time_base, length, (shift - 1) * shift_unit};
  }
  return std::nullopt;
}

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

int64_t month_index(const Civil& c) {
  return (c.year - 1970) * 12 + (c.month - 1);
}

// The unit count of a day: days, weeks from the Sunday 1969-12-28, weekdays, tendays, semimonths
// or months.
int64_t units_of_day(Base base, int64_t day) {
  Civil c = civil_from_days(day);
  switch (base) {
    case Base::kDay:
      return day;
    case Base::kWeek:
      return day + 4;
    case Base::kWeekday: {
      int64_t k = day - 4;  // 1970-01-05 was a Monday
      int64_t week = floor_div(k, 7), r = k - 7 * week;
      return week * 5 + (r < 4 ? r : 4);
    }
    case Base::kTenday:
      return month_index(c) * 3 + (c.day > 20 ? 2 : (c.day - 1) / 10);
    case Base::kSemimonth:
      return month_index(c) * 2 + (c.day > 15);
    default:
      return month_index(c);
  }
}

int64_t day_of_units(Base base, int64_t u) {
  switch (base) {
    case Base::kDay:
      return u;
    case Base::kWeek:
      return u - 4;
    case Base::kWeekday: {
      int64_t week = floor_div(u, 5);
      return 4 + week * 7 + (u - 5 * week);
    }
    case Base::kTenday: {
      int64_t m = floor_div(u, 3);
      return days_from_civil(1970 + floor_div(m, 12), static_cast<int>(m - 12 * floor_div(m, 12)) + 1,
                             static_cast<int>(1 + 10 * (u - 3 * m)));
    }
    case Base::kSemimonth: {
      int64_t m = floor_div(u, 2);
      return days_from_civil(1970 + floor_div(m, 12), static_cast<int>(m - 12 * floor_div(m, 12)) + 1,
                             static_cast<int>(1 + 15 * (u - 2 * m)));
    }
    default:
      return days_from_civil(1970 + floor_div(u, 12), static_cast<int>(u - 12 * floor_div(u, 12)) + 1, 1);
  }
}

bool time_base(Base b) {
  return b == Base::kHour || b == Base::kMinute || b == Base::kSecond;
}

// The number of the interval that holds the value.
std::optional<int64_t> interval_number(const Interval& i, double value) {
  if (time_base(i.base)) {
    if (!(std::fabs(value) < kDayLimit * 86400)) return std::nullopt;
    return floor_div(static_cast<int64_t>(std::floor(value)) - i.shift, i.length);
  }
  auto day = day_of(i.datetime ? std::floor(value / 86400) : value);
  if (!day) return std::nullopt;
  return floor_div(units_of_day(i.base, *day) - i.shift, i.length);
}

double intck(const Interval& i, double from, double to) {
  auto a = interval_number(i, from), b = interval_number(i, to);
  return a && b ? static_cast<double>(*b - *a) : missing();
}

double intnx(const Interval& i, double start, double n) {
  auto a = interval_number(i, start);
  if (!a || !whole(n) || std::fabs(n) > kDayLimit) return missing();
  int64_t first_unit = (*a + static_cast<int64_t>(n)) * i.length + i.shift;
  if (time_base(i.base)) return static_cast<double>(first_unit);
  double day = static_cast<double>(day_of_units(i.base, first_unit));
  if (!(std::fabs(day) < kDayLimit)) return missing();
  return i.datetime ? day * 86400 : day;
}

template <double (*F)(const Interval&, double, double)>
int interval_routine(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cnn") || !c.wants_number()) return kBadArguments;
  auto interval = parse_interval(c.text(0));
  if (!interval || c.any_missing()) return c.set_missing();
  return c.set(F(*interval, c.number(1), c.number(2)));
}

constexpr Builtin kDates[] = {
    {"TODAY", [](const LibraryArgumentList& l, const LibraryResult& r) { return clock_function(l, r, 0); }},
    {"DATE", [](const LibraryArgumentList& l, const LibraryResult& r) { return clock_function(l, r, 0); }},
    {"TIME", [](const LibraryArgumentList& l, const LibraryResult& r) { return clock_function(l, r, 1); }},
    {"DATETIME",
     [](const LibraryArgumentList& l, const LibraryResult& r) { return clock_function(l, r, 2); }},
    {"MDY", VOQ_LIBFN(ternary, mdy)},
    {"YYQ", VOQ_LIBFN(binary, yyq)},
    {"HMS", VOQ_LIBFN(ternary, [](double h, double m, double s) { return h * 3600 + m * 60 + s; })},
    {"DHMS", VOQ_LIBFN(quaternary, [](double d, double h, double m,
                                      double s) { return d * 86400 + h * 3600 + m * 60 + s; })},
    {"DATEPART", VOQ_LIBFN(unary, [](double dt) { return std::floor(dt / 86400); })},
    {"TIMEPART", VOQ_LIBFN(unary, seconds_of_day)},
    {"HOUR", VOQ_LIBFN(unary, [](double t) { return std::floor(seconds_of_day(t) / 3600); })},
    {"MINUTE",
     VOQ_LIBFN(unary, [](double t) { return std::floor(std::fmod(seconds_of_day(t), 3600) / 60); })},
    {"SECOND", VOQ_LIBFN(unary, [](double t) { return std::fmod(seconds_of_day(t), 60); })},
    {"DAY",
     VOQ_LIBFN(unary, [](double d) { return on_date(d, [](const Civil& c, int64_t) { return c.day; }); })},
    {"MONTH",
     VOQ_LIBFN(unary, [](double d) { return on_date(d, [](const Civil& c, int64_t) { return c.month; }); })},
    {"YEAR",
     VOQ_LIBFN(unary, [](double d) { return on_date(d, [](const Civil& c, int64_t) { return c.year; }); })},
    {"QTR", VOQ_LIBFN(unary,
                      [](double d) {
                        return on_date(d, [](const Civil& c, int64_t) { return (c.month + 2) / 3; });
                      })},
    // 1 for Sunday to 7 for Saturday; 1970-01-01 was a Thursday.
    {"WEEKDAY", VOQ_LIBFN(unary,
                          [](double d) {
                            return on_date(d, [](const Civil&, int64_t day) {
                              return floor_div(day + 4, 7) * -7 + day + 5;
                            });
                          })},
    {"DATEJUL", VOQ_LIBFN(unary, datejul)},
    {"JULDATE", VOQ_LIBFN(unary, juldate)},
    {"INTCK", interval_routine<intck>},
    {"INTNX", interval_routine<intnx>},
};

}  // namespace

double date_from_mdy(double month, double day, double year) {
  return mdy(month, day, year);
}

std::span<const Builtin> date_functions() {
  return kDates;
}

}  // namespace voq::host::library

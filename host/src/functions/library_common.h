// Shared helpers of the built-in functions of the function library (library_*.cpp).
//
// A routine receives the argument list and the result slot of function_library.h. `Call` checks
// the argument pattern, reads the arguments and writes the result; the statuses are those of
// LibraryRoutine: 0 set, 1 numeric result missing, 3 wrong argument count or kinds (or the wrong
// kind of result asked for), 4 a failure the function reports (RESOLVE past its nesting limit).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "voqhost/function_library.h"

namespace voq::host::library {

inline constexpr int kOk = 0;
inline constexpr int kMissing = 1;
inline constexpr int kBadArguments = 3;
inline constexpr int kFailed = 4;

inline constexpr uint64_t kMissingBits = 0xFFFFD10000000000ULL;
inline double missing() {
  return std::bit_cast<double>(kMissingBits);
}
// Missing or special: every exponent bit set (NaN or infinity).
inline bool is_missing(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}

class Call {
 public:
  Call(const LibraryArgumentList& list, const LibraryResult& result) : list_(list), result_(result) {}

  int count() const { return list_.count; }
  bool is_number(int i) const {
    return list_.arguments[i].kind == kLibraryNumber && list_.arguments[i].number;
  }
  bool is_text(int i) const {
    return list_.arguments[i].kind == kLibraryCharacter && list_.arguments[i].text;
  }
  double number(int i) const { return *list_.arguments[i].number; }
  std::string_view text(int i) const {
    const LibraryText* t = list_.arguments[i].text;
    if (t->chars == nullptr || t->length <= 0) return {};
    return {t->chars, static_cast<std::size_t>(t->length)};
  }
  bool any_missing() const {
    for (int i = 0; i < count(); ++i)
      if (is_number(i) && is_missing(number(i))) return true;
    return false;
  }

  // Checks the arguments against a pattern of 'n' (number) and 'c' (text); a trailing '+' lets the
  // last letter repeat, so "n+" is one or more numbers and "cn+" a text followed by numbers.
  bool shape(std::string_view pattern) const {
    bool repeat = !pattern.empty() && pattern.back() == '+';
    if (repeat) pattern.remove_suffix(1);
    int fixed = static_cast<int>(pattern.size());
    if (count() < fixed || (!repeat && count() != fixed)) return false;
    if (list_.arguments == nullptr && count() > 0) return false;
    for (int i = 0; i < count(); ++i) {
      char want = i < fixed ? pattern[static_cast<std::size_t>(i)] : pattern.back();
      if (want == 'n' ? !is_number(i) : !is_text(i)) return false;
    }
    return true;
  }

  bool wants_number() const { return result_.number != nullptr; }
  bool wants_text() const { return result_.text != nullptr; }

  // A numeric result: missing for NaN and infinities.
  int set(double v) const {
    if (!result_.number) return kBadArguments;
    if (is_missing(v)) {
      *result_.number = missing();
      return kMissing;
    }
    *result_.number = v;
    return kOk;
  }
  int set_missing() const { return set(missing()); }
  // A character result, cut to the caller's capacity.
  int set_text(std::string_view s) const {
    if (!result_.text || !result_.text->chars) return kBadArguments;
    std::size_t room = result_.text->capacity > 0 ? static_cast<std::size_t>(result_.text->capacity) : 0;
    std::size_t n = s.size() < room ? s.size() : room;
    for (std::size_t i = 0; i < n; ++i) result_.text->chars[i] = s[i];
    if (n < room) result_.text->chars[n] = '\0';  // the length counts; the NUL only helps readers
    result_.text->length = static_cast<int16_t>(n);
    return kOk;
  }

 private:
  const LibraryArgumentList& list_;
  const LibraryResult& result_;
};

// One function of a family.
struct Builtin {
  const char* name;
  LibraryRoutine routine;
};

// The families, each in its own file.
std::span<const Builtin> math_functions();
std::span<const Builtin> statistics_functions();
std::span<const Builtin> distribution_functions();
std::span<const Builtin> date_functions();
std::span<const Builtin> string_functions();
std::span<const Builtin> finance_functions();
std::span<const Builtin> random_functions();
std::span<const Builtin> geography_functions();
std::span<const Builtin> macro_functions();

// The date (days from 1970-01-01) of a month, day and year; two-digit years follow YEARCUTOFF.
// Missing when there is no such day.
double date_from_mdy(double month, double day, double year);

// Runs f on one numeric argument: missing in, missing out.
template <typename F>
int unary(const LibraryArgumentList& l, const LibraryResult& r, F f) {
  Call c(l, r);
  if (!c.shape("n") || !c.wants_number()) return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  return c.set(f(c.number(0)));
}

template <typename F>
int binary(const LibraryArgumentList& l, const LibraryResult& r, F f) {
  Call c(l, r);
  if (!c.shape("nn") || !c.wants_number()) return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  return c.set(f(c.number(0), c.number(1)));
}

template <typename F>
int ternary(const LibraryArgumentList& l, const LibraryResult& r, F f) {
  Call c(l, r);
  if (!c.shape("nnn") || !c.wants_number()) return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  return c.set(f(c.number(0), c.number(1), c.number(2)));
}

template <typename F>
int quaternary(const LibraryArgumentList& l, const LibraryResult& r, F f) {
  Call c(l, r);
  if (!c.shape("nnnn") || !c.wants_number()) return kBadArguments;
  if (c.any_missing()) return c.set_missing();
  return c.set(f(c.number(0), c.number(1), c.number(2), c.number(3)));
}

// A routine from a lambda: FN(unary, [](double x) { ... }).
#define VOQ_LIBFN(helper, ...)                                  \
  +[](const LibraryArgumentList& l_, const LibraryResult& r_) { \
    return ::voq::host::library::helper(l_, r_, __VA_ARGS__);   \
  }

}  // namespace voq::host::library

// The texts of numbers every format builds on: fixed decimals correctly rounded, scientific
// notation, the BEST text (and where it turns to E notation), and the shortest text that reads back
// as the value.
#include "number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "voqhost/formats.h"
#include "voqhost/lists.h"

namespace {

// |v| * 10^d rounded to the nearest integer, an exact half away from zero (as ROUND rounds), in *q;
// false when d or the result is too large for 64 bits. v = m * 2^e exactly, so this is exact integer
// arithmetic: a value that is no exact half in binary (2.675 is held as 2.67499...) rounds by what it
// holds.
bool scaled_integer(double v, int d, uint64_t* q) {
  static constexpr auto kPowers = [] {
    std::array<uint64_t, 20> powers{};  // 10^0 .. 10^19
    uint64_t power = 1;
    for (uint64_t& p : powers) {
      p = power;
      power *= 10;
    }
    return powers;
  }();
  if (d < 0 || d >= static_cast<int>(kPowers.size())) return false;
  const uint64_t bits = std::bit_cast<uint64_t>(v) & 0x7FFFFFFFFFFFFFFFULL;
  const int exponent = static_cast<int>(bits >> 52);
  if (exponent == 0x7FF) return false;
  const uint64_t fraction = bits & 0xFFFFFFFFFFFFFULL;
  const uint64_t m = exponent == 0 ? fraction : fraction | (1ULL << 52);
  const int e = exponent == 0 ? -1074 : exponent - 1075;
  using u128 = unsigned __int128;
  const u128 p = static_cast<u128>(m) * kPowers[d];  // below 2^117
  if (e >= 0) {
    if (p == 0) {
      *q = 0;
      return true;
    }
    if (e >= 64 || (p >> (64 - e)) != 0) return false;
    *q = static_cast<uint64_t>(p << e);
    return true;
  }
  const int s = -e;
  if (s >= 118) {  // below one half: rounds to 0
    *q = 0;
    return true;
  }
  const u128 whole = p >> s;
  if ((whole >> 64) != 0) return false;
  const u128 rest = p - (whole << s);
  const u128 half = static_cast<u128>(1) << (s - 1);
  uint64_t n = static_cast<uint64_t>(whole);
  if (rest >= half) {
    if (n == UINT64_MAX) return false;
    ++n;
  }
  *q = n;
  return true;
}

// Rounds the decimal digits of text[first, end) (a point may stand among them) up by one unit of the
// last digit; true when the carry ran out of the first digit (999 -> 000: a 1 belongs in front).
bool carry_up(char* text, std::size_t first, std::size_t end) {
  for (std::size_t i = end; i-- > first;) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return false;
    }
    text[i] = '0';
  }
  return true;
}

// The exact decimal expansion of a finite double has at most 767 significant digits and 1074
// decimals: a printed text of that precision holds every digit, so the digit after the last one kept
// tells the rounding (5 or more: away from zero).
constexpr int kExactScientific = 770;
constexpr int kExactFixed = 1080;

// The fixed text of v with d decimals, an exact half away from zero, for values whose scaled integer
// exceeds 64 bits or d of 20 and more.
int fixed_exact_into(double v, int d, char* b, std::size_t capacity) {
  std::vector<char> text(static_cast<std::size_t>(kExactFixed) + 400);
  const auto r = std::to_chars(text.data(), text.data() + text.size(), std::fabs(v), std::chars_format::fixed,
                               std::max(d + 1, kExactFixed));
  if (r.ec != std::errc()) return -1;
  const std::size_t point = static_cast<std::size_t>(std::find(text.data(), r.ptr, '.') - text.data());
  const std::size_t end = d > 0 ? point + 1 + static_cast<std::size_t>(d) : point;
  const bool up = text[d > 0 ? end : point + 1] >= '5';
  std::string digits(text.data(), end);
  if (up && carry_up(digits.data(), 0, digits.size())) digits.insert(digits.begin(), '1');
  if (std::signbit(v) && digits.find_first_not_of("0.") != std::string::npos)
    digits.insert(digits.begin(), '-');
  if (digits.size() > capacity) return -1;
  std::memcpy(b, digits.data(), digits.size());
  return static_cast<int>(digits.size());
}

}  // namespace

namespace voq::number_text {

// v in scientific notation with p decimals as printf's %.*E writes it (2.50E+03), an exact half
// away from zero.
std::string scientific(double v, int p) {
  if (!std::isfinite(v)) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*E", p, v);
    return b;
  }
  std::vector<char> text(static_cast<std::size_t>(kExactScientific) + 64);
  const auto r = std::to_chars(text.data(), text.data() + text.size(), std::fabs(v),
                               std::chars_format::scientific, std::max(p + 1, kExactScientific));
  if (r.ec != std::errc()) return {};
  const std::string_view all(text.data(), static_cast<std::size_t>(r.ptr - text.data()));
  const std::size_t e = all.find('e');
  int exponent = std::atoi(all.data() + e + 1);
  std::string mantissa(all.substr(0, p > 0 ? 2 + static_cast<std::size_t>(p) : 1));
  const char next = all[p > 0 ? 2 + static_cast<std::size_t>(p) : 2];
  if (next >= '5' && carry_up(mantissa.data(), 0, mantissa.size())) {
    // 9.99 -> 10.0: 1.00 and one exponent up.
    mantissa = p > 0 ? "1." + std::string(static_cast<std::size_t>(p), '0') : "1";
    ++exponent;
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return (std::signbit(v) ? "-" : "") + mantissa + tail;
}

// The text of v with d decimals into b (correctly rounded, an exact half away from zero, without
// parsing a format), a negative zero without its sign; its length, or -1 when it does not fit.
int fixed_into(double v, int d, char* b, std::size_t capacity) {
  if (uint64_t q = 0; scaled_integer(v, d, &q)) {
    // At most 20 digits, a point and a sign; written from the last digit.
    char text[24];
    char* p = text + sizeof text;
    const bool negative = std::signbit(v) && q != 0;
    // Two digits a step: the texts of 00 .. 99.
    static constexpr auto kPairs = [] {
      std::array<char, 200> pairs{};
      for (int i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
      }
      return pairs;
    }();
    auto two = [&] {
      p -= 2;
      std::memcpy(p, &kPairs[2 * (q % 100)], 2);
      q /= 100;
    };
    int k = 0;
    for (; k + 2 <= d; k += 2) two();
    if (k < d) {
      *--p = static_cast<char>('0' + q % 10);
      q /= 10;
    }
    if (d > 0) *--p = '.';
    while (q >= 100) two();
    if (q >= 10)
      two();
    else
      *--p = static_cast<char>('0' + q);
    if (negative) *--p = '-';
    const auto n = static_cast<std::size_t>(text + sizeof text - p);
    if (n > capacity) return -1;
    std::memcpy(b, p, n);
    return static_cast<int>(n);
  }
  return fixed_exact_into(v, d, b, capacity);
}

std::string fixed(double v, int d) {
  char b[400];
  if (std::isfinite(v))
    if (const int n = fixed_into(v, d, b, sizeof b); n >= 0)
      return std::string(b, static_cast<std::size_t>(n));
  std::snprintf(b, sizeof b, "%.*f", d, v);
  std::string s = b;
  if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos)) s.erase(0, 1);
  return s;
}

// The most precise text of v that fits in w.
std::string best(double v, int w) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::string s = fixed(v, 0);
    if (static_cast<int>(s.size()) <= w) return s;
  }
  // At most 15 significant digits: down to 1E-04 the zeros after the point do not count (below,
  // E notation keeps the digits).
  const double size = std::fabs(v);
  const int zeros = size >= 0.1 || size == 0 ? 0 : size >= 0.01 ? 1 : size >= 0.001 ? 2 : 3;
  for (int d = std::min(w, 15 + zeros); d >= 0; --d) {
    std::string s = fixed(v, d);
    if (static_cast<int>(s.size()) <= w && (d == 0 || std::stod(s) != 0 || v == 0)) {
      if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
      }
      // Below 1E-04 the zeros after the point cost more digits than an exponent does: E notation
      // (at most 15 significant digits) is shown where it comes closer to the value.
      if (v != 0 && size < 1e-4) {
        // sign, digit, point, p decimals, E, exponent sign and digits
        const int widest = w - std::signbit(v) - 4 - (size < 1e-99 ? 3 : 2);
        for (int p = std::clamp(widest, 0, 14); p >= 0; --p) {
          const std::string e = scientific(v, p);
          if (static_cast<int>(e.size()) > w) continue;
          if (std::fabs(std::strtod(e.c_str(), nullptr) - v) < std::fabs(std::strtod(s.c_str(), nullptr) - v))
            return e;
          break;
        }
      }
      return s;
    }
  }
  // E notation, but never with fewer than three significant digits (1E+06 for 1,234,567 would
  // read as a million): the overflow mark instead.
  for (int p = std::max(0, w - 6); p >= 2; --p) {
    const std::string s = scientific(v, p);
    if (static_cast<int>(s.size()) <= w) return s;
  }
  return stars(w);
}

}  // namespace voq::number_text

std::size_t host_number_text_into(double value, char* out) {
  if (host_is_special(value)) {
    out[0] = '.';
    return 1;
  }
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, value, std::chars_format::scientific);  // 1.2345e+06
  const std::size_t length = static_cast<std::size_t>(r.ptr - b);
  const double magnitude = std::fabs(value);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    std::memcpy(out, b, length);
    return length;
  }
  // The same significant digits in plain decimal notation (a large whole number ends in zeros
  // where its exact value would show more digits: 999999999999999900000).
  const bool negative = std::signbit(value);
  const std::size_t e = static_cast<std::size_t>(static_cast<const char*>(std::memchr(b, 'e', length)) - b);
  char digits[32];  // the significant digits without the point
  std::size_t count = 0;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i)
    if (b[i] != '.') digits[count++] = b[i];
  int exponent = 0;
  const char* exponent_start = b + e + (b[e + 1] == '+' ? 2 : 1);
  std::from_chars(exponent_start, b + length, exponent);
  const int before = exponent + 1;  // digits before the point
  char* p = out;
  if (negative) *p++ = '-';
  if (before <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -before, '0');
    p = std::copy_n(digits, count, p);
  } else if (static_cast<std::size_t>(before) >= count) {
    p = std::copy_n(digits, count, p);
    p = std::fill_n(p, static_cast<std::size_t>(before) - count, '0');
  } else {
    p = std::copy_n(digits, before, p);
    *p++ = '.';
    p = std::copy_n(digits + before, count - static_cast<std::size_t>(before), p);
  }
  return static_cast<std::size_t>(p - out);
}

std::string host_number_text(double value) {
  char b[kHostNumberTextRoom];
  return std::string(b, host_number_text_into(value, b));
}

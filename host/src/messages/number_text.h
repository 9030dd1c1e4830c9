// The texts of numbers the formats build on (number_text.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace voq::number_text {

// w asterisks: the mark of a number that does not fit its width.
inline std::string stars(int w) {
  return std::string(static_cast<std::size_t>(w), '*');
}

// v in scientific notation with p decimals as printf's %.*E writes it (2.50E+03), an exact half
// away from zero.
std::string scientific(double v, int p);
// The text of v with d decimals into b (correctly rounded, an exact half away from zero, without
// parsing a format), a negative zero without its sign; its length, or -1 when it does not fit.
int fixed_into(double v, int d, char* b, std::size_t capacity);
// The text of v with d decimals, as fixed_into writes it.
std::string fixed(double v, int d);
// The most precise text of v that fits in w (the BEST format), in E notation where that comes
// closer; asterisks when nothing fits.
std::string best(double v, int w);

}  // namespace voq::number_text

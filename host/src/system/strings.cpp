/*
 * Small text helpers that work on a pointer and a length, with blanks as padding, instead of on
 * terminated strings; beside them stand a name check, a sortable integer encoding and an edit
 * distance. vzstrip finds the length without padding, and both vzstjus and host_trim build on it.
 * Nothing is kept here between calls.
 */
#include "voqhost/strings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "voqhost/host_clock.h"

// True when a closing parenthesis outside quotes has no opening one before it: "a) b" gives true,
// "(a) ')'" gives false. A doubled quote inside a literal closes and reopens it, so the tracking
// stays right. A parenthesis left open is not reported.
bool options_close_early(std::string_view options) {
  int depth = 0;
  char quote = 0;
  for (char ch : options) {
    if (quote != 0) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')' && --depth < 0) {
      return true;
    }
  }
  return false;
}

int vzstrip(const char* text, int length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length < 0 ? 0 : length;
}

void vzstmov(char* dst, int dst_width, const char* src, int src_length) {
  int n = std::min(std::max(src_length, 0), std::max(dst_width, 0));
  if (n > 0) std::memmove(dst, src, static_cast<std::size_t>(n));
  if (dst_width > n) std::memset(dst + n, ' ', static_cast<std::size_t>(dst_width - n));
}

int vzstndx(const char* text, int length, char c, int start) {
  for (int i = std::max(start, 0); i < length; ++i)
    if (text[i] == c) return i;
  return -1;
}

void vzstjus(char* text, int width, char how) {
  int first = 0;
  while (first < width && text[first] == ' ') ++first;
  int len = vzstrip(text, width) - first;
  if (len <= 0) return;
  int at = 0;
  if (how == 'r' || how == 'R')
    at = width - len;
  else if (how == 'c' || how == 'C')
    at = (width - len) / 2;
  // The old and new places can overlap, hence memmove; the blanks then go only outside the moved
  // text. With width 6 and "ab" centred, at is 2 and two blanks stand on each side.
  std::memmove(text + at, text + first, static_cast<std::size_t>(len));
  std::memset(text, ' ', static_cast<std::size_t>(at));
  std::memset(text + at + len, ' ', static_cast<std::size_t>(width - at - len));
}

void vztxxlt(char* text, int length, char how) {
  for (int i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    text[i] = static_cast<char>(how == 'L' || how == 'l' ? std::tolower(c) : std::toupper(c));
  }
}

// Flipping the sign bit and writing the highest byte first makes an unsigned byte comparison order
// the numbers: at width 2, -1 gives 7F FF and 0 gives 80 00. The width must be 1 to 4.
void vzcsint(int32_t value, int width, unsigned char* out) {
  uint32_t u = static_cast<uint32_t>(value);
  int bits = width * 8;
  if (bits < 32) u &= (1u << bits) - 1u;
  u ^= 1u << (bits - 1);
  for (int i = 0; i < width; ++i) out[i] = static_cast<unsigned char>(u >> (8 * (width - 1 - i)));
}

int vzstcom(const char* a, int a_length, const char* b, int b_length) {
  int n = std::max(a_length, b_length);
  for (int i = 0; i < n; ++i) {
    auto ca = static_cast<unsigned char>(i < a_length ? a[i] : ' ');
    auto cb = static_cast<unsigned char>(i < b_length ? b[i] : ' ');
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

int znamver(const char* text, int length) {
  if (text == nullptr || length <= 0) return 1;
  auto c0 = static_cast<unsigned char>(text[0]);
  if (!(std::isalpha(c0) || c0 == '_') || c0 >= 0x80) return 2;
  for (int i = 1; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || !(std::isalnum(c) || c == '_')) return 3;
  }
  if (length > kNameMaxLength) return 4;
  return 0;
}

double vzdttme() {
  return host_clock_now();
}

std::string host_name8(std::string_view name) {
  std::string s(name.substr(0, 8));
  s.resize(8, ' ');
  return s;
}

std::size_t host_edit_distance(std::string_view a, std::string_view b) {
  // A single row is enough, because diagonal holds the previous row's value that the last write
  // replaced.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string host_trim(const char* text, int length) {
  return std::string(text, static_cast<std::size_t>(vzstrip(text, length)));
}

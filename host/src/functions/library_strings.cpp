// Built-in functions: texts.
//
// Texts are counted, positions 1-based, and a character result holds at most the caller's
// capacity (200 characters): longer results are cut. Blank-padding conventions: LENGTH does not
// count trailing blanks (an empty or all-blank text has length 1, the length of one blank), TRIM
// drops them (an all-blank text trims to the empty text), LEFT and RIGHT move the blanks of a
// text to its other end. A missing or out-of-range number gives an empty text (BYTE, SUBSTR,
// SCAN, REPEAT); a numeric result that cannot be read gives missing (INPUTN).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "library_common.h"

namespace voq::host::library {
namespace {

std::string_view strip_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}
std::string_view strip_left(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}
std::string upper(std::string_view s) {
  std::string u(s);
  for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return u;
}

// A routine taking texts (pattern) and giving a text.
template <typename F>
int text_to_text(const LibraryArgumentList& l, const LibraryResult& r, F f) {
  Call c(l, r);
  if (!c.shape("c") || !c.wants_text()) return kBadArguments;
  return c.set_text(f(c.text(0)));
}

std::string left(std::string_view s) {
  std::string_view t = strip_left(s);
  std::string out(t);
  out.resize(s.size(), ' ');
  return out;
}

std::string right(std::string_view s) {
  std::string_view t = strip_right(s);
  return std::string(s.size() - t.size(), ' ') + std::string(t);
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

int length(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c") || !c.wants_number()) return kBadArguments;
  std::size_t n = strip_right(c.text(0)).size();
  return c.set(static_cast<double>(n == 0 ? 1 : n));
}

int rank(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c") || !c.wants_number()) return kBadArguments;
  std::string_view s = c.text(0);
  return c.set(s.empty() ? 32.0 : static_cast<double>(static_cast<unsigned char>(s[0])));
}

int index(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cc") || !c.wants_number()) return kBadArguments;
  std::string_view s = c.text(0), t = c.text(1);
  if (t.empty()) return c.set(0);
  std::size_t at = s.find(t);
  return c.set(at == std::string_view::npos ? 0.0 : static_cast<double>(at + 1));
}

// The characters of arguments 1 .. count-1, as a set.
std::string character_set(const Call& c) {
  std::string set;
  for (int i = 1; i < c.count(); ++i) set += c.text(i);
  return set;
}

int indexc(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c+") || !c.wants_number()) return kBadArguments;
  std::string set = character_set(c);
  std::size_t at = c.text(0).find_first_of(set);
  return c.set(set.empty() || at == std::string_view::npos ? 0.0 : static_cast<double>(at + 1));
}

int verify(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c+") || !c.wants_number()) return kBadArguments;
  std::string set = character_set(c);
  std::size_t at = c.text(0).find_first_not_of(set);
  return c.set(at == std::string_view::npos ? 0.0 : static_cast<double>(at + 1));
}

int byte(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("n") || !c.wants_text()) return kBadArguments;
  double n = c.number(0);
  if (is_missing(n) || n < 0 || n > 255 || n != std::floor(n)) return c.set_text("");
  char ch = static_cast<char>(static_cast<unsigned char>(n));
  return c.set_text({&ch, 1});
}

// COLLATE(first[, last[, length]]): the characters with the codes first, first + 1, ... up to
// last (default 255), at most length of them.
int collate(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("n+") || c.count() > 3 || !c.wants_text()) return kBadArguments;
  double first = c.number(0);
  double last = c.count() >= 2 && !is_missing(c.number(1)) ? c.number(1) : 255;
  double count = c.count() == 3 && !is_missing(c.number(2)) ? c.number(2) : 256;
  if (is_missing(first) || first < 0 || first > 255 || last > 255) return c.set_text("");
  std::string out;
  for (double code = std::floor(first); code <= last && static_cast<double>(out.size()) < count; ++code)
    out += static_cast<char>(static_cast<unsigned char>(code));
  return c.set_text(out);
}

// COMPRESS(text[, characters]): the text without the characters (default: blanks).
int compress(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c+") || c.count() > 2 || !c.wants_text()) return kBadArguments;
  std::string drop = c.count() == 2 ? std::string(c.text(1)) : std::string(" ");
  std::string out;
  for (char ch : c.text(0))
    if (drop.find(ch) == std::string::npos) out += ch;
  return c.set_text(out);
}

// TRANSLATE(text, to1, from1, to2, from2, ...): each character of a from-text becomes the one at
// the same place in its to-text (a blank when the to-text is shorter). Earlier pairs win.
int translate(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("c+") || c.count() < 3 || c.count() % 2 == 0 || !c.wants_text()) return kBadArguments;
  int map[256];
  std::fill(std::begin(map), std::end(map), -1);
  for (int pair = 1; pair < c.count(); pair += 2) {
    std::string_view to = c.text(pair), from = c.text(pair + 1);
    for (std::size_t k = 0; k < from.size(); ++k) {
      auto key = static_cast<unsigned char>(from[k]);
      if (map[key] < 0) map[key] = k < to.size() ? static_cast<unsigned char>(to[k]) : ' ';
    }
  }
  std::string out(c.text(0));
  for (char& ch : out) {
    int m = map[static_cast<unsigned char>(ch)];
    if (m >= 0) ch = static_cast<char>(m);
  }
  return c.set_text(out);
}

// REPEAT(text, n): the text n + 1 times.
int repeat(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cn") || !c.wants_text()) return kBadArguments;
  double n = c.number(1);
  std::string_view s = c.text(0);
  if (is_missing(n) || n < 0) return c.set_text("");
  std::string out;
  for (double k = 0; k <= std::floor(n) && out.size() < 4096 && !s.empty(); ++k) out += s;
  return c.set_text(out);
}

// SCAN(text, n, delimiters): the n-th word (from the end when n is negative); an empty delimiter
// text takes the default set.
int scan(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cnc") || !c.wants_text()) return kBadArguments;
  double n = c.number(1);
  std::string delimiters(c.text(2));
  if (delimiters.empty()) delimiters = " .<(+&!$*);^-/,%|";
  if (is_missing(n) || n == 0 || std::fabs(n) > 1e6) return c.set_text("");
  std::vector<std::string_view> words;
  std::string_view s = c.text(0);
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t start = s.find_first_not_of(delimiters, at);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = s.size();
    words.push_back(s.substr(start, end - start));
    at = end;
  }
  auto k = static_cast<long>(std::trunc(n));
  auto count = static_cast<long>(words.size());
  if (k == 0 || std::labs(k) > count) return c.set_text("");  // 0.5 truncates to no word
  return c.set_text(words[static_cast<std::size_t>(k > 0 ? k - 1 : count + k)]);
}

// SUBSTR(text, position[, length]).
int substr(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cn+") || c.count() > 3 || !c.wants_text()) return kBadArguments;
  std::string_view s = c.text(0);
  double position = c.number(1);
  double count = c.count() == 3 ? c.number(2) : static_cast<double>(s.size());
  if (is_missing(position) || is_missing(count) || position < 1 || count < 0 ||
      position > static_cast<double>(s.size()))
    return c.set_text("");
  auto from = static_cast<std::size_t>(position) - 1;
  std::size_t n = count > static_cast<double>(s.size()) ? s.size() : static_cast<std::size_t>(count);
  return c.set_text(s.substr(from, n));
}

// An input format "NAMEw.d": its name, width (0: none) and decimals (-1: none).
struct InputFormat {
  std::string name;
  int width = 0;
  int decimals = -1;
};

std::optional<InputFormat> parse_input_format(std::string_view text) {
  std::string s = upper(strip_left(strip_right(text)));
  InputFormat f;
  std::size_t k = 0;
  if (k < s.size() && s[k] == '$') ++k;
  while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
  f.name = s.substr(0, k);
  std::size_t dot = s.find('.', k);
  if (dot == std::string::npos) return std::nullopt;
  std::string_view w(s.data() + k, dot - k), d(s.data() + dot + 1, s.size() - dot - 1);
  if (!w.empty() && std::from_chars(w.data(), w.data() + w.size(), f.width).ptr != w.data() + w.size())
    return std::nullopt;
  if (!d.empty()) {
    if (std::from_chars(d.data(), d.data() + d.size(), f.decimals).ptr != d.data() + d.size())
      return std::nullopt;
  }
  if (f.width < 0 || f.width > 32767 || f.decimals > 30) return std::nullopt;
  return f;
}

std::optional<double> plain_number(std::string_view s, int decimals) {
  s = strip_left(strip_right(s));
  if (s.empty() || s == ".") return missing();
  std::string t(s);
  if (t.front() == '+') t.erase(0, 1);
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (p != t.data() + t.size()) return std::nullopt;
  // Out of range: a number too small for a double is 0 (as the literal is), one too large missing.
  if (ec == std::errc::result_out_of_range && std::strtod(t.c_str(), nullptr) == 0)
    v = 0;
  else if (ec != std::errc())
    return std::nullopt;
  if (decimals > 0 && t.find_first_of(".eE") == std::string::npos) v /= std::pow(10.0, decimals);
  return v;
}

constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::optional<double> date_of(long y, long m, long d) {
  double v = date_from_mdy(static_cast<double>(m), static_cast<double>(d), static_cast<double>(y));
  if (is_missing(v)) return std::nullopt;
  return v;
}

// Dates as the date input formats read them: DATE (ddMONyy or ddMONyyyy), YYMMDD, MMDDYY, DDMMYY
// (digits, optionally separated by '-', '/' or blanks).
std::optional<double> read_date(const std::string& name, std::string_view s) {
  std::string t;
  for (char ch : upper(strip_left(strip_right(s))))
    if (ch != '-' && ch != '/' && ch != ' ') t += ch;
  auto digits = [](std::string_view v, long& out) {
    if (v.empty()) return false;
    for (char ch : v)
      if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    out = std::strtol(std::string(v).c_str(), nullptr, 10);
    return true;
  };
  long y = 0, m = 0, d = 0;
  if (name == "DATE") {
    if (t.size() != 7 && t.size() != 9) return std::nullopt;
    std::string_view mon = std::string_view(t).substr(2, 3);
    auto it = std::find(std::begin(kMonths), std::end(kMonths), mon);
    if (it == std::end(kMonths) || !digits(std::string_view(t).substr(0, 2), d) ||
        !digits(std::string_view(t).substr(5), y))
      return std::nullopt;
    m = it - std::begin(kMonths) + 1;
    return date_of(y, m, d);
  }
  if (t.size() != 6 && t.size() != 8) return std::nullopt;
  std::string_view v = t;
  std::size_t yl = t.size() - 4;
  bool ok =
      name == "YYMMDD"
          ? digits(v.substr(0, yl), y) && digits(v.substr(yl, 2), m) && digits(v.substr(yl + 2), d)
      : name == "MMDDYY" ? digits(v.substr(0, 2), m) && digits(v.substr(2, 2), d) && digits(v.substr(4), y)
      : name == "DDMMYY" ? digits(v.substr(0, 2), d) && digits(v.substr(2, 2), m) && digits(v.substr(4), y)
                         : false;
  if (!ok) return std::nullopt;
  return date_of(y, m, d);
}

// INPUTN(text, input format): w.d, BEST, F, COMMA and DOLLAR (commas, dollar signs and blanks
// dropped; a number in parentheses is negative), PERCENT (divided by 100) and the date input formats.
int inputn(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cc") || !c.wants_number()) return kBadArguments;
  auto f = parse_input_format(c.text(1));
  if (!f || f->name.starts_with('$')) return kBadArguments;
  std::string_view s = c.text(0);
  if (f->width > 0 && s.size() > static_cast<std::size_t>(f->width))
    s = s.substr(0, static_cast<std::size_t>(f->width));
  std::optional<double> v;
  if (f->name.empty() || f->name == "BEST" || f->name == "F") {
    v = plain_number(s, f->decimals);
  } else if (f->name == "COMMA" || f->name == "DOLLAR" || f->name == "PERCENT") {
    std::string t;
    bool negative = false;
    for (char ch : strip_left(strip_right(s))) {
      if (ch == '(' || ch == ')') {
        negative = true;
      } else if (ch != ',' && ch != '$' && ch != ' ' && !(ch == '%' && f->name == "PERCENT")) {
        t += ch;
      }
    }
    v = plain_number(t, f->decimals);
    if (v && !is_missing(*v)) {
      if (negative) *v = -*v;
      if (f->name == "PERCENT") *v /= 100;
    }
  } else if (f->name == "DATE" || f->name == "YYMMDD" || f->name == "MMDDYY" || f->name == "DDMMYY") {
    v = read_date(f->name, s);
  } else {
    return kBadArguments;
  }
  return v ? c.set(*v) : c.set_missing();
}

// INPUTC(text, input format): $w. or $CHARw. (the first w characters) and $UPCASEw.
int inputc(const LibraryArgumentList& l, const LibraryResult& r) {
  Call c(l, r);
  if (!c.shape("cc") || !c.wants_text()) return kBadArguments;
  auto f = parse_input_format(c.text(1));
  if (!f || (f->name != "$" && f->name != "$CHAR" && f->name != "$UPCASE")) return kBadArguments;
  std::string_view s = c.text(0);
  if (f->width > 0 && s.size() > static_cast<std::size_t>(f->width))
    s = s.substr(0, static_cast<std::size_t>(f->width));
  return c.set_text(f->name == "$UPCASE" ? upper(s) : std::string(s));
}

constexpr Builtin kStrings[] = {
    {"LENGTH", length},
    {"RANK", rank},
    {"INDEX", index},
    {"INDEXC", indexc},
    {"VERIFY", verify},
    {"BYTE", byte},
    {"COLLATE", collate},
    {"LEFT", VOQ_LIBFN(text_to_text, left)},
    {"RIGHT", VOQ_LIBFN(text_to_text, right)},
    {"TRIM", VOQ_LIBFN(text_to_text, [](std::string_view s) { return std::string(strip_right(s)); })},
    {"QUOTE", VOQ_LIBFN(text_to_text, quote)},
    {"REVERSE",
     VOQ_LIBFN(text_to_text, [](std::string_view s) { return std::string(s.rbegin(), s.rend()); })},
    {"UPCASE", VOQ_LIBFN(text_to_text, upper)},
    {"COMPRESS", compress},
    {"TRANSLATE", translate},
    {"REPEAT", repeat},
    {"SCAN", scan},
    {"SUBSTR", substr},
    {"INPUTN", inputn},
    {"INPUTC", inputc},
};

}  // namespace

std::span<const Builtin> string_functions() {
  return kStrings;
}

}  // namespace voq::host::library

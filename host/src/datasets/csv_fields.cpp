// The CSV import's fields: how a field is typed (numbers, the forms they are written in, texts) and
// the checks of its encoding; the CSV text routines both directions share (export: csv_export.cpp).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "csv_import.h"
#include "voqhost/messages.h"

namespace voq::host::csv_import {

bool read_number(const std::string& s, double* v) {
  std::size_t b = s.find_first_not_of(' ');
  std::size_t e = s.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  const char* first = s.data() + b;
  const char* last = s.data() + e + 1;
  if (*first == '+') ++first;
  auto r = std::from_chars(first, last, *v);
  return r.ec == std::errc() && r.ptr == last && std::isfinite(*v);
}

namespace {

// Digits with a comma among them and no other characters but one leading sign and points: an amount
// written with a decimal comma (1,5; 1.234,50) or with thousands separators (1,234.50).
bool comma_number(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  std::size_t e = s.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  if (s[b] == '+' || s[b] == '-') ++b;
  bool digit = false, comma = false;
  for (std::size_t i = b; i <= e && i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == ',')
      comma = true;
    else if (c != '.')
      return false;
  }
  return digit && comma;
}

// A number as its significant digits (no leading or trailing zeros) and the decimal exponent of
// the first of them: 0.0120 and 1.2e-2 are both ("12", -2); zero is ("", 0).
std::pair<std::string, int> significant_digits(std::string_view number) {
  if (!number.empty() && (number[0] == '-' || number[0] == '+')) number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  int exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view power = number.substr(e + 1);
    if (!power.empty() && power[0] == '+') power.remove_prefix(1);
    std::from_chars(power.data(), power.data() + power.size(), exponent);
    number = number.substr(0, e);
  }
  const std::size_t dot = number.find('.');
  std::string digits(number.substr(0, dot));
  int point = static_cast<int>(digits.size());
  if (dot != std::string_view::npos) digits += number.substr(dot + 1);
  std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return {"", 0};
  point -= static_cast<int>(first);
  digits.erase(0, first);
  digits.erase(digits.find_last_not_of('0') + 1);
  return {digits, point - 1 + exponent};
}

// Whether a number written with at most 17 significant digits is the double v written with as many:
// the form that tools write to keep every double exact (0.10000000000000001), or a whole number
// padded with zeros (123456789000000000000). Nothing of what was written is lost reading it.
bool names_the_double(std::string_view written, double v) {
  const auto digits = significant_digits(written);
  if (digits.first.empty() || digits.first.size() > 17) return false;
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific,
                               static_cast<int>(digits.first.size()) - 1);
  return r.ec == std::errc() &&
         significant_digits(std::string_view(b, static_cast<std::size_t>(r.ptr - b))) == digits;
}

// Marks column c as read as text to keep its values as written, unless a value did so before.
void keep_as_written(CsvColumn* c, std::string_view written, int64_t line, std::string why) {
  if (!c->kept_why.empty()) return;
  c->kept_text = std::string(written);
  c->kept_line = line;
  c->kept_why = std::move(why);
}

// Whether the digits of a plain number (digits and at most one point) from its first non-zero digit
// to its last are at most `most`.
bool significant_digits_at_most(std::string_view mantissa, std::size_t most) {
  std::size_t counted = 0, through_last = 0;  // digits from the first non-zero one on; up to the last
  for (const char c : mantissa) {
    if (c == '.' || (counted == 0 && c == '0')) continue;
    ++counted;
    if (c != '0') through_last = counted;
  }
  return through_last <= most;
}

// Looks at how the number v of a numeric column is written: a leading zero or +, or digits a
// double does not hold, keep the column as text; the rest is noted for one number written two ways,
// and for the width the column's format needs.
void note_form(const std::string& field, double v, int64_t line, CsvColumn* c, ColumnForms* f) {
  const std::size_t b = field.find_first_not_of(' ');
  const std::string_view t = std::string_view(field).substr(b, field.find_last_not_of(' ') + 1 - b);
  if (v != std::floor(v)) f->whole = false;
  if (t[0] == '+') return keep_as_written(c, t, line, "a number with a leading +");
  const bool negative = t[0] == '-';
  const std::string_view body = t.substr(negative ? 1 : 0);
  const std::size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  if (whole.size() >= 2 && whole[0] == '0')
    return keep_as_written(c, t, line, "a number with a leading zero");
  // -0 is stored as 0: a column that also holds a zero written otherwise holds two texts of it.
  if (v == 0 && negative) f->signed_zero = true;
  char b2[400];
  if (e != std::string_view::npos) {
    f->exponent = true;
    auto r = std::to_chars(b2, b2 + sizeof b2, v);
    c->best_width = std::max(c->best_width, static_cast<std::size_t>(r.ptr - b2));
    return;
  }
  const int decimals = dot == std::string_view::npos ? 0 : static_cast<int>(mantissa.size() - dot - 1);
  const bool point = dot != std::string_view::npos;
  if (point && (decimals == 0 || mantissa.back() == '0')) f->trailing = true;
  if (f->decimals < 0) {
    f->decimals = decimals;
    f->point = point;
  } else if (f->decimals != decimals || f->point != point) {
    f->vary = true;
  }
  // The written number without its trailing zeros, against the shortest text of the double read.
  std::string plain(mantissa);
  if (point) {
    while (plain.back() == '0') plain.pop_back();
    if (plain.back() == '.') plain.pop_back();
  }
  if (plain.empty() || plain[0] == '.') plain.insert(0, "0");
  if (negative) plain.insert(0, "-");
  std::string_view exact = plain;
  // A number of at most 15 significant digits whose whole part a double holds exactly is its
  // double's shortest text: two such numbers never read as one double. Any other is written out.
  if (!(significant_digits_at_most(mantissa, 15) && std::fabs(v) < 1e15 &&
        (v == 0 || std::fabs(v) >= 1e-300))) {
    auto r = std::to_chars(b2, b2 + sizeof b2, v, std::chars_format::fixed);
    exact = std::string_view(b2, r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - b2) : 0);
  }
  if (exact != plain) {
    if (!names_the_double(mantissa, v))
      return keep_as_written(
          c, t, line, "more digits than a number holds (it would read back as " + std::string(exact) + ")");
    f->rounded = true;  // another text may name the same double (0.1 and 0.10000000000000001)
  }
  c->best_width = std::max(c->best_width, exact.size());
}

// The length of the UTF-8 sequence at text[i], or 0 when it is none (a stray or overlong byte, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(i + 1);
  if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
      (b == 0xF4 && second > 0x8F))
    return 0;
  return n;
}

}  // namespace

// Empty when text is UTF-8; else what is wrong with it, in words, and what to do (the file's texts
// would be stored as bytes no other reader takes for text).
std::string not_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t n = utf8_sequence(text, i); n != 0) {
      i += n;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[i]));
    std::string shown;
    for (char ch : text.substr(0, std::min<std::size_t>(text.size(), 40)))
      shown += static_cast<unsigned char>(ch) < 0x80 ? std::string(1, ch) : std::string("?");
    return "the byte " + std::string(hex) + " ('" + shown +
           "'), which is not UTF-8: the file seems written in Latin-1 (ISO 8859-1) or Windows-1252. import "
           "reads UTF-8 only: convert the file first (iconv -f WINDOWS-1252 -t UTF-8 FILE > NEW.csv)";
  }
  return {};
}

// The encoding a file's first bytes show when it is UTF-16 or UTF-32 (a byte-order mark, or the
// zero bytes such text has between ASCII letters); empty for any other.
std::string wide_encoding(std::string_view head) {
  const auto starts = [&](std::string_view mark) { return head.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (starts("\xFF\xFE\x00\x00"sv)) return "UTF-32 (little-endian, with a byte-order mark)";
  if (starts("\x00\x00\xFE\xFF"sv)) return "UTF-32 (big-endian, with a byte-order mark)";
  if (starts("\xFF\xFE"sv)) return "UTF-16 (little-endian, with a byte-order mark)";
  if (starts("\xFE\xFF"sv)) return "UTF-16 (big-endian, with a byte-order mark)";
  if (head.size() >= 2 && head[0] != '\0' && head[1] == '\0') return "UTF-16 (little-endian)";
  if (head.size() >= 2 && head[0] == '\0' && head[1] != '\0') return "UTF-16 (big-endian)";
  return {};
}

// An empty field, or "." (the missing value as the host writes it), is missing in a numeric column.
bool blank(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  return b == std::string::npos || (s[b] == '.' && s.find_first_not_of(' ', b + 1) == std::string::npos);
}

// Why a header field is no variable name, in words; empty when it is one.
std::string name_fault(const std::string& name) {
  if (name.empty()) return "it is empty";
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(first) && first != '_') return "it begins with '" + name.substr(0, 1) + "'";
  for (char ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
      return ch == ' ' ? std::string("it holds a blank") : "it holds '" + std::string(1, ch) + "'";
  if (name.size() > 8) return "it is longer than 8 characters";
  return {};
}

std::string trim_blanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string shown(char delimiter) {
  return delimiter == '\t' ? std::string("tab") : std::string(1, delimiter);
}

thread_local LineFault* t_deferred_fault = nullptr;

long fail_line(const std::string& path, int64_t line, const std::string& what) {
  if (t_deferred_fault != nullptr) {
    t_deferred_fault->line = line;
    t_deferred_fault->what = what;
    return kHostDataSetBadOptions;
  }
  ypmlog(voq::msg132::kFileLineError, path, line, what);
  return kHostDataSetBadOptions;
}

// One field of the first pass: what it tells of its column (length, number or text, the forms of its
// numbers). A text must be UTF-8; a column named in numbers= must hold numbers. 0, or the failure
// after its message.
long survey_field(const std::string& csv_path, const std::string& field, int64_t line, CsvColumn* c,
                  ColumnForms* f) {
  c->length = std::max(c->length, field.size());
  if (field.size() > 32767 && c->long_line == 0) c->long_line = line;
  if (blank(field)) return 0;
  double v;
  if (read_number(field, &v)) {
    ++c->numbers;
    if (c->numeric && !c->asked_text && !c->asked_numbers) note_form(field, v, line, c, f);
    return 0;
  }
  if (std::string why = not_utf8(field); !why.empty())
    return fail_line(csv_path, line, "column " + c->name + " holds " + why);
  if (c->asked_numbers)
    return fail_line(
        csv_path, line,
        "column " + c->name + " was named in numbers=, but its field '" + field + "' is no number");
  if (c->texts++ == 0) {
    c->first_text = field;
    c->first_text_line = line;
  }
  if (comma_number(field) && c->comma_numbers++ == 0) {
    c->first_comma_number = field;
    c->first_comma_line = line;
  }
  c->numeric = false;
  return 0;
}

}  // namespace voq::host::csv_import

void host_csv_put_text(std::string* out, std::string_view s, char delimiter) {
  const char specials[] = {delimiter, '"', '\n', '\r', '\0'};
  bool quote = s.find_first_of(specials) != std::string_view::npos || (!s.empty() && s[0] == ' ');
  if (!quote) {
    out->append(s);
    return;
  }
  *out += '"';
  for (char c : s) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

bool host_csv_delimiter(std::string_view text, char* delimiter) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  if (text == "tab" || text == "TAB" || text == "\\t") {
    *delimiter = '\t';
    return true;
  }
  if (text.size() != 1 || text[0] == '"' || text[0] == '\n' || text[0] == '\r') return false;
  *delimiter = text[0];
  return true;
}

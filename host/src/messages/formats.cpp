// The host's format registry and the formatting of numbers and texts.
#include "voqhost/formats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calendar.h"
#include "number_text.h"
#include "storage_internal.h"
#include "voqhost/dataset.h"
#include "voqhost/function_library.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"

namespace {

using voq::number_text::best;
using voq::number_text::fixed;
using voq::number_text::fixed_into;
using voq::number_text::scientific;
using voq::number_text::stars;

// A family's number times 100 is its format code, which leaves the last two digits free for
// decimals: COMMA with 2 decimals is 302. The order matters too, because parse_format applies its
// check of decimals against the width to the families up to kNegParen.
enum Family {
  kF = 1,
  kBest = 2,
  kComma = 3,
  kDollar = 4,
  kPercent = 5,
  kE = 6,
  kZ = 7,
  kNegParen = 8,
  kDate = 9,
  kYymmdd = 10,
  kMmddyy = 11,
  kMonyy = 12,
  kYear = 13,
  kDatetime = 14,
  kChar = 90,
};

// One row of the built-in table. The kind is 'N' for numeric and 'C' for character formats, and a
// name may have at most 8 characters, since it is copied into a field of that size.
struct FamilyRow {
  const char* name;
  int32_t code;
  int16_t default_width, min_width, max_width, default_decimals;
  char kind;
};

const FamilyRow kFamilyRows[] = {
    // name, code, default width, min, max, default decimals, kind
    {"F", kF * 100, 8, 1, 32, 0, 'N'},
    {"BEST", kBest * 100, 12, 1, 32, 0, 'N'},
    {"COMMA", kComma * 100, 6, 1, 32, 0, 'N'},
    {"DOLLAR", kDollar * 100, 6, 2, 32, 0, 'N'},
    {"PERCENT", kPercent * 100, 6, 4, 32, 0, 'N'},
    {"E", kE * 100, 12, 7, 32, 0, 'N'},
    {"Z", kZ * 100, 8, 1, 32, 0, 'N'},
    {"NEGPAREN", kNegParen * 100, 6, 1, 32, 0, 'N'},
    {"DATE", kDate * 100, 9, 5, 11, 0, 'N'},
    {"YYMMDD", kYymmdd * 100, 8, 6, 10, 0, 'N'},
    {"MMDDYY", kMmddyy * 100, 8, 6, 10, 0, 'N'},
    {"MONYY", kMonyy * 100, 5, 5, 7, 0, 'N'},
    {"YEAR", kYear * 100, 4, 2, 4, 0, 'N'},
    {"DATETIME", kDatetime * 100, 16, 7, 40, 0, 'N'},
    {"$", kChar * 100, 8, 1, 32767, 0, 'C'},
};

// The records yfshow hands out, with blank-padded 8-character names.
const std::vector<FormatRecord>& formats() {
  // Built once and never changed afterwards, so the record pointers that find_family and yfshow
  // return stay valid while the program runs.
  static const std::vector<FormatRecord> records = [] {
    std::vector<FormatRecord> r;
    for (const FamilyRow& f : kFamilyRows) {
      FormatRecord rec{};
      // The blanks go in first and the name over them without its terminating null, so "F" is
      // stored as F and seven blanks. Readers must pass the length 8.
      std::memset(rec.name, ' ', 8);
      std::memcpy(rec.name, f.name, std::strlen(f.name));
      rec.code = f.code;
      rec.default_width = f.default_width;
      rec.min_width = f.min_width;
      rec.max_width = f.max_width;
      rec.default_decimals = f.default_decimals;
      rec.kind = f.kind;
      r.push_back(rec);
    }
    return r;
  }();
  return records;
}

// Looks a family up by name, regardless of case. An empty name means F, which is what makes a bare
// "8.2" work, and $CHAR and COMMAX are other spellings of $ and COMMA. Null means an unknown name.
const FormatRecord* find_family(std::string_view name) {
  std::string n = voq::host::storage::upper(voq::host::storage::field_text(name));
  if (n.empty()) n = "F";
  if (n == "$CHAR") n = "$";
  if (n == "COMMAX") n = "COMMA";
  for (const FormatRecord& f : formats())
    if (voq::host::storage::field_text({f.name, 8}) == n) return &f;
  return nullptr;
}

// The parts of a written format. The width stays 0 when none was written, and users of the struct
// put the family's default in its place.
struct Parsed {
  const FormatRecord* family = nullptr;
  std::string name;  // as written, upper case
  int width = 0;     // 0 = not written
  int decimals = 0;
};

// NAME w . d, with NAME letters (a leading $ for character formats) and every part optional
// except that something must be written.
bool parse_format(std::string_view text, Parsed* out) {
  // The text is scanned once from left to right: "COMMA10.2" gives the name COMMA, width 10 and 2
  // decimals. "BEST" alone passes with width 0, and "8." passes as F, but "8" fails because a
  // format without a name needs its dot. On failure *out may be partly filled, so callers must not
  // use it then.
  std::string t = voq::host::storage::field_text(text);
  std::size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  std::size_t start = i;
  if (i < t.size() && t[i] == '$') ++i;
  while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
  out->name = voq::host::storage::upper(t.substr(start, i - start));
  std::size_t w = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  // Five digits are enough for the largest width, 32767, and keep atoi within the range of int.
  if (i - w > 5) return false;
  out->width = i > w ? std::atoi(t.substr(w, i - w).c_str()) : 0;
  // A written width of 0 is refused, since 0 is the mark for a width that was not written.
  if (i > w && out->width == 0) return false;
  bool dot = i < t.size() && t[i] == '.';
  if (dot) ++i;
  std::size_t d = i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  // At most two digits, so that adding the decimals to the family code can't run into the next
  // family: 300 + 99 is still COMMA.
  if (i - d > 2) return false;
  out->decimals = i > d ? std::atoi(t.substr(d, i - d).c_str()) : 0;
  // Anything left over after the decimals makes the whole text invalid.
  if (i != t.size() || (out->name.empty() && out->width == 0)) return false;
  if (!dot && out->name.empty()) return false;
  out->family = find_family(out->name);
  if (!out->family) return false;
  // The default width is used only for the checks here; out->width keeps its 0, so that
  // host_format_split can report that no width was written.
  int width = out->width ? out->width : out->family->default_width;
  if (width < out->family->min_width || width > out->family->max_width) return false;
  if (out->family->kind == 'C' && out->decimals != 0) return false;
  // The decimals must leave room in the width: F5.4 passes, F5.5 doesn't. Date families are
  // exempt, as date_text takes no decimals.
  if (out->decimals > 0 && out->decimals >= width && out->family->code / 100 <= kNegParen) return false;
  return true;
}

// Pads on the left to w characters. A text that is too long becomes the overflow mark and is never
// cut, since a cut number would read as a different value.
std::string right(std::string s, int w) {
  if (static_cast<int>(s.size()) > w) return stars(w);
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// |v| with d decimals, its integer digits grouped by thousands when `grouped`; minus in front of a
// negative figure that does not round to zero.
std::string with_commas(double v, int d, bool grouped = true) {
  // The sign is left off until the end, so that it can't count as a digit when the commas are
  // placed.
  std::string s = fixed(std::fabs(v), d);
  std::size_t dot = s.find('.');
  std::string ints = s.substr(0, dot), rest = dot == std::string::npos ? "" : s.substr(dot);
  std::string out;
  for (std::size_t i = 0; i < ints.size(); ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three: in
    // "1234567" that is before the 2 (6 left) and before the 5 (3 left), giving "1,234,567".
    if (grouped && i > 0 && (ints.size() - i) % 3 == 0) out += ',';
    out += ints[i];
  }
  // The rounded text decides about the minus, not the value: -0.004 with 2 decimals gives "0.00",
  // which has no digit other than 0, so it shows without a sign.
  bool negative = v < 0 && s.find_first_not_of("0.,") != std::string::npos;
  return (negative ? "-" : "") + out + rest;
}

// What a figure of the COMMA, DOLLAR, NEGPAREN, PERCENT and Z families may leave out to fit its
// width, in the order it leaves them out (after its decimals, one by one).
enum Spare { kNothing = 0, kSeparators = 1, kCurrencySign = 2 };

// The figure of such a family with d decimals, less what `spared` leaves out; Z without its
// leading zeros.
std::string figure(double v, int family, int d, int spared) {
  const bool grouped = (spared & kSeparators) == 0;
  switch (family) {
    case kDollar: {
      std::string s = with_commas(v, d, grouped);
      const std::string sign = (spared & kCurrencySign) != 0 ? "" : "$";
      // The minus goes in front of the currency sign: -1234 becomes "-$1,234".
      return s[0] == '-' ? "-" + sign + s.substr(1) : sign + s;
    }
    case kPercent:
      // The value is a fraction: 0.256 with 1 decimal shows as "25.6%".
      return fixed(v * 100, d) + "%";
    case kZ:
      return with_commas(v, d, false);
    case kNegParen: {
      std::string s = with_commas(std::fabs(v), d, grouped);
      // The text was made from the absolute value, so the sign has to come from v: -1234 becomes
      // "(1,234)", while a negative value that rounds to zero gets no parentheses.
      return v < 0 && s.find_first_not_of("0.,") != std::string::npos ? "(" + s + ")" : s;
    }
    default:  // kComma
      return with_commas(v, d, grouped);
  }
}

// A figure too wide for w drops its decimals one by one, then its thousands separators, then
// DOLLAR's currency sign; the overflow mark only when its integer part does not fit even then. Z
// fills the width with leading zeros.
std::string fitted_figure(double v, int family, int w, int d) {
  // The empty string makes the first pass run; after that the loop goes on only while the text is
  // too wide. For COMMA at width 9 with 2 decimals, 1234567.891 goes from "1,234,567.89" to
  // "1,234,567.9" and then to "1,234,568", which fits. At width 7 the next step removes the commas
  // and gives "1234568". The decimals must not be negative, or the loop would never produce a
  // text.
  std::string s;
  for (int k = d; k >= 0 && (s.empty() || static_cast<int>(s.size()) > w); --k)
    s = figure(v, family, k, kNothing);
  if (static_cast<int>(s.size()) > w && (family == kComma || family == kDollar || family == kNegParen))
    s = figure(v, family, 0, kSeparators);
  // The last resort for DOLLAR: at width 7, 1234567 is still too wide as "$1234567" and is shown
  // as "1234567".
  if (static_cast<int>(s.size()) > w && family == kDollar)
    s = figure(v, family, 0, kSeparators | kCurrencySign);
  if (family == kZ && static_cast<int>(s.size()) < w) {
    // The zeros go in behind a minus sign, so -42 at width 6 becomes "-00042".
    const std::size_t digits = s[0] == '-' ? 1 : 0;
    s.insert(digits, static_cast<std::size_t>(w) - s.size(), '0');
  }
  return right(s, w);
}

// Days since 1970-01-01 to a civil date.
void civil(int64_t z, int* y, int* m, int* d) {
  voq::host::calendar::Civil c = voq::host::calendar::civil_from_days(z);
  *y = static_cast<int>(c.year);
  *m = c.month;
  *d = c.day;
}

const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::string date_text(int family, double v, int w) {
  // Ten million days are roughly 27,000 years either way. The bound keeps the conversion to an
  // integer in range; DATETIME counts seconds, so its bound is 86400 times larger.
  if (std::fabs(v) > 1e7 * (family == kDatetime ? 86400 : 1)) return stars(w);
  // Rounding down, not toward zero, puts times before 1970 on the right day: the DATETIME value -1
  // falls on day -1, which is 31DEC1969, and the seconds computed below come out as 86399, or
  // 23:59:59.
  int64_t days = static_cast<int64_t>(std::floor(family == kDatetime ? v / 86400 : v));
  int y, m, d;
  civil(days, &y, &m, &d);
  char b[64];
  switch (family) {
    case kDate:
      // The width picks the layout, here and in the cases below. For day 0, DATE gives "01JAN1970"
      // from width 9, "01JAN70" from 7 and "01JAN" below that; right() then pads whatever width is
      // left.
      if (w >= 9)
        std::snprintf(b, sizeof b, "%02d%s%04d", d, kMonths[m - 1], y);
      else if (w >= 7)
        std::snprintf(b, sizeof b, "%02d%s%02d", d, kMonths[m - 1], y % 100);
      else
        std::snprintf(b, sizeof b, "%02d%s", d, kMonths[m - 1]);
      break;
    case kYymmdd:
      if (w >= 10)
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
      else if (w >= 8)
        std::snprintf(b, sizeof b, "%02d-%02d-%02d", y % 100, m, d);
      else
        std::snprintf(b, sizeof b, "%02d%02d%02d", y % 100, m, d);
      break;
    case kMmddyy:
      if (w >= 10)
        std::snprintf(b, sizeof b, "%02d/%02d/%04d", m, d, y);
      else if (w >= 8)
        std::snprintf(b, sizeof b, "%02d/%02d/%02d", m, d, y % 100);
      else
        std::snprintf(b, sizeof b, "%02d%02d%02d", m, d, y % 100);
      break;
    case kMonyy:
      if (w >= 7)
        std::snprintf(b, sizeof b, "%s%04d", kMonths[m - 1], y);
      else
        std::snprintf(b, sizeof b, "%s%02d", kMonths[m - 1], y % 100);
      break;
    case kYear:
      if (w >= 4)
        std::snprintf(b, sizeof b, "%04d", y);
      else
        std::snprintf(b, sizeof b, "%02d", y % 100);
      break;
    default: {
      // DATETIME: ddMONyyyy:hh:mm:ss from width 18; narrower, it drops the century (16), then the
      // seconds (ddMONyy:hh:mm, 13), the minutes (ddMONyy:hh, 10) and the time of day (ddMONyy, 7).
      int64_t secs = static_cast<int64_t>(std::floor(v)) - days * 86400;
      const int times[] = {static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                           static_cast<int>(secs % 60)};
      // n is the length written so far, and the loop below appends each time part at that place.
      int n = w >= 18 ? std::snprintf(b, sizeof b, "%02d%s%04d", d, kMonths[m - 1], y)
                      : std::snprintf(b, sizeof b, "%02d%s%02d", d, kMonths[m - 1], y % 100);
      // The short date takes 7 characters and each time part 3 more, which gives the limits 10, 13
      // and 16. From width 18 the four-digit year fits as well, as 9 + 9 characters.
      const int time_parts = w >= 16 ? 3 : w >= 13 ? 2 : w >= 10 ? 1 : 0;
      for (int part = 0; part < time_parts && n > 0; ++part)
        n += std::snprintf(b + n, sizeof b - static_cast<std::size_t>(n), ":%02d", times[part]);
    }
  }
  return right(b, w);
}

// The one place where a number becomes text, shared by zfmt, yfxpn and host_format_apply. The
// result has to be w characters long, because zfmt and yfxpn copy that many bytes from it without
// looking at its size.
std::string format_number(double v, int family, int w, int d) {
  // Missing values and NaN are dealt with before any arithmetic and show as a single dot at the
  // right edge.
  if (host_is_missing(v) || std::isnan(v)) return right(".", w);
  if (std::isinf(v)) return stars(w);
  switch (family) {
    case kBest:
      return right(best(v, w), w);
    case kComma:
    case kDollar:
    case kPercent:
    case kZ:
    case kNegParen:
      return fitted_figure(v, family, w, d);
    case kE:
      // With 0 decimals the format uses all that the width allows, w - 7, which is also the upper
      // limit: width 12 gives 5 decimals, and asking for 8 there gives 5 too.
      return right(scientific(v, std::max(0, std::min(w - 7, d ? d : w - 7))), w);
    case kDate:
    case kYymmdd:
    case kMmddyy:
    case kMonyy:
    case kYear:
    case kDatetime:
      return date_text(family, v, w);
    default: {  // F and w.d: fewer decimals, then the best text, before asterisks
      std::string s = fixed(v, d);
      if (static_cast<int>(s.size()) <= w) return right(s, w);
      return right(best(v, w), w);
    }
  }
}

// Fills a fixed-width field: the text, then blanks up to the capacity, and no terminating null. A
// longer text is cut. The length, if wanted, is the count without the padding.
void put_field(const std::string& s, char* out, int capacity, int* length) {
  int n = std::min(static_cast<int>(s.size()), capacity);
  std::memset(out, ' ', static_cast<std::size_t>(capacity));
  std::memcpy(out, s.data(), static_cast<std::size_t>(n));
  if (length) *length = n;
}

}  // namespace

// Writes exactly width characters and no terminating null, so text must have room for that many.
void zfmt(double value, int width, int decimals, char* text) {
  if (width <= 0 || text == nullptr) return;
  std::string s = format_number(value, kF, width, std::max(0, decimals));
  std::memcpy(text, s.data(), static_cast<std::size_t>(width));
}

// Formats by code instead of by name. The caller's buffer must hold the width that results here,
// which is the family's default, or 8 for an unknown code, when no positive width is given; no
// terminating null is written.
void yfxpn(double value, int width, int decimals, int code, char* text) {
  const FormatRecord* f = yfshow(code);
  if (text == nullptr) return;
  int family = f ? f->code / 100 : kF;
  // A number can't be shown with a character format, so BEST takes its place, as in
  // host_format_compile.
  if (family == kChar) family = kBest;
  int w = width > 0 ? width : (f ? f->default_width : 8);
  // Negative decimals mean that the code carries them in its last two digits: 302 gives 2.
  int d = decimals >= 0 ? decimals : code % 100;
  if (family == kF && std::isfinite(value) && !host_is_missing(value)) {
    // The common case, right-aligned in place: a fixed text that fits.
    char b[128];
    const int n = fixed_into(value, d, b, sizeof b);
    // A negative n or a text wider than w falls through to format_number, which can turn to the
    // best text.
    if (n >= 0 && n <= w) {
      std::memset(text, ' ', static_cast<std::size_t>(w - n));
      std::memcpy(text + (w - n), b, static_cast<std::size_t>(n));
      return;
    }
  }
  std::string s = format_number(value, family, w, d);
  std::memcpy(text, s.data(), static_cast<std::size_t>(w));
}

// Finds a format, or for kind 'U' a function, by name and returns 0 when found and 1 otherwise.
// Both outputs are optional and stay untouched on failure; a function fills only the code, not
// info.
int yfname(const char* name, char kind, FormatInfo* info, int* code) {
  if (name == nullptr) return 1;
  if (kind == 'U') {
    std::size_t length = 0;
    while (length < 9 && name[length] != '\0') ++length;
    int function = host_function_find({name, length});
    if (function < 0) return 1;
    if (code) *code = function;
    return 0;
  }
  // The name may be a blank-padded field without a terminating null, so no more than 8 characters
  // are read.
  std::size_t n = 0;
  while (n < 8 && name[n] != '\0') ++n;
  std::string text = voq::host::storage::field_text({name, n});
  // A character format may be given without its $: "CHAR" becomes "$CHAR", which find_family takes
  // as "$".
  if (kind == 'C' && !text.empty() && text[0] != '$') text = "$" + text;
  // An empty name is refused here, because find_family would take it for F.
  const FormatRecord* f = text.empty() ? nullptr : find_family(text);
  if (f == nullptr || (kind == 'C' && f->kind != 'C')) return 1;
  if (info) {
    *info = FormatInfo{};
    info->code = f->code;
    info->default_width = f->default_width;
    info->min_width = f->min_width;
    info->max_width = f->max_width;
    info->default_decimals = f->default_decimals;
    std::memcpy(info->name, f->name, 8);
  }
  if (code) *code = f->code;
  return 0;
}

const FormatRecord* yfshow(int code) {
  // Removes the decimals from the code, so 302 finds the record with code 300.
  int base = code - code % 100;
  for (const FormatRecord& f : formats())
    if (f.code == base) return &f;
  return nullptr;
}

// Returns the family code plus the decimals, so "COMMA10.2" gives 302; the width is checked but
// isn't part of the result. 0 means refused and can't be mistaken for a format, since the codes
// start at 100.
int host_format_check(const char* text, int length, char kind, char /*kind2*/, int /*flags*/) {
  Parsed p;
  if (text == nullptr || length <= 0 || !parse_format({text, static_cast<std::size_t>(length)}, &p)) return 0;
  if ((kind == 'N') != (p.family->kind == 'N')) return 0;
  return p.family->code + p.decimals;
}

int host_format_split(const char* text, int length, char* name16, int* width, int* decimals) {
  Parsed p;
  if (text == nullptr || length <= 0 || !parse_format({text, static_cast<std::size_t>(length)}, &p)) return 1;
  // The name comes back as written, in upper case and not replaced by its family, so COMMAX stays
  // COMMAX. A width of 0 tells the caller that none was written.
  if (name16) put_field(p.name, name16, 16, nullptr);
  if (width) *width = p.width;
  if (decimals) *decimals = p.decimals;
  return 0;
}

int host_format_text(const FormatDescriptor* descriptor, char /*kind*/, char* out, int capacity,
                     int* length) {
  if (descriptor == nullptr || out == nullptr || capacity <= 0) return 1;
  std::string name = voq::host::storage::field_text({descriptor->name, 8});
  if (name.empty()) name = "F";
  // Puts the parts back together: COMMA with width 10 and 2 decimals becomes "COMMA10.2". Parts
  // that are 0 are left out, but the dot is always written, as parse_format needs it when there is
  // no name.
  std::string s = name;
  if (descriptor->width > 0) s += std::to_string(descriptor->width);
  s += ".";
  if (descriptor->decimals > 0) s += std::to_string(descriptor->decimals);
  // A text that doesn't fit is refused and not cut, since a shortened format could still be valid
  // and mean something else.
  if (static_cast<int>(s.size()) > capacity) return 1;
  put_field(s, out, capacity, length);
  return 0;
}

// Does the parsing and fills in the defaults once, so that host_format_apply can be called for
// many values without looking at the text again. *out is written only on success.
bool host_format_compile(std::string_view format, NumericFormat* out) {
  Parsed p;
  if (!parse_format(format, &p)) return false;
  out->width = p.width ? p.width : p.family->default_width;
  out->family = p.family->kind == 'C' ? kBest : p.family->code / 100;
  out->decimals = p.family->kind == 'C' ? 0 : p.decimals;
  return true;
}

std::string host_format_apply(double value, const NumericFormat& format) {
  return format_number(value, format.family, format.width, format.decimals);
}

bool host_format_number(double value, std::string_view format, std::string* out) {
  NumericFormat f;
  if (!host_format_compile(format, &f)) return false;
  *out = host_format_apply(value, f);
  return true;
}

bool host_format_char(std::string_view value, std::string_view format, std::string* out) {
  Parsed p;
  if (!parse_format(format, &p) || p.family->kind != 'C') return false;
  // A written width cuts or pads the value: "$3." turns "ABCDE" into "ABC" and "A" into "A" with
  // two blanks. Without one the value keeps its own length, and the default width of 8 isn't
  // applied.
  std::string v(value.substr(
      0, static_cast<std::size_t>(p.width ? p.width : std::max<int>(1, static_cast<int>(value.size())))));
  if (p.width) v.resize(static_cast<std::size_t>(p.width), ' ');
  *out = v;
  return true;
}

int host_format_number_text(double value, const char* format, int format_length, char* out, int capacity,
                            int* length) {
  std::string s;
  // A negative format length counts as 0, and the empty format that results is refused by the
  // parser.
  if (format == nullptr || out == nullptr || capacity <= 0 ||
      !host_format_number(value, {format, static_cast<std::size_t>(std::max(0, format_length))}, &s))
    return 1;
  put_field(s, out, capacity, length);
  return 0;
}

int host_format_char_text(const char* value, int value_length, const char* format, int format_length,
                          char* out, int capacity, int* length) {
  std::string s;
  if (value == nullptr || format == nullptr || out == nullptr || capacity <= 0 ||
      !host_format_char({value, static_cast<std::size_t>(std::max(0, value_length))},
                        {format, static_cast<std::size_t>(std::max(0, format_length))}, &s))
    return 1;
  // A result longer than the capacity is cut here without an error, and the length reports what
  // was stored.
  put_field(s, out, capacity, length);
  return 0;
}

void host_warn_merged_class_values(std::string_view class_name, int64_t count, double first, double second,
                                   std::string_view shown) {
  ypmlog(voq::msg583::kClassValuesMerged, std::string(class_name), count, host_number_text(first),
         host_number_text(second), std::string(shown));
}

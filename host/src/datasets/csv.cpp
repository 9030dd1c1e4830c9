// CSV import of data sets, and the CSV text routines both directions share (export: csv_export.cpp).
#include "voqhost/csv.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "csv_reader.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"

namespace {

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

constexpr std::size_t kDefaultNumberWidth = 12;  // what a number without a format is shown in
constexpr std::size_t kMaxBestWidth = 32;

// How the numbers of a column are written, as far as two texts of one number may hide among them.
struct ColumnForms {
  int decimals = -1;  // digits after the point of the first plain number; -1 before it
  bool point = false;
  bool vary = false;         // plain numbers with different decimals, or with and without a point
  bool trailing = false;     // a plain number ends its decimals with a zero (or with the point)
  bool exponent = false;     // a number written with an exponent
  bool whole = true;         // every number is a whole number
  bool rounded = false;      // a number written with more digits than its shortest text (0.10000000000000001)
  bool signed_zero = false;  // a negative zero, which a number column stores as 0
  bool may_collide() const { return exponent || rounded || signed_zero || (trailing && vary); }
};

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
  auto r = std::to_chars(b2, b2 + sizeof b2, v, std::chars_format::fixed);
  const std::string_view exact(b2, r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - b2) : 0);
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

// The bytes of a chunk of the passes on the worker threads (below).
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
std::atomic<std::size_t> g_chunk_bytes{kChunkBytes};

// A fault of a line that a chunk's worker found: kept for the thread that takes the chunks in order,
// which says it only when no earlier line had one. `line` counts from the chunk's first line.
struct LineFault {
  int64_t line = 0;
  std::string what;
};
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

}  // namespace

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

std::size_t host_csv_set_chunk_bytes(std::size_t bytes) {
  return g_chunk_bytes.exchange(bytes == 0 ? kChunkBytes : bytes);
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

namespace {

// A copy of input that cannot be read twice, in the WORK library; removed with it.
struct Spool {
  std::string path;
  int fd = -1;
  ~Spool() {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }
};

// Input that cannot be read twice (a pipe, a device) is read from its copy the second time: makes
// the copy's file. 0, or the failure after its message.
long open_spool(const std::string& csv_path, Spool* spool) {
  struct stat st {};
  if (stat(csv_path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return 0;
  auto work = host_library_path("WORK");
  if (!work) return kHostDataSetIoError;  // its message says why
  spool->path = (*work / "import.csv.XXXXXX").string();
  spool->fd = mkostemp(spool->path.data(), O_CLOEXEC);
  if (spool->fd < 0) {
    const int err = errno;
    spool->path.clear();
    ypmlog(voq::msg132::kFileUnreadable, csv_path,
           "its copy in the WORK library cannot be made (" +
               std::error_code(err, std::generic_category()).message() + ")");
    return kHostDataSetIoError;
  }
  return 0;
}

// A read that stopped before the end: interrupted (said once), or a fault of the line.
long read_failure(const std::string& csv_path, const CsvReader& in) {
  if (in.interrupted()) {
    host_stop_requested();  // says so, once
    return kHostInterrupted;
  }
  return fail_line(csv_path, in.line(), in.error());
}

// The columns named by the header line in `fields`; 0, or the failure after its message.
long read_header(const std::string& csv_path, char delimiter, const std::vector<std::string>& fields,
                 std::vector<CsvColumn>* columns) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    CsvColumn c;
    const std::string header = trim_blanks(fields[i]);
    c.name = voq::host::storage::upper(header);
    if (std::string fault = name_fault(header); !fault.empty()) {
      std::string what = "column " + std::to_string(i + 1) + " is named '" + header +
                         "', which is no variable name: " + fault +
                         " (a name is a letter or _, then letters, digits or _, at most 8 characters)";
      // A whole header in one field: most likely another delimiter than the one read with.
      if (fields.size() == 1)
        for (char d : {';', '\t', '|', ','})
          if (d != delimiter && header.find(d) != std::string::npos) {
            what += "; the header holds '" + shown(d) + "': the file seems separated by '" + shown(d) +
                    "' (import FILE LIB.MEMBER delimiter=" + shown(d) + ")";
            break;
          }
      return fail_line(csv_path, 1, what);
    }
    for (const CsvColumn& o : *columns)
      if (o.name == c.name) return fail_line(csv_path, 1, "the column " + c.name + " is named twice");
    columns->push_back(c);
  }
  return 0;
}

// Marks the columns asked for as text and as numbers; 0, or the failure of a name the header lacks
// or of a column asked for as both.
long mark_text_columns(const std::string& csv_path, const CsvImportOptions& options,
                       std::vector<CsvColumn>* columns) {
  for (const bool text : {true, false})
    for (const std::string& asked : text ? options.text_columns : options.number_columns) {
      const std::string wanted = voq::host::storage::upper(trim_blanks(asked));
      bool found = false;
      for (CsvColumn& c : *columns)
        if (c.name == wanted) {
          (text ? c.asked_text : c.asked_numbers) = true;
          found = true;
        }
      if (!found)
        return fail_line(
            csv_path, 1,
            "the header has no column " + wanted + (text ? " (named in text=)" : " (named in numbers=)"));
    }
  for (const CsvColumn& c : *columns)
    if (c.asked_text && c.asked_numbers)
      return fail_line(csv_path, 1, "the column " + c.name + " is named in both text= and numbers=");
  return 0;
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

// The first pass: each column's length, and whether it holds numbers only and in which forms.
// 0, or the failure after its message.
long survey_rows(const std::string& csv_path, CsvReader& in, std::vector<CsvColumn>* columns,
                 std::vector<ColumnForms>* forms) {
  std::vector<std::string> fields;
  forms->resize(columns->size());
  while (in.next(&fields)) {
    if (host_stop_requested()) return kHostInterrupted;     // the host said so
    if (fields.size() == 1 && fields[0].empty()) continue;  // an empty line
    if (fields.size() != columns->size())
      return fail_line(
          csv_path, in.line(),
          "expected " + std::to_string(columns->size()) + " fields, found " + std::to_string(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (long rc = survey_field(csv_path, fields[i], in.line(), &(*columns)[i], &(*forms)[i]); rc != 0)
        return rc;
  }
  if (!in.error().empty()) return read_failure(csv_path, in);
  return 0;
}

// The passes over a regular file run on the worker threads. The rows after the header are cut into
// chunks of about g_chunk_bytes (above); a chunk is guessed to begin at the first line start at or after its
// cut, a guess that a quoted field holding a line break makes wrong. The chunks are read on the
// workers and taken in order on the calling thread, which knows where the chunk before truly ended:
// a chunk whose guess was wrong is read again from there on the calling thread. Every chunk is read
// by the record reader of the one-thread pass, so the records are the same.

// Where the chunks of a file truly begin, found by the first pass for the second: offsets (one more
// than the chunks: the last is the end) and each chunk's first line.
struct ChunkBounds {
  std::vector<int64_t> offsets;
  std::vector<int64_t> lines;
};

// The first offset at or after `cut` (after the header) where a line starts: after a \n, or after
// a \r that no \n follows; `end` when there is none.
int64_t line_start_after(int fd, int64_t cut, int64_t end) {
  char b[4096];
  int64_t at = cut - 1;  // the offset of b[i]
  int prev = -1;
  while (at < end) {
    const ssize_t n = pread(fd, b, sizeof b, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return end;
    for (ssize_t i = 0; i < n; ++i, ++at) {
      if (prev == '\n' || (prev == '\r' && b[i] != '\n')) return at;
      prev = static_cast<unsigned char>(b[i]);
    }
  }
  return end;
}

// One chunk's read: the records that begin at or after `start` and before `stop`; then where the
// last of them ended, the line breaks read, and a fault (its line counted from the chunk's first).
struct ChunkRead {
  ChunkRead() = default;
  ChunkRead(int64_t from, int64_t to) : start(from), stop(to) {}
  int64_t start = 0, stop = 0;
  bool empty_lines = false;  // each is given empty lines too
  int64_t end = 0, lines = 0;
  bool interrupted = false;
  long failure = 0;
  LineFault fault;
};

// Reads the chunk r->start .. r->stop of `source`, calling each(fields, line) for every record but
// an empty line; a non-zero return of each stops it as a fault. Its faults are kept in r->fault,
// not said.
template <class Each>
void read_chunk(const std::string& csv_path, const std::string& source, char delimiter, ChunkRead* r,
                Each&& each) {
  LineFault* const outer = std::exchange(t_deferred_fault, &r->fault);
  CsvReader in(source, delimiter, r->start);
  std::vector<std::string> fields;
  int64_t records = 0;
  if (!in.ok())
    r->failure = fail_line(csv_path, 1, std::error_code(errno, std::generic_category()).message());
  while (r->failure == 0 && in.offset() < r->stop && in.next(&fields)) {
    if ((++records & 4095) == 0 && host_interrupted()) {
      r->interrupted = true;
      break;
    }
    if (fields.size() == 1 && fields[0].empty() && !r->empty_lines) continue;  // an empty line
    r->failure = each(fields, in.line());
  }
  if (r->failure == 0 && !r->interrupted && !in.error().empty()) {
    if (in.interrupted())
      r->interrupted = true;
    else
      r->failure = fail_line(csv_path, in.line(), in.error());
  }
  r->end = in.offset();
  r->lines = in.lines_read();
  t_deferred_fault = outer;
}

// Produces numbered chunks of a file on the worker threads and takes them in order on this one:
// produce(part, slot) and consume(part, slot) as voq::run_in_order's, with `window` slots.
template <class Produce, class Consume>
void run_chunks(std::size_t count, std::size_t window, Produce&& produce, Consume&& consume) {
  // The calling thread takes the chunks; it reads one itself only when no worker has begun it.
  const std::size_t workers = static_cast<std::size_t>(host_worker_threads());
  const std::size_t threads = workers == 1 ? 1 : std::min(workers + 1, count);
  voq::run_in_order(
      count, std::max<std::size_t>(threads, 1), window,
      [&](std::size_t part, std::size_t slot, std::size_t) { produce(part, slot); }, consume);
}

// Adds what a chunk found of a column (t, tf; lines counted from 1 at the chunk's first line
// `first_line`) to what the chunks before it found (c, f), as one pass reading on would have.
void merge_column(CsvColumn* c, ColumnForms* f, const CsvColumn& t, const ColumnForms& tf,
                  int64_t first_line) {
  const auto line = [&](int64_t in_chunk) { return first_line + in_chunk - 1; };
  // The forms of numbers are noted only while a column is numeric: none of the chunk's when an
  // earlier text made it text.
  if (c->numeric) {
    if (c->kept_why.empty() && !t.kept_why.empty()) {
      c->kept_text = t.kept_text;
      c->kept_line = line(t.kept_line);
      c->kept_why = t.kept_why;
    }
    c->best_width = std::max(c->best_width, t.best_width);
    if (f->decimals < 0) {
      f->decimals = tf.decimals;
      f->point = tf.point;
      f->vary = tf.vary;
    } else if (tf.decimals >= 0) {
      f->vary = f->vary || tf.vary || tf.decimals != f->decimals || tf.point != f->point;
    }
    f->trailing = f->trailing || tf.trailing;
    f->exponent = f->exponent || tf.exponent;
    f->rounded = f->rounded || tf.rounded;
    f->signed_zero = f->signed_zero || tf.signed_zero;
    f->whole = f->whole && tf.whole;
  }
  c->length = std::max(c->length, t.length);
  if (c->long_line == 0 && t.long_line != 0) c->long_line = line(t.long_line);
  c->numbers += t.numbers;
  if (c->texts == 0 && t.texts > 0) {
    c->first_text = t.first_text;
    c->first_text_line = line(t.first_text_line);
  }
  c->texts += t.texts;
  if (c->comma_numbers == 0 && t.comma_numbers > 0) {
    c->first_comma_number = t.first_comma_number;
    c->first_comma_line = line(t.first_comma_line);
  }
  c->comma_numbers += t.comma_numbers;
  c->numeric = c->numeric && t.numeric;
}

// One chunk of the first pass: its records surveyed from the columns as the header left them.
struct SurveyPart {
  ChunkRead read;
  std::vector<CsvColumn> columns;
  std::vector<ColumnForms> forms;
};

void survey_part(const std::string& csv_path, const std::string& source, char delimiter,
                 const std::vector<CsvColumn>& header, SurveyPart* p) {
  p->columns = header;
  p->forms.assign(header.size(), ColumnForms{});
  read_chunk(csv_path, source, delimiter, &p->read,
             [&](const std::vector<std::string>& fields, int64_t line) {
               if (fields.size() != p->columns.size())
                 return fail_line(csv_path, line,
                                  "expected " + std::to_string(p->columns.size()) + " fields, found " +
                                      std::to_string(fields.size()));
               for (std::size_t i = 0; i < fields.size(); ++i)
                 if (long rc = survey_field(csv_path, fields[i], line, &p->columns[i], &p->forms[i]); rc != 0)
                   return rc;
               return 0L;
             });
}

// The first pass over a regular file on the worker threads: the records from `header_end` (whose
// line is `first_line`) surveyed chunk by chunk, the chunks' findings merged in the file's order.
// Where each chunk truly begins goes to *bounds. 0, or the failure after its message (the first
// line at fault, as one pass would name it).
long survey_chunks(const std::string& csv_path, char delimiter, int64_t header_end, int64_t first_line,
                   std::vector<CsvColumn>* columns, std::vector<ColumnForms>* forms, ChunkBounds* bounds) {
  forms->assign(columns->size(), ColumnForms{});
  const int fd = open(csv_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    const int err = errno;
    if (fd >= 0) close(fd);
    ypmlog(voq::msg132::kFileUnreadable, csv_path, std::error_code(err, std::generic_category()).message());
    return kHostDataSetNotFound;
  }
  const int64_t size = std::max<int64_t>(st.st_size, header_end);
  const int64_t chunk = static_cast<int64_t>(std::max<std::size_t>(g_chunk_bytes.load(), 1));
  const std::size_t count =
      static_cast<std::size_t>(std::max<int64_t>((size - header_end + chunk - 1) / chunk, 1));
  const auto cut = [&](std::size_t part) {
    return part == 0       ? header_end
           : part >= count ? size
                           : line_start_after(fd, header_end + chunk * int64_t(part), size);
  };
  const std::size_t window = 2 * static_cast<std::size_t>(host_worker_threads());
  std::vector<SurveyPart> slots(window);
  const std::vector<CsvColumn> header = *columns;
  int64_t at = header_end, line = first_line;
  long status = 0;
  try {
    run_chunks(
        count, window,
        [&](std::size_t part, std::size_t slot) {
          SurveyPart& p = slots[slot];
          p.read = ChunkRead(cut(part), cut(part + 1));
          survey_part(csv_path, csv_path, delimiter, header, &p);
        },
        [&](std::size_t, std::size_t slot) {
          SurveyPart& p = slots[slot];
          if (p.read.start != at) {  // a guess inside a quoted field: read from the true start
            p.read = ChunkRead(at, p.read.stop);
            survey_part(csv_path, csv_path, delimiter, header, &p);
          }
          if (p.read.interrupted || host_stop_requested()) {
            host_stop_requested();  // says so, once
            status = kHostInterrupted;
            return false;
          }
          for (std::size_t i = 0; i < columns->size(); ++i)
            merge_column(&(*columns)[i], &(*forms)[i], p.columns[i], p.forms[i], line);
          if (p.read.failure != 0) {
            status = fail_line(csv_path, line + p.read.fault.line - 1, p.read.fault.what);
            return false;
          }
          bounds->offsets.push_back(at);
          bounds->lines.push_back(line);
          at = std::max(at, p.read.end);
          line += p.read.lines;
          return true;
        });
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  bounds->offsets.push_back(at);
  return status;
}

// Reads the file: its header, the columns asked for as text, and the first pass over its rows.
// 0, or the failure after its message.
long read_columns(const std::string& csv_path, const CsvImportOptions& options, int spool_fd,
                  std::vector<CsvColumn>* columns, std::vector<ColumnForms>* forms, ChunkBounds* bounds) {
  CsvReader in(csv_path, options.delimiter, spool_fd);
  if (!in.ok()) {
    ypmlog(voq::msg132::kFileUnreadable, csv_path, std::error_code(errno, std::generic_category()).message());
    return kHostDataSetNotFound;
  }
  // The encoding: UTF-8 only (a file of another is refused, naming it, before a field is read).
  if (const std::string wide = wide_encoding(in.head()); !wide.empty())
    return fail_line(csv_path, 1,
                     "the file is written in " + wide +
                         ", and import reads UTF-8 only: convert it first (iconv -f " + wide.substr(0, 6) +
                         " -t UTF-8 FILE > NEW.csv, or save it as CSV UTF-8)");
  std::vector<std::string> fields;
  if (!in.next(&fields)) {
    if (in.interrupted()) return read_failure(csv_path, in);
    return fail_line(csv_path, 1, in.error().empty() ? "the header line is missing" : in.error());
  }
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (std::string why = not_utf8(fields[i]); !why.empty())
      return fail_line(csv_path, 1, "the name of column " + std::to_string(i + 1) + " holds " + why);
  if (long rc = read_header(csv_path, options.delimiter, fields, columns); rc != 0) return rc;
  if (long rc = mark_text_columns(csv_path, options, columns); rc != 0) return rc;
  // A regular file is read in chunks on the worker threads; other input once, as it comes.
  if (in.regular())
    return survey_chunks(csv_path, options.delimiter, in.offset(), in.lines_read() + 1, columns, forms,
                         bounds);
  return survey_rows(csv_path, in, columns, forms);
}

// The numbers of the columns read again, each by the first text it was written in and its line.
using WrittenNumbers = std::vector<std::unordered_map<double, std::pair<std::string, int64_t>>>;

// Notes number v of column `column`, written `written` on `line`: a number seen before in another
// text keeps the column as written.
void note_written(CsvColumn* column, WrittenNumbers::value_type* seen, double v, std::string written,
                  int64_t line) {
  auto [it, added] = seen->try_emplace(v, std::move(written), line);
  if (added || it->second.first == written) return;
  column->kept_text = written;
  column->kept_line = line;
  column->kept_why =
      "the same number as '" + it->second.first + "' on line " + std::to_string(it->second.second);
  seen->clear();
}

// One chunk of the read again: the rechecked columns' numbers, each with its column (an index into
// the rechecked ones), its text and its line in the chunk, in shares by the number's hash; `ended`
// when a line of another number of fields (an empty line) ended the read, as it ends the read on
// one thread.
struct RecheckPart {
  struct Number {
    std::size_t column;
    double value;
    std::string written;
    int64_t line;
  };
  ChunkRead read;
  std::vector<std::vector<Number>> shares;
  bool ended = false;
};

// The first number of a column in a share written otherwise than before: its text and line, and
// the text and line it was first written in.
struct Collision {
  int64_t line = 0;  // 0: none
  std::string written, first;
  int64_t first_line = 0;
};

// The read again over a regular file: its chunks on the worker threads, their numbers taken in the
// file's order. The numbers are shared out by their hash, each share with its own table of the
// numbers seen, on as many threads: a number's every text is in one share, so a column's first
// number written two ways is the earliest of the shares' firsts. 0, or kHostInterrupted after its
// message.
long recheck_chunks(const std::string& csv_path, char delimiter, const ChunkBounds& bounds,
                    std::vector<CsvColumn>* columns, const std::vector<std::size_t>& recheck) {
  const std::size_t shares = static_cast<std::size_t>(host_worker_threads());
  std::vector<WrittenNumbers> seen(shares, WrittenNumbers(recheck.size()));
  std::vector<std::vector<Collision>> found(shares, std::vector<Collision>(recheck.size()));
  const std::size_t window = 2 * shares;
  std::vector<RecheckPart> slots(window);
  long status = 0;
  run_chunks(
      bounds.lines.size(), window,
      [&](std::size_t part, std::size_t slot) {
        RecheckPart& p = slots[slot];
        p.read = ChunkRead(bounds.offsets[part], bounds.offsets[part + 1]);
        p.read.empty_lines = true;
        p.shares.resize(shares);
        for (auto& share : p.shares) share.clear();
        p.ended = false;
        double v;
        read_chunk(csv_path, csv_path, delimiter, &p.read,
                   [&](const std::vector<std::string>& fields, int64_t line) {
                     if (fields.size() != columns->size()) {
                       p.ended = true;
                       return 1L;
                     }
                     for (std::size_t k = 0; k < recheck.size(); ++k) {
                       const std::string& f = fields[recheck[k]];
                       if (!blank(f) && read_number(f, &v))
                         p.shares[std::hash<double>{}(v) % shares].push_back({k, v, trim_blanks(f), line});
                     }
                     return 0L;
                   });
      },
      [&](std::size_t part, std::size_t slot) {
        RecheckPart& p = slots[slot];
        if (p.read.interrupted || host_stop_requested()) {
          host_stop_requested();  // says so, once
          status = kHostInterrupted;
          return false;
        }
        const int64_t first_line = bounds.lines[part];
        const auto take = [&](std::size_t q) {
          for (RecheckPart::Number& n : p.shares[q]) {
            Collision& f = found[q][n.column];
            if (f.line != 0 || !(*columns)[recheck[n.column]].kept_why.empty()) continue;
            const int64_t line = first_line + n.line - 1;
            auto [it, added] = seen[q][n.column].try_emplace(n.value, n.written, line);
            if (!added && it->second.first != n.written)
              f = {line, std::move(n.written), it->second.first, it->second.second};
          }
        };
        std::size_t numbers = 0;
        for (const auto& share : p.shares) numbers += share.size();
        if (numbers < 4096) {
          for (std::size_t q = 0; q < shares; ++q) take(q);
        } else {
          voq::run_parallel(shares, take);
        }
        for (std::size_t k = 0; k < recheck.size(); ++k) {
          const Collision* first = nullptr;
          for (std::size_t q = 0; q < shares; ++q)
            if (found[q][k].line != 0 && (first == nullptr || found[q][k].line < first->line))
              first = &found[q][k];
          if (first == nullptr) continue;
          CsvColumn& c = (*columns)[recheck[k]];
          c.kept_text = first->written;
          c.kept_line = first->line;
          c.kept_why =
              "the same number as '" + first->first + "' on line " + std::to_string(first->first_line);
          for (std::size_t q = 0; q < shares; ++q) {
            seen[q][k].clear();
            found[q][k] = Collision{};
          }
        }
        return !p.ended && p.read.failure == 0;  // a line that ended the read, or the file changed
      });
  return status;
}

// One number written two ways: only a column whose values differ in how they are written (some
// with a trailing zero or an exponent) can hold such a pair, and only those are read again (in
// chunks on the worker threads when the first pass was). Such a column is kept as written. 0, or the
// failure after its message.
long recheck_written_forms(const std::string& csv_path, const std::string& source, char delimiter,
                           const ChunkBounds& bounds, std::vector<CsvColumn>* columns,
                           const std::vector<ColumnForms>& forms) {
  std::vector<std::size_t> recheck;
  for (std::size_t i = 0; i < columns->size(); ++i) {
    const CsvColumn& c = (*columns)[i];
    if (c.numeric && !c.asked_text && c.kept_why.empty() && forms[i].may_collide()) recheck.push_back(i);
  }
  if (recheck.empty()) return 0;
  if (!bounds.lines.empty()) return recheck_chunks(csv_path, delimiter, bounds, columns, recheck);
  WrittenNumbers seen(recheck.size());
  std::vector<std::string> fields;
  CsvReader in(source, delimiter);
  in.next(&fields);  // the header
  double v;
  while (in.next(&fields) && fields.size() == columns->size()) {
    if (host_stop_requested()) return kHostInterrupted;
    for (std::size_t k = 0; k < recheck.size(); ++k) {
      CsvColumn& c = (*columns)[recheck[k]];
      const std::string& f = fields[recheck[k]];
      if (!c.kept_why.empty() || blank(f) || !read_number(f, &v)) continue;
      note_written(&c, &seen[k], v, trim_blanks(f), in.line());
    }
  }
  if (in.interrupted()) return read_failure(csv_path, in);
  return 0;
}

// Defines the data set's variables, one per column; their offsets in the row, and the row's length.
long declare_variables(DataSet* ds, const std::vector<CsvColumn>& columns,
                       const std::vector<ColumnForms>& forms, PutList** pl, std::vector<int>* offsets,
                       int* row_length) {
  int offset = 0;
  long status = yvputi(ds, static_cast<int>(columns.size()), pl);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const CsvColumn& c = columns[i];
    if (status != 0) break;
    VariableAttributes a;
    yvnamei(&a);
    vzstmov(a.name, 8, c.name.data(), static_cast<int>(c.name.size()));
    a.type = c.numeric ? kVariableNumeric : kVariableCharacter;
    int len = c.numeric ? 8 : static_cast<int>(c.length);
    a.length = static_cast<int16_t>(len);
    // Whole numbers (codes) that need more than the default 12 characters get a format that shows
    // each whole, so that a summary's members (formatted values) keep them apart. BEST shows a whole
    // number in its digits at any width; a fraction it would show with more digits than were written
    // wherever the width leaves room, so fractions keep no format (a summary warns of a merge).
    if (c.numeric && forms[i].whole && c.best_width > kDefaultNumberWidth) {
      vzstmov(a.format, 8, "BEST", 4);
      a.format_width = static_cast<int16_t>(std::min<std::size_t>(c.best_width, kMaxBestWidth));
    }
    offsets->push_back(offset);
    status = yvputd(*pl, &a, offset, 0, len);
    offset += len;
  }
  if (status == 0) status = yvpute(*pl);
  *row_length = offset;
  return status;
}

// What the second pass writes: the rows of `source` (the file, or its copy) as observations of ds
// through pl, each laid out at the variables' offsets in a row of row_length bytes.
struct RowWrite {
  const std::string& csv_path;
  const std::string& source;
  const CsvImportOptions& options;
  const std::vector<CsvColumn>& columns;
  const std::vector<int>& offsets;
  int row_length = 0;
  DataSet* ds = nullptr;
  PutList* pl = nullptr;
  int64_t count = 0;  // the rows written
};

// Lays out one record's fields as a row: a number read (missing when blank), a text padded with blanks.
void lay_out_row(const RowWrite& w, const std::vector<std::string>& fields, char* row) {
  const double missing = host_missing_value();
  for (std::size_t i = 0; i < w.columns.size(); ++i) {
    const CsvColumn& c = w.columns[i];
    char* at = row + w.offsets[i];
    if (c.numeric) {
      double v = missing;
      if (!blank(fields[i]) && !read_number(fields[i], &v)) v = missing;
      std::memcpy(at, &v, sizeof v);
    } else {
      std::size_t n = std::min(fields[i].size(), c.length);
      std::memcpy(at, fields[i].data(), n);
      std::memset(at + n, ' ', c.length - n);
    }
  }
}

// Adds one laid out row to the data set. 0, or the failure.
long add_row(RowWrite* w, const char* row) {
  long status = yyvput(w->pl, row);
  if (status == 0) status = host_dataset_add(w->ds);
  if (status == 0 && ++w->count % kCsvProgressEvery == 0 && w->options.progress)
    w->options.progress(w->count);
  return status;
}

// The second pass on this thread, for input read once into its copy. 0, or the failure after its
// message.
long write_rows(RowWrite* w) {
  std::vector<char> row(static_cast<std::size_t>(w->row_length));
  std::vector<std::string> fields;
  CsvReader in(w->source, w->options.delimiter);
  in.next(&fields);  // the header
  long status = 0;
  while (in.next(&fields)) {
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields.size() != w->columns.size()) {  // the file changed since the first pass
      status = fail_line(w->csv_path, in.line(), "the file changed while it was read");
      break;
    }
    lay_out_row(*w, fields, row.data());
    if ((status = add_row(w, row.data())) != 0) break;
  }
  if (status == 0 && !in.error().empty()) status = read_failure(w->csv_path, in);
  return status;
}

// One chunk of the second pass: its rows laid out.
struct RowsPart {
  ChunkRead read;
  std::vector<char> rows;
  std::size_t count = 0;
};

// The second pass over a regular file: the chunks the first pass found read and laid out on the
// worker threads, their rows added in the file's order on this one. 0, or the failure after its
// message.
long write_rows_in_chunks(RowWrite* w, const ChunkBounds& bounds) {
  const std::size_t length = static_cast<std::size_t>(w->row_length);
  const std::size_t window = 2 * static_cast<std::size_t>(host_worker_threads());
  std::vector<RowsPart> slots(window);
  long status = 0;
  run_chunks(
      bounds.lines.size(), window,
      [&](std::size_t part, std::size_t slot) {
        RowsPart& p = slots[slot];
        p.read = ChunkRead(bounds.offsets[part], bounds.offsets[part + 1]);
        p.count = 0;
        read_chunk(w->csv_path, w->source, w->options.delimiter, &p.read,
                   [&](const std::vector<std::string>& fields, int64_t line) {
                     if (fields.size() != w->columns.size())
                       return fail_line(w->csv_path, line, "the file changed while it was read");
                     if (p.rows.size() < (p.count + 1) * length) p.rows.resize(2 * (p.count + 1) * length);
                     lay_out_row(*w, fields, p.rows.data() + p.count++ * length);
                     return 0L;
                   });
      },
      [&](std::size_t part, std::size_t slot) {
        RowsPart& p = slots[slot];
        if (p.read.interrupted) {
          host_stop_requested();  // says so, once
          status = kHostInterrupted;
          return false;
        }
        const int64_t line = bounds.lines[part];
        if (p.read.failure != 0) {
          status = fail_line(w->csv_path, line + p.read.fault.line - 1, p.read.fault.what);
          return false;
        }
        if (p.read.end != bounds.offsets[part + 1]) {
          status = fail_line(w->csv_path, line + p.read.lines, "the file changed while it was read");
          return false;
        }
        for (std::size_t r = 0; r < p.count && status == 0; ++r)
          status = add_row(w, p.rows.data() + r * length);
        return status == 0;
      });
  return status;
}

// What the import notes of its columns once the data set is written.
void report_columns(const std::string& csv_path, const std::vector<CsvColumn>& columns) {
  for (const CsvColumn& c : columns) {
    // Sums over a column that silently became text are garbage: say which value did it, unless the
    // column was asked for as text (codes or IDs, such as a hierarchy's NODE_ID).
    if (!c.asked_text && c.looks_numeric())
      ypmlog(voq::msg132::kColumnReadAsText, csv_path, c.name, c.numbers, c.first_text_line, c.first_text);
    else if (!c.asked_text && c.comma_amounts())
      ypmlog(voq::msg132::kColumnOfCommaAmounts, csv_path, c.name, c.comma_numbers, c.first_comma_line,
             c.first_comma_number);
    // Codes kept as written: say which column, and why.
    if (!c.asked_text && c.texts == 0 && !c.kept_why.empty())
      ypmlog(voq::msg132::kColumnKeptAsWritten, csv_path, c.name, c.kept_line, c.kept_text, c.kept_why);
  }
}

}  // namespace

long host_import_csv(const std::string& csv_path, std::string_view name, int64_t* rows,
                     const CsvImportOptions& options) {
  if (rows) *rows = 0;
  std::vector<CsvColumn> columns;
  std::vector<ColumnForms> forms;
  Spool spool;
  if (long rc = open_spool(csv_path, &spool); rc != 0) return rc;
  ChunkBounds bounds;
  if (long rc = read_columns(csv_path, options, spool.fd, &columns, &forms, &bounds); rc != 0) return rc;
  for (CsvColumn& c : columns)
    if (c.length > 32767 && !c.numeric)
      return fail_line(csv_path, c.long_line, "the field of column " + c.name + " is longer than 32767");
  const std::string& source = spool.path.empty() ? csv_path : spool.path;
  if (long rc = recheck_written_forms(csv_path, source, options.delimiter, bounds, &columns, forms); rc != 0)
    return rc;
  for (CsvColumn& c : columns)
    if (c.asked_text || !c.kept_why.empty()) c.numeric = false;

  long status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetOutput, &status);
  if (ds == nullptr) return status ? status : kHostDataSetIoError;
  PutList* pl = nullptr;
  std::vector<int> offsets;
  int row_length = 0;
  status = declare_variables(ds, columns, forms, &pl, &offsets, &row_length);
  RowWrite write{csv_path, source, options, columns, offsets, row_length, ds, pl};
  try {
    if (status == 0)
      status = bounds.lines.empty() ? write_rows(&write) : write_rows_in_chunks(&write, bounds);
  } catch (...) {
    yoclose(ds, 1);
    throw;
  }
  if (status != 0) {
    yoclose(ds, 1);
    return status;
  }
  status = yoclose(ds, 0);
  if (status != 0) return status;
  report_columns(csv_path, columns);
  if (rows) *rows = write.count;
  if (options.columns) *options.columns = std::move(columns);
  return 0;
}

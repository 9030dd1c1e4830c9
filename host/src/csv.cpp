// CSV import and export of data sets.
#include "voqhost/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "storage_internal.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace {

// Reads CSV records from a file through a large buffer.
class CsvReader {
 public:
  // The first block is read here, so the byte-order mark can be tested before any record is
  // parsed. When open() fails nothing is read and fd_ stays negative; host_import_csv then takes
  // the cause from errno, so nothing that changes errno may come between.
  CsvReader(const std::string& path, char delimiter) : path_(path), delimiter_(delimiter) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file saved as "UTF-8 with a byte-order mark" begins with one: it is no part of the header.
    if (fd_ >= 0 && fill() && end_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  ~CsvReader() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int64_t line() const { return record_line_; }
  const std::string& error() const { return error_; }

  // The next record's fields; false at the end of the file or on an error (error() not empty).
  // The strings of *fields are reused from record to record.
  bool next(std::vector<std::string>* fields) {
    std::size_t count = 0;
    record_line_ = line_;
    // The end of the file is tested before a record starts. A final line break therefore gives no
    // extra empty record, while a last line without a line break is still returned, ended by c =
    // -1 below.
    if (pos_ == end_ && !fill()) return false;
    for (;;) {
      if (count == fields->size()) fields->emplace_back();
      std::string& field = (*fields)[count++];
      field.clear();
      int c = peek();
      // A quote opens a quoted field only as the field's first byte. Further on it is ordinary
      // text: ab"c is read as it stands.
      if (c == '"') {
        get();
        bool closed = false;
        while ((c = get()) >= 0) {
          if (c == '"') {
            // Two quotes in a row stand for one: "a""b" becomes a"b. A single one closes the
            // field.
            if (peek() == '"') {
              get();
              field += '"';
              continue;
            }
            closed = true;
            break;
          }
          // Line breaks inside quotes are data, but they are counted so that the line numbers of
          // later records stay right.
          if (c == '\n') ++line_;
          field += static_cast<char>(c);
        }
        if (!closed) {
          error_ = "a quoted field is not closed";
          return false;
        }
        // Only the delimiter, a line end or the end of the file may follow the closing quote; "a"x
        // is refused.
        c = get();
        if (c >= 0 && c != delimiter_ && c != '\n' && c != '\r') {
          error_ = "text after a closing quote";
          return false;
        }
      } else {
        // An unquoted field: copy runs of ordinary bytes at once.
        for (;;) {
          // fill() overwrites the buffer, so the run read so far has been appended to the field
          // before it is called. A field may span several blocks this way.
          if (pos_ == end_ && !fill()) {
            c = -1;
            break;
          }
          std::size_t start = pos_;
          while (pos_ < end_) {
            char ch = buffer_[pos_];
            if (ch == delimiter_ || ch == '\n' || ch == '\r') break;
            ++pos_;
          }
          field.append(buffer_.get() + start, pos_ - start);
          // Bytes left in the buffer mean that the scan stopped at a separator, which is consumed
          // here. Otherwise the block ran out in mid-field and the outer loop loads the next one.
          if (pos_ < end_) {
            c = static_cast<unsigned char>(buffer_[pos_++]);
            break;
          }
        }
      }
      // A delimiter does not end the record but goes round for one more field, so "a," gives two
      // fields, the second empty.
      if (c < 0 || c == '\n' || c == '\r') {
        // CR LF counts as one line end; a CR on its own ends the record too.
        if (c == '\r' && peek() == '\n') get();
        ++line_;
        fields->resize(count);
        return true;
      }
    }
  }

 private:
  // Bytes are returned as 0 to 255, so that a byte 0xFF is not mistaken for the -1 of the end.
  int get() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  int peek() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  // Replaces the whole buffer, so it may be called only when pos_ == end_; unread bytes would be
  // lost. At the end of the file and on an error both positions become 0 and the result is false;
  // a failure is told from the end by error_ being set.
  bool fill() {
    ssize_t n;
    do n = read(fd_, buffer_.get(), kSize);
    while (n < 0 && errno == EINTR);
    if (n < 0) error_ = std::error_code(errno, std::generic_category()).message();
    pos_ = 0;
    end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n > 0;
  }

  static constexpr std::size_t kSize = 1 << 20;
  std::string path_;
  char delimiter_;
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(kSize);
  std::size_t pos_ = 0, end_ = 0;
  int64_t line_ = 1, record_line_ = 1;
  std::string error_;
};

// from_chars accepts neither leading blanks nor a plus sign, so both are skipped first, and the
// text must be used up to its last non-blank byte: " +1.5 " gives 1.5, "1.5x" is refused. "inf"
// and "nan" parse but fail the isfinite test, after *v has been overwritten, so a caller must not
// rely on *v when the result is false.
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

// An empty field, or "." (the missing value as the host writes it), is missing in a numeric column.
bool blank(const std::string& s) {
  const std::size_t b = s.find_first_not_of(' ');
  // A dot counts as missing only when nothing but blanks follows it: " . " is missing, ".5" is
  // not.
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
  // The length is tested last, so a long name with a bad character is reported for the character.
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

// Logs the message and returns the code, so that a caller can report and leave in one statement.
long fail_line(const std::string& path, int64_t line, const std::string& what) {
  ypmlog(voq::msg132::kFileLineError, path, line, what);
  return kHostDataSetBadOptions;
}

// The shortest text that reads back to v: plain decimal notation while that stays short, else
// scientific notation.
void put_number(std::string* out, double v) {
  // 0.1 gives "0.1". 1e25 takes 26 characters in plain notation, over the limit of 24, and becomes
  // "1e+25". 1e300 does not even fit the 64 bytes, which to_chars reports in r.ec, and takes the
  // same way out.
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  if (r.ec != std::errc() || r.ptr - b > 24) r = std::to_chars(b, b + sizeof b, v);
  out->append(b, r.ptr);
}

}  // namespace

// Writes one field so that CsvReader gets the same text back: a field with a delimiter, a quote or
// a line break is put in quotes and its own quotes are doubled, a"b becoming "a""b".
void host_csv_put_text(std::string* out, std::string_view s, char delimiter) {
  // find_first_of takes this array as a C string, hence the closing '\0'.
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

// Accepts one character, bare or in a pair of quotes, or a word for the tab. *delimiter is left
// alone when the result is false.
bool host_csv_delimiter(std::string_view text, char* delimiter) {
  // The length test keeps a lone ' from being taken for both quotes of a pair; by itself it is a
  // valid delimiter.
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  if (text == "tab" || text == "TAB" || text == "\\t") {
    *delimiter = '\t';
    return true;
  }
  // A quote or a line end has a meaning of its own to CsvReader and cannot separate fields.
  if (text.size() != 1 || text[0] == '"' || text[0] == '\n' || text[0] == '\r') return false;
  *delimiter = text[0];
  return true;
}

// The file is read twice. The first pass settles each column's type and length, because yvpute
// creates the tables from them before a row can be added; the second pass writes the rows. *rows
// is set to the count only after the data set has been closed successfully.
long host_import_csv(const std::string& csv_path, std::string_view name, int64_t* rows,
                     const CsvImportOptions& options) {
  if (rows) *rows = 0;
  const char delimiter = options.delimiter;
  std::vector<CsvColumn> columns;
  std::vector<int> offsets;
  std::vector<std::string> fields;
  {
    CsvReader in(csv_path, delimiter);
    if (!in.ok()) {
      ypmlog(voq::msg132::kFileUnreadable, csv_path,
             std::error_code(errno, std::generic_category()).message());
      return kHostDataSetNotFound;
    }
    if (!in.next(&fields)) {
      return fail_line(csv_path, 1, in.error().empty() ? "the header line is missing" : in.error());
    }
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
      // The names are compared in upper case, so "Age" and "AGE" clash.
      for (const CsvColumn& o : columns)
        if (o.name == c.name) return fail_line(csv_path, 1, "the column " + c.name + " is named twice");
      columns.push_back(c);
    }
    double v;
    while (in.next(&fields)) {
      if (host_stop_requested()) return kHostInterrupted;     // the host said so
      // An empty line reads as one empty field. In a file of one column it is therefore skipped
      // too, not stored as a missing value; the second pass does the same.
      if (fields.size() == 1 && fields[0].empty()) continue;  // an empty line
      if (fields.size() != columns.size())
        return fail_line(
            csv_path, in.line(),
            "expected " + std::to_string(columns.size()) + " fields, found " + std::to_string(fields.size()));
      for (std::size_t i = 0; i < fields.size(); ++i) {
        CsvColumn& c = columns[i];
        // The widest field in bytes, blank ones included. It becomes the variable's length if the
        // column turns out to be text.
        c.length = std::max(c.length, fields[i].size());
        // Only noted here: the limit matters for text columns alone, and the type is not settled
        // until the last record.
        if (fields[i].size() > 32767 && c.long_line == 0) c.long_line = in.line();
        // A blank field counts neither as a number nor as a text, so it cannot turn a column into
        // text.
        if (blank(fields[i])) continue;
        if (read_number(fields[i], &v)) {
          ++c.numbers;
        } else {
          // One text is enough to make the whole column character. The first one and its line are
          // kept for the message after the import.
          if (c.texts++ == 0) {
            c.first_text = fields[i];
            c.first_text_line = in.line();
          }
          c.numeric = false;
        }
      }
    }
    // next() returns false at the end and on an error alike, so the error has to be asked for
    // after the loop.
    if (!in.error().empty()) return fail_line(csv_path, in.line(), in.error());
  }
  // Tested before the output is opened, so a refusal leaves an existing data set untouched. It
  // also ensures that the length fits the int16_t of the attributes.
  for (CsvColumn& c : columns)
    if (c.length > 32767 && !c.numeric)
      return fail_line(csv_path, c.long_line, "the field of column " + c.name + " is longer than 32767");

  long status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetOutput, &status);
  if (ds == nullptr) return status ? status : kHostDataSetIoError;
  PutList* pl = nullptr;
  int offset = 0;
  status = yvputi(ds, static_cast<int>(columns.size()), &pl);
  for (CsvColumn& c : columns) {
    // A failure of yvputi or yvputd ends the loop and is handled once, after yvpute has been
    // skipped.
    if (status != 0) break;
    VariableAttributes a;
    yvnamei(&a);
    vzstmov(a.name, 8, c.name.data(), static_cast<int>(c.name.size()));
    a.type = c.numeric ? kVariableNumeric : kVariableCharacter;
    // A character column has held at least one non-blank field, so its length is at least 1, as
    // yvputd demands.
    int len = c.numeric ? 8 : static_cast<int>(c.length);
    a.length = static_cast<int16_t>(len);
    // The fields lie end to end without padding: a number, a text of 3 and a number begin at 0, 8
    // and 11. Numbers may thus be unaligned and are moved with memcpy.
    offsets.push_back(offset);
    status = yvputd(pl, &a, offset, 0, len);
    offset += len;
  }
  if (status == 0) status = yvpute(pl);
  if (status != 0) {
    // Closing with discard removes the unfinished version; a data set already stored under the
    // name stays as it was.
    yoclose(ds, 1);
    return status;
  }
  std::vector<char> row(static_cast<std::size_t>(offset));
  CsvReader in(csv_path, delimiter);
  in.next(&fields);  // the header
  int64_t count = 0;
  double missing = host_missing_value();
  while (in.next(&fields)) {
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields.size() != columns.size()) {  // the file changed since the first pass
      status = fail_line(csv_path, in.line(), "the file changed while it was read");
      break;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const CsvColumn& c = columns[i];
      char* at = row.data() + offsets[i];
      if (c.numeric) {
        double v = missing;
        // read_number may have changed v although it refused the field, so v is set back to
        // missing.
        if (!blank(fields[i]) && !read_number(fields[i], &v)) v = missing;
        std::memcpy(at, &v, sizeof v);
      } else {
        // The length comes from the first pass. Should the file have changed since, a longer field
        // is cut here instead of running into the next one in the row.
        std::size_t n = std::min(fields[i].size(), c.length);
        std::memcpy(at, fields[i].data(), n);
        std::memset(at + n, ' ', c.length - n);
      }
    }
    // yyvput only moves the row into the data set's buffer; host_dataset_add stores that buffer as
    // an observation, so the order matters.
    if ((status = yyvput(pl, row.data())) != 0 || (status = host_dataset_add(ds)) != 0) break;
    if (++count % kCsvProgressEvery == 0 && options.progress) options.progress(count);
  }
  if (status == 0 && !in.error().empty()) status = fail_line(csv_path, in.line(), in.error());
  if (status != 0) {
    yoclose(ds, 1);
    return status;
  }
  // The rows become visible under the data set's name only with this close, so its status decides
  // whether the import succeeded.
  status = yoclose(ds, 0);
  if (status != 0) return status;
  // Sums over a column that silently became text are garbage: say which value did it.
  for (const CsvColumn& c : columns)
    if (c.looks_numeric())
      ypmlog(voq::msg132::kColumnReadAsText, csv_path, c.name, c.numbers, c.first_text_line, c.first_text);
  if (rows) *rows = count;
  if (options.columns) *options.columns = std::move(columns);
  return 0;
}

// The text goes to a temporary file, which is renamed over csv_path after it has been written and
// synced. A failed export therefore leaves an earlier file in place.
long host_export_csv(std::string_view name, const std::string& csv_path, int64_t* rows,
                     const CsvExportOptions& options) {
  if (rows) *rows = 0;
  const char delimiter = options.delimiter;
  NumericFormat asked;
  const std::string& nf = options.number_format;
  // The requested format is checked before the data set is opened, so a refusal has nothing to
  // clean up.
  if (!nf.empty() && (host_format_check(nf.data(), static_cast<int>(nf.size()), 'N', 'N', 0) <= 0 ||
                      !host_format_compile(nf, &asked))) {
    ypmlog(voq::msg132::kNumberFormatRefused, options.number_format);
    return kHostDataSetBadOptions;
  }
  long status = 0;
  DataSet* ds = host_dataset_open(name, kDataSetInput, &status);
  if (ds == nullptr) return status ? status : kHostDataSetIoError;
  int n = host_dataset_variable_count(ds);
  std::vector<VariableAttributes> vars(static_cast<std::size_t>(n));
  std::vector<int> offsets;
  int offset = 0;
  ReadList* rl = nullptr;
  yvgeti(ds, n, &rl);
  for (int i = 0; i < n; ++i) {
    yvname(ds, i + 1, &vars[static_cast<std::size_t>(i)]);
    offsets.push_back(offset);
    offset += vars[static_cast<std::size_t>(i)].type == kVariableNumeric
                  ? 8
                  : vars[static_cast<std::size_t>(i)].length;
  }
  std::vector<char> row(static_cast<std::size_t>(offset) + 8);
  for (int i = 0; i < n; ++i) {
    const VariableAttributes& a = vars[static_cast<std::size_t>(i)];
    // The read list keeps these addresses, and yyvget writes through them for every observation,
    // so row must not be resized from here on.
    yvgetd(rl, i + 1, row.data() + offsets[static_cast<std::size_t>(i)],
           a.type == kVariableNumeric ? 8 : a.length, kGetRaw);
  }
  yvgete(rl);
  // Each numeric variable's format: the one asked for, else its own, else none (exact digits).
  std::vector<std::optional<NumericFormat>> formats(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const VariableAttributes& a = vars[static_cast<std::size_t>(i)];
    if (a.type != kVariableNumeric) continue;
    if (!options.number_format.empty()) {
      formats[static_cast<std::size_t>(i)] = asked;
      continue;
    }
    std::string own = voq::host::storage::field_text({a.format, 8});
    if (own.empty()) continue;
    // Puts the format back together as text, leaving out a width or decimals of 0: F with 8 and 2
    // gives "F8.2", COMMA with 10 and 0 gives "COMMA10.".
    own += (a.format_width ? std::to_string(a.format_width) : "") + "." +
           (a.format_decimals ? std::to_string(a.format_decimals) : "");
    NumericFormat f;
    // A format that does not compile leaves the entry empty, and put_number writes the value's
    // exact digits.
    if (host_format_compile(own, &f)) formats[static_cast<std::size_t>(i)] = f;
  }

  std::filesystem::path target(csv_path);
  std::string tmp = (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
                    ("." + target.filename().string() + ".XXXXXX");
  // mkostemp replaces the X's in tmp itself, so tmp holds the real name for the later rename or
  // unlink.
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    // The file is written beside its target and renamed over it: the cause is the directory's.
    const std::string why = std::error_code(errno, std::generic_category()).message();
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    std::error_code ec;
    ypmlog(voq::msg132::kFileUnwritable, csv_path,
           std::filesystem::is_directory(dir, ec)
               ? "no new file can be made in its directory " + dir.string() + " (" + why + ")"
               : "its directory " + dir.string() + " does not exist");
    yoclose(ds, 0);
    return kHostDataSetIoError;
  }
  // mkostemp creates the file readable by its owner alone.
  fchmod(fd, 0644);
  std::FILE* out = fdopen(fd, "w");
  std::string line;
  for (int i = 0; i < n; ++i) {
    if (i) line += delimiter;
    const VariableAttributes& a = vars[static_cast<std::size_t>(i)];
    const std::string label = options.labels ? voq::host::storage::field_text({a.label, 40}) : std::string();
    if (label.empty())
      line += voq::host::storage::field_text({a.name, 8});
    else
      host_csv_put_text(&line, label, delimiter);
  }
  line += '\n';
  bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
  int err = ok ? 0 : errno;  // the first failure's cause, before the cleanup calls change errno
  int64_t count = 0;
  long st = kHostDataSetEnd;
  while (ok && (st = host_dataset_next(ds)) == 0) {
    yyvget(rl, 0);
    line.clear();
    for (int i = 0; i < n; ++i) {
      if (i) line += delimiter;
      const VariableAttributes& a = vars[static_cast<std::size_t>(i)];
      const char* at = row.data() + offsets[static_cast<std::size_t>(i)];
      if (a.type == kVariableNumeric) {
        double v;
        std::memcpy(&v, at, sizeof v);
        // Nothing is written for a missing value; the delimiter is already there, and an import
        // reads the empty field as missing again.
        if (host_is_missing(v)) continue;
        if (const auto& f = formats[static_cast<std::size_t>(i)]) {
          const std::string text = host_format_apply(v, *f);
          const std::size_t b = text.find_first_not_of(' ');
          // A formatted number can hold the delimiter: 1,234 is written in quotes when the
          // delimiter is a comma.
          host_csv_put_text(&line,
                            b == std::string::npos ? std::string_view() : std::string_view(text).substr(b),
                            delimiter);
        } else {
          put_number(&line, v);
        }
      } else {
        host_csv_put_text(&line, std::string_view(at, static_cast<std::size_t>(vzstrip(at, a.length))),
                          delimiter);
      }
    }
    line += '\n';
    ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    if (!ok) err = errno;
    if (++count % kCsvProgressEvery == 0 && options.progress) options.progress(count);
  }
  // A read failure is reported as such. Setting status keeps the cleanup below from reporting the
  // file as unwritable as well.
  if (ok && st != kHostDataSetEnd) {
    yofprc(ds, st, 1, 0);
    ok = false;
    status = st;
  }
  // The order is stdio's buffer to the kernel, the kernel to the disk, then the rename below.
  // Renaming first could leave an incomplete file under the final name after a crash.
  if (std::fflush(out) != 0 || !ok || fsync(fileno(out)) != 0) {
    if (err == 0) err = errno;
    ok = false;
  }
  std::fclose(out);
  yoclose(ds, 0);
  if (ok && std::rename(tmp.c_str(), csv_path.c_str()) != 0) {
    err = errno;
    ok = false;
  }
  if (!ok) {
    unlink(tmp.c_str());
    if (status == 0) {
      ypmlog(voq::msg132::kFileUnwritable, csv_path,
             std::error_code(err != 0 ? err : EIO, std::generic_category()).message());
      status = kHostDataSetIoError;
    }
    return status;
  }
  if (rows) *rows = count;
  return 0;
}

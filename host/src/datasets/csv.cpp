// CSV import of data sets: the header, the import on one thread of input read once, and the one writer
// of the rows (the fields: csv_fields.cpp; the passes in chunks on the worker threads: csv_chunks.cpp).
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

#include "csv_import.h"
#include "csv_reader.h"
#include "dataset_internal.h"
#include "storage_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"
#include "voqhost/parallel.h"
#include "voqhost/strings.h"

namespace voq::host::csv_import {

namespace {

constexpr std::size_t kDefaultNumberWidth = 12;  // what a number without a format is shown in
constexpr std::size_t kMaxBestWidth = 32;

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
  if (!bounds.lines.empty()) return recheck_chunks(csv_path, delimiter, bounds, columns, forms, recheck);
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
      if (!c.kept_why.empty() || blank(f) || !read_number(f, &v) || !forms[recheck[k]].may_have_twin(v))
        continue;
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

}  // namespace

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

long add_rows(RowWrite* w, const char* rows, std::size_t count) {
  const long status = voq::host::datasets::add_laid_out_rows(w->ds, w->pl, rows, count,
                                                             static_cast<std::size_t>(w->row_length));
  if (status != 0) return status;
  const int64_t before = w->count;
  w->count += static_cast<int64_t>(count);
  if (w->options.progress)
    for (int64_t at = (before / kCsvProgressEvery + 1) * kCsvProgressEvery; at <= w->count;
         at += kCsvProgressEvery)
      w->options.progress(at);
  return 0;
}

namespace {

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

}  // namespace voq::host::csv_import

using namespace voq::host::csv_import;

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

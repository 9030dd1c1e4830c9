// What the parts of the CSV import share: csv_fields.cpp types and checks the fields, csv_chunks.cpp
// runs the passes over a regular file in chunks on the worker threads, and csv.cpp holds the import
// on one thread and the one writer of the rows. Not installed.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voqhost/csv.h"
#include "voqhost/dataset.h"

namespace voq::host::csv_import {

// The fields (csv_fields.cpp).

// Whether s (blanks around it allowed) is a finite number, read into *v.
bool read_number(const std::string& s, double* v);
// An empty field, or "." (the missing value as the host writes it), is missing in a numeric column.
bool blank(const std::string& s);
// s without the blanks and tabs around it.
std::string trim_blanks(const std::string& s);
// Empty when text is UTF-8; else what is wrong with it, in words, and what to do.
std::string not_utf8(std::string_view text);
// The encoding a file's first bytes show when it is UTF-16 or UTF-32; empty for any other.
std::string wide_encoding(std::string_view head);
// Why a header field is no variable name, in words; empty when it is one.
std::string name_fault(const std::string& name);
// A delimiter as a message names it.
std::string shown(char delimiter);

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
  // Whether the number v may be one of two texts of a number in such a column. When a negative zero
  // is all that may fold two texts into one, a number of 1 or more (or -1 or less) has but one text:
  // its whole part is written, and its sign, its digits and its decimals are those of every text of
  // it (no leading zeros, no exponent, no more digits than its shortest text, the decimals all alike
  // or none ending in zero). Below 1 a text may leave out the zero before the point (.5 and 0.5).
  bool may_have_twin(double v) const { return exponent || rounded || (trailing && vary) || std::fabs(v) < 1; }
};

// One field of the first pass: what it tells of its column c and the forms of its numbers f. 0, or
// the failure after its message.
long survey_field(const std::string& csv_path, const std::string& field, int64_t line, CsvColumn* c,
                  ColumnForms* f);

// A fault of a line that a chunk's worker found: kept for the thread that takes the chunks in order,
// which says it only when no earlier line had one. `line` counts from the chunk's first line.
struct LineFault {
  int64_t line = 0;
  std::string what;
};
// While set, a fault of a line is kept there (fail_line) instead of said.
extern thread_local LineFault* t_deferred_fault;

// Says the fault `what` of line `line` of the file at path, or keeps it in t_deferred_fault when set;
// returns the failure.
long fail_line(const std::string& path, int64_t line, const std::string& what);

// The passes over a regular file in chunks on the worker threads (csv_chunks.cpp).

// Where the chunks of a file truly begin, found by the first pass for the second: offsets (one more
// than the chunks: the last is the end) and each chunk's first line.
struct ChunkBounds {
  std::vector<int64_t> offsets;
  std::vector<int64_t> lines;
};

// The numbers of the columns read again, each by the first text it was written in and its line.
using WrittenNumbers = std::vector<std::unordered_map<double, std::pair<std::string, int64_t>>>;

// The first pass: the records from `header_end` (whose line is `first_line`) surveyed chunk by
// chunk; where each chunk truly begins goes to *bounds. 0, or the failure after its message.
long survey_chunks(const std::string& csv_path, char delimiter, int64_t header_end, int64_t first_line,
                   std::vector<CsvColumn>* columns, std::vector<ColumnForms>* forms, ChunkBounds* bounds);
// The read again of the columns `recheck` (of the forms `forms`) for one number written two ways. 0, or
// kHostInterrupted after its message.
long recheck_chunks(const std::string& csv_path, char delimiter, const ChunkBounds& bounds,
                    std::vector<CsvColumn>* columns, const std::vector<ColumnForms>& forms,
                    const std::vector<std::size_t>& recheck);

// The rows and their writer (csv.cpp).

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
void lay_out_row(const RowWrite& w, const std::vector<std::string>& fields, char* row);
// Adds one laid out row to the data set. 0, or the failure.
long add_row(RowWrite* w, const char* row);
// Adds `count` laid out rows, row_length bytes apart, to the data set, bound straight from them. 0, or
// the failure.
long add_rows(RowWrite* w, const char* rows, std::size_t count);
// The second pass: the chunks read and laid out on the worker threads, their rows added in the
// file's order on this one (csv_chunks.cpp). 0, or the failure after its message.
long write_rows_in_chunks(RowWrite* w, const ChunkBounds& bounds);

}  // namespace voq::host::csv_import

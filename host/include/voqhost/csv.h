// CSV import and export of data sets.
//
// Import: a byte-order mark at the start of the file is skipped. The first line names the
// variables: blanks around a name are dropped, and each name must be a variable name (a letter or
// _, then letters, digits or _, at most 8 characters; upper-cased). A column whose non-empty fields
// all read as finite numbers becomes a numeric variable (an empty field is missing); any other
// column is a character variable as long as its longest field (at least 1). A column of numbers
// whose written values a double would change or fold into one (leading zeros as in 0010, a leading
// +, more digits than a double holds, or one number written two ways as 2025.10 and 2025.1) is read
// as text, each value as written, with message 132/455; so are the columns named in text_columns.
// A number written with at most 17 significant digits that the double read back writes the same
// (0.10000000000000001, 123456789000000000000) is a number; a number column stores -0 as 0. The
// columns named in number_columns are numbers whatever their forms (a field that is no number fails
// the import). The file must be UTF-8: UTF-16 and UTF-32 are refused at its first bytes, a text that is
// not UTF-8 (Latin-1, Windows-1252) at its line, naming the encoding and how to convert it.
// A numeric column of whole numbers (codes) that need more than 12 characters to be shown whole gets
// the format BESTw. of the width that shows each (at most 32). A field is at most kCsvMaxField bytes and a
// line at most kCsvMaxRecord bytes of at most kCsvMaxFields fields. Input that is no regular file (a pipe, a
// FIFO) is copied to the WORK library as it is read, and a signal is obeyed while it waits for it. Fields
// follow the usual CSV rules: separated by the delimiter (a comma unless told otherwise), optionally quoted
// with
// '"', a doubled quote inside quotes stands for one, quoted fields may hold delimiters and line breaks. The
// file is read twice (types, then rows); the data set is written as one output version and appears only when
// the import succeeded. Export: a header line of variable names (or of their labels, a variable without one
// by its name), then one line per observation: numbers through the format asked for, else the variable's own
// format, else in the shortest text that reads back to the same double; missing numbers as empty fields,
// texts without trailing blanks, quoted when they hold the delimiter, a quote, a line break or leading
// blanks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Called every `kCsvProgressEvery` rows with the rows done so far.
using CsvProgress = std::function<void(int64_t rows)>;
inline constexpr int64_t kCsvProgressEvery = 250000;
// The longest field, the longest line (record) and the most fields of a line that an import reads.
inline constexpr std::size_t kCsvMaxField = 32767;
inline constexpr std::size_t kCsvMaxRecord = 16 << 20;
inline constexpr std::size_t kCsvMaxFields = 32767;

// What an import found in each column.
struct CsvColumn {
  std::string name;           // the variable's name
  bool numeric = true;        // a numeric variable, else a character one
  std::size_t length = 1;     // longest field
  int64_t numbers = 0;        // non-empty fields that read as numbers
  int64_t texts = 0;          // non-empty fields that do not
  int64_t comma_numbers = 0;  // of those, digits with a comma in them (1,5 or 1.234,50 or 1,234.50)
  std::string first_comma_number;
  int64_t first_comma_line = 0;
  std::string first_text;       // the first field that does not read as a number
  int64_t first_text_line = 0;  // and its line
  int64_t long_line = 0;        // the first line with a field longer than a character variable holds
  bool asked_text = false;      // named in CsvImportOptions::text_columns
  bool asked_numbers = false;   // named in CsvImportOptions::number_columns
  // A column of numbers read as text to keep each value as written (leading zeros, a leading +,
  // more digits than a double holds, or two texts of one number): the first such value, its line
  // and why, in words.
  std::string kept_text;
  int64_t kept_line = 0;
  std::string kept_why;
  std::size_t best_width = 1;  // the longest shortest text of its numbers: the width a format needs
  // A column that looks numeric (most of its values are numbers) but became text because of a few.
  bool looks_numeric() const { return !numeric && texts > 0 && numbers >= texts; }
  // A column of amounts written with a decimal comma or a thousands separator: most of its texts.
  bool comma_amounts() const { return !numeric && comma_numbers > 0 && 2 * comma_numbers >= texts; }
};

struct CsvImportOptions {
  char delimiter = ',';
  CsvProgress progress;
  std::vector<CsvColumn>* columns = nullptr;  // filled with what each column became
  std::vector<std::string> text_columns;      // columns read as text whatever they hold (any case)
  // Columns read as numbers: each field must be one (else the import fails naming it), and none is
  // kept as written (0010 is 10, -0 is 0).
  std::vector<std::string> number_columns;
};

struct CsvExportOptions {
  char delimiter = ',';
  std::string number_format;  // e.g. "COMMA15.2" for every numeric variable; empty: their own
  CsvProgress progress;
  bool labels = false;  // the header line holds the variables' labels
};

// Imports a CSV file into data set `name` ("LIB.MEMBER" or "MEMBER" in WORK). Returns 0 and the
// row count in *rows, or a non-zero host code after one message naming the line at fault. A
// column that looks numeric but became text is reported with message 132/453 (the first field
// that made it text), and the import goes on.
long host_import_csv(const std::string& csv_path, std::string_view name, int64_t* rows,
                     const CsvImportOptions& options);
inline long host_import_csv(const std::string& csv_path, std::string_view name, int64_t* rows,
                            const CsvProgress& progress = {}) {
  return host_import_csv(csv_path, name, rows, CsvImportOptions{',', progress, nullptr, {}, {}});
}

// Exports data set `name` (options such as "(where=(...))" allowed) to a CSV file, written as a new
// file renamed into place. Returns 0 and the row count, or a host code after one message.
long host_export_csv(std::string_view name, const std::string& csv_path, int64_t* rows,
                     const CsvExportOptions& options);
inline long host_export_csv(std::string_view name, const std::string& csv_path, int64_t* rows,
                            const CsvProgress& progress = {}) {
  return host_export_csv(name, csv_path, rows, CsvExportOptions{',', {}, progress});
}

// Appends text to *out as one CSV field: quoted (quotes doubled) when it holds the delimiter, a
// quote or a line break, or begins with a blank.
void host_csv_put_text(std::string* out, std::string_view text, char delimiter);

// The bytes of input a worker thread of the import reads as one chunk (0: the default, 1 MiB); returns
// the previous setting. A regular file's rows are read in chunks on the worker threads and stored in
// their order; tests make them small to read small files in many chunks.
std::size_t host_csv_set_chunk_bytes(std::size_t bytes);

// Reads a delimiter as a user writes it: one character, or "tab"; quotes around it are dropped.
// False when the text names no single delimiter (a quote, a line break or nothing).
bool host_csv_delimiter(std::string_view text, char* delimiter);

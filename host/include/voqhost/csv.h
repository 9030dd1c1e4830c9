// CSV import and export of data sets.
//
// Import: the first line names the variables (each must follow the host name rule; names are upper-
// cased). A column whose non-empty fields all read as finite numbers becomes a numeric variable
// (an empty field is missing); any other column is a character variable as long as its longest
// field (at least 1). Fields follow the usual CSV rules: separated by commas, optionally quoted
// with '"', a doubled quote inside quotes stands for one, quoted fields may hold commas and line
// breaks. The file is read twice (types, then rows); the data set is written as one output version
// and appears only when the import succeeded.
// Export: a header line of variable names, then one line per observation: numbers in the shortest
// text that reads back to the same double, missing numbers as empty fields, texts without trailing
// blanks, quoted when they hold a comma, a quote, a line break or leading blanks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Called every `kCsvProgressEvery` rows with the rows done so far.
using CsvProgress = std::function<void(int64_t rows)>;
inline constexpr int64_t kCsvProgressEvery = 250000;

// Imports a CSV file into data set `name` ("LIB.MEMBER" or "MEMBER" in WORK). Returns 0 and the
// row count in *rows, or a non-zero host code after one message naming the line at fault.
long host_import_csv(const std::string& csv_path, std::string_view name, int64_t* rows,
                     const CsvProgress& progress = {});

// Exports data set `name` (options such as "(where=(...))" allowed) to a CSV file, written as a new
// file renamed into place. Returns 0 and the row count, or a host code after one message.
long host_export_csv(std::string_view name, const std::string& csv_path, int64_t* rows,
                     const CsvProgress& progress = {});

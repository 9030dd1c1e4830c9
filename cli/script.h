// The command-line host's script language: one command per line.
//
//   # a comment                           blank lines and comments are skipped
//   library NAME PATH                     defines a libref (the directory is made when missing)
//   import FILE.csv LIB.MEMBER            reads a CSV file into a data set
//   export LIB.MEMBER[(options)] FILE.csv writes a data set (options: where=(...)) as CSV
//   print LIB.MEMBER[(options)]           writes a data set as CSV to standard output
//   describe LIB.MEMBER                   lists type, label and variables
//   count LIB.MEMBER[(options)]           prints the number of observations selected
//   index LIB.MEMBER NAME VAR...          defines an index key
//   load MODULE                           loads a module
//   set NAME VALUE                        sets a macro symbol
//   echo TEXT...                          prints its words
// Words are separated by blanks; 'quoted' or "quoted" words may hold blanks (a doubled quote stands
// for itself); a word with parentheses runs to the closing one, so LIB.X(where=(a = 'b c')) is one
// word. The first failing command stops the script with a message naming its line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

struct ScriptOptions {
  bool progress = false;  // report the rows of long imports and exports on standard error
};

// Splits a line into words as described above. false and *error on an unclosed quote or parenthesis.
bool split_script_line(const std::string& line, std::vector<std::string>* words, std::string* error);

// Runs a script read from `in`, writing results to `out` and failures to `err`. Returns 0 when
// every command succeeded, else 1 (after the first failure).
int run_script(std::istream& in, std::ostream& out, std::ostream& err, const ScriptOptions& options);

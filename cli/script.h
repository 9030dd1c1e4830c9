// The command-line host's script language: one command per line.
//
//   # a comment                           blank lines and comments are skipped
//   library NAME PATH [create]            defines a library name over an existing directory (create: make it)
//   import FILE.csv LIB.MEMBER [delimiter=C] [text=COLUMN,...]
//                                         reads a CSV file into a data set, reporting column types
//                                         (text=: columns read as text whatever they hold)
//   export LIB.MEMBER[(options)] FILE.csv [format=F] [delimiter=C]
//                                         writes a data set (options: where=(...)) as CSV
//   print LIB.MEMBER[(options)]           writes a data set as CSV to standard output
//   describe LIB.MEMBER                   lists type, label and variables (of an FDB: its dimensions)
//   count LIB.MEMBER[(options)]           prints the number of observations selected
//   index LIB.MEMBER NAME VAR...          defines an index key
//   load MODULE                           loads a module (its bind routine registers its classes)
//   set NAME VALUE                        sets a macro symbol
//   echo TEXT...                          prints its words
//   cells LIB.FDB[(options)] LIB.MEMBER [format=F] [labels] [unordered]
//                                         writes an FDB's cells as a data set (VALUE and one member
//                                         ID variable per dimension, with labels its label beside it),
//                                         in member order unless unordered
//
// Words KEY=VALUE after a command's own words are its options.
//
// Objects, methods and lists (object_commands.cpp). NAME names an object or a list for the rest of
// the run (letters, digits and _, ignoring case; one namespace for both):
//   class CLASS MODULE                    catalog line: the module MODULE defines the class CLASS
//   new NAME CLASS [OWNER]                loads the class and makes an object of it (_INIT_ runs)
//   send NAME METHOD [ARG...]             sends a method; prints "result CODE" and every argument
//                                         the method changed ("  N = VALUE", N counting from 1)
//   delete NAME                           ends an object (_TERM_ runs) or deletes a list with its sublists
//   list NAME                             makes an empty list
//   item LIST ITEM VALUE                  sets the item named ITEM (replaces one of that name)
//   add LIST VALUE...                     appends unnamed items
//   show NAME                             prints a list or an object's items, sublists nested
//   expect-message CATALOG NUMBER         fails unless the command before logged that message
//   expect-result CODE                    fails unless the last send gave that result
//   try COMMAND...                        runs COMMAND; its failure is reported and the script goes on
// Values: a number (3, -1.5, 2e6), . (missing), a 'text' or "text" (in/out: a method may replace
// it), @NAME (the id of a named list or object; a sublist in item and add). In send, >NAME is a
// numeric result slot whose value, the id of a list or object the method made, is named NAME.
// A send fails when the method returns a negative code, cannot be called, or reports an error to
// the object's _HANDLE_ERROR_; a positive code is shown and the script goes on (unless an error was
// logged during it).
//
// Words are separated by blanks; 'quoted' or "quoted" words may hold blanks (a doubled quote stands
// for itself); a word with parentheses runs to the closing one, so LIB.X(where=(a = 'b c')) is one
// word. A command fails too when a message of severity error is logged while it runs (its result
// aside). The first failing command stops the script with a message naming its line. Objects still
// named when the run ends are ended, newest first.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

struct ScriptOptions {
  bool progress = false;  // report the rows of long imports and exports on standard error
  bool quiet = false;     // send shows no bare "result 0"
};

// Splits a line into words as described above. false and *error on an unclosed quote or parenthesis.
// With quoted given, (*quoted)[i] tells whether word i was a quoted word.
bool split_script_line(const std::string& line, std::vector<std::string>* words, std::string* error,
                       std::vector<bool>* quoted = nullptr);

// Runs scripts that share their named objects and lists (the -e commands, then the script file).
// While it lives, the host's messages go to `err` (and are kept for expect-message).
class ScriptRunner {
 public:
  ScriptRunner(std::ostream& out, std::ostream& err, const ScriptOptions& options);
  ~ScriptRunner();  // ends the objects still named, as finish() does
  ScriptRunner(const ScriptRunner&) = delete;
  ScriptRunner& operator=(const ScriptRunner&) = delete;

  // Runs the commands read from `in`. 0 when every command succeeded, else 1 (after the first failure,
  // memory that ran out between the commands included, said as a command's is).
  int run(std::istream& in);
  // Ends the objects still named, newest first. 0, or 1 when one of them refused to end or memory ran
  // out as it ended (said).
  int finish();

  struct State;

 private:
  int run_lines(std::istream& in);
  std::unique_ptr<State> state_;
};

// Every command with its usage and what it does, one per line, from the dispatcher's own table.
std::string command_help();

// Runs a script read from `in` with a runner of its own, then ends its objects. 0 when every
// command succeeded, else 1.
int run_script(std::istream& in, std::ostream& out, std::ostream& err, const ScriptOptions& options);

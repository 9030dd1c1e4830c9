// voqhost: the command-line host. Defines libraries, then runs a script (a file, -e commands, or
// standard input). Exit status 0 when every command succeeded, 1 on the first failure, 2 on a bad
// command line.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "script.h"
#include "voqhost/catalog.h"
#include "voqhost/symbols.h"

namespace {

const char* kHelp = R"HELP(usage: voqhost [options] [NAME=PATH ...] [SCRIPT | -]

Runs a script of voqhost commands, one per line, from the file SCRIPT, from the -e options,
or from standard input (no SCRIPT, or "-").

Options:
  NAME=PATH        define the library NAME as the directory PATH (also VOQLIB_NAME=PATH in the
                   environment); WORK is a temporary library removed at exit
  -e COMMAND       run COMMAND (may be repeated; runs before SCRIPT)
  --set NAME=VALUE set a macro symbol
  --progress       report the rows of long imports and exports on standard error
  --help           show this text

Commands:
  library NAME PATH                     define a library
  import FILE.csv LIB.MEMBER            read a CSV file (header line of names) into a data set
  export LIB.MEMBER[(options)] FILE.csv write a data set as CSV (missing numbers as empty fields)
  print LIB.MEMBER[(options)]           write a data set as CSV to standard output
  describe LIB.MEMBER                   show type, label and variables
  count LIB.MEMBER[(options)]           count the observations selected
  index LIB.MEMBER NAME VAR...          define an index key
  load MODULE                           load a module
  set NAME VALUE                        set a macro symbol
  echo TEXT...                          print the words
  # ...                                 a comment

Data set options: (where=(EXPR) type=NAME label='TEXT'). EXPR compares variables with numbers,
'texts' (trailing blanks do not count) and . (missing) using = ^= < <= > >= (or eq ne lt le gt ge),
in (...), and, or, not, + - * /, and put(VAR, FORMAT).
Example:
  voqhost SALES=./data -e "import sales.csv SALES.Q1" -e "count SALES.Q1(where=(region = 'North'))"
)HELP";

bool is_library_definition(const std::string& arg, std::string* name, std::string* path) {
  std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0 || arg[0] == '-') return false;
  *name = arg.substr(0, eq);
  *path = arg.substr(eq + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ScriptOptions options;
  std::string script_path;
  bool have_script = false;
  std::string inline_commands;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string name, path;
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--progress") {
      options.progress = true;
    } else if (a == "-e" && i + 1 < argc) {
      inline_commands += std::string(argv[++i]) + "\n";
    } else if ((a == "--set" || a == "-set") && i + 1 < argc) {
      std::string s = argv[++i];
      std::size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::cerr << "voqhost: --set needs NAME=VALUE\n";
        return 2;
      }
      host_set_symbol(s.substr(0, eq), s.substr(eq + 1));
    } else if (is_library_definition(a, &name, &path)) {
      if (host_define_library(name, path) != 0) {
        std::cerr << "voqhost: the library " << name << " cannot be defined\n";
        return 2;
      }
    } else if (a == "-" || a[0] != '-') {
      if (have_script) {
        std::cerr << "voqhost: only one script may be given (see voqhost --help)\n";
        return 2;
      }
      script_path = a;
      have_script = true;
    } else {
      std::cerr << "voqhost: unknown option " << a << " (see voqhost --help)\n";
      return 2;
    }
  }
  if (!inline_commands.empty()) {
    std::istringstream in(inline_commands);
    if (int rc = run_script(in, std::cout, std::cerr, options); rc != 0) return rc;
    if (!have_script) return 0;
  }
  if (!have_script || script_path == "-") return run_script(std::cin, std::cout, std::cerr, options);
  std::ifstream in(script_path);
  if (!in) {
    std::cerr << "voqhost: the script " << script_path << " cannot be read: " << std::strerror(errno) << "\n";
    return 2;
  }
  return run_script(in, std::cout, std::cerr, options);
}

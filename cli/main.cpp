// voqhost: the command-line host. Defines libraries, then runs a script (a file, -e commands, or
// standard input): data sets, modules, objects, methods and lists. Exit status 0 when every command
// succeeded, 1 on the first failure (or an object that refused to end), 2 on a bad command line,
// 128 + the signal's number after an interrupt (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "script.h"
#include "voqhost/catalog.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/symbols.h"

namespace {

const char* kHelp = R"HELP(usage: voqhost [options] [NAME=PATH ...] [SCRIPT | -]

Runs a script of voqhost commands, one per line, from the file SCRIPT, from the -e options,
or from standard input (no SCRIPT, or "-"). The -e commands run first; the objects and lists
they name are known to the script.

Options:
  NAME=PATH        define the library NAME as the existing directory PATH (also VOQLIB_NAME=PATH
                   in the environment); WORK is a temporary library removed at exit
  -e COMMAND       run COMMAND (may be repeated; runs before SCRIPT)
  --set NAME=VALUE set a macro symbol (also VOQSYM_NAME=VALUE in the environment)
  --progress       report the rows of long imports, exports and summaries on standard error
  --quiet          do not show "result 0" for a send that changed none of its arguments
  --version        show the version and where modules and messages are found
  --help           show this text

Environment: VOQHOST_MODULE_PATH (directories searched for modules first), VOQHOST_MESSAGES
(the message catalogs), VOQLIB_NAME, VOQSYM_NAME, TMPDIR.

Commands (one per line; # starts a comment; 'quoted' or "quoted" words may hold blanks; NAME of
an object or a list: letters, digits and _, one namespace for both):
)HELP";

const char* kHelpValues = R"HELP(
Classes (new NAME CLASS makes an object of one; docs/ has a page per class):
  ZUZIDUD.QJCLASS.SUMDATA  the Summary Data Object: sums a data set into an FDB (_SUMMARY_)
  VOQ.CLASS.CONSOBJ        the Consolidation Object: places an FDB's members in hierarchies and
                           builds the consolidated FDB with every total (_BUILD_FDB_)
  VOQ.CLASS.CONSMODEL      the Consolidation Model: shows an FDB as a table with computed members,
                           formats and attributes; saves it and writes it to a data set
  VOQ.CLASS.COMPUTE        the compute class: compiles the formulas of a model's computed members
  ZUZIDUD.QUP.ZELL_M       the ZELL Model: summarises a data set into statistics by classes and
                           shows them as tables, with drill-downs and computed values

Values: a number (3, -1.5, 2e6); . for missing; a 'text' (at most 255 characters in send; a
method may replace it with its text result); @NAME for the id of a named list or object (a
sublist in item and add). In send only, >NAME is a number slot for a result: the id of the list
or object the method makes there is named NAME. Give a . or a '' where a method sets a result;
>$NAME in place of the . (>$NAME'' in place of the '') keeps the number (the text) it sets there,
and a later value $NAME gives it back.
A send fails, and stops the script, when the method returns a negative code, cannot be called
(0x80000711 no such method, 0x80000715 wrong argument type ...), or reports an error to the
object's _HANDLE_ERROR_; a positive code is shown and the script goes on. Messages the host and the
methods log appear on standard error as they come; any command during which an error is logged
fails (write try before it to go on). Objects still named at the end are ended, newest first.

CSV: a byte-order mark is skipped; delimiter=; or delimiter=tab for other separators; variable
names have at most 8 letters, digits or _. Formats: w.d, COMMAw.d, DOLLARw.d, PERCENTw.d, BESTw.,
DATEw. ... (15.2, COMMA15.2).

Data set options: (where=(EXPR) type=NAME label='TEXT'). EXPR compares variables with numbers,
'texts' (trailing blanks do not count) and . (missing) using = ^= < <= > >= (or eq ne lt le gt ge),
in (...), and, or, not, + - * /, and put(VAR, FORMAT).

Examples:
  voqhost SALES=./data -e "import sales.csv SALES.Q1" -e "count SALES.Q1(where=(region = 'North'))"

  # a script: sum the amounts of a data set per region and product
  library DATA ./data create
  import sales.csv DATA.SALES
  new SUM ZUZIDUD.QJCLASS.SUMDATA
  list CLASSES
  add CLASSES 'REGION' 'PRODUCT'
  send SUM _SUMMARY_ 'DATA.SALES' 'DATA.SALESFDB' @CLASSES 'AMOUNT'
  cells DATA.SALESFDB DATA.TOTALS format=15.2
  print DATA.TOTALS
)HELP";

void print_version() {
  std::cout << "voqhost " << VOQ_VERSION << "\n";
  std::string dirs;
  for (const std::string& d : host_module_dirs()) dirs += (dirs.empty() ? "" : ":") + d;
  std::cout << "modules from: " << dirs << " (VOQHOST_MODULE_PATH adds directories before it)\n";
  std::cout << "messages from: " << host_message_dir() << " (VOQHOST_MESSAGES replaces it)\n";
}

// NAME=PATH defines a library when NAME can be a library name (a letter or _, then letters, digits or _,
// at most 8); any other argument with "=" (a path such as ./run=1.voq) is a script.
bool is_library_definition(const std::string& arg, std::string* name, std::string* path) {
  std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0 || eq > 8 || arg[0] == '-') return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const unsigned char c = static_cast<unsigned char>(arg[i]);
    if (!(std::isalpha(c) || c == '_' || (i > 0 && std::isdigit(c)))) return false;
  }
  *name = arg.substr(0, eq);
  *path = arg.substr(eq + 1);
  return true;
}

// Descriptors 0 to 2 stay reserved whatever the caller left closed: a closed one would be the number
// the next file opened gets (a lock file, an entry's new version), and print or a message would then
// write into that file. Each closed one is opened on /dev/null for the direction it is not used in
// (standard input for writing, the outputs for reading), so that using it fails as a closed
// descriptor does. false when /dev/null cannot be opened.
bool reserve_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int made = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (made < 0) return false;
    if (made != fd && (dup2(made, fd) != fd || close(made) != 0)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!reserve_standard_descriptors()) return 2;
  // Under a file-size limit a write past it fails with EFBIG, which the writers report as a full disk
  // (naming the entry, the old version kept), instead of the signal killing the process mid-job.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGINT, SIGTERM and SIGHUP stop the running job at its next check; its uncommitted output is
  // discarded, and the process ends with 128 + the signal's number (130 for SIGINT, 143 for SIGTERM).
  host_catch_interrupts();
  ScriptOptions options;
  std::string script_path;
  bool have_script = false;
  std::string inline_commands;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    std::string name, path;
    if (a == "--help" || a == "-h") {
      std::cout << kHelp << command_help() << kHelpValues;
      return 0;
    } else if (a == "--version") {
      print_version();
      return 0;
    } else if (a == "--progress") {
      options.progress = true;
    } else if (a == "--quiet") {
      options.quiet = true;
    } else if (a == "-e") {
      if (i + 1 >= argc) {
        std::cerr << "voqhost: -e needs a command after it, as in: voqhost -e \"echo hello\"\n";
        return 2;
      }
      inline_commands += std::string(argv[++i]) + "\n";
    } else if (a == "--set" || a == "-set") {
      if (i + 1 >= argc) {
        std::cerr << "voqhost: " << a << " needs NAME=VALUE after it\n";
        return 2;
      }
      std::string s = argv[++i];
      std::size_t eq = s.find('=');
      if (eq == std::string::npos || eq == 0) {
        std::cerr << "voqhost: --set needs NAME=VALUE\n";
        return 2;
      }
      host_set_symbol(s.substr(0, eq), s.substr(eq + 1));
    } else if (is_library_definition(a, &name, &path)) {
      if (host_define_library(name, path, LibraryDirectory::kMustExist) != 0) return 2;  // the host said why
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
  // The -e commands and the script share one runner, so names made by one are known to the other.
  std::ifstream file;
  if (have_script && script_path != "-") {
    file.open(script_path);
    if (!file) {
      std::cerr << "voqhost: the script " << script_path << " cannot be read: " << std::strerror(errno)
                << "\n";
      return 2;
    }
  }
  ScriptRunner runner(std::cout, std::cerr, options);
  int rc = 0;
  try {
    if (!inline_commands.empty()) {
      std::istringstream in(inline_commands);
      rc = runner.run(in);
    }
    if (rc == 0 && (have_script || inline_commands.empty()))
      rc = runner.run(file.is_open() ? static_cast<std::istream&>(file) : std::cin);
  } catch (const std::bad_alloc& refusal) {  // the stream of the -e commands
    host_log_out_of_memory_safely(refusal, "the working memory of the script", "the script");
    rc = 1;
  }
  int ended = runner.finish();
  if (const int signal = host_interrupt_signal(); signal != 0) return 128 + signal;
  // Whatever is still buffered must reach standard output: a full disk fails the run.
  if (!std::cout.flush() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::cerr << "voqhost: standard output could not be written: " << std::strerror(errno) << "\n";
    return 1;
  }
  return rc != 0 ? rc : ended;
}

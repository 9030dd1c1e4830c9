// The command-line host's script interpreter.
#include "script.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <iostream>
#include <istream>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>

#include "script_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/csv.h"
#include "voqhost/dataset.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/macros.h"
#include "voqhost/message_severity.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqhost/output_stage.h"
#include "voqhost/progress.h"
#include "voqhost/strings.h"
#include "voqhost/symbols.h"

bool split_script_line(const std::string& line, std::vector<std::string>* words, std::string* error,
                       std::vector<bool>* quoted) {
  words->clear();
  if (quoted) quoted->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= line.size() || line[i] == '#') break;
    std::string word;
    if (line[i] == '\'' || line[i] == '"') {  // a quoted word
      char q = line[i++];
      for (;;) {
        if (i >= line.size()) {
          *error = "a quoted word is not closed";
          return false;
        }
        if (line[i] == q) {
          if (i + 1 < line.size() && line[i + 1] == q) {
            word += q;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += line[i++];
      }
      words->push_back(word);
      if (quoted) quoted->push_back(true);
      continue;
    }
    int depth = 0;
    char quote = 0;
    while (i < line.size() && (depth > 0 || quote || !std::isspace(static_cast<unsigned char>(line[i])))) {
      char c = line[i++];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (depth > 0 && (c == '\'' || c == '"')) {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        --depth;
      }
      word += c;
    }
    if (depth != 0 || quote) {
      *error = "a parenthesis or quote is not closed";
      return false;
    }
    words->push_back(word);
    if (quoted) quoted->push_back(false);
  }
  return true;
}

namespace voq::cli {

bool parse_word_options(Context& c, const Words& w, std::size_t first,
                        std::initializer_list<const char*> allowed, WordOptions* options) {
  for (std::size_t i = first; i < w.size(); ++i) {
    const std::size_t eq = w[i].find('=');
    std::string key = w[i].substr(0, eq);
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    bool known = false;
    std::string names;
    for (const char* a : allowed) {
      known |= key == a;
      names += (names.empty() ? "" : ", ") + std::string(a);
    }
    if (!known || c.quoted[i]) {
      c.failure = "'" + w[i] + "' is not an option here (options: " + names + ")";
      return false;
    }
    if (!options->emplace(key, eq == std::string::npos ? std::string() : w[i].substr(eq + 1)).second) {
      c.failure = "the option " + key + " is given twice";
      return false;
    }
  }
  return true;
}

bool check_module_name(Context& c, const std::string& name) {
  if (name.size() <= 8 && znamver(name.data(), static_cast<int>(name.size())) == 0) return true;
  c.failure = "the module name " + name + " does not follow the name rule: " + kName8Rule;
  return false;
}

bool read_delimiter(Context& c, const std::string& value, char* delimiter) {
  if (host_csv_delimiter(value, delimiter)) return true;
  c.failure = "the delimiter '" + value + "' is not one character (write delimiter=; or delimiter=tab)";
  return false;
}

}  // namespace voq::cli

namespace {

using voq::cli::Command;
using voq::cli::Context;
using voq::cli::Words;

CsvProgress progress_for(Context& c, const char* what) {
  if (!c.options.progress) return {};
  return [&c, what](int64_t rows) { c.err << what << " " << rows << " rows\n" << std::flush; };
}

bool cmd_library(Context& c, const Words& w) {
  LibraryDirectory how = LibraryDirectory::kMustExist;
  if (w.size() > 3) {
    if (w[3] != "create") {
      c.failure = "the word after the path may only be create (make the directory when it is missing)";
      return false;
    }
    how = LibraryDirectory::kCreate;
  }
  return host_define_library(w[1], w[2], how) == 0;
}

bool cmd_import(Context& c, const Words& w) {
  voq::cli::WordOptions o;
  if (!voq::cli::parse_word_options(c, w, 3, {"delimiter", "text", "numbers"}, &o)) return false;
  CsvImportOptions options;
  if (o.count("delimiter") && !voq::cli::read_delimiter(c, o["delimiter"], &options.delimiter)) return false;
  // text=CODE,ACCOUNT (or text=(CODE ACCOUNT)): columns read as text whatever they hold; numbers=AMOUNT:
  // columns read as numbers whatever forms they are written in.
  for (const char* option : {"text", "numbers"}) {
    if (!o.count(option)) continue;
    std::string list = o[option];
    if (list.size() >= 2 && list.front() == '(' && list.back() == ')') list = list.substr(1, list.size() - 2);
    for (char& ch : list)
      if (ch == ',') ch = ' ';
    std::vector<std::string>& columns =
        std::string(option) == "text" ? options.text_columns : options.number_columns;
    std::istringstream names(list);
    for (std::string n; names >> n;) columns.push_back(n);
    if (columns.empty()) {
      c.failure = std::string(option) + "= names no column (write " + option + "=CODE or " + option +
                  "=CODE,ACCOUNT)";
      return false;
    }
  }
  options.progress = progress_for(c, "imported");
  std::vector<CsvColumn> columns;
  options.columns = &columns;
  int64_t rows = 0;
  if (host_import_csv(w[1], w[2], &rows, options) != 0) return false;
  c.out << "imported " << rows << " rows into " << w[2] << ":";
  for (std::size_t i = 0; i < columns.size(); ++i)
    c.out << (i ? ", " : " ") << columns[i].name << " "
          << (columns[i].numeric ? "number" : "text(" + std::to_string(columns[i].length) + ")");
  c.out << "\n";
  return true;
}

bool cmd_export(Context& c, const Words& w) {
  voq::cli::WordOptions o;
  if (!voq::cli::parse_word_options(c, w, 3, {"format", "delimiter", "labels"}, &o)) return false;
  CsvExportOptions options;
  options.labels = o.count("labels") != 0;
  if (o.count("delimiter") && !voq::cli::read_delimiter(c, o["delimiter"], &options.delimiter)) return false;
  options.number_format = o["format"];
  options.progress = progress_for(c, "exported");
  int64_t rows = 0;
  if (host_export_csv(w[1], w[2], &rows, options) != 0) return false;
  c.out << "exported " << rows << " rows to " << w[2] << "\n";
  return true;
}

bool cmd_print(Context& c, const Words& w) {
  // Through a temporary file so that the CSV rules stay in one place.
  auto work = host_library_path("WORK");
  if (!work) return false;
  std::string tmp = (*work / "print.csv").string();
  if (host_export_csv(w[1], tmp, nullptr) != 0) return false;
  std::FILE* f = std::fopen(tmp.c_str(), "r");
  char buf[65536];
  std::size_t n;
  while (f && c.out && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    c.out.write(buf, static_cast<std::streamsize>(n));
  const bool read = f != nullptr && std::ferror(f) == 0;
  if (f) std::fclose(f);
  std::remove(tmp.c_str());
  if (!read) c.failure = "its copy in the WORK library could not be read back";
  return read;
}

bool cmd_describe(Context& c, const Words& w) {
  // An FDB of that name is described too (alone when there is no data set of that name).
  // An FDB may carry options (its password: PW= or PWENV=), as for the other commands.
  const std::string name = w[1].substr(0, w[1].find('('));
  const std::size_t dot = name.find('.');
  const std::string library = dot == std::string::npos ? "WORK" : name.substr(0, dot);
  const std::string member = dot == std::string::npos ? name : name.substr(dot + 1);
  const auto rule = [](const std::string& n) {
    return !n.empty() && n.size() <= 8 && znamver(n.data(), static_cast<int>(n.size())) == 0;
  };
  if (rule(library) && rule(member)) {
    if (!host_library_path(library)) return false;  // its message names the library
    const bool fdb = host_entry_exists(library, member, "fdb");
    const bool data_set = host_entry_exists(library, member, "sqlite");
    if (!fdb && !data_set) {
      // Named without its options: they may hold a password.
      c.failure = "there is neither a data set nor an FDB " + name;
      return false;
    }
    // Options belong to the FDB: a data set of the same name is then left out.
    if (fdb && (name != w[1] || !data_set)) return voq::cli::describe_fdb_entry(c, w[1]);
    if (fdb && !voq::cli::describe_fdb_entry(c, w[1])) return false;
  }
  DataSet* ds = host_dataset_open(w[1], kDataSetInput);
  if (!ds) return false;
  char type[8], label[120];
  yoinfo(ds, 13, type, 8);
  yoinfo(ds, 14, label, 120);
  // With options (a where= clause) the observations are those selected, as count gives them.
  int64_t observations = host_dataset_observation_count(ds);
  if (name != w[1]) {
    observations = 0;
    long st;
    while ((st = host_dataset_next(ds)) == 0) ++observations;
    if (yofprc(ds, st, 1, 0) != kHostDataSetEnd) {
      yoclose(ds, 0);
      return false;
    }
  }
  c.out << "data set " << w[1] << ": type " << host_trim(type, 8) << ", label '" << host_trim(label, 120)
        << "', " << observations << " observations\n";
  for (int i = 1; i <= host_dataset_variable_count(ds); ++i) {
    VariableAttributes a;
    yvname(ds, i, &a);
    c.out << i << " " << host_trim(a.name, 8) << " " << (a.type == kVariableNumeric ? "num" : "char") << " "
          << a.length;
    std::string fmt = host_trim(a.format, 8);
    if (!fmt.empty())
      c.out << " format " << fmt << (a.format_width ? std::to_string(a.format_width) : "") << "."
            << (a.format_decimals ? std::to_string(a.format_decimals) : "");
    std::string lab = host_trim(a.label, 40);
    if (!lab.empty()) c.out << " '" << lab << "'";
    c.out << "\n";
  }
  yoclose(ds, 0);
  return true;
}

bool cmd_count(Context& c, const Words& w) {
  DataSet* ds = host_dataset_open(w[1], kDataSetInput);
  if (!ds) return false;
  int64_t n = 0;
  long st;
  while ((st = host_dataset_next(ds)) == 0) ++n;
  st = yofprc(ds, st, 1, 0);
  yoclose(ds, 0);
  if (st != kHostDataSetEnd) return false;
  c.out << n << "\n";
  return true;
}

bool cmd_index(Context& c, const Words& w) {
  DataSet* ds = host_dataset_open(w[1], kDataSetUpdate);
  if (!ds) return false;
  Words vars(w.begin() + 3, w.end());
  if (host_dataset_define_index(ds, w[2], vars) != 0) {
    yoclose(ds, 1);
    c.failure = "the index key was not defined";
    return false;
  }
  return yoclose(ds, 0) == 0;
}

bool cmd_load(Context& c, const Words& w) {
  if (!voq::cli::check_module_name(c, w[1])) return false;
  std::string name8 = host_name8(w[1]);
  for (char& ch : name8) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  long code = viinstl(0, name8.c_str(), 0);
  if (code != 0) {
    c.failure = "the module " + w[1] + " cannot be loaded: " + host_module_failure();
    return false;
  }
  c.out << "loaded " << w[1] << "\n";
  return true;
}

bool cmd_set(Context&, const Words& w) {
  host_set_symbol(w[1], w[2]);
  return true;
}

// macro NAME[(P1, P2, ...)] BODY: defines a macro that RESOLVE and the formula language's %NAME
// references expand.
bool cmd_macro(Context& c, const Words& w) {
  std::string head = w[1];
  std::vector<std::string> parameters;
  std::size_t open = head.find('(');
  std::string name = head.substr(0, open);
  auto valid = [](const std::string& n) { return znamver(n.data(), static_cast<int>(n.size())) == 0; };
  if (open != std::string::npos) {
    if (head.back() != ')') {
      c.failure = "the parameter list of macro " + name + " does not end with ')'";
      return false;
    }
    std::istringstream list(head.substr(open + 1, head.size() - open - 2));
    for (std::string p; std::getline(list, p, ',');) {
      p.erase(0, p.find_first_not_of(' '));
      p.erase(p.find_last_not_of(' ') + 1);
      if (!valid(p)) {
        c.failure = "'" + p + "' is no parameter name (letters, digits and _)";
        return false;
      }
      parameters.push_back(p);
    }
  }
  if (!valid(name)) {
    c.failure = "'" + name + "' is no macro name (letters, digits and _)";
    return false;
  }
  host_define_macro(name, std::move(parameters), w[2]);
  return true;
}

// resolve TEXT: prints the text with its &SYMBOL references and %macro calls expanded.
bool cmd_resolve(Context& c, const Words& w) {
  auto text = host_resolve_text(w[1]);
  if (!text) {
    c.failure = "the expansion of '" + w[1] + "' nests too deep or grows too long";
    return false;
  }
  c.out << *text << "\n";
  return true;
}

bool cmd_echo(Context& c, const Words& w) {
  for (std::size_t i = 1; i < w.size(); ++i) c.out << (i > 1 ? " " : "") << w[i];
  c.out << "\n";
  return true;
}

const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> m = [] {
    std::map<std::string, Command> table = {
        {"library",
         {3, 4, "library NAME PATH [create]", cmd_library,
          "define a library over an existing directory (create: make it)"}},
        {"import",
         {3, 6, "import FILE.csv LIB.MEMBER [delimiter=C] [text=COLUMN,...] [numbers=COLUMN,...]", cmd_import,
          "read a CSV file (a header line of names) into a data set"}},
        {"export",
         {3, 6, "export LIB.MEMBER[(options)] FILE.csv [format=FORMAT] [delimiter=C] [labels]", cmd_export,
          "write a data set as CSV (missing numbers as empty fields; labels: head it with the labels)"}},
        {"print",
         {2, 2, "print LIB.MEMBER[(options)]", cmd_print, "write a data set as CSV to standard output"}},
        {"describe",
         {2, 2, "describe LIB.MEMBER[(options)]", cmd_describe,
          "show a data set's type, label and variables, or an FDB's description and dimensions"}},
        {"count", {2, 2, "count LIB.MEMBER[(options)]", cmd_count, "count the observations selected"}},
        {"index", {4, 64, "index LIB.MEMBER NAME VAR...", cmd_index, "define an index key"}},
        {"load", {2, 2, "load MODULE", cmd_load, "load a module (it registers its classes)"}},
        {"set", {3, 3, "set NAME VALUE", cmd_set, "set a macro symbol (FRUNCON Y: optimised consolidation)"}},
        {"macro",
         {3, 3, "macro NAME[(PARAMETER, ...)] BODY", cmd_macro,
          "define a macro, expanded where %NAME(...) appears"}},
        {"resolve",
         {2, 2, "resolve TEXT", cmd_resolve,
          "print TEXT with its &SYMBOL references and %macro calls expanded"}},
        {"echo", {1, 1000, "echo TEXT...", cmd_echo, "print the words"}},
    };
    voq::cli::add_object_commands(table);
    voq::cli::add_fdb_commands(table);
    voq::cli::add_program_commands(table);
    return table;
  }();
  return m;
}

bool is_expectation(const std::string& name) {
  return name.rfind("expect-", 0) == 0;
}

}  // namespace

std::string command_help() {
  constexpr std::size_t kColumn = 40;
  std::string text;
  const auto line = [&](const std::string& usage, const std::string& what) {
    text += "  " + usage;
    if (usage.size() + 2 < kColumn)
      text += std::string(kColumn - usage.size() - 2, ' ');
    else
      text += "\n" + std::string(kColumn, ' ');
    text += what + "\n";
  };
  for (const auto& [name, command] : commands()) line(command.usage, command.what);
  // try is read by the runner before the table: it wraps another command.
  line("try COMMAND...", "run COMMAND; on failure report it and go on");
  return text;
}

ScriptRunner::ScriptRunner(std::ostream& out, std::ostream& err, const ScriptOptions& options)
    : state_(std::make_unique<State>(out, err, options)) {
  State* st = state_.get();
  if (options.progress)
    st->previous_progress = host_set_progress_listener([st](std::string_view what, int64_t rows) {
      st->err << what << " " << rows << " rows\n" << std::flush;
    });
  st->previous_sink = host_set_message_sink([st](const HostMessage& m) {
    if (m.kind == HostMessage::Kind::kNumbered) st->messages.push_back(m);
    if (host_severity_of(m) == MessageSeverity::kError) ++st->errors_logged;
    st->out.flush();  // keep results and messages in the order they happened
    st->err << m.text;
    if (m.text.empty() || m.text.back() != '\n') st->err << '\n';
    st->err.flush();
  });
}

ScriptRunner::~ScriptRunner() {
  finish();
  host_set_message_sink(std::move(state_->previous_sink));
  if (state_->options.progress) host_set_progress_listener(std::move(state_->previous_progress));
}

int ScriptRunner::finish() {
  bool ok = voq::cli::end_named_objects(*state_);
  state_->out.flush();
  return ok ? 0 : 1;
}

int ScriptRunner::run(std::istream& in) {
  try {
    return run_lines(in);
  } catch (const std::bad_alloc& refusal) {  // reading the script, between its commands
    host_log_out_of_memory_safely(refusal, "the working memory of the script", "the script");
    return 1;
  }
}

namespace {

// The command a script line gives: its first word (with the one after "try"), lower-cased; empty for
// a line without a command.
std::string command_of(const std::string& line) {
  Words w;
  std::string error;
  if (!split_script_line(line, &w, &error, nullptr)) {
    std::istringstream words(line);
    w.clear();
    for (std::string word; w.size() < 2 && words >> word;) w.push_back(word);
  }
  std::string name;
  for (std::size_t k = 0; k < w.size() && k < 2; ++k) {
    if (k == 1 && name != "try") break;
    std::string word = w[k];
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    name += (k == 0 ? "" : " ") + word;
  }
  return name;
}

// Where an interrupt stopped a script: the last command run (its line and name, and whether it
// succeeded and so committed its output) and the lines read so far, with the one read last when it
// was read but not run.
struct ScriptStop {
  int last_line = 0;
  std::string last_command;
  bool ok = true;
  int lines_read = 0;
  const std::string* unrun = nullptr;
};

// Says where an interrupt stopped the script: after the last command and before the next line with
// a command, read on from `in` unless the script is standard input (where reading on would wait for
// the user).
void say_script_stopped(std::istream& in, bool read_on, const ScriptStop& stop) {
  const char* signal = host_signal_name(host_interrupt_signal());
  int next = stop.lines_read;
  std::string command;
  if (stop.unrun != nullptr) command = command_of(*stop.unrun);
  for (std::string line; read_on && command.empty() && std::getline(in, line);) {
    ++next;
    command = command_of(line);
  }
  if (stop.last_line == 0) {
    ypmlog(voq::msg132::kScriptInterruptedAtStart, signal);
    return;
  }
  const int last = stop.last_line;
  const std::string& last_command = stop.last_command;
  const std::string ended = stop.ok ? "ended, and what it wrote was committed"
                                    : "failed, and nothing of what it would have written was committed";
  if (!command.empty())
    ypmlog(voq::msg132::kScriptInterrupted, signal, last, last_command, ended, next, command);
  else if (read_on)
    ypmlog(voq::msg132::kScriptInterruptedAtEnd, signal, last, last_command, ended);
  else
    ypmlog(voq::msg132::kScriptInterruptedUnread, signal, last, last_command, ended);
}

}  // namespace

int ScriptRunner::run_lines(std::istream& in) {
  Context& c = *state_;
  std::ostream& out = c.out;
  std::ostream& err = c.err;
  std::string line;
  int number = 0;
  // The last command run, its line, and whether it succeeded: what an interrupt between commands names.
  int last_line = 0;
  std::string last_command;
  bool last_ok = true;
  // While it waits for a line of standard input no job runs: a signal then ends the process at once.
  // A script file is read on at once; a signal that comes as its next line is read stops the script
  // before that line, with a message.
  const bool standard_input = &in == &std::cin;
  const auto next_line = [&] {
    if (host_interrupted()) return false;
    if (!standard_input) return static_cast<bool>(std::getline(in, line));
    host_set_waiting_for_input(true);
    const bool got = !host_interrupted() && std::getline(in, line);
    host_set_waiting_for_input(false);
    return got;
  };
  while (next_line()) {
    ++number;
    if (host_interrupted()) {  // the signal came while the line was read: it does not run
      say_script_stopped(in, !standard_input, {last_line, last_command, last_ok, number, &line});
      return 1;
    }
    Words w;
    std::string error;
    if (!split_script_line(line, &w, &error, &c.quoted)) {
      err << "voqhost: line " << number << ": " << error << "\n";
      return 1;
    }
    if (w.empty()) continue;
    // "try COMMAND ...": the command's failure is reported and the script goes on.
    bool tried = false;
    auto lower = [](std::string s) {
      for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return s;
    };
    if (lower(w[0]) == "try" && !c.quoted[0]) {
      if (w.size() < 2) {
        err << "voqhost: line " << number << ": usage: try COMMAND...\n";
        return 1;
      }
      tried = true;
      w.erase(w.begin());
      c.quoted.erase(c.quoted.begin());
    }
    std::string name = lower(w[0]);
    auto it = commands().find(name);
    if (it == commands().end() || name == "try") {
      err << "voqhost: line " << number << ": unknown command '" << w[0] << "' (see voqhost --help)\n";
      return 1;
    }
    const Command& cmd = it->second;
    if (w.size() < cmd.min_words || w.size() > cmd.max_words) {
      err << "voqhost: line " << number << ": usage: " << cmd.usage << "\n";
      return 1;
    }
    c.failure.clear();
    c.errors_logged = 0;
    if (!is_expectation(name)) c.messages.clear();
    out.flush();
    const std::string job = "the command " + name, working_memory = "the working memory of " + job;
    const HostOpenMark mark = host_open_mark();
    host_forget_out_of_memory();
    bool ok = false;
    std::optional<HostOutputStage> stage;
    if (!cmd.runs_methods) stage.emplace();
    try {
      ok = cmd.run(c, w);
      // A method that ran out of memory said so in its own words: say also what ran out and what to do.
      if ((!ok || c.errors_logged > 0) && host_out_of_memory_noted())
        host_log_out_of_memory(false, nullptr, job.c_str());
    } catch (const std::bad_alloc& refusal) {
      // Memory ran out where no method caught it: what the command held is released by now, and
      // its outputs left open are discarded, so that it fails like any other command.
      host_discard_outputs_since(mark);
      host_log_out_of_memory_safely(refusal, working_memory.c_str(), job.c_str());
    }
    out.flush();
    // What the command printed must have reached standard output (a full disk, a closed pipe).
    if (!out) {
      const int err = errno;
      if (ok) c.failure = "standard output could not be written (" + std::string(std::strerror(err)) + ")";
      ok = false;
    }
    // A command that logged an error did not do all that was asked, whatever its result says; its
    // outputs are committed only when it succeeded.
    if (stage && !stage->finish(ok && c.errors_logged == 0, name) && ok && c.errors_logged == 0) {
      ok = false;
      c.failure = "its outputs could not be committed (see the message above)";
    }
    if (ok && c.errors_logged > 0) {
      ok = false;
      c.failure = "an error was logged (see the message above)";
    }
    if (!ok) {
      host_stop_requested();  // a job stopped by an interrupt says so (once) before its line fails
      err << "voqhost: line " << number << (tried ? " (tried, going on)" : "") << ": " << name << " failed"
          << (c.failure.empty() ? " (see the message above)" : ": " + c.failure) << "\n";
      if (!tried) return 1;
    }
    last_line = number;
    last_command = tried ? "try " + name : name;
    last_ok = ok;
  }
  // A signal between two commands (the one before it ended before it saw the signal): the script
  // stops here and says where.
  if (host_interrupted()) {
    say_script_stopped(in, !standard_input, {last_line, last_command, last_ok, number, nullptr});
    return 1;
  }
  if (in.bad()) {
    // The stream gave up on a line (a read error, or no memory for a line that long): the lines
    // after it were not run, so the script fails.
    err << "voqhost: line " << number + 1
        << ": the script could not be read on (an input error, or no memory for "
        << "the line); the lines from here on were not run\n";
    return 1;
  }
  out.flush();
  return 0;
}

int run_script(std::istream& in, std::ostream& out, std::ostream& err, const ScriptOptions& options) {
  ScriptRunner runner(out, err, options);
  int rc = runner.run(in);
  int ended = runner.finish();
  return rc != 0 ? rc : ended;
}

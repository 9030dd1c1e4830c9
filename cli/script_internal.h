// Shared between the script interpreter and its command files: the state of a run and the command
// table entries.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "script.h"
#include "voqhost/messages.h"
#include "voqhost/progress.h"

namespace voq::cli {

using Words = std::vector<std::string>;

// A list or object named by the script.
struct NamedThing {
  int32_t id = 0;
  bool object = false;
  uint64_t order = 0;  // creation order: objects are ended newest first
};

// A result a send kept under >$NAME (a number) or >$NAME'' (a text); later values give it as $NAME.
struct KeptValue {
  bool is_text = false;
  double number = 0;
  std::string text;
};

}  // namespace voq::cli

struct ScriptRunner::State {
  State(std::ostream& o, std::ostream& e, const ScriptOptions& opt) : out(o), err(e), options(opt) {}
  std::ostream& out;
  std::ostream& err;
  ScriptOptions options;
  std::string failure;       // why the current command failed, when the host logged nothing itself
  std::vector<bool> quoted;  // which words of the current command were quoted
  std::map<std::string, voq::cli::NamedThing> names;  // key: the name in upper case
  std::map<std::string, voq::cli::KeptValue> kept;    // results kept by sends; key: the name in upper case
  uint64_t next_order = 1;
  std::vector<HostMessage>
      messages;              // numbered messages logged since the last command (expect-* aside) began
  int errors_logged = 0;     // messages of severity error logged since the current command began
  bool have_result = false;  // a send ran, and last_result is its result
  int last_result = 0;
  HostMessageSink previous_sink;
  HostProgressListener previous_progress;
};

namespace voq::cli {

using Context = ScriptRunner::State;

struct Command {
  std::size_t min_words, max_words;  // including the command itself
  const char* usage;
  bool (*run)(Context&, const Words&);
  const char* what;  // one line for --help
  // A command that runs methods one after another (a program) leaves each method's outputs to its
  // own stage, so that a later step reads what an earlier one wrote; every other command's outputs
  // are committed together when it succeeds, or none is.
  bool runs_methods = false;
};

// Options written as words after a command's fixed words: KEY=VALUE, or a bare KEY (value "").
using WordOptions = std::map<std::string, std::string>;
// Reads w[first...] into *options; false (c.failure set) on a key not in `allowed` or given twice.
bool parse_word_options(Context& c, const Words& w, std::size_t first,
                        std::initializer_list<const char*> allowed, WordOptions* options);
// A delimiter option's value; false (c.failure set) when it is not one character or "tab".
bool read_delimiter(Context& c, const std::string& value, char* delimiter);
// false (c.failure set, stating the rule) when a module name does not follow the name rule.
bool check_module_name(Context& c, const std::string& name);

// Adds class, new, send, delete, list, item, add, show, expect-message and expect-result.
void add_object_commands(std::map<std::string, Command>& commands);

// Adds cells (fdb_commands.cpp).
void add_fdb_commands(std::map<std::string, Command>& commands);
// Prints an FDB's description, type, cell count and dimensions. false after a message.
bool describe_fdb_entry(Context& c, const std::string& name);

// Adds program-store and program-run (program_commands.cpp).
void add_program_commands(std::map<std::string, Command>& commands);

// Ends the objects still named, newest first. false when one of them refused (reported on err).
bool end_named_objects(Context& c);

}  // namespace voq::cli

// Shared between the script interpreter and its command files: the state of a run and the command
// table entries.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "script.h"
#include "voqhost/messages.h"

namespace voq::cli {

using Words = std::vector<std::string>;

// A list or object named by the script.
struct NamedThing {
  int32_t id = 0;
  bool object = false;
  uint64_t order = 0;  // creation order: objects are ended newest first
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
  uint64_t next_order = 1;
  std::vector<HostMessage>
      messages;              // numbered messages logged since the last command (expect-* aside) began
  bool have_result = false;  // a send ran, and last_result is its result
  int last_result = 0;
  HostMessageSink previous_sink;
};

namespace voq::cli {

using Context = ScriptRunner::State;

struct Command {
  std::size_t min_words, max_words;  // including the command itself
  const char* usage;
  bool (*run)(Context&, const Words&);
};

// Adds class, new, send, delete, list, item, add, show, expect-message and expect-result.
void add_object_commands(std::map<std::string, Command>& commands);

// Adds cells (fdb_commands.cpp).
void add_fdb_commands(std::map<std::string, Command>& commands);

// Ends the objects still named, newest first. false when one of them refused (reported on err).
bool end_named_objects(Context& c);

}  // namespace voq::cli

// program-store and program-run: keep a program source in a catalog entry of type PROGRAM, and run
// a section of a program with variables given on the command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script_internal.h"
#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/objects.h"
#include "voqhost/program_runtime.h"
#include "voqhost/strings.h"

namespace voq::cli {

namespace {

// Binary mode keeps line ends as they are in the file. The result only says whether the file could
// be opened, so an empty file gives true and an empty text.
bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// A file that exists is read; anything else is a program text (with ';') or an entry name.
bool source_text(Context& c, const std::string& source, std::string* text) {
  // The error_code overload keeps the check from throwing: a source that is no usable path, such
  // as a whole program text, just counts as no file.
  std::error_code ec;
  if (std::filesystem::is_regular_file(source, ec)) {
    if (read_file(source, text)) return true;
    c.failure = "the file " + source + " cannot be read";
    return false;
  }
  std::string error;
  if (host_program_source_text(source, text, &error)) return true;
  c.failure = error;
  return false;
}

// program-store FILE LIB.NAME: the file's program, checked by compiling it, as entry LIB.NAME.PROGRAM.
bool cmd_program_store(Context& c, const Words& w) {
  std::string text;
  if (!read_file(w[1], &text)) {
    c.failure = "the file " + w[1] + " cannot be read";
    return false;
  }
  std::string error;
  if (!host_program_store(w[2], text, &error)) {
    c.failure = w[1] + ": " + error;
    return false;
  }
  c.out << "checked " << w[1] << " and stored it as the program " << w[2] << "\n";
  return true;
}

// Variables of program-run: NAME=number (or .) is numeric, anything else a 200-character text.
class CommandLineContext : public voq::program::RunContext {
 public:
  // Only the member that numeric selects is meaningful: number, or text already padded to
  // kProgramTextField.
  struct Variable {
    std::string name;
    bool numeric = true;
    double number = 0;
    std::string text;
  };
  std::vector<Variable> variables;
  // Blank-padded and without a closing zero, so every reader has to pass the length along.
  char message[kProgramTextField];

  CommandLineContext() { std::memset(message, ' ', sizeof message); }

  // Hands the run pointers into this object, so variables must be filled before the run and must
  // not grow during it. Names are compared exactly, which works because cmd_program_run stores
  // them in upper case. When a name was given twice, the first entry is the one bound.
  bool bound(std::string_view name, voq::program::BoundVariable* v) override {
    if (name == "_MSG_") {
      *v = {false, nullptr, message, kProgramTextField};
      return true;
    }
    // By reference, since the addresses handed out must be those of the stored elements and not of
    // a copy.
    for (Variable& var : variables) {
      if (var.name != name) continue;
      if (var.numeric)
        *v = {true, &var.number, nullptr, 0};
      else
        *v = {false, nullptr, var.text.data(), static_cast<int32_t>(var.text.size())};
      return true;
    }
    return false;
  }

  int send(double object, std::string_view method, std::span<voq::program::SendArgument> arguments,
           std::string* failure) override {
    // The range is checked before the cast because converting a double that int32_t cannot hold is
    // undefined. A fraction is cut off: 7.9 looks up object 7.
    HostObject* target = !host_is_special(object) && object >= 1 && object <= 2147483647.0
                             ? host_object_record(static_cast<int32_t>(object))
                             : nullptr;
    if (target == nullptr) {
      *failure = "SEND: no object has the id " + host_number_text(object);
      return -1;
    }
    std::vector<HostCallArgument> call;
    for (const auto& a : arguments)
      call.push_back(a.value.is_text ? HostCallArgument::str(a.value.text)
                                     : HostCallArgument::num(a.value.number));
    const int rc = host_call_method(target, method, call);
    // Changes the method made to its arguments go back only to those that are variables, and this
    // happens whatever rc is.
    for (std::size_t i = 0; i < arguments.size(); ++i)
      if (arguments[i].is_variable)
        arguments[i].value =
            call[i].is_text ? voq::program::Value::of(call[i].text) : voq::program::Value::of(call[i].number);
    return rc;
  }
};

// The cast to unsigned char matters: toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// program-run SOURCE [SECTION] [NAME=VALUE ...]: runs the section (INIT when none is named) and
// prints every variable afterwards, then the run's message.
bool cmd_program_run(Context& c, const Words& w) {
  std::string text;
  if (!source_text(c, w[1], &text)) return false;
  voq::program::ProgramError error;
  auto program = voq::program::program_compile(text, &error);
  if (program == nullptr) {
    c.failure = error.text();
    return false;
  }
  // Index of the first word not yet used. With "program-run P main X=5" the section becomes MAIN
  // and next 3; with "program-run P X=5" word 2 holds '=', so INIT stays and next is 2.
  std::size_t next = 2;
  std::string section = "INIT";
  if (w.size() > 2 && w[2].find('=') == std::string::npos) section = upper(w[next++]);
  const int label = voq::program::program_find_label(*program, section);
  if (label < 0) {
    c.failure = "the program has no section " + section;
    return false;
  }
  CommandLineContext context;
  // All assignments are parsed before the run starts, so a malformed one fails the command with no
  // statement executed.
  for (; next < w.size(); ++next) {
    const std::size_t eq = w[next].find('=');
    if (eq == std::string::npos || eq == 0) {
      c.failure = "expected NAME=VALUE, not " + w[next];
      return false;
    }
    CommandLineContext::Variable v;
    v.name = upper(w[next].substr(0, eq));
    // Only the first '=' separates, so T=a=b gives T the text a=b.
    const std::string value = w[next].substr(eq + 1);
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (value == ".") {
      v.number = host_missing_value();
    } else if (!value.empty() && end == value.c_str() + value.size() && !c.quoted[next]) {
      v.number = number;
    } else {
      v.numeric = false;
      v.text = value.substr(0, kProgramTextField);
      // Pads with blanks to the full field, so the program can assign a longer text than the one
      // given.
      v.text.resize(kProgramTextField, ' ');
    }
    context.variables.push_back(std::move(v));
  }
  voq::program::Locals locals;
  const voq::program::RunResult result = voq::program::program_run(*program, label, context, locals);
  // Printed before the outcome is looked at, so a failed run still shows the values it reached.
  for (const auto& v : context.variables) {
    if (v.numeric)
      c.out << v.name << " = " << host_number_text(v.number) << "\n";
    else
      c.out << v.name << " = '"
            << v.text.substr(0, static_cast<std::size_t>(
                                    std::max(0, vzstrip(v.text.data(), static_cast<int>(v.text.size())))))
            << "'\n";
  }
  // The max keeps a negative length from turning into a huge size_t in the cast below.
  const int message_length = std::max(0, vzstrip(context.message, kProgramTextField));
  if (message_length > 0)
    c.out << "message: " << std::string(context.message, static_cast<std::size_t>(message_length)) << "\n";
  // A stopped run still counts as success; only kFailed makes the command fail.
  if (result.outcome == voq::program::RunOutcome::kStopped) c.out << "stopped\n";
  if (result.outcome == voq::program::RunOutcome::kFailed) {
    c.failure = result.error.text();
    return false;
  }
  return true;
}

}  // namespace

// The two leading numbers bound the word count, command name included, and run_lines checks them
// before calling the handler. That is why the handlers read w[1], and program-store w[2], without
// a check.
void add_program_commands(std::map<std::string, Command>& commands) {
  commands["program-store"] = {3, 3, "program-store FILE LIB.NAME", cmd_program_store,
                               "check a program and store it as the entry LIB.NAME of type PROGRAM"};
  // The closing true sets runs_methods, so run_lines opens no HostOutputStage around this command.
  commands["program-run"] = {
      2,
      200,
      "program-run SOURCE [SECTION] [NAME=VALUE...]",
      cmd_program_run,
      "run a section of a program (a file, an entry or a text) with the variables given",
      true};
}

}  // namespace voq::cli

// The host's small program language: compile a source text into a tree, run one of its labelled
// sections against the variables a caller binds. The grammar and a guide are in the README
// ("The program language").
//
// A program is a list of sections `NAME: statements RETURN;`. Identifiers, keywords and labels are
// case-blind. A run executes one section from its first statement to its RETURN, a STOP, or the
// first run-time error. There are no loops, so every run ends.
//
// Variables. A run asks its RunContext for each identifier it meets (upper-cased): a bound
// variable (numeric: one double; character: a fixed field of `length` characters, blank-padded) or
// none, in which case the identifier is a local of the run's Locals, typed by its first assignment
// and kept from run to run of the same Locals. Reading a local that was never assigned is a
// run-time error.
//
// Values. A number is a double; the missing value (written `.`) propagates through arithmetic and
// is smaller than every number in comparisons. A text is a string of at most kProgramTextLimit
// characters; texts compare as if the shorter were padded with blanks, so trailing blanks do not
// count. A condition is true when it is a number that is neither 0 nor missing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voq::program {

inline constexpr std::size_t kProgramTextLimit = 32767;
inline constexpr int kProgramNestingLimit = 200;  // parentheses and statements nested in one another
inline constexpr int kProgramHeightLimit = 1000;  // levels of one expression's tree (operator chains)
// The length of a local character variable: a field, padded with blanks or cut, as a bound one is.
inline constexpr std::size_t kProgramLocalTextLength = 200;

// Where in the source a compile or run-time error lies (1-based) and what it is.
struct SourcePosition {
  int line = 0;
  int column = 0;
};
struct ProgramError {
  SourcePosition at;
  std::string message;
  // "message at line L, column C"
  std::string text() const;
};

struct Program;  // the compiled tree (host/src/program/program_tree.h)

// Compiles source. Null with *error set when the text is not a program.
std::shared_ptr<const Program> program_compile(std::string_view source, ProgramError* error);
// Number of a labelled section (0, 1, ... in source order), or -1 when the program has none of
// that name (case-blind).
int program_find_label(const Program& program, std::string_view name);
std::vector<std::string> program_labels(const Program& program);

// A value of an expression.
struct Value {
  bool is_text = false;
  double number = 0;
  std::string text;
  static Value of(double v) { return {false, v, {}}; }
  static Value of(std::string s) { return {true, 0, std::move(s)}; }
};

// Storage a caller binds to a name.
struct BoundVariable {
  bool numeric = true;
  double* number = nullptr;  // numeric
  char* text = nullptr;      // character: `length` characters, blank-padded
  int32_t length = 0;
};

// One argument of CALL SEND: an expression's value, or a variable that may receive a result.
struct SendArgument {
  Value value;
  bool is_variable = false;  // the method may set it; the run copies the result back
};

class RunContext {
 public:
  virtual ~RunContext() = default;
  // The bound variable of that (upper-case) name, or false for a local.
  virtual bool bound(std::string_view name, BoundVariable* variable) = 0;
  // Sends `method` to the object whose id is `object`. 0 or the method's status; a non-zero status
  // with a non-empty *failure ends the run with that error.
  virtual int send(double object, std::string_view method, std::span<SendArgument> arguments,
                   std::string* failure) = 0;
};

// Locals of one frame: typed by their first assignment.
struct Locals {
  std::map<std::string, Value, std::less<>> values;
};

enum class RunOutcome { kReturned, kStopped, kFailed };
struct RunResult {
  RunOutcome outcome = RunOutcome::kReturned;
  ProgramError error;  // kFailed
};

// Runs section `label` of program. A label outside the program fails the run.
RunResult program_run(const Program& program, int label, RunContext& context, Locals& locals);

}  // namespace voq::program

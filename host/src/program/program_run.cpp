// The tree interpreter of the program language. A run walks one section; every run-time error
// becomes a RunResult of kind kFailed with the position of the expression or statement that
// failed. The walk recurses no deeper than the tree, whose depth the parser limits.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "program_tree.h"
#include "voqhost/formats.h"
#include "voqhost/interrupt.h"
#include "voqhost/jump.h"
#include "voqhost/lists.h"
#include "voqhost/objects.h"

namespace voq::program {

namespace {

// Thrown by fail() and turned into a kFailed result by program_run. An error deep inside an
// expression thus leaves the open execute and evaluate calls without a return code to check at
// every level.
struct RunFailure {
  ProgramError error;
};
// Thrown for kStop and kReturn, so that they end the run from inside nested blocks and branches.
// program_run catches it, so a nested run that stops ends itself and not the run that sent to it.
struct RunEnd {
  RunOutcome outcome;
};

[[noreturn]] void fail(SourcePosition at, std::string message) {
  throw RunFailure{{at, std::move(message)}};
}

// Drops trailing blanks only: leading blanks and tabs stay, and an all-blank text becomes empty.
// The result is a view into the argument, whose characters must outlive it.
std::string_view trimmed(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// Texts compare as if the shorter were padded with blanks.
int compare_texts(std::string_view a, std::string_view b) {
  a = trimmed(a);
  b = trimmed(b);
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Missing is below every number and equal to itself.
int compare_numbers(double a, double b) {
  const bool ma = host_is_special(a), mb = host_is_special(b);
  // Missing values are settled before the ordinary comparison: a missing value against -5 gives
  // -1, and two missing values give 0.
  if (ma || mb) return ma && mb ? 0 : (ma ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Missing counts as false, as 0 does; other numbers, negative ones and fractions included, are
// true. NOT of a missing value therefore gives 1.
bool truth(const Value& v, SourcePosition at) {
  if (v.is_text) fail(at, "a condition must be a number, not a text");
  return !host_is_special(v.number) && v.number != 0;
}

// Text that is no number gives a missing value and not an error, so a program can test the result
// with MISSING. "  12.5  " gives 12.5; "12 5", "." and a blank text give missing, and so does
// "1e999", which strtod reads as infinity.
double text_to_number(std::string_view text) {
  std::string s(trimmed(text));
  std::size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  s.erase(0, start);
  if (s.empty() || s == ".") return host_missing_value();
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return host_missing_value();
  // strtod also reads hexadecimal and "inf"/"nan": only plain decimal numbers count.
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' || c == 'e' ||
          c == 'E'))
      return host_missing_value();
  return v;
}

// Walks the tree for one program_run call. The context supplies the variables bound to outside
// data and carries out sends; other names live in the locals, which belong to the caller and
// outlast the run. Statements go through execute, expressions through evaluate, and errors leave
// both as exceptions.
class Interpreter {
 public:
  Interpreter(RunContext& context, Locals& locals) : context_(context), locals_(locals) {}

  void run(const std::vector<std::unique_ptr<Statement>>& statements) {
    for (const auto& s : statements) execute(*s);
  }

  // Where the run is: the statement it executes last began.
  SourcePosition at() const { return at_; }

 private:
  void execute(const Statement& s) {
    // Recorded before anything here can throw, because the out-of-memory handler in program_run
    // has no other position to report. Errors raised through fail carry their own.
    at_ = s.at;
    // A run may send to objects that run further programs: each statement is a point to stop at.
    if (host_stop_requested()) fail(s.at, "the run was interrupted");
    switch (s.kind) {
      case StatementKind::kEmpty:
        return;
      case StatementKind::kAssign:
        assign(s.name, evaluate(*s.expressions[0]), s.at);
        return;
      case StatementKind::kIf:
        if (truth(evaluate(*s.expressions[0]), s.expressions[0]->at))
          execute(*s.body[0]);
        else if (s.body.size() > 1)
          execute(*s.body[1]);
        return;
      case StatementKind::kBlock:
        for (const auto& inner : s.body) execute(*inner);
        return;
      case StatementKind::kStop:
        throw RunEnd{RunOutcome::kStopped};
      case StatementKind::kReturn:
        throw RunEnd{RunOutcome::kReturned};
      case StatementKind::kCall:
        call(s.name, s.expressions, s.at);
        return;
      case StatementKind::kSend:
        send(s);
        return;
    }
  }

  // A name the context knows is written through to its bound data and does not become a local,
  // even when there is no data behind it and the value is dropped. Bound numeric variables and
  // existing locals refuse a value of the other kind, whereas a bound text takes a number in its
  // text form.
  void assign(const std::string& name, Value value, SourcePosition at) {
    BoundVariable bound;
    if (context_.bound(name, &bound)) {
      if (bound.numeric) {
        if (value.is_text) fail(at, name + " is numeric: a text cannot be assigned to it");
        if (bound.number != nullptr)
          *bound.number = host_is_special(value.number) ? host_missing_value() : value.number;
      } else {
        if (!value.is_text) value.text = host_number_text(value.number);
        if (bound.text != nullptr) {
          // The bound field has a fixed length and no terminator, so all of it is rewritten: with
          // length 5, "AB" becomes "AB" and three blanks, and "ABCDEFG" becomes "ABCDE". Without
          // the fill, the end of an older, longer value would show behind the new one.
          const std::size_t n =
              std::min<std::size_t>(value.text.size(), static_cast<std::size_t>(bound.length));
          std::memcpy(bound.text, value.text.data(), n);
          std::memset(bound.text + n, ' ', static_cast<std::size_t>(bound.length) - n);
        }
      }
      return;
    }
    auto it = locals_.values.find(name);
    // The first assignment fixes the kind of a local and later ones must keep it. The kind may
    // come from an earlier run, since the caller can hand in the same locals again.
    if (it != locals_.values.end() && it->second.is_text != value.is_text)
      fail(at, name + (it->second.is_text ? " holds a text: a number" : " holds a number: a text") +
                   " cannot be assigned to it");
    if (!value.is_text && host_is_special(value.number)) value.number = host_missing_value();
    // A local text is a field of fixed length, as a bound one is: longer texts are cut, shorter
    // ones padded with blanks.
    if (value.is_text) value.text.resize(kProgramLocalTextLength, ' ');
    locals_.values[name] = std::move(value);
  }

  // Bound names come first, as in assign, so that both agree on which variable a name means. A
  // binding without data reads as missing or as an empty text, but a local that was not assigned
  // yet fails the run.
  Value read(const Expression& e) {
    BoundVariable bound;
    if (context_.bound(e.text, &bound)) {
      if (bound.numeric) return Value::of(bound.number != nullptr ? *bound.number : host_missing_value());
      return Value::of(bound.text != nullptr ? std::string(bound.text, static_cast<std::size_t>(bound.length))
                                             : std::string());
    }
    auto it = locals_.values.find(e.text);
    if (it == locals_.values.end()) fail(e.at, e.text + " has no value");
    return it->second;
  }

  double number(const Expression& e) {
    Value v = evaluate(e);
    if (v.is_text) fail(e.at, "a number is needed here, not a text");
    return v.number;
  }
  std::string text(const Expression& e) {
    Value v = evaluate(e);
    if (!v.is_text) fail(e.at, "a text is needed here, not a number");
    return std::move(v.text);
  }

  // Computes an expression by recursion over its operands. Operands with possible side effects,
  // such as list calls, are evaluated left to right in separate statements, which fixes their
  // order. The default case takes the comparisons, so an operator added to Op without a case here
  // would be treated as one.
  Value evaluate(const Expression& e) {
    switch (e.op) {
      case Op::kNumber:
        return Value::of(e.number);
      case Op::kText:
        return Value::of(e.text);
      case Op::kVariable:
        return read(e);
      case Op::kCall:
        return call(e.text, e.operands, e.at);
      case Op::kNegate: {
        const double v = number(*e.operands[0]);
        return Value::of(host_is_special(v) ? v : -v);
      }
      case Op::kNot:
        return Value::of(truth(evaluate(*e.operands[0]), e.operands[0]->at) ? 0.0 : 1.0);
      case Op::kAnd: {
        // Both sides are evaluated: a program sees every error it wrote.
        const bool a = truth(evaluate(*e.operands[0]), e.operands[0]->at);
        const bool b = truth(evaluate(*e.operands[1]), e.operands[1]->at);
        return Value::of(a && b ? 1.0 : 0.0);
      }
      case Op::kOr: {
        const bool a = truth(evaluate(*e.operands[0]), e.operands[0]->at);
        const bool b = truth(evaluate(*e.operands[1]), e.operands[1]->at);
        return Value::of(a || b ? 1.0 : 0.0);
      }
      case Op::kConcat: {
        Value a = evaluate(*e.operands[0]);
        Value b = evaluate(*e.operands[1]);
        // Numbers are joined in their text form, while texts keep their padding: a local holding
        // "AB" brings its blanks up to kProgramLocalTextLength with it unless TRIM is applied.
        std::string result = a.is_text ? std::move(a.text) : host_number_text(a.number);
        result += b.is_text ? b.text : host_number_text(b.number);
        if (result.size() > kProgramTextLimit) fail(e.at, "text longer than 32767 characters");
        return Value::of(std::move(result));
      }
      case Op::kAdd:
      case Op::kSubtract:
      case Op::kMultiply:
      case Op::kDivide:
        return arithmetic(e);
      default:
        return compare(e);
    }
  }

  // Both operands must be numbers, even when one is missing. Missing is settled before the
  // operation, so missing / 0 gives missing and not the division error. A result such as 1e308 *
  // 10 is infinite and fails the run.
  Value arithmetic(const Expression& e) {
    const double a = number(*e.operands[0]);
    const double b = number(*e.operands[1]);
    if (host_is_special(a) || host_is_special(b)) return Value::of(host_missing_value());
    double r = 0;
    switch (e.op) {
      case Op::kAdd:
        r = a + b;
        break;
      case Op::kSubtract:
        r = a - b;
        break;
      case Op::kMultiply:
        r = a * b;
        break;
      default:
        if (b == 0) fail(e.at, "division by zero");
        r = a / b;
        break;
    }
    if (!std::isfinite(r)) fail(e.at, "arithmetic overflow");
    return Value::of(r);
  }

  // Nothing is converted here: a program has to apply NUM or TEXT before comparing different
  // kinds. The comparison is first reduced to -1, 0 or 1, and the operator looks only at that, so
  // a missing value <= 3 is true.
  Value compare(const Expression& e) {
    const Value a = evaluate(*e.operands[0]);
    const Value b = evaluate(*e.operands[1]);
    if (a.is_text != b.is_text) fail(e.at, "a number is compared with a text");
    const int c = a.is_text ? compare_texts(a.text, b.text) : compare_numbers(a.number, b.number);
    bool r = false;
    switch (e.op) {
      case Op::kEqual:
        r = c == 0;
        break;
      case Op::kNotEqual:
        r = c != 0;
        break;
      case Op::kLess:
        r = c < 0;
        break;
      case Op::kLessEqual:
        r = c <= 0;
        break;
      case Op::kGreater:
        r = c > 0;
        break;
      default:
        r = c >= 0;
        break;
    }
    return Value::of(r ? 1.0 : 0.0);
  }

  // Callers check this before evaluating the arguments, so a call with the wrong number of them
  // has no effects. Limits 2 and 3 give "SUBSTR takes 2 to 3 arguments", 1 and 1 give "NUM takes 1
  // argument".
  void arity(const std::string& name, const std::vector<std::unique_ptr<Expression>>& args, std::size_t low,
             std::size_t high, SourcePosition at) {
    if (args.size() < low || args.size() > high)
      fail(at, name + " takes " + std::to_string(low) + (low == high ? "" : " to " + std::to_string(high)) +
                   " argument" + (high == 1 ? "" : "s"));
  }

  HostListRecord* list_of(const Expression& e, int32_t* list_id = nullptr) {
    const double id = number(e);
    // The range is tested before the cast, since converting a double outside the int32_t range is
    // undefined in C++. An id of 2.5 is refused and not cut to 2.
    const bool whole = !host_is_special(id) && id >= 1 && id <= 2147483647.0 && id == std::floor(id);
    HostListRecord* list = whole ? host_list_record(static_cast<int32_t>(id)) : nullptr;
    if (list == nullptr) fail(e.at, "no list has the id " + host_number_text(id));
    if (list_id != nullptr) *list_id = static_cast<int32_t>(id);
    return list;
  }

  // Serves call expressions and call statements; a statement drops the returned value. An unknown
  // name passes all the comparisons and fails at the end with none of its arguments evaluated.
  Value call(const std::string& name, const std::vector<std::unique_ptr<Expression>>& args,
             SourcePosition at) {
    if (name == "NUM") {
      arity(name, args, 1, 1, at);
      Value v = evaluate(*args[0]);
      return v.is_text ? Value::of(text_to_number(v.text)) : v;
    }
    if (name == "TEXT") {
      arity(name, args, 1, 1, at);
      Value v = evaluate(*args[0]);
      return v.is_text ? v : Value::of(host_number_text(v.number));
    }
    if (name == "TRIM") {
      arity(name, args, 1, 1, at);
      return Value::of(std::string(trimmed(text(*args[0]))));
    }
    if (name == "LEFT") {
      arity(name, args, 1, 1, at);
      std::string t = text(*args[0]);
      std::size_t lead = 0;
      while (lead < t.size() && t[lead] == ' ') ++lead;
      return Value::of(t.substr(lead) + std::string(lead, ' '));
    }
    if (name == "UPCASE") {
      arity(name, args, 1, 1, at);
      std::string t = text(*args[0]);
      for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return Value::of(std::move(t));
    }
    if (name == "LENGTH") {
      arity(name, args, 1, 1, at);
      return Value::of(static_cast<double>(trimmed(text(*args[0])).size()));
    }
    if (name == "SUBSTR") {
      arity(name, args, 2, 3, at);
      const std::string t = text(*args[0]);
      const double from = number(*args[1]);
      if (host_is_special(from) || from < 1 || from != std::floor(from))
        fail(args[1]->at, "SUBSTR position must be a whole number from 1");
      // The limit is applied in double before the cast, so a huge position cannot overflow. For
      // "ABCDEF", position 3 and length 2, start is 2, the rest is 4, count is 2 and the result is
      // "CD". Position 10 gives start 6 and an empty text, not an error.
      const std::size_t start =
          static_cast<std::size_t>(std::min<double>(from - 1, static_cast<double>(t.size())));
      std::size_t count = t.size() - start;
      if (args.size() == 3) {
        const double n = number(*args[2]);
        if (host_is_special(n) || n < 0 || n != std::floor(n))
          fail(args[2]->at, "SUBSTR length must be a whole number from 0");
        count = static_cast<std::size_t>(std::min<double>(n, static_cast<double>(count)));
      }
      return Value::of(t.substr(start, count));
    }
    if (name == "MISSING") {
      arity(name, args, 1, 1, at);
      Value v = evaluate(*args[0]);
      const bool missing = v.is_text ? trimmed(v.text).empty() : host_is_special(v.number);
      return Value::of(missing ? 1.0 : 0.0);
    }
    if (name == "LISTNEW") {
      arity(name, args, 0, 0, at);
      HostListRecord* record = nullptr;
      const int32_t id = host_list_create(&record, host_current_task(), 'L');
      if (id == 0) fail(at, "no memory for a new list");
      return Value::of(static_cast<double>(id));
    }
    if (name == "LISTFREE") {
      arity(name, args, 1, 1, at);
      HostListRecord* list = list_of(*args[0]);
      // Objects and classes are lists too: a program frees only plain lists.
      if (dynamic_cast<HostObject*>(list) != nullptr || dynamic_cast<HostClass*>(list) != nullptr)
        fail(args[0]->at, "LISTFREE frees lists, not objects or classes");
      return Value::of(static_cast<double>(host_list_delete(list, 1, host_current_task())));
    }
    if (name == "LISTLEN") {
      arity(name, args, 1, 1, at);
      return Value::of(static_cast<double>(list_of(*args[0])->item_count));
    }
    if (name == "LISTPUTC" || name == "LISTPUTN" || name == "LISTPUTL") {
      arity(name, args, 3, 3, at);
      HostListRecord* list = list_of(*args[0]);
      const std::string item = text(*args[1]);
      // The key is a view into item, so item has to stay in scope until the list call is done.
      // Cutting the blanks lets an item set through a padded variable be found again by a short
      // literal.
      const std::string_view key = trimmed(item);
      int rc = 0;
      if (name == "LISTPUTC") {
        // Unlike the item name, the value is passed with its trailing blanks, so a local text
        // variable goes in with its whole padding.
        const std::string value = text(*args[2]);
        rc = host_list_set_named_char(list, value.data(), static_cast<int32_t>(value.size()), key.data(),
                                      static_cast<int32_t>(key.size()));
      } else if (name == "LISTPUTN") {
        rc = host_list_set_named_number(list, number(*args[2]), key.data(), static_cast<int32_t>(key.size()));
      } else {
        int32_t sublist = 0;
        // Called for its check and the id: a sublist that does not exist fails the run at this
        // argument.
        list_of(*args[2], &sublist);
        rc = host_list_set_named_sublist(list, sublist, key.data(), static_cast<int32_t>(key.size()));
      }
      if (rc != 0) fail(at, name + " could not set the item " + std::string(key));
      return Value::of(0.0);
    }
    if (name == "LISTGETC" || name == "LISTGETN" || name == "LISTGETL") {
      arity(name, args, 2, 2, at);
      HostListRecord* list = list_of(*args[0]);
      const std::string item = text(*args[1]);
      const std::string_view key = trimmed(item);
      const auto key_length = static_cast<int32_t>(key.size());
      if (name == "LISTGETC") {
        const char* value = nullptr;
        int32_t length = 0;
        if (host_list_get_named_char(list, key.data(), key_length, 1, 1, &value, &length) != 0)
          fail(at, "the list has no text item " + std::string(key));
        return Value::of(std::string(value, static_cast<std::size_t>(length)));
      }
      if (name == "LISTGETN") {
        double value = 0;
        if (host_list_get_named_number(list, key.data(), key_length, 1, 1, &value) != 0)
          fail(at, "the list has no numeric item " + std::string(key));
        return Value::of(value);
      }
      int32_t id = 0;
      if (host_list_get_named_sublist(list, key.data(), key_length, 1, 1, &id) != 0)
        fail(at, "the list has no sublist item " + std::string(key));
      return Value::of(static_cast<double>(id));
    }
    fail(at, "unknown function " + name);
  }

  // Expressions 0 and 1 are the object and the method, so the expression at i is arguments[i - 2].
  // An argument variable is evaluated like any other expression and needs a value before the send,
  // even if the method only sets it.
  void send(const Statement& s) {
    const double object = number(*s.expressions[0]);
    const std::string method(trimmed(text(*s.expressions[1])));
    if (method.empty()) fail(s.expressions[1]->at, "SEND needs a method name");
    std::vector<SendArgument> arguments;
    for (std::size_t i = 2; i < s.expressions.size(); ++i) {
      const Expression& e = *s.expressions[i];
      SendArgument a;
      a.value = evaluate(e);
      // Only a bare variable can take a value back; a literal or X + 0 has no place to put it.
      a.is_variable = e.op == Op::kVariable;
      arguments.push_back(std::move(a));
    }
    std::string failure;
    const int rc = context_.send(object, method, arguments, &failure);
    // A nonzero code without a failure text is no error of the run: the run goes on and the
    // arguments are still copied back.
    if (rc != 0 && !failure.empty()) fail(s.at, failure);
    for (std::size_t i = 2; i < s.expressions.size(); ++i) {
      const SendArgument& a = arguments[i - 2];
      // Going through assign applies the usual rules: texts are cut or padded, and a local refuses
      // a value of the other kind. This must follow the context's send, which may put bound data
      // back to its earlier values and would undo a write made before.
      if (a.is_variable) assign(s.expressions[i]->text, a.value, s.expressions[i]->at);
    }
  }

  RunContext& context_;
  Locals& locals_;
  SourcePosition at_;
};

}  // namespace

// The label is an index into the program's sections. The interpreter's own exceptions end here and
// become the outcome. Nothing is rolled back on failure: variables and lists changed before the
// error keep their new values.
RunResult program_run(const Program& program, int label, RunContext& context, Locals& locals) {
  RunResult result;
  if (label < 0 || static_cast<std::size_t>(label) >= program.sections.size()) {
    result.outcome = RunOutcome::kFailed;
    result.error.message = "no section numbered " + std::to_string(label);
    return result;
  }
  // Declared outside the try block so that the out-of-memory handler can still ask it for the
  // position.
  Interpreter interpreter(context, locals);
  try {
    interpreter.run(program.sections[static_cast<std::size_t>(label)].statements);
  } catch (const RunEnd& end) {
    result.outcome = end.outcome;
  } catch (const RunFailure& failure) {
    result.outcome = RunOutcome::kFailed;
    result.error = failure.error;
  } catch (const std::bad_alloc& refusal) {
    // The run's values, lists or the calls it made ran out of memory: the run fails where it was,
    // what it made so far stays as it is.
    host_log_out_of_memory_safely(refusal, "the working memory of the program", "the program");
    result.outcome = RunOutcome::kFailed;
    result.error = {interpreter.at(), "the run ran out of memory"};
  }
  return result;
}

}  // namespace voq::program

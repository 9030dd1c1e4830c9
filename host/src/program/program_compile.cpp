// Scanner and recursive-descent parser of the program language. One pass over the text: the
// scanner hands out tokens with their line and column, the parser builds the tree of
// program_tree.h and stops at the first error. Nesting (parentheses, NOT chains, IF and DO inside
// one another) and the height of an expression's tree (long operator chains, which the parser
// builds without recursing but the run and the tree's destruction walk recursively) are limited so
// that no source can exhaust the stack.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "program_tree.h"
#include "voqhost/lists.h"

namespace voq::program {

// Turns program source into a tree of labelled sections. program_compile creates a Parser, which
// draws tokens from its Scanner through a window of two, current_ and lookahead_. Each grammar
// method starts at current_ and leaves it on the first token it did not use, so the methods can be
// chained freely. Errors in scanner and parser alike go through fail, which throws;
// program_compile catches that and returns null with the message and position. The label functions
// at the end read the finished tree.
std::string ProgramError::text() const {
  return message + " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

namespace {

// Keywords arrive as kIdent and are told apart by is_keyword or is_word. kMissing is a dot that no
// digit follows.
enum class Tok { kEnd, kIdent, kNumber, kText, kMissing, kPunct };

struct Token {
  Tok kind = Tok::kEnd;
  SourcePosition at;
  std::string text;  // identifiers upper-cased; texts without quotes; punctuation as written
  // Set for kNumber alone.
  double number = 0;
};

// Thrown by fail and caught in program_compile, so it does not leave this file.
struct CompileFailure {
  ProgramError error;
};

// Being noreturn, it can end functions such as next and primary that have no value to return
// there.
[[noreturn]] void fail(SourcePosition at, std::string message) {
  throw CompileFailure{{at, std::move(message)}};
}

// Holds a view of the source, which must outlive the scanner. Token texts are copies, so the tree
// does not depend on the source.
class Scanner {
 public:
  explicit Scanner(std::string_view source) : source_(source) {}

  Token next() {
    skip_blanks_and_comments();
    Token token;
    token.at = {line_, column_};
    // Every call at the end gives kEnd again. The parser needs this, as it keeps filling
    // lookahead_ after the last real token.
    if (pos_ >= source_.size()) return token;
    const char c = source_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t start = pos_;
      while (pos_ < source_.size() &&
             (std::isalnum(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_'))
        advance();
      token.kind = Tok::kIdent;
      token.text = std::string(source_.substr(start, pos_ - start));
      for (char& ch : token.text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (token.text.size() > 32) fail(token.at, "name longer than 32 characters");
      return token;
    }
    // Decides what a dot means: ".5" is a number, a dot without a digit after it is the missing
    // value.
    const bool digit_follows =
        pos_ + 1 < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_ + 1]));
    if (std::isdigit(static_cast<unsigned char>(c)) || (c == '.' && digit_follows)) return number(token);
    if (c == '.') {
      advance();
      token.kind = Tok::kMissing;
      return token;
    }
    if (c == '\'' || c == '"') return text(token, c);
    // Tried before the single characters, or "<=" would come out as "<" and "=", and "||" as two
    // OR signs.
    static const char* const kTwo[] = {"||", "<=", ">=", "^=", "~=", "!="};
    for (const char* two : kTwo) {
      if (source_.substr(pos_, 2) == two) {
        advance();
        advance();
        token.kind = Tok::kPunct;
        token.text = two;
        return token;
      }
    }
    if (std::string_view(";:,()+-*/=<>&|^~").find(c) != std::string_view::npos) {
      advance();
      token.kind = Tok::kPunct;
      token.text = std::string(1, c);
      return token;
    }
    if (std::isprint(static_cast<unsigned char>(c)))
      fail(token.at, std::string("unexpected character '") + c + "'");
    fail(token.at, "unexpected character code " + std::to_string(static_cast<unsigned char>(c)));
  }

 private:
  // Every move through the source goes through here, which keeps line and column in step with
  // pos_. The caller must have checked that pos_ is inside the source.
  void advance() {
    if (source_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  void skip_blanks_and_comments() {
    // Loops because blanks and further comments may follow a comment.
    for (;;) {
      while (pos_ < source_.size() && std::isspace(static_cast<unsigned char>(source_[pos_]))) advance();
      if (source_.substr(pos_, 2) != "/*") return;
      // Kept so that an unclosed comment is reported where it starts and not at the end of the
      // source.
      const SourcePosition at{line_, column_};
      advance();
      advance();
      while (pos_ < source_.size() && source_.substr(pos_, 2) != "*/") advance();
      if (pos_ >= source_.size()) fail(at, "comment not closed");
      advance();
      advance();
    }
  }

  Token number(Token& token) {
    std::size_t start = pos_;
    while (pos_ < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_]))) advance();
    if (pos_ < source_.size() && source_[pos_] == '.') {
      advance();
      while (pos_ < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_]))) advance();
    }
    if (pos_ < source_.size() && (source_[pos_] == 'e' || source_[pos_] == 'E')) {
      // Looks ahead without moving. The exponent is taken only if a digit follows the optional
      // sign; in "2e" the letter stays unread and the check below reports it as a name.
      std::size_t mark = pos_ + 1;
      if (mark < source_.size() && (source_[mark] == '+' || source_[mark] == '-')) ++mark;
      if (mark < source_.size() && std::isdigit(static_cast<unsigned char>(source_[mark]))) {
        while (pos_ < mark) advance();
        while (pos_ < source_.size() && std::isdigit(static_cast<unsigned char>(source_[pos_]))) advance();
      }
    }
    if (pos_ < source_.size() &&
        (std::isalpha(static_cast<unsigned char>(source_[pos_])) || source_[pos_] == '_'))
      fail(token.at, "a number runs into a name");
    // strtod needs a terminated string, which a view into the source does not provide.
    const std::string digits(source_.substr(start, pos_ - start));
    errno = 0;
    token.number = std::strtod(digits.c_str(), nullptr);
    // ERANGE is also set for results too small to represent. Those are tiny, so the size test lets
    // them pass and rejects only overflow.
    if (errno == ERANGE && std::abs(token.number) > 1) fail(token.at, "number out of range");
    token.kind = Tok::kNumber;
    return token;
  }

  Token text(Token& token, char quote) {
    advance();
    for (;;) {
      if (pos_ >= source_.size() || source_[pos_] == '\n') fail(token.at, "text not closed");
      // A doubled quote stands for one quote character: 'it''s' gives it's. The other kind of
      // quote needs no doubling.
      if (source_[pos_] == quote) {
        advance();
        if (pos_ < source_.size() && source_[pos_] == quote) {
          token.text += quote;
          advance();
          continue;
        }
        break;
      }
      token.text += source_[pos_];
      advance();
      if (token.text.size() > kProgramTextLimit) fail(token.at, "text longer than 32767 characters");
    }
    token.kind = Tok::kText;
    return token;
  }

  std::string_view source_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Expects an upper-case name, as the scanner delivers it. These words cannot name labels, routines
// or variables. SEND is not among them; it has a meaning only after CALL.
bool is_keyword(const std::string& name) {
  static const std::set<std::string, std::less<>> kKeywords = {"IF",     "THEN", "ELSE", "DO", "END", "STOP",
                                                               "RETURN", "CALL", "AND",  "OR", "NOT", "EQ",
                                                               "NE",     "LT",   "LE",   "GT", "GE"};
  return kKeywords.count(name) != 0;
}

class Parser {
 public:
  // Fills the window. Either call can already throw, so the parser has to be constructed inside
  // the try block of program_compile.
  explicit Parser(std::string_view source) : scanner_(source) {
    current_ = scanner_.next();
    lookahead_ = scanner_.next();
  }

  // A source with no tokens gives a program without sections, which is not an error.
  std::shared_ptr<Program> program() {
    auto result = std::make_shared<Program>();
    std::set<std::string, std::less<>> labels;
    while (current_.kind != Tok::kEnd) {
      if (!at_label())
        fail(current_.at, "statement outside a labelled section (a section starts with NAME:)");
      Section section;
      section.label = current_.text;
      section.at = current_.at;
      // Labels must be unique, so that program_find_label has one answer for a name.
      if (!labels.insert(section.label).second) fail(current_.at, "label " + section.label + " given twice");
      // Takes the name and then the colon; at_label has checked both.
      take();
      take();  // ':'
      while (current_.kind != Tok::kEnd && !at_label()) section.statements.push_back(statement(0));
      result->sections.push_back(std::move(section));
    }
    return result;
  }

 private:
  // Scans one token ahead of the parser, so a scan error in the next token is reported before a
  // grammar error at the current one.
  Token take() {
    Token token = std::move(current_);
    current_ = std::move(lookahead_);
    lookahead_ = scanner_.next();
    return token;
  }
  // The kind is checked too, so that a quoted text such as '(' is not taken for punctuation.
  bool is(std::string_view punct) const { return current_.kind == Tok::kPunct && current_.text == punct; }
  bool is_word(std::string_view word) const { return current_.kind == Tok::kIdent && current_.text == word; }
  // The second token of the window exists for this test: a name followed by a colon starts a new
  // section, and a section needs no end mark of its own.
  bool at_label() const {
    return current_.kind == Tok::kIdent && !is_keyword(current_.text) && lookahead_.kind == Tok::kPunct &&
           lookahead_.text == ":";
  }
  void expect(std::string_view punct) {
    if (!is(punct)) fail(current_.at, "expected '" + std::string(punct) + "' " + found());
    take();
  }
  void expect_word(std::string_view word) {
    if (!is_word(word)) fail(current_.at, "expected " + std::string(word) + " " + found());
    take();
  }
  // Second half of the "expected" messages, as in "expected ';' before ELSE".
  std::string found() const {
    switch (current_.kind) {
      case Tok::kEnd:
        return "at the end of the program";
      case Tok::kIdent:
        return "before " + current_.text;
      case Tok::kNumber:
        return "before a number";
      case Tok::kText:
        return "before a text";
      case Tok::kMissing:
        return "before '.'";
      case Tok::kPunct:
        return "before '" + current_.text + "'";
    }
    return {};
  }
  // The depth is passed down as an argument and not kept in a member, so it falls back by itself
  // when a method returns.
  void deeper(int depth, SourcePosition at) const {
    if (depth > kProgramNestingLimit) fail(at, "nested too deeply");
  }

  std::unique_ptr<Statement> statement(int depth) {
    deeper(depth, current_.at);
    auto s = std::make_unique<Statement>();
    s->at = current_.at;
    // A lone semicolon is an empty statement. It keeps the kind that a new Statement has by
    // default.
    if (is(";")) {
      take();
      return s;
    }
    if (current_.kind != Tok::kIdent) fail(current_.at, "expected a statement " + found());
    if (at_label()) fail(current_.at, "a label inside a statement");
    const std::string word = current_.text;
    if (word == "IF") {
      take();
      s->kind = StatementKind::kIf;
      // The condition is expressions[0], the THEN branch body[0] and the ELSE branch, if there is
      // one, body[1]. No semicolon is expected after the branches because each statement takes its
      // own.
      s->expressions.push_back(expression(depth + 1));
      expect_word("THEN");
      s->body.push_back(statement(depth + 1));
      // An ELSE belongs to the nearest IF, since the inner statement call sees it first. In "IF a
      // THEN IF b THEN x=1; ELSE x=2;" it goes with b.
      if (is_word("ELSE")) {
        take();
        s->body.push_back(statement(depth + 1));
      }
      return s;
    }
    if (word == "DO") {
      take();
      expect(";");
      s->kind = StatementKind::kBlock;
      while (!is_word("END")) {
        // Stops the loop at the end of the program or at the next label, and reports the DO
        // itself, which is where the missing END has to be sought.
        if (current_.kind == Tok::kEnd || at_label()) fail(s->at, "DO without END");
        s->body.push_back(statement(depth + 1));
      }
      take();
      expect(";");
      return s;
    }
    if (word == "STOP" || word == "RETURN") {
      take();
      s->kind = word == "STOP" ? StatementKind::kStop : StatementKind::kReturn;
      expect(";");
      return s;
    }
    if (word == "CALL") {
      take();
      if (current_.kind != Tok::kIdent || is_keyword(current_.text))
        fail(current_.at, "expected a routine name after CALL " + found());
      s->name = take().text;
      // SEND is recognised by its name and gets its own statement kind; any other name becomes a
      // plain call.
      s->kind = s->name == "SEND" ? StatementKind::kSend : StatementKind::kCall;
      s->expressions = arguments(depth);
      if (s->kind == StatementKind::kSend && s->expressions.size() < 2)
        fail(s->at, "SEND needs an object and a method name");
      expect(";");
      return s;
    }
    if (word == "ELSE" || word == "END" || word == "THEN") fail(current_.at, word + " without its statement");
    // Catches the remaining keywords, such as AND or EQ, which would otherwise be taken for the
    // target of an assignment.
    if (is_keyword(word)) fail(current_.at, "expected a statement before " + word);
    s->kind = StatementKind::kAssign;
    s->name = take().text;
    // The first "=" assigns and later ones compare: "a = b = c;" stores the result of b = c in a.
    if (!is("=")) fail(current_.at, "expected '=' after " + s->name + " " + found());
    take();
    s->expressions.push_back(expression(depth + 1));
    expect(";");
    return s;
  }

  std::vector<std::unique_ptr<Expression>> arguments(int depth) {
    std::vector<std::unique_ptr<Expression>> list;
    expect("(");
    // Handles "()" before the loop, since the loop expects a value first. For the same reason
    // "(a,)" is an error.
    if (is(")")) {
      take();
      return list;
    }
    for (;;) {
      list.push_back(expression(depth + 1));
      if (is(")")) break;
      expect(",");
    }
    take();
    return list;
  }

  // e with its height set from its operands; a compile error at e when the tree grows too high.
  static std::unique_ptr<Expression> grown(std::unique_ptr<Expression> e) {
    // The height is one more than that of the tallest operand, so operands must be complete before
    // this is called. In a + b + c the second plus stands one above the first, though the nesting
    // depth passed to the parser methods is the same for both.
    for (const auto& operand : e->operands) e->height = std::max(e->height, operand->height + 1);
    if (e->height > kProgramHeightLimit)
      fail(e->at, "more than " + std::to_string(kProgramHeightLimit) + " operators in a chain");
    return e;
  }

  // The position is that of the operator, not of the left operand.
  static std::unique_ptr<Expression> binary(Op op, SourcePosition at, std::unique_ptr<Expression> a,
                                            std::unique_ptr<Expression> b) {
    auto e = std::make_unique<Expression>();
    e->op = op;
    e->at = at;
    e->operands.push_back(std::move(a));
    e->operands.push_back(std::move(b));
    return grown(std::move(e));
  }

  // Entry to the chain of precedence levels, from loosest to tightest: OR, AND, NOT, comparison,
  // ||, plus and minus, times and divide, sign, primary. Each level calls the next tighter one for
  // its operands. The loops make operators of one level group from the left.
  std::unique_ptr<Expression> expression(int depth) {
    deeper(depth, current_.at);
    auto left = conjunction(depth);
    while (is("|") || is_word("OR")) {
      const SourcePosition at = take().at;
      left = binary(Op::kOr, at, std::move(left), conjunction(depth));
    }
    return left;
  }

  std::unique_ptr<Expression> conjunction(int depth) {
    auto left = negation(depth);
    while (is("&") || is_word("AND")) {
      const SourcePosition at = take().at;
      left = binary(Op::kAnd, at, std::move(left), negation(depth));
    }
    return left;
  }

  // NOT binds more loosely than a comparison, so NOT a = b means NOT (a = b).
  std::unique_ptr<Expression> negation(int depth) {
    // A chain of NOTs calls this method again without passing through expression, so the depth has
    // to be checked here as well.
    deeper(depth, current_.at);
    if (is_word("NOT") || is("^") || is("~")) {
      auto e = std::make_unique<Expression>();
      e->op = Op::kNot;
      e->at = take().at;
      e->operands.push_back(negation(depth + 1));
      return grown(std::move(e));
    }
    return comparison(depth);
  }

  // Only looks at the current token; the caller takes it. *op is left unset when the result is
  // false.
  bool comparison_op(Op* op) const {
    struct Entry {
      const char* text;
      Op op;
    };
    static const Entry kOps[] = {{"=", Op::kEqual},         {"EQ", Op::kEqual},       {"^=", Op::kNotEqual},
                                 {"~=", Op::kNotEqual},     {"!=", Op::kNotEqual},    {"NE", Op::kNotEqual},
                                 {"<", Op::kLess},          {"LT", Op::kLess},        {"<=", Op::kLessEqual},
                                 {"LE", Op::kLessEqual},    {">", Op::kGreater},      {"GT", Op::kGreater},
                                 {">=", Op::kGreaterEqual}, {"GE", Op::kGreaterEqual}};
    // Keeps a quoted text such as 'EQ' from being read as an operator.
    if (current_.kind != Tok::kPunct && current_.kind != Tok::kIdent) return false;
    for (const Entry& e : kOps) {
      if (current_.text == e.text) {
        *op = e.op;
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<Expression> comparison(int depth) {
    auto left = concatenation(depth);
    Op op;
    if (comparison_op(&op)) {
      const SourcePosition at = take().at;
      left = binary(op, at, std::move(left), concatenation(depth));
      // Without this test, a < b < c would stop at the second operator with a less helpful message
      // from the caller.
      if (comparison_op(&op)) fail(current_.at, "comparisons do not chain: use AND");
    }
    return left;
  }

  // Binds more loosely than plus and minus: 'a' || 1 + 2 joins 'a' with the sum.
  std::unique_ptr<Expression> concatenation(int depth) {
    auto left = sum(depth);
    while (is("||")) {
      const SourcePosition at = take().at;
      left = binary(Op::kConcat, at, std::move(left), sum(depth));
    }
    return left;
  }

  std::unique_ptr<Expression> sum(int depth) {
    auto left = product(depth);
    while (is("+") || is("-")) {
      const Op op = is("+") ? Op::kAdd : Op::kSubtract;
      const SourcePosition at = take().at;
      left = binary(op, at, std::move(left), product(depth));
    }
    return left;
  }

  // Grouping from the left matters for division: 8 / 4 / 2 is (8 / 4) / 2, which is 1.
  std::unique_ptr<Expression> product(int depth) {
    auto left = unary(depth);
    while (is("*") || is("/")) {
      const Op op = is("*") ? Op::kMultiply : Op::kDivide;
      const SourcePosition at = take().at;
      left = binary(op, at, std::move(left), unary(depth));
    }
    return left;
  }

  // A sign binds tighter than times, so -a * b is (-a) * b. It may also follow another operator,
  // as in a * -b.
  std::unique_ptr<Expression> unary(int depth) {
    // Repeated signs recurse here directly, so they need a depth check of their own.
    deeper(depth, current_.at);
    if (is("-") || is("+")) {
      const bool negate = is("-");
      const SourcePosition at = take().at;
      auto operand = unary(depth + 1);
      // A plus sign leaves no node in the tree.
      if (!negate) return operand;
      auto e = std::make_unique<Expression>();
      e->op = Op::kNegate;
      e->at = at;
      e->operands.push_back(std::move(operand));
      return grown(std::move(e));
    }
    return primary(depth);
  }

  std::unique_ptr<Expression> primary(int depth) {
    auto e = std::make_unique<Expression>();
    e->at = current_.at;
    switch (current_.kind) {
      case Tok::kNumber:
        e->op = Op::kNumber;
        e->number = take().number;
        return e;
      case Tok::kMissing:
        take();
        e->op = Op::kNumber;
        // The missing value has no node kind of its own; it is a number constant from here on.
        e->number = host_missing_value();
        return e;
      case Tok::kText:
        e->op = Op::kText;
        e->text = take().text;
        return e;
      case Tok::kIdent:
        if (is_keyword(current_.text)) fail(current_.at, "expected a value " + found());
        e->text = take().text;
        // A name directly before a parenthesis is a call, otherwise a variable. Whether the
        // routine exists is not checked here.
        if (is("(")) {
          e->op = Op::kCall;
          e->operands = arguments(depth + 1);
          return grown(std::move(e));
        } else {
          e->op = Op::kVariable;
        }
        return e;
      case Tok::kPunct:
        if (is("(")) {
          take();
          // Parentheses leave no node either; they show only in the shape of the tree. The depth
          // goes up because this starts the whole chain of levels again.
          auto inner = expression(depth + 1);
          expect(")");
          return inner;
        }
        break;
      case Tok::kEnd:
        break;
    }
    fail(current_.at, "expected a value " + found());
  }

  Scanner scanner_;
  Token current_;
  Token lookahead_;
};

}  // namespace

// Returns null on a compile error and fills *error if the caller passed one. On success *error is
// left as it was. Exceptions other than CompileFailure, such as a failed allocation, pass through
// to the caller.
std::shared_ptr<const Program> program_compile(std::string_view source, ProgramError* error) {
  try {
    Parser parser(source);
    return parser.program();
  } catch (const CompileFailure& failure) {
    if (error != nullptr) *error = failure.error;
    return nullptr;
  }
}

// Finds a label in any letter case, because the scanner stored labels in upper case. The result is
// an index into program.sections, or -1 if there is no such label.
int program_find_label(const Program& program, std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < program.sections.size(); ++i)
    if (program.sections[i].label == upper) return static_cast<int>(i);
  return -1;
}

// Labels come in source order, so their positions match the indexes from program_find_label.
std::vector<std::string> program_labels(const Program& program) {
  std::vector<std::string> labels;
  for (const Section& s : program.sections) labels.push_back(s.label);
  return labels;
}

}  // namespace voq::program

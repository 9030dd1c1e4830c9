// Where clauses: a recursive-descent parser into a small tree, bound to variable indexes, then
// evaluated per observation.
#include "voqhost/where.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "storage_internal.h"
#include "voqhost/dataset.h"
#include "voqhost/formats.h"

using voq::host::storage::upper;

// The operation a node stands for, which also fixes what its kids mean. Arithmetic, comparison,
// and/or have two kids, negation, not and put have one, and the in forms hold the tested value in
// kid 0 with the listed constants after it.
enum class Op {
  kNumber,
  kText,
  kVariable,
  kPut,
  kNeg,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kCompare,
  kIn,
  kNotIn,
  kAnd,
  kOr,
  kNot
};
enum class Cmp { kEq, kNe, kLt, kLe, kGt, kGe };

// One node of the tree, owning its kids. The parser fills op, constant, name, height and kids;
// bind_node later sets index and is_text. A tree must be bound before it is evaluated, because
// eval uses index without checking for -1.
struct WhereNode {
  Op op;
  Cmp cmp = Cmp::kEq;
  WhereValue constant;   // kNumber, kText
  std::string name;      // kVariable; the format of kPut
  int index = -1;        // kVariable after bind
  bool is_text = false;  // the node's type after bind
  int height = 1;        // levels of the tree from here down
  std::vector<std::unique_ptr<WhereNode>> kids;
};

namespace {

using NodePtr = std::unique_ptr<WhereNode>;

NodePtr node(Op op) {
  auto n = std::make_unique<WhereNode>();
  n->op = op;
  return n;
}

// Nesting (parentheses, not, unary minus, put) and the height of the tree are bounded, so that
// neither the parser nor the evaluator runs out of stack on a hostile clause.
constexpr int kMaxNesting = 200;
// A chain such as a + b + c is built by a loop, so it adds no nesting, yet each operator pushes
// the earlier ones a level down. This second limit bounds the recursion of bind_node and eval for
// such chains.
constexpr int kMaxHeight = 1000;

int height(const WhereNode* n) {
  return n ? n->height : 0;
}

// Each parse function handles one level of precedence and calls the next tighter one: or, and,
// not, comparison, sum, term, unary, primary. A null result means fail() has already recorded a
// message, so callers just pass the null up.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Parses the whole text or gives null with *error set. A valid expression followed by leftover
  // text is an error too, so a = 1 b is refused rather than cut short.
  NodePtr parse_all(std::string* error) {
    NodePtr n = parse_or();
    skip();
    if (n && pos_ < s_.size()) fail("unexpected text");
    if (!error_.empty()) {
      *error = error_;
      return nullptr;
    }
    return n;
  }

 private:
  void fail(const std::string& what) {
    // The first failure is kept, since later ones come from unwinding after it. The position is
    // counted from 1.
    if (error_.empty()) error_ = "where clause: " + what + " at position " + std::to_string(pos_ + 1);
  }
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool is_word_char(char c) const { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
  // Matches a keyword (a whole word) or a symbol.
  bool accept(std::string_view t) {
    // Blanks are skipped even when the match then fails, so a failed accept can still move pos_,
    // though not past a token.
    skip();
    if (s_.size() - pos_ < t.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) !=
          std::toupper(static_cast<unsigned char>(t[i])))
        return false;
    // Keeps a keyword from matching the start of a longer word: "or" does not match in "order".
    // Symbols are not guarded this way, so "<" also matches the start of "<=". t must not be
    // empty, because t.back() is read.
    if (is_word_char(t.back()) && pos_ + t.size() < s_.size() && is_word_char(s_[pos_ + t.size()]))
      return false;
    pos_ += t.size();
    return true;
  }

  NodePtr binary(Op op, NodePtr a, NodePtr b) {
    // An operand is null when its parse failed, with the message already recorded.
    if (!a || !b) return nullptr;
    NodePtr n = node(op);
    n->kids.push_back(std::move(a));
    n->kids.push_back(std::move(b));
    return grown(std::move(n));
  }
  // n with its height set from its kids; null after a failure when the tree grows too high.
  NodePtr grown(NodePtr n) {
    // A leaf has height 1, so a + b has 2 and a + b + c has 3. A chain of 999 operators reaches
    // 1000 and passes; one more gives 1001 and fails.
    for (const NodePtr& k : n->kids) n->height = std::max(n->height, height(k.get()) + 1);
    if (n->height > kMaxHeight) {
      fail("more than " + std::to_string(kMaxHeight) + " operators in a chain");
      return nullptr;
    }
    return n;
  }
  // Counts one level of nesting while it lives; failed() tells when it is too deep.
  struct Nest {
    // The depth is raised even when the limit is passed, so that the destructor's decrement
    // balances it. Level 200 is accepted and level 201 fails; the caller must test failed() before
    // recursing.
    explicit Nest(Parser* p) : p(p) {
      if (++p->depth_ > kMaxNesting)
        p->fail("nested more than " + std::to_string(kMaxNesting) + " levels deep");
    }
    ~Nest() { --p->depth_; }
    bool failed() const { return p->depth_ > kMaxNesting; }
    Parser* p;
  };

  NodePtr parse_or() {
    NodePtr a = parse_and();
    while (a && (accept("or") || accept("|"))) a = binary(Op::kOr, std::move(a), parse_and());
    return a;
  }
  NodePtr parse_and() {
    NodePtr a = parse_not();
    while (a && (accept("and") || accept("&"))) a = binary(Op::kAnd, std::move(a), parse_not());
    return a;
  }
  // Not binds looser than a comparison and tighter than and: "not a = 1 and b" reads as (not (a =
  // 1)) and b.
  NodePtr parse_not() {
    std::size_t save = pos_;
    // A ^ or ~ followed by = belongs to a not-equal operator, so it is not taken as a negation
    // here. The character has been consumed by then, which is why pos_ goes back to save below.
    if (accept("not") || ((accept("^") || accept("~")) && !peek_is('='))) {
      Nest nest(this);
      if (nest.failed()) return nullptr;
      NodePtr k = parse_not();
      if (!k) return nullptr;
      NodePtr n = node(Op::kNot);
      n->kids.push_back(std::move(k));
      return grown(std::move(n));
    }
    pos_ = save;
    return parse_compare();
  }
  bool peek_is(char c) {
    skip();
    return pos_ < s_.size() && s_[pos_] == c;
  }
  bool compare_op(Cmp* c) {
    // Tried in order, so the two-character symbols must come before their one-character prefixes.
    // With "<" ahead of "<=", the text a <= 5 would match "<" and leave "= 5" to be parsed as an
    // operand.
    static const struct {
      const char* text;
      Cmp cmp;
    } kOps[] = {{"^=", Cmp::kNe}, {"~=", Cmp::kNe}, {"!=", Cmp::kNe}, {"<>", Cmp::kNe}, {"<=", Cmp::kLe},
                {">=", Cmp::kGe}, {"=", Cmp::kEq},  {"<", Cmp::kLt},  {">", Cmp::kGt},  {"eq", Cmp::kEq},
                {"ne", Cmp::kNe}, {"lt", Cmp::kLt}, {"le", Cmp::kLe}, {"gt", Cmp::kGt}, {"ge", Cmp::kGe}};
    for (const auto& o : kOps) {
      if (accept(o.text)) {
        *c = o.cmp;
        return true;
      }
    }
    return false;
  }
  // Takes at most one comparison or in list, so a = b = c stops after a = b and parse_all reports
  // the rest. Without an operator the sum is returned as it is.
  NodePtr parse_compare() {
    NodePtr a = parse_sum();
    if (!a) return nullptr;
    Cmp c;
    std::size_t save = pos_;
    // The word "not" is consumed on trial, for "not in". If no "in" follows, pos_ returns to save
    // and the word is left for the caller.
    bool negated = accept("not");
    if (accept("in")) {
      NodePtr n = node(negated ? Op::kNotIn : Op::kIn);
      n->kids.push_back(std::move(a));
      if (!accept("(")) return fail("expected ( after in"), nullptr;
      do {
        NodePtr k = parse_unary();
        if (!k) return nullptr;
        // eval reads the constant of these kids directly without evaluating them, so anything else
        // must be refused. A negative number such as -5 passes because parse_unary folds it into a
        // constant. An empty list fails in parse_unary.
        if (k->op != Op::kNumber && k->op != Op::kText) return fail("in takes constants"), nullptr;
        n->kids.push_back(std::move(k));
      } while (accept(","));
      if (!accept(")")) return fail("expected )"), nullptr;
      return grown(std::move(n));
    }
    pos_ = save;
    if (compare_op(&c)) {
      NodePtr n = binary(Op::kCompare, std::move(a), parse_sum());
      if (n) n->cmp = c;
      return n;
    }
    return a;
  }
  // The loop makes the operators group from the left: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3.
  // parse_term does the same for * and /.
  NodePtr parse_sum() {
    NodePtr a = parse_term();
    for (;;) {
      if (!a) return nullptr;
      if (accept("+"))
        a = binary(Op::kAdd, std::move(a), parse_term());
      else if (accept("-"))
        a = binary(Op::kSub, std::move(a), parse_term());
      else
        return a;
    }
  }
  NodePtr parse_term() {
    NodePtr a = parse_unary();
    for (;;) {
      if (!a) return nullptr;
      if (accept("*"))
        a = binary(Op::kMul, std::move(a), parse_unary());
      else if (accept("/"))
        a = binary(Op::kDiv, std::move(a), parse_unary());
      else
        return a;
    }
  }
  NodePtr parse_unary() {
    if (accept("-")) {
      Nest nest(this);
      if (nest.failed()) return nullptr;
      NodePtr k = parse_unary();
      if (!k) return nullptr;
      // The sign is folded into a number constant, so - -5 becomes 5 with no extra nodes. A
      // missing value is not negated here and keeps its kNeg node.
      if (k->op == Op::kNumber && !host_is_missing(k->constant.number)) {
        k->constant.number = -k->constant.number;
        return k;
      }
      NodePtr n = node(Op::kNeg);
      n->kids.push_back(std::move(k));
      return grown(std::move(n));
    }
    return parse_primary();
  }
  NodePtr parse_primary() {
    skip();
    if (pos_ >= s_.size()) return fail("expression expected"), nullptr;
    char c = s_[pos_];
    if (c == '\'' || c == '"') {
      NodePtr n = node(Op::kText);
      n->constant.is_text = true;
      ++pos_;
      for (;;) {
        if (pos_ >= s_.size()) return fail("unterminated text"), nullptr;
        if (s_[pos_] == c) {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's. The other
          // kind of quote needs no doubling.
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
            n->constant.text += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        n->constant.text += s_[pos_++];
      }
      return n;
    }
    // A dot with no digit after it is the missing value, while .5 goes on to the number branch.
    if (c == '.' && (pos_ + 1 >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
      ++pos_;
      NodePtr n = node(Op::kNumber);
      n->constant.number = host_missing_value();
      return n;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const char* begin = s_.data() + pos_;
      std::string num;
      std::size_t p = pos_;
      // Takes in every letter, digit and dot, with a sign only right after e or E. So 1e-3 is one
      // number, but 1e5-2 stops before the minus and becomes a subtraction.
      while (p < s_.size() &&
             (std::isalnum(static_cast<unsigned char>(s_[p])) || s_[p] == '.' ||
              ((s_[p] == '+' || s_[p] == '-') && p > pos_ && (s_[p - 1] == 'e' || s_[p - 1] == 'E'))))
        ++p;
      // strtod needs a terminated string, which the view does not promise, so the characters are
      // copied.
      num.assign(begin, p - pos_);
      char* end = nullptr;
      double v = std::strtod(num.c_str(), &end);
      // strtod must use up the whole token, which refuses 12abc and 1.2.3. The finite check
      // refuses numbers too large for a double, such as 1e999.
      if (end != num.c_str() + num.size() || !std::isfinite(v)) return fail("bad number"), nullptr;
      pos_ = p;
      NodePtr n = node(Op::kNumber);
      n->constant.number = v;
      return n;
    }
    if (accept("(")) {
      Nest nest(this);
      if (nest.failed()) return nullptr;
      NodePtr n = parse_or();
      if (!n) return nullptr;
      if (!accept(")")) return fail("expected )"), nullptr;
      return n;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t p = pos_;
      while (p < s_.size() && is_word_char(s_[p])) ++p;
      std::string word = upper(s_.substr(pos_, p - pos_));
      pos_ = p;
      // PUT is a call only when a parenthesis follows; otherwise it is an ordinary variable name.
      if (word == "PUT" && accept("(")) {
        Nest nest(this);
        if (nest.failed()) return nullptr;
        NodePtr arg = parse_or();
        if (!arg) return nullptr;
        if (!accept(",")) return fail("put needs a format"), nullptr;
        skip();
        // The format is taken as raw text up to a blank or the closing parenthesis, not parsed as
        // an expression: put(x, 8.2) gives "8.2". Whether it is known is tested in bind_node.
        std::size_t f = pos_;
        while (pos_ < s_.size() && s_[pos_] != ')' && !std::isspace(static_cast<unsigned char>(s_[pos_])))
          ++pos_;
        std::string format(s_.substr(f, pos_ - f));
        if (format.empty()) return fail("put needs a format"), nullptr;
        if (!accept(")")) return fail("expected )"), nullptr;
        NodePtr n = node(Op::kPut);
        n->name = format;
        n->kids.push_back(std::move(arg));
        return grown(std::move(n));
      }
      NodePtr n = node(Op::kVariable);
      n->name = word;
      return n;
    }
    return fail(std::string("unexpected character '") + c + "'"), nullptr;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::string error_;
};

// Compares texts as if the shorter were padded with blanks.
int compare_text(const std::string& a, const std::string& b) {
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes are compared unsigned, so those above 127 sort after ASCII. With the padding, "ab"
    // equals "ab  ".
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Missing sorts below every number.
int compare_number(double a, double b) {
  bool ma = host_is_missing(a), mb = host_is_missing(b);
  // Two missing values are equal, so x = . finds the missing ones, and x < 5 also holds when x is
  // missing.
  if (ma || mb) return ma == mb ? 0 : (ma ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int compare_values(const WhereValue& a, const WhereValue& b) {
  // Only the type of a is looked at; bind_node has made sure that both sides have the same one.
  return a.is_text ? compare_text(a.text, b.text) : compare_number(a.number, b.number);
}

// Blank or empty text is false, as are zero and missing. Other values, negative numbers included,
// are true.
bool truth(const WhereValue& v) {
  if (v.is_text) return compare_text(v.text, "") != 0;
  return !host_is_missing(v.number) && v.number != 0;
}

WhereValue number(double d) {
  WhereValue v;
  v.number = d;
  return v;
}

// Resolves names and checks types from the leaves up, since a node's check reads the types of its
// kids. Each mention of a variable adds to *used, so an index can occur twice, and after a failure
// *used may be partly filled.
bool bind_node(WhereNode* n, const std::vector<std::string>& names, const std::vector<bool>& is_text,
               std::vector<int>* used, std::string* error) {
  for (auto& k : n->kids)
    if (!bind_node(k.get(), names, is_text, used, error)) return false;
  switch (n->op) {
    case Op::kNumber:
      n->is_text = false;
      return true;
    case Op::kText:
      n->is_text = true;
      return true;
    case Op::kVariable:
      for (std::size_t i = 0; i < names.size(); ++i) {
        // The parser stored the name in upper case, so this match ignores case. The first of
        // several matching names wins. is_text must have an entry for each name.
        if (upper(names[i]) == n->name) {
          n->index = static_cast<int>(i);
          n->is_text = is_text[i];
          used->push_back(n->index);
          return true;
        }
      }
      *error = "where clause: the variable " + n->name + " does not exist";
      return false;
    case Op::kPut: {
      // A trial run on an empty text or zero makes an unknown format fail here, once, because eval
      // ignores the result of the formatting calls.
      std::string probe;
      bool ok = n->kids[0]->is_text ? host_format_char("", n->name, &probe)
                                    : host_format_number(0, n->name, &probe);
      if (!ok) {
        *error = "where clause: the format " + n->name + " is not known";
        return false;
      }
      n->is_text = true;
      return true;
    }
    case Op::kNeg:
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
    case Op::kDiv:
      for (auto& k : n->kids) {
        if (k->is_text) {
          *error = "where clause: arithmetic on a character value";
          return false;
        }
      }
      n->is_text = false;
      return true;
    case Op::kCompare:
    case Op::kIn:
    case Op::kNotIn:
      // Covers both the right side of a comparison and each constant of an in list, as kid 0 is
      // the value tested in both.
      for (std::size_t i = 1; i < n->kids.size(); ++i) {
        if (n->kids[i]->is_text != n->kids[0]->is_text) {
          *error = "where clause: a character value is compared with a number";
          return false;
        }
      }
      n->is_text = false;
      return true;
    case Op::kAnd:
    case Op::kOr:
    case Op::kNot:
      // Either type of operand is accepted, because truth() handles both.
      n->is_text = false;
      return true;
  }
  return true;
}

// Works out a node's value for one observation, recursing into its kids. row must follow the order
// of the names given to bind, with values of the types declared there. Logical results are the
// numbers 1 and 0, so they can be used in arithmetic.
WhereValue eval(const WhereNode* n, const std::vector<WhereValue>& row) {
  switch (n->op) {
    case Op::kNumber:
    case Op::kText:
      return n->constant;
    case Op::kVariable:
      return row[static_cast<std::size_t>(n->index)];
    case Op::kPut: {
      WhereValue a = eval(n->kids[0].get(), row);
      WhereValue v;
      v.is_text = true;
      if (a.is_text)
        host_format_char(a.text, n->name, &v.text);
      else
        host_format_number(a.number, n->name, &v.text);
      // Leading blanks are dropped, so a right-aligned result such as "   5" equals '5'. A result
      // of blanks alone becomes empty.
      std::size_t first = v.text.find_first_not_of(' ');
      v.text.erase(0, first == std::string::npos ? v.text.size() : first);
      return v;
    }
    case Op::kNeg: {
      double a = eval(n->kids[0].get(), row).number;
      return number(host_is_missing(a) ? a : -a);
    }
    case Op::kAdd:
    case Op::kSub:
    case Op::kMul:
    case Op::kDiv: {
      double a = eval(n->kids[0].get(), row).number, b = eval(n->kids[1].get(), row).number;
      // A missing operand makes the result missing, whatever the operator.
      if (host_is_missing(a) || host_is_missing(b)) return number(host_missing_value());
      double r = n->op == Op::kAdd   ? a + b
                 : n->op == Op::kSub ? a - b
                 : n->op == Op::kMul ? a * b
                                     : (b == 0 ? host_missing_value() : a / b);
      // Division by zero gives missing above; an overflow such as 1e308 * 10 becomes missing here.
      return number(std::isfinite(r) ? r : host_missing_value());
    }
    case Op::kCompare: {
      int c = compare_values(eval(n->kids[0].get(), row), eval(n->kids[1].get(), row));
      bool r = n->cmp == Cmp::kEq   ? c == 0
               : n->cmp == Cmp::kNe ? c != 0
               : n->cmp == Cmp::kLt ? c < 0
               : n->cmp == Cmp::kLe ? c <= 0
               : n->cmp == Cmp::kGt ? c > 0
                                    : c >= 0;
      return number(r ? 1 : 0);
    }
    case Op::kIn:
    case Op::kNotIn: {
      WhereValue a = eval(n->kids[0].get(), row);
      bool found = false;
      for (std::size_t i = 1; i < n->kids.size() && !found; ++i)
        found = compare_values(a, n->kids[i]->constant) == 0;
      // For in, found must be true to give 1; for not in, found must be false. A value absent from
      // the list thus gives 0 and 1 respectively.
      return number(found == (n->op == Op::kIn) ? 1 : 0);
    }
    case Op::kAnd:
      // The right side is evaluated only when the left is true; or likewise skips it when the left
      // is true.
      return number(truth(eval(n->kids[0].get(), row)) && truth(eval(n->kids[1].get(), row)) ? 1 : 0);
    case Op::kOr:
      return number(truth(eval(n->kids[0].get(), row)) || truth(eval(n->kids[1].get(), row)) ? 1 : 0);
    case Op::kNot:
      return number(truth(eval(n->kids[0].get(), row)) ? 0 : 1);
  }
  return number(0);
}

}  // namespace

WhereClause::WhereClause() = default;
// Destroying the tree needs the full definition of WhereNode, which this file has.
WhereClause::~WhereClause() = default;
WhereClause::WhereClause(WhereClause&&) noexcept = default;
WhereClause& WhereClause::operator=(WhereClause&&) noexcept = default;

// The result holds copies of what it needs, so text may go away after the call. It still has to be
// bound before matches() is used.
std::unique_ptr<WhereClause> WhereClause::parse(std::string_view text, std::string* error) {
  Parser p(text);
  NodePtr root = p.parse_all(error);
  if (!root) return nullptr;
  std::unique_ptr<WhereClause> w(new WhereClause());
  w->root_ = std::move(root);
  return w;
}

bool WhereClause::bind(const std::vector<std::string>& names, const std::vector<bool>& is_text,
                       std::string* error) {
  // Cleared so that a clause can be bound again to another set of variables without keeping old
  // indexes.
  used_.clear();
  return bind_node(root_.get(), names, is_text, &used_, error);
}

// Needs a successful bind first. The clause need not be a comparison: a variable alone matches
// when its value is true by truth().
bool WhereClause::matches(const std::vector<WhereValue>& row) const {
  return truth(eval(root_.get(), row));
}

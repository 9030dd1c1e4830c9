// The formula grammar: a hand-written parser that accepts the language of the LALR(1) grammar with its
// precedences, builds the same trees and stops at the same token.
//
// The parser reads one token of lookahead and reports a syntax error at the first token that cannot
// continue a valid formula. Each parse function knows which kinds of expression its place accepts
// (Want): numeric only, character only, or either. Character expressions reach numeric context only
// through a comparison `c cmp c`, which binds as every comparison does: it stands only where a
// comparison may (1 + 'a' = 'b' is (1 + 'a') = 'b', refused at the '='), and no tighter operator may
// follow it ('x' = 'x' * 5 is refused at the '*'). Level 7 (**, unary -, unary +, NOT) does not
// associate: an operand that ends a level-7 construct may not be followed by **. Parentheses hold an
// expression of either kind and make no node: `(IF(0, 'a', 'b')) || 'c'` is a text.
//
// Semantic checks (583/11 duplicate dimension, 583/127 range, 583/168, 583/169) set the error and let
// the parse go on, in the order the grammar reduces, so the last one (or a later syntax error) is the
// message that stays. A parse nested more than kMaxFormulaLevels deep (parentheses, calls, unary operators)
// or building a deeper tree (long operator chains) stops with a syntax error that names the bound.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "formula_compiler.h"
#include "formula_messages.h"
#include "formula_opcodes.h"
#include "formula_scanner.h"

namespace voq::compute {
namespace {

// Unwinds the parse once the context holds its failure.
struct ParseStop {};

enum class Want { kNumeric, kCharacter, kEither };

// A parsed symbol: its node (null after out of memory), the depth of its tree, and whether the
// grammar sees a character expression (a concatenation has the numeric result type but is one).
struct Value {
  FormulaNode* node = nullptr;
  int depth = 0;
  bool character = false;
};

// The children of a node being made: linked in order; one missing element makes the list missing.
class ListBuilder {
 public:
  void add(const Value& v) {
    depth_ = std::max(depth_, v.depth);
    if (v.node == nullptr) {
      missing_ = true;
      return;
    }
    if (head_ == nullptr) {
      head_ = v.node;
    } else {
      tail_->next = v.node;
    }
    tail_ = v.node;
    while (tail_->next != nullptr) tail_ = tail_->next;
  }
  FormulaNode* children() const { return missing_ ? nullptr : head_; }
  FormulaNode* head() const { return head_; }
  int depth() const { return depth_; }

 private:
  FormulaNode* head_ = nullptr;
  FormulaNode* tail_ = nullptr;
  bool missing_ = false;
  int depth_ = 0;
};

bool is_prefix_operator(int32_t kind) {
  return kind == kOpMinus || kind == kOpPlus || kind == kOpNot;
}

// Binding level of a binary numeric operator token (0 for none).
constexpr int kComparisonLevel = 3;
int binary_level(int32_t kind) {
  switch (kind) {
    case kOpOr:
      return 1;
    case kOpAnd:
      return 2;
    case kTokCompare:
    case kOpEq:
      return kComparisonLevel;
    case kOpPlus:
    case kOpMinus:
      return 5;
    case kOpTimes:
    case kOpDivide:
      return 6;
    default:
      return 0;
  }
}

class Parser {
 public:
  Parser(FormulaScanner& scanner, ComputeContext& ctx, bool main_text)
      : scanner_(scanner), ctx_(ctx), main_text_(main_text) {}

  int32_t run() {
    try {
      advance();
      if (tok_.kind == kTokRelativePrefix || tok_.kind == kTokLabelPrefix) {
        // Only the texts compilation builds for references use these forms.
        if (main_text_) syntax_error();
        const bool relative = tok_.kind == kTokRelativePrefix;
        advance();
        Value body = relative ? relative_body() : labelled_body();
        if (tok_.kind != kTokEnd) syntax_error();
        ctx_.sub_root = body.node;
        return 1;
      }
      Value formula = expression(Want::kEither);
      if (tok_.kind != kTokEnd) syntax_error();
      ctx_.root = formula.node;
      return 1;
    } catch (const ParseStop&) {
      return too_deep_ ? 2 : 1;
    }
  }

 private:
  // Counts one level of nesting for as long as it lives.
  class Nest {
   public:
    explicit Nest(Parser& parser) : parser_(parser) {
      if (++parser_.nesting_ > kMaxFormulaDepth) parser_.depth_error();
    }
    ~Nest() { --parser_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Parser& parser_;
  };

  void advance() {
    // Where the text just taken ends, when it was a literal: a literal right after it is what a
    // doubled quote makes ('O''Brien' is the literal O, then the literal '', then Brien').
    literal_end_ = tok_.kind == kTokString ? tok_.position + static_cast<int32_t>(tok_.lexeme.size()) : -1;
    if (scanner_.scan_formula_token(&tok_, &ctx_) == kTokStop) throw ParseStop{};
  }

  [[noreturn]] void syntax_error() {
    if (const std::string_view name = scanner_.unknown_function_at(tok_); !name.empty()) {
      // The column of the word's first character: the scanner's column is the one after the token.
      const int32_t column = ctx_.column - static_cast<int32_t>(tok_.lexeme.size()) + 1 -
                             static_cast<int32_t>(tok_.lexeme.data() - name.data());
      set_context_message(&ctx_, msg583::kUnknownFunction, {std::string(name), std::to_string(column)});
      throw ParseStop{};
    }
    // At the end of the text there is no token to name: the formula stops short.
    if (tok_.kind == kTokEnd && main_text_ && tok_.lexeme.empty())
      set_context_message(&ctx_, msg583::kFormulaSyntaxAtEnd, {std::to_string(ctx_.column)});
    else if (tok_.kind == kTokString && tok_.position == literal_end_)
      set_context_message(&ctx_, msg583::kFormulaQuoteDoubled,
                          {std::string(tok_.lexeme), std::to_string(ctx_.column)});
    else
      report_parse_error("parse error", tok_.lexeme, &ctx_);
    throw ParseStop{};
  }

  // The syntax error of a formula nested too deep, which names the bound.
  [[noreturn]] void depth_error() {
    too_deep_ = true;
    set_context_message(
        &ctx_, msg583::kFormulaTooDeep,
        {std::string(tok_.lexeme), std::to_string(ctx_.column), std::to_string(kMaxFormulaLevels)});
    throw ParseStop{};
  }

  // The reference checks run on complete trees only: after an allocation failed, the compile fails
  // with 583/37 and a check could misread a pair that lacks its nodes.
  bool checks_apply() const { return !ctx_.nodes->allocation_failed(); }

  void expect(int32_t kind) {
    if (tok_.kind != kind) syntax_error();
    advance();
  }

  Value make(uint16_t opcode, const ListBuilder& list, int32_t result_type = kResultNumeric,
             double number = 0, bool character = false) {
    const int depth = list.depth() + 1;
    if (depth > kMaxFormulaDepth) depth_error();
    return {make_operator_node(opcode, number, list.children(), result_type, &ctx_), depth, character};
  }

  Value op(uint16_t opcode, std::initializer_list<Value> operands, int32_t result_type = kResultNumeric,
           double number = 0, bool character = false) {
    ListBuilder list;
    for (const Value& v : operands) list.add(v);
    return make(opcode, list, result_type, number, character);
  }

  Value named(uint16_t opcode, std::string_view text, const ListBuilder& list, int32_t result_type,
              bool character) {
    const int depth = list.depth() + 1;
    if (depth > kMaxFormulaDepth) depth_error();
    return {make_call_node(opcode, text, list.children(), result_type, &ctx_), depth, character};
  }

  Value leaf(uint16_t opcode, std::string_view text) {
    return named(opcode, text, ListBuilder(), kResultCharacter, true);
  }

  Value number(double value) { return op(kOpNumber, {}, kResultNumeric, value); }

  // --- expressions ---

  Value expression(Want want) { return want == Want::kCharacter ? char_expr() : numeric(1, want); }

  // Binary operators of level min_level and looser-binding levels above it, left-associative. `first`
  // is a primary the caller has already read.
  Value numeric(int min_level, Want want, const Value* first = nullptr) {
    Nest nest(*this);
    Value lhs = level7(want, first, min_level <= kComparisonLevel);
    if (lhs.character) return lhs;
    for (;;) {
      const int level = binary_level(tok_.kind);
      if (level == 0 || level < min_level) return lhs;
      const uint16_t opcode = static_cast<uint16_t>(tok_.kind == kTokCompare ? tok_.opcode : tok_.kind);
      advance();
      Value rhs = numeric(level + 1, Want::kNumeric);
      lhs = op(opcode, {lhs, rhs});
    }
  }

  // Level 7: a primary, optionally raised to a power, or a unary operator applied to one. `compare`:
  // the primary stands where a comparison may begin (a character comparison is allowed).
  Value level7(Want want, const Value* first, bool compare) {
    if (first == nullptr && is_prefix_operator(tok_.kind)) {
      Value v = prefixed();
      if (tok_.kind == kOpPower) syntax_error();
      return v;
    }
    Value base = first != nullptr ? *first : primary(want, compare);
    if (base.character || tok_.kind != kOpPower) return base;
    advance();
    Value exponent = is_prefix_operator(tok_.kind) ? prefixed() : primary(Want::kNumeric);
    if (tok_.kind == kOpPower) syntax_error();
    return op(kOpPower, {base, exponent});
  }

  Value prefixed() {
    Nest nest(*this);
    const int32_t kind = tok_.kind;
    advance();
    Value operand = is_prefix_operator(tok_.kind) ? prefixed() : primary(Want::kNumeric);
    if (kind == kOpPlus) return operand;  // unary plus makes no node
    return op(static_cast<uint16_t>(kind), {operand});
  }

  // A numeric primary, a character comparison standing as one where `compare` allows it, or (want
  // kEither) a whole character expression.
  Value primary(Want want, bool compare = false) {
    switch (tok_.kind) {
      case kTokInteger:
      case kTokDecimal:
      case kTokMissing: {
        const double value = tok_.number;
        advance();
        return number(value);
      }
      case '(': {
        // Parentheses hold either kind; a text in them goes on as a text ('(IF(..)) || 'c'').
        advance();
        Value inner = numeric(1, Want::kEither);
        expect(')');
        return inner.character ? char_atom(inner, want, compare) : inner;
      }
      case kTokLeftBracket:
        return reference(bracket_pairs());
      case '#':
        return reference(label_ref());
      case kOpNumericVariable:
        return variable();
      case kTokIf: {
        Value v = if_call(false);
        return v.character ? char_atom(v, want, compare) : v;
      }
      case kOpYtd:
      case kOpQtd:
      case kOpMtd:
      case kOpWtd:
        return to_date();
      case kOpTablen:
      case kOpTablec:
      case kOpFdb:
        return table_call();
      case kTokString:
      case kTokLeftBrace:
      case kOpCharacterVariable:
        return char_atom(char_primary(), want, compare);
      default:
        if (const Builtin* b = builtin_by_token(tok_.kind)) {
          Value v = function(*b);
          return b->character ? char_atom(v, want, compare) : v;
        }
        syntax_error();
    }
  }

  // After a character primary in a numeric or either place: its concatenations, then a comparison
  // with another character expression (a numeric operand), or (want kEither) the end of it. The
  // comparison needs a place where one may stand (`compare`), and what follows it binds no tighter.
  Value char_atom(Value first, Want want, bool compare) {
    Value left = concat_tail(first);
    if (tok_.kind == kTokCompare || tok_.kind == kOpEq) {
      if (!compare) syntax_error();
      const uint16_t opcode = static_cast<uint16_t>(tok_.opcode);
      advance();
      Value right = char_expr();
      if (binary_level(tok_.kind) > kComparisonLevel || tok_.kind == kOpPower) syntax_error();
      return op(opcode, {left, right});
    }
    if (want == Want::kEither) return left;
    syntax_error();
  }

  Value char_expr() {
    Nest nest(*this);
    return concat_tail(tok_.kind == kTokIf ? if_call(true) : char_primary());
  }

  Value concat_tail(Value left) {
    while (tok_.kind == kTokConcat) {
      advance();
      Value right = tok_.kind == kTokIf ? if_call(true) : char_primary();
      left = op(kOpConcat, {left, right}, kResultNumeric, 0, true);
    }
    return left;
  }

  Value char_primary() {
    switch (tok_.kind) {
      case '(': {
        advance();
        Value inner = numeric(1, Want::kEither);
        if (!inner.character) syntax_error();
        expect(')');
        return inner;
      }
      case kTokString: {
        Value text = leaf(kOpText, tok_.text);
        advance();
        return text;
      }
      case kTokLeftBrace:
        return current_member();
      case kOpCharacterVariable:
        return variable();
      default:
        if (const Builtin* b = builtin_by_token(tok_.kind); b != nullptr && b->character) return function(*b);
        syntax_error();
    }
  }

  // --- calls ---

  // IF(n, n, n) or IF(n, c, c); in a character-only place the second argument must be character.
  Value if_call(bool character_only) {
    advance();
    expect('(');
    Value condition = numeric(1, Want::kNumeric);
    expect(',');
    Value then_value = character_only ? char_expr() : expression(Want::kEither);
    expect(',');
    if (then_value.character) {
      Value else_value = char_expr();
      expect(')');
      return op(kOpIfChar, {condition, then_value, else_value}, kResultCharacter, 0, true);
    }
    Value else_value = numeric(1, Want::kNumeric);
    expect(')');
    return op(kOpIfNumeric, {condition, then_value, else_value});
  }

  Value argument(char kind) { return kind == 'c' ? char_expr() : numeric(1, Want::kNumeric); }

  Value function(const Builtin& b) {
    advance();
    expect('(');
    ListBuilder args;
    switch (b.pattern) {
      case ArgPattern::kNone:
        break;
      case ArgPattern::kFixed:
      case ArgPattern::kRepeatLast:
        for (std::size_t i = 0; i < b.kinds.size(); ++i) {
          if (i > 0) expect(',');
          args.add(argument(b.kinds[i]));
        }
        if (b.pattern == ArgPattern::kRepeatLast) {
          while (tok_.kind == ',') {
            advance();
            args.add(argument(b.kinds.back()));
          }
        }
        break;
      case ArgPattern::kSum:
        args.add(sum_argument());
        while (tok_.kind == ',') {
          advance();
          args.add(sum_argument());
        }
        break;
      case ArgPattern::kExist:
        args.add(char_expr());
        if (tok_.kind == ',') {
          advance();
          args.add(char_expr());
        }
        break;
      case ArgPattern::kValueRefs:
        args.add(value_ref());
        expect(',');
        args.add(value_ref());
        break;
      case ArgPattern::kLabelRefs:
        args.add(label_ref());
        expect(',');
        args.add(label_ref());
        break;
      case ArgPattern::kNote:
        if (tok_.kind != kTokLeftBracket) syntax_error();
        args.add(op(kOpRangeEnd, {bracket_pairs()}));
        if (tok_.kind == ',') {
          advance();
          args.add(numeric(1, Want::kNumeric));
        } else {
          args.add(number(1.0));
        }
        break;
    }
    expect(')');
    return named(b.token, b.name, args, b.character ? kResultCharacter : kResultNumeric, b.character);
  }

  // A numeric expression, or a cell range [..]:[..].
  Value sum_argument() {
    if (tok_.kind != kTokLeftBracket) return numeric(1, Want::kNumeric);
    Value pairs = bracket_pairs();
    if (tok_.kind != ':') {
      Value ref = reference(pairs);
      return numeric(1, Want::kNumeric, &ref);
    }
    advance();
    if (tok_.kind != kTokLeftBracket) syntax_error();
    Value second_pairs = bracket_pairs();
    Value first = op(kOpRangeEnd, {pairs});
    Value second = op(kOpRangeEnd, {second_pairs});
    if (checks_apply() && same_cells_but_one(first.node, second.node))
      set_context_message(&ctx_, msg583::kBadCellReference);
    return op(kOpRange, {first, second});
  }

  Value variable() {
    const auto kind = static_cast<uint16_t>(tok_.kind);
    const std::string_view text = tok_.text;
    advance();
    ListBuilder args;
    if (tok_.kind == '(') {
      advance();
      args.add(expression(Want::kEither));
      while (tok_.kind == ',') {
        advance();
        args.add(expression(Want::kEither));
      }
      expect(')');
    }
    return named(kind, text, args, kResultCharacter, kind == kOpCharacterVariable);
  }

  Value to_date() {
    const auto kind = static_cast<uint16_t>(tok_.kind);
    advance();
    expect('(');
    Value ref = value_ref();
    expect(')');
    set_node_opcode(ref.node, kind);
    return ref;
  }

  Value table_call() {
    const auto kind = static_cast<uint16_t>(tok_.kind);
    advance();
    expect('(');
    Value a = char_expr();
    expect(',');
    Value b = char_expr();
    expect(',');
    Value c;
    if (kind == kOpFdb) {
      if (tok_.kind != kOpFdbText) syntax_error();
      c = leaf(kOpFdbText, tok_.text);
      advance();
    } else {
      c = char_expr();
    }
    expect(')');
    return op(kind, {a, b, c}, kind == kOpTablec ? kResultCharacter : kResultNumeric);
  }

  // --- references ---

  Value reference(const Value& target) { return op(kOpReference, {target}); }

  Value value_ref() {
    if (tok_.kind == kTokLeftBracket) return reference(bracket_pairs());
    if (tok_.kind == '#') return reference(label_ref());
    syntax_error();
  }

  // # STRING: a period given by its label.
  Value label_ref() {
    if (tok_.kind != '#') syntax_error();
    advance();
    if (tok_.kind != kTokString) syntax_error();
    Value pending{make_qualified_reference(tok_.text, nullptr, tok_.position, &ctx_), 1, true};
    advance();
    return op(kOpLabelRef, {pending});
  }

  // [NAME='member' ...]: the pairs as a sibling list, checked for a repeated dimension.
  Value bracket_pairs() {
    advance();
    ListBuilder pairs;
    do {
      if (tok_.kind != kOpName) syntax_error();
      const std::string_view name = tok_.text;
      advance();
      if (tok_.kind != kOpEq) syntax_error();
      advance();
      if (tok_.kind != kTokString) syntax_error();
      pairs.add(member_pair(name, tok_));
      advance();
    } while (tok_.kind != kTokRightBracket);
    // The grammar checks each pair against the pairs to its right, from the right; the leftmost
    // repeated name is the message that stays.
    if (FormulaNode* list = pairs.children(); list != nullptr && checks_apply()) {
      for (const FormulaNode* p = list; p->next != nullptr; p = p->next) {
        if (dimension_repeated(p, p->next)) {
          set_context_message(&ctx_, msg583::kDimensionSelectedTwice,
                              {std::string(p->children->text_view())});
          break;
        }
      }
    }
    advance();
    Value v;
    v.node = pairs.children();
    v.depth = pairs.depth();
    return v;
  }

  Value member_pair(std::string_view name, const Token& literal) {
    Value dimension = leaf(kOpName, name);
    if (dimension.node != nullptr)
      for (char *c = dimension.node->text, *end = c + dimension.node->text_length; c < end; ++c)
        *c = static_cast<char>(*c - (static_cast<unsigned char>(*c - 'a') < 26 ? 'a' - 'A' : 0));
    if ((literal.text.starts_with('$') || literal.text.starts_with('#')) && checks_apply() &&
        dimension.node != nullptr) {
      if (FormulaNode* q =
              make_qualified_reference(literal.text, dimension.node->text, literal.position, &ctx_))
        return {q, 3, false};
    }
    Value pair = op(kOpMemberPair, {dimension, leaf(kOpMemberText, literal.text)});
    if (pair.node != nullptr) pair.node->pending_column = literal.position;
    return pair;
  }

  Value current_member() {
    advance();
    const bool id = tok_.kind == '@';
    if (id) advance();
    if (tok_.kind != kOpName) syntax_error();
    Value name = leaf(kOpName, tok_.text);
    advance();
    expect(kTokRightBrace);
    return op(id ? kOpCurrentMemberId : kOpCurrentMember, {name}, kResultNumeric,
              id ? kCurrentMemberIdNumber : kCurrentMemberNumber, true);
  }

  // --- sub-formula bodies ---

  Value relative_body() {
    if (tok_.kind != kOpName) syntax_error();
    const std::string_view name = tok_.text;
    advance();
    ListBuilder offset;
    if (tok_.kind == kOpPlus || tok_.kind == kOpMinus) {
      offset.add(op(tok_.kind == kOpPlus ? kOpOffsetPlus : kOpOffsetMinus, {}));
      advance();
      offset.add(numeric(1, Want::kNumeric));
    }
    return named(kOpRelativeName, name, offset, kResultCharacter, true);
  }

  Value labelled_body() {
    if (tok_.kind != kOpLabel) syntax_error();
    ListBuilder list;
    list.add(leaf(kOpLabel, tok_.text));
    advance();
    if (tok_.kind == kOpPlus || tok_.kind == kOpMinus) {
      list.add(op(tok_.kind == kOpPlus ? kOpLabelOffsetPlus : kOpLabelOffsetMinus, {}));
      advance();
      list.add(numeric(1, Want::kNumeric));
    }
    Value v;
    v.node = list.children();
    v.depth = list.depth();
    v.character = true;
    return v;
  }

  FormulaScanner& scanner_;
  ComputeContext& ctx_;
  const bool main_text_;
  Token tok_;
  int32_t literal_end_ = -1;  // the offset after the literal taken before tok_, or -1
  int nesting_ = 0;
  bool too_deep_ = false;
};

}  // namespace

int32_t parse_formula(FormulaScanner& scanner, ComputeContext* ctx, bool main_text) {
  return Parser(scanner, *ctx, main_text).run();
}

}  // namespace voq::compute

/*
 * Cuts formula text into tokens, one for each call of scan_formula_token(). A call skips blanks,
 * picks a rule by the next character and the current start condition, fills the Token and moves
 * the cursor past it. The token just read can change the condition for the next call, so the same
 * letters may be a keyword, a name or a label, and tokens must be read in order. Token texts are
 * views into the input, which must stay alive while they are used.
 */
#include "formula_scanner.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "formula_messages.h"
#include "voqhost/lists.h"

namespace voq::compute {
namespace {

// Character classes of the rules, one table lookup each.
constexpr uint8_t kDigit = 1, kLetter = 2, kUnderscore = 4;
// Bytes not listed stay 0, those above 127 and '\0' included, so they end every run of digits,
// letters or name characters.
constexpr auto kClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = kDigit;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = table[c + 'a' - 'A'] = kLetter;
  table['_'] = kUnderscore;
  return table;
}();
uint8_t char_class(char c) {
  return kClasses[static_cast<unsigned char>(c)];
}
bool is_digit(char c) {
  return char_class(c) & kDigit;
}
bool is_letter(char c) {
  return char_class(c) & kLetter;
}
bool is_alnum(char c) {
  return char_class(c) & (kDigit | kLetter);
}
bool is_name_char(char c) {
  return char_class(c) != 0;
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether a number literal out of the double's range is too small rather than too large: the decimal
// exponent of its first significant digit is below 0.
bool underflows(std::string_view text) {
  const std::size_t e = text.find_first_of("Ee");
  const std::string_view mantissa = text.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    // The cap keeps a long exponent from overflowing the integer and is still far beyond the
    // double's range.
    for (; i < text.size(); ++i) exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  // Power of ten of the first nonzero digit: 2 in 123, -3 in 0.001. With the exponent added,
  // 123e400 gives 402, too large, and 0.001e-400 gives -403, too small.
  const int64_t place =
      first < point ? static_cast<int64_t>(point - first) - 1 : -static_cast<int64_t>(first - point);
  return place + exponent < 0;
}

double number_value(std::string_view text) {
  // Up to 15 digits an integer is exact in a double: no conversion routine needed.
  if (text.size() <= 15 && std::all_of(text.begin(), text.end(), is_digit)) {
    int64_t n = 0;
    for (char c : text) n = n * 10 + (c - '0');
    return static_cast<double>(n);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow and underflow alike and leaves value untouched, so the text
  // decides: 1e-400 becomes 0, 1e400 missing.
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size())
    return underflows(text) ? 0.0 : host_missing_value();
  if (ec != std::errc() || end != text.data() + text.size()) return host_missing_value();
  return value;
}

}  // namespace

// Keeps pointers into the caller's text, not a copy. A negative length counts as empty, and
// condition_ is left as it was.
void FormulaScanner::set_formula_input(const char* text, int32_t length) {
  begin_ = cursor_ = text;
  end_ = text + std::max(length, 0);
}

// Called once the token's columns are counted, so the message gives the column reached after it.
// token->kind is not set to kTokStop; callers must go by the returned value.
int32_t FormulaScanner::stop_too_long(ComputeContext* ctx) {
  set_context_message(ctx, msg583::kFormulaTextTooLong, {std::to_string(ctx->column)});
  cursor_ = end_;
  return kTokStop;
}

// Called before the name is counted in ctx->column, so the message gives the column reached before
// the percent sign, plus one. The lexeme must be taken before the cursor jumps to the end.
int32_t FormulaScanner::stop_long_macro_name(Token* token, std::ptrdiff_t length, ComputeContext* ctx) {
  token->lexeme = {cursor_, static_cast<std::size_t>(length)};
  set_context_message(
      ctx, msg583::kMacroNameTooLong,
      {std::string(token->lexeme), std::to_string(ctx->column + 1), std::to_string(kMacroNameMax)});
  cursor_ = end_;
  return kTokStop;
}

// The cursor must stand on the opening quote. The next quote of the same kind closes the literal,
// so doubling does not escape it, but the other kind may appear inside: "it's" is one literal.
int32_t FormulaScanner::read_string_literal(Token* token, ComputeContext* ctx) {
  const char* open = cursor_;
  const auto rest = static_cast<std::size_t>(end_ - open - 1);
  // The closing delimiter, unless a line end comes first: each scan stops at the literal's end.
  const char* close = static_cast<const char*>(std::memchr(open + 1, *open, rest));
  const auto span = static_cast<std::size_t>((close != nullptr ? close : end_) - open - 1);
  const char* line_end = static_cast<const char*>(std::memchr(open + 1, '\n', span));
  if (close == nullptr || line_end != nullptr) {
    if (line_end == nullptr) line_end = end_;
    // The rule took the rest of the line; it stays consumed.
    token->lexeme = {open, static_cast<std::size_t>(line_end - open)};
    // The cursor stops on the line end, not past it, so the next scan returns kTokEnd.
    cursor_ = line_end;
    set_context_message(ctx, kFormulaFailed);
    return token->kind = kTokBadString;
  }
  token->text = {open + 1, static_cast<std::size_t>(close - open - 1)};
  token->lexeme = {open, static_cast<std::size_t>(close + 1 - open)};
  token->position = static_cast<int32_t>(open - begin_);
  cursor_ = close + 1;
  ctx->column += static_cast<int32_t>(token->lexeme.size());
  if (static_cast<int32_t>(token->text.size()) > kTokenTextMax) return stop_too_long(ctx);
  return token->kind = kTokString;
}

int32_t FormulaScanner::scan_formula_token(Token* token, ComputeContext* ctx) {
  *token = Token{};
  for (;;) {
    const char* p = cursor_;
    while (p < end_ && (*p == ' ' || *p == '\t')) ++p;  // each blank or tab: one column
    ctx->column += static_cast<int32_t>(p - cursor_);
    cursor_ = p;
    if (p >= end_) return token->kind = kTokEnd;
    const char c = *p;
    // A line end is reported but not consumed: further calls on this input return kTokEnd again,
    // and text after it is not scanned.
    if (c == '\n') {
      token->lexeme = {p, 1};
      return token->kind = kTokEnd;
    }
    const auto available = end_ - p;
    // Reads past the end give '\0', which has no class and no operator rule, so lookahead needs no
    // bounds checks.
    auto at = [&](std::ptrdiff_t i) { return i < available ? p[i] : '\0'; };
    std::size_t length = 1;
    // The default: a character without a rule, such as a parenthesis, becomes a one-character
    // token whose kind is its own code.
    int32_t kind = static_cast<unsigned char>(c);
    int32_t opcode = 0;

    const bool names = condition_ == StartCondition::kBracket || condition_ == StartCondition::kSingleName;
    const bool keywords = condition_ == StartCondition::kInitial || condition_ == StartCondition::kFdbText;

    if (is_digit(c) || (c == '.')) {
      // INTEGER, DECIMAL and MISSING. One rule for every number: digits with an optional fraction
      // (`15`, `1.5`, `5.`, `.5`), then an optional exponent on any of them (`1e3`, `5.E-2`). A name or
      // label wins when it is longer, or as long and more than digits (`1E3` inside brackets is a name).
      std::ptrdiff_t i = 0;
      while (is_digit(at(i))) ++i;
      const std::ptrdiff_t integer = i;
      std::ptrdiff_t number = integer;
      if (at(i) == '.' && (integer > 0 || is_digit(at(i + 1)))) {
        number = i + 1;
        while (is_digit(at(number))) ++number;
      }
      if (number > 0 && (at(number) == 'E' || at(number) == 'e')) {
        std::ptrdiff_t k = number + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        // An exponent counts only with a digit: outside brackets 2E+ is read as the integer 2, and
        // the rest is left for later calls.
        if (is_digit(at(k))) {
          while (is_digit(at(k))) ++k;
          number = k;
        }
      }
      std::ptrdiff_t word = 0;
      if (is_digit(c) && names) {
        while (is_name_char(at(word))) ++word;
      } else if (is_digit(c) && condition_ == StartCondition::kLabel) {
        while (is_alnum(at(word)) || at(word) == ' ') ++word;
      }
      std::ptrdiff_t best = number;
      kind = number > integer ? kTokDecimal : kTokInteger;
      if (c == '.' && best == 0) best = 1, kind = kTokMissing;
      // Inside brackets, 12ab has number 2 and word 4: a name. 1E3 has both at 3 with integer 1,
      // also a name, while 123 has all three at 3 and stays an integer.
      if (word > best || (word == best && word > integer)) best = word, kind = names ? kOpName : kOpLabel;
      length = static_cast<std::size_t>(best);
    } else if (c == '_' && (at(1) == '#' || at(1) == '$') && at(2) == '_') {
      // Tested before the name rule, which would otherwise take the underscore as a name inside
      // brackets.
      length = 3;
      kind = at(1) == '#' ? kTokLabelPrefix : kTokRelativePrefix;
      opcode = kind;
    } else if (names && is_name_char(c)) {
      const char* q = p + 1;
      while (q < end_ && is_name_char(*q)) ++q;
      length = static_cast<std::size_t>(q - p);
      kind = kOpName;
    } else if (condition_ == StartCondition::kLabel && is_alnum(c)) {
      // Blanks belong to the label, trailing ones too; it ends at the first other character.
      while (is_alnum(at(static_cast<std::ptrdiff_t>(length))) ||
             at(static_cast<std::ptrdiff_t>(length)) == ' ')
        ++length;
      kind = kOpLabel;
    } else if (keywords && is_letter(c)) {
      char word[kKeywordMaxLength];
      int run = 0;
      while (run < kKeywordMaxLength && is_alnum(at(run))) word[run] = upper(p[run]), ++run;
      // Longest prefix first, so a keyword is found even with more letters behind it, and those
      // are left for the next call. If no prefix matches, the first letter alone goes out with its
      // own code as kind.
      for (int n = run; n > 0; --n) {
        if (uint16_t t = keyword_token({word, static_cast<std::size_t>(n)}); t != 0) {
          kind = opcode = t;
          length = static_cast<std::size_t>(n);
          break;
        }
      }
    } else if (c == '%' && is_letter(at(1))) {
      // A macro name is read whole, as RESOLVE reads it: a letter, then letters, digits and
      // underscores. One that ends in C gives a text, any other a number.
      std::ptrdiff_t end = 2;
      while (is_name_char(at(end))) ++end;
      // The percent sign does not count towards the limit: %ABC has end 4 and a name of 3.
      if (end - 1 > kMacroNameMax) return stop_long_macro_name(token, end, ctx);
      length = static_cast<std::size_t>(end);
      kind = upper(p[end - 1]) == 'C' ? kOpCharacterVariable : kOpNumericVariable;
    } else if (c == '\'' || c == '"') {
      // Moves the cursor and column itself, so the shared steps below are skipped and the start
      // condition stays.
      return read_string_literal(token, ctx);
    } else if (c == '[' && condition_ == StartCondition::kFdbText && at(1) != ']' && at(1) != '\n' &&
               available > 2) {
      const char* line_end = std::find(p, end_, '\n');
      const char* close = std::find(p + 1, line_end, ']');
      // Only a closing bracket on the same line makes one text, brackets included; otherwise the
      // opening bracket stands alone and switches to kBracket.
      if (close != line_end) {
        length = static_cast<std::size_t>(close + 1 - p);
        kind = kOpFdbText;
      } else {
        kind = kTokLeftBracket;
      }
    } else {
      switch (c) {
        case '<':
          // Comparisons other than = share this kind and are told apart by opcode; the comma
          // expression also sets the length of the two-character form.
          kind = kTokCompare;
          opcode = at(1) == '=' ? (length = 2, kOpLe) : kOpLt;
          break;
        case '>':
          kind = kTokCompare;
          opcode = at(1) == '=' ? (length = 2, kOpGe) : kOpGt;
          break;
        case '=':
          kind = opcode = kOpEq;
          break;
        case '^':
        case '~':
          if (at(1) == '=') {
            length = 2;
            kind = kTokCompare;
            opcode = kOpNe;
          } else {
            kind = opcode = kOpNot;
          }
          break;
        case '|':
          if (at(1) == '|') {
            length = 2;
            kind = kTokConcat;
            opcode = kOpConcat;
          } else {
            kind = opcode = kOpOr;
          }
          break;
        case '&':
          kind = opcode = kOpAnd;
          break;
        case '+':
          kind = opcode = kOpPlus;
          break;
        case '-':
          kind = opcode = kOpMinus;
          break;
        case '/':
          kind = opcode = kOpDivide;
          break;
        case '*':
          if (at(1) == '*')
            length = 2, kind = opcode = kOpPower;
          else
            kind = opcode = kOpTimes;
          break;
        case '[':
          kind = kTokLeftBracket;
          break;
        case ']':
          kind = kTokRightBracket;
          break;
        case '{':
          kind = kTokLeftBrace;
          break;
        case '}':
          kind = kTokRightBrace;
          break;
        default:
          break;
      }
    }

    token->kind = kind;
    token->opcode = opcode;
    token->lexeme = {p, length};
    cursor_ = p + length;
    ctx->column += static_cast<int32_t>(length);
    switch (kind) {
      case kTokInteger:
      case kTokDecimal:
        if (static_cast<int32_t>(length) > kTokenTextMax) return stop_too_long(ctx);
        token->number = number_value(token->lexeme);
        break;
      case kTokMissing:
        token->number = host_missing_value();
        break;
      case kOpName:
      case kOpLabel:
      case kOpCharacterVariable:
      case kOpNumericVariable:
      case kOpFdbText:
        token->text = token->lexeme;
        if (static_cast<int32_t>(length) > kTokenTextMax) return stop_too_long(ctx);
        break;
      default:
        break;
    }
    // Start-condition changes.
    switch (kind) {
      case kTokLeftBracket:
        // Stays on after a name, so several can follow one bracket; kSingleName ends after its
        // first name.
        condition_ = StartCondition::kBracket;
        break;
      case kTokRightBracket:
      case kTokRightBrace:
      case kOpLabel:
      case kOpFdbText:
        condition_ = StartCondition::kInitial;
        break;
      case kOpName:
        if (condition_ == StartCondition::kSingleName) condition_ = StartCondition::kInitial;
        break;
      case kTokLeftBrace:
      case kTokRelativePrefix:
        condition_ = StartCondition::kSingleName;
        break;
      case kTokLabelPrefix:
        condition_ = StartCondition::kLabel;
        break;
      case kOpFdb:
        // Lets a bracketed text follow as one token; keywords are still recognized meanwhile.
        condition_ = StartCondition::kFdbText;
        break;
      default:
        break;
    }
    return kind;
  }
}

// Finds the whole word around a token when it is written like a function call, else returns an
// empty view. In ABC(1) a token at C gives ABC. The token must come from the current input.
std::string_view FormulaScanner::unknown_function_at(const Token& token) const {
  const char* p = token.lexeme.data();
  if (p == nullptr || p < begin_ || p >= end_ || !is_letter(*p)) return {};
  while (p > begin_ && is_alnum(p[-1])) --p;  // a keyword may have matched the word's beginning
  // Walking back can reach a digit: 2AB( is not taken as a function name.
  if (!is_letter(*p)) return {};
  const char* q = p;
  while (q < end_ && is_alnum(*q)) ++q;
  const char* after = q;
  while (after < end_ && *after == ' ') ++after;
  // Only blanks may stand between the word and its parenthesis.
  if (after == end_ || *after != '(') return {};
  return {p, static_cast<std::size_t>(q - p)};
}

}  // namespace voq::compute

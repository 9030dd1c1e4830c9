// The formula scanner: the text of one formula, or of one sub-formula, as tokens.
//
// One scanner belongs to one compilation (no state is shared between compiles). It reads the text in
// place, never past `length`, and never changes it; token values are views into the text.
//
// Start conditions (exactly one at a time):
//   initial      keywords are recognised; no name token                  <- reset, `]`, `}`, and after
//                                                                           a NAME in single_name, a
//                                                                           LABEL, an FDB_TEXT
//   bracket      names instead of keywords                               <- `[`
//   single_name  one name, then back to initial                          <- `{`, "_$_"
//   label        one label, then back to initial                         <- "_#_"
//   fdb_text     like initial, plus the bracketed FDB_TEXT               <- the keyword FDB
// At each request the longest match of the rules active in the condition wins; at equal length the
// earlier rule wins (digits alone are an INTEGER before a name or label). Letters match without regard
// to case. The first line feed ends the text (END).
//
// Numbers. Digits with an optional fraction (`15`, `1.5`, `5.`) or a fraction alone (`.5`), each with an
// optional exponent (`1e3`, `15E-2`, `5.e1`); a period alone is MISSING. A literal below the smallest
// double is 0, one beyond the largest missing.
//
// Column. Each token adds the length of what it matched to the context's `column` (a STRING the
// length of its literal plus the two quotes); a skipped blank or tab adds 1; END and BAD_STRING add
// nothing. The scanner never sets the column: the compiler does.
//
// Failures. An unterminated string literal: 583/137 in the context and BAD_STRING, which no production
// accepts. A name, label, variable, literal or FDB text of more than kTokenTextMax characters: 583/176
// in the context and kTokStop, which ends the compile with that message. A macro name of more than
// kMacroNameMax characters: 583/1061 and kTokStop.
#pragma once

#include <cstdint>
#include <string_view>

#include "compute_context.h"

namespace voq::compute {

// The longest text a token may carry.
inline constexpr int32_t kTokenTextMax = 199;
// The longest macro name a formula may reference (`%NAME`, the name without its percent sign).
inline constexpr int32_t kMacroNameMax = 8;

enum class StartCondition : uint8_t { kInitial, kBracket, kSingleName, kLabel, kFdbText };

struct Token {
  int32_t kind = 0;         // token number, or a character code below 0x100
  int32_t opcode = 0;       // operators, comparisons, keywords and prefixes: the value opcode
  double number = 0;        // INTEGER, DECIMAL, MISSING
  std::string_view text;    // NAME, LABEL, variables (with "%"), STRING (between quotes), FDB_TEXT
  std::string_view lexeme;  // what the token matched (a STRING with its quotes)
  int32_t position = 0;     // STRING: 0-based offset of the opening quote in the scanned text
};

class FormulaScanner {
 public:
  // The next tokens come from these characters (the text need not end with a NUL).
  void set_formula_input(const char* text, int32_t length);
  // Back to `initial`; the compiler resets before every main text, not before sub-formula texts.
  void reset_formula_scanner() { condition_ = StartCondition::kInitial; }
  // The next token; its value in *token. Advances ctx->column as described above.
  int32_t scan_formula_token(Token* token, ComputeContext* ctx);

  StartCondition condition() const { return condition_; }
  // The word a token lies in when the word is followed by "(" but is no function of the language
  // (the parser then names the unknown function); empty otherwise.
  std::string_view unknown_function_at(const Token& token) const;

 private:
  int32_t read_string_literal(Token* token, ComputeContext* ctx);
  int32_t stop_too_long(ComputeContext* ctx);
  int32_t stop_long_macro_name(Token* token, std::ptrdiff_t length, ComputeContext* ctx);

  const char* begin_ = nullptr;
  const char* cursor_ = nullptr;
  const char* end_ = nullptr;
  StartCondition condition_ = StartCondition::kInitial;
};

}  // namespace voq::compute

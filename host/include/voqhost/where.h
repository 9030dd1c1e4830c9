// Where clauses: parsed into an expression tree and evaluated on the values of one observation.
//
// Grammar (keywords and names case-insensitive):
//   expr    := and { ("or" | "|") and }
//   and     := not { ("and" | "&") not }
//   not     := ("not" | "^" | "~") not | compare
//   compare := sum [ op sum | ["not"] "in" "(" constant { "," constant } ")" ]
//              op: = eq  ^= ~= != <> ne  < lt  <= le  > gt  >= ge
//   sum     := term { ("+" | "-") term }      term := unary { ("*" | "/") unary }
//   unary   := "-" unary | primary
//   primary := number | 'text' | "text" (a doubled quote stands for itself) | "." (missing)
//            | variable | put(expr, format) | "(" expr ")"
// Texts compare with trailing blanks not counting. A missing number is smaller than every number
// and equal only to missing; arithmetic on a missing value gives missing. put() gives the
// formatted text without leading blanks. Comparing a number with a text is refused when the clause
// is bound to the variables, before any row is read.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One value of an observation: a number (missing = the host missing value) or a text.
struct WhereValue {
  bool is_text = false;
  double number = 0;
  std::string text;
};

struct WhereNode;

// A parsed clause bound to a list of variables.
class WhereClause {
 public:
  ~WhereClause();
  WhereClause(WhereClause&&) noexcept;
  WhereClause& operator=(WhereClause&&) noexcept;

  // Parses text. Null and *error set ("where clause: ..." with the position) when refused.
  static std::unique_ptr<WhereClause> parse(std::string_view text, std::string* error);

  // Resolves variable names to indexes of `names` (upper-case) whose types are given (true = text).
  // false and *error set for an unknown variable or a type mismatch.
  bool bind(const std::vector<std::string>& names, const std::vector<bool>& is_text, std::string* error);

  // True when the observation (values in the order bound) satisfies the clause.
  bool matches(const std::vector<WhereValue>& row) const;

  // Indexes of the variables the clause reads.
  const std::vector<int>& used_variables() const { return used_; }

 private:
  WhereClause();
  std::unique_ptr<WhereNode> root_;
  std::vector<int> used_;
};

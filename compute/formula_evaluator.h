// Evaluating formula trees.
//
// evaluate_node walks a compiled tree (formula_tree.h) recursively and returns a FormulaValue: a
// number, a text, or the error marker. Operands are evaluated left to right; the first operand that
// fails stops its parent and every ancestor, and nothing to its right is evaluated. Only the
// conditionals skip an operand: IF evaluates its condition and then the one branch it takes.
//
// Missing values. A number is missing when all its exponent bits are set (the host missing value,
// every NaN, both infinities); an operation whose result is missing produces exactly the host missing
// value, except that negating a missing number returns it bit for bit. Arithmetic on a missing or
// character operand is missing, never an error; comparisons order the missing value below every number.
//
// Failures. Every failure sets the context's error with one catalog message (583/37 out of memory,
// 583/127 references, 583/165 macro references, 583/166 period labels, 583/167 functions) and the
// whole evaluation ends with type kValueError. A context whose error is set evaluates nothing until
// the error is cleared. A function may ask for a missing result without an error by putting
// kSilentError at the start of the message: evaluate_tree turns that into a missing number.
//
// Bounds. A tree is at most kMaxFormulaDepth deep, and formulas resolved from macro references nest
// at most kMaxMacroDepth deep; the evaluator's recursion is capped at kMaxEvaluationDepth nodes in all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compute_context.h"
#include "formula_tree.h"
#include "formula_value.h"

namespace voq::compute {

inline constexpr int kMaxMacroDepth = 16;
inline constexpr int kMaxEvaluationDepth = 2 * kMaxFormulaDepth + 64;
// The longest text a concatenation yields (characters); longer results are cut.
inline constexpr std::size_t kConcatCapacity = 1023;
// The longest reference key ("DIM:member") the evaluator builds.
inline constexpr std::size_t kReferenceKeyCapacity = 199;

// The value of the tree below node (the caller releases it). Null node or a context with its error
// set: kValueError at once.
FormulaValue evaluate_node(const FormulaNode* node, ComputeContext* ctx);

// Evaluates the stored formula with that reference in the task's repository. A number goes to
// *number; a text (or, on failure, the context's message) to *text, cut to capacity - 1 characters.
// Returns the value's type. Reference 0: kValueError and nothing touched. An unknown or freed
// reference fails with 583/172. A failure whose message begins with kSilentError clears the context's
// error and gives the missing number.
int32_t evaluate_tree(int32_t reference, double* number, std::string* text, std::size_t capacity,
                      ComputeContext* ctx);

// The key text of a member pair or reference, as a character value: "a:b" with two operands, else
// "TIMEDIM:a" (the context's time dimension). 0.
int32_t make_reference_key(const FormulaValue* operands, int count, ComputeContext* ctx,
                           FormulaValue* result);

// The value of a labelled-member sub-formula: the member (a counted text: length byte, characters),
// moved by the offset of a third operand (OP_LABEL_OFFSET_PLUS / _MINUS in the second). 0; an offset
// past the first or last period of the member's level makes the formula missing without an error (the
// silent failure), as a relative member does.
int32_t resolve_label_reference(const FormulaNode* node, const FormulaValue* operands, int count,
                                ComputeContext* ctx, FormulaValue* result);

}  // namespace voq::compute

// Compiling formula texts into formula trees (formula_tree.h).
//
// compile_formula runs the scanner and the parser over a formula text, then over the text of every
// sub-formula that the formula references (relative members "$DIM-1" and period labels "#Jan 2001"
// become reference nodes whose prefixed texts are parsed in turn, newest first, and hang their trees
// under the reference node). A failure anywhere frees everything the compile built.
//
// The grammar (formula_parser.cpp) is the language's: numeric and character expressions are told
// apart by syntax alone, operators bind OR < AND < comparisons < CONCAT < + - < * / < {**, unary -,
// unary +, NOT} (the last level does not associate), and the first token that cannot continue a valid
// formula is the one a syntax error names (583/170 with the token's text and the column after it).
#pragma once

#include <cstdint>
#include <string_view>

#include "compute_context.h"

namespace voq::compute {

class FormulaScanner;

// Compiles one formula text. Result: 0 on failure (ctx->error set, ctx->message holds the text, and
// every node of the compile is freed); 1 when store is 0 (the tree is ctx->root, owned by ctx->nodes);
// otherwise the reference of the stored formula (store_formula).
int32_t compile_formula(const char* text, int32_t length, int32_t store, ComputeContext* ctx);

// Hands a compiled tree (ctx->root, ctx->nodes) and its source text to the formula repository.
// Returns the stored formula's reference and takes ctx->nodes; on failure returns 0 and leaves the
// nodes with the context.
int32_t store_formula(ComputeContext* ctx, std::string_view text);

// Parses the scanner's current input into ctx->root (a main text) or ctx->sub_root (a sub-formula
// text, which begins with its prefix "_$_" or "_#_"). Failures go into the context: 1 after a syntax
// error or a completed parse, 2 when the formula nests deeper than kMaxFormulaDepth.
int32_t parse_formula(FormulaScanner& scanner, ComputeContext* ctx, bool main_text);

// The parser's error report: a message beginning with "parse" or "syntax" gives 583/170 with
// (token text, ctx->column); any other 583/137.
void report_parse_error(std::string_view message, std::string_view token_text, ComputeContext* ctx);

// Node constructors; out of memory gives null after 583/37 in the context.
FormulaNode* make_operator_node(uint16_t opcode, double number, FormulaNode* children, int32_t result_type,
                                ComputeContext* ctx);
FormulaNode* make_call_node(uint16_t opcode, std::string_view text, FormulaNode* children,
                            int32_t result_type, ComputeContext* ctx);

// A pending sub-formula node: opcode kOpLabelFormula ("_#_ " + text) or kOpRelativeFormula ("_$_ " +
// text), character result, pending_column = column, pushed on ctx->pending. Null for another opcode.
FormulaNode* make_reference_node(uint16_t opcode, std::string_view text, int32_t column, ComputeContext* ctx);

// A labelled or relative member reference. Without a qualifier: the label-form reference node of
// `text`. With one (a dimension name in upper case), `text` must begin with "$" (its name part, up to a
// blank, "-" or "+", must be the qualifier: else 583/168) or "#" (with a model, the qualifier must be
// the time dimension: else 583/169); the result is kOpRelativeRef or kOpLabelRef [NAME, reference node].
// Null after a failed check, or for a text that begins with neither.
FormulaNode* make_qualified_reference(std::string_view text, const char* qualifier, int32_t column,
                                      ComputeContext* ctx);

// 1 when two range ends (nodes whose children are member pairs) do not form a range: different pair
// counts, a dimension of a missing from b, or more than one dimension whose members differ.
int same_cells_but_one(const FormulaNode* a, const FormulaNode* b);
// 1 when either is null or the pair's dimension name equals (vzstcom) that of a pair of the list.
int dimension_repeated(const FormulaNode* pair, const FormulaNode* list);

}  // namespace voq::compute

// Functions of the formula language that reach outside the model: the host's function library
// (every built-in the evaluator does not compute itself), data-set lookups (TABLEN, TABLEC), macro
// references (%NAME, %NAME(args)), the year level of the time dimension (macro symbol YEAR_LVL), and
// methods of the compute-class object itself (FDB, PRATE).
//
// Open data sets. TABLEN and TABLEC keep every data set they open for the rest of the task, on a
// chain per task: the task's host list holds QX_FIRSTDS_POINTER and QX_LASTDS_POINTER (the ids of the
// chain's ends) while the chain has items. A lookup reuses the data set opened under the same name
// text (same case, same length); _TERM_ of a compute-class object closes the whole chain.
#pragma once

#include <cstdint>
#include <string_view>

#include "compute_context.h"
#include "formula_tree.h"
#include "formula_value.h"

namespace voq::compute {

// Runs the library function `name` (at most 9 characters) for a numeric (kValueNumeric) or character
// (kValueCharacter) result. 0 with *result set; 1 when the library has no such function, an operand is
// neither number nor text, the function fails, or memory runs out (then 583/37 in the context). A
// numeric function's status 1 gives the missing value; a character result holds at most 200 characters.
int32_t call_host_function(std::string_view name, int32_t result_type, const FormulaValue* operands,
                           int count, ComputeContext* ctx, FormulaValue* result);

// TABLEN (kValueNumeric) and TABLEC (kValueCharacter): the operands are the data set's name
// ("LIB.MEMBER"), a where clause and a variable name. The value of the variable in the first
// observation that satisfies the clause; the missing value or the empty text when the data set does
// not open, lacks the variable, or has no such observation. Returns 0, or the host status of the
// failure (the evaluation goes on; only running out of memory sets the context's error).
int32_t lookup_data_set_value(const FormulaValue* operands, int count, int32_t result_type,
                              ComputeContext* ctx, FormulaValue* result);

// Closes every data set that lookups left open on the running task and removes the chain's list items.
void close_data_set_chain();
// Number of data sets open on the running task's chain.
int data_set_chain_length();

// A macro reference: asks the library's RESOLVE for the reference written with its arguments and
// compiles the answer as a formula, stored in the repository for the evaluator to run and free. The
// reference of the stored formula, or 0 when nothing was resolved or the answer does not compile.
int32_t compile_macro_call(const FormulaNode* node, const FormulaValue* operands, int count,
                           ComputeContext* ctx);

// Sets ctx->year_level from the macro symbol YEAR_LVL (through RESOLVE of "&YEAR_LVL"); 1 when unset.
void resolve_year_level(ComputeContext* ctx);

// Sends `method` ("_FDB_" or "_PRATE_") to the compute-class object with the operands in a new list.
// 0 with the numeric result; 1 after 583/167 (the send failed) or the method's own message (its status
// was not 0).
int32_t call_compute_method(const FormulaValue* operands, int count, std::string_view method,
                            ComputeContext* ctx, FormulaValue* result);

}  // namespace voq::compute

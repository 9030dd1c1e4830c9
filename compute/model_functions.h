// Functions of the formula language that read the Consolidation Model: cell references, ranges,
// running sums, period-to-date values, member and period lookups, notes, attributes and formatting.
//
// The evaluator calls them with the node, its evaluated operands and the context; each sets *result on
// success and otherwise leaves it as kValueError (with or without a message in the context). Without a
// model there is nothing to read: every one of them fails, and the evaluator reports the failure with
// its own message (583/127, 583/166, 583/167).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compute_context.h"
#include "formula_evaluator.h"

namespace voq::compute {

// The member that a period label names, as a counted text (length byte, characters). 0, or non-zero
// when no member has the label.
int32_t find_period_value(std::string_view label, ComputeContext* ctx, FormulaValue* result);
// The member `offset` same-level members away from `member` (a counted text) in the time dimension,
// as a counted text into *shifted. 0, or non-zero.
int32_t shift_member(std::string_view time_dimension, std::string_view member, int32_t offset,
                     ComputeContext* ctx, std::string* shifted);
void relative_member(std::string_view name, const FormulaValue* operands, int count, ComputeContext* ctx,
                     FormulaValue* result);
int32_t cell_reference(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                       FormulaValue* result);
int32_t sum_range(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                  FormulaValue* result);
int32_t running_sum(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                    FormulaValue* result);
int32_t member_attribute(const FormulaNode* node, const FormulaValue* operands, int count,
                         ComputeContext* ctx, FormulaValue* result);
int32_t period_to_date(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                       int32_t level, FormulaValue* result);
void cell_note(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
               FormulaValue* result);
void current_member(const FormulaValue* operands, int count, HostListRecord* list, ComputeContext* ctx,
                    FormulaValue* result);
void format_value(const FormulaValue* operands, int count, ComputeContext* ctx, int numeric,
                  FormulaValue* result);
int32_t build_address_list(const FormulaValue* operands, int count, HostListRecord* ids_list);
double business_variance(const FormulaValue* operands, int count, ComputeContext* ctx);

}  // namespace voq::compute

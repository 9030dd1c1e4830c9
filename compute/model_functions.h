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
#include "formula_tree.h"
#include "formula_value.h"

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
// The level a period to date of `opcode` sums from: the year level (resolved on first use) and the
// opcode's offset from YTD.
int32_t period_to_date_level(uint16_t opcode, ComputeContext* ctx);
// A cell reference or period to date (at the year level and its opcode's offset from YTD) whose
// operands are all member pairs of constant texts that their nodes resolved under the model's current
// layout, read by key without their "dimension:member" texts: 0 or 1 as cell_reference and
// period_to_date give it, or -1 when it cannot be read this way (the caller then makes the texts and
// reads as those do).
int32_t keyed_constant_reference(const FormulaNode* node, ComputeContext* ctx, FormulaValue* result);
void cell_note(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
               FormulaValue* result);
// {DIM} (id false: the member as the cell's names list shows it, or as its dimension shows its ID when
// the cell comes by IDs alone) and {@DIM} (id true: its ID). A cell without that dimension fails with
// 583/1062.
void current_member(const FormulaValue* operands, int count, bool id, ComputeContext* ctx,
                    FormulaValue* result);
void format_value(const FormulaValue* operands, int count, ComputeContext* ctx, int numeric,
                  FormulaValue* result);
double business_variance(const FormulaValue* operands, int count, ComputeContext* ctx);

// A copy of the context's ids_list with each operand's member pair ("dim:member") applied; its id, or
// 0. The list is kept in the context's address_lists until delete_address_list or the end of the
// evaluation (delete_address_lists).
int32_t build_address_list(const FormulaValue* operands, int count, ComputeContext* ctx);
void delete_address_list(ComputeContext* ctx, int32_t id);
void delete_address_lists(ComputeContext* ctx);

// The value of the cell that the address list names: through the task's business-driver callback
// when one is set and handles it, otherwise from the model (_GET_VALUES_). A text that the model
// answers becomes a character value. 0, or 1 when the callback cannot be asked.
int32_t referenced_cell_value(int32_t list_id, ComputeContext* ctx, FormulaValue* result);

// The text by which the dimension shows the member with that ID (long label, short label or ID, as
// its display status says). 0, or the failing model call's result.
int32_t describe_member_id(ComputeContext* ctx, std::string_view dimension, std::string_view id,
                           std::string* out);
// The account type letter of the cell an address list names, or 0.
char account_type_of_cell(ComputeContext* ctx, HostListRecord* address);

}  // namespace voq::compute

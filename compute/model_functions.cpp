// The model-bound functions without a Consolidation Model behind them: evaluation without a model
// reads no cell, member or period, so each one fails and the evaluator reports it.
#include "model_functions.h"

#include "voqhost/lists.h"

namespace voq::compute {

int32_t find_period_value(std::string_view, ComputeContext*, FormulaValue*) {
  return 1;
}

int32_t shift_member(std::string_view, std::string_view, int32_t, ComputeContext*, std::string*) {
  return 1;
}

void relative_member(std::string_view, const FormulaValue*, int, ComputeContext*, FormulaValue*) {}

int32_t cell_reference(const FormulaNode*, const FormulaValue*, int, ComputeContext*, FormulaValue*) {
  return 1;
}

int32_t sum_range(const FormulaNode*, const FormulaValue*, int, ComputeContext*, FormulaValue*) {
  return 1;
}

int32_t running_sum(const FormulaNode*, const FormulaValue*, int, ComputeContext*, FormulaValue*) {
  return 1;
}

int32_t member_attribute(const FormulaNode*, const FormulaValue*, int, ComputeContext*, FormulaValue*) {
  return 1;
}

int32_t period_to_date(const FormulaNode*, const FormulaValue*, int, ComputeContext*, int32_t,
                       FormulaValue*) {
  return 1;
}

void cell_note(const FormulaNode*, const FormulaValue*, int, ComputeContext*, FormulaValue*) {}

void current_member(const FormulaValue*, int, HostListRecord*, ComputeContext*, FormulaValue*) {}

void format_value(const FormulaValue*, int, ComputeContext*, int, FormulaValue*) {}

int32_t build_address_list(const FormulaValue*, int, HostListRecord*) {
  return 0;
}

double business_variance(const FormulaValue*, int, ComputeContext*) {
  return host_missing_value();
}

}  // namespace voq::compute

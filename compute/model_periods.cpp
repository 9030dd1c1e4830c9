// Periods: periods to date (read by key along the time dimension, or through address lists), the
// member a period label names, and members a number of same-level periods away.
//
// A period to date of a summing account adds the periods that are not missing; a first- or last-value
// account keeps the value of the first or last period. The year level is resolved on first use and
// kept in the context.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "compute_class.h"
#include "form_write.h"
#include "formula_opcodes.h"
#include "formula_repository.h"
#include "host_functions.h"
#include "model/model_interface.h"
#include "model_calls.h"
#include "model_function_support.h"
#include "model_functions.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/short_buffer.h"
#include "voqhost/strings.h"

namespace voq::compute {

namespace {

// Takes one period's value into a period to date: a summing account adds what is not missing, any
// other keeps the value of the period read last.
void add_period(double* total, double n, bool summing) {
  if (!summing)
    *total = n;
  else if (!is_missing(n))
    *total = is_missing(*total) ? n : *total + n;
}

// period_to_date of a cell given by key, the time dimension at key position `time`: the members of
// the time dimension are walked backwards from the cell's by member number, the stored cells read in
// one call, and the computed ones the model would compute read one by one, in the walk's order.
int32_t period_to_date_by_key(ComputeContext* ctx, int32_t* key, int32_t time, int32_t level,
                              FormulaValue* result) {
  const int32_t current = key[time];
  std::vector<int32_t> scratch;
  const int32_t* levels = model_member_levels(ctx, time, current, &scratch);
  if (levels == nullptr) return 1;
  const int32_t period_level = levels[current];
  const char letter = account_type_of_key(ctx, key);
  const bool summing = is_summing_type(letter);
  // The members read, latest first: the cell's own and the earlier ones of its level in the period.
  ShortBuffer<int32_t> walked(static_cast<std::size_t>(current) + 1);
  int32_t count = 0;
  for (int32_t m = current; m >= 0; --m) {
    const int32_t this_level = levels[m];
    if (this_level == period_level) {
      walked.data()[count++] = m;
      if (!summing && is_last_value_type(letter)) break;
    }
    if (this_level == level) break;
  }
  ShortBuffer<double> values(static_cast<std::size_t>(count));
  ShortBuffer<uint8_t> left(static_cast<std::size_t>(count));
  model_keyed_values(ctx, key, time, walked.data(), count, values.data(), left.data());
  double value = host_missing_value();
  for (int32_t k = 0; k < count; ++k) {
    double n = values.data()[k];
    if (left.data()[k] != 0) {
      key[time] = walked.data()[k];
      FormulaValue v;
      const int32_t rc = keyed_cell_value(ctx, key, &v);
      key[time] = current;
      if (rc != 0) {
        release_value(&v);
        return rc;
      }
      n = v.type == kValueNumeric ? v.number : host_missing_value();
      release_value(&v);
    }
    add_period(&value, n, summing);
  }
  *result = numeric_value(is_missing(value) ? host_missing_value() : value);
  return 0;
}

}  // namespace

int32_t keyed_constant_reference(const FormulaNode* node, ComputeContext* ctx, FormulaValue* result) {
  const FormulaNode* pairs = reference_pairs(node);
  const uint64_t stamp = model_layout_stamp(ctx);
  if (!reads_by_key(ctx) || pairs == nullptr || stamp == 0) return -1;
  ShortBuffer<int32_t> key(ctx->key.data(), ctx->key.size());
  for (const FormulaNode* pair = pairs; pair != nullptr; pair = pair->next) {
    if (pair->key_stamp != stamp) return -1;
    key.data()[pair->key_position] = pair->key_member;
  }
  if (node->opcode == kOpReference) return keyed_cell_value(ctx, key.data(), result);
  const int32_t level = period_to_date_level(node->opcode, ctx);
  if (ctx->time_dimension.empty()) return 1;
  const int32_t position = model_key_position(ctx, ctx->time_dimension);
  if (position < 0) return -1;
  return period_to_date_by_key(ctx, key.data(), position, level, result);
}

int32_t period_to_date_level(uint16_t opcode, ComputeContext* ctx) {
  if (ctx->year_level == 0) resolve_year_level(ctx);
  return ctx->year_level + (opcode - kOpYtd);
}

int32_t period_to_date(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                       int32_t level, FormulaValue* result) {
  const std::string& time = ctx->time_dimension;
  if (time.empty()) return 1;
  if (reads_by_key(ctx)) {
    ShortBuffer<int32_t> key(ctx->key.data(), ctx->key.size());
    const int32_t position = model_key_position(ctx, time);
    if (position >= 0 && apply_pairs(ctx, reference_pairs(node), operands, count, key.data()))
      return period_to_date_by_key(ctx, key.data(), position, level, result);
  }
  int status = 0;
  const auto kept = model_dim_names(ctx, time, &status);
  if (kept == nullptr) return status;
  const std::vector<std::string>& names = *kept;
  ScratchList cell(copy_list(ctx->ids_list));
  if (!cell) return 1;
  for (int i = 0; i < count; ++i) {
    std::string_view d, m;
    if (operands[i].type == kValueCharacter && split_pair(operands[i].text_view(), &d, &m))
      set_named(cell.get(), d, m);
  }
  const std::optional<std::string> current_id = named_text(cell.get(), time);
  std::string current;
  if (!current_id || describe_member_id(ctx, time, *current_id, &current) != 0) return 1;
  const char letter = account_type_of_cell(ctx, cell.get());
  const bool summing = is_summing_type(letter);
  bool started = false;
  int32_t period_level = 0;
  double value = host_missing_value();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!started && *it != current) continue;
    int32_t this_level = 0;
    if (model_dim_value_level(ctx, time, *it, &this_level) != 0) return 1;
    if (!started) {
      started = true;
      period_level = this_level;
    }
    if (this_level == period_level) {
      std::string id;
      if (model_dim_value_id(ctx, time, *it, &id) != 0 || set_named(cell.get(), time, id) != 0) return 1;
      FormulaValue v;
      if (const int32_t rc = referenced_cell_value(cell.get()->id, ctx, &v); rc != 0) {
        release_value(&v);
        return rc;
      }
      const double n = v.type == kValueNumeric ? v.number : host_missing_value();
      release_value(&v);
      add_period(&value, n, summing);
      if (!summing && is_last_value_type(letter)) break;
    }
    if (this_level == level) break;
  }
  *result = numeric_value(is_missing(value) ? host_missing_value() : value);
  return 0;
}

int32_t find_period_value(std::string_view label, ComputeContext* ctx, FormulaValue* result) {
  // Labels compare in upper case: the RP_TIME list keeps its item names as they were given.
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  std::string key = upper(host_trim(label.data(), static_cast<int>(label.size())));
  if (key.size() > kLabelCapacity) key.resize(kLabelCapacity);
  load_period_labels(ctx);
  for (std::size_t i = 0; i < ctx->time_names.size(); ++i) {
    if (upper(host_trim(ctx->time_names[i])) != key) continue;
    const std::string& member = ctx->time_values[i];
    std::string counted(1, static_cast<char>(std::min<std::size_t>(member.size(), 255)));
    counted.append(member.substr(0, 255));
    make_text_value(result, counted, ctx);
    return 0;
  }
  return 1;
}

int32_t shift_member(std::string_view dimension, std::string_view member, int32_t offset, ComputeContext* ctx,
                     std::string* shifted) {
  // Both the member and the answer are counted texts (length byte, characters).
  if (member.empty()) return 1;
  const std::string_view id =
      member.substr(1, std::min<std::size_t>(static_cast<unsigned char>(member[0]), member.size() - 1));
  std::string text;
  if (describe_member_id(ctx, dimension, id, &text) != 0) return 1;
  int status = 0;
  const auto kept = model_dim_names(ctx, dimension, &status);
  if (kept == nullptr) return 1;
  const std::vector<std::string>& names = *kept;
  const int step = offset >= 0 ? 1 : -1;
  const auto n = static_cast<int64_t>(names.size());
  int64_t at = step > 0 ? 0 : n - 1;
  for (; at >= 0 && at < n && names[static_cast<std::size_t>(at)] != text; at += step) {
  }
  if (at < 0 || at >= n) return 1;
  int32_t level = 0;
  if (model_dim_value_level(ctx, dimension, text, &level) != 0) return 1;
  int32_t left = offset;
  while (left != 0) {
    at += step;
    if (at < 0 || at >= n) return 1;
    int32_t this_level = 0;
    if (model_dim_value_level(ctx, dimension, names[static_cast<std::size_t>(at)], &this_level) != 0)
      return 1;
    if (this_level == level) left -= step;
  }
  std::string target;
  if (model_dim_value_id(ctx, dimension, names[static_cast<std::size_t>(at)], &target) != 0) return 1;
  if (target.size() > 49) target.resize(49);
  shifted->assign(1, static_cast<char>(target.size()));
  shifted->append(target);
  return 0;
}

void relative_member(std::string_view name, const FormulaValue* operands, int count, ComputeContext* ctx,
                     FormulaValue* result) {
  auto silent = [&] {
    set_context_error(ctx);
    ctx->message = std::string(kSilentError);
  };
  const std::optional<std::string> current = named_text(ctx->ids_list, name);
  if (!current) return silent();
  int32_t offset = 0;
  if (count > 1 && operands[1].type == kValueNumeric && !is_missing(operands[1].number) &&
      std::fabs(operands[1].number) < 2147483648.0) {
    offset = static_cast<int32_t>(operands[1].number);
    if (operands[0].type == kValueNumeric && operands[0].number == static_cast<double>(kOpOffsetMinus))
      offset = -offset;
  }
  std::string counted(1, static_cast<char>(std::min<std::size_t>(current->size(), 255)));
  counted.append(current->substr(0, 255));
  std::string shifted;
  if (shift_member(name, counted, offset, ctx, &shifted) != 0 || shifted.empty()) return silent();
  make_text_value(result, std::string_view(shifted).substr(1), ctx);
}

}  // namespace voq::compute

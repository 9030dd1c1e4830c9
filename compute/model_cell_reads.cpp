// Reading the cells that references name: single cells, ranges and running sums.
//
// A cell is read by key when the context has one (the model's layout resolved it, see bind_cell_key),
// otherwise through an address list with the "dim:member" pairs applied. A cell read while a form is
// written back comes from the form write (form_cell_value); otherwise from the task's business-driver
// callback when it handles the cell, or from the model (_GET_VALUES_). The lists that a nested call of
// the model may change are saved before it and put back after it (SavedItems).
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

// The value of a referenced cell while a form is written back: a computed cell of the form's crossings
// that was not written since the write started is computed (through _COMPUTE_ in form mode) and
// recorded; any other cell's value is the audit data set's.
int32_t form_cell_value(int32_t list_id, ComputeContext* ctx, FormulaValue* result) {
  auto* audit = static_cast<AuditDataSet*>(ctx->audit_data_set);
  auto* cells = static_cast<FormCells*>(ctx->form_cell);
  auto* axes = static_cast<FormAxes*>(ctx->form_axes);
  HostListRecord* address = host_list_record(list_id);
  if (audit == nullptr || cells == nullptr || axes == nullptr || address == nullptr) return 1;
  ScratchList shown(ids_to_names_list(address, ctx));
  const bool writable = axes->writable(named_text(address, axes->analysis_dimension).value_or(""),
                                       named_text(address, axes->time_dimension).value_or(""));
  ModelCall computed(ctx);
  computed.number(shown.id()).result_text(2);
  const bool is_computed = shown && computed.run("_IS_COMPUTED_") == 0 && computed.text_at(2) == "Y";
  double value = host_missing_value();
  if (is_computed && writable) {
    if (audit->fill_key(address) != 0) return 1;
    if (audit->find() < 0) {
      *result = numeric_value(host_missing_value());
      return 0;
    }
    // Deep chains compare the cell with every cell in computation.
    if (cells->keys.size() > 9 &&
        std::find(cells->keys.begin(), cells->keys.end(), audit->key) != cells->keys.end()) {
      set_context_message(ctx, msg583::kComputeCycle);
      return 0;
    }
    const double stamped = std::isfinite(audit->timestamp) ? audit->timestamp : 0;
    if (stamped < audit->write_started) {
      double number = host_missing_value(), ids = list_id, model = ctx->model_number;
      unsigned char text[256] = {};
      ArgumentDescriptor descriptors[11];
      for (int i : {2, 3}) descriptors[i] = {0, kDescriptorNumber, 0, nullptr, nullptr, &ids};
      for (int i : {4, 5}) descriptors[i] = {0, kDescriptorNumber, 0, nullptr, nullptr, &model};
      descriptors[6] = {0, kDescriptorNumber, 0, nullptr, nullptr, &number};
      descriptors[7] = {201, kDescriptorText, 0, nullptr, nullptr, text};
      descriptors[8].value = audit;
      descriptors[9].value = cells;
      descriptors[10].value = axes;
      CallContext block;
      block.count = 11;
      block.environment = ctx->environment;
      block.descriptors = descriptors;
      cells->keys.push_back(audit->key);
      compute_method(&block, ctx->compute_object, 0, 0);
      cells->keys.pop_back();
      if (text[0] != 0) {
        set_context_message(ctx, msg583::kComputeCycle);
        return 0;
      }
      if (!is_missing(number) && audit->fill_key(address) == 0 && audit->find() >= 0) {
        audit->value = number;
        audit->timestamp = vzdttme();
        audit->user_id.clear();
        audit->form.clear();
        audit->write(0);
      }
      *result = numeric_value(is_missing(number) ? host_missing_value() : number);
      return 0;
    }
    value = audit->is_new ? host_missing_value() : audit->value;
  } else if (audit->fill_key(address) == 0 && audit->find() == 0) {
    value = audit->value;
  }
  *result = numeric_value(is_missing(value) ? host_missing_value() : value);
  return 0;
}

}  // namespace

namespace {

// A referenced cell's answer: its text when the model gave one (the cycle message also fails the
// evaluation), else its number.
void cell_result(ComputeContext* ctx, double value, const std::string& text, FormulaValue* result) {
  if (text.empty()) {
    *result = numeric_value(is_missing(value) ? host_missing_value() : value);
    return;
  }
  make_text_value(result, text, ctx);
  if (text == host_trim(ypmstr(msg583::kComputeCycle))) set_context_message(ctx, msg583::kComputeCycle);
}

}  // namespace

bool reads_by_key(const ComputeContext* ctx) {
  return !ctx->key.empty();
}

bool apply_pairs(ComputeContext* ctx, const FormulaNode* pairs, const FormulaValue* operands, int count,
                 int32_t* key) {
  const uint64_t stamp = model_layout_stamp(ctx);
  const FormulaNode* node = pairs;
  for (int i = 0; i < count; ++i, node = node != nullptr ? node->next : nullptr) {
    if (operands[i].type != kValueCharacter) continue;
    if (stamp != 0 && node != nullptr && node->key_stamp == stamp) {
      key[node->key_position] = node->key_member;
      continue;
    }
    int32_t position = -1;
    if (!set_key_member(ctx, key, operands[i].text_view(), &position)) return false;
    if (stamp != 0 && position >= 0 && is_constant_member_pair(node)) {
      node->key_position = position;
      node->key_member = key[position];
      node->key_stamp = stamp;
    }
  }
  return true;
}

const FormulaNode* reference_pairs(const FormulaNode* node) {
  return node != nullptr && reads_cell(node->opcode) ? node->children : nullptr;
}

int32_t keyed_cell_value(ComputeContext* ctx, const int32_t* key, FormulaValue* result) {
  double value = host_missing_value();
  std::string text;
  int rc = model_keyed_value(ctx, key, false, &value, &text);
  if (rc == 1) {
    // As in referenced_cell_value: the outer cell's lists survive the nested computation.
    const SavedItems saved_ids(ctx->ids_list);
    const SavedItems saved_names(ctx->names_list);
    rc = model_keyed_value(ctx, key, true, &value, &text);
    if ((saved_ids.restore(ctx->ids_list) | saved_names.restore(ctx->names_list)) != 0) return 1;
  }
  if (rc != 0) {
    value = host_missing_value();
    text.clear();
  }
  cell_result(ctx, value, text, result);
  return 0;
}

int32_t referenced_cell_value(int32_t list_id, ComputeContext* ctx, FormulaValue* result) {
  double value = host_missing_value();
  std::string text;
  bool handled = false;
  double callback = 0;
  if (business_driver(&callback)) {
    const std::optional<std::string> method =
        named_text(task_host_list(), "LDW_BUSINESS_DRIVER_CALLBACK_METHOD");
    if (!method || method->empty()) return 1;
    HostObject* object = host_object_record(static_cast<int32_t>(callback));
    if (object == nullptr) return 1;
    std::vector<HostCallArgument> args = {HostCallArgument::num(list_id), HostCallArgument::num(value),
                                          HostCallArgument::num(0)};
    int rc = 0;
    {
      // The callback may change the model: it runs as no read of the compute class.
      const CallStateScope state(8, voq::model::kModelReadCall);
      rc = host_call_method(object, *method, args);
    }
    if (rc != 0) return 1;
    handled = !is_missing(args[2].number) && args[2].number != 0;
    if (handled) value = args[1].number;
  }
  if (!handled && ctx->form_mode != 0) return form_cell_value(list_id, ctx, result);
  if (!handled) {
    if (ctx->model == nullptr) return 1;
    double fdb_type = 0;
    if (model_fdb_type(ctx, &fdb_type) == 0 && fdb_type == 1) {
      ModelCall exists(ctx);
      exists.number(list_id).result_text(201);
      if (exists.run("_CELL_EXIST_") == 0 && exists.text_at(2) == "N") {
        *result = numeric_value(host_missing_value());
        return 0;
      }
    }
    // The model's own computation of a computed cell refills the lists of the cell being computed:
    // both are put back as they were, so the outer cell keeps its members and its multiplier.
    const SavedItems saved_ids(ctx->ids_list);
    const SavedItems saved_names(ctx->names_list);
    ModelCall cell(ctx);
    cell.number(list_id).number(host_missing_value()).result_text(201);
    const int read = cell.run("_GET_VALUES_");
    if (read == 0) {
      value = cell.number_at(2);
      text = cell.text_at(3);
    }
    if ((saved_ids.restore(ctx->ids_list) | saved_names.restore(ctx->names_list)) != 0) return 1;
    // A cell the model cannot read (a member its dimension does not hold) has been reported by the
    // model: the reference fails, so that the formula reads no further cell to report it again.
    if (read != 0) return 1;
  }
  cell_result(ctx, value, text, result);
  return 0;
}

int32_t cell_reference(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                       FormulaValue* result) {
  if (reads_by_key(ctx)) {
    ShortBuffer<int32_t> key(ctx->key.data(), ctx->key.size());
    if (apply_pairs(ctx, reference_pairs(node), operands, count, key.data()))
      return keyed_cell_value(ctx, key.data(), result);
  }
  const int32_t list = build_address_list(operands, count, ctx);
  if (list == 0) return 1;
  const int32_t rc = referenced_cell_value(list, ctx, result);
  delete_address_list(ctx, list);
  return rc;
}

namespace {

// Sums the cells of one dimension's members between two ends, at the level of the end met first when
// walking the names backwards; `address` gets each member in turn. 0 with the sum (missing when no
// value), or 1 when an end is not among the names. A failed cell read ends the walk with 0 and the
// result unset.
int32_t sum_between(ComputeContext* ctx, std::string_view dimension, std::string_view start_id,
                    std::string_view end_id, HostListRecord* address, FormulaValue* result) {
  std::string start, end;
  if (describe_member_id(ctx, dimension, start_id, &start) != 0 ||
      describe_member_id(ctx, dimension, end_id, &end) != 0)
    return 1;
  int status = 0;
  const auto kept = model_dim_names(ctx, dimension, &status);
  if (kept == nullptr) return status;
  const std::vector<std::string>& names = *kept;
  bool started = false;
  int32_t level = 0;
  std::string stop;
  double sum = host_missing_value();
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& name = *it;
    int32_t this_level = 0;
    if (!started) {
      if (name != start && name != end) continue;
      if (model_dim_value_level(ctx, dimension, name, &level) != 0) return 1;
      stop = name == start ? end : start;
      started = true;
      this_level = level;
    } else if (model_dim_value_level(ctx, dimension, name, &this_level) != 0) {
      return 1;
    }
    if (this_level == level) {
      std::string id;
      if (model_dim_value_id(ctx, dimension, name, &id) != 0 || set_named(address, dimension, id) != 0)
        return 0;
      FormulaValue cell;
      if (referenced_cell_value(address->id, ctx, &cell) != 0 || ctx->error) {
        release_value(&cell);
        return 0;
      }
      if (cell.type == kValueNumeric && !is_missing(cell.number))
        sum = is_missing(sum) ? cell.number : sum + cell.number;
      release_value(&cell);
    }
    if (name == stop) {
      *result = numeric_value(sum);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int32_t sum_range(const FormulaNode*, const FormulaValue* operands, int count, ComputeContext* ctx,
                  FormulaValue* result) {
  if (count < 2) return 1;
  const auto a_id = static_cast<int32_t>(operands[0].number);
  const auto b_id = static_cast<int32_t>(operands[1].number);
  HostListRecord* a = host_list_record(a_id);
  HostListRecord* b = host_list_record(b_id);
  int32_t rc = 1;
  if (a != nullptr && b != nullptr) {
    for (const HostListItem* item = a->first_item; item != nullptr; item = item->next) {
      const std::string start = host_trim(item->text(), item->is_character() ? item->text_length() : 0);
      const std::optional<std::string> end = named_text(b, item->name);
      if (!end || *end == start) continue;
      ScratchList walk(copy_list(a));
      if (walk) rc = sum_between(ctx, host_trim(item->name), start, *end, walk.get(), result);
      break;
    }
  }
  delete_address_list(ctx, a_id);
  delete_address_list(ctx, b_id);
  return rc;
}

int32_t running_sum(const FormulaNode* node, const FormulaValue* operands, int count, ComputeContext* ctx,
                    FormulaValue* result) {
  if (count < 2) return 1;
  const char letter = account_type_of_cell(ctx, ctx->ids_list);
  if (is_first_value_type(letter)) return cell_reference(node, operands, 1, ctx, result);
  if (is_last_value_type(letter)) return cell_reference(node, operands + 1, 1, ctx, result);
  std::string_view dimension, start, unused, end;
  if (operands[0].type != kValueCharacter || operands[1].type != kValueCharacter ||
      !split_pair(operands[0].text_view(), &dimension, &start) ||
      !split_pair(operands[1].text_view(), &unused, &end))
    return 1;
  const std::string dim = host_trim(dimension.data(), static_cast<int>(dimension.size()));
  ScratchList walk(copy_list(ctx->ids_list));
  if (!walk) return 1;
  for (int i = 0; i < 2; ++i) {
    std::string_view d, m;
    if (split_pair(operands[i].text_view(), &d, &m)) set_named(walk.get(), d, m);
  }
  return sum_between(ctx, dim, host_trim(start.data(), static_cast<int>(start.size())),
                     host_trim(end.data(), static_cast<int>(end.size())), walk.get(), result);
}

}  // namespace voq::compute

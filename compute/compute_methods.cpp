// The methods that compute for a Consolidation Model: _COMPUTE_ (the value of one computed cell, sent
// by the model) and _GET_FORMULA_DISPLAY_TEXT_ (a stored formula's text with its members as the model
// shows them). They own nothing beyond the call: every host list they or the evaluation make is
// deleted before they return.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compute_class.h"
#include "formula_evaluator.h"
#include "formula_messages.h"
#include "formula_opcodes.h"
#include "formula_repository.h"
#include "model_calls.h"
#include "model_functions.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

constexpr std::size_t kComputeTextCapacity = 100;
constexpr std::size_t kPieceLength = 200;

// Host lists of one _COMPUTE_ call, deleted with their sublists when it ends. Finding the sublists
// takes memory: when none is left (the call may be ending for that), each list goes without its
// sublists, rather than a refusal escaping the destructor.
struct CallLists {
  std::vector<int32_t> ids;
  ~CallLists() {
    for (int32_t id : ids) {
      try {
        host_list_delete_by_id(id, 1, nullptr);
      } catch (const std::bad_alloc&) {
        host_list_delete_by_id(id, 0, nullptr);
      }
    }
  }
  HostListRecord* make() {
    HostListRecord* record = nullptr;
    const int32_t id = host_list_create(&record, nullptr, 'L');
    if (id != 0) ids.push_back(id);
    return record;
  }
};

std::string named_member(HostListRecord* list, std::string_view dimension) {
  const char* text = nullptr;
  int32_t length = 0;
  if (host_list_get_named_char(list, dimension.data(), static_cast<int32_t>(dimension.size()), 1, 1, &text,
                               &length) != 0)
    return {};
  return host_trim(text, length);
}

// Reports a failed evaluation: its catalog message (or 583/1005 with its text) goes to the model, which
// logs it once per request, or to the log when the model is not one the interface knows.
void report_failure(ComputeContext* ctx, const std::string& text) {
  MessageId message = ctx->message_id;
  std::vector<std::string> inserts = ctx->message_inserts;
  if (message.number == 0) {
    message = msg583::kComputedCellFailed;
    inserts = {text};
  }
  if (!model_compute_failed(ctx, message, inserts)) ypmlog_v(message.catalog, message.number, inserts);
}

}  // namespace

// A copy of an ID list whose members are named as their dimensions show them; the new list's id, or 0.
int32_t ids_to_names_list(HostListRecord* ids, ComputeContext* ctx) {
  HostListRecord* names = nullptr;
  const int32_t id = host_list_create(&names, nullptr, 'L');
  if (names == nullptr || ids == nullptr) return id;
  for (auto it = ids->items.rbegin(); it != ids->items.rend(); ++it) {
    const HostListItem* item = it->get();
    const std::string dimension = host_trim(item->name);
    std::string text;
    const std::string member = host_trim(item->text(), item->is_character() ? item->text_length() : 0);
    if (describe_member_id(ctx, dimension, member, &text) != 0) text = member;
    if (text.size() > kPieceLength) text.resize(kPieceLength);
    host_list_insert_char(names, text.data(), static_cast<int32_t>(text.size()), 1, item->name.data(),
                          static_cast<int32_t>(item->name.size()));
  }
  return id;
}

namespace {

// Whether a list item has this name (upper case) as the host's named reads match names: trailing
// blanks and NULs dropped, letters in either case.
bool item_named(const HostListItem* item, std::string_view name) {
  std::string_view own = item->name;
  while (!own.empty() && (own.back() == ' ' || own.back() == '\0')) own.remove_suffix(1);
  if (own.size() != name.size()) return false;
  if (own == name) return true;
  for (std::size_t i = 0; i < own.size(); ++i)
    if ((own[i] >= 'a' && own[i] <= 'z' ? own[i] - ('a' - 'A') : own[i]) != name[i]) return false;
  return true;
}

// A cell's stored formula (0 for none) and whether its value is a ratio, shown unscaled.
struct CellFormula {
  int32_t reference = 0;
  bool multiplied = false;
};

// The formula in the user list of the cell, else of the first dimension member (in precedence
// order) whose list has items. A model read by key hands its list over without a copy; otherwise the
// list is copied into one of the call's lists. Both are read here, before the evaluation, which may
// change the model's lists.
CellFormula cell_formula(ComputeContext* ctx, HostListRecord* names, HostListRecord* model,
                         CallLists* lists) {
  HostListRecord* list = nullptr;
  int32_t found = ctx->key.empty() ? -1 : model_formula_list(ctx, true);
  if (found < 0 && names != nullptr && model != nullptr && (list = lists->make()) != nullptr) {
    ModelCall cell(ctx);
    cell.number(names->id).number(list->id);
    cell.run("_GET_CELL_LIST_");
    if (list->item_count == 0 && !ctx->key.empty()) {
      found = model_formula_list(ctx, false);
    } else if (list->item_count == 0) {
      // Held here: without a read cache the list lives only as long as this pointer.
      const std::shared_ptr<const std::vector<std::string>> precedence = model_precedence(ctx);
      for (const std::string& dimension : *precedence) {
        ModelCall member(ctx);
        member.text(dimension).text(named_member(names, dimension)).number(list->id);
        member.run("_GET_DIM_LIST_");
        if (list->item_count > 0) break;
      }
    }
  }
  if (found > 0) list = host_list_record(found);
  CellFormula formula;
  if (list == nullptr || list->item_count == 0) return formula;
  // The first FORMULA item (a sublist whose first item is the reference) and the first MULTIPLIER
  // item (a character flag), in one walk.
  const HostListItem* formula_item = nullptr;
  const HostListItem* multiplier_item = nullptr;
  for (const HostListItem* item = list->first_item;
       item != nullptr && (formula_item == nullptr || multiplier_item == nullptr); item = item->next) {
    if (formula_item == nullptr && item_named(item, "FORMULA"))
      formula_item = item;
    else if (multiplier_item == nullptr && item_named(item, "MULTIPLIER"))
      multiplier_item = item;
  }
  double reference = 0;
  if (formula_item != nullptr && formula_item->type == 'L' &&
      host_list_get_number(host_list_record(formula_item->sublist), 1, &reference) == 0 &&
      !host_is_special(reference) && reference > 0 && reference < 2147483648.0)
    formula.reference = static_cast<int32_t>(reference);
  formula.multiplied = multiplier_item != nullptr && multiplier_item->is_character() &&
                       multiplier_item->text_length() > 0 &&
                       (multiplier_item->text()[0] == 'Y' || multiplier_item->text()[0] == 'y');
  return formula;
}

}  // namespace

// _COMPUTE_(names list, IDs list, model object, first viewer, value out, text out): the value (or
// text) of the cell that the lists name, from the formula in the FORMULA item of the cell's user list
// or of the first dimension member (in precedence order) that has one.
int compute_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  if (context->environment != nullptr) context->environment->task_anchor = host_current_task();
  // Form mode: three records follow the six arguments of the model's request.
  void* form_records[3] = {};
  CallContext request;
  if (context->argument_count() >= 9 && context->descriptors != nullptr) {
    for (int i = 0; i < 3; ++i) form_records[i] = context->descriptors[8 + i].value;
    request.count = 8;
    request.environment = context->environment;
    request.descriptors = context->descriptors;
    context = &request;
  }
  const bool form_mode = form_records[0] != nullptr;
  MethodArguments args(context, object, 5,
                       {Arg::kList, Arg::kList, Arg::kNumber, Arg::kNumber, Arg::kResult, Arg::kResult});
  if (!args) return args.status();
  HostListRecord* names = args.list(1);
  HostListRecord* ids = args.list(2);
  if (ids == nullptr || ids->item_count == 0 ||
      (ids->first_item->is_character() && ids->first_item->text_length() == 0))
    ids = names;
  const double model_number = args.number(3).value_or(0);
  HostListRecord* model = host_list_record(static_cast<int32_t>(model_number));
  double value = host_missing_value();
  std::string text;
  {
    ComputeContext ctx;
    build_compute_context(&ctx, model, context->environment, object, names, ids);
    ctx.model_number = model_number;
    CallLists lists;
    if (form_mode) {
      // The form's lists hold IDs: the model is asked with the members named as it shows them.
      ctx.form_mode = 1;
      ctx.audit_data_set = form_records[0];
      ctx.form_cell = form_records[1];
      ctx.form_axes = form_records[2];
      const int32_t shown = ids_to_names_list(ids, &ctx);
      if (shown != 0) lists.ids.push_back(shown);
      names = host_list_record(shown);
    }
    bind_cell_key(&ctx, names, ids);
    const CellFormula found = cell_formula(&ctx, names, model, &lists);
    const int32_t formula = found.reference;
    const bool multiplied = found.multiplied;
    if (formula != 0) {
      int32_t type = kValueError;
      double number = host_missing_value();
      if (!ctx.error) type = evaluate_tree(formula, &number, &text, kComputeTextCapacity, &ctx);
      if (ctx.error) {
        type = kValueError;
        text = ctx.message.substr(0, kComputeTextCapacity - 1);
      }
      if (type == kValueError) {
        if (text.empty()) text = ypmstr(kFormulaFailed);
        // The failure is an error of the request that wanted the cell; a form write reports the text
        // it gets back itself.
        if (!form_mode) report_failure(&ctx, text);
      } else if (type == kValueNumeric) {
        text.clear();
        value = number;
        // A ratio keeps the formula's value; the model shows it without the display multiplier.
        if (!host_is_special(value) && multiplied) model_compute_unscaled(&ctx);
      }
    }
    delete_address_lists(&ctx);
  }
  int status = args.set_number(5, value);
  if (!text.empty()) status |= args.set_text(6, std::string_view(text).substr(0, kPieceLength));
  return status != 0 ? status : 0;
}

// _GET_FORMULA_DISPLAY_TEXT_(reference, model object, list, flag): the formula's text with each cell
// reference's member shown by its ID (flag 0) or as its dimension shows it (flag 1, the default),
// appended to the list in pieces of 200 characters.
int formula_display_text_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 3, {Arg::kNumber, Arg::kList, Arg::kList, Arg::kInteger});
  if (!args) return args.status();
  const double number = args.number(1).value_or(0);
  const int32_t reference = number > 0 && number < 2147483648.0 ? static_cast<int32_t>(number) : 0;
  const int32_t flag = args.integer(4).value_or(1);
  HostListRecord* list = args.list(3);
  if (existing_repository() == nullptr) {
    ypmlog(msg583::kNoFormulaRepository);
    return 0;
  }
  const FormulaNode* tree = stored_formula_tree(reference);
  const std::string* source = stored_formula_text(reference);
  if (tree == nullptr || source == nullptr) {
    ypmlog(msg583::kNoStoredFormula, std::to_string(reference));
    return 0;
  }
  ComputeContext ctx;
  build_compute_context(&ctx, args.list(2), context->environment, object, nullptr, nullptr);
  // (quote position, member text) of every cell reference, in text order.
  std::vector<std::pair<std::size_t, std::string>> pieces;
  walk_tree_in_order(const_cast<FormulaNode*>(tree), [&](FormulaNode* node) {
    if (node->opcode != kOpMemberPair || node->children == nullptr || node->children->next == nullptr) return;
    const FormulaNode* dimension = node->children;
    const FormulaNode* member = dimension->next;
    std::string text(member->text_view());
    if (flag != 0 && ctx.has_model) {
      std::string shown;
      if (describe_member_id(&ctx, dimension->text_view(), member->text_view(), &shown) == 0) text = shown;
    }
    pieces.emplace_back(static_cast<std::size_t>(std::max(node->pending_column, 0)), std::move(text));
  });
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  std::size_t at = 0;
  for (const auto& [quote, text] : pieces) {
    if (quote < at || quote >= source->size()) continue;
    const std::size_t close = source->find((*source)[quote], quote + 1);
    if (close == std::string::npos) continue;
    out.append(*source, at, quote + 1 - at).append(text);
    at = close;
  }
  out.append(*source, std::min(at, source->size()));
  if (list == nullptr) return 0;
  if (out.empty()) return host_list_insert_char(list, "", 0, -1);
  for (std::size_t i = 0; i < out.size(); i += kPieceLength) {
    const std::string_view piece = std::string_view(out).substr(i, kPieceLength);
    host_list_insert_char(list, piece.data(), static_cast<int32_t>(piece.size()), -1);
  }
  return 0;
}

}  // namespace voq::compute

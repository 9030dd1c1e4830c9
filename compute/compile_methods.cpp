// Methods that compile formula texts: _COMPILE_FORMULA_, and the context every compiling or evaluating
// method builds first. They own nothing beyond the call: the context and every node a check-only
// compile builds are freed before the method returns.
#include <algorithm>
#include <string>

#include "compute_class.h"
#include "formula_compiler.h"
#include "formula_messages.h"
#include "model_calls.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

// The longest message text _COMPILE_FORMULA_ hands back.
constexpr std::size_t kMethodMessageMax = 200;

}  // namespace

void build_compute_context(ComputeContext* ctx, HostListRecord* model, EnvironmentRecord* environment,
                           HostObject* compute_object, HostListRecord* names_list, HostListRecord* ids_list) {
  ctx->column = 0;
  clear_context_error(ctx);
  ctx->names_list = names_list;
  ctx->ids_list = ids_list;
  ctx->model = model;
  ctx->environment = environment;
  ctx->compute_object = compute_object;
  ctx->pending = ctx->root = ctx->sub_root = nullptr;
  ctx->nodes.reset();
  ctx->has_model = ctx->form_mode = ctx->year_level = 0;
  ctx->time_names.clear();
  ctx->time_values.clear();
  ctx->time_labels_loaded = 0;
  ctx->time_dimension.clear();
  ctx->model_record = nullptr;
  if (model == nullptr) return;
  ctx->has_model = 1;
  bind_model_record(ctx);
  ctx->time_dimension = model_time_dimension(ctx);
}

void load_period_labels(ComputeContext* ctx) {
  if (ctx->time_labels_loaded) return;
  ctx->time_labels_loaded = 1;
  int32_t rp_time = 0;
  if (ctx->model == nullptr || host_list_get_named_sublist(ctx->model, "RP_TIME", 7, 1, 1, &rp_time) != 0)
    return;
  HostListRecord* periods = host_list_record(rp_time);
  if (periods == nullptr) return;
  for (auto it = periods->items.rbegin(); it != periods->items.rend(); ++it) {
    const HostListItem& item = **it;
    try {
      ctx->time_values.emplace_back(item.is_character() ? std::string(item.text(), item.text_length()) : "");
      ctx->time_names.push_back(item.name);
    } catch (const std::bad_alloc&) {
      set_context_message(ctx, msg583::kEngineOutOfMemory);
    }
  }
}

int32_t compile_formula_list(HostListRecord* list, ComputeContext* ctx, int32_t store) {
  if (list == nullptr || list->item_count == 0) return 0;
  std::string text;
  for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
    if (item->is_character()) text.append(item->text(), static_cast<std::size_t>(item->text_length()));
  const int length = vzstrip(text.data(), static_cast<int>(text.size()));
  if (length == 0) return 0;
  return compile_formula(text.data(), length, store, ctx);
}

// _COMPILE_FORMULA_(list of text pieces, number out, text out, store flag = 1, model object)
int compile_formula_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 2,
                       {Arg::kList, Arg::kResult, Arg::kResult, Arg::kInteger, Arg::kList});
  if (!args) return args.status();
  const int32_t store = args.integer(4).value_or(1);
  ComputeContext ctx;
  build_compute_context(&ctx, args.list(5), context->environment, object, nullptr, nullptr);
  double result = -1;
  if (!ctx.error) {
    result = compile_formula_list(args.list(1), &ctx, store);
    if (ctx.error) {
      result = -1;
      args.set_text(3, std::string_view(ctx.message).substr(0, kMethodMessageMax));
      // A formula asked to be stored and not stored is an error of the call; a check (store 0)
      // answers with the message alone.
      if (store != 0) {
        if (ctx.message_id.number != 0)
          ypmlog_v(ctx.message_id.catalog, ctx.message_id.number, ctx.message_inserts);
        else
          ypmlog(msg583::kFormulaNotStored);
      }
    } else {
      args.set_text(3, "");
    }
  }
  args.set_number(2, result);
  return 0;
}

}  // namespace voq::compute

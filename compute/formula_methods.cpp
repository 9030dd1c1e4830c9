// Methods over stored formulas and dependency structures: _GET_FORMULA_TEXT_, _FREE_FORMULA_,
// _EVALUATE_FORMULA_, _DEFINE_FORMULA_, _DELETE_FORMULA_, _DELETE_DEP_STRUCTS_ and
// _CHECK_DEPENDENCIES_. They keep nothing of their own: stored formulas and structures belong to the
// task's repository (formula_repository.h); every context and tree made for one call is freed with it.
#include <cmath>
#include <string>

#include "compute_class.h"
#include "formula_dependencies.h"
#include "formula_evaluator.h"
#include "formula_repository.h"
#include "model_calls.h"
#include "model_functions.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqhost/method_arguments.h"

namespace voq::compute {
namespace {

constexpr std::size_t kPieceLength = 200;
constexpr std::size_t kEvaluateTextCapacity = 200;
constexpr std::size_t kNameFieldLength = 29;
constexpr std::size_t kCheckNameLength = 40;

std::string cut(std::optional<std::string_view> text, std::size_t length) {
  return std::string(text.value_or("").substr(0, length));
}

// A number read straight from a call's descriptor, as an integer (0 when absent or not a number).
int32_t descriptor_integer(CallContext* context, int index) {
  if (context->argument_count() < index - 1 || context->descriptors == nullptr) return 0;
  const ArgumentDescriptor& d = context->descriptors[index];
  if (d.value == nullptr || d.kind == kDescriptorText) return 0;
  const double v = *static_cast<const double*>(d.value);
  return host_is_special(v) || std::fabs(v) >= 2147483648.0 ? 0 : static_cast<int32_t>(v);
}

}  // namespace

// _GET_FORMULA_TEXT_(reference, list): the source text appended in pieces of 200 characters.
int get_formula_text(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 2, {Arg::kInteger, Arg::kList});
  if (!args) return args.status();
  const int32_t reference = args.integer(1).value_or(0);
  if (reference == 0) return 1;
  const std::string* text = stored_formula_text(reference);
  if (text == nullptr) {
    ypmlog(msg583::kNoStoredFormula, reference);
    return -1;
  }
  HostListRecord* list = args.list(2);
  int status = 0;
  for (std::size_t at = 0; at < text->size(); at += kPieceLength) {
    const std::string_view piece = std::string_view(*text).substr(at, kPieceLength);
    status |= host_list_insert_char(list, piece.data(), static_cast<int32_t>(piece.size()), -1);
  }
  return status;
}

// _FREE_FORMULA_(reference)
int free_formula_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 1, {Arg::kInteger});
  if (!args) return args.status();
  const int32_t reference = args.integer(1).value_or(0);
  if (reference == 0 || free_stored_formula(reference) != 0) {
    ypmlog(msg583::kNoStoredFormula, reference);
    return -1;
  }
  return 0;
}

// _RENAME_FORMULA_MEMBER_(reference, dimension, old member text, new member text, count out): the
// stored formula's references to the member follow its new name. The count of references renamed.
int rename_formula_member_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 4, {Arg::kInteger, Arg::kText, Arg::kText, Arg::kText, Arg::kResult});
  if (!args) return args.status();
  const int32_t reference = args.integer(1).value_or(0);
  const int32_t renamed = rename_stored_formula_member(reference, args.text(2).value_or(""),
                                                       args.text(3).value_or(""), args.text(4).value_or(""));
  if (renamed < 0) {
    ypmlog(msg583::kNoStoredFormula, reference);
    return -1;
  }
  if (args.given(5)) return args.set_number(5, renamed);
  return 0;
}

// _EVALUATE_FORMULA_(reference, ids list, model object, number out, text out): the first three read
// straight from the call's descriptors.
int evaluate_formula_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  // The flag of a direct call stays set while the formula runs, and is put back afterwards.
  const CallStateScope state(8, 0);
  const int32_t reference = descriptor_integer(context, 2);
  HostListRecord* ids = host_list_record(descriptor_integer(context, 3));
  HostListRecord* model = host_list_record(descriptor_integer(context, 4));
  // A reference that names no stored formula of the task (0, -1 from a failed compile, one freed)
  // fails the send and sets nothing.
  if (reference == 0 || reference == -1 || find_stored_formula(reference) == nullptr) {
    ypmlog(msg583::kNoStoredFormula, reference);
    return -1;
  }
  ComputeContext ctx;
  build_compute_context(&ctx, model, context->environment, object, nullptr, ids);
  double number = host_missing_value();
  std::string text;
  int32_t type = kValueError;
  if (!ctx.error) type = evaluate_tree(reference, &number, &text, kEvaluateTextCapacity, &ctx);
  delete_address_lists(&ctx);
  if (ctx.error) {
    type = kValueError;
    text = ctx.message.substr(0, kEvaluateTextCapacity - 1);
  }
  int status = 0;
  if (type == kValueError) {
    status |= host_method_set_number(context, 5, host_missing_value());
    if (text.empty()) text = "Error";
    status |= host_method_set_char(context, 6, text.data(), static_cast<int32_t>(text.size()));
  } else if (type == kValueNumeric) {
    status |= host_method_set_number(context, 5, number);
  } else {
    status |= host_method_set_char(context, 6, text.data(), static_cast<int32_t>(text.size()));
  }
  return status == 0 ? 0 : status;
}

// _DEFINE_FORMULA_(dimension, member, formula pieces, structure, model object, result, option)
int define_formula_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(
      context, object, 6,
      {Arg::kText, Arg::kText, Arg::kList, Arg::kText, Arg::kList, Arg::kResult, Arg::kInteger});
  if (!args) return args.status();
  const std::string dimension = cut(args.text(1), kNameFieldLength);
  const std::string member = cut(args.text(2), kNameFieldLength);
  const std::string structure = cut(args.text(4), kNameFieldLength);
  ComputeContext ctx;
  build_compute_context(&ctx, args.list(5), context->environment, object, nullptr, nullptr);
  double result = -2;
  if (!ctx.error && compile_formula_list(args.list(3), &ctx, 0) == 1 && !ctx.error)
    result = define_formula(dimension, member, structure, ctx.root, args.integer(7).value_or(0), &ctx);
  args.set_number(6, result);
  return 0;
}

// _DELETE_FORMULA_(dimension, member, structure, result, model object)
int delete_formula_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 4, {Arg::kText, Arg::kText, Arg::kText, Arg::kResult, Arg::kList});
  if (!args) return args.status();
  ComputeContext ctx;
  build_compute_context(&ctx, args.list(5), context->environment, object, nullptr, nullptr);
  const int32_t result =
      delete_formula(cut(args.text(1), kNameFieldLength), cut(args.text(2), kNameFieldLength),
                     cut(args.text(3), kNameFieldLength), &ctx);
  args.set_number(4, result);
  return 0;
}

// _DELETE_DEP_STRUCTS_(list of structure names)
int delete_structures_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 1, {Arg::kList});
  if (!args) return args.status();
  std::vector<std::string> names;
  if (HostListRecord* list = args.list(1))
    for (const HostListItem* item = list->first_item; item != nullptr; item = item->next)
      if (item->is_character())
        names.push_back(std::string(item->text(), static_cast<std::size_t>(item->text_length()))
                            .substr(0, kNameFieldLength));
  delete_structures(names);
  return 0;
}

// _CHECK_DEPENDENCIES_(structure, dimension out, member out, status out)
int check_dependencies_method(CallContext* context, HostObject* object, uintptr_t, uintptr_t) {
  MethodArguments args(context, object, 4, {Arg::kText, Arg::kResult, Arg::kResult, Arg::kResult});
  if (!args) return args.status();
  std::string first, second;
  const int32_t status = check_structure(cut(args.text(1), kCheckNameLength), &first, &second);
  if (status == 1) {
    args.set_text(2, std::string_view(first).substr(0, kCheckNameLength));
    args.set_text(3, std::string_view(second).substr(0, kCheckNameLength));
  }
  args.set_number(4, status);
  return 0;
}

}  // namespace voq::compute

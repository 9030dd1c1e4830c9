// The current member, member attributes, cell notes, formatted values and the business variance.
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

// Takes the second operand minus the first and flips the sign when the current cell's account
// letter is one of EKVLBD. With operands 100 and 120 the result is 20, or -20 for an E account.
double business_variance(const FormulaValue* operands, int count, ComputeContext* ctx) {
  const char letter = account_type_of_cell(ctx, ctx->ids_list);
  // An operand that is absent or not numeric counts as missing, so a short operand list is never
  // read past its end.
  auto number = [&](int i) {
    return i < count && operands[i].type == kValueNumeric ? operands[i].number : host_missing_value();
  };
  const double a = number(0), b = number(1);
  // Only two missing operands give a missing result. With one missing the other is set against 0:
  // a missing first operand and 50 give 50.
  if (is_missing(a) && is_missing(b)) return host_missing_value();
  const double r = (is_missing(b) ? 0 : b) - (is_missing(a) ? 0 : a);
  return letter_in(letter, "EKVLBD") ? -r : r;
}

// Looks the dimension up in the cell's ID list or name list, as `id` chooses. On failure the
// result is left untouched, and an unknown dimension also sets a context message.
void current_member(const FormulaValue* operands, int count, bool id, ComputeContext* ctx,
                    FormulaValue* result) {
  if (count < 1) return;
  const std::string_view dimension = operands[0].text_view();
  // A name list that exists but lacks the dimension does not fall back to the IDs; the fallback
  // below needs the name list to be absent altogether.
  std::optional<std::string> value = named_text(id ? ctx->ids_list : ctx->names_list, dimension);
  // A cell given by its IDs alone (_EVALUATE_FORMULA_): the member as its dimension shows it.
  if (!value && !id && ctx->names_list == nullptr && ctx->model != nullptr) {
    std::string shown;
    const std::optional<std::string> member = named_text(ctx->ids_list, dimension);
    // If the description fails, `value` stays empty and the call ends in the no-current-member
    // message.
    if (member && describe_member_id(ctx, dimension, *member, &shown) == 0) value = shown;
  }
  if (!value) {
    set_context_message(ctx, msg583::kNoCurrentMember, {std::string(dimension)});
    return;
  }
  make_text_value(result, std::string_view(*value).substr(0, kValueCapacity), ctx);
}

// Asks the model object for an attribute of the cell's current member. Each failure returns 1
// without setting a message here, so reporting is left to the caller.
int32_t member_attribute(const FormulaNode*, const FormulaValue* operands, int count, ComputeContext* ctx,
                         FormulaValue* result) {
  if (count < 2) return 1;
  const std::string dimension(operands[0].text_view());
  const std::optional<std::string> id = named_text(ctx->ids_list, dimension);
  HostObject* model = ctx->model != nullptr ? host_object_record(ctx->model->id) : nullptr;
  if (!id || model == nullptr) return 1;
  // The fourth argument starts empty and receives the answer; it is read back from `args` after
  // the call.
  std::vector<HostCallArgument> args = {HostCallArgument::str(dimension), HostCallArgument::str(*id),
                                        HostCallArgument::str(std::string(operands[1].text_view())),
                                        HostCallArgument::str("")};
  if (host_call_method(model, "_GET_DIM_VALUE_ATTRIBUTE_", args) != 0) return 1;
  make_text_value(result, std::string_view(args[3].text).substr(0, kValueCapacity), ctx);
  return 0;
}

// Asks for a note on the whole address first, then on one dimension's member at a time, and
// returns one line of the first note found.
void cell_note(const FormulaNode*, const FormulaValue* operands, int count, ComputeContext* ctx,
               FormulaValue* result) {
  const int32_t address_id =
      count > 0 && operands[0].type == kValueNumeric ? static_cast<int32_t>(operands[0].number) : 0;
  // This function owns the address list it is handed. The guard stands before the first return so
  // that the list is deleted on every way out.
  struct DropAddress {
    ComputeContext* ctx;
    int32_t id;
    ~DropAddress() { delete_address_list(ctx, id); }
  } drop{ctx, address_id};
  double notes_id = 0;
  // The bound is 2^31, which keeps the later cast to int32_t in range. A failed read, a missing
  // value or a number outside it becomes 0, meaning no notes object.
  if (ctx->model != nullptr && host_list_get_named_number(ctx->model, "NOTE_ID", 7, 1, 1, &notes_id) == 0 &&
      !is_missing(notes_id) && std::fabs(notes_id) < 2147483648.0)
    notes_id = std::trunc(notes_id);
  else
    notes_id = 0;
  HostObject* notes = notes_id != 0 ? host_object_record(static_cast<int32_t>(notes_id)) : nullptr;
  if (notes == nullptr) {
    // Without a notes object the note cannot be had: the formula fails and says why.
    set_context_message(ctx, msg583::kNoNotesObject);
    return;
  }
  HostListRecord* address = host_list_record(address_id);
  ScratchList lines;
  if (address == nullptr || !lines) return;
  // Every request fills the same `lines` list, whose item count then tells whether a note was
  // found.
  auto ask = [&](int32_t list) {
    std::vector<HostCallArgument> args = {HostCallArgument::num(list), HostCallArgument::num(lines.id())};
    return host_call_method(notes, "_GET_NOTE_", args);
  };
  if (ask(address_id) != 0) return;
  if (lines.get()->item_count == 0) {
    ScratchList precedence;
    if (!precedence || model_dim_precedence(ctx, precedence.id()) != 0) return;
    // Dimensions are tried in the model's precedence order and the first with a note wins, so the
    // order decides which note is shown.
    for (const std::string& dimension : list_texts(precedence.get())) {
      const std::optional<std::string> member = named_text(address, dimension);
      if (!member) continue;
      // A fresh list for each dimension keeps the request to a single member; reusing one would
      // carry over the members tried before.
      ScratchList single;
      if (!single) return;
      set_named(single.get(), dimension, *member);
      if (ask(single.id()) != 0) return;
      if (lines.get()->item_count > 0) break;
    }
  }
  // Lines count from 1, and 1 is the default. A fraction is cut off, so 2.9 of three lines reads
  // the second; 0, a missing number or one past the end gives an empty text.
  const double line = count > 1 && operands[1].type == kValueNumeric ? operands[1].number : 1;
  const std::vector<std::string> texts = list_texts(lines.get());
  if (!is_missing(line) && line >= 1 && line <= static_cast<double>(texts.size()))
    make_text_value(
        result, std::string_view(texts[static_cast<std::size_t>(line) - 1]).substr(0, kValueCapacity), ctx);
  else
    make_text_value(result, {}, ctx);
}

// `numeric` selects the number or the character formatter; a non-numeric operand under the number
// formatter is formatted as a missing value.
void format_value(const FormulaValue* operands, int count, ComputeContext* ctx, int numeric,
                  FormulaValue* result) {
  if (count < 2) return;
  const std::string_view format = operands[1].text_view();
  char out[kValueCapacity + 1] = {};
  int length = 0;
  int status = 0;
  if (numeric != 0) {
    const double value = operands[0].type == kValueNumeric ? operands[0].number : host_missing_value();
    // The texts are views, so their lengths are passed along. The capacity given leaves out the
    // buffer's last byte, which stays zero.
    status = host_format_number_text(value, format.data(), static_cast<int>(format.size()), out,
                                     static_cast<int>(kValueCapacity), &length);
  } else {
    const std::string_view value = operands[0].text_view();
    status = host_format_char_text(value.data(), static_cast<int>(value.size()), format.data(),
                                   static_cast<int>(format.size()), out, static_cast<int>(kValueCapacity),
                                   &length);
  }
  if (status != 0) {
    set_context_message(ctx, msg583::kFormatFailed);
    return;
  }
  // A negative length would turn into a huge size in the cast, hence the floor of 0.
  make_text_value(result, std::string_view(out, static_cast<std::size_t>(std::max(length, 0))), ctx);
}

}  // namespace voq::compute

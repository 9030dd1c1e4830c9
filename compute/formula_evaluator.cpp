#include "formula_evaluator.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "formula_messages.h"
#include "formula_program.h"
#include "formula_repository.h"
#include "host_functions.h"
#include "model_functions.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

// The key "dimension:member" of a reference into key (kReferenceKeyCapacity + 1 bytes), cut to the
// capacity and terminated: its length.
int reference_key(std::string_view dimension, std::string_view member, char* key) {
  std::size_t n = std::min(dimension.size(), kReferenceKeyCapacity);
  std::memcpy(key, dimension.data(), n);
  if (n < kReferenceKeyCapacity) key[n++] = ':';
  const std::size_t rest = std::min(member.size(), kReferenceKeyCapacity - n);
  std::memcpy(key + n, member.data(), rest);
  key[n + rest] = '\0';
  return static_cast<int>(n + rest);
}

// Operand arrays of up to this many values live on the stack.
constexpr int kInlineOperands = 4;

inline bool is_missing(double v) {
  return host_is_special(v);
}

// The number of an operand for the numeric operators: missing unless it is a number that is not.
inline bool numeric_operand(const FormulaValue& v) {
  return v.type == kValueNumeric && !is_missing(v.number);
}

// The truth of an operand for AND, OR and NOT: a number neither 0 nor missing.
inline bool truth(const FormulaValue& v) {
  return v.type == kValueNumeric && !is_missing(v.number) && v.number != 0.0;
}

// The condition of IF: true when it compares unequal to 0 and is ordered with it (so missing is
// false and infinity true). A text counts as 0.
inline bool condition(const FormulaValue& v) {
  const double n = v.type == kValueNumeric ? v.number : 0.0;
  return n < 0.0 || n > 0.0;
}

int compare_texts(const FormulaValue& a, const FormulaValue& b) {
  const std::string_view x = a.text_view(), y = b.text_view();
  return vzstcom(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()));
}

// A comparison: character first operands compare texts, numeric ones numbers with the missing
// value below every number. A text and a number are unequal, the number ordering first.
double compare(uint16_t opcode, const FormulaValue& a, const FormulaValue& b) {
  int order = 0;
  if (a.type == kValueCharacter && b.type == kValueCharacter) {
    order = compare_texts(a, b);
  } else if (a.type != b.type) {
    order = a.type == kValueNumeric ? -1 : 1;
  } else {
    const bool ma = is_missing(a.number), mb = is_missing(b.number);
    if (ma || mb) {
      order = ma && mb ? 0 : ma ? -1 : 1;
    } else {
      order = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    }
  }
  switch (opcode) {
    case kOpEq:
      return order == 0;
    case kOpNe:
      return order != 0;
    case kOpLt:
      return order < 0;
    case kOpLe:
      return order <= 0;
    case kOpGt:
      return order > 0;
    default:
      return order >= 0;
  }
}

// The evaluated operands of one node; frees their texts on the way out.
class Operands {
 public:
  explicit Operands(int count) : count_(count) {
    if (count > kInlineOperands) {
      heap_ = static_cast<FormulaValue*>(ymalloc(kGeneralPool, sizeof(FormulaValue) * count));
      if (heap_ != nullptr)
        for (int i = 0; i < count; ++i) new (&heap_[i]) FormulaValue();
    }
  }
  ~Operands() {
    FormulaValue* v = values();
    if (v == nullptr) return;
    for (int i = 0; i < filled_; ++i)
      if (v[i].text != nullptr) release_value(&v[i]);
    if (heap_ != nullptr) ymfree(heap_);
  }
  Operands(const Operands&) = delete;
  Operands& operator=(const Operands&) = delete;

  FormulaValue* values() { return count_ > kInlineOperands ? heap_ : inline_; }
  int count() const { return count_; }
  void filled(int n) { filled_ = n; }

 private:
  FormulaValue inline_[kInlineOperands];
  FormulaValue* heap_ = nullptr;
  int count_;
  int filled_ = 0;
};

void fail(ComputeContext* ctx, MessageId id) {
  set_context_message(ctx, id);
}

void concatenate(const FormulaValue& a, const FormulaValue& b, ComputeContext* ctx, FormulaValue* result) {
  const std::string_view x = a.type == kValueCharacter ? a.text_view() : std::string_view();
  const std::string_view y = b.type == kValueCharacter ? b.text_view() : std::string_view();
  const std::size_t first = std::min(x.size(), kConcatCapacity);
  const std::size_t second = std::min(y.size(), kConcatCapacity - first);
  if (first + second == 0) {
    make_text_value(result, {}, ctx);
    return;
  }
  auto* text = static_cast<char*>(ymalloc(kGeneralPool, first + second + 1));
  if (text == nullptr) {
    fail(ctx, msg583::kEngineOutOfMemory);
    return;
  }
  if (first > 0) std::memcpy(text, x.data(), first);
  if (second > 0) std::memcpy(text + first, y.data(), second);
  text[first + second] = '\0';
  result->type = kValueCharacter;
  result->text = text;
}

// + - * / and power over two numbers, and unary minus; an operand that is not a number (or is
// missing), a division by zero and a result out of range give missing.
FormulaValue arithmetic(uint16_t opcode, const FormulaValue& a, const FormulaValue& b, int n) {
  if (opcode == kOpMinus && n == 1) {
    if (a.type == kValueNumeric && is_missing(a.number)) return numeric_value(a.number);
    return numeric_value(a.type == kValueNumeric ? -a.number : host_missing_value());
  }
  if (!numeric_operand(a) || !numeric_operand(b)) return numeric_value(host_missing_value());
  double r = 0;
  switch (opcode) {
    case kOpPlus:
      r = a.number + b.number;
      break;
    case kOpMinus:
      r = a.number - b.number;
      break;
    case kOpTimes:
      r = a.number * b.number;
      break;
    case kOpDivide:
      r = b.number == 0.0 ? host_missing_value() : a.number / b.number;
      break;
    default:
      r = formula_power(a.number, b.number);
      break;
  }
  return numeric_value(is_missing(r) ? host_missing_value() : r);
}

// SUM: the operands that are numbers and not missing; missing when there is none.
FormulaValue sum_of(const FormulaValue* ops, int n) {
  double sum = 0;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    if (numeric_operand(ops[i])) {
      sum += ops[i].number;
      any = true;
    }
  }
  return numeric_value(any && !is_missing(sum) ? sum : host_missing_value());
}

// A period label (the node's own text) or PERIOD(text): the member the label names, as a counted text
// for a label and as the plain ID for PERIOD.
void period_label(const FormulaNode* node, const FormulaValue& a, ComputeContext* ctx, FormulaValue* result) {
  const std::string_view label = node->opcode == kOpLabel ? node->text_view() : a.text_view();
  if (find_period_value(label, ctx, result) != 0 || result->type != kValueCharacter) {
    release_value(result);
    result->type = kValueError;
    fail(ctx, msg583::kLabelWithoutMember);
    return;
  }
  if (node->opcode == kOpPeriod && result->text != nullptr && result->text[0] != '\0')
    std::memmove(result->text, result->text + 1, std::strlen(result->text));
}

// A macro reference: the host functions compile RESOLVE's answer, which is evaluated here as a
// formula of its own. 0 with *result set; 1 when nothing was resolved, the answer does not compile or
// fails, or macro references nest deeper than kMaxMacroDepth.
int32_t resolve_macro_call(const FormulaNode* node, const FormulaValue* operands, int count,
                           ComputeContext* ctx, FormulaValue* result) {
  if (ctx->macro_depth >= kMaxMacroDepth) return 1;
  const int32_t reference = compile_macro_call(node, operands, count, ctx);
  if (reference == 0) return 1;
  ++ctx->macro_depth;
  *result = evaluate_node(stored_formula_tree(reference), ctx);
  --ctx->macro_depth;
  free_stored_formula(reference);
  return result->type == kValueError ? 1 : 0;
}

// The operation of one node over its evaluated operands: a dispatch by opcode to the operators here
// and the function families (model_functions.h, host_functions.h).
void operate(const FormulaNode* node, FormulaValue* ops, int n, ComputeContext* ctx, FormulaValue* result) {
  const FormulaValue& a = ops[0];
  const FormulaValue& b = n > 1 ? ops[1] : ops[0];
  const uint16_t opcode = node->opcode;
  switch (opcode) {
    case kOpPlus:
    case kOpTimes:
    case kOpDivide:
    case kOpPower:
    case kOpMinus:
      *result = arithmetic(opcode, a, b, n);
      return;
    case kOpAnd:
      *result = numeric_value(truth(a) && truth(b) ? 1 : 0);
      return;
    case kOpOr:
      *result = numeric_value(truth(a) || truth(b) ? 1 : 0);
      return;
    case kOpNot:
      *result = numeric_value(truth(a) ? 0 : 1);
      return;
    case kOpEq:
    case kOpNe:
    case kOpLt:
    case kOpLe:
    case kOpGt:
    case kOpGe:
      *result = numeric_value(compare(opcode, a, b));
      return;
    case kOpConcat:
      concatenate(a, b, ctx, result);
      return;
    case kOpSum:
      *result = sum_of(ops, n);
      return;
    case kOpIfNumeric: {
      const FormulaValue& chosen = condition(a) ? ops[1] : ops[2];
      *result = numeric_value(chosen.type == kValueNumeric ? chosen.number : host_missing_value());
      return;
    }
    case kOpIfChar: {
      const FormulaValue& chosen = condition(a) ? ops[1] : ops[2];
      make_text_value(result, chosen.type == kValueCharacter ? chosen.text_view() : std::string_view(), ctx);
      return;
    }
    case kOpRelativeFormula:
      make_text_value(result, a.text_view(), ctx);
      return;
    case kOpMemberPair:
    case kOpLabelRef:
    case kOpRelativeRef:
      make_reference_key(ops, n, ctx, result);
      return;
    case kOpLabelFormula:
      if (resolve_label_reference(node, ops, n, ctx, result) != 0) fail(ctx, msg583::kBadCellReference);
      return;
    case kOpLabel:
    case kOpPeriod:
      period_label(node, a, ctx, result);
      return;
    case kOpRelativeName:
      relative_member(node->text_view(), ops, n, ctx, result);
      return;
    case kOpReference:
      if (cell_reference(node, ops, n, ctx, result) != 0) fail(ctx, msg583::kBadCellReference);
      return;
    case kOpYtd:
    case kOpQtd:
    case kOpMtd:
    case kOpWtd:
      if (period_to_date(node, ops, n, ctx, period_to_date_level(opcode, ctx), result) != 0)
        fail(ctx, ctx->time_dimension.empty() ? msg583::kNoPeriodDimension : msg583::kBadCellReference);
      return;
    case kOpRange:
      if (sum_range(node, ops, n, ctx, result) != 0) fail(ctx, msg583::kBadCellReference);
      return;
    case kOpRsum:
      if (running_sum(node, ops, n, ctx, result) != 0) fail(ctx, msg583::kBadCellReference);
      return;
    case kOpRangeEnd:
      *result = numeric_value(build_address_list(ops, n, ctx));
      return;
    case kOpCurrentMember:
    case kOpCurrentMemberId:
      current_member(ops, n, opcode == kOpCurrentMemberId, ctx, result);
      return;
    case kOpNote:
      cell_note(node, ops, n, ctx, result);
      return;
    case kOpAttribute:
      if (member_attribute(node, ops, n, ctx, result) != 0) fail(ctx, msg583::kFunctionFailed);
      return;
    case kOpBwvar:
      *result = numeric_value(business_variance(ops, n, ctx));
      return;
    case kOpPutc:
    case kOpPutn:
      format_value(ops, n, ctx, opcode == kOpPutn ? 1 : 0, result);
      return;
    case kOpTablen:
    case kOpTablec:
      lookup_data_set_value(ops, n, opcode == kOpTablen ? kValueNumeric : kValueCharacter, ctx, result);
      return;
    case kOpFdb:
    case kOpPrate:
      call_compute_method(ops, n, opcode == kOpFdb ? "_FDB_" : "_PRATE_", ctx, result);
      return;
    case kOpCharacterVariable:
    case kOpNumericVariable:
      if (resolve_macro_call(node, ops, n, ctx, result) != 0) {
        release_value(result);
        result->type = kValueError;
        fail(ctx, msg583::kMacroNotResolved);
      }
      return;
    default:
      // Every other built-in runs in the host's function library under its name.
      if (call_host_function(node->text_view(), node->result_type, ops, n, ctx, result) != 0) {
        release_value(result);
        result->type = kValueError;
        if (!ctx->error) fail(ctx, msg583::kFunctionFailed);  // out of memory keeps its own message
      }
      return;
  }
}

// Leaves that make their value without operands.
bool leaf_value(const FormulaNode* node, ComputeContext* ctx, FormulaValue* result) {
  switch (node->opcode) {
    case kOpNumber:
      *result = numeric_value(node->number);
      return true;
    case kOpText:
    case kOpFdbText:
    case kOpName:
    case kOpMemberText:
      make_text_value(result, node->text_view(), ctx);
      return true;
    case kOpOffsetPlus:
    case kOpOffsetMinus:
    case kOpLabelOffsetPlus:
    case kOpLabelOffsetMinus:
      *result = numeric_value(node->opcode);
      return true;
    default:
      return false;
  }
}

struct DepthGuard {
  explicit DepthGuard(ComputeContext* c) : ctx(c) { ++ctx->depth; }
  ~DepthGuard() { --ctx->depth; }
  ComputeContext* ctx;
};

// The key "dimension:member" of a member pair of two constant texts (reference_key) into key:
// its length, or -1 for any other node.
int constant_pair_key(const FormulaNode* node, char* key) {
  if (!is_constant_member_pair(node)) return -1;
  return reference_key(node->children->text_view(), node->children->next->text_view(), key);
}

// A member pair of two constant texts: its key value, made without a copy of each text first. False
// for any other node. (Its own frame, so that the recursion of evaluate_into keeps a small one.)
[[gnu::noinline]] bool constant_pair(const FormulaNode* node, ComputeContext* ctx, FormulaValue* result) {
  char key[kReferenceKeyCapacity + 1];
  const int length = constant_pair_key(node, key);
  if (length < 0) return false;
  make_text_value(result, std::string_view(key, static_cast<std::size_t>(length)), ctx);
  return true;
}

// A cell reference or period to date whose operands are all member pairs of constant texts runs on
// their keys made on the stack: the texts are not copied for each evaluation. False otherwise.
[[gnu::noinline]] bool constant_reference(const FormulaNode* node, ComputeContext* ctx,
                                          FormulaValue* result) {
  constexpr int kMost = 4;
  if (!reads_cell(node->opcode)) return false;
  // The pairs would be evaluated one level deeper.
  if (ctx->depth + 1 >= kMaxEvaluationDepth) return false;
  {
    // Pairs that the model's layout resolved on their nodes need no key texts.
    const DepthGuard guard(ctx);
    const int32_t rc = keyed_constant_reference(node, ctx, result);
    if (rc > 0) fail(ctx, msg583::kBadCellReference);
    if (rc >= 0) return true;
  }
  char keys[kMost][kReferenceKeyCapacity + 1];
  FormulaValue ops[kMost];
  int n = 0;
  for (const FormulaNode* c = node->children; c != nullptr; c = c->next, ++n) {
    if (n == kMost) return false;
    const int length = constant_pair_key(c, keys[n]);
    if (length < 0) return false;
    ops[n].type = kValueCharacter;
    ops[n].text = length > 0 ? keys[n] : nullptr;
  }
  if (n == 0) return false;
  const DepthGuard guard(ctx);
  operate(node, ops, n, ctx, result);
  for (FormulaValue& op : ops) op.text = nullptr;  // the keys are the stack's, not the values'
  return true;
}

// Evaluates into *result (type kValueError on entry), so operand values are written in place.
void evaluate_into(const FormulaNode* node, ComputeContext* ctx, FormulaValue* result) {
  if (node == nullptr || ctx->error) return;
  if (node->children == nullptr && leaf_value(node, ctx, result)) return;
  if (ctx->depth >= kMaxEvaluationDepth) {
    fail(ctx, kFormulaFailed);
    return;
  }
  if (constant_reference(node, ctx, result) || constant_pair(node, ctx, result)) return;
  const DepthGuard guard(ctx);
  int n = 0;
  for (const FormulaNode* c = node->children; c != nullptr; c = c->next) ++n;
  Operands operands(n);
  FormulaValue* ops = operands.values();
  if (n > 0 && ops == nullptr) {
    fail(ctx, msg583::kEngineOutOfMemory);
    return;
  }
  const bool conditional = node->opcode == kOpIfNumeric || node->opcode == kOpIfChar;
  int i = 0;
  for (const FormulaNode* c = node->children; c != nullptr; c = c->next, ++i) {
    operands.filled(i + 1);
    if (conditional && (i == 1 || i == 2) && condition(ops[0]) != (i == 1)) {
      ops[i].type = kValueNumeric;
      ops[i].number = 0;
    } else {
      evaluate_into(c, ctx, &ops[i]);
    }
    if (ops[i].type == kValueError) return;
  }
  FormulaValue none;
  operate(node, n > 0 ? ops : &none, n, ctx, result);
}

}  // namespace

FormulaValue evaluate_node(const FormulaNode* node, ComputeContext* ctx) {
  FormulaValue result;
  evaluate_into(node, ctx, &result);
  return result;
}

int32_t evaluate_tree(int32_t reference, double* number, std::string* text, std::size_t capacity,
                      ComputeContext* ctx) {
  if (reference == 0) return kValueError;
  const StoredFormula* stored = find_stored_formula(reference);
  if (stored != nullptr && stored->program != nullptr && !ctx->error) {
    *number = stored->program->run();
    return kValueNumeric;
  }
  const FormulaNode* tree = stored != nullptr ? stored->tree : nullptr;
  FormulaValue value;
  if (tree == nullptr) {
    set_context_message(ctx, msg583::kNoStoredFormula, {std::to_string(reference)});
  } else {
    value = evaluate_node(tree, ctx);
  }
  const std::size_t room = capacity > 0 ? capacity - 1 : 0;
  int32_t type = value.type;
  if (type == kValueNumeric) {
    *number = value.number;
  } else if (type == kValueCharacter) {
    text->assign(value.text_view().substr(0, room));
  } else if (ctx->message.starts_with(kSilentError)) {
    clear_context_error(ctx);
    *number = host_missing_value();
    type = kValueNumeric;
  } else {
    text->assign(std::string_view(ctx->message).substr(0, room));
  }
  release_value(&value);
  return type;
}

int32_t make_reference_key(const FormulaValue* operands, int count, ComputeContext* ctx,
                           FormulaValue* result) {
  char key[kReferenceKeyCapacity + 1];
  int length = 0;
  if (count == 2) {
    length = reference_key(operands[0].text_view(), operands[1].text_view(), key);
  } else {
    // A relative period names a member of the time dimension.
    const std::string& time = ctx->time_dimension;
    const std::string_view dimension(
        time.data(), static_cast<std::size_t>(vzstrip(time.data(), static_cast<int>(time.size()))));
    length = reference_key(dimension, count > 0 ? operands[0].text_view() : std::string_view(), key);
  }
  make_text_value(result, std::string_view(key, static_cast<std::size_t>(length)), ctx);
  return 0;
}

int32_t resolve_label_reference(const FormulaNode*, const FormulaValue* operands, int count,
                                ComputeContext* ctx, FormulaValue* result) {
  int32_t offset = 0;
  if (count == 3) {
    const double n = operands[2].type == kValueNumeric ? operands[2].number : 0;
    if (is_missing(n) || std::fabs(n) >= 2147483648.0) return 1;
    offset = static_cast<int32_t>(operands[1].number == static_cast<double>(kOpLabelOffsetPlus) ? n : -n);
  }
  // The member as a counted text: its length byte, then the characters.
  const std::string_view counted = count > 0 ? operands[0].text_view() : std::string_view();
  std::string_view member;
  if (!counted.empty())
    member =
        counted.substr(1, std::min<std::size_t>(static_cast<unsigned char>(counted[0]), counted.size() - 1));
  if (offset == 0) {
    make_text_value(result, member, ctx);
    return 0;
  }
  std::string shifted;
  if (shift_member(ctx->time_dimension, counted, offset, ctx, &shifted) != 0) {
    // Past the first or last period of the label's level: missing, as a relative period is.
    set_context_error(ctx);
    ctx->message = std::string(kSilentError);
    return 0;
  }
  std::string_view out;
  if (!shifted.empty())
    out = std::string_view(shifted).substr(
        1, std::min<std::size_t>(static_cast<unsigned char>(shifted[0]), shifted.size() - 1));
  make_text_value(result, out.substr(0, 48), ctx);
  return 0;
}

}  // namespace voq::compute

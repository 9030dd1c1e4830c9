/*
 * Compiles a formula tree into instructions over double registers and runs them. build() checks
 * the whole tree, counts registers, emits operands before the operators that use them and last
 * binds each instruction to its handler; emit() and dispatch() rely on those checks. Instructions
 * hold raw addresses of numbers inside the tree's nodes or of registers, so the tree must outlive
 * the program and the register array must not be reallocated.
 */
#include "formula_program.h"

#include <bit>
#include <cmath>

#include "formula_opcodes.h"
#include "voqhost/lists.h"

namespace voq::compute {
namespace {

constexpr double kLargestRepeatedExponent = 64;

// All exponent bits set means an infinity or a NaN. Both count as missing, whatever their other
// bits.
inline bool special(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}
inline double checked(double r) {
  return special(r) ? host_missing_value() : r;
}
inline bool truth(double v) {
  return !special(v) && v != 0.0;
}
// -1, 0, 1 with the missing value below every number and equal only to itself.
inline int order(double a, double b) {
  const bool ma = special(a), mb = special(b);
  if (ma || mb) return ma && mb ? 0 : ma ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

double formula_power(double a, double b) {
  if (special(a) || special(b)) return host_missing_value();
  // The range test comes before the cast, which keeps the conversion to int defined. An exponent
  // of 0 gives 1 for every number, while 0.5, -1 and 65 go to pow.
  if (b >= 0 && b <= kLargestRepeatedExponent && b == std::floor(b)) {
    double r = 1;
    for (int i = 0; i < static_cast<int>(b); ++i) r *= a;
    return checked(r);
  }
  return checked(std::pow(a, b));
}

namespace {

// True when every node of the tree can be computed by a program.
bool computable(const FormulaNode* node, int depth) {
  // The depth test bounds this recursion, and with it those of count_registers() and emit(), which
  // walk only accepted trees.
  if (node == nullptr || depth > kMaxFormulaDepth) return false;
  int n = 0;
  for (const FormulaNode* c = node->children; c != nullptr; c = c->next, ++n)
    if (!computable(c, depth + 1)) return false;
  switch (node->opcode) {
    case kOpNumber:
      return n == 0;
    case kOpMinus:
      return n == 1 || n == 2;
    case kOpPlus:
    case kOpTimes:
    case kOpDivide:
    case kOpPower:
    case kOpEq:
    case kOpNe:
    case kOpLt:
    case kOpLe:
    case kOpGt:
    case kOpGe:
    case kOpAnd:
    case kOpOr:
      return n == 2;
    case kOpNot:
      return n == 1;
    case kOpIfNumeric:
      return n == 3;
    case kOpSum:
      return n >= 1;
    default:
      return false;
  }
}

int count_registers(const FormulaNode* node) {
  if (node->opcode == kOpNumber) return 0;
  // One register for each operator node, matching the one that emit() takes: (1 + 2) * 3 needs
  // two.
  int n = 1;
  for (const FormulaNode* c = node->children; c != nullptr; c = c->next) n += count_registers(c);
  return n;
}

}  // namespace

std::unique_ptr<FormulaProgram> FormulaProgram::build(const FormulaNode* root) {
  // computable() rejects null before root->next is read. It looks only below the root, so a root
  // with a sibling is refused here.
  if (!computable(root, 1) || root->next != nullptr) return nullptr;
  auto program = std::unique_ptr<FormulaProgram>(new FormulaProgram());
  const int registers = count_registers(root);
  program->registers_ = std::make_unique<double[]>(static_cast<std::size_t>(std::max(registers, 1)));
  program->result_ = program->emit(root);
  Instruction end{};
  end.op = Op::kEnd;
  program->code_.push_back(end);
  program->dispatch(true);
  return program;
}

// Returns the address where the node's value will stand. For (1 + 2) * 3 it appends kAdd into
// register 0, then kMul reading register 0 and the node of 3.
const double* FormulaProgram::emit(const FormulaNode* node) {
  if (node->opcode == kOpNumber) return &node->number;
  const double* args[3] = {nullptr, nullptr, nullptr};
  Instruction in{};
  int n = 0;
  if (node->opcode == kOpSum) {
    // Nested SUMs append to operands_ while their parent collects, so the parent's list waits here
    // to stay contiguous. SUM(1, SUM(2, 3)) gives the inner one first 0, count 2 and the outer one
    // first 2, count 2.
    std::vector<const double*> list;
    for (const FormulaNode* c = node->children; c != nullptr; c = c->next) list.push_back(emit(c));
    in.first = static_cast<uint32_t>(operands_.size());
    in.count = static_cast<uint32_t>(list.size());
    operands_.insert(operands_.end(), list.begin(), list.end());
  } else {
    for (const FormulaNode* c = node->children; c != nullptr; c = c->next) args[n++] = emit(c);
  }
  switch (node->opcode) {
    case kOpPlus:
      in.op = Op::kAdd;
      break;
    case kOpMinus:
      in.op = n == 1 ? Op::kNeg : Op::kSub;
      break;
    case kOpTimes:
      in.op = Op::kMul;
      break;
    case kOpDivide:
      in.op = Op::kDiv;
      break;
    case kOpPower:
      in.op = Op::kPow;
      break;
    case kOpEq:
      in.op = Op::kEq;
      break;
    case kOpNe:
      in.op = Op::kNe;
      break;
    case kOpLt:
      in.op = Op::kLt;
      break;
    case kOpLe:
      in.op = Op::kLe;
      break;
    case kOpGt:
      in.op = Op::kGt;
      break;
    case kOpGe:
      in.op = Op::kGe;
      break;
    case kOpAnd:
      in.op = Op::kAnd;
      break;
    case kOpOr:
      in.op = Op::kOr;
      break;
    case kOpNot:
      in.op = Op::kNot;
      break;
    case kOpIfNumeric:
      in.op = Op::kIf;
      break;
    default:
      in.op = Op::kSum;
      break;
  }
  in.a = args[0];
  in.b = args[1];
  in.c = args[2];
  in.out = &registers_[register_count_++];
  code_.push_back(in);
  return in.out;
}

// Direct threading: each instruction jumps straight to the next one's handler, so the processor
// predicts every jump of a formula from its own place in the code.
double FormulaProgram::dispatch(bool bind) const {
  // Indexed by Op, so the order must match the enum exactly. Label addresses exist only inside
  // this function, which is why binding happens here too.
  static const void* const kHandlers[] = {&&add, &&sub, &&mul, &&div,  &&pow, &&neg,  &&eq,   &&ne,  &&lt,
                                          &&le,  &&gt,  &&ge,  &&land, &&lor, &&lnot, &&cond, &&sum, &&end};
  if (bind) {
    for (Instruction& in : code_) in.handler = kHandlers[static_cast<int>(in.op)];
    return 0;
  }
  const Instruction* ip = code_.data();
#define VOQ_NEXT(value) \
  do {                  \
    *ip->out = (value); \
    ++ip;               \
    goto * ip->handler; \
  } while (false)
  goto * ip->handler;
add:
  VOQ_NEXT(checked(*ip->a + *ip->b));
sub:
  VOQ_NEXT(checked(*ip->a - *ip->b));
mul:
  VOQ_NEXT(checked(*ip->a * *ip->b));
div : {
  // Zero and missing divisors are caught first: a number divided by an infinity would otherwise
  // give 0. A missing dividend stays special and is caught by checked().
  const double b = *ip->b;
  VOQ_NEXT(b == 0.0 || special(b) ? host_missing_value() : checked(*ip->a / b));
}
pow:
  VOQ_NEXT(formula_power(*ip->a, *ip->b));
neg : {
  const double a = *ip->a;
  VOQ_NEXT(special(a) ? a : -a);
}
eq:
  VOQ_NEXT(order(*ip->a, *ip->b) == 0);
ne:
  VOQ_NEXT(order(*ip->a, *ip->b) != 0);
lt:
  VOQ_NEXT(order(*ip->a, *ip->b) < 0);
le:
  VOQ_NEXT(order(*ip->a, *ip->b) <= 0);
gt:
  VOQ_NEXT(order(*ip->a, *ip->b) > 0);
ge:
  VOQ_NEXT(order(*ip->a, *ip->b) >= 0);
land:
  VOQ_NEXT(truth(*ip->a) && truth(*ip->b));
lor:
  VOQ_NEXT(truth(*ip->a) || truth(*ip->b));
lnot:
  VOQ_NEXT(!truth(*ip->a));
cond : {
  // A NaN fails both comparisons and so picks the third operand, as 0 does; -2 picks the second.
  const double a = *ip->a;
  VOQ_NEXT((a < 0.0 || a > 0.0) ? *ip->b : *ip->c);
}
sum : {
  double total = 0;
  // Missing operands are skipped: 4, missing, 6 gives 10. The flag tells a total of 0 from a SUM
  // with nothing to add, which is missing.
  bool any = false;
  for (uint32_t i = 0; i < ip->count; ++i) {
    const double v = *operands_[ip->first + i];
    if (!special(v)) {
      total += v;
      any = true;
    }
  }
  VOQ_NEXT(any ? checked(total) : host_missing_value());
}
end:
#undef VOQ_NEXT
  // A lone number has no register: result_ then points at the node's number and kEnd is the only
  // instruction.
  return *result_;
}

}  // namespace voq::compute

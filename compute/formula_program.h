// Straight-line programs for numeric formulas.
//
// A formula made only of numbers, arithmetic, comparisons, logic, numeric IF and SUM over such
// operands can neither fail nor call out, so its value needs none of the tree walk's bookkeeping
// (operand arrays, value types, texts): build() turns the tree into a list of instructions over double
// registers, run in one pass with each instruction jumping straight to the next one's handler. The
// program reads its constants straight from the tree's nodes, so it always computes what the tree
// holds. Every rule of the evaluator holds unchanged (missing in, missing out; the host missing value
// as the only missing result; negation keeping the bits of a missing operand; IF's condition test);
// evaluating both branches of an IF is the same as evaluating one, as neither can fail or act.
//
// Formulas with anything else (texts, references, functions, macros) have no program and are walked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formula_tree.h"

namespace voq::compute {

// a ** b: repeated multiplication for whole exponents from 0 to 64 (as always), pow otherwise; the host
// missing value when an operand is missing or the result is not finite or not defined.
double formula_power(double a, double b);

class FormulaProgram {
 public:
  // The program of a tree, or null when the tree holds anything a program cannot compute.
  static std::unique_ptr<FormulaProgram> build(const FormulaNode* root);

  // The formula's value. Not re-entrant: the registers belong to the program.
  double run() const { return dispatch(false); }

  // Instructions, the final kEnd included.
  std::size_t size() const { return code_.size(); }

 private:
  enum class Op : uint8_t {
    kAdd,
    kSub,
    kMul,
    kDiv,
    kPow,
    kNeg,
    kEq,
    kNe,
    kLt,
    kLe,
    kGt,
    kGe,
    kAnd,
    kOr,
    kNot,
    kIf,
    kSum,
    kEnd
  };
  struct Instruction {
    const void* handler;  // where run() continues for this instruction
    const double* a;
    const double* b;
    double* out;
    const double* c;
    uint32_t first;  // kSum: its operands are operands_[first, first + count)
    uint32_t count;
    Op op;
  };

  const double* emit(const FormulaNode* node);
  // Runs the program; with bind, only sets every instruction's handler.
  double dispatch(bool bind) const;

  mutable std::vector<Instruction> code_;  // ends with kEnd
  std::unique_ptr<double[]> registers_;
  std::size_t register_count_ = 0;
  std::vector<const double*> operands_;
  const double* result_ = nullptr;
};

}  // namespace voq::compute

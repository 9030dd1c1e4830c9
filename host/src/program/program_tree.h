// The compiled form of a program: sections of statements over expression trees. Built by
// program_compile.cpp, walked by program_run.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "voqhost/program.h"

namespace voq::program {

enum class Op {
  kNumber,    // literal number
  kText,      // literal text
  kVariable,  // name
  kCall,      // name(arguments)
  kNegate,
  kNot,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kConcat,
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kAnd,
  kOr,
};

struct Expression {
  Op op = Op::kNumber;
  SourcePosition at;
  double number = 0;
  std::string text;  // literal text, or the upper-case name of a variable or function
  std::vector<std::unique_ptr<Expression>> operands;
  int height = 1;  // levels of the tree below and including this node (at most kProgramHeightLimit)
};

enum class StatementKind { kAssign, kIf, kBlock, kStop, kReturn, kCall, kSend, kEmpty };

struct Statement {
  StatementKind kind = StatementKind::kEmpty;
  SourcePosition at;
  std::string name;                                      // kAssign: the variable; kCall: the function
  std::vector<std::unique_ptr<Expression>> expressions;  // kAssign: value; kIf: condition; calls: arguments
  std::vector<std::unique_ptr<Statement>> body;          // kIf: then [, else]; kBlock: statements
};

struct Section {
  std::string label;
  SourcePosition at;
  std::vector<std::unique_ptr<Statement>> statements;
};

struct Program {
  std::vector<Section> sections;
};

}  // namespace voq::program

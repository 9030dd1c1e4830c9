// The evaluator without a model: the value table (formula_values.txt), and the rules a table cannot
// show: evaluation order, the stop at the first failure, exact missing bits, text limits, the library
// call convention, bounded recursion and the silent failure marker.
#include "formula_evaluator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "formula_cases.h"
#include "formula_compiler.h"
#include "formula_program.h"
#include "formula_repository.h"
#include "host_functions.h"
#include "voqhost/function_library.h"
#include "voqhost/lists.h"
#include "voqhost/macros.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"
#include "voqhost/symbols.h"

namespace voq::compute {
namespace {

int calls = 0;  // how often RANUNI ran

double number_of(const LibraryArgument& a) {
  return a.kind == kLibraryNumber ? *a.number : host_missing_value();
}
std::string text_of(const LibraryArgument& a) {
  return a.kind == kLibraryCharacter ? std::string(a.text->chars, static_cast<std::size_t>(a.text->length))
                                     : "";
}
int set_text(const LibraryResult& r, const std::string& s) {
  if (r.text == nullptr) return 2;
  const auto n =
      static_cast<int16_t>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(r.text->capacity)));
  std::copy_n(s.data(), n, r.text->chars);
  r.text->length = n;
  return 0;
}

// The fixture's library (registered under built-in names, so formulas can call them).
int lib_abs(const LibraryArgumentList& l, const LibraryResult& r) {
  if (l.count != 1 || r.number == nullptr) return 2;
  const double v = number_of(l.arguments[0]);
  if (host_is_special(v)) return 1;
  *r.number = std::fabs(v);
  return 0;
}
int lib_sqrt(const LibraryArgumentList& l, const LibraryResult& r) {
  const double v = number_of(l.arguments[0]);
  if (v < 0 || r.number == nullptr) return 2;
  *r.number = std::sqrt(v);
  return 0;
}
int lib_max(const LibraryArgumentList& l, const LibraryResult& r) {
  bool any = false;
  double m = 0;
  for (int i = 0; i < l.count; ++i) {
    const double v = number_of(l.arguments[i]);
    if (host_is_special(v)) continue;
    m = any ? std::max(m, v) : v;
    any = true;
  }
  if (!any) return 1;
  *r.number = m;
  return 0;
}
int lib_upcase(const LibraryArgumentList& l, const LibraryResult& r) {
  std::string s = text_of(l.arguments[0]);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return set_text(r, s);
}
int lib_repeat(const LibraryArgumentList& l, const LibraryResult& r) {
  std::string s;
  for (int i = 0; i < number_of(l.arguments[1]); ++i) s += text_of(l.arguments[0]);
  return set_text(r, s);
}
int lib_count(const LibraryArgumentList& l, const LibraryResult& r) {
  ++calls;
  *r.number = number_of(l.arguments[0]);
  return 0;
}
// RESOLVE: the symbols of the test, %ID(x) the argument's text x, or the text unchanged.
int lib_resolve(const LibraryArgumentList& l, const LibraryResult& r) {
  static const std::map<std::string, std::string> symbols = {{"%TWO", "1+1"},      {"%NAMEC", "\"'text'\""},
                                                             {"%F(1,\"a\")", "5"}, {"%SELF", "%SELF + 1"},
                                                             {"%BAD", "1 +"},      {"&YEAR_LVL", "3"}};
  const std::string in = text_of(l.arguments[0]);
  if (in.starts_with("%ID(") && in.ends_with(")")) return set_text(r, in.substr(4, in.size() - 5));
  auto it = symbols.find(in);
  return set_text(r, it != symbols.end() ? it->second : in);
}

class EvaluatorTest : public testing::Test {
 protected:
  void SetUp() override {
    host_function_register("ABS", &lib_abs);
    host_function_register("SQRT", &lib_sqrt);
    host_function_register("MAX", &lib_max);
    host_function_register("UPCASE", &lib_upcase);
    host_function_register("REPEAT", &lib_repeat);
    host_function_register("RANUNI", &lib_count);
    host_function_register("RESOLVE", &lib_resolve);
    // A task of its own, so the repository of these tests is theirs.
    task_ = host_task_create();
    host_task_switch(task_);
    calls = 0;
  }
  void TearDown() override { host_task_switch(host_main_task()); }

  // Compiles (without storing) and evaluates; the caller releases the value.
  FormulaValue evaluate(const std::string& text, ComputeContext& ctx) {
    EXPECT_EQ(compile_formula(text.data(), static_cast<int32_t>(text.size()), 0, &ctx), 1)
        << text << ": " << ctx.message;
    return evaluate_node(ctx.root, &ctx);
  }

  std::string render(const std::string& text) {
    ComputeContext ctx;
    return render_value(evaluate(text, ctx), ctx);
  }

  // The same through the repository: stored, then evaluated by evaluate_tree (numeric formulas run as
  // programs there).
  std::string render_stored(const std::string& text) {
    ComputeContext ctx;
    const int32_t ref = compile_formula(text.data(), static_cast<int32_t>(text.size()), 1, &ctx);
    if (ref == 0) return "not stored: " + ctx.message;
    FormulaValue v;
    std::string out;
    v.type = evaluate_tree(ref, &v.number, &out, 1024, &ctx);
    if (v.type == kValueCharacter) make_text_value(&v, out, &ctx);
    free_stored_formula(ref);
    return render_value(v, ctx);
  }

  std::string render_value(FormulaValue v, const ComputeContext& ctx) {
    std::string out;
    if (v.type == kValueNumeric) {
      const auto bits = std::bit_cast<uint64_t>(v.number);
      char buffer[64];
      if (bits == kHostMissingBits) {
        out = ".";
      } else if (host_is_special(v.number)) {
        std::snprintf(buffer, sizeof buffer, "nan:%016llx", static_cast<unsigned long long>(bits));
        out = buffer;
      } else {
        std::snprintf(buffer, sizeof buffer, "%.17g", v.number);
        out = buffer;
      }
    } else if (v.type == kValueCharacter) {
      out = "'" + std::string(v.text_view()) + "'";
    } else {
      out = "error ?" + ctx.message;
      for (MessageId id : {msg583::kEngineOutOfMemory, msg583::kBadCellReference, msg583::kFdbNotMade,
                           msg583::kMacroNotResolved, msg583::kLabelWithoutMember, msg583::kFunctionFailed})
        if (ctx.message == ypmstr(id)) out = "error " + std::to_string(id.number);
    }
    release_value(&v);
    return out;
  }

  MessageRecorder log_;
  TaskAnchor* task_ = nullptr;
};

TEST_F(EvaluatorTest, ValueTable) {
  const std::size_t blocks = host_pool_block_count(kGeneralPool);
  int cases = 0;
  for (const FormulaCase& c : read_formula_cases(case_table_path("formula_values.txt"))) {
    ASSERT_TRUE(c.directive.empty()) << c.line;
    EXPECT_EQ(render(c.input), c.expected) << "line " << c.line << ": " << c.input;
    EXPECT_EQ(render_stored(c.input), c.expected) << "stored, line " << c.line << ": " << c.input;
    ++cases;
  }
  EXPECT_GT(cases, 100);
  // Values, operand arrays and the formulas of macro references are all freed.
  EXPECT_EQ(host_pool_block_count(kGeneralPool), blocks);
}

TEST_F(EvaluatorTest, OperandsRunLeftToRightAndTheFirstFailureStops) {
  ComputeContext ctx;
  FormulaValue v = evaluate("SQRT(-1) + RANUNI(1)", ctx);
  EXPECT_EQ(v.type, kValueError);
  EXPECT_EQ(calls, 0);
  // AND and OR evaluate both operands even when the first decides.
  ComputeContext ctx2;
  v = evaluate("(0 & RANUNI(1)) + (1 | RANUNI(2))", ctx2);
  EXPECT_EQ(v.number, 1);
  EXPECT_EQ(calls, 2);
  // The branch not taken is not run.
  ComputeContext ctx3;
  v = evaluate("IF(RANUNI(0), RANUNI(5), RANUNI(7))", ctx3);
  EXPECT_EQ(v.number, 7);
  EXPECT_EQ(calls, 4);
  // A context whose error is set evaluates nothing until the error is cleared.
  ComputeContext ctx4;
  ASSERT_EQ(compile_formula("RANUNI(3)", 9, 0, &ctx4), 1);
  set_context_message(&ctx4, msg583::kFdbNotMade);
  EXPECT_EQ(evaluate_node(ctx4.root, &ctx4).type, kValueError);
  EXPECT_EQ(calls, 4);
  clear_context_error(&ctx4);
  EXPECT_EQ(evaluate_node(ctx4.root, &ctx4).number, 3);
}

TEST_F(EvaluatorTest, MissingBitsAndNegation) {
  ComputeContext ctx;
  // Negating a missing value keeps its bits; every other missing result is the host missing value.
  const double other_nan = std::bit_cast<double>(0x7FF8000000000001ULL);
  ASSERT_EQ(compile_formula("-1", 2, 0, &ctx), 1);
  ctx.root->children->number = other_nan;
  EXPECT_EQ(std::bit_cast<uint64_t>(evaluate_node(ctx.root, &ctx).number), 0x7FF8000000000001ULL);
  ComputeContext ctx2;
  ASSERT_EQ(compile_formula("1 + 1", 5, 0, &ctx2), 1);
  ctx2.root->children->number = other_nan;
  EXPECT_EQ(std::bit_cast<uint64_t>(evaluate_node(ctx2.root, &ctx2).number), kHostMissingBits);
}

TEST_F(EvaluatorTest, TextLimits) {
  // A concatenation keeps at most 1023 characters; a library text at most 200.
  ComputeContext ctx;
  FormulaValue v = evaluate("REPEAT('ab', 150)", ctx);
  std::string ab;
  for (int i = 0; i < 100; ++i) ab += "ab";
  EXPECT_EQ(v.text_view(), ab);
  EXPECT_EQ(v.text_view().size(), 200u);
  release_value(&v);
  ComputeContext ctx2;
  v = evaluate(
      "REPEAT('x', 200) || REPEAT('y', 200) || REPEAT('z', 200) || REPEAT('x', 200) || "
      "REPEAT('y', 200) || REPEAT('z', 200)",
      ctx2);
  ASSERT_EQ(v.type, kValueCharacter);
  EXPECT_EQ(v.text_view().size(), kConcatCapacity);
  EXPECT_EQ(v.text_view().substr(1000), std::string(23, 'z'));
  release_value(&v);
}

TEST_F(EvaluatorTest, OutOfMemoryStopsWith583_37) {
  ComputeContext ctx;
  const std::string text = "UPCASE('abc') || 'def'";
  ASSERT_EQ(compile_formula(text.data(), static_cast<int32_t>(text.size()), 0, &ctx), 1);
  const std::size_t blocks = host_pool_block_count(kGeneralPool);
  bool failed = false;
  for (long nth = 1; nth < 6; ++nth) {
    clear_context_error(&ctx);
    host_fail_allocation_after(nth);
    FormulaValue v = evaluate_node(ctx.root, &ctx);
    host_fail_allocation_after(0);
    if (v.type == kValueError) {
      failed = true;
      EXPECT_EQ(ctx.message, ypmstr(msg583::kEngineOutOfMemory));
    }
    release_value(&v);
    EXPECT_EQ(host_pool_block_count(kGeneralPool), blocks);
  }
  EXPECT_TRUE(failed);
}

TEST_F(EvaluatorTest, LibraryCalls) {
  ComputeContext ctx;
  FormulaValue result;
  FormulaValue args[2] = {numeric_value(1), FormulaValue()};
  // No such function, or an operand that is neither number nor text.
  EXPECT_EQ(call_host_function("NOSUCHFN", kValueNumeric, args, 1, &ctx, &result), 1);
  EXPECT_EQ(call_host_function("ABS", kValueNumeric, args, 2, &ctx, &result), 1);
  EXPECT_EQ(call_host_function("ABS", 3, args, 1, &ctx, &result), 1);
  EXPECT_EQ(ctx.error, 0);
  // Many operands pass through the pool.
  std::vector<FormulaValue> many(20, numeric_value(2));
  many[7] = numeric_value(9);
  ASSERT_EQ(call_host_function("MAX", kValueNumeric, many.data(), 20, &ctx, &result), 0);
  EXPECT_EQ(result.number, 9);
  // The year level: YEAR_LVL through RESOLVE, 1 when the symbol is not resolved.
  resolve_year_level(&ctx);
  EXPECT_EQ(ctx.year_level, 3);
  host_function_register("RESOLVE", [](const LibraryArgumentList& l, const LibraryResult& r) {
    return set_text(r, text_of(l.arguments[0]));
  });
  resolve_year_level(&ctx);
  EXPECT_EQ(ctx.year_level, 1);
}

// The year level is kept between cells, so every change RESOLVE's answer follows is seen at once: a
// symbol set, changed or unset, a macro in it redefined, and another RESOLVE registered.
TEST_F(EvaluatorTest, TheYearLevelFollowsSymbolsMacrosAndResolve) {
  host_function_register("RESOLVE", [](const LibraryArgumentList& l, const LibraryResult& r) {
    const std::optional<std::string> text = host_resolve_text(text_of(l.arguments[0]));
    return text ? set_text(r, *text) : 4;
  });
  const auto level = [] {
    ComputeContext ctx;
    resolve_year_level(&ctx);
    return ctx.year_level;
  };
  host_unset_symbol("YEAR_LVL");
  EXPECT_EQ(level(), 1);
  const std::vector<std::pair<std::function<void()>, int32_t>> steps = {
      {[] { host_set_symbol("YEAR_LVL", "4"); }, 4},
      {[] { host_set_symbol("year_lvl", "2"); }, 2},
      {[] { host_define_macro("LVL", {}, "5"); }, 2},
      {[] { host_set_symbol("YEAR_LVL", "%LVL"); }, 5},
      {[] { host_define_macro("LVL", {}, "6"); }, 6},
      {[] { host_delete_macro("LVL"); }, 1},
      {[] { host_set_symbol("YEAR_LVL", "3"); }, 3},
      {[] {
         host_function_register(
             "RESOLVE", [](const LibraryArgumentList&, const LibraryResult& r) { return set_text(r, "7"); });
       },
       7},
      {[] { host_unset_symbol("YEAR_LVL"); }, 7},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    EXPECT_EQ(level(), steps[i].second) << "step " << i;
    EXPECT_EQ(level(), steps[i].second) << "step " << i << ", kept";
  }
  host_unset_symbol("YEAR_LVL");
}

TEST_F(EvaluatorTest, StoredFormulasAndTheSilentMarker) {
  ComputeContext ctx;
  const int32_t ref = compile_formula("1 + 2", 5, 1, &ctx);
  ASSERT_GT(ref, 0);
  double number = 0;
  std::string text;
  EXPECT_EQ(evaluate_tree(ref, &number, &text, 100, &ctx), kValueNumeric);
  EXPECT_EQ(number, 3);
  // A character formula's text is cut to the capacity.
  const int32_t chars = compile_formula("'abcdef'", 8, 1, &ctx);
  EXPECT_EQ(evaluate_tree(chars, &number, &text, 4, &ctx), kValueCharacter);
  EXPECT_EQ(text, "abc");
  // A function that asked for a missing result without an error.
  set_context_error(&ctx);
  ctx.message = std::string(kSilentError) + " no such member";
  number = 0;
  EXPECT_EQ(evaluate_tree(ref, &number, &text, 100, &ctx), kValueNumeric);
  EXPECT_EQ(std::bit_cast<uint64_t>(number), kHostMissingBits);
  EXPECT_EQ(ctx.error, 0);
  // Reference 0 touches nothing; an unknown or freed reference fails with 583/172.
  text = "kept";
  EXPECT_EQ(evaluate_tree(0, &number, &text, 100, &ctx), kValueError);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(free_stored_formula(ref), 0);
  EXPECT_EQ(free_stored_formula(ref), -1);
  EXPECT_EQ(evaluate_tree(ref, &number, &text, 100, &ctx), kValueError);
  EXPECT_EQ(text, ypmstr(msg583::kNoStoredFormula, ref));
  // References are never handed out twice.
  ComputeContext ctx2;
  EXPECT_GT(compile_formula("1", 1, 1, &ctx2), chars);
}

// Which formulas run as programs: numbers, arithmetic, comparisons, logic, numeric IF and SUM only.
TEST_F(EvaluatorTest, NumericFormulasRunAsPrograms) {
  for (const char* text :
       {"1", "-.", "1 + 2 * 3 / 4 - 5 ** 2", "IF(1 < 2 & ^0 | 3 >= 4, 5, -6)", "SUM(1, ., 2)"}) {
    ComputeContext ctx;
    ASSERT_EQ(compile_formula(text, static_cast<int32_t>(std::strlen(text)), 0, &ctx), 1) << text;
    EXPECT_NE(FormulaProgram::build(ctx.root), nullptr) << text;
  }
  for (const char* text :
       {"'a' = 'b'", "ABS(1)", "%TWO", "[A='x'] + 1", "IF(1, 'a', 'b')", "TABLEN('a', 'b', 'c')"}) {
    ComputeContext ctx;
    ASSERT_EQ(compile_formula(text, static_cast<int32_t>(std::strlen(text)), 0, &ctx), 1) << text;
    EXPECT_EQ(FormulaProgram::build(ctx.root), nullptr) << text;
  }
  // A program computes what its tree holds.
  ComputeContext ctx;
  const int32_t ref = compile_formula("2 * 3", 5, 1, &ctx);
  double number = 0;
  std::string text;
  ASSERT_EQ(evaluate_tree(ref, &number, &text, 10, &ctx), kValueNumeric);
  EXPECT_EQ(number, 6);
  const_cast<FormulaNode*>(stored_formula_tree(ref))->children->number = 5;
  ASSERT_EQ(evaluate_tree(ref, &number, &text, 10, &ctx), kValueNumeric);
  EXPECT_EQ(number, 15);
}

}  // namespace
}  // namespace voq::compute

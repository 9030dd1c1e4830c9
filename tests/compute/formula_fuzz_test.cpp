// Random and mutated formulas: a compile never crashes, never leaks, and either fails with a message
// and nothing kept, or yields a tree that keeps the invariants of formula_tree.h.
//
// The run is bounded in time (VOQ_FUZZ_SECONDS, 2 by default) and in cases; its seed is fixed unless
// VOQ_FUZZ_SEED is set, and a failure prints the formula (VOQ_FUZZ_TRACE prints every case).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "compute_context.h"
#include "formula_cases.h"
#include "formula_compiler.h"
#include "formula_dump.h"
#include "formula_opcodes.h"
#include "voqhost/memory.h"

namespace voq::compute {
namespace {

// Minus and not are left out on purpose: check_tree accepts them with one operand or two, so the
// exact-two rule covers just the opcodes listed here.
bool is_binary(uint16_t opcode) {
  switch (opcode) {
    case kOpOr:
    case kOpAnd:
    case kOpLt:
    case kOpLe:
    case kOpGt:
    case kOpGe:
    case kOpEq:
    case kOpNe:
    case kOpConcat:
    case kOpPlus:
    case kOpTimes:
    case kOpDivide:
    case kOpPower:
      return true;
    default:
      return false;
  }
}

// Counts the siblings linked through next; a null list gives 0, which is how a leaf shows up in
// check_tree.
int count(const FormulaNode* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

// The depth of the deepest node of one parse (sub-formula trees under reference nodes excluded), and
// the invariants every node keeps. An empty result means all hold.
std::string check_tree(const FormulaNode* list, int depth, int* deepest) {
  // Siblings are walked in this loop and just children recurse, so a long operand list does not
  // deepen the call stack. The first broken rule ends the walk.
  for (const FormulaNode* n = list; n != nullptr; n = n->next) {
    if (depth > *deepest) *deepest = depth;
    const int children = count(n->children);
    if (is_binary(n->opcode) && children != 2) return "binary operator without two operands";
    if ((n->opcode == kOpMinus || n->opcode == kOpNot) && children != 1 && children != 2)
      return "unary operator without its operand";
    if ((n->opcode == kOpLabelFormula || n->opcode == kOpRelativeFormula) && n->children == nullptr)
      return "pending reference left unparsed";
    // The length excludes the terminator, so a text of 3 characters must own at least 4 bytes.
    if (n->storage == kStorageText && (n->text == nullptr || n->text[n->text_length] != '\0'))
      return "text not terminated";
    const bool sub = n->opcode == kOpLabelFormula || n->opcode == kOpRelativeFormula;
    // Under a reference node the depth restarts at 1 with its own counter. A reference at depth 5
    // whose sub-formula is 3 deep adds 3 to its own count and nothing to the outer one; each parse
    // is held to the limit separately. For other nodes this counter stays 0.
    int sub_deepest = 0;
    std::string problem = check_tree(n->children, sub ? 1 : depth + 1, sub ? &sub_deepest : deepest);
    if (!problem.empty()) return problem;
    if (sub_deepest > kMaxFormulaDepth) return "sub-formula deeper than the limit";
  }
  return {};
}

// Whole tokens are mixed with unclosed quotes, brackets and calls, so random sequences reach both
// the accepting and the refusing paths.
const char* const kFragments[] = {
    "1",      "2.5",        ".",
    "+",      "-",          "*",
    "/",      "**",         "^",
    "~",      "=",          "^=",
    "<",      "<=",         ">",
    ">=",     "|",          "&",
    "||",     "(",          ")",
    ",",      ":",          "'a'",
    "\"b\"",  "'",          "[",
    "]",      "{",          "}",
    "@",      "#",          "%X",
    "%YC",    "ACCOUNT",    "TIME",
    "='x'",   "='$TIME-1'", "='#Jan 2001'",
    "SUM(",   "IF(",        "NOTE(",
    "YTD(",   "LEFT(",      "TABLEC(",
    "FDB(",   "[x]",        "RSUM(",
    "BWVAR(", "MAX(",       "DATE()",
    "_$_",    "_#_",        " ",
    "\n",     "\t",         "SUBSTR(",
    "EXIST(", "PUTN(",      "LOG10(",
    "ABS(",   "{@TIME}",    "#'Q1'",
};

// Joins 1 to 40 fragments with no separator, so neighbours can fuse into new tokens: "1" then
// "2.5" reads "12.5", and two "*" read "**".
std::string random_formula(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kFragments)) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  std::string s;
  for (int i = length(rng); i > 0; --i) s += kFragments[pick(rng)];
  return s;
}

// Works on its own copy, so the corpus entry stays intact. Each of the 1 to 4 rounds edits the
// result of the round before.
std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 5);
  for (int round = std::uniform_int_distribution<int>(1, 4)(rng); round > 0; --round) {
    // The position may equal the size. That is valid for an insert but not for reading or erasing
    // a byte, hence the at < s.size() tests below.
    const std::size_t at = s.empty() ? 0 : std::uniform_int_distribution<std::size_t>(0, s.size())(rng);
    switch (kind(rng)) {
      case 0:  // delete a span
        if (!s.empty() && at < s.size())
          s.erase(at, std::uniform_int_distribution<std::size_t>(
                          1, std::min<std::size_t>(8, s.size() - at))(rng));
        break;
      case 1:  // insert a fragment
        s.insert(at, kFragments[std::uniform_int_distribution<int>(0, std::size(kFragments) - 1)(rng)]);
        break;
      case 2:  // replace a byte, any byte
        if (at < s.size()) s[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
        break;
      case 3: {  // splice in part of another case
        const std::string& other =
            corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(rng)];
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, other.size())(rng);
        s.insert(at, other.substr(from));
        break;
      }
      case 4:  // repeat a span: deep nesting and long chains
        if (at < s.size()) {
          const std::string span = s.substr(at, 6);
          // The span is a copy of up to 6 bytes, so inserting before it is harmless. One round can
          // add 400 * 6 = 2400 bytes.
          for (int i = std::uniform_int_distribution<int>(1, 400)(rng); i > 0; --i) s.insert(at, span);
        }
        break;
      default:  // swap two bytes
        // The remainders keep both indexes in range, even when at equals the size: with 5 bytes
        // and at 5 they are 0 and 38 % 5 = 3.
        if (s.size() > 1) std::swap(s[at % s.size()], s[(at * 7 + 3) % s.size()]);
        break;
    }
  }
  return s;
}

TEST(FormulaFuzz, RandomAndMutatedFormulasNeverCrashOrLeak) {
  // Inputs that are expected to fail belong here too, since they serve only as raw material for
  // mutate.
  std::vector<std::string> corpus;
  for (const char* table : {"formula_trees.txt", "formula_errors.txt", "formula_tokens.txt"})
    for (const FormulaCase& c : read_formula_cases(case_table_path(table)))
      if (c.directive.empty()) corpus.push_back(c.input);
  ASSERT_FALSE(corpus.empty());
  std::vector<std::string> valid;
  for (const FormulaCase& c : read_formula_cases(case_table_path("formula_trees.txt")))
    if (c.directive.empty() && c.input.find('\n') == std::string::npos) valid.push_back(c.input);

  const char* seed_text = std::getenv("VOQ_FUZZ_SEED");
  const char* seconds_text = std::getenv("VOQ_FUZZ_SECONDS");
  const unsigned seed =
      seed_text != nullptr ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 2024u;
  const double seconds = seconds_text != nullptr ? std::strtod(seconds_text, nullptr) : 2.0;
  std::mt19937 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);

  int compiled = 0, failed = 0;
  // The clock is read between cases, so a running case is never cut short. A seed fixes the order
  // of the cases, but how many are reached depends on the machine's speed.
  for (int i = 0; i < 2000000 && std::chrono::steady_clock::now() < deadline; ++i) {
    std::string text;
    if (i % 3 == 0) {
      text = random_formula(rng);
    } else if (i % 3 == 1) {
      text = mutate(corpus[static_cast<std::size_t>(i) % corpus.size()], corpus, rng);
    } else {
      // A valid formula in other letter cases, often nested in one more operation: valid trees.
      text = valid[static_cast<std::size_t>(i) % valid.size()];
      // Flipping bit 0x20 switches the case of an ASCII letter: 'A' is 0x41 and 'a' is 0x61.
      // Letters inside quoted text change as well.
      for (char& c : text)
        if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 2) c ^= 0x20;
      if (rng() % 2) text = "IF(1, " + text + ", " + text + ")";
    }
    const std::size_t blocks = host_pool_block_count(kGeneralPool);
    if (std::getenv("VOQ_FUZZ_TRACE") != nullptr) std::fprintf(stderr, "CASE %d [%s]\n", i, text.c_str());
    {
      ComputeContext ctx;
      // 3 and 4 share no factor, so each kind of formula meets a model once in 12 cases: i = 0
      // random, 4 mutated, 8 valid.
      if (i % 4 == 0) {
        ctx.has_model = 1;
        ctx.time_dimension = "TIME";
      }
      // With storing off, success is the plain value 1 rather than a reference, and the tree
      // belongs to the context.
      const int32_t result = compile_formula(text.data(), static_cast<int32_t>(text.size()), 0, &ctx);
      if (result == 1) {
        ++compiled;
        ASSERT_NE(ctx.root, nullptr) << text;
        int deepest = 0;
        const std::string problem = check_tree(ctx.root, 1, &deepest);
        ASSERT_EQ(problem, "") << text;
        ASSERT_LE(deepest, kMaxFormulaDepth) << text;
        ASSERT_FALSE(dump_formula_tree(ctx.root).empty());
      } else {
        ++failed;
        ASSERT_EQ(result, 0) << text;
        ASSERT_TRUE(ctx.error) << text;
        ASSERT_FALSE(ctx.message.empty()) << text;
        // Checked while the context is still alive: a refused compile must drop its nodes itself,
        // not leave them to the context's destructor.
        ASSERT_EQ(ctx.nodes, nullptr) << text;
      }
    }
    // Must stay outside the inner block, because a compiled tree is released only when its context
    // goes out of scope.
    ASSERT_EQ(host_pool_block_count(kGeneralPool), blocks) << "leak: " << text;
  }
  // Guards against a run that proves nothing: with VOQ_FUZZ_SECONDS at 0, or not a number, no case
  // runs and both checks fail.
  EXPECT_GT(compiled, 0);
  EXPECT_GT(failed, 0);
  std::printf("seed %u: %d compiled, %d refused\n", seed, compiled, failed);
}

}  // namespace
}  // namespace voq::compute

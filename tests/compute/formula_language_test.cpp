// The formula language through its case tables (formula_tokens.txt, formula_trees.txt,
// formula_errors.txt), plus the limits that need long texts and the cleanup of every compile.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "compute_context.h"
#include "formula_cases.h"
#include "formula_compiler.h"
#include "formula_dump.h"
#include "formula_messages.h"
#include "formula_opcodes.h"
#include "formula_scanner.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace voq::compute {
namespace {

// The model settings a table's "@model DIM" / "@nomodel" lines switch.
struct ModelSetting {
  bool has_model = false;
  std::string time_dimension;

  bool apply(const FormulaCase& c) {
    if (c.directive.empty()) return false;
    if (c.directive == "@nomodel") {
      has_model = false;
    } else if (c.directive.starts_with("@model ")) {
      has_model = true;
      time_dimension = c.directive.substr(7);
    } else {
      ADD_FAILURE() << "line " << c.line << ": unknown directive " << c.directive;
    }
    return true;
  }
  void prepare(ComputeContext& ctx) const {
    ctx.has_model = has_model ? 1 : 0;
    ctx.time_dimension = time_dimension;
  }
};

std::string start_condition_name(StartCondition c) {
  switch (c) {
    case StartCondition::kInitial:
      return "initial";
    case StartCondition::kBracket:
      return "bracket";
    case StartCondition::kSingleName:
      return "single_name";
    case StartCondition::kLabel:
      return "label";
    case StartCondition::kFdbText:
      return "fdb_text";
  }
  return "?";
}

std::string number_text(double v) {
  FormulaNode node;
  node.opcode = kOpNumber;
  node.number = v;
  return dump_formula_tree(&node);
}

// Which catalog-583 message the context holds, by comparing its text with the catalog's.
std::string message_number(const ComputeContext& ctx, std::initializer_list<MessageId> candidates) {
  for (MessageId id : candidates)
    if (ctx.message == ypmstr(id) ||
        (id == msg583::kFormulaTextTooLong && ctx.message.find("199") != std::string::npos) ||
        (id == msg583::kMacroNameTooLong &&
         ctx.message.find("names a macro of more than") != std::string::npos))
      return std::to_string(id.number);
  return "?";
}

std::string render_token(const Token& t) {
  std::string out;
  if (t.kind == kTokCompare) return "COMPARE:" + std::string(opcode_name(t.opcode));
  if (t.kind == kTokConcat) return "CONCAT";
  if (t.kind < 0x100) {
    if (t.kind > 32 && t.kind < 127) return std::string(1, static_cast<char>(t.kind));
    return "#" + std::to_string(t.kind);
  }
  out = std::string(opcode_name(t.kind));
  if (t.kind == kOpEq) out = "EQUAL";
  switch (t.kind) {
    case kTokInteger:
    case kTokDecimal:
    case kTokMissing:
      out += ":" + number_text(t.number);
      break;
    case kTokString:
      out += "\"" + std::string(t.text) + "\"@" + std::to_string(t.position);
      break;
    case kOpName:
    case kOpLabel:
    case kOpNumericVariable:
    case kOpCharacterVariable:
    case kOpFdbText:
      out += "\"" + std::string(t.text) + "\"";
      break;
    default:
      break;
  }
  return out;
}

// The token stream of a text: tokens up to END, then "@column", "~condition" when not initial, and
// "!NNN" when the context holds a message.
std::string scan_all(const std::string& text) {
  ComputeContext ctx;
  FormulaScanner scanner;
  scanner.set_formula_input(text.data(), static_cast<int32_t>(text.size()));
  scanner.reset_formula_scanner();
  std::string out;
  Token t;
  for (int i = 0; i < 1000; ++i) {
    const int32_t kind = scanner.scan_formula_token(&t, &ctx);
    if (!out.empty()) out += ' ';
    if (kind == kTokStop) {
      out += "STOP";
      break;
    }
    out += render_token(t);
    if (kind == kTokEnd) break;
  }
  out += " @" + std::to_string(ctx.column);
  if (scanner.condition() != StartCondition::kInitial)
    out += " ~" + start_condition_name(scanner.condition());
  if (ctx.error)
    out +=
        " !" + message_number(ctx, {kFormulaFailed, msg583::kFormulaTextTooLong, msg583::kMacroNameTooLong});
  return out;
}

struct Compiled {
  int32_t result = 0;
  std::string dump;
  std::string message;
};

Compiled compile(const std::string& text, const ModelSetting& model = {}) {
  ComputeContext ctx;
  model.prepare(ctx);
  Compiled c;
  c.result = compile_formula(text.data(), static_cast<int32_t>(text.size()), 0, &ctx);
  if (c.result != 0) c.dump = dump_formula_tree(ctx.root);
  c.message = ctx.message;
  return c;
}

// "170 'token' 12" or "11 ACCOUNT": the message number and its inserts (quoted with ' or ").
std::string expected_message(const std::string& spec) {
  std::istringstream in(spec);
  int number = 0;
  in >> number;
  std::vector<std::string> inserts;
  for (;;) {
    in >> std::ws;
    const int c = in.peek();
    if (c == EOF) break;
    std::string word;
    if (c == '\'' || c == '"') {
      in.get();
      std::getline(in, word, static_cast<char>(c));
    } else {
      in >> word;
    }
    inserts.push_back(unescape_case_text(word));
  }
  return ypmstr_v(583, number, inserts);
}

TEST(FormulaScanner, TokenTable) {
  const auto cases = read_formula_cases(case_table_path("formula_tokens.txt"));
  ASSERT_GT(cases.size(), 20u);
  for (const FormulaCase& c : cases) {
    if (!c.directive.empty()) continue;
    EXPECT_EQ(scan_all(c.input), c.expected) << "formula_tokens.txt:" << c.line << ": " << c.input;
  }
}

TEST(FormulaGrammar, TreeTable) {
  const auto cases = read_formula_cases(case_table_path("formula_trees.txt"));
  ASSERT_GT(cases.size(), 150u);
  ModelSetting model;
  std::set<int> functions_seen;
  for (const FormulaCase& c : cases) {
    if (model.apply(c)) continue;
    ComputeContext ctx;
    model.prepare(ctx);
    const int32_t result = compile_formula(c.input.data(), static_cast<int32_t>(c.input.size()), 0, &ctx);
    const std::string got = result == 1 ? dump_formula_tree(ctx.root) : "error: " + ctx.message;
    EXPECT_EQ(got, c.expected) << "formula_trees.txt:" << c.line << ": " << c.input;
    if (result == 1) walk_tree_in_order(ctx.root, [&](FormulaNode* n) { functions_seen.insert(n->opcode); });
  }
  // Every built-in function has a case that compiles.
  for (const Builtin& b : builtins()) EXPECT_TRUE(functions_seen.contains(b.token)) << b.name;
}

TEST(FormulaGrammar, ErrorTable) {
  const auto cases = read_formula_cases(case_table_path("formula_errors.txt"));
  ASSERT_GT(cases.size(), 100u);
  ModelSetting model;
  for (const FormulaCase& c : cases) {
    if (model.apply(c)) continue;
    const Compiled got = compile(c.input, model);
    EXPECT_EQ(got.result, 0) << "formula_errors.txt:" << c.line << ": " << c.input << " compiled to "
                             << got.dump;
    EXPECT_EQ(got.message, expected_message(c.expected))
        << "formula_errors.txt:" << c.line << ": " << c.input;
  }
}

TEST(FormulaGrammar, BuiltinTableMatchesTheKeywords) {
  ASSERT_EQ(builtins().size(), 157u);
  int library = 0;
  for (const Builtin& b : builtins()) {
    EXPECT_EQ(keyword_token(b.name), b.token) << b.name;
    if (b.token >= kFirstFunction && b.token <= kLastFunction) ++library;
  }
  EXPECT_EQ(library, kLastFunction - kFirstFunction + 1);
  EXPECT_EQ(keyword_token("PUTC"), kOpPutc);
  EXPECT_EQ(keyword_token("SUM"), kOpSum);
  EXPECT_EQ(keyword_token("TABLEC"), kOpTablec);
  EXPECT_EQ(keyword_token("SUMX"), 0);
}

// Texts and numbers of 199 characters fit a token; 200 end the compile with 583/176 and nothing is
// written past the token.
TEST(FormulaScanner, TokenTextLimit) {
  const std::string t199(199, 'x'), t200(200, 'x');
  struct Case {
    std::string text;
    bool compiles;
  } cases[] = {
      {"LENGTH('" + t199 + "')", true},
      {"LENGTH('" + t200 + "')", false},
      {"[" + t199 + "='a']", true},
      {"[" + t200 + "='a']", false},
      {"[A='" + t199 + "']", true},
      {"[A='" + t200 + "']", false},
      {"{" + t199 + "}", true},
      {"#'" + std::string(199, 'J') + "'", true},
      {"FDB('a', 'b', [" + std::string(197, 'y') + "])", true},
      {"FDB('a', 'b', [" + std::string(198, 'y') + "])", false},
      {"1 + " + std::string(199, '9'), true},
      {"1 + " + std::string(200, '9'), false},
      {"1 + 0." + std::string(196, '0') + "1", true},
      {"1 + 0." + std::string(330, '0') + "1", false},
  };
  for (const Case& c : cases) {
    const Compiled got = compile(c.text);
    EXPECT_EQ(got.result, c.compiles ? 1 : 0) << c.text.substr(0, 20) << " " << got.message;
    if (!c.compiles) {
      EXPECT_NE(got.message.find("199"), std::string::npos) << got.message;
    }
  }
  // A label of 200 characters inside the label sub-formula is refused as well.
  EXPECT_EQ(compile("#'" + std::string(200, 'J') + "'").result, 0);
}

// Nesting and long chains stop past kMaxFormulaLevels with a syntax error that names the bound, never the
// stack.
TEST(FormulaGrammar, DepthLimit) {
  auto nested = [](int n, const std::string& open, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += "1";
    for (int i = 0; i < n; ++i) s += close;
    return s;
  };
  auto chain = [](int terms, const std::string& op) {
    std::string s = "1";
    for (int i = 1; i < terms; ++i) s += op + "1";
    return s;
  };
  // The bound the message names is the bound: 1,000 levels compile, 1,001 do not.
  ASSERT_EQ(kMaxFormulaLevels, 1000);
  EXPECT_EQ(compile(nested(1000, "(", ")")).result, 1);
  EXPECT_EQ(compile(nested(1000, "-", "")).result, 1);
  EXPECT_EQ(compile(nested(1000, "ABS(", ")")).result, 1);
  EXPECT_EQ(compile(nested(1001, "(", ")")).message, ypmstr(msg583::kFormulaTooDeep, "1", 1002, 1000));
  EXPECT_EQ(compile(nested(10000, "(", ")")).message, ypmstr(msg583::kFormulaTooDeep, "(", 1002, 1000));
  EXPECT_EQ(compile(nested(1001, "-", "")).result, 0);
  EXPECT_EQ(compile(nested(1001, "ABS(", ")")).result, 0);
  EXPECT_EQ(compile(chain(1002, "+")).message.find("deeper than 1000 levels") != std::string::npos, true);
  EXPECT_EQ(compile(nested(100000, "-", "")).result, 0);
  EXPECT_EQ(compile(nested(100000, "ABS(", ")")).result, 0);
  EXPECT_EQ(compile(nested(100000, "IF(1,", ",2)")).result, 0);
  EXPECT_EQ(compile(nested(100000, "'a'||LEFT(", ")")).result, 0);
  // A chain of 1,000 operators (1,001 terms) compiles, one more does not.
  EXPECT_EQ(compile(chain(1001, "+")).result, 1);
  EXPECT_EQ(compile(chain(1002, "+")).result, 0);
  EXPECT_EQ(compile(chain(200000, "*")).result, 0);
  EXPECT_EQ(compile(chain(200000, " | ")).result, 0);
  // Wide is fine: arguments are siblings, not depth.
  EXPECT_EQ(compile("SUM(" + chain(50000, ",") + ")").result, 1);
}

// Sub-formulas: nested references are parsed through the same pending chain, an error in one stops
// the loop, and the column of a sub-formula error counts in the formula text.
TEST(FormulaCompiler, SubFormulas) {
  ComputeContext ctx;
  const std::string text = "[T=\"$T-[T='$T-1']\"] + #'Jan'";
  ASSERT_EQ(compile_formula(text.data(), static_cast<int32_t>(text.size()), 0, &ctx), 1) << ctx.message;
  EXPECT_EQ(ctx.pending, nullptr);
  int pending_nodes = 0;
  walk_tree_in_order(ctx.root, [&](FormulaNode* n) {
    if (n->opcode == kOpRelativeFormula || n->opcode == kOpLabelFormula) {
      ++pending_nodes;
      EXPECT_NE(n->children, nullptr) << n->text;
    }
  });
  EXPECT_EQ(pending_nodes, 3);
}

// Store is not available yet: a store compile fails with 583/164 and keeps nothing.
// A task the host does not know has no repository: storing fails, and the compile keeps nothing.
TEST(FormulaCompiler, StoreFailsCleanly) {
  TaskAnchor* running = host_current_task();
  host_task_run_unknown();
  const std::size_t before = host_pool_block_count(kGeneralPool);
  {
    ComputeContext ctx;
    const std::string text = "1+2";
    EXPECT_EQ(compile_formula(text.data(), 3, 1, &ctx), 0);
    EXPECT_EQ(ctx.message, ypmstr(msg583::kFormulaNotStored));
    EXPECT_EQ(ctx.nodes, nullptr);
  }
  EXPECT_EQ(host_pool_block_count(kGeneralPool), before);
  host_task_switch(running);
}

// Out of memory at any allocation of a compile: 583/37, nothing kept.
TEST(FormulaCompiler, OutOfMemoryAtEveryAllocation) {
  const std::string text = "SUM([A='1' B='x']:[A='1' B='y'], [T='$T-1'], #'Jan') + " +
                           std::string(3000, ' ') + "(IF(1, 'a' || LEFT('" + std::string(150, 'q') +
                           "'), 'b') = 'c')";
  for (long nth = 1; nth < 20; ++nth) {
    const std::size_t before = host_pool_block_count(kGeneralPool);
    bool failed = false;
    {
      ComputeContext ctx;
      host_fail_allocation_after(nth);
      const int32_t result = compile_formula(text.data(), static_cast<int32_t>(text.size()), 0, &ctx);
      host_fail_allocation_after(0);
      if (result == 0) {
        failed = true;
        EXPECT_EQ(ctx.message, ypmstr(msg583::kEngineOutOfMemory)) << nth;
      }
    }
    EXPECT_EQ(host_pool_block_count(kGeneralPool), before) << nth;
    if (!failed) break;
  }
}

}  // namespace
}  // namespace voq::compute

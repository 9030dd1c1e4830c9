/*
 * Builds formula trees and drives their compilation. The parser hands its pieces to the node
 * constructors, which take each node from the arena in ctx->nodes, so one reset of that arena
 * frees a whole compile. A reference to a sub-formula is first made as a text node on the
 * ctx->pending list; compile_formula empties that list after the main parse, and a sub-formula may
 * add further entries while it is parsed. The context carries the error flag, the column and the
 * tree roots between the scanner, the parser and these functions.
 */
#include "formula_compiler.h"

#include <cstring>
#include <string>

#include "formula_messages.h"
#include "formula_scanner.h"
#include "voqhost/strings.h"

namespace voq::compute {
namespace {

// Both prefixes are four characters long, and compile_formula depends on that: it subtracts the
// length of kLabelPrefix for either kind of sub-formula.
constexpr std::string_view kLabelPrefix = "_#_ ";
constexpr std::string_view kRelativePrefix = "_$_ ";

FormulaNode* new_node(ComputeContext* ctx) {
  FormulaNode* node = ctx->nodes != nullptr ? ctx->nodes->new_node() : nullptr;
  if (node == nullptr) set_context_message(ctx, msg583::kEngineOutOfMemory);
  return node;
}

int compare_texts(std::string_view a, std::string_view b) {
  return vzstcom(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
}

}  // namespace

FormulaNode* make_operator_node(uint16_t opcode, double number, FormulaNode* children, int32_t result_type,
                                ComputeContext* ctx) {
  FormulaNode* node = new_node(ctx);
  if (node == nullptr) return nullptr;
  node->opcode = opcode;
  node->number = number;
  node->children = children;
  node->result_type = result_type;
  return node;
}

FormulaNode* make_call_node(uint16_t opcode, std::string_view text, FormulaNode* children,
                            int32_t result_type, ComputeContext* ctx) {
  FormulaNode* node = ctx->nodes != nullptr ? ctx->nodes->new_text_node(text) : nullptr;
  if (node == nullptr) {
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    return nullptr;
  }
  node->opcode = opcode;
  node->children = children;
  node->result_type = result_type;
  return node;
}

void report_parse_error(std::string_view message, std::string_view token_text, ComputeContext* ctx) {
  if (message.starts_with("parse") || message.starts_with("syntax")) {
    set_context_message(ctx, msg583::kFormulaSyntax, {std::string(token_text), std::to_string(ctx->column)});
  } else {
    set_context_message(ctx, kFormulaFailed);
  }
}

FormulaNode* make_reference_node(uint16_t opcode, std::string_view text, int32_t column,
                                 ComputeContext* ctx) {
  std::string_view prefix;
  if (opcode == kOpLabelFormula) {
    prefix = kLabelPrefix;
  } else if (opcode == kOpRelativeFormula) {
    prefix = kRelativePrefix;
  } else {
    return nullptr;
  }
  std::string joined;
  joined.reserve(prefix.size() + text.size());
  joined.append(prefix).append(text);
  FormulaNode* node = make_call_node(opcode, joined, nullptr, kResultCharacter, ctx);
  if (node == nullptr) return nullptr;
  // The node goes to the head of the list, so the reference met last is parsed first. Its children
  // stay null until compile_formula has parsed its text.
  node->pending_column = column;
  node->pending_next = ctx->pending;
  ctx->pending = node;
  return node;
}

FormulaNode* make_qualified_reference(std::string_view text, const char* qualifier, int32_t column,
                                      ComputeContext* ctx) {
  if (qualifier == nullptr) return make_reference_node(kOpLabelFormula, text, column, ctx);
  std::string upper_qualifier(qualifier);
  vztxxlt(upper_qualifier.data(), static_cast<int>(upper_qualifier.size()), 'U');
  std::string reference(text);
  uint16_t result_opcode = 0, reference_opcode = 0;
  if (reference.starts_with('$')) {
    // The name runs from after the "$" to the first blank, "-" or "+", or to the end of the text.
    // In "$time-1" it ends at index 5, so "time" becomes "TIME" and is compared with the
    // qualifier, and "TIME-1" is passed on for the sub-formula. Only the name is put in upper
    // case.
    std::size_t end = reference.find_first_of(" -+", 1);
    if (end == std::string::npos) end = reference.size();
    vztxxlt(reference.data() + 1, static_cast<int>(end - 1), 'U');
    if (compare_texts(std::string_view(reference).substr(1, end - 1), upper_qualifier) != 0) {
      set_context_message(ctx, msg583::kRelativeOtherDimension);
      return nullptr;
    }
    result_opcode = kOpRelativeRef;
    reference_opcode = kOpRelativeFormula;
  } else if (reference.starts_with('#')) {
    // Without a model the time dimension is not checked, so a label is accepted with whatever
    // qualifier it has.
    if (ctx->has_model && compare_texts(upper_qualifier, ctx->time_dimension) != 0) {
      set_context_message(ctx, msg583::kLabelNotOnTime);
      return nullptr;
    }
    result_opcode = kOpLabelRef;
    reference_opcode = kOpLabelFormula;
  } else {
    return nullptr;
  }
  FormulaNode* name = make_call_node(kOpName, upper_qualifier, nullptr, kResultCharacter, ctx);
  FormulaNode* pending =
      make_reference_node(reference_opcode, std::string_view(reference).substr(1), column, ctx);
  return make_operator_node(result_opcode, 0, append_sibling(name, pending), kResultNumeric, ctx);
}

// Pairs are matched by dimension name, so their order does not matter: [TIME Jan, GEO US] and [GEO
// US, TIME Mar] differ in one member and give 0. Two identical ends also give 0. Names and members
// are compared exactly here, not with vzstcom.
int same_cells_but_one(const FormulaNode* a, const FormulaNode* b) {
  if (a == nullptr || b == nullptr) return 1;
  int count_a = 0, count_b = 0;
  for (const FormulaNode* p = a->children; p != nullptr; p = p->next) ++count_a;
  for (const FormulaNode* p = b->children; p != nullptr; p = p->next) ++count_b;
  if (count_a != count_b) return 1;
  int differing = 0;
  for (const FormulaNode* p = a->children; p != nullptr; p = p->next) {
    if (p->children == nullptr || p->children->next == nullptr) return 1;
    const FormulaNode* match = nullptr;
    for (const FormulaNode* q = b->children; q != nullptr && match == nullptr; q = q->next)
      if (q->children != nullptr && q->children->text_view() == p->children->text_view()) match = q;
    if (match == nullptr || match->children->next == nullptr) return 1;
    if (match->children->next->text_view() != p->children->next->text_view()) ++differing;
  }
  return differing > 1 ? 1 : 0;
}

int dimension_repeated(const FormulaNode* pair, const FormulaNode* list) {
  if (pair == nullptr || list == nullptr || pair->children == nullptr) return 1;
  const std::string_view name = pair->children->text_view();
  for (const FormulaNode* p = list; p != nullptr; p = p->next)
    if (p->children != nullptr && compare_texts(name, p->children->text_view()) == 0) return 1;
  return 0;
}

int32_t compile_formula(const char* text, int32_t length, int32_t store, ComputeContext* ctx) {
  // These pointers lead into the arena of the previous compile, which the next assignment
  // replaces.
  ctx->pending = ctx->root = ctx->sub_root = nullptr;
  ctx->nodes = FormulaArena::create();
  if (ctx->nodes == nullptr) {
    set_context_message(ctx, msg583::kEngineOutOfMemory);
    return 0;
  }
  ctx->text_end = text + length;
  FormulaScanner scanner;
  scanner.set_formula_input(text, length);
  scanner.reset_formula_scanner();
  parse_formula(scanner, ctx, true);
  while (ctx->pending != nullptr && !ctx->error) {
    ctx->sub_root = nullptr;
    FormulaNode* node = ctx->pending;
    // The node is taken off the list before its text is parsed, because that parse may push new
    // references on the same list.
    ctx->pending = node->pending_next;
    node->pending_next = nullptr;
    scanner.set_formula_input(node->text, node->text_length);
    // The text begins with the four-character prefix, which the user's formula does not contain.
    // For a reference at column 10 the count starts at 6, so that the prefix does not shift the
    // columns reported.
    ctx->column = node->pending_column - static_cast<int32_t>(kLabelPrefix.size());
    parse_formula(scanner, ctx, false);
    if (ctx->sub_root != nullptr) node->children = ctx->sub_root;
  }
  if (!ctx->error && store != 0) {
    // On success the repository owns the nodes, so the context is left alone. On failure they are
    // still here, and the error branch below frees them.
    const int32_t reference = store_formula(ctx, {text, static_cast<std::size_t>(length)});
    if (reference != 0) return reference;
    set_context_message(ctx, msg583::kFormulaNotStored);
  }
  if (ctx->error) {
    ctx->nodes.reset();
    // With the arena gone these would dangle.
    ctx->pending = ctx->root = ctx->sub_root = nullptr;
    return 0;
  }
  return 1;
}

}  // namespace voq::compute

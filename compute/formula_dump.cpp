/*
 * Turns a formula tree into text by mutual recursion: dump_list walks a sibling chain and hands
 * each node to dump_node, which writes the label and suffixes, then passes the children back to
 * dump_list. All of them append to one string owned by dump_formula_tree, and the nodes are only
 * read.
 */
#include "formula_dump.h"

#include <bit>
#include <charconv>

#include "formula_opcodes.h"

namespace voq::compute {
namespace {

// Decides when a type suffix appears, so changing a case here changes the dumped text of otherwise
// identical trees.
int32_t usual_result_type(uint16_t opcode) {
  switch (opcode) {
    case kOpText:
    case kOpName:
    case kOpMemberText:
    case kOpLabel:
    case kOpRelativeName:
    case kOpFdbText:
    case kOpLabelFormula:
    case kOpRelativeFormula:
    case kOpNumericVariable:
    case kOpCharacterVariable:
    case kOpIfChar:
    case kOpTablec:
      return kResultCharacter;
    default:
      if (const Builtin* b = builtin_by_token(opcode); b != nullptr && b->character) return kResultCharacter;
      return kResultNumeric;
  }
}

void append_number(std::string& out, double value) {
  // An exponent with all bits set covers every NaN and both infinities, so these all print as ".".
  if ((std::bit_cast<uint64_t>(value) & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL) {
    out += '.';
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, ec == std::errc() ? end : buffer);
}

void dump_node(std::string& out, const FormulaNode* node);

void dump_list(std::string& out, const FormulaNode* list) {
  for (const FormulaNode* n = list; n != nullptr; n = n->next) {
    if (n != list) out += ' ';
    dump_node(out, n);
  }
}

void dump_node(std::string& out, const FormulaNode* node) {
  if (node->opcode == kOpNumber) {
    append_number(out, node->number);
  } else if (node->opcode == kOpText) {
    out += '\'';
    out += node->text_view();
    out += '\'';
  } else {
    std::string_view name = opcode_name(node->opcode);
    if (name.empty()) {
      out += "OP";
      out += std::to_string(node->opcode);
    } else {
      out += name;
    }
    if (node->storage == kStorageText && node->text_view() != name) {
      out += '"';
      out += node->text_view();
      out += '"';
    }
    // NaN compares unequal to 0, so a missing number here still prints, as "=.".
    if (node->number != 0) {
      out += '=';
      append_number(out, node->number);
    }
  }
  if (node->result_type != usual_result_type(node->opcode))
    out += node->result_type == kResultCharacter ? ":c" : ":n";
  // The listed opcodes print their column even when it is 0, giving "@0"; other nodes print only a
  // non-zero one.
  if (node->opcode == kOpMemberPair || node->opcode == kOpLabelFormula ||
      node->opcode == kOpRelativeFormula || node->pending_column != 0) {
    out += '@';
    out += std::to_string(node->pending_column);
  }
  if (node->children != nullptr) {
    out += '(';
    dump_list(out, node->children);
    out += ')';
  }
}

}  // namespace

// A null list gives an empty string; siblings of the first node are dumped too.
std::string dump_formula_tree(const FormulaNode* list) {
  std::string out;
  dump_list(out, list);
  return out;
}

}  // namespace voq::compute

// Formula trees: the compiled form of one formula.
//
// A formula compiles into a tree of FormulaNode records. The evaluator walks it, the repository keeps
// it, and the dependency collector reads its reference nodes.
//
// The node record (all fields natural 64-bit C++ types):
//   opcode          what the node is: the token number of its operator or keyword (formula_opcodes.h),
//                   or one of the node kinds only the grammar makes (kOpNumber, kOpReference, ...).
//   storage         kStoragePlain: `text` is null; kStorageText: `text` is the node's own text.
//   result_type     kResultNumeric (2) or kResultCharacter (4); handed to host library functions.
//   text            NUL-terminated, `text_length` characters: a name, literal, label, variable (with
//                   its "%"), function name (upper case) or the prefixed text of a pending sub-formula.
//   number          kOpNumber: the constant (the host missing value for "."); kOpCurrentMember and
//                   kOpCurrentMemberId: 442.0 and 443.0; 0 for every other node, so any node can be
//                   read as a number.
//   next            next sibling in an operand or argument list.
//   children        first operand or argument (a binary operator has left then right here); for a
//                   pending reference node (kOpLabelFormula, kOpRelativeFormula) the tree of its
//                   sub-formula once compiled.
//   pending_next    pending reference nodes: the next entry of the context's chain of sub-formulas
//                   still to be parsed (ComputeContext::pending); 0 once parsed.
//   pending_column  pending reference nodes: position of the string literal that held the reference;
//                   member pairs (kOpMemberPair): 0-based offset of the member's opening quote.
//
// Ownership. Every node and text of one compilation lives in one FormulaArena (FormulaArena::Ptr);
// nothing in a tree is freed on its own. The arena is the `nodes` of the ComputeContext that compiled it
// until it is handed on (to the repository, which frees the arena with the stored formula); a compile that
// fails or only checks (store 0) frees the arena, and with it everything that compile built, reachable or
// not.
//
// Invariants of a tree that compiled without error:
//  1. Within one parse every node's depth (root = 1) is at most kMaxFormulaDepth; a sub-formula tree
//     counts again from 1 under its reference node, and sub-formulas nest at most two deep (a literal
//     holds the other kind of quote, never its own). Recursive walks therefore stay on a small stack.
//  2. No pending reference node is left unparsed: each has its sub-formula tree as children.
//  3. Binary operators have exactly two children; kOpMinus has two, or one when it negates; kOpNot has
//     one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "formula_opcodes.h"

namespace voq::compute {

inline constexpr int32_t kStoragePlain = 2;
inline constexpr int32_t kStorageText = 4;
inline constexpr int32_t kResultNumeric = 2;
inline constexpr int32_t kResultCharacter = 4;

// Levels a formula may nest (parentheses, calls, unary operators) or chain operators above an
// operand; deeper formulas and longer chains are refused as syntax errors that name this bound.
inline constexpr int kMaxFormulaLevels = 1000;
// Deepest tree (root = 1) and deepest parse nesting (the whole formula = 1): the levels and the one
// below them.
inline constexpr int kMaxFormulaDepth = kMaxFormulaLevels + 1;

struct FormulaNode {
  char* text = nullptr;
  double number = 0;
  FormulaNode* next = nullptr;
  FormulaNode* children = nullptr;
  FormulaNode* pending_next = nullptr;
  int32_t text_length = 0;
  int32_t pending_column = 0;
  int32_t storage = kStoragePlain;
  int32_t result_type = kResultNumeric;
  uint16_t opcode = 0;
  // A member pair of two constant texts in a cell read by key: the key position and member number it
  // named under the model layout with this stamp (layout stamps are never used twice), 0 for none.
  mutable uint64_t key_stamp = 0;
  mutable int32_t key_position = 0;
  mutable int32_t key_member = 0;

  std::string_view text_view() const { return {text ? text : "", static_cast<std::size_t>(text_length)}; }
};

// The memory of one compiled formula: nodes and texts carved from chunks of the host's general pool.
// The arena lives at the start of its first chunk, so a small formula costs one allocation. Allocation
// failure gives null (the compiler reports 583/37). Destroying the arena frees it all.
class FormulaArena {
 public:
  struct Deleter {
    void operator()(FormulaArena* arena) const;
  };
  using Ptr = std::unique_ptr<FormulaArena, Deleter>;

  // A new arena, or null when no memory is left.
  static Ptr create();
  FormulaArena(const FormulaArena&) = delete;
  FormulaArena& operator=(const FormulaArena&) = delete;

  void* allocate(std::size_t size);
  // A zeroed node, or null.
  FormulaNode* new_node();
  // A NUL-terminated copy of text, or null.
  char* copy_text(std::string_view text);
  // A zeroed node whose `text` is a copy of text (one allocation for both), or null.
  FormulaNode* new_text_node(std::string_view text);
  // Bytes taken from the host pool.
  std::size_t reserved_bytes() const { return reserved_; }
  // True once an allocation has failed: the trees may lack nodes.
  bool allocation_failed() const { return allocation_failed_; }

 private:
  FormulaArena() = default;
  ~FormulaArena();

  struct Chunk {
    Chunk* previous;
    std::size_t size;
  };
  Chunk* chunk_ = nullptr;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
  std::size_t reserved_ = 0;
  bool allocation_failed_ = false;
};

// Links node (with its own siblings) after the last sibling of list and returns list; returns null
// and links nothing when either is null.
FormulaNode* append_sibling(FormulaNode* list, FormulaNode* node);

// Replaces a node's opcode (the grammar retypes a reference to a period-to-date call).
inline void set_node_opcode(FormulaNode* node, uint16_t opcode) {
  if (node != nullptr) node->opcode = opcode;
}

// Children first: for a sibling list a, b, c the walk visits the subtrees under a, b and c, then calls
// back c, b, a. Every node is called back after all nodes below it and after it in its list.
template <class Callback>
void walk_tree_children_first(FormulaNode* node, Callback&& callback) {
  if (node == nullptr) return;
  std::vector<FormulaNode*> list;
  for (FormulaNode* n = node; n != nullptr; n = n->next) {
    walk_tree_children_first(n->children, callback);
    list.push_back(n);
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) callback(*it);
}

// Whether a node is a member pair of two constant texts.
bool is_constant_member_pair(const FormulaNode* node);

// In order: for each node of the sibling list, its subtree first, then the node.
template <class Callback>
void walk_tree_in_order(FormulaNode* node, Callback&& callback) {
  for (FormulaNode* n = node; n != nullptr; n = n->next) {
    walk_tree_in_order(n->children, callback);
    callback(n);
  }
}

}  // namespace voq::compute

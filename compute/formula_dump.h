// A formula tree as one line of text, for tests, tools and diagnostics.
//
// Each node is its label, followed by its children in parentheses, separated by blanks; a sibling list
// is its nodes separated by blanks. Labels:
//   kOpNumber        the number (shortest form that reads back exactly; "." for missing)
//   kOpText          the literal between apostrophes
//   any other node   its opcode name (opcode_name), then
//                      "text"   its text, when it has one that differs from that name
//                      =N       its number, when not 0 (current-member nodes: =442, =443)
//                      :c / :n  its result type, when it differs from the usual one for the opcode
//                               (character for names, texts, labels, variables, pending references,
//                               IF_CHAR, TABLEC and the character functions; numeric otherwise)
//                      @N       the pending column of member pairs and pending references
// Example: 1+[ACCOUNT='Sales'] dumps as PLUS(1 REFERENCE(MEMBER_PAIR@11(NAME"ACCOUNT" MEMBER_TEXT"Sales"))).
#pragma once

#include <string>

#include "formula_tree.h"

namespace voq::compute {

std::string dump_formula_tree(const FormulaNode* list);

}  // namespace voq::compute

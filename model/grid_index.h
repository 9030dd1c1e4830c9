// The grid index of the Consolidation Model: one header tree per axis (rows 1, columns 2) and one
// size index per axis, keyed by position vectors.
//
// A header tree has one level per dimension of its axis, in display order; each node stands for one
// member of its level's dimension under the members of its ancestors, and a leaf is one row or column
// of the grid. A position vector holds, from the top level down, the 1-based position of a node among
// its siblings. The size indexes hold the sizes viewers reported (soft) and those set explicitly
// (hard) under such vectors, so they survive every rebuild of the trees.
//
// Invariants:
//  1. Every node of a tree is reachable from its root through first-child and next-sibling links; a
//     node is on the free list or in a tree, never both.
//  2. The leaves of a tree, and only they, are on its leaf chain, numbered 1, 2, 3 ... in chain
//     order, which is display order.
//  3. A tree is built only when its root is 0; whatever changes the layout frees both trees and drops
//     both combination arrays (invalidate_header_trees), so that the next reader rebuilds them
//     (ensure_header_trees).
//  4. Nodes (model pool) and size entries (FDB pool) are recycled through free lists; they return to
//     the host only with their pools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model_record.h"

namespace voq::model {

inline constexpr int32_t kRowAxis = 1;
inline constexpr int32_t kColumnAxis = 2;

struct HeaderNode {
  HeaderNode* next = nullptr;  // next sibling; also the free-list link
  HeaderNode* previous = nullptr;
  HeaderNode* first_child = nullptr;
  HeaderNode* parent = nullptr;
  HeaderNode* previous_leaf = nullptr;
  HeaderNode* next_leaf = nullptr;
  int32_t member = 0;       // the member id of the level's dimension
  int32_t leaf_number = 0;  // 1-based leaf number; 0 for an inner node
};

// Size entry flags: the width (1) or the height (2) was set explicitly.
inline constexpr uint32_t kSizeWidthHard = 0x1;
inline constexpr uint32_t kSizeHeightHard = 0x2;

struct SizeIndexEntry {
  TreeNodeHeader links;     // index links; links.left is the chain and free-list link
  double label_width = 0;   // the widest row label a viewer reported for this row (soft)
  double height = 0;        // row height, or the height of a column's header
  double width = 0;         // column width, or the width of a row's label
  int32_t resize_item = 0;  // the entry's "ROW%d" / "COLUMN%d" sublist in the resize list; 0 = none
  uint32_t flags = 0;
  int32_t key[1];  // the position vector, one word per FDB dimension, zeros after its length
};
inline constexpr int32_t kSizeKeyOffset = static_cast<int32_t>(offsetof(SizeIndexEntry, key));
// Bytes of a size entry whose key has one word per FDB dimension.
inline int32_t size_entry_size(int32_t dimensions) {
  return kSizeKeyOffset + 4 * (dimensions > 0 ? dimensions : 1);
}

// --- header trees ---

// Builds the axis's tree as the full cross product of the chosen members of its dimensions.
// REQUIRES: the axis's tree is empty. 0, or -1 out of memory (146/3; the tree stays partly built).
int build_full_header_tree(ConsolidationModelRecord* model, int32_t axis);
// Frees the axis's tree and builds it from the axis's combinations; count is the number of
// dimensions of the axis. Without combinations the tree stays empty. 0, or -1 out of memory.
int build_header_tree(ConsolidationModelRecord* model, int32_t axis, int32_t count);
// The recursive step of build_full_header_tree: one child per chosen member of the dimension at
// display position `position` under parent, leaves numbered and chained at end - 1.
int add_full_header_level(ConsolidationModelRecord* model, int32_t position, int32_t end, HeaderNode* parent,
                          int32_t* leaf_counter, HeaderNode** last_leaf);
// A cleared node from the free list or the model pool (146/3 and null on failure). Mode 1: it is to
// become relative's first child; mode 0: it is to follow relative as its next sibling.
HeaderNode* alloc_header_node(ConsolidationModelRecord* model, HeaderNode* relative, int mode);
// A new top-level node: the root when *root is 0, else appended after last_top (the last top node).
HeaderNode* add_top_header_node(ConsolidationModelRecord* model, HeaderNode* last_top, HeaderNode** root);
// Returns node, its following siblings and all their descendants to the free list. The caller
// clears the word that pointed to node.
void free_header_subtree(ConsolidationModelRecord* model, HeaderNode* node);

// Header-tree errors of find_header_node and resolve_cell_address.
inline constexpr int kNoHeaderTree = -4;     // the axis has no tree
inline constexpr int kNoChildren = -5;       // a deeper level asked for under a node without children
inline constexpr int kPastLastSibling = -6;  // a position past the last sibling

// The node at a position vector (count 0: the root). 0, or -4, -5, -6.
int find_header_node(ConsolidationModelRecord* model, int32_t axis, const int32_t* positions, int32_t count,
                     HeaderNode** node);
// Children of the node at positions (count 0: the top-level nodes); 0 when none or no such node.
// *deeper becomes 1 when one of those children has children.
int32_t count_header_children(ConsolidationModelRecord* model, int32_t axis, const int32_t* positions,
                              int32_t count, int32_t* deeper);
// Resolves an address list (items 'C', 'P', '$' or 'T', one member per level of the axis, optionally
// named after a prefix of the dimension's name) to a node. 0 and the node (null for an empty list),
// or -1 (a bad item, a name that does not match, an unknown member), -4, -5, -6.
int resolve_cell_address(ConsolidationModelRecord* model, int32_t axis, HostListRecord* address,
                         HeaderNode** node, int32_t* word);
// Appends one unnamed sublist per leaf under first and its following siblings to output: (dimension
// name = value name) per level, trailing blanks removed. first_position is the display position of
// the axis's first dimension.
void emit_header_lists(ConsolidationModelRecord* model, HostListRecord* output, HeaderNode* first,
                       int32_t first_position);

// The member at a position vector of an axis: with id_wanted its member id, else its index among
// the dimension's chosen members (the id itself when no chosen member holds it). -1 after 583/116.
int32_t member_at_position(ConsolidationModelRecord* model, const DimensionRecord* dimension,
                           const int32_t* positions, int32_t count, int32_t axis, int id_wanted);

// The rebuild after a layout change. invalidate_header_trees frees both trees to the free list and
// drops both combination arrays (layout changes call it, through forget_layout);
// ensure_header_trees builds what is missing by the one rule every reader uses: an axis with a
// NOMISSING dimension shows the combinations that hold data (collected first when absent), any other
// axis the full cross product. A computed line (a combination on a computed member or a member added
// by ID) holds data when one of its cells across the other axis's lines is not missing; since that
// follows the formulas, a request after the one that decided it decides again, and builds the tree
// again (its hides pruned again) when the lines changed. 0, or the failing build's status.
void invalidate_header_trees(ConsolidationModelRecord* model);
int ensure_header_trees(ConsolidationModelRecord* model, CallContext* context);
// Takes the axis's recorded hides (HIDEROW or HIDECOL) out of its tree again, without recording
// them anew: a hide whose row or column the tree does not hold now stays recorded for its return.
void prune_recorded_hides(ConsolidationModelRecord* model, int32_t axis);
inline int rebuild_header_trees(ConsolidationModelRecord* model, CallContext* context) {
  invalidate_header_trees(model);
  return ensure_header_trees(model, context);
}

// --- size indexes ---

// Empties an index into the free list; with all = 0 hard entries are put back into the index. With
// all set, the resize list is cleared too.
void clear_size_index(ConsolidationModelRecord* model, void** root, int all, TaskAnchor* anchor);
// The entry of the row (1) or column (2) index whose key is the vector (zeros after count), or null.
// A vector longer than the FDB's dimension count finds nothing.
SizeIndexEntry* find_size_entry(ConsolidationModelRecord* model, const int32_t* positions, int32_t count,
                                int32_t axis);
// The entry with that key, inserted when absent; null out of memory (146/3) or for a vector longer
// than the FDB's dimension count.
SizeIndexEntry* insert_size_entry(ConsolidationModelRecord* model, const int32_t* positions, int32_t count,
                                  int32_t axis);

}  // namespace voq::model

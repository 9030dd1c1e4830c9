// Host keyed index (interface 0xa) and the balanced tree it shares with the binary tree utility.
//
// An index is one word owned by the caller: its root, null when empty. Elements are caller memory
// that the index links without copying. Every element begins with a TreeNodeHeader, the index's
// links; the key is a run of bytes at a key offset inside the element, compared as unsigned bytes,
// or (key length 0 or below, callers pass -2) one double compared by value.
//
// Link room. Records of the old 32-bit layouts reserved 12 bytes (three words) ahead of their keys.
// 64-bit links do not fit there, so here every element type declares a TreeNodeHeader as its first
// member and derives its key offset with offsetof; no caller writes a literal key offset. Because
// the header is the element's own memory, the index allocates nothing: an index built here and a
// tree built by the binary tree utility (ztrebld) have the same shape, and host_index_flatten turns
// either into a chain.
//
// Invariants of a tree:
//   1. In-order traversal visits keys in strictly ascending order (equal keys are never inserted).
//   2. balance is the height of the right subtree minus that of the left: -1, 0 or +1.
//   3. A tree whose head has balance kTreeWalkMarker is being walked by ZTREORD; until the walk
//      ends it is neither searched nor changed.
#pragma once

#include <cstdint>

struct TreeNodeHeader {
  TreeNodeHeader* left = nullptr;   // lower keys; after flattening: the next element of the chain
  TreeNodeHeader* right = nullptr;  // higher keys
  int16_t balance = 0;              // -1 left higher, 0 equal, +1 right higher
};

// Bytes the index links take at the start of every element.
inline constexpr int32_t kIndexLinkSize = static_cast<int32_t>(sizeof(TreeNodeHeader));

// The head's balance while a ZTREORD walk is in progress; a balance never takes it.
inline constexpr int16_t kTreeWalkMarker = 17;

// Ordering callback of the generic tree: negative when key_record's key is lower than node's,
// 0 when equal, positive when higher.
using TreeOrder = int (*)(const void* key_record, const void* node, void* context);

// Height-balanced insertion of node into the tree whose head is *root (one pass down, at most one
// rotation). Returns node when inserted, the element already holding an equal key (tree unchanged),
// or null when the ordering gave 0 below the critical node although it did not on the way down
// (an inconsistent callback): node is then linked as a leaf and the tree stays ordered.
void* host_tree_insert(void** root, void* node, TreeOrder order, void* context);

// The element of the tree at *root equal to key_record, or null.
void* host_tree_find(void* const* root, const void* key_record, TreeOrder order, void* context);

// Byte-wise (key_length > 0) or double (key_length <= 0) comparison of the keys at key_offset.
int host_index_compare(const void* key_record, const void* element, int32_t key_length, int32_t key_offset);

// Inserts element; returns the element that holds an equal key afterwards: element itself when it
// was inserted, else the one already present (element is then not linked and stays the caller's).
// REQUIRES: key_offset >= kIndexLinkSize (the key lies behind the links).
void* host_index_insert(void** root, void* element, int32_t key_length, int32_t key_offset);

// The element whose key equals the key at key_offset of key_record, or null.
void* host_index_find(void* const* root, const void* key_record, int32_t key_length, int32_t key_offset);

// Turns the tree at *root into a chain of all its elements in ascending key order: afterwards
// *root is the first element and each element's first word (TreeNodeHeader::left) the next one,
// null after the last; the other links are cleared. Uses no memory and no recursion, so it works
// on trees of any height, balanced or not.
// REQUIRES: no ZTREORD walk is in progress on the tree.
void host_index_flatten(void** root);

// Function numbers of interface 0xa, registered with the host dispatcher.
inline constexpr uint32_t kKeyedIndexInterfaceId = 0xa;
enum KeyedIndexFunction : int { kIndexInsert = 2, kIndexFlatten = 3, kIndexFind = 4 };

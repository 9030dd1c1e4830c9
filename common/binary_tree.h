// Binary tree utility: a height-balanced tree over records the caller owns.
//
// Every record begins with a TreeNodeHeader (voqhost/keyed_index.h); its key lies at the same key
// place in every record of one tree. Keys compare through a callback, or without one as unsigned
// bytes over key_length (> 0) or as doubles (key_length <= 0). The utility never allocates or frees
// nodes; a tree is a cell holding the head node (null when empty). Trees built here and keyed
// indexes of the host have the same shape, so host_index_flatten turns either into a chain.
//
// Walk states:
//
//   idle --ZTREORD(head)--> walking --ZTREORD(head) returns null--> idle
//                              |   \--tree_walk_abort(head)-------> idle
//                              \--ZTREORD returns the next node--> walking
//
// While walking, the head's balance is kTreeWalkMarker and its left link holds the walk state
// (allocated from the general pool): the tree must not be searched, inserted into, flattened or
// walked a second time until the walk is over. The walk's stack grows with the tree's height, so a
// walk visits every node of a tree of any height; only a failed allocation of a larger stack ends
// a walk early, with the diagnostic "ZTREORD: overflow stack".
#pragma once

#include <cstdint>

#include "voqhost/keyed_index.h"

// (key record, node, key length, key place) -> negative, 0 or positive.
using TreeCompare = int32_t (*)(const void* key_record, const void* node, int32_t key_length,
                                int32_t key_place);

// Inserts node; returns node, the node already holding an equal key (nothing inserted), or null
// after "ztrebld: invalid compare" when the callback contradicts itself.
void* ztrebld(void** tree, void* node, int32_t key_length, int32_t key_place, TreeCompare compare);

// The node whose key equals key_record's, or null.
void* tree_find(void* const* tree, const void* key_record, int32_t key_length, int32_t key_place,
                TreeCompare compare);

// The next node in ascending key order, beginning a walk when none is in progress; null when the
// walk is over (or the head is null, or no walk state can be allocated).
void* ZTREORD(void* head);

// Ends a walk in progress early; the head is as before the walk. Nothing happens without one.
void tree_walk_abort(void* head);

// Ends a walk in progress when it goes out of scope; for callers that may leave a walk early.
class TreeWalkGuard {
 public:
  explicit TreeWalkGuard(void* head) : head_(head) {}
  ~TreeWalkGuard() { tree_walk_abort(head_); }
  TreeWalkGuard(const TreeWalkGuard&) = delete;
  TreeWalkGuard& operator=(const TreeWalkGuard&) = delete;

 private:
  void* head_;
};

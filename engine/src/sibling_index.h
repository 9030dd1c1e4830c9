// Side index of long sibling lists: finds a member's node in a list without walking the list.
//
// Sibling lists keep insertion order (that order is stored), so a search walks them. For a list whose
// walk passes kSiblingIndexThreshold nodes, the handle keeps an index of a prefix of the list: a hash of
// (list, member) -> node for the list's first k nodes, the k-th node (the prefix tail) and the empty
// (TI_NONE) nodes of the prefix in list order. The prefix never holds a NOFF placeholder, so:
//   - a hit is the first node of the list holding the member, with no placeholder before it;
//   - a miss means no node of the prefix holds the member: the walk goes on from the tail's next node
//     exactly as a walk from the head would, with the prefix's first empty node as its empty node.
// Searches therefore return what the linear walk returns, node for node. A search extends the prefix
// with the nodes it walks past the tail; the search paths report the nodes they link in at the end of a
// list or turn from a placeholder into a node (sibling_linked) and the empty nodes they give a new member
// (sibling_rekeyed).
//
// Everything else that frees, unlinks, relinks, re-sorts or empties nodes invalidates the handle's
// whole index (sibling_index_forget): pool_free (every freed block that is not known to be a payload),
// swapping, sorting, removal, compaction, the error jump. The index is then cleared before its next use,
// so a stale entry is never followed. Loading a NOFF run in place needs nothing: the placeholder is
// never part of a prefix.
//
// Memory: outside the node budget, on the heap; at most max(4096, node_budget / 8) entries of 16 bytes
// in a power-of-two table at most half full (so at most 8 bytes per budget node, against the node size
// of at least 24 the budget counts), plus one record per indexed list. Past that cap prefixes stop
// growing and searches walk on from their tails. Released by engine_reset, engine_close_down,
// abandon_trie and when a trie is consumed whole (merge source, consolidation source, read-side scans).
#pragma once

#include <cstddef>
#include <cstdint>

#include "voqtrie/engine.h"

namespace voq::engine {

// Nodes a walk passes before it consults (or makes) the list's index. 0 turns indexing off.
inline constexpr uint32_t kSiblingIndexThreshold = 8;
uint32_t engine_sibling_index_threshold();  // engine_set_sibling_index_threshold: test_hooks.h

// The outcome of a search of one sibling list for a member.
struct SiblingHit {
  TrieNode* node = nullptr;   // the first node holding the member, or the first NOFF placeholder met,
                              // or null at the end of the list
  TrieNode* prev = nullptr;   // node before `node` (the last node when null); unset on an index hit
  TrieNode* empty = nullptr;  // first empty node before `node`; unset on an index hit
  int32_t list = -1;          // the index record used (internal)
};

// Searches the in-memory list below owner (a TI_PTR node; null for the top level) for member.
SiblingHit sibling_search(tcb* t, TrieNode* owner, int32_t member);
// The node sibling_search(t, owner, member) finds when the list's index holds member (the search
// would change nothing then), or null: the caller searches.
TrieNode* sibling_index_hit(tcb* t, TrieNode* owner, int32_t member);
// The plain walk of a list from `from` (no index): the same outcome, with list -1.
SiblingHit sibling_walk(TrieNode* from, int32_t member);
// Goes on with a search at hit.node (a placeholder just loaded in place), keeping hit.prev and hit.empty.
SiblingHit sibling_search_on(tcb* t, const SiblingHit& hit, int32_t member);
// The search path linked `node` right after hit.prev (at the end of the list), or turned the
// placeholder hit.node into the ordinary node `node` in its place.
void sibling_linked(tcb* t, const SiblingHit& hit, TrieNode* node);
// The empty node `node` of the list searched in hit now holds a new member (its key was old_key).
void sibling_rekeyed(tcb* t, const SiblingHit& hit, TrieNode* node, int32_t old_key);
// The list below owner changed in a way the index cannot follow: its record is given up.
void sibling_index_drop(tcb* t, TrieNode* owner);

// Invalidates every list index of the handle (cleared before the next use).
void sibling_index_forget_all(tcb* t);
inline void sibling_index_forget(tcb* t) {
  if (t != nullptr && t->sibling_index != nullptr) sibling_index_forget_all(t);
}
// Releases the handle's index.
void sibling_index_release(tcb* t);
// Heap bytes the handle's index holds.
size_t sibling_index_bytes(const tcb* t);

}  // namespace voq::engine

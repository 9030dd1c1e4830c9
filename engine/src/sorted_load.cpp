// Building a trie from cells in ascending key order, straight into its streams.
//
// A handle filled in key order never goes back to a finished subtree, so each subtree is written
// out the moment the next key leaves it, as swapping would write it: the last-level list as an
// item run, every list above it as index records chained backwards from its last record. Only the
// top-level list stays in memory, as I_OFF nodes, however many cells there are.
#include <algorithm>

#include "engine_internal.h"
#include "sibling_index.h"

namespace voq::engine {

SortedTopList::SortedTopList(tcb* t) : t_(t) {
  sibling_index_forget(t);
  stream_ensure_buffer(t, t->items);
  stream_ensure_buffer(t, t->index);
  for (TrieNode* n = trie_root(t); n != nullptr; n = n->next) tail_ = n;
}

void SortedTopList::append(int32_t member, uint64_t position, uint8_t kind, uint8_t code) {
  TrieNode* n = pool_new_node(t_, member, 0, kIOff);
  OffsetRecord* r = pool_new_offset(t_);
  r->set_child(position);
  r->child_kind = kind;
  r->child_code = code;
  n->payload = r;
  if (tail_ != nullptr)
    tail_->next = n;
  else
    trie_root(t_) = n;
  tail_ = n;
}

SortedTrieWriter::SortedTrieWriter(tcb* t)
    : t_(t),
      kl_(t->key_length),
      prefix_(size_t(std::max(t->key_length, 1)), 0),
      lists_(size_t(std::max(t->key_length, 1))),
      top_(t) {}

void SortedTrieWriter::add(const int32_t* key, const double* values) {
  int differs = 0;
  if (started_) {
    differs = level_left(key, prefix_.data(), kl_);
    for (int l = kl_ - 2; l >= differs; --l) close_level(l);
  }
  started_ = true;
  for (int l = differs; l < kl_ - 1; ++l) prefix_[size_t(l)] = key[l];
  note_overflowed(t_, key, values);
  members_.push_back(key[kl_ - 1]);
  values_.insert(values_.end(), values, values + t_->value_count);
}

void SortedTrieWriter::finish() {
  if (!started_) return;
  for (int l = kl_ - 2; l >= 0; --l) close_level(l);
  started_ = false;
}

// The node prefix_[level] has all its children: write them, then the node itself (a record in its
// level's list on disk, or an I_OFF node of the top-level list).
void SortedTrieWriter::close_level(int level) {
  OffsetRecord child{};
  if (level == kl_ - 2) {
    uint8_t code;
    child.set_child(write_item_run(t_, members_.data(), values_.data(), int(members_.size()), &code));
    child.child_kind = kTItem;
    child.child_code = code;
    members_.clear();
    values_.clear();
  } else {
    LastRecord& below = lists_[size_t(level + 1)];
    child.set_child(below.address);
    child.child_kind = below.kind;
    child.child_code = below.code;
    below = LastRecord{};
  }
  if (level == 0) {
    top_.append(prefix_[0], child.child_position(), child.child_kind, child.child_code);
    return;
  }
  LastRecord& mine = lists_[size_t(level)];
  child.set_next(mine.address);
  child.next_kind = mine.kind;
  child.next_code = mine.kind ? mine.code : 0;
  TrieNode node{};
  node.key = prefix_[size_t(level)];
  node.level = level;
  node.tag = kIOff;
  node.payload = &child;
  uint64_t position;
  uint8_t code = write_record(t_, &node, &position);
  mine = LastRecord{position, kIOff, code};
}

}  // namespace voq::engine

// The read-only scan of a trie's cells (cell_key_scan.h). Stored records are read with the loader's
// decoders (trie_load.cpp), but into the scan's key buffer instead of pool nodes, and without
// counting them dead: nothing is reloaded.
#include "cell_key_scan.h"

#include <cstring>
#include <vector>

namespace voq::engine {

namespace {

class Scan {
 public:
  // Without on_stored the nodes in the streams are read there.
  Scan(tcb* t, const CellCallback& on_cell, const StoredCallback* on_stored = nullptr)
      : t_(t), kl_(t->key_length), key_(size_t(t->key_length), 0), on_cell_(on_cell), on_stored_(on_stored) {}

  // The members above a node that a scan left to another.
  void set_prefix(const int32_t* prefix, int32_t level) { std::copy(prefix, prefix + level, key_.begin()); }

  // A list in memory whose nodes are at level.
  bool memory_list(TrieNode* n, int32_t level) {
    for (; n != nullptr && ok_; n = n->next) node(n, level);
    return ok_;
  }

  ScanOutcome outcome() const { return ok_ ? ScanOutcome::kScanned : ScanOutcome::kBadRecord; }

  // One node in memory at level and what lies under it.
  void node(TrieNode* n, int32_t level) {
    if (on_stored_ != nullptr && (n->tag == kIOff || n->tag == kIShrt || n->tag == kNoff)) {
      (*on_stored_)(n, level, key_.data());
      return;
    }
    switch (n->tag) {
      case kTiPtr:
        key_[size_t(level)] = n->key;
        memory_list(static_cast<TrieNode*>(n->payload), level + 1);
        break;
      case kTItem: {
        auto* item = static_cast<TrieItem*>(n->payload);
        key_[size_t(level)] = n->key;
        for (int32_t l = level + 1; l < kl_; ++l) key_[size_t(l)] = item->key[l];
        on_cell_(key_.data(), item->values[0]);
        break;
      }
      case kIOff: {
        key_[size_t(level)] = n->key;
        auto* r = static_cast<OffsetRecord*>(n->payload);
        children(r->child_position(), r->child_kind, r->child_code, level);
        break;
      }
      case kIShrt: {
        auto* s = static_cast<ShortRecord*>(n->payload);
        for (int32_t l = level; l < kl_ - 1; ++l) key_[size_t(l)] = s->tail[l - level];
        run(s->record.child_position(), s->record.child_code);
        break;
      }
      case kNoff: {
        auto* run = static_cast<NoffRecord*>(n->payload);
        if (run->carried == kIOff || run->carried == kIShrt) stored_list(run->address, level);
        break;
      }
      default:
        break;
    }
  }

 private:
  // The children of a node at level: an item run below the last inner level, else an index list.
  void children(uint64_t position, uint8_t kind, uint8_t code, int32_t level) {
    const bool run_child = kind == kTItem;
    if (run_child != (level == kl_ - 2)) {
      ok_ = false;
    } else if (run_child) {
      run(position, code);
    } else if (kind == kIOff || kind == kIShrt) {
      stored_list(position, level + 1);
    } else {
      ok_ = false;
    }
  }

  // A list on disk from its record at position back through the next distances.
  void stored_list(uint64_t position, int32_t level) {
    for (;;) {
      if (!ok_ || !read_stored_record(t_, position, level, &record_)) {
        ok_ = false;
        return;
      }
      // record_ is read again below this record: its next is kept first.
      const IndexRecordFields r = record_.fields;
      if (record_.is_short) {
        std::memcpy(&key_[size_t(level)], record_.tail.data(), 4 * record_.tail.size());
        run(r.child, r.child_code);
      } else {
        key_[size_t(level)] = r.member;
        children(r.child, r.child_kind, r.child_code, level);
      }
      if (r.next_kind == 0 || !ok_) return;
      position = r.next;
    }
  }

  // The item run at position: the last key position's members and their values.
  void run(uint64_t position, uint8_t code) {
    uint32_t count;
    uint64_t p = open_stored_run(t_, position, code, &count);
    if (p == 0) {
      ok_ = false;
      return;
    }
    const int mw = run_member_width(code);
    const uint32_t item_length = uint32_t(mw) + 8 * uint32_t(t_->value_count);
    for (uint32_t i = 0; i < count; ++i, p += item_length) {
      const unsigned char* bytes = stream_fetch(t_, t_->items, p, item_length, kRecordRun);
      key_[size_t(kl_ - 1)] = int32_t(get_be(bytes, mw));
      double v;
      std::memcpy(&v, bytes + mw, 8);
      on_cell_(key_.data(), v);
    }
  }

  tcb* t_;
  int32_t kl_;
  std::vector<int32_t> key_;
  LoadedRecord record_;  // the stored record last read, its tail's room kept
  const CellCallback& on_cell_;
  const StoredCallback* on_stored_;
  bool ok_ = true;
};

}  // namespace

bool scan_cell_keys(tcb* t, const CellCallback& on_cell) {
  if (t->key_length < 1 || t->index == nullptr) return true;
  Scan scan(t, on_cell);
  return scan.memory_list(trie_root(t), 0);
}

std::vector<TrieNode*> top_level_nodes(tcb* t) {
  std::vector<TrieNode*> nodes;
  if (t->key_length < 1 || t->index == nullptr) return nodes;
  for (TrieNode* n = trie_root(t); n != nullptr; n = n->next) nodes.push_back(n);
  return nodes;
}

ScanOutcome scan_top_level(tcb* t, TrieNode* const* first, TrieNode* const* last, const CellCallback& on_cell,
                           const StoredCallback& on_stored) {
  Scan scan(t, on_cell, on_stored ? &on_stored : nullptr);
  for (; first != last && scan.outcome() == ScanOutcome::kScanned; ++first) scan.node(*first, 0);
  return scan.outcome();
}

ScanOutcome scan_stored(tcb* t, TrieNode* node, int32_t level, const int32_t* prefix,
                        const CellCallback& on_cell) {
  Scan scan(t, on_cell);
  scan.set_prefix(prefix, level);
  scan.node(node, level);
  return scan.outcome();
}

}  // namespace voq::engine

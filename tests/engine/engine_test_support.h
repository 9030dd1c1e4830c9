// Helpers of the engine tests: a handle that cleans up after itself, key insertion and lookup through
// the engine interface, a keyed-index stand-in for member filters and swap I/O that can fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "test_hooks.h"
#include "voqhost/jump.h"
#include "voqhost/keyed_index.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqtrie/engine_interface.h"

using namespace voq::engine;  // the engine internals under test

namespace engine_test {

using Key = std::vector<int32_t>;

// A handle with its scratch item; closed (without saving) and freed at the end.
class Handle {
 public:
  Handle(int32_t key_length, int32_t value_count = 1, int32_t memory_mb = 0, int32_t buffer_kb = 0,
         NodePool* shared = nullptr)
      : own_pool_(shared == nullptr) {
    t_ = engine_create(key_length, value_count, memory_mb, buffer_kb, shared);
    if (t_ == nullptr) throw std::bad_alloc();
    scratch_ = engine_new_item(t_, 4 * key_length, 8 * value_count);
  }
  ~Handle() {
    NodePool* pool = t_->pool;
    if (t_->index != nullptr) pool_free(t_, scratch_);
    host_guarded(t_->error_jump, [&] { engine_close_down(t_, 0); });
    if (own_pool_ && pool->reference_count == 0) ymfree(pool);
    ymfree(t_->overflowed_key);
    ymfree(t_->marker_key);
    ymfree(t_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  tcb* get() const { return t_; }
  tcb* operator->() const { return t_; }
  TrieItem* scratch() const { return scratch_; }

  // Inserts key with value; returns the stored item and whether the key was new.
  std::pair<TrieItem*, bool> insert(const Key& key, double value) {
    std::memcpy(scratch_->key, key.data(), 4 * key.size());
    scratch_->values[0] = value;
    TrieItem* ref = scratch_;
    TrieItem* stored = engine_insert_item(t_, &ref);
    return {stored, stored == ref};
  }
  TrieItem* find(const Key& key) {
    std::memcpy(scratch_->key, key.data(), 4 * key.size());
    TrieItem* ref = scratch_;
    return engine_find_item(t_, &ref);
  }

 private:
  tcb* t_ = nullptr;
  TrieItem* scratch_ = nullptr;
  bool own_pool_;
};

// Every cell of a trie, read without consuming it (disk nodes are brought back); a key met twice
// fails the test.
inline std::map<Key, double> cells_of(tcb* t) {
  std::map<Key, double> out;
  Key key(size_t(t->key_length));
  auto collect = [&](auto& self, TrieNode* n) -> void {
    while (n != nullptr) {
      switch (n->tag) {
        case kNoff:
          load_sibling_run(t, n, kLoadAll);
          continue;
        case kIOff:
        case kIShrt:
          key[size_t(n->level)] = n->key;
          reload_in_place(t, n, key.data(), kLoadAll);
          continue;
        case kTiPtr:
          key[size_t(n->level)] = n->key;
          self(self, static_cast<TrieNode*>(n->payload));
          break;
        case kTItem: {
          auto* item = static_cast<TrieItem*>(n->payload);
          Key k(item->key, item->key + t->key_length);
          EXPECT_EQ(out.count(k), 0u) << "duplicate cell";
          out[k] = item->values[0];
          break;
        }
        default:
          break;
      }
      n = n->next;
    }
  };
  collect(collect, trie_root(t));
  return out;
}

// Compares two in-memory tries node by node (order, kinds, stamps, items, disk records and
// placeholders); returns a description of the first difference.
inline std::string diff_lists(const tcb* a, const TrieNode* x, const TrieNode* y, const std::string& path) {
  int i = 0;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next, ++i) {
    std::string at = path + "/" + std::to_string(i);
    if (x->key != y->key || x->level != y->level || x->tag != y->tag || x->stamp != y->stamp)
      return at + ": key " + std::to_string(x->key) + " vs " + std::to_string(y->key) + ", tag " +
             std::to_string(x->tag) + " vs " + std::to_string(y->tag);
    switch (x->tag) {
      case kTiPtr: {
        std::string d =
            diff_lists(a, static_cast<TrieNode*>(x->payload), static_cast<TrieNode*>(y->payload), at);
        if (!d.empty()) return d;
        break;
      }
      case kTItem: {
        auto* p = static_cast<const TrieItem*>(x->payload);
        auto* q = static_cast<const TrieItem*>(y->payload);
        if (std::memcmp(p->key, q->key, 4 * size_t(a->key_length)) != 0 || p->values[0] != q->values[0])
          return at + ": items differ";
        break;
      }
      case kIOff:
      case kIShrt: {
        const OffsetRecord* p = x->tag == kIShrt ? &static_cast<const ShortRecord*>(x->payload)->record
                                                 : static_cast<const OffsetRecord*>(x->payload);
        const OffsetRecord* q = y->tag == kIShrt ? &static_cast<const ShortRecord*>(y->payload)->record
                                                 : static_cast<const OffsetRecord*>(y->payload);
        if (p->child_position() != q->child_position() || p->child_code != q->child_code ||
            p->child_kind != q->child_kind)
          return at + ": disk records differ";
        break;
      }
      case kNoff: {
        auto* p = static_cast<const NoffRecord*>(x->payload);
        auto* q = static_cast<const NoffRecord*>(y->payload);
        if (p->address != q->address || p->carried != q->carried || p->size_code != q->size_code ||
            p->member_count != q->member_count || (p->first_block == nullptr) != (q->first_block == nullptr))
          return at + ": placeholders differ";
        break;
      }
      default:
        break;
    }
  }
  if (x != nullptr || y != nullptr) return path + ": lists of different length at " + std::to_string(i);
  return {};
}

inline std::string diff_handles(Handle& a, Handle& b) {
  std::string d = diff_lists(a.get(), trie_root(a.get()), trie_root(b.get()), "");
  if (!d.empty()) return d;
  if (a->index->end != b->index->end || a->items->end != b->items->end) return "stream lengths differ";
  if (a->pool->live_nodes != b->pool->live_nodes || a->pool->node_budget != b->pool->node_budget)
    return "live blocks or budgets differ";
  return {};
}

// A member filter: the FilterEntry and the keyed index of the members that pass.
class Filter {
 public:
  explicit Filter(std::initializer_list<int32_t> members) : elements_(members.size()) {
    size_t i = 0;
    for (int32_t m : members) {
      elements_[i].member = m;
      host_index_insert(&entry_.index, &elements_[i++], 4, kFilterKeyOffset);
    }
    entry_.count = int32_t(members.size());
  }
  FilterEntry entry() const { return entry_; }

 private:
  FilterEntry entry_{};
  std::vector<FilterElement> elements_;
};

// Swap I/O over the default one, with failures on demand.
struct FailingIo {
  static inline const SwapIo* base = nullptr;
  static inline long fail_write = 0;  // code returned by every write while non-zero
  static inline long fail_seek = 0;   // code returned by every seek while non-zero
  static inline long fail_open = 0;   // code returned by every open while non-zero
  static inline long fail_read = 0;
  static inline std::atomic<long> writes{0};  // counted on the threads that sort and spill runs too

  static long open_temp(CatalogEntry** e) { return fail_open ? fail_open : base->open_temp(e); }
  static int close(CatalogEntry* e, int d) { return base->close(e, d); }
  static long read(CatalogEntry* e, void* b, size_t n) { return fail_read ? fail_read : base->read(e, b, n); }
  static long write(CatalogEntry* e, const void* b, size_t n) {
    ++writes;
    return fail_write ? fail_write : base->write(e, b, n);
  }
  static double noted(CatalogEntry* e) { return base->noted(e); }
  static long pntd(CatalogEntry* e, double p) { return fail_seek ? fail_seek : base->pntd(e, p); }
  static long read_at(CatalogEntry* e, void* b, size_t n, uint64_t p) {
    return fail_read ? fail_read : base->read_at(e, b, n, p);
  }

  FailingIo() {
    engine_set_swap_io(nullptr);
    base = &swap_io();
    fail_write = fail_seek = fail_open = fail_read = 0;
    writes = 0;
    engine_set_swap_io(&io);
  }
  ~FailingIo() { engine_set_swap_io(nullptr); }
  static inline const SwapIo io = {open_temp, close, read, write, noted, pntd, read_at};
};

}  // namespace engine_test

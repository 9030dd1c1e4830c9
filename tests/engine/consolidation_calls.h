// The consolidation tests' common call: one engine_consolidate over a fresh handle with the cells
// given, the result brought back to the original key order, and a cell-by-cell comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "consolidation_internal.h"
#include "consolidation_reference.h"
#include "engine_test_support.h"
#include "voqhost/dataset.h"

namespace consolidation_test {

using Spec = Setup;

inline constexpr double kMissing = -1e300;

// One consolidation call over a fresh handle.
struct Outcome {
  int result = 0;
  Cells cells;
  std::vector<size_t> order;  // original dimension index per key position after the call
  int64_t marker_cells = 0;   // totals that came to the missing marker (tcb.marker_cells)
  Key marker_key;             // the smallest of them, in the call's key order
  MessageRecorder* log = nullptr;
};

// The default mode and optimization mode, FRUNCON aside.
inline constexpr uint32_t kBothModes[] = {
    kConsolidateIgnoreFruncon | kConsolidateNonOptimised | kConsolidateNoReorder, kConsolidateIgnoreFruncon};

struct CallOptions {
  uint32_t options = kConsolidateIgnoreFruncon | kConsolidateNonOptimised | kConsolidateNoReorder;
  int64_t budget = 0;  // 0 = default
  OutputDataSet* audit = nullptr;
  std::vector<uint8_t>* stored = nullptr;  // given: the result as stored (stored_result)
};

// The result as the handle holds it: the bytes of its item and index streams, then each node of the
// top-level list with the record of its children.
inline std::vector<uint8_t> stored_result(tcb* t) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  for (StreamBlock* s : {t->items, t->index}) {
    std::vector<uint8_t> bytes(size_t(s->end));
    if (s->position > 0) {
      EXPECT_EQ(stream_seek(s->entry, 0, s->base), 0);
      EXPECT_EQ(swap_io().read(s->entry, bytes.data(), size_t(s->position)), 0);
    }
    EXPECT_EQ(s->position + s->used, s->end);
    if (s->used > 0) std::memcpy(bytes.data() + s->position, s->buffer, s->used);
    const uint64_t length = bytes.size();
    put(&length, sizeof length);
    put(bytes.data(), bytes.size());
  }
  for (TrieNode* n = trie_root(t); n != nullptr; n = n->next) {
    put(&n->key, sizeof n->key);
    put(&n->tag, sizeof n->tag);
    if (n->tag == kIOff) {
      const auto* r = static_cast<const OffsetRecord*>(n->payload);
      const uint64_t child = r->child_position();
      put(&child, sizeof child);
      put(&r->child_kind, 1);
      put(&r->child_code, 1);
    }
  }
  return out;
}

inline Outcome consolidate(const Spec& s, Dimensions& dims, const Cells& input,
                           const CallOptions& call = {}) {
  Outcome r;
  int kl = int(s.dims.size());
  // Tiny budgets come with small stream buffers, so that swapped nodes reach the swap entries.
  engine_test::Handle h(kl, 1, 0, call.budget > 0 ? 4 : 0);
  tcb* t = h.get();
  if (call.budget > 0) t->pool->node_budget = call.budget;
  for (const auto& [k, v] : input) h.insert(k, v);
  consolidation_test::set_consolidation_fields(t, s);
  FdbDimension* first = dims.first();
  r.result = engine_consolidate(t, &first, dims.at(size_t(s.account_position)), s.account_position, s.balance,
                                s.journal_position, s.organization_position, s.partner_position, s.eliminate,
                                s.display_signs.empty() ? nullptr : s.display_signs.c_str(), call.audit,
                                call.options, nullptr);
  for (FdbDimension* d = first; d != nullptr; d = d->next) r.order.push_back(dims.index_of(d));
  r.marker_cells = t->marker_cells;
  if (t->marker_key != nullptr) r.marker_key.assign(t->marker_key, t->marker_key + kl);
  if (call.stored != nullptr) *call.stored = stored_result(t);
  Cells raw = engine_test::cells_of(t);
  // Back to the original key order.
  for (const auto& [k, v] : raw) {
    Key back(k.size());
    for (size_t p = 0; p < k.size(); ++p) back[r.order.size() == k.size() ? r.order[p] : p] = k[p];
    r.cells[back] = v;
  }
  EXPECT_EQ(t->options, 0u);
  EXPECT_EQ(t->consolidation_state, nullptr);
  return r;
}

inline void expect_same(const Cells& expected, const Cells& got, bool exact_keys, const std::string& what) {
  size_t shown = 0;
  for (const auto& [k, v] : expected) {
    auto it = got.find(k);
    double g = it == got.end() ? 0.0 : it->second;
    if ((it == got.end() && (exact_keys || v != 0.0)) || g != v) {
      if (++shown <= 8) {
        std::string ks;
        for (int m : k) ks += std::to_string(m) + ",";
        ADD_FAILURE() << what << ": cell " << ks << " expected " << v << " got "
                      << (it == got.end() ? std::string("none") : std::to_string(g));
      }
    }
  }
  for (const auto& [k, v] : got) {
    if (expected.count(k) == 0 && (exact_keys || v != 0.0) && ++shown <= 8) {
      std::string ks;
      for (int m : k) ks += std::to_string(m) + ",";
      ADD_FAILURE() << what << ": unexpected cell " << ks << " = " << v;
    }
  }
}

// An account dimension of the levels and signs given and an organization dimension of a parent
// and two children.
inline Spec two_dimensions(std::vector<int> account_levels, std::vector<int> account_signs) {
  Spec s;
  s.dims = {DimensionSpec{"ACCOUNT", 'A', account_levels, account_signs},
            DimensionSpec{"ORG", 'O', {0, 1, 1}}};
  s.account_position = 0;
  s.organization_position = 1;
  s.missing_value = kMissing;
  return s;
}

}  // namespace consolidation_test

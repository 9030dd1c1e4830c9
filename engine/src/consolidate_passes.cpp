// The roll-up passes of a consolidation and the loading of its result.
//
// A pass books every cell it makes into the pass's sorted runs (add). The result is loaded in key
// order: a large one is written straight to the streams (SortedTrieWriter); a small one is inserted
// cell by cell, keeping the destination path of the previous cell, so a search starts at the deepest
// node of that path that still matches, or at the top-level node of the key's first member (the cell
// cache), instead of at the root. Both hints are dropped whenever the destination swaps nodes out,
// since swapped nodes are no longer valid. Each list is searched through the side index of long
// sibling lists (sibling_index.h).
#include <cstring>

#include "consolidation_internal.h"
#include "voqhost/messages.h"

namespace {

constexpr int kInvalidCellsLogged = 10;

}  // namespace

bool Consolidation::members_valid(const int32_t* k, const int32_t* positions) {
  for (int p = 0; p < key_length; ++p) {
    int32_t m = positions != nullptr ? k[positions[p]] : k[p];
    if (m < 0 || m >= tables[size_t(p)].count) {
      if (++invalid_cells <= kInvalidCellsLogged)
        ypslog("Invalid member %d at key position %d; the cell is skipped\n", int(m), p);
      return false;
    }
  }
  return true;
}

bool Consolidation::valid_cell(const int32_t* k) {
  const bool rekeying = (state.flags & kStateRekeying) != 0;
  return members_valid(k, rekeying ? state.old_position.data() : nullptr);
}

bool Consolidation::local_currency(const int32_t* k) const {
  int cp = destination->currency_position;
  return destination->roll_local_currency == 0 && cp >= 0 && cp < key_length &&
         k[cp] == destination->local_currency_member;
}

bool Consolidation::minus(int32_t account_member) const {
  return display_signs != nullptr && account_member >= 0 &&
         account_member < tables[size_t(account_position)].count && display_signs[account_member] == '-';
}

int Consolidation::balance_class(int32_t account_member) const {
  if (account == nullptr || account->account_types == nullptr || account_member < 0 ||
      account_member >= account->member_count)
    return 0;
  int code = account->account_types[account_member];
  return code >= 19 ? 2 : code >= 11 ? 1 : 0;
}

void Consolidation::clear_hints() {
  std::fill(cache.begin(), cache.end(), nullptr);
  std::fill(path.begin(), path.end(), nullptr);
  if (destination) destination->last_node = nullptr;
}

double* Consolidation::cell(const int32_t* k) {
  tcb* d = destination;
  ++d->clock;
  const int32_t kl = key_length;
  TrieNode* root = trie_root(d);
  TrieNode* found = nullptr;
  if (root == nullptr) {
    found = pool_new_node(d, k[0], 0, kTiNone);
    trie_root(d) = found;
    path[0] = found;
  } else {
    // Start below the deepest node of the last path that matches the key.
    int32_t level = 0;
    while (level < kl - 1 && path[size_t(level)] != nullptr && path[size_t(level)]->tag == kTiPtr &&
           path[size_t(level)]->key == k[level] && path[size_t(level)]->level == level)
      ++level;
    // Then search each list through the side index of long lists (the order stays insertion order).
    TrieNode* parent = nullptr;
    SiblingHit hit;
    if (level > 0) {
      parent = path[size_t(level - 1)];
      hit = sibling_search(d, parent, k[level]);
    } else {
      TrieNode* cached = cache[size_t(k[0])];
      if (cached != nullptr && cached->level == 0 && cached->key == k[0] && cached->tag != kNoff) hit.node = cached;
      else hit = sibling_search(d, nullptr, k[0]);
    }
    auto reuse = [&](TrieNode* e) {
      int32_t old_key = e->key;
      e->key = k[level];
      e->level = level;
      e->payload = nullptr;
      e->tag = kTiNone;
      e->stamp = d->clock;
      sibling_rekeyed(d, hit, e, old_key);
      return e;
    };
    for (;;) {
      TrieNode* n = hit.node;
      if (n == nullptr) {
        if (hit.empty != nullptr) {
          found = reuse(hit.empty);
        } else {
          found = pool_new_node(d, k[level], level, kTiNone);
          if (hit.prev != nullptr) hit.prev->next = found;
          else if (parent != nullptr) parent->payload = found;
          else trie_root(d) = found;
          sibling_linked(d, hit, found);
        }
        break;
      }
      if (n->tag == kNoff) {
        auto* run = static_cast<NoffRecord*>(n->payload);
        if (noff_may_hold(d, run, k[level])) {
          load_sibling_run(d, n, k[level]);
          hit = sibling_search_on(d, hit, k[level]);
          continue;
        }
        if (hit.empty != nullptr) {
          found = reuse(hit.empty);
          break;
        }
        // The placeholder keeps its place: a copy goes after it and it becomes the new node.
        TrieNode* copy = pool_new_node(d, kNoffMember, n->level, kNoff);
        copy->payload = n->payload;
        copy->stamp = n->stamp;
        copy->next = n->next;
        n->next = copy;
        found = reuse(n);
        sibling_linked(d, hit, found);
        break;
      }
      // n holds the member.
      n->stamp = d->clock;
      path[size_t(level)] = n;
      if (n->tag == kTiNone) {
        found = n;
        break;
      }
      if (n->tag == kTiPtr) {
        parent = n;
        ++level;
        hit = sibling_search(d, parent, k[level]);
        continue;
      }
      if (n->tag == kTItem) {
        auto* item = static_cast<TrieItem*>(n->payload);
        if (level == kl - 1 || std::memcmp(item->key, k, 4 * size_t(kl)) == 0) {
          found = n;
          break;
        }
        // Push the compressed leaf down while the keys agree, then add a sibling where they part.
        int32_t l = level;
        TrieNode* cur = push_leaf_down(d, n, k, level, path.data(), &l);
        found = pool_new_node(d, k[l], l, kTiNone);
        found->next = cur->next;
        cur->next = found;
        level = l;
        break;
      }
      if (n->tag == kIOff || n->tag == kIShrt) {
        reload_in_place(d, n, k, level + 1 < kl ? k[level + 1] : kLoadAll);
        hit = SiblingHit{n, nullptr, nullptr, -1};  // the node again, now in memory
        continue;
      }
      ypslog("Invalid tag (%d) val for node ", int(n->tag));
      engine_jump(d, kJumpMemory);
    }
    path[size_t(level)] = found;
  }
  if (path[0] != nullptr && path[0]->level == 0) {
    cache[size_t(k[0])] = path[0];
    d->last_node = path[0];
  }
  if (found->payload == nullptr) {
    double zero = 0;
    fill_node(d, found, k, &zero);
    ++cells_made;
  }
  return static_cast<TrieItem*>(found->payload)->values;
}

void Consolidation::keep_destination_under(int64_t threshold) {
  if (destination->pool->live_nodes <= threshold) return;
  swap_keep_path(destination, trie_root(destination), key[0]);
  if (destination->pool->live_nodes > threshold) {
    swap_out(destination);
    ++state.swap_outs;
  }
  clear_hints();
}

// The last pass's cells, in key order, into the destination trie. A result that fits well within
// the node budget is inserted cell by cell and stays in memory; a larger one is written straight to
// the streams, one finished subtree after the other, with only its top-level list in memory.
void Consolidation::load_result() {
  tcb* d = destination;
  double value;
  if (key_length >= 2 && input->cells() > d->pool->node_budget / 4) {
    SortedTrieWriter writer(d);
    while (input->next(key.data(), &value)) {
      writer.add(key.data(), &value);
      ++cells_made;
    }
    writer.finish();
  } else {
    const int64_t threshold = d->pool->node_budget * 9 / 10;
    clear_hints();
    while (input->next(key.data(), &value)) {
      *cell(key.data()) += value;
      keep_destination_under(threshold);
    }
  }
  input.reset();
}

void Consolidation::roll_up_cell(int level, int position, double weight, double value, bool first_pass) {
  for (int p = position; p < key_length; ++p) {
    int32_t m = work[size_t(p)];
    const Hierarchy& h = tables[size_t(p)];
    if (h.level[size_t(m)] != level || h.parent[size_t(m)] == NO_PARENT) continue;
    if (p == period_position) continue;
    if (p == organization_position && local_currency(key.data())) continue;
    int s = h.sign[size_t(m)];
    double w = s == 999 ? 0.0 : weight * s;
    work[size_t(p)] = h.parent[size_t(m)];
    double contribution = w * value;
    add(work.data(), minus(work[size_t(account_position)]) ? -contribution : contribution);
    roll_up_cell(level, p + 1, w, value, first_pass);
    work[size_t(p)] = m;
  }
}

void Consolidation::level_pass(int level) {
  const bool first = level == deepest;
  const double missing = source->missing_value;
  consume([&](double v) {
    if (v == missing) return;
    if (mapped && v == 0.0) {
      int32_t j = journal_position >= 0 ? key[size_t(journal_position)] : -1;
      if (j == -1 || (j != destination->base_member && j != destination->tota_member)) return;
    }
    bool m = minus(key[size_t(account_position)]);
    add(key.data(), first && m ? -v : v);
    work = key;
    roll_up_cell(level, 0, 1.0, !first && m ? -v : v, first);
  });
}

void Consolidation::period_pass() {
  const double missing = source->missing_value;
  const size_t pp = size_t(period_position);
  const Hierarchy& h = tables[pp];
  consume([&](double v) {
    if (v == missing) return;
    add(key.data(), v);
    double value = minus(key[size_t(account_position)]) ? -v : v;
    int cls = balance_class(key[size_t(account_position)]);
    const std::vector<int32_t>& up = cls == 1 ? opening : cls == 2 ? closing : h.parent;
    work = key;
    double w = 1;
    for (int32_t m = key[pp]; up[size_t(m)] != NO_PARENT;) {
      int s = h.sign[size_t(m)];
      w = s == 999 ? 0.0 : w * s;
      m = up[size_t(m)];
      work[pp] = m;
      double contribution = w * value;
      add(work.data(), minus(work[size_t(account_position)]) ? -contribution : contribution);
    }
  });
}

void Consolidation::optimised_roll_up(const std::vector<int>& listed, size_t at, double weight, double value,
                                      int period_class) {
  for (size_t i = at; i < listed.size(); ++i) {
    int p = listed[i];
    int32_t m = work[size_t(p)];
    const Hierarchy& h = tables[size_t(p)];
    int32_t parent = h.parent[size_t(m)];
    if (p == period_position) parent = period_class == 1 ? opening[size_t(m)] : period_class == 2 ? closing[size_t(m)] : parent;
    if (parent == NO_PARENT) continue;
    int s = h.sign[size_t(m)];
    double w = s == 999 ? 0.0 : weight * s;
    work[size_t(p)] = parent;
    double contribution = w * value;
    add(work.data(), minus(work[size_t(account_position)]) ? -contribution : contribution);
    optimised_roll_up(listed, i + 1, w, value, period_class);
    work[size_t(p)] = m;
  }
}

void Consolidation::optimised_level_pass(int level) {
  const double missing = source->missing_value;
  std::vector<int> listed;
  state.flags |= kStateInserting;
  consume([&](double v) {
    if (v == missing) return;
    if (mapped && v == 0.0) {
      int32_t j = journal_position >= 0 ? key[size_t(journal_position)] : -1;
      if (j == -1 || (j != destination->base_member && j != destination->tota_member)) return;
    }
    add(key.data(), v);
    listed.clear();
    bool local = local_currency(key.data());
    for (int p = 0; p < key_length; ++p) {
      if (tables[size_t(p)].level[size_t(key[size_t(p)])] != level) continue;
      if (p == organization_position && local) continue;
      listed.push_back(p);
    }
    if (!listed.empty()) {
      ++state.level_list_hits;
      work = key;
      double value = minus(key[size_t(account_position)]) ? -v : v;
      optimised_roll_up(listed, 0, 1.0, value, period_position >= 0 ? balance_class(key[size_t(account_position)]) : 0);
    }
  });
  state.flags &= ~kStateInserting;
}

void Consolidation::rekey_pass() {
  const double missing = source->missing_value;
  state.flags |= kStateRekeying;
  consume([&](double v) {
    if (v == missing) return;
    for (int p = 0; p < key_length; ++p) work[size_t(p)] = key[size_t(state.old_position[size_t(p)])];
    add(work.data(), minus(work[size_t(account_position)]) ? -v : v);
  });
  state.flags &= ~kStateRekeying;
}

// The roll-up passes of a consolidation and the loading of its result.
//
// A pass books every cell it makes into the pass's sorted runs (add). The result is loaded in key
// order: a large one is written straight to the streams (SortedTrieWriter), a small one inserted
// cell by cell as any other trie is filled.
#include <cstring>

#include "consolidation_internal.h"
#include "voqhost/messages.h"

namespace voq::engine {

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
    bool made;  // always: the runs give every key once
    while (input->next(key.data(), &value)) {
      touch_cell(d, key.data(), &value, &made);
      ++cells_made;
      keep_pool_within_budget(d, key.data());
    }
  }
  input.reset();
}

bool Consolidation::skipped(double v) {
  bool skip = is_missing(v);
  if (!skip && mapped && v == 0.0) {
    int32_t j = journal_position >= 0 ? key[size_t(journal_position)] : -1;
    skip = j == -1 || (j != destination->base_member && j != destination->tota_member);
  }
  if (skip) ++state.skipped;
  return skip;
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
    ++state.targets;
    roll_up_cell(level, p + 1, w, value, first_pass);
    work[size_t(p)] = m;
  }
}

void Consolidation::level_pass(int level) {
  const bool first = level == deepest;
  consume([&](double v) {
    if (skipped(v)) return;
    bool m = minus(key[size_t(account_position)]);
    add(key.data(), first && m ? -v : v);
    work = key;
    roll_up_cell(level, 0, 1.0, !first && m ? -v : v, first);
  });
}

void Consolidation::period_pass() {
  const size_t pp = size_t(period_position);
  const Hierarchy& h = tables[pp];
  consume([&](double v) {
    if (is_missing(v)) {
      ++state.skipped;
      return;
    }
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
      ++state.targets;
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
    if (p == period_position)
      parent = period_class == 1 ? opening[size_t(m)] : period_class == 2 ? closing[size_t(m)] : parent;
    if (parent == NO_PARENT) continue;
    int s = h.sign[size_t(m)];
    double w = s == 999 ? 0.0 : weight * s;
    work[size_t(p)] = parent;
    double contribution = w * value;
    add(work.data(), minus(work[size_t(account_position)]) ? -contribution : contribution);
    ++state.targets;
    optimised_roll_up(listed, i + 1, w, value, period_class);
    work[size_t(p)] = m;
  }
}

void Consolidation::optimised_level_pass(int level) {
  std::vector<int> listed;
  state.flags |= kStateInserting;
  consume([&](double v) {
    if (skipped(v)) return;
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
      optimised_roll_up(listed, 0, 1.0, value,
                        period_position >= 0 ? balance_class(key[size_t(account_position)]) : 0);
    }
  });
  state.flags &= ~kStateInserting;
}

void Consolidation::rekey_pass() {
  state.flags |= kStateRekeying;
  consume([&](double v) {
    if (is_missing(v)) {
      ++state.skipped;
      return;
    }
    for (int p = 0; p < key_length; ++p) work[size_t(p)] = key[size_t(state.old_position[size_t(p)])];
    add(work.data(), minus(work[size_t(account_position)]) ? -v : v);
  });
  state.flags &= ~kStateRekeying;
}

}  // namespace voq::engine

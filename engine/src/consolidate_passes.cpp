// The roll-up passes of a consolidation and the loading of its result.
//
// A pass books every cell it makes into the pass's sorted runs (add). The result is loaded in key
// order: a large one is written straight to the streams (SortedTrieWriter), a small one inserted
// cell by cell as any other trie is filled.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "consolidation_internal.h"
#include "voqhost/interrupt.h"
#include "voqhost/messages.h"

namespace voq::engine {

namespace {

constexpr int kInvalidCellsLogged = 10;

}  // namespace

bool Consolidation::members_valid(const int32_t* k, const int32_t* positions) {
  for (int p = 0; p < key_length; ++p) {
    int32_t m = positions != nullptr ? k[positions[p]] : k[p];
    if (m < 0 || m >= tables[size_t(p)].count) {
      if (++invalid_cells <= kInvalidCellsLogged) ypmlog(voq::msg583::kInvalidMemberSkipped, int(m), p);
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
  return destination->roll_local_currency == 0 && cp >= 0 && cp < key_length && is_local_currency(k[cp]);
}

bool is_local_currency(const tcb& d, int32_t c) {
  if (d.local_currencies == nullptr) return c == d.local_currency_member;
  return c >= 0 && c < d.local_currency_count && d.local_currencies[c] != 0;
}

bool journal_plays(const tcb& d, int32_t j, uint8_t role) {
  if (d.journal_roles != nullptr)
    return j >= 0 && j < d.journal_role_count && (d.journal_roles[j] & role) != 0;
  const std::pair<uint8_t, int32_t> ones[] = {{kJournalElim, d.elim_member}, {kJournalDupd, d.dupd_member},
                                              {kJournalDupe, d.dupe_member}, {kJournalJour, d.jour_member},
                                              {kJournalTota, d.tota_member}, {kJournalBase, d.base_member}};
  for (const auto& [bit, member] : ones)
    if ((role & bit) != 0 && j >= 0 && j == member) return true;
  return false;
}

int Consolidation::held_until(const int32_t* k) const {
  const int cp = destination->currency_position;
  if (organization_position == kNoPosition || !local_currency(k)) return -1;
  const Hierarchy& org = tables[size_t(organization_position)];
  const int32_t o = k[size_t(organization_position)];
  if (org.parent[size_t(o)] == NO_PARENT) return -1;
  const int org_level = org.level[size_t(o)];
  return tables[size_t(cp)].level[size_t(k[size_t(cp)])] > org_level ? org_level : -1;
}

int Consolidation::set_skips(PassWorker& w, int level) const {
  if (!local_currency(w.key)) {
    w.skip_org = w.skip_currency = kNoPosition;
    return -1;
  }
  const int held = held_until(w.key);
  w.skip_org = organization_position;
  w.skip_currency = held >= 0 && level > held ? destination->currency_position : kNoPosition;
  return held;
}

template <class F>
void Consolidation::catch_up_currency(PassWorker& w, int level, double value, F&& roll_from) {
  const size_t cp = size_t(destination->currency_position);
  const Hierarchy& h = tables[cp];
  double wt = 1;
  for (int32_t c = w.key[cp]; h.level[size_t(c)] > level && h.parent[size_t(c)] != NO_PARENT;) {
    const int s = h.sign[size_t(c)];
    wt = s == 999 ? 0.0 : wt * s;
    c = h.parent[size_t(c)];
    w.work[cp] = c;
    const double contribution = weighted(wt, value);
    add(w, w.work.data(), minus(w.work[size_t(account_position)]) ? -contribution : contribution);
    ++w.targets;
    roll_from(wt);
  }
  w.work[cp] = w.key[cp];
}

bool Consolidation::minus(int32_t account_member) const {
  return display_signs != nullptr && account_member >= 0 &&
         account_member < tables[size_t(account_position)].count && display_signs[account_member] == '-';
}

int Consolidation::balance_class(int32_t account_member) const {
  if (account == nullptr || account->account_types == nullptr || account_member < 0 ||
      account_member >= account->member_count)
    return 0;
  return account_balance_class(account->account_types[account_member]);
}

// The last pass's cells, in key order, into the destination trie. A result that fits well within
// the node budget is inserted cell by cell and stays in memory; a larger one is written straight to
// the streams, one finished subtree after the other, with only its top-level list in memory: by
// the workers range by range (consolidate_load.cpp), or else on this thread.
bool Consolidation::load_result() {
  tcb* d = destination;
  double value;
  // A signal is looked at every few thousand cells: a large result is not written to its end first.
  const auto stop = [&] { return cells_made % kCellsPerInterruptCheck == 0 && host_stop_requested(); };
  // A total that came to the marker is stored as it is, and counted: readers take it as missing.
  const double marker = std::isfinite(missing_marker) ? missing_marker : std::nan("");
  if (key_length >= 2 && input->cells() > d->pool->node_budget / 4) {
    const bool parallel = threads > 1 && input->cells() >= 2 * consolidation_min_lane_cells();
    if (parallel && load_in_parallel()) {
      input.reset();
      return !interrupted || !host_stop_requested();
    }
    SortedTrieWriter writer(d);
    while (input->next(key.data(), &value)) {
      writer.add(key.data(), &value);
      if (value == marker) note_marker_cells(d, 1, key.data());
      ++cells_made;
      if (stop()) return false;
    }
    writer.finish();
  } else {
    bool made;  // always: the runs give every key once
    while (input->next(key.data(), &value)) {
      touch_cell(d, key.data(), &value, &made);
      if (value == marker) note_marker_cells(d, 1, key.data());
      ++cells_made;
      keep_pool_within_budget(d, key.data());
      if (stop()) return false;
    }
  }
  input.reset();
  return true;
}

bool Consolidation::skipped(PassWorker& w, double v) {
  bool skip = false;
  if (mapped && v == 0.0) {
    int32_t j = journal_position >= 0 ? w.key[size_t(journal_position)] : -1;
    skip = j == -1 || !journal_plays(j, kJournalBase | kJournalTota);
  }
  if (skip) ++w.skipped;
  return skip;
}

void Consolidation::note_invalid(PassWorker& w, const int32_t* k) {
  if (w.serial) {
    members_valid(k, nullptr);
    return;
  }
  for (int p = 0; p < key_length; ++p)
    if (k[p] < 0 || k[p] >= tables[size_t(p)].count) {
      if (++w.invalid <= kInvalidCellsLogged) w.invalid_notes.emplace_back(k[p], p);
      return;
    }
}

void Consolidation::fold_workers() {
  for (PassWorker& w : workers) {
    state.targets += w.targets;
    state.skipped += w.skipped;
    state.level_list_hits += w.level_list_hits;
    for (const auto& [m, p] : w.invalid_notes)
      if (++invalid_cells <= kInvalidCellsLogged) ypmlog(voq::msg583::kInvalidMemberSkipped, int(m), p);
    invalid_cells += w.invalid - int64_t(w.invalid_notes.size());
    w.targets = w.skipped = w.level_list_hits = w.invalid = 0;
    w.invalid_notes.clear();
  }
}

void Consolidation::roll_up_cell(PassWorker& w, int level, int position, double weight, double value) {
  LineVector<int32_t>& work = w.work;
  for (int p = position; p < key_length; ++p) {
    int32_t m = work[size_t(p)];
    const Hierarchy& h = tables[size_t(p)];
    if (h.level[size_t(m)] != level || h.parent[size_t(m)] == NO_PARENT) continue;
    if (p == period_position || p == w.skip_org || p == w.skip_currency) continue;
    int s = h.sign[size_t(m)];
    double wt = s == 999 ? 0.0 : weight * s;
    work[size_t(p)] = h.parent[size_t(m)];
    double contribution = weighted(wt, value);
    add(w, work.data(), minus(work[size_t(account_position)]) ? -contribution : contribution);
    ++w.targets;
    roll_up_cell(w, level, p + 1, wt, value);
    work[size_t(p)] = m;
  }
}

double Consolidation::roll_up_weight(int level, const int32_t* k) const {
  const bool local = local_currency(k);
  int stepped = 0;
  for (int p = 0; p < key_length; ++p) {
    const Hierarchy& h = tables[size_t(p)];
    const int32_t m = k[p];
    if (h.level[size_t(m)] != level || (p == organization_position && local)) continue;
    if ((p == period_position && periods_apart) || h.parent[size_t(m)] == NO_PARENT) continue;
    ++stepped;
  }
  return 1.0 + std::ldexp(1.0, std::min(stepped, 60));
}

void Consolidation::level_pass(int level) {
  const bool first = level == deepest;
  folding_periods = fold_periods && level == 1;
  // Folded periods multiply what each contribution books by the periods its cell rolls up to.
  std::array<std::vector<uint32_t>, 3> rolls;
  if (folding_periods) rolls = period_rolls();
  const size_t pp = size_t(std::max(period_position, 0));
  consume_in_lanes(
      [&](PassWorker& w, double v) {
        if (skipped(w, v)) return;
        bool m = minus(w.key[size_t(account_position)]);
        add(w, w.key, first && m ? -v : v);
        w.work.assign(w.key, w.key + key_length);
        const double value = !first && m ? -v : v;
        const int held = set_skips(w, level);
        roll_up_cell(w, level, 0, 1.0, value);
        if (held == level)
          catch_up_currency(w, level, value, [&](double wt) { roll_up_cell(w, level, 0, wt, value); });
      },
      [&](const int32_t* k) {
        const double weight = roll_up_weight(level, k);
        if (!folding_periods) return weight;
        return weight * (1 + rolls[size_t(balance_class(k[account_position]))][size_t(k[pp])]);
      });
  folding_periods = false;
}

const std::vector<int32_t>& Consolidation::period_parents(int balance_class) const {
  return balance_class == 1 ? opening : balance_class == 2 ? closing : tables[size_t(period_position)].parent;
}

std::array<std::vector<uint32_t>, 3> Consolidation::period_rolls() const {
  const Hierarchy& h = tables[size_t(period_position)];
  std::array<std::vector<uint32_t>, 3> rolls;
  for (int cls = 0; cls < 3; ++cls) {
    const std::vector<int32_t>& up = period_parents(cls);
    rolls[size_t(cls)].assign(size_t(h.count), 0);
    for (int32_t m = 0; m < h.count; ++m)
      for (int32_t a = m; up[size_t(a)] != NO_PARENT && rolls[size_t(cls)][size_t(m)] < uint32_t(h.count);)
        a = up[size_t(a)], ++rolls[size_t(cls)][size_t(m)];
  }
  return rolls;
}

// What the period roll-up books for one contribution v to key k beyond k itself: v times the signs
// on the way, at each period the cell's balance class rolls it up to. ('-' accounts would negate both
// the value rolled and the contribution booked, which cancel exactly.) The parents are members of
// their dimension, so every key is valid.
void Consolidation::add_to_periods(PassWorker& w, const int32_t* k, double v) {
  const size_t pp = size_t(period_position);
  const std::vector<int32_t>& up = period_parents(balance_class(k[account_position]));
  int32_t m = k[pp];
  if (up[size_t(m)] == NO_PARENT) return;
  const Hierarchy& h = tables[pp];
  LineVector<int32_t>& work = w.period_work;
  work.assign(k, k + key_length);
  double wt = 1;
  do {
    const int s = h.sign[size_t(m)];
    wt = s == 999 ? 0.0 : wt * s;
    m = up[size_t(m)];
    work[pp] = m;
    w.out->add(work.data(), weighted(wt, v));
    ++w.targets;
  } while (up[size_t(m)] != NO_PARENT);
}

bool Consolidation::periods_foldable(int passes_before) const {
  // Folded, each contribution goes up the periods on its own, and a sum beyond a double could come out
  // otherwise than as the period pass adds it: no cell may overflow. Each input cell reaches a cell
  // once, with a weight of -1, 0 or 1, so no cell's magnitude exceeds the input cells' count times
  // their largest magnitude; that product, well below the largest double, is what decides. Both are
  // exact whatever the threads that counted them, and so is the decision. The passes of entries of
  // their own, and the timing notes, which count the period pass, keep it.
  if (optimised || period_position == kNoPosition || deepest < 1 || passes_before > 0 || state.timing)
    return false;
  const double largest = source_magnitude;
  return largest >= 0 && source_cells > 0 &&
         largest < std::numeric_limits<double>::max() / 4 / double(source_cells);
}

void Consolidation::period_pass() {
  const size_t pp = size_t(period_position);
  // A cell makes one contribution of its own and one per period it rolls up to, on the chain its
  // account's balance class takes. Reading a cell and booking its own contribution costs about four
  // fifths of booking one to a parent period (measured per lane): the weights of a lane's cells.
  const std::array<std::vector<uint32_t>, 3> rolls = period_rolls();
  const auto weigh = [&](const int32_t* key) {
    return 4.0 + 5.0 * rolls[size_t(balance_class(key[size_t(account_position)]))][size_t(key[pp])];
  };
  consume_in_lanes(
      [&](PassWorker& w, double v) {
        add(w, w.key, v);
        add_to_periods(w, w.key, v);
      },
      weigh);
}

void Consolidation::optimised_roll_up(PassWorker& w, size_t at, double weight, double value,
                                      int period_class) {
  LineVector<int32_t>& work = w.work;
  for (size_t i = at; i < w.listed.size(); ++i) {
    int p = w.listed[i];
    int32_t m = work[size_t(p)];
    const Hierarchy& h = tables[size_t(p)];
    int32_t parent = h.parent[size_t(m)];
    if (p == period_position)
      parent = period_class == 1 ? opening[size_t(m)] : period_class == 2 ? closing[size_t(m)] : parent;
    if (parent == NO_PARENT) continue;
    int s = h.sign[size_t(m)];
    double wt = s == 999 ? 0.0 : weight * s;
    work[size_t(p)] = parent;
    double contribution = weighted(wt, value);
    add(w, work.data(), minus(work[size_t(account_position)]) ? -contribution : contribution);
    ++w.targets;
    optimised_roll_up(w, i + 1, wt, value, period_class);
    work[size_t(p)] = m;
  }
}

void Consolidation::optimised_level_pass(int level) {
  state.flags |= kStateInserting;
  // Without a re-keying pass the first level pass is the one that stores '-' accounts negated, as in
  // the default mode: both modes then give the same cells.
  const bool first = !reordered && level == deepest;
  consume_in_lanes(
      [&](PassWorker& w, double v) {
        if (skipped(w, v)) return;
        const int32_t* key = w.key;
        const bool m = minus(key[size_t(account_position)]);
        add(w, key, first && m ? -v : v);
        const int held = set_skips(w, level);
        // The positions of k on this level that the cell steps.
        const auto list = [&](const int32_t* k) {
          w.listed.clear();
          for (int p = 0; p < key_length; ++p) {
            if (tables[size_t(p)].level[size_t(k[size_t(p)])] != level) continue;
            if (p == w.skip_org || p == w.skip_currency || (p == period_position && periods_apart)) continue;
            w.listed.push_back(p);
          }
        };
        list(key);
        const double value = !first && m ? -v : v;
        const int period_class = period_position >= 0 ? balance_class(key[size_t(account_position)]) : 0;
        if (!w.listed.empty()) {
          ++w.level_list_hits;
          w.work.assign(key, key + key_length);
          optimised_roll_up(w, 0, 1.0, value, period_class);
        }
        if (held == level) {
          w.work.assign(key, key + key_length);
          catch_up_currency(w, level, value, [&](double wt) {
            list(w.work.data());
            optimised_roll_up(w, 0, wt, value, period_class);
          });
        }
      },
      [&](const int32_t* k) { return roll_up_weight(level, k); });
  state.flags &= ~kStateInserting;
}

void Consolidation::rekey_pass() {
  state.flags |= kStateRekeying;
  consume_in_lanes([&](PassWorker& w, double v) {
    LineVector<int32_t>& work = w.work;
    for (int p = 0; p < key_length; ++p) work[size_t(p)] = w.key[size_t(state.old_position[size_t(p)])];
    add(w, work.data(), minus(work[size_t(account_position)]) ? -v : v);
  });
  state.flags &= ~kStateRekeying;
}

}  // namespace voq::engine

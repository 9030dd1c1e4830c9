/*
 * Finds totals that went beyond the range of a double. Keys of very large amounts are collected
 * first; the totals such an amount can reach are then worked out from the hierarchies and special
 * bookings, looked up in the engine and reported as a count with one example. The collected keys,
 * the parent tables and the positions of the special dimensions all follow the order of dims_, so
 * a change in the dimension chain must go through reorder before more keys are noted or the report
 * is made.
 */
#include "consobj/overflow_watch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/worker_results.h"
#include "consobj/cell_store.h"
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqhost/strings.h"

namespace voq::consobj {

using namespace voq::common;

namespace {

// Larger than any contribution to a total that does not overflow with 2^36 contributions or fewer.
const double kLarge = std::ldexp(DBL_MAX, -36);

// The parent of every member: the closest member before it one level up (-1 for none), as the
// engine's consolidation finds it.
std::vector<int32_t> parents_of(const FdbDimension* d) {
  const int32_t n = std::max(d->member_count, 0);
  std::vector<int32_t> parent(static_cast<std::size_t>(n), -1);
  if (d->levels == nullptr) return parent;
  // Holds the latest member seen on each level. Levels 0, 1, 2, 1 give the parents -1, 0, 1, 0; a
  // member that skips a level, as in 0, 2, finds no entry and keeps -1.
  std::vector<int32_t> last_at_level;
  for (int32_t m = 0; m < n; ++m) {
    const int32_t level = std::max<int32_t>(d->levels[m], 0);
    if (level > 0 && static_cast<std::size_t>(level - 1) < last_at_level.size())
      parent[static_cast<std::size_t>(m)] = last_at_level[static_cast<std::size_t>(level - 1)];
    if (last_at_level.size() <= static_cast<std::size_t>(level))
      last_at_level.resize(static_cast<std::size_t>(level) + 1, -1);
    last_at_level[static_cast<std::size_t>(level)] = m;
  }
  return parent;
}

// Appends m and then its parents up to the top. An m out of range appends nothing, and one call
// appends at most 101 members.
void add_with_ancestors(const std::vector<int32_t>& parent, int32_t m, std::vector<int32_t>& out) {
  for (int32_t steps = 0; m >= 0 && m < static_cast<int32_t>(parent.size()) && steps <= 100; ++steps) {
    out.push_back(m);
    m = parent[static_cast<std::size_t>(m)];
  }
}

}  // namespace

OverflowWatch::OverflowWatch(std::vector<const FdbDimension*> dims, bool hierarchy, Bookings bookings)
    : dims_(std::move(dims)), hierarchy_(hierarchy), bookings_(std::move(bookings)) {
  if (hierarchy_)
    for (const FdbDimension* d : dims_) parents_.push_back(parents_of(d));
}

void OverflowWatch::note(const int32_t* key, double value) {
  // The limit is about 2.6e297: 1e300 is noted, 1e290 is not. Amounts that are already infinite or
  // NaN are left out.
  if (!std::isfinite(value) || std::fabs(value) <= kLarge) return;
  large_.insert(std::vector<int32_t>(key, key + dims_.size()));
}

void OverflowWatch::reorder(const FdbDimension* first) {
  std::vector<const FdbDimension*> order;
  for (const FdbDimension* d = first; d != nullptr; d = d->next) order.push_back(d);
  if (order == dims_ || order.size() != dims_.size()) return;
  // from[i] is the old position of the dimension now at i. When A, B, C becomes C, A, B it is 2,
  // 0, 1, and key (5, 6, 7) turns into (7, 5, 6). Dimensions are matched by address, so the chain
  // must link the same objects.
  std::vector<std::size_t> from(order.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    from[i] = static_cast<std::size_t>(std::find(dims_.begin(), dims_.end(), order[i]) - dims_.begin());
  const auto moved = [&](int32_t p) {
    for (std::size_t i = 0; i < from.size(); ++i)
      if (p >= 0 && from[i] == static_cast<std::size_t>(p)) return static_cast<int32_t>(i);
    return int32_t{-1};
  };
  bookings_.organization_position = moved(bookings_.organization_position);
  bookings_.partner_position = moved(bookings_.partner_position);
  bookings_.journal_position = moved(bookings_.journal_position);
  std::set<std::vector<int32_t>> keys;
  for (const std::vector<int32_t>& k : large_) {
    std::vector<int32_t> key(k.size());
    for (std::size_t i = 0; i < k.size(); ++i) key[i] = k[from[i]];
    keys.insert(std::move(key));
  }
  large_ = std::move(keys);
  std::vector<std::vector<int32_t>> parents(order.size());
  for (std::size_t i = 0; i < order.size() && hierarchy_; ++i) parents[i] = std::move(parents_[from[i]]);
  parents_ = std::move(parents);
  dims_ = std::move(order);
}

// The members of the dimension at position that a total reached from key can hold.
std::vector<int32_t> OverflowWatch::reachable(const int32_t* key, std::size_t position) const {
  std::vector<int32_t> out;
  const int32_t m = key[position];
  if (!hierarchy_) {
    out.push_back(m);
    return out;
  }
  const std::vector<int32_t>& parent = parents_[position];
  add_with_ancestors(parent, m, out);
  // A member mapped onto this one, or the one this one is mapped onto, receives a copy.
  if (const FdbDimension* d = dims_[position]; d->map_to != nullptr)
    for (int32_t other = 0; other < d->member_count; ++other)
      if (d->map_to[other] == m || (m >= 0 && m < d->member_count && d->map_to[m] == other))
        add_with_ancestors(parent, other, out);
  const auto at = [&](int32_t p) { return p >= 0 && static_cast<std::size_t>(p) == position; };
  // An elimination is booked at an organisation above the posting's, with that organisation (or the
  // posting's partner) as the partner.
  if (at(bookings_.partner_position) && bookings_.organization_position >= 0) {
    // Organisation numbers are used as partner numbers here, which needs both dimensions to number
    // their members alike.
    std::vector<int32_t> organisations;
    add_with_ancestors(parents_[static_cast<std::size_t>(bookings_.organization_position)],
                       key[bookings_.organization_position], organisations);
    for (int32_t o : organisations) add_with_ancestors(parent, o, out);
  }
  if (at(bookings_.journal_position))
    for (int32_t j : bookings_.journal_members) add_with_ancestors(parent, j, out);
  // Members reached in several ways are kept once, or report would form the same totals
  // repeatedly.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

int OverflowWatch::report(EngineSession& engine, tcb* handle) {
  if (large_.empty()) return 0;
  TrieItem* scratch = engine.scratch(handle);
  if (scratch == nullptr) return kWorkerEngineFailed;
  const std::size_t n = dims_.size();
  // A set, so that a total reached from several noted keys is looked up and counted once.
  std::set<std::vector<int32_t>> totals;
  for (const std::vector<int32_t>& key : large_) {
    std::vector<std::vector<int32_t>> choices(n);
    for (std::size_t i = 0; i < n; ++i) choices[i] = reachable(key.data(), i);
    std::vector<std::size_t> at(n, 0);
    std::vector<int32_t> total(n);
    for (;;) {
      for (std::size_t i = 0; i < n; ++i) total[i] = choices[i][at[i]];
      totals.insert(total);
      // Steps through the combinations with the last dimension fastest. With 2 and 3 choices, (0,
      // 2) wraps the second place and moves on to (1, 0); after (1, 2) both wrap, i reaches 0 and
      // the loop ends with 6 totals formed.
      std::size_t i = n;
      while (i > 0 && ++at[i - 1] == choices[i - 1].size()) at[--i] = 0;
      if (i == 0) break;
    }
  }
  int64_t overflowed = 0;
  std::string first;
  for (const std::vector<int32_t>& total : totals) {
    bool beyond = false;
    const int jumped = EngineSession::guarded(handle, [&](tcb* t) {
      std::memcpy(scratch->key, total.data(), 4 * n);
      TrieItem* ref = scratch;
      const TrieItem* cell = engine.calls().find_item(t, &ref);
      // A combination without a cell is no overflow, nor is the missing value, which may itself be
      // a NaN and is therefore compared by its bits.
      beyond = cell != nullptr && !std::isfinite(cell->values[0]) &&
               std::bit_cast<uint64_t>(cell->values[0]) != std::bit_cast<uint64_t>(handle->missing_value);
    });
    if (jumped != 0) return EngineSession::failure_of_jump(handle, jumped);
    if (!beyond) continue;
    if (overflowed++ == 0) first = cell_text(dims_, total.data());
  }
  // Overflow is reported but is not a failure: the result is 0 all the same.
  if (overflowed > 0) ypmlog(voq::msg583::kSumsOverflowed, overflowed, first);
  return 0;
}

// Names a cell for a message, as in ACCOUNT=1000, TIME=7. A member is shown by its ID, or else by
// its label without the leading dots, or else by its number, which also serves for a member out of
// range.
std::string OverflowWatch::cell_text(const std::vector<const FdbDimension*>& dims, const int32_t* key) {
  std::string text;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const FdbDimension* d = dims[i];
    const int32_t m = key[i];
    std::string member;
    if (m >= 0 && m < d->member_count) {
      if (d->ids != nullptr && d->id_width > 0)
        member = host_trim(d->ids + int64_t{m} * d->id_width, d->id_width);
      if (member.empty() && d->long_labels != nullptr) {
        member = host_trim(d->long_labels + int64_t{m} * d->long_width, d->long_width);
        member.erase(0,
                     member.find_first_not_of('.') == std::string::npos ? 0 : member.find_first_not_of('.'));
      }
    }
    if (member.empty()) member = std::to_string(m);
    if (i > 0) text += ", ";
    text += dimension_name(d) + "=" + member;
  }
  return text;
}

}  // namespace voq::consobj

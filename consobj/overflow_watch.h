// Totals beyond a double. A total of a consolidated or combined trie that overflows holds an infinite
// (or, after adding infinities of both signs, a NaN) value, which reads as missing: the producers
// say so once, with the count of such totals and the first of them (583/950).
//
// A total can only overflow when one of the values added into it is large: a total adds at most
// 2^36 contributions (the cells of the input and the entries booked for them), each at most as
// large as the input value it comes from, so one of them is larger than the largest double / 2^36.
// The watch keeps the input cells that large (none in any real ledger), and afterwards looks up
// every total such a cell can reach: the combinations of the ancestors of its members (and of the
// members an elimination, a reclassification or a mapping books it on).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/engine_session.h"
#include "voqtrie/fdb_records.h"

namespace voq::consobj {

class OverflowWatch {
 public:
  // What the consolidation books besides the roll-up: key positions (-1 absent) and members.
  struct Bookings {
    int32_t organization_position = -1, partner_position = -1, journal_position = -1;
    std::vector<int32_t> journal_members;  // ELIM, DUPD, DUPE, BASE as present

    // The bookings of a consolidation request.
    static Bookings of(const common::EngineSession::Consolidation& c) {
      Bookings b;
      b.organization_position = c.organization_position;
      b.partner_position = c.partner_position;
      b.journal_position = c.journal_position;
      for (int32_t j : {c.elim_member, c.dupd_member, c.dupe_member, c.base_member})
        if (j >= 0) b.journal_members.push_back(j);
      return b;
    }
  };

  // dims: the result's dimensions in key order; without a hierarchy (a combine) only the cells
  // themselves are looked up.
  OverflowWatch(std::vector<const FdbDimension*> dims, bool hierarchy, Bookings bookings);
  OverflowWatch(std::vector<const FdbDimension*> dims, bool hierarchy)
      : OverflowWatch(std::move(dims), hierarchy, Bookings()) {}

  // An input cell (key in the result's key order).
  void note(const int32_t* key, double value);

  // The result's dimensions in the order its keys took (the consolidation may reorder them).
  void reorder(const FdbDimension* first);

  // Looks the reachable totals up in handle and logs 583/950 when any overflowed. 0, or the worker
  // code of a failed engine call.
  int report(common::EngineSession& engine, tcb* handle);

  // The text a message names a cell by: "DIM=member, ..." with each member's ID (or its label
  // without the leading dots).
  static std::string cell_text(const std::vector<const FdbDimension*>& dims, const int32_t* key);

 private:
  std::vector<int32_t> reachable(const int32_t* key, std::size_t position) const;

  std::vector<const FdbDimension*> dims_;
  bool hierarchy_;
  Bookings bookings_;
  std::vector<std::vector<int32_t>> parents_;  // per dimension: each member's parent, -1 for none
  std::set<std::vector<int32_t>> large_;
};

}  // namespace voq::consobj

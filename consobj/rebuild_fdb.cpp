// rebuild_fdb: a type-2 FDB rewritten with every parent cell derived again from its leaf cells,
// signs applied. With a journal ('J') dimension beside the organisation ('O') and counterpart ('T')
// dimensions the leaf cells are consolidated as the build consolidates them (eliminations booked on
// the ELIM journal member); without one, intercompany values stop below the organisations' common
// parent.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_producer.h"
#include "consobj/cell_store.h"
#include "consobj/consolidation_workers.h"
#include "consobj/hierarchy_data_set.h"
#include "consobj/overflow_watch.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"
#include "voqtrie/consolidation.h"

namespace voq::consobj {

using namespace voq::common;

namespace {

bool is_missing_marker(double v, double marker) {
  return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(marker) || host_is_special(v);
}

// The first counterpart member whose ID equals id (the shorter one blank-padded), or -1.
int32_t counterpart_with_id(const FdbDimension* partner, const char* id, int32_t width) {
  if (partner->ids == nullptr) return -1;
  for (int32_t m = 0; m < partner->member_count; ++m)
    if (same_padded_text(partner->ids + int64_t{m} * partner->id_width, partner->id_width, id, width))
      return m;
  return -1;
}

// The consolidation the build ran, as far as the stored FDB tells it: its special dimensions and
// members found as the build finds them in the hierarchy (the last dimension of each type; in a
// journal dimension the first of ELIM, DUPD, DUPE, JOUR, TOTA, BASE that a member's ID begins with),
// with the build's default arguments (no reclassification, the local currency only).
EngineSession::Consolidation stored_consolidation(const std::vector<FdbDimension*>& dims) {
  EngineSession::Consolidation c;
  for (int32_t i = 0; i < static_cast<int32_t>(dims.size()); ++i) {
    FdbDimension* x = dims[static_cast<std::size_t>(i)];
    switch (x->type_letter) {
      case 'A':
        c.account_dimension = x, c.account_position = i;
        break;
      case 'O':
        c.organization_position = i;
        break;
      case 'T':
        c.partner_position = i;
        break;
      case 'J':
        c.journal_position = i;
        break;
      case 'C':
        c.currency_position = i;
        break;
      default:
        break;
    }
    if (x->ids != nullptr)
      for (int32_t m = 0; m < x->member_count; ++m)
        note_special_member(x->type_letter, std::string_view(x->ids + int64_t{m} * x->id_width, x->id_width),
                            m, c);
  }
  if (c.account_dimension != nullptr && c.account_dimension->account_types != nullptr)
    for (int32_t m = 0; m < c.account_dimension->member_count; ++m)
      if (c.account_dimension->account_types[m] >= 11) c.high_account_types = true;
  c.eliminate = c.organization_position >= 0 && c.partner_position >= 0 && c.journal_position >= 0;
  c.all_currencies = c.currency_position < 0 || c.local_currency_member < 0;
  c.options = kConsolidateNoReorder;  // the rebuilt FDB keeps the stored dimension order
  return c;
}

// True when every member below the top level has a member one level up before it: the build's
// consolidation refuses anything else.
bool every_member_has_a_parent(const std::vector<FdbDimension*>& dims) {
  for (const FdbDimension* x : dims) {
    std::vector<char> seen(100, 0);
    for (int32_t m = 0; x->levels != nullptr && m < x->member_count; ++m) {
      const int32_t level = std::clamp<int32_t>(x->levels[m], 0, 99);
      if (level > 0 && !seen[static_cast<std::size_t>(level - 1)]) return false;
      seen[static_cast<std::size_t>(level)] = 1;
    }
  }
  return true;
}

// An FDB with an organisation, a trading-partner and a journal dimension was consolidated by the
// build with eliminations booked on the journal's ELIM member at the lowest organisation above both
// companies: the rebuild consolidates its bottom-level cells in the same way, so that it gives the
// build's cells.
int reconsolidate(EngineSession& engine, CellStore& cells, const std::vector<FdbDimension*>& dims,
                  FdbDescription& d, HostPool* pool, CatalogEntry* out) {
  const int32_t n = static_cast<int32_t>(dims.size());
  int code = 0;
  tcb* target = engine.create(n, 0, 0, nullptr, &code);
  if (target == nullptr) return code;
  EngineSession::set_missing_value(target, d.header.missing_marker);
  EngineSession::Consolidation c = stored_consolidation(dims);
  std::vector<const FdbDimension*> order(dims.begin(), dims.end());
  OverflowWatch watch(order, true, OverflowWatch::Bookings::of(c));
  for (std::size_t i = 0; i < cells.size(); ++i) {
    watch.note(cells.at(i).key.data(), cells.at(i).value);
    if (int r = engine.add_cell(target, cells.at(i).key.data(), cells.at(i).value); r != 0) return r;
  }
  FdbDimension* first = d.first_dimension;
  c.first_dimension = &first;
  c.pool = pool;
  if (int rc = engine.consolidate(target, c); rc != 0)
    return rc == kConsolidateRefused ? kWorkerConsolidationRefused : rc;
  watch.reorder(first);
  if (int rc = watch.report(engine, target); rc != 0) return rc;
  FdbHeader header = d.header;
  header.inserted_cells = EngineSession::clock(target);
  header.fdb_type = 2;
  if (int r = engine.write_fdb(target, out, &header, first, pool); r != 0)
    return r == kWorkerNoMemory ? r : kWorkerCatalog;
  return 0;
}

}  // namespace

int rebuild_fdb(CatalogEntry* in, CatalogEntry* out) {
  // The input's description; its pool holds everything else of the call too.
  PooledDescription input;
  if (!input.pool) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  FdbDescription& d = input.description;
  if (int rc = input.read(in); rc != 0) return rc;
  if (d.header.fdb_type != 2) {
    ypmlog(voq::msg583::kNotRebuildable);
    return kWorkerLogged;
  }
  std::vector<FdbDimension*> dims;
  for (FdbDimension* x = d.first_dimension; x != nullptr; x = x->next) dims.push_back(x);
  const int32_t n = static_cast<int32_t>(dims.size());

  // Leaf flags: a member is a leaf unless the next member is deeper.
  std::vector<std::vector<char>> leaf(dims.size());
  int32_t org = -1, partner = -1;
  for (int32_t i = 0; i < n; ++i) {
    const FdbDimension* x = dims[static_cast<std::size_t>(i)];
    auto& flags = leaf[static_cast<std::size_t>(i)];
    flags.assign(static_cast<std::size_t>(std::max(x->member_count, 0)), 1);
    for (int32_t m = 0; x->levels != nullptr && m + 1 < x->member_count; ++m)
      flags[static_cast<std::size_t>(m)] = x->levels[m + 1] > x->levels[m] ? 0 : 1;
    if (x->type_letter == 'O') org = i;
    if (x->type_letter == 'T') partner = i;
  }
  const bool eliminate = org >= 0 && partner >= 0;

  EngineSession engine;
  if (int rc = engine.load(); rc != 0) return rc;
  int code = 0;
  tcb* reader = engine.create(n, 0, 0, nullptr, &code);
  if (reader == nullptr) return code;
  if (int rc = engine.open_stored(reader, in, d); rc != 0) return rc;
  CellStore cells(n);
  const uint64_t end_bits = std::bit_cast<uint64_t>(double{d.header.reserved_324});
  int rc = engine.for_each_cell(reader, input.pool.get(), d.first_dimension,
                                [&](const int32_t* key, double value) {
                                  // A header without an end marker holds 0 there: zero-valued cells are real
                                  // cells.
                                  if (end_bits != 0 && std::bit_cast<uint64_t>(value) == end_bits) return 0;
                                  for (int32_t i = 0; i < n; ++i) {
                                    const auto& flags = leaf[static_cast<std::size_t>(i)];
                                    if (key[i] < 0 || key[i] >= static_cast<int32_t>(flags.size()) ||
                                        !flags[static_cast<std::size_t>(key[i])])
                                      return 0;
                                  }
                                  cells.add(key, value);
                                  return 0;
                                });
  if (rc != 0) return rc;
  if (int r = engine.close(reader); r != 0) return r;
  if (partner >= 0 && org >= 0 &&
      std::any_of(dims.begin(), dims.end(), [](const FdbDimension* x) { return x->type_letter == 'J'; }) &&
      std::any_of(dims.begin(), dims.end(), [](const FdbDimension* x) { return x->type_letter == 'A'; }) &&
      every_member_has_a_parent(dims))
    return reconsolidate(engine, cells, dims, d, input.pool.get(), out);

  const auto started = std::chrono::steady_clock::now();
  const double missing = d.header.missing_marker;
  std::vector<int32_t> key(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    const FdbDimension* x = dims[static_cast<std::size_t>(i)];
    for (int32_t level = x->deepest_level; level >= 1; --level) {
      std::vector<int32_t> parent = parents_at_level(x, level);
      std::vector<int32_t> map;
      const bool here = eliminate && i == org;
      if (here) {
        const FdbDimension* t = dims[static_cast<std::size_t>(partner)];
        map.assign(static_cast<std::size_t>(std::max(t->member_count, 0)), -1);
        for (int32_t m = 0; m < x->member_count; ++m) {
          if (parent[static_cast<std::size_t>(m)] < 0 || x->ids == nullptr) continue;
          // Organisations sharing an ID: the last one's parent holds for the counterpart.
          int32_t c = counterpart_with_id(t, x->ids + int64_t{m} * x->id_width, x->id_width);
          if (c >= 0) map[static_cast<std::size_t>(c)] = parent[static_cast<std::size_t>(m)];
        }
      }
      const std::size_t existing = cells.size();
      for (std::size_t c = 0; c < existing; ++c) {
        const int32_t member = cells.at(c).key[static_cast<std::size_t>(i)];
        const int32_t up = parent[static_cast<std::size_t>(member)];
        if (up < 0) continue;
        if (here) {
          const int32_t counterpart = cells.at(c).key[static_cast<std::size_t>(partner)];
          if (counterpart >= 0 && counterpart < static_cast<int32_t>(map.size()) &&
              map[static_cast<std::size_t>(counterpart)] == up)
            continue;  // between two organisations under the same parent
        }
        key = cells.at(c).key;
        key[static_cast<std::size_t>(i)] = up;
        double value = cells.at(c).value;
        const bool value_missing = is_missing_marker(value, missing);
        if (!value_missing && x->signs != nullptr && x->signs[member] < 0) value = -value;
        // A total beyond a double stays overflowed whatever is added to it later, and so does every
        // total above it (an infinite sum would otherwise read as missing and be replaced).
        const bool from_overflow = cells.at(c).overflowed;
        bool made;
        CellStore::Cell* cell = cells.find_or_add(key.data(), value, &made);
        if (made) {
          cell->overflowed = from_overflow;
        } else if (from_overflow) {
          cell->overflowed = true;
        } else if (!value_missing && !cell->overflowed) {
          cell->value = is_missing_marker(cell->value, missing) ? value : cell->value + value;
          cell->overflowed = !std::isfinite(cell->value);
        }
      }
    }
  }
  const auto ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  ypmlog(voq::msg583::kRollUpTicks, static_cast<long long>(ticks));

  // Overflowed totals are stored missing, and said once.
  int64_t overflowed = 0;
  const std::vector<const FdbDimension*> order(dims.begin(), dims.end());
  const std::vector<int32_t>* first_key = nullptr;  // the first in key order
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (!cells.at(c).overflowed) continue;
    ++overflowed;
    if (first_key == nullptr || cells.at(c).key < *first_key) first_key = &cells.at(c).key;
    cells.at(c).value = missing;
  }
  if (overflowed > 0)
    ypmlog(voq::msg583::kSumsOverflowed, overflowed, OverflowWatch::cell_text(order, first_key->data()));

  tcb* target = engine.create(n, 0, 0, nullptr, &code);
  if (target == nullptr) return code;
  EngineSession::set_missing_value(target, missing);
  for (std::size_t c = 0; c < cells.size(); ++c)
    if (int r = engine.add_cell(target, cells.at(c).key.data(), cells.at(c).value); r != 0) return r;

  FdbHeader header = d.header;
  header.inserted_cells = static_cast<int32_t>(std::min<std::size_t>(cells.size(), INT32_MAX));
  header.fdb_type = 2;
  if (int r = engine.write_fdb(target, out, &header, d.first_dimension, input.pool.get()); r != 0)
    return r == kWorkerNoMemory ? r : kWorkerCatalog;
  return 0;
}

}  // namespace voq::consobj

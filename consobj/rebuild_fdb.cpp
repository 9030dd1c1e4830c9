// rebuild_fdb: a type-2 FDB rewritten with every parent cell derived again from its leaf cells.
//
// The leaf cells (every member a leaf) are consolidated by the engine as _BUILD_FDB_ consolidates
// them, with what the FDB holds of that build: its special dimensions and members (organisations,
// trading partners, journals with ELIM and the others, the local currencies), the account types that
// give balance accounts their first or last period, and the signs. So the rebuild of what the build
// wrote gives the build's cells, whatever its dimensions, as long as the build used nothing the FDB
// does not hold (display signs, member mapping, SIGN 0, the build's arguments 9 to 12). An FDB with
// a member that has no parent one level up, which the build never writes, is refused as the build
// refuses it (583/25 names the member).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_producer.h"
#include "common/overflowed_totals.h"
#include "consobj/cell_store.h"
#include "consobj/consolidation_workers.h"
#include "consobj/hierarchy_data_set.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"
#include "voqtrie/consolidation.h"

namespace voq::consobj {

using namespace voq::common;

namespace {

// The consolidation the build ran, as far as the stored FDB tells it: its special dimensions (the
// last dimension of each type) and members found as the build finds them in the hierarchy, with the
// build's default arguments (no reclassification, the local currencies only). `members` holds the
// special members for as long as the consolidation runs. kWorkerLogged when the build would have
// been refused (several ELIM members, none of them ELIM itself), else 0.
int stored_consolidation(const std::vector<FdbDimension*>& dims, SpecialMembers* members,
                         EngineSession::Consolidation* out) {
  EngineSession::Consolidation& c = *out;
  for (int32_t i = 0; i < static_cast<int32_t>(dims.size()); ++i)
    note_special_dimension(dims[static_cast<std::size_t>(i)]->type_letter, i, c);
  const auto at = [&](int32_t position) {
    return position >= 0 ? dims[static_cast<std::size_t>(position)] : nullptr;
  };
  find_special_members(at(c.journal_position), at(c.currency_position), members);
  set_special_members(*members, c);
  if (c.account_position >= 0) c.account_dimension = dims[static_cast<std::size_t>(c.account_position)];
  if (c.account_dimension != nullptr && c.account_dimension->account_types != nullptr)
    for (int32_t m = 0; m < c.account_dimension->member_count; ++m)
      if (c.account_dimension->account_types[m] >= 11) c.high_account_types = true;
  // Without an account dimension (an FDB the build did not write) the first one carries the roll-up,
  // with no account types.
  if (c.account_dimension == nullptr && !dims.empty()) {
    c.account_dimension = dims.front();
    c.account_position = 0;
    c.high_account_types = false;
  }
  c.eliminate = c.org_position >= 0 && c.partner_position >= 0 && c.journal_position >= 0;
  c.all_currencies = c.currency_position < 0 || members->local.members.empty();
  c.options = kConsolidateNoReorder;  // the rebuilt FDB keeps the stored dimension order
  return refuse_parts_without_one_member(*members, at(c.journal_position), c.eliminate, false, false);
}

// The leaf cells consolidated as the build consolidated them.
int reconsolidate(EngineSession& engine, CellStore& cells, const std::vector<FdbDimension*>& dims,
                  FdbDescription& d, HostPool* pool, CatalogEntry* out) {
  const int32_t n = static_cast<int32_t>(dims.size());
  int code = 0;
  tcb* target = engine.create(n, 0, 0, nullptr, &code);
  if (target == nullptr) return code;
  EngineSession::set_missing_value(target, d.header.missing_marker);
  SpecialMembers members;
  EngineSession::Consolidation c;
  if (int rc = stored_consolidation(dims, &members, &c); rc != 0) return rc;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (int r = engine.add_cell(target, cells.at(i).key.data(), cells.at(i).value); r != 0) return r;
  }
  FdbDimension* first = d.first_dimension;
  c.first_dimension = &first;
  c.pool = pool;
  const auto started = std::chrono::steady_clock::now();
  if (int rc = engine.consolidate(target, c); rc != 0)
    return rc == kConsolidateRefused ? kWorkerConsolidationRefused : rc;
  ypmlog(voq::msg583::kRollUpTicks,
         static_cast<long long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                 .count()));
  FdbHeader header = d.header;
  header.inserted_cells = EngineSession::clock(target);
  header.fdb_type = 2;
  if (int r = engine.write_fdb(target, out, &header, first, pool); r != 0)
    return r == kWorkerNoMemory ? r : kWorkerCatalog;
  report_overflowed_totals(target, first);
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
  for (int32_t i = 0; i < n; ++i) {
    const FdbDimension* x = dims[static_cast<std::size_t>(i)];
    auto& flags = leaf[static_cast<std::size_t>(i)];
    flags.assign(static_cast<std::size_t>(std::max(x->member_count, 0)), 1);
    for (int32_t m = 0; x->levels != nullptr && m + 1 < x->member_count; ++m)
      flags[static_cast<std::size_t>(m)] = x->levels[m + 1] > x->levels[m] ? 0 : 1;
  }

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
  if (dims.empty()) {
    ypmlog(voq::msg583::kNotRebuildable);
    return kWorkerLogged;
  }
  return reconsolidate(engine, cells, dims, d, input.pool.get(), out);
}

}  // namespace voq::consobj

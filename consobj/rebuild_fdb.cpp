// rebuild_fdb: a type-2 FDB rewritten with every parent cell derived again from its leaf cells.
//
// The leaf cells (every member a leaf) are consolidated by the engine as _BUILD_FDB_ consolidates
// them, with what the FDB holds of that build: its special dimensions and members (organisations,
// trading partners, journals with ELIM and the others, the local currencies), the account types that
// give balance accounts their first or last period, and the signs. So the rebuild of what the build
// wrote gives the build's cells, whatever its dimensions, as long as the build used nothing the FDB
// does not hold (display signs, member mapping, SIGN 0, the build's arguments 9 to 12). An FDB with
// a member that has no parent one level up, which the build never writes, is refused as the build
// refuses it (583/25 names the member). Where the rebuilt totals differ from those the FDB held (such a
// build, or bottom-level cells changed since), the rebuild writes its own and says where they part
// (583/1850).
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_producer.h"
#include "common/overflowed_totals.h"
#include "consobj/cell_store.h"
#include "consobj/consolidation_workers.h"
#include "consobj/hierarchy_data_set.h"
#include "voqhost/catalog.h"
#include "voqhost/formats.h"
#include "voqhost/lists.h"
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

// The cells the input held on a member with children in some dimension, by key.
using HeldTotals = std::map<std::vector<int32_t>, double>;

// Where the rebuilt totals differ from those the input held: the cells that differ, and of them the
// ones none of whose children (one dimension's member replaced by a child) differ, where the figures
// part; the first of those in key order, with both values (none: no such cell).
struct Differences {
  std::size_t cells = 0;
  std::size_t origins = 0;
  std::vector<int32_t> first;
  std::optional<double> held, rebuilt;
};

// A value readers take as missing: the host's missing value (a total beyond a double) or the marker.
bool missing_like(double v, double marker) {
  return host_is_special(v) || std::memcmp(&v, &marker, sizeof v) == 0;
}

// Compares the totals written to the output entry with those held, reading the entry back. Two
// totals agree when both are missing or differ by no more than tolerance (the build and the rebuild
// may add in other orders).
int compare_totals(EngineSession& engine, CatalogEntry* written, const std::vector<FdbDimension*>& dims,
                   const std::vector<std::vector<char>>& leaf, HeldTotals& held, double marker,
                   double tolerance, Differences* out) {
  const std::size_t n = dims.size();
  PooledDescription output;
  if (!output.pool) return kWorkerNoMemory;
  if (int rc = output.read(written); rc != 0) return rc;
  int code = 0;
  tcb* reader = engine.create(static_cast<int32_t>(n), 0, 0, nullptr, &code);
  if (reader == nullptr) return code;
  if (int rc = engine.open_stored(reader, written, output.description); rc != 0) return rc;
  using Pair = std::pair<std::optional<double>, std::optional<double>>;  // held, rebuilt
  std::map<std::vector<int32_t>, Pair> differing;
  const auto agree = [&](double a, double b) {
    const bool ma = missing_like(a, marker), mb = missing_like(b, marker);
    return ma || mb ? ma == mb : std::fabs(a - b) <= tolerance;
  };
  WorkPool walk;
  if (!walk) return kWorkerNoMemory;
  std::vector<int32_t> k(n);
  int rc = engine.for_each_cell(reader, walk.get(), output.description.first_dimension,
                                [&](const int32_t* key, double value) {
                                  bool all_leaves = true;
                                  for (std::size_t i = 0; i < n && all_leaves; ++i)
                                    all_leaves = leaf[i][static_cast<std::size_t>(key[i])] != 0;
                                  if (all_leaves) return 0;  // a bottom-level cell is the input's own
                                  k.assign(key, key + n);
                                  const auto it = held.find(k);
                                  if (it == held.end()) {
                                    differing.emplace(k, Pair{std::nullopt, value});
                                  } else {
                                    if (!agree(it->second, value))
                                      differing.emplace(k, Pair{it->second, value});
                                    held.erase(it);
                                  }
                                  return 0;
                                });
  if (rc != 0) return rc;
  if (int r = engine.close(reader); r != 0) return r;
  for (const auto& [key, value] : held) differing.emplace(key, Pair{value, std::nullopt});
  if (differing.empty()) return 0;

  // Each member's parent: the nearest member before it one level up.
  std::vector<std::vector<int32_t>> parent(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FdbDimension* x = dims[i];
    std::vector<int32_t> last;  // the last member seen at each level
    parent[i].assign(static_cast<std::size_t>(std::max(x->member_count, 0)), -1);
    for (int32_t m = 0; x->levels != nullptr && m < x->member_count; ++m) {
      const auto level = static_cast<std::size_t>(std::max<int32_t>(x->levels[m], 0));
      if (level > 0 && level - 1 < last.size()) parent[i][static_cast<std::size_t>(m)] = last[level - 1];
      last.resize(level + 1, -1);
      last[level] = m;
    }
  }
  std::set<std::vector<int32_t>> above;  // cells with a child that differs
  for (const auto& entry : differing) {
    k = entry.first;
    for (std::size_t i = 0; i < n; ++i) {
      const int32_t p = parent[i][static_cast<std::size_t>(entry.first[i])];
      if (p < 0) continue;
      k[i] = p;
      above.insert(k);
      k[i] = entry.first[i];
    }
  }
  out->cells = differing.size();
  for (const auto& [key, values] : differing) {
    if (above.count(key) != 0) continue;
    if (out->origins++ == 0) {
      out->first = key;
      out->held = values.first;
      out->rebuilt = values.second;
    }
  }
  return 0;
}

std::string value_text(const std::optional<double>& v, double marker) {
  if (!v) return "no cell";
  return missing_like(*v, marker) ? "missing" : host_number_text(*v);
}

// The leaf cells consolidated as the build consolidated them.
int reconsolidate(EngineSession& engine, CellStore& cells, const std::vector<FdbDimension*>& dims,
                  const std::vector<std::vector<char>>& leaf, HeldTotals& held, FdbDescription& d,
                  HostPool* pool, CatalogEntry* out) {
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
  // A scale for the comparison: the bottom-level amounts together.
  double scale = 0;
  for (std::size_t i = 0; i < cells.size(); ++i)
    if (const double v = cells.at(i).value; !missing_like(v, d.header.missing_marker)) scale += std::fabs(v);
  FdbHeader header = d.header;
  header.inserted_cells = EngineSession::clock(target);
  header.fdb_type = 2;
  if (int r = engine.write_fdb(target, out, &header, first, pool); r != 0)
    return r == kWorkerNoMemory ? r : kWorkerCatalog;
  report_overflowed_totals(target, first);
  Differences differences;
  if (int rc =
          compare_totals(engine, out, dims, leaf, held, d.header.missing_marker, scale * 1e-11, &differences);
      rc != 0)
    return rc;
  if (differences.cells > 0) {
    const std::vector<const FdbDimension*> named(dims.begin(), dims.end());
    ypmlog(voq::msg583::kRebuildDiffers, static_cast<long long>(differences.cells),
           static_cast<long long>(differences.origins), cell_text(named, differences.first.data()),
           value_text(differences.held, d.header.missing_marker),
           value_text(differences.rebuilt, d.header.missing_marker));
  }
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
  HeldTotals held;
  const uint64_t end_bits = std::bit_cast<uint64_t>(double{d.header.reserved_324});
  int rc = engine.for_each_cell(
      reader, input.pool.get(), d.first_dimension, [&](const int32_t* key, double value) {
        // A header without an end marker holds 0 there: zero-valued cells are real cells. A cell
        // on a member with children is a total the FDB held, kept to be compared with the rebuilt one.
        if (end_bits != 0 && std::bit_cast<uint64_t>(value) == end_bits) return 0;
        for (int32_t i = 0; i < n; ++i) {
          const auto& flags = leaf[static_cast<std::size_t>(i)];
          if (key[i] < 0 || key[i] >= static_cast<int32_t>(flags.size())) return 0;
        }
        for (int32_t i = 0; i < n; ++i)
          if (!leaf[static_cast<std::size_t>(i)][static_cast<std::size_t>(key[i])]) {
            held.emplace(std::vector<int32_t>(key, key + n), value);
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
  return reconsolidate(engine, cells, dims, leaf, held, d, input.pool.get(), out);
}

}  // namespace voq::consobj

// rebuild_fdb: a type-2 FDB rewritten with every parent cell derived again from its leaf cells,
// signs applied, and intercompany values between an organisation ('O') and its counterpart ('T')
// dimension eliminated below their common parent.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_producer.h"
#include "consobj/cell_store.h"
#include "consobj/consolidation_workers.h"
#include "voqhost/catalog.h"
#include "voqhost/lists.h"
#include "voqhost/messages.h"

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
        bool made;
        CellStore::Cell* cell = cells.find_or_add(key.data(), value, &made);
        if (!made && !value_missing)
          cell->value = is_missing_marker(cell->value, missing) ? value : cell->value + value;
      }
    }
  }
  const auto ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  ypmlog(voq::msg583::kRollUpTicks, static_cast<long long>(ticks));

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

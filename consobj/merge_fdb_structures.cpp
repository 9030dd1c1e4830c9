// merge_fdb_structures: the FDBs named by the members of an FDBMERGE data set's one dimension,
// merged into one FDB with that dimension added last and rolled up along its hierarchy.
#include <cstring>
#include <memory>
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

namespace voq::consobj {

using namespace voq::common;

namespace {

// Adds value to the cell of key, made when absent; every 100,000th new cell is reported (583/29).
void book(CellStore* cells, const int32_t* key, double value) {
  // A new cell takes the value as it is made, so only a cell that was already there is added to.
  bool made;
  CellStore::Cell* c = cells->find_or_add(key, value, &made);
  if (!made)
    c->value += value;
  else if (cells->size() % 100000 == 0)
    ypmlog(voq::msg583::kCellsSoFar, cells->size());
}

// A field counts when one of its first eight characters is not a blank; a shorter field, or one
// with text only from the ninth character on, names no source.
bool names_a_source(const std::string& field) {
  return field.size() >= 8 && field.find_first_not_of(' ', 0) < 8;
}

}  // namespace

// Books each source's cells under the number of the member naming it, rolls them up in memory and
// writes detail and totals together. Gives 0 when done, 1 when the dimension has no members, and
// otherwise the code of the step that failed; out is not touched before write_fdb.
int merge_fdb_structures(DataSet* data_set, CatalogEntry* out, CatalogEntry*, const char description[200]) {
  WorkPool pool;
  if (!pool) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    return kWorkerNoMemory;
  }
  FdbArena arena(pool.get());
  Hierarchy h;
  HierarchyOptions options;
  options.signs = SignRule::kMerge;
  options.merge = true;
  if (int rc = read_hierarchy(data_set, arena, options, &h); rc != 0) return rc;
  FdbDimension* added = h.first();
  if (added->member_count == 0) return 1;
  const std::vector<std::string>& sources = h.dimensions.front().source_names;

  // The first source is kept to the end: later ones are compared with it, and its header and
  // dimension chain become those of the result.
  std::unique_ptr<PooledDescription> first;
  std::string first_name;
  EngineSession engine;
  tcb* reader = nullptr;
  std::unique_ptr<CellStore> cells;
  std::vector<int32_t> key;

  for (int32_t p = 0; p < added->member_count; ++p) {
    const std::string& field = sources[static_cast<std::size_t>(p)];
    if (!names_a_source(field)) continue;
    auto source = std::make_unique<PooledDescription>();
    if (!source->pool) {
      ypmlog(voq::msg583::kEngineOutOfMemory);
      return kWorkerNoMemory;
    }
    ListedFdbInput listed;
    if (int rc = listed.open(field.data(), source.get(), kWorkerBadHeader); rc != 0) return rc;
    FdbDescription& d = source->description;
    // Messages name the sources without their options, which may hold passwords.
    const std::string this_name = fdb_name_for_messages(field.data(), 200);
    if (first != nullptr) {
      const FdbHeader& a = first->description.header;
      // The counts must agree before the chains are walked, since the walk stops at the end of the
      // shorter one and would pass over extra dimensions.
      if (d.header.dimension_count != a.dimension_count) {
        ypmlog(voq::msg583::kDimensionCountsDiffer, first_name, this_name);
        return kWorkerEngineFailed;
      }
      for (FdbDimension *x = first->description.first_dimension, *y = d.first_dimension; x && y;
           x = x->next, y = y->next)
        if (int check = compare_dimension(x, y); check != 0) {
          // Checks 1, 2, 3: other names, member counts, labels.
          constexpr voq::MessageId kDiffer[] = {voq::msg583::kDimensionsDiffer,
                                                voq::msg583::kMemberCountsDiffer,
                                                voq::msg583::kMergeMembersDiffer};
          ypmlog(kDiffer[check - 1], first_name, this_name);
          return kWorkerEngineFailed;
        }
    }
    const int32_t dimensions = d.header.dimension_count;
    if (reader == nullptr) {
      if (engine.load() != 0) return kWorkerDataSet;
      int code = 0;
      reader = engine.create(dimensions, 0, 0, nullptr, &code);
      if (reader == nullptr) return code;
      cells = std::make_unique<CellStore>(dimensions + 1);
      key.assign(static_cast<std::size_t>(dimensions + 1), 0);
    }
    const FdbHeader& markers = first ? first->description.header : d.header;
    if (int rc = engine.open_stored(reader, listed.entry(), d); rc != 0) return rc;
    // Markers are compared by their bits, because a NaN marker would not be equal to itself as a
    // double.
    const uint64_t missing_bits = std::bit_cast<uint64_t>(double{markers.missing_marker});
    const uint64_t end_bits = std::bit_cast<uint64_t>(double{markers.reserved_324});
    int rc = engine.for_each_cell(reader, pool.get(), d.first_dimension, [&](const int32_t* k, double value) {
      const uint64_t bits = std::bit_cast<uint64_t>(value);
      // A header without an end marker holds 0 there: zero-valued cells are real cells.
      if (bits == missing_bits || (end_bits != 0 && bits == end_bits)) return 0;
      // With two source dimensions, cell (3, 7) from the source of member 2 is booked at (3, 7,
      // 2), so cells of different sources never meet before the roll-up.
      std::memcpy(key.data(), k, 4 * static_cast<std::size_t>(dimensions));
      key[static_cast<std::size_t>(dimensions)] = p;
      book(cells.get(), key.data(), value);
      return 0;
    });
    if (rc != 0) return rc;
    if (int r = engine.reset(reader); r != 0) return r;
    if (first == nullptr) {
      first = std::move(source);
      first_name = this_name;
    }
  }
  if (first == nullptr) {
    ypmlog(voq::msg583::kNoMergeFdb);
    return kWorkerEngineFailed;
  }

  // The new dimension goes last.
  FdbDescription& a = first->description;
  FdbDimension* last = a.first_dimension;
  while (last != nullptr && last->next != nullptr) last = last->next;
  if (last != nullptr)
    last->next = added;
  else
    a.first_dimension = added;
  // Taken before the count goes up: the old count is the index of the last place in each key,
  // where p was stored.
  const int32_t position = a.header.dimension_count;
  ++a.header.dimension_count;

  // Deepest level first, so that a parent has received all its children before it is passed on
  // itself. With levels 0, 1 and 2 the first pass adds level 2 into level 1, and the second adds
  // level 1, now complete, into level 0.
  for (int32_t level = added->deepest_level; level >= 1; --level) {
    std::vector<int32_t> parent = parents_at_level(added, level);
    // Fixed before the pass, because book can add cells for the parents while the loop runs; those
    // are taken up by the pass of their own level.
    const std::size_t existing = cells->size();
    for (std::size_t i = 0; i < existing; ++i) {
      const int32_t member = cells->at(i).key[static_cast<std::size_t>(position)];
      const int32_t up = parent[static_cast<std::size_t>(member)];
      if (up < 0) continue;
      key = cells->at(i).key;
      double value = cells->at(i).value;
      // A member of sign -1 is subtracted: 100 on it gives -100 on its parent and, if that parent
      // has sign -1 too, 100 again one level higher.
      if (added->signs[member] < 0) value = -value;
      key[static_cast<std::size_t>(position)] = up;
      book(cells.get(), key.data(), value);
    }
  }
  ypmlog(voq::msg583::kCellsSoFar, cells->size());
  ypmlog(voq::msg583::kConsolidationDone);

  int code = 0;
  tcb* target = engine.create(a.header.dimension_count, 0, 0, nullptr, &code);
  if (target == nullptr) return code;
  EngineSession::set_missing_value(target, a.header.missing_marker);
  for (std::size_t i = 0; i < cells->size(); ++i)
    if (int rc = engine.add_cell(target, cells->at(i).key.data(), cells->at(i).value); rc != 0) return rc;

  // What is not replaced here, the missing marker included, comes from the first source. The cell
  // count includes the totals and stops at INT32_MAX.
  FdbHeader header = a.header;
  std::memcpy(header.description, description, sizeof header.description);
  header.inserted_cells = static_cast<int32_t>(std::min<std::size_t>(cells->size(), INT32_MAX));
  header.fdb_type = 2;
  // Only lack of memory keeps its own code; other write failures become kWorkerCatalog.
  if (int rc = engine.write_fdb(target, out, &header, a.first_dimension, pool.get()); rc != 0)
    return rc == kWorkerNoMemory ? rc : kWorkerCatalog;
  report_overflowed_totals(target, a.first_dimension);
  ypmlog(voq::msg583::kFdbsMerged);
  return 0;
}

}  // namespace voq::consobj

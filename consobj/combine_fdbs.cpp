// combine_fdbs: FDBs of identical structure added into one new FDB through the engine. Their
// dimensions are matched by name; the cells of an input that holds them in another order are re-keyed
// into the first input's order as they are added. An input of the structure that holds no cells adds
// nothing; one that cannot be opened, or of another structure, fails the combination naming it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "common/engine_session.h"
#include "common/fdb_producer.h"
#include "common/overflowed_totals.h"
#include "consobj/cell_store.h"
#include "consobj/consolidation_workers.h"
#include "voqhost/catalog.h"
#include "voqhost/messages.h"

namespace voq::consobj {

using namespace voq::common;

namespace {

// A later input's dimensions matched by name with the first input's: the later input's key position
// of each of the first's, in the first's order. Two builds of one hierarchy may hold the same
// dimensions in another order (optimization mode orders them by the data). 0, or the failure after
// its message (583/102 to 583/105, inserts the two inputs' names).
int match_dimensions(const PooledDescription& first, const PooledDescription& input,
                     const std::string& first_name, const std::string& this_name,
                     std::vector<int32_t>* positions) {
  if (input.description.header.dimension_count != first.description.header.dimension_count) {
    ypmlog(voq::msg583::kSummaryDimensionCountsDiffer, first_name, this_name);
    return kWorkerEngineFailed;
  }
  std::vector<const FdbDimension*> later;
  for (const FdbDimension* b = input.description.first_dimension; b != nullptr; b = b->next)
    later.push_back(b);
  std::vector<bool> taken(later.size(), false);
  positions->clear();
  for (const FdbDimension* a = first.description.first_dimension; a != nullptr; a = a->next) {
    std::size_t q = 0;
    while (q < later.size() && (taken[q] || std::memcmp(a->name, later[q]->name, sizeof a->name) != 0)) ++q;
    // Checks 1, 2, 3: no dimension of the name, other member counts, other labels.
    const int check = q == later.size() ? 1 : compare_dimension(a, later[q]);
    if (check != 0) {
      constexpr voq::MessageId kDiffer[] = {voq::msg583::kSummaryDimensionsDiffer,
                                            voq::msg583::kSummaryMembersDiffer, voq::msg583::kMembersDiffer};
      ypmlog(kDiffer[check - 1], first_name, this_name);
      return kWorkerEngineFailed;
    }
    taken[q] = true;
    positions->push_back(static_cast<int32_t>(q));
  }
  return 0;
}

// The remap chain that re-keys an input's cells into the first input's key order: at each key
// position the member of the input's position of that dimension, through an identity map.
struct Rekeying {
  Rekeying(const std::vector<int32_t>& positions, const PooledDescription& input) {
    std::vector<int32_t> counts;
    for (const FdbDimension* b = input.description.first_dimension; b != nullptr; b = b->next)
      counts.push_back(std::max(b->member_count, 0));
    identity.resize(static_cast<std::size_t>(*std::max_element(counts.begin(), counts.end())));
    std::iota(identity.begin(), identity.end(), 0);
    chain.resize(positions.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      FdbDimension& d = chain[i];
      d.member_count = counts[static_cast<std::size_t>(positions[i])];
      d.remap_array = identity.data();
      d.remap_source = &d;
      d.remap_key_position = positions[i];
      d.next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
    }
  }
  std::vector<int32_t> identity;
  std::vector<FdbDimension> chain;
};

}  // namespace

int combine_fdbs(int32_t count, const char* names, const char output_name[200], const char description[200],
                 int32_t memory_mb, int32_t buffer_kb) {
  if (count < 1) return 1;
  const ErrorsDuring errors;
  auto first = std::make_unique<PooledDescription>();
  if (!first->pool) return kWorkerNoMemory;
  const std::string first_name = fdb_name_for_messages(names, 200);
  EngineSession engine;
  tcb* target = nullptr;
  tcb* reader = nullptr;

  for (int32_t i = 0; i < count; ++i) {
    const char* name = names + int64_t{i} * 200;
    std::unique_ptr<PooledDescription> later;
    PooledDescription* input = first.get();
    if (i > 0) {
      later = std::make_unique<PooledDescription>();
      if (!later->pool) {
        ypmlog(voq::msg583::kEngineOutOfMemory);
        return kWorkerNoMemory;
      }
      input = later.get();
    }
    ListedFdbInput listed;
    if (int rc = listed.open(name, input, kWorkerBadHeader); rc != 0) return rc;

    std::vector<int32_t> positions;
    if (i > 0) {
      const std::string this_name = fdb_name_for_messages(name, 200);
      if (int rc = match_dimensions(*first, *input, first_name, this_name, &positions); rc != 0) return rc;
    }
    bool in_order = true;
    for (std::size_t p = 0; p < positions.size(); ++p) in_order = in_order && positions[p] == int32_t(p);
    std::unique_ptr<Rekeying> rekeying;
    if (!in_order) rekeying = std::make_unique<Rekeying>(positions, *input);
    if (!engine.loaded() && engine.load() != 0) return kWorkerLogged;
    int code = 0;
    const int32_t dimensions = first->description.header.dimension_count;
    if (target == nullptr) {
      target = engine.create(dimensions, memory_mb, buffer_kb, nullptr, &code);
      if (target == nullptr) return code;
      reader = engine.create(dimensions, 0, 0, target, &code);
      if (reader == nullptr) return code;
    }
    if (int rc = engine.open_stored(reader, listed.entry(), input->description); rc != 0) return rc;
    if (!EngineSession::has_data(reader)) {
      // A part without cells (built from a ledger with no postings: its description says it holds
      // no engine data) adds nothing. One whose description gives it engine data is damaged.
      if (input->description.header.engine_data_length != 0 ||
          input->description.header.item_stream_length != 0) {
        ypmlog(voq::msg583::kCombinePartWithoutTrie, fdb_name_for_messages(name, 200));
        return kWorkerDataSet;
      }
      if (int rc = engine.reset(reader); rc != 0) return rc;
      continue;
    }
    // A cell whose member lies outside the input's tables (damage no checksum told) is never combined.
    {
      WorkPool walk;
      if (!walk) return kWorkerNoMemory;
      if (int rc = engine.check_members(reader, walk.get(), input->description.first_dimension); rc != 0)
        return rc;
    }
    FdbDimension* chain = rekeying != nullptr ? rekeying->chain.data() : nullptr;
    if (int rc = engine.merge(reader, target, chain, 1, 1); rc != 0) return rc;
    if (int rc = engine.reset(reader); rc != 0) return rc;
  }

  FdbHeader header = first->description.header;
  header.fdb_type = 2;
  // The cells stored: the target's clock counts one more, and a cell of several inputs once for each.
  header.inserted_cells = EngineSession::items_added(target);
  std::memcpy(header.description, description, sizeof header.description);
  CatalogEntry* out = open_listed_fdb_entry(output_name, 2);
  if (out == nullptr) return kWorkerCatalog;
  if (engine.write_fdb(target, out, &header, first->description.first_dimension, first->pool.get()) != 0) {
    ycclose(out, 1);
    return kWorkerCatalog;
  }
  if (errors.logged(fdb_name_for_messages(output_name, 200))) {
    ycclose(out, 1);
    return kWorkerLogged;
  }
  if (ycclose(out, 0) != 0) return kWorkerCatalog;
  // Committed: the reports after it cannot fail the combination (with no memory for them they are
  // left out).
  try {
    report_overflowed_totals(target, first->description.first_dimension);
    ypmlog(voq::msg583::kMergedWritten);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

}  // namespace voq::consobj

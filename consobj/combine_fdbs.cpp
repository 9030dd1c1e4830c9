// combine_fdbs: FDBs of identical structure added into one new FDB through the engine.
#include <cstring>
#include <memory>
#include <new>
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

    if (i > 0) {
      const std::string this_name = fdb_name_for_messages(name, 200);
      if (input->description.header.dimension_count != first->description.header.dimension_count) {
        ypmlog(voq::msg583::kSummaryDimensionCountsDiffer, first_name, this_name);
        return kWorkerEngineFailed;
      }
      for (FdbDimension *a = first->description.first_dimension, *b = input->description.first_dimension;
           a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (int check = compare_dimension(a, b); check != 0) {
          // Checks 1, 2, 3: other names, member counts, labels.
          constexpr voq::MessageId kDiffer[] = {voq::msg583::kSummaryDimensionsDiffer,
                                                voq::msg583::kSummaryMembersDiffer,
                                                voq::msg583::kMembersDiffer};
          ypmlog(kDiffer[check - 1], first_name, this_name);
          return kWorkerEngineFailed;
        }
      }
    }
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
    if (!EngineSession::has_data(reader)) return kWorkerDataSet;
    if (int rc = engine.merge(reader, target, nullptr, 1, 1); rc != 0) return rc;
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

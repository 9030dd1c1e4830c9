// The workers of the Consolidation Object's methods. Each builds one new FDB entry from entries and
// data sets the method opened, and returns 0 or a failure code of common/worker_results.h, which the methods
// turn into messages and _HANDLE_ERROR_. Every worker takes its memory from one work pool that it
// destroys on return, and makes every engine call under the handle's error jump, so that a fatal
// engine failure ends the worker with a failure code (EngineSession::failure_of_jump) instead of
// ending the method.
#pragma once

#include <cstdint>

#include "common/worker_results.h"

struct CatalogEntry;
struct DataSet;

namespace voq::consobj {

// The engine refused the consolidation before any work (a result past the stream limit, a member
// without a parent, mapped members without DUPD or DUPE) and logged the cause: _BUILD_FDB_ reports it
// with the code -3 and adds no message of its own.
inline constexpr int kWorkerConsolidationRefused = -3003;

// What _BUILD_FDB_ hands the consolidation besides the FDBs: the audit data set's name.
struct BuildWorkRecord {
  const char* audit_name = nullptr;
  int32_t audit_name_length = 0;  // below 1: no audit data set
};

// What to build a consolidated FDB from, where to, and how.
struct BuildFdbRequest {
  DataSet* data_set = nullptr;        // the account hierarchy, or a data set of TYPE "FDBMERGE"
  CatalogEntry* in = nullptr;         // the input FDB; not read for an FDBMERGE data set
  CatalogEntry* out = nullptr;        // the new FDB
  CatalogEntry* out2 = nullptr;       // the second output of an FDBMERGE data set, or none
  const char* description = nullptr;  // 200 characters
  int32_t memory_mb = 0;              // the engine's memory and buffer limits
  int32_t buffer_size = 0;
  int32_t build_option = 0;
  const BuildWorkRecord* audit = nullptr;  // none: no audit data set
  int32_t all_currencies = 0;              // 1: consolidate every currency
  uint32_t options = 0;                    // the method's option bits
};

// Builds a consolidated FDB into `out` from the input FDB `in` and the account-hierarchy data set;
// a data set of TYPE "FDBMERGE" is handed to merge_fdb_structures (`in` is then not read).
int build_fdb_from_data_set(const BuildFdbRequest& request);

// Merges the FDBs that the members of the one dimension of an FDBMERGE data set name, adding that
// dimension with its signed roll-up. 0, 1 when the dimension has no members, or a failure code.
int merge_fdb_structures(DataSet* data_set, CatalogEntry* out, CatalogEntry* out2,
                         const char description[200]);

// Rewrites a type-2 FDB into `out`, deriving every parent cell again from the leaf cells.
int rebuild_fdb(CatalogEntry* in, CatalogEntry* out);

// Adds FDBs of identical structure (count names of 200 characters each) into a new FDB named
// output_name. 0, 1 when count is below 1, or a failure code.
int combine_fdbs(int32_t count, const char* names, const char output_name[200], const char description[200],
                 int32_t memory_mb, int32_t buffer_kb);

}  // namespace voq::consobj

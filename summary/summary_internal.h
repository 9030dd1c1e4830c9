// The Summary Data Object: instance record, workers and the helpers they share.
//
// Each method call does one job from start to end; the instance record keeps only the class list and
// analysis variable of the last summary. Workers take everything of one call from one work pool and
// release it (and every engine handle they made) on every return.
//
// Worker results: 0 success, 1 nothing to merge, -1 failure already logged, or a code of
// common/worker_results.h.
#pragma once

#include <cstdint>
#include <memory>

#include "common/fdb_producer.h"
#include "common/worker_results.h"
#include "voqhost/memory.h"

struct CatalogEntry;
struct DataSet;
struct HostEnvironment;
struct TaskAnchor;

namespace voq::summary {

inline constexpr const char* kSummaryClassName = "ZUZIDUD.QJCLASS.SUMDATA";
inline constexpr const char* kSummaryObjectInsert = "Summary Data Object";

inline constexpr int32_t kMaxMembers = 65535;

// The instance record of one object, from _INIT_ to _TERM_.
struct SummaryObjectInstance {
  int32_t class_count = 0;
  char* class_names = nullptr;  // class_count fields of 8 characters, upper case; general pool
  char analysis_name[8] = {};
  TaskAnchor* task_anchor = nullptr;
  HostEnvironment* environment = nullptr;
  HostPool* pool = nullptr;
};

// The work pool of one worker call (shared with the Consolidation Object).
using voq::common::WorkPool;

// What to summarise into a new FDB of type 1, and how.
struct SummarizeRequest {
  DataSet* input = nullptr;
  CatalogEntry* output = nullptr;        // open for output; the caller closes it
  int32_t class_count = 0;               // at least 1
  const char* class_names = nullptr;     // class_count fields of 8 characters
  const char* analysis_name = nullptr;   // 8 characters, blank-padded
  const char* description200 = nullptr;  // the entry's description, 200 characters
  int32_t block_size = 0;                // the work size in the header; 0 or less: 32000
  int32_t memory_mb = 0;                 // the engine's memory and buffer limits
  int32_t buffer_kb = 0;
};

int summarize_data_set(const SummarizeRequest& request);

int merge_fdbs(int32_t count, const char* names200, const char* output200, const char* description200,
               int32_t append, int32_t memory_mb, int32_t buffer_kb);

// The worker of _CONVERT_FDB_ (after the argument checks).
int convert_fdb(const char* input200, const char* output200, int32_t memory_mb, int32_t buffer_kb);

}  // namespace voq::summary

// What the model benchmarks share: the host they run in, and the tail of every FDB writer (a blank
// type-2 header, a new catalog entry, an engine filled by the caller, and the description and engine
// saved into the entry).
#pragma once

#include <cstring>
#include <filesystem>

#include "common/fdb_description.h"
#include "common/fdb_entry.h"
#include "common/fdb_handle.h"
#include "engine_calls.h"
#include "frame.h"
#include "voqhost/catalog.h"
#include "voqhost/jump.h"
#include "voqhost/lists.h"
#include "voqhost/memory.h"
#include "voqhost/modules.h"
#include "voqtrie/engine.h"

// Starts the host of a benchmark: the library MB on `dir` (created), the modules of the build, and the
// engine loaded. False when the engine cannot be loaded.
inline bool start_bench_host(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  host_define_library("MB", dir);
  host_add_module_dir(VOQ_BENCH_MODULE_DIR);
  module_globals.cross_module_dispatcher = &host_dispatch;
  return engine_load() == 0;
}

// Writes the FDB `name` with the dimensions chained from `first` (allocated on `pool`). The engine has
// `key_length` key columns and `memory_mb` of node memory; `fill(calls, t)` inserts the cells under the
// engine's guard and sees t->missing_value already set. The engine and the pool are released after the
// write; a failure before it returns false at once.
template <typename Fill>
bool write_bench_fdb(const char* name, HostPool* pool, FdbDimension* first, int32_t key_length,
                     int32_t memory_mb, Fill fill) {
  FdbHeader header{};
  std::memset(header.description, ' ', sizeof header.description);
  header.fdb_type = 2;
  header.missing_marker = host_missing_value();
  CatalogEntry* entry =
      open_fdb_entry_named(name, static_cast<int32_t>(std::strlen(name)), kEntryCreate, nullptr, nullptr);
  if (entry == nullptr) return false;
  EngineCalls calls = engine_calls();
  tcb* t = nullptr;
  JumpBuffer local;
  if (host_guarded(local, [&] { t = calls.create(key_length, 1, memory_mb, 0, nullptr); }) != 0 ||
      t == nullptr)
    return false;
  t->missing_value = header.missing_marker;
  if (host_guarded(t->error_jump, [&] { fill(calls, t); }) != 0) return false;
  CatalogEntryStream out(entry);
  FdbWriteRequest request;
  request.header = &header;
  request.first_dimension = first;
  request.pool = pool;
  request.save_engine = fdb_engine_saver(entry, t);
  const int rc = fdb_write_description(out, request);
  ycclose(entry, rc == 0 ? 0 : 1);
  engine_release(t);
  ympoold(pool);
  return rc == 0;
}

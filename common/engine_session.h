// The engine handles of one producer worker call (the Consolidation Object's and the Summary Data
// Object's), reached through the dispatcher as a class module reaches the engine. Every engine call
// is made under the handle's error jump: a fatal engine failure ends the call with a worker code
// (failure_of_jump), or the jump's code for guarded(), never the method. The session closes every
// handle it made without saving (a trie built in memory is emptied first, so that closing writes
// nothing), frees the handle records, their direct slots and the node pools when it ends.
//
// A handle's states: made by create --save(entry)--> saved --(session ends)--> released
//                    made by create --(session ends: reset, close)----------> released
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/fdb_description.h"
#include "engine_calls.h"
#include "voqhost/jump.h"
#include "voqtrie/engine.h"

struct CatalogEntry;
struct HostPool;
struct tcb;

namespace voq::common {

// Reads every cell of a stored handle through the engine's combination scan, which refuses (with an
// error) a cell whose member lies outside its dimension's member table, and a key stored twice: an
// entry damaged where no checksum tells (a message then names the entry). Records come from pool;
// afterwards the handle is as open_stored left it. 0, kWorkerLogged when such a cell was found, or
// the failure code of a jump. Every producer reads its stored inputs this strictly.
int check_stored_members(const EngineCalls& calls, tcb* handle, HostPool* pool,
                         const FdbDimension* first_dimension);

class EngineSession {
 public:
  EngineSession() = default;
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Loads the engine module. 0, or kWorkerNoEngine after the host code was logged.
  int load();

  // The engine's functions, once load succeeded.
  const EngineCalls& calls() const { return calls_; }

  // A new handle of key_length positions and one value; with share_with, it shares that handle's
  // node pool and budget. With with_scratch, the handle gets the work item that for_each_cell and
  // add_cell use (scratch()). Null with *code set on failure (583/37 logged).
  tcb* create(int32_t key_length, int32_t memory_mb, int32_t buffer_kb, tcb* share_with, int* code,
              bool with_scratch = true);
  // The work item of a handle made with a scratch item, or null.
  TrieItem* scratch(tcb* handle);

  // Runs f(handle) armed on the handle's error jump: 0, or the jump's code.
  template <class F>
  static int guarded(tcb* handle, F&& f) {
    return host_guarded(handle->error_jump, [&] { f(handle); });
  }

  // Binds the engine data of a stored FDB (described by description, read from entry) to handle.
  int open_stored(tcb* handle, CatalogEntry* entry, FdbDescription& description);
  // True when the handle holds a trie (stored or in memory).
  static bool has_data(const tcb* handle);

  // engine_merge_into under the source's jump.
  int merge(tcb* source, tcb* target, FdbDimension* remap_chain, int32_t duplicates_allowed,
            int32_t add_values);

  // Every cell of a stored handle holding a real value: callback(key, value). Afterwards the handle
  // is as open_stored left it. Records come from pool.
  int for_each_cell(tcb* handle, HostPool* pool, const FdbDimension* first_dimension,
                    const std::function<int(const int32_t* key, double value)>& callback);

  // check_stored_members with the session's engine. for_each_cell reads as strictly.
  int check_members(tcb* handle, HostPool* pool, const FdbDimension* first_dimension);

  // Adds value to the cell `key` of an in-memory handle (creating it with the value when new).
  int add_cell(tcb* handle, const int32_t* key, double value);

  // Empties an in-memory handle so that it can be filled again.
  int reset(tcb* handle);
  // Closes a handle without saving.
  int close(tcb* handle);

  // Saves an in-memory handle into entry at the entry's current position (engine_close), giving
  // the lengths the FDB header records.
  int save(tcb* handle, CatalogEntry* entry, uint32_t options, double* item_length, double* total_length);
  // As save, with the jump's code (kJumpWrite for a catalog write that failed) instead of a worker code.
  int save_trie(tcb* handle, CatalogEntry* entry, uint32_t options, double* item_length,
                double* total_length);
  // Writes a whole FDB at the start of out: the description of the chain from first with header
  // (fdb_write_description) and the trie of handle saved behind it. 0, or that writer's code.
  int write_fdb(tcb* handle, CatalogEntry* out, FdbHeader* header, FdbDimension* first, HostPool* pool,
                uint32_t options = 0);

  // The handle's access clock (the number of insertions plus one; after a consolidation, the
  // number of its cells).
  static int32_t clock(const tcb* handle);
  // The cells a merge into the handle made: new keys only, where the clock also counts the keys
  // found and added to.
  static int32_t items_added(const tcb* handle);
  // The value the engine treats as an absent cell.
  static void set_missing_value(tcb* handle, double missing);

  // What the consolidation of a build needs beside the trie.
  struct Consolidation {
    int32_t elim_member = -1, dupd_member = -1, dupe_member = -1, journal_member = -1, base_member = -1,
            total_member = -1, currency_position = -1, local_currency_member = -1;
    // The part each journal member plays and the local currencies (tcb.journal_roles and
    // tcb.local_currencies), or null: then the one member of each part above.
    const uint8_t* journal_roles = nullptr;
    int32_t journal_role_count = 0;
    const uint8_t* local_currencies = nullptr;
    int32_t local_currency_count = 0;
    int32_t org_position = -1, partner_position = -1, journal_position = -1;  // -1: absent
    bool all_currencies = true;
    int32_t build_option = 0;
    FdbDimension** first_dimension = nullptr;  // receives the new first record when reordered
    FdbDimension* account_dimension = nullptr;
    int32_t account_position = -1;
    bool high_account_types = false;
    bool eliminate = false;  // organisation, counterpart and journal dimensions all present
    const char* display_signs = nullptr;
    const char* audit_name = nullptr;
    int32_t audit_name_length = 0;
    uint32_t options = 0;
    HostPool* pool = nullptr;
  };
  // Sets the handle's consolidation fields and runs engine_consolidate: 0, the engine's result
  // (-1, -3), or the failure code of a jump.
  int consolidate(tcb* handle, const Consolidation& request);

  bool loaded() const { return calls_.create != nullptr; }

  // The failure code of an engine jump on handle: kWorkerNoMemory when memory ran out,
  // kWorkerCatalog for stored data that is damaged or could not be read, kWorkerEngineFailed for a
  // stream that could not be written or grew too long.
  static int failure_of_jump(const tcb* handle, int jump_code);

 private:
  struct Owned {
    tcb* handle;
    NodePool* own_pool;  // the node pool this handle created, or null when it shares one
    TrieItem* scratch;
  };
  Owned* find(tcb* handle);

  EngineCalls calls_{};
  std::vector<Owned> handles_;
};

}  // namespace voq::common

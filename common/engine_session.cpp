/*
 * Runs the trie engine for callers that work with return codes, catching the engine's jumps and
 * turning them into worker codes. load must come first, since it fills the call table; create then
 * makes handles, which the session records with their pool and scratch item and releases at its
 * end. Cells arrive through add_cell, merge or open_stored, and for_each_cell reads them back by
 * collecting the keys and looking each one up. write_fdb writes a description and saves the trie
 * through a callback. Lookup and insertion share the handle's one scratch item, so each such call
 * overwrites its key.
 */
#include "common/engine_session.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/fdb_handle.h"
#include "common/fdb_stream.h"
#include "common/worker_results.h"
#include "voqhost/catalog.h"
#include "voqhost/jump.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqhost/modules.h"
#include "voqtrie/combinations.h"
#include "voqtrie/consolidation.h"
#include "voqtrie/engine.h"
#include "voqtrie/output_data_set.h"

namespace voq::common {

int EngineSession::failure_of_jump(const tcb* handle, int jump_code) {
  // Any other jump code counts as an engine failure, whatever the handle says.
  if (jump_code != kJumpFailed) return kWorkerEngineFailed;
  // Memory running out is flagged on the handle; any other failure logged its cause: stored data that
  // is damaged or could not be read.
  return handle->out_of_memory ? kWorkerNoMemory : kWorkerCatalog;
}

EngineSession::~EngineSession() {
  // A handle that shares a pool is created after the one it borrows from, so going backwards
  // closes the borrowers first. All handles are closed before any is freed, and the pools go last
  // because the handles may use them until then.
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) close(it->handle);
  for (auto it = handles_.rbegin(); it != handles_.rend(); ++it) {
    ymfree(it->handle->direct_nodes);
    ymfree(it->handle->overflowed_key);
    ymfree(it->handle->marker_key);
    ymfree(it->handle);
  }
  // Borrowers have a null own_pool, so each shared pool is released once, through the handle that
  // brought it.
  for (Owned& o : handles_)
    if (o.own_pool != nullptr) {
      if (o.own_pool->reference_count > 0) ympoold(o.own_pool->host_pool);
      ymfree(o.own_pool);
    }
}

// Null for a handle that this session did not create; callers must test for it.
EngineSession::Owned* EngineSession::find(tcb* handle) {
  for (Owned& o : handles_)
    if (o.handle == handle) return &o;
  return nullptr;
}

int EngineSession::load() {
  if (const long code = engine_load(); code != 0)
    return code == kHostOutOfMemory ? kWorkerNoMemory : kWorkerNoEngine;
  calls_ = engine_calls();
  // An engine can load and still offer no create call; without it no handle can be made, so that
  // counts as no engine.
  if (calls_.create == nullptr) return kWorkerNoEngine;
  return 0;
}

tcb* EngineSession::create(int32_t key_length, int32_t memory_mb, int32_t buffer_kb, tcb* share_with,
                           int* code, bool with_scratch) {
  // Until create returns there is no handle whose error_jump could be used, so this first call is
  // guarded by a buffer of its own.
  JumpBuffer local;
  tcb* t = nullptr;
  NodePool* shared = share_with ? share_with->pool : nullptr;
  int jump = host_guarded(local, [&] { t = calls_.create(key_length, 1, memory_mb, buffer_kb, shared); });
  if (jump != 0 || t == nullptr) {
    ypmlog(voq::msg583::kEngineOutOfMemory);
    *code = kWorkerNoMemory;
    return nullptr;
  }
  Owned o{t, shared ? nullptr : t->pool, nullptr};
  // The scratch item has room for a key of one 4-byte member per position and one 8-byte value: a
  // key length of 5 gives 20 bytes of key.
  if (with_scratch)
    jump = host_guarded(t->error_jump, [&] { o.scratch = calls_.new_item(t, 4 * key_length, 8); });
  // The handle is recorded before the jump is looked at, so one whose scratch item failed is still
  // closed and freed by the destructor, although the caller gets null.
  handles_.push_back(o);
  if (jump != 0) {
    *code = failure_of_jump(t, jump);
    return nullptr;
  }
  *code = 0;
  return t;
}

// Also null for a handle that was created without a scratch item.
TrieItem* EngineSession::scratch(tcb* handle) {
  Owned* o = find(handle);
  return o != nullptr ? o->scratch : nullptr;
}

bool EngineSession::has_data(const tcb* handle) {
  return handle != nullptr && handle->index != nullptr && handle->index->root != nullptr;
}

int EngineSession::open_stored(tcb* t, CatalogEntry* entry, FdbDescription& d) {
  int jump = fdb_open_stored_trie(calls_, t, entry, d);
  return jump == 0 ? 0 : failure_of_jump(t, jump);
}

// The engine may jump through either handle, so the two guards are nested. A jump of the target is
// caught by the inner one, noted in failed, and passed on to the source's guard, which leaves a
// single way out for both.
int EngineSession::merge(tcb* source, tcb* target, FdbDimension* chain, int32_t duplicates, int32_t add) {
  const tcb* failed = source;
  int jump = host_guarded(source->error_jump, [&] {
    int inner =
        host_guarded(target->error_jump, [&] { calls_.merge_into(source, target, chain, duplicates, add); });
    if (inner != 0) {
      failed = target;
      vtlgjmp(&source->error_jump, inner);
    }
  });
  // Both handles are asked about memory, because the flag may be on the one that did not jump.
  if (jump == kJumpFailed && (source->out_of_memory || target->out_of_memory)) return kWorkerNoMemory;
  return jump == 0 ? 0 : failure_of_jump(failed, jump);
}

namespace {

// The engine's combination scan of every cell of a stored handle into t's combination chain, each
// member looked up in an identity map as long as its dimension's member table: a cell whose member
// lies beyond is left out, and a key stored twice is met, with an error, and then a message naming
// the entry as damaged. 0, or the failure code of a jump.
int collect_stored_cells(const EngineCalls& calls, tcb* t, HostPool* pool, const FdbDimension* first) {
  if (!EngineSession::has_data(t)) return 0;
  const int32_t n = t->key_length;
  std::vector<int32_t> positions(static_cast<std::size_t>(n));
  std::iota(positions.begin(), positions.end(), 0);
  std::vector<std::vector<int32_t>> maps;
  std::vector<int32_t*> map_pointers;
  std::vector<int32_t> lengths;
  // Only the first n dimensions of the chain are used; a chain shorter than the key is refused
  // below. A dimension without members still gets a map of one entry, so that no map is empty.
  for (const FdbDimension* d = first; d != nullptr && static_cast<int32_t>(maps.size()) < n; d = d->next) {
    std::vector<int32_t> identity(static_cast<std::size_t>(std::max(d->member_count, 1)));
    std::iota(identity.begin(), identity.end(), 0);
    maps.push_back(std::move(identity));
  }
  if (static_cast<int32_t>(maps.size()) != n) return kWorkerEngineFailed;
  for (auto& m : maps) {
    map_pointers.push_back(m.data());
    lengths.push_back(static_cast<int32_t>(m.size()));
  }
  // The handle carries the layout of the records, so it must be set before the scan. With three
  // dimensions the key takes 12 bytes.
  t->combination_key_size = 4 * n;
  t->combination_key_offset = kCombinationKeyOffset;
  t->combination_record_size = combination_record_size(n);
  // The scan does not fail on a bad cell, it only logs. Comparing the count before and after shows
  // whether it complained, and the result is still 0 then.
  const uint64_t errors = host_errors_logged();
  const int jump = host_guarded(t->error_jump, [&] {
    calls.collect_combinations(t, pool, positions.data(), map_pointers.data(), n, kCombinationWholeKeys,
                               lengths.data());
  });
  if (jump != 0) return EngineSession::failure_of_jump(t, jump);
  // The scan's errors say what is wrong with the trie; this names the entry it was read from.
  if (host_errors_logged() != errors && t->entry != nullptr)
    ypmlog(voq::msg132::kEntryDoesNotFitSums, host_entry_name(t->entry),
           "its trie holds a cell outside its member tables or stored twice (said above)");
  return 0;
}

}  // namespace

// Turns the scan's logged errors into a result: kWorkerLogged tells the caller that the messages
// are already written, while a jump keeps its own code.
int check_stored_members(const EngineCalls& calls, tcb* t, HostPool* pool, const FdbDimension* first) {
  const uint64_t errors = host_errors_logged();
  const int rc = collect_stored_cells(calls, t, pool, first);
  // The chain was built only for the errors it brings up, so the handle lets go of it at once,
  // after a failure as well.
  t->combination_index = nullptr;
  t->combination_chain = nullptr;
  if (rc != 0) return rc;
  return host_errors_logged() == errors ? 0 : kWorkerLogged;
}

// Works in two passes: all keys are collected first, then each is looked up for its value. The
// handle needs a scratch item for this, while an empty trie returns 0 without one.
int EngineSession::for_each_cell(tcb* t, HostPool* pool, const FdbDimension* first,
                                 const std::function<int(const int32_t* key, double value)>& callback) {
  if (!has_data(t)) return 0;
  if (int rc = collect_stored_cells(calls_, t, pool, first); rc != 0) return rc;
  const int32_t n = t->key_length;
  Owned* o = find(t);
  if (o == nullptr || o->scratch == nullptr) return kWorkerEngineFailed;
  for (auto* r = static_cast<CombinationRecord*>(t->combination_chain); r != nullptr; r = r->next) {
    double value = 0;
    bool found = false;
    const int jump = host_guarded(t->error_jump, [&] {
      std::memcpy(o->scratch->key, r->members(), 4 * static_cast<std::size_t>(n));
      TrieItem* ref = o->scratch;
      TrieItem* item = calls_.find_item(t, &ref);
      if (item != nullptr) {
        // The value is copied out here because a found item is good only until the next engine
        // call, and the callback may make one.
        value = item->values[0];
        found = true;
      }
    });
    if (jump != 0) return failure_of_jump(t, jump);
    // A collected key that the lookup does not find is passed over without an error.
    if (!found) continue;
    // A callback ends the walk by returning something other than 0, and the caller receives that
    // code unchanged.
    if (int rc = callback(r->members(), value); rc != 0) return rc;
  }
  t->combination_index = nullptr;
  t->combination_chain = nullptr;
  return 0;
}

int EngineSession::check_members(tcb* t, HostPool* pool, const FdbDimension* first) {
  return check_stored_members(calls_, t, pool, first);
}

// Adds to a cell or creates it: 5 added to a cell holding 7 leaves 12, and 5 added to a missing
// key stores 5.
int EngineSession::add_cell(tcb* t, const int32_t* key, double value) {
  Owned* o = find(t);
  if (o == nullptr || o->scratch == nullptr) return kWorkerEngineFailed;
  // Found items stay valid until the next engine call; an insertion may swap nodes out after it
  // stored the key, so an existing cell is changed through a lookup, never through the insert.
  int jump = host_guarded(t->error_jump, [&] {
    std::memcpy(o->scratch->key, key, 4 * static_cast<std::size_t>(t->key_length));
    // The value is set before the lookup because this same item is handed to insert_item when the
    // key is missing.
    o->scratch->values[0] = value;
    TrieItem* ref = o->scratch;
    if (TrieItem* found = calls_.find_item(t, &ref); found != nullptr) {
      found->values[0] += value;
      return;
    }
    // The lookup was given the address of ref and may have changed it, so ref is pointed back at
    // the scratch item before the insertion.
    ref = o->scratch;
    calls_.insert_item(t, &ref);
  });
  return jump == 0 ? 0 : failure_of_jump(t, jump);
}

int EngineSession::reset(tcb* t) {
  int jump = host_guarded(t->error_jump, [&] { calls_.reset(t); });
  return jump == 0 ? 0 : failure_of_jump(t, jump);
}

int EngineSession::close(tcb* t) {
  int jump = host_guarded(t->error_jump, [&] {
    // save_trie writes a trie out through the same engine close, so a trie whose stored_start is 0
    // is reset first here, where no output is meant.
    if (t->index != nullptr && t->stored_start == 0) calls_.reset(t);
    calls_.close(t);
  });
  return jump == 0 ? 0 : failure_of_jump(t, jump);
}

int EngineSession::write_fdb(tcb* handle, CatalogEntry* out, FdbHeader* header, FdbDimension* first,
                             HostPool* pool, uint32_t options) {
  CatalogEntryStream out_stream(out);
  FdbWriteRequest request;
  request.header = header;
  request.first_dimension = first;
  request.pool = pool;
  request.options = static_cast<int32_t>(options);
  // The callback ignores the stream it is given, as the engine takes the entry itself from the
  // handle. It captures locals by reference, so it may be used only while this call runs.
  request.save_engine = [&](FdbByteStream&, double* item_length, double* total_length) {
    return save(handle, out, options, item_length, total_length);
  };
  return fdb_write_description(out_stream, request);
}

int EngineSession::save(tcb* t, CatalogEntry* entry, uint32_t options, double* item_length,
                        double* total_length) {
  const int jump = save_trie(t, entry, options, item_length, total_length);
  return jump == 0 ? 0 : failure_of_jump(t, jump);
}

// Returns the raw jump code, which save translates. Entry and options must be on the handle before
// the close, since the close does the writing; the two lengths are read after it and stay unset
// when it jumps.
int EngineSession::save_trie(tcb* t, CatalogEntry* entry, uint32_t options, double* item_length,
                             double* total_length) {
  t->entry = entry;
  t->options = options;
  int jump = host_guarded(t->error_jump, [&] { calls_.close(t); });
  if (jump != 0) return jump;
  *item_length = static_cast<double>(t->item_stream_size);
  *total_length = static_cast<double>(t->stored_size);
  return 0;
}

int32_t EngineSession::clock(const tcb* handle) {
  return handle->clock;
}

int32_t EngineSession::items_added(const tcb* handle) {
  return handle->items_added;
}

void EngineSession::set_missing_value(tcb* handle, double missing) {
  handle->missing_value = missing;
}

// The settings reach the engine by two routes: special members, currency and journal tables as
// fields of the handle, positions and switches as arguments. The fields are not cleared
// afterwards, so each run has to set them all again.
int EngineSession::consolidate(tcb* t, const Consolidation& r) {
  t->elim_member = r.elim_member;
  t->dupd_member = r.dupd_member;
  t->dupe_member = r.dupe_member;
  t->jour_member = r.journal_member;
  t->base_member = r.base_member;
  t->tota_member = r.total_member;
  t->currency_position = r.currency_position;
  t->local_currency_member = r.local_currency_member;
  t->journal_roles = r.journal_roles;
  t->journal_role_count = r.journal_role_count;
  t->local_currencies = r.local_currencies;
  t->local_currency_count = r.local_currency_count;
  t->org_position = r.org_position;
  t->roll_local_currency = r.all_currencies ? 1 : 0;
  // Only the low byte is kept: a build option of 0x103 arrives as 3.
  t->reclass_journals = static_cast<uint8_t>(r.build_option & 0xff);
  t->options = r.options;
  OutputDataSet audit;
  audit.requested_name = r.audit_name;
  audit.requested_name_length = r.audit_name_length;
  int result = 0;
  int jump = host_guarded(t->error_jump, [&] {
    result = calls_.consolidate(t, r.first_dimension, r.account_dimension, r.account_position,
                                r.high_account_types ? 1 : 0, r.journal_position, r.org_position,
                                r.partner_position, r.eliminate ? 1 : 0, r.display_signs, &audit, r.options,
                                r.pool);
  });
  if (jump != 0) return failure_of_jump(t, jump);
  // A failure the engine returns instead of jumping is checked for memory too. Any other result
  // goes back as the engine gave it, so the caller has to expect the engine's own codes beside the
  // worker codes.
  if (result == kConsolidateFailed && t->out_of_memory) return kWorkerNoMemory;
  return result;
}

}  // namespace voq::common

// An engine handle owned by one worker call.
//
// The engine is reached only through its interface (engine_calls), and every call runs guarded on
// the handle's error jump, so a fatal engine failure comes back as a code instead of ending the
// method. The handle is released on every path: a handle that was not saved is emptied first
// (engine_reset), so closing it never writes anything, and the records the engine leaves to its
// caller (the tcb, its direct slots, the NodePool record it made) are freed.
//
// States: empty --create--> live --save(entry)--> saved --(destructor)--> released
//                            live --(destructor: reset, close)----------> released
#pragma once

#include <cstdint>

#include "engine_calls.h"
#include "voqtrie/engine.h"

namespace voq::summary {

class EngineHandle {
 public:
  explicit EngineHandle(const EngineCalls& calls) : calls_(calls) {}
  EngineHandle(const EngineHandle&) = delete;
  EngineHandle& operator=(const EngineHandle&) = delete;
  ~EngineHandle() { release(); }

  // engine_create; 0, or the jump code (or -1 when the engine gave no handle).
  int create(int32_t key_length, int32_t value_count, int32_t memory_mb, int32_t buffer_kb,
             NodePool* shared = nullptr);
  tcb* get() const { return handle_; }
  const EngineCalls& calls() const { return calls_; }

  // Runs f(handle) armed on the handle's error jump: 0, or the jump's code.
  template <class F>
  int guarded(F&& f) {
    return host_guarded(handle_->error_jump, [&] { f(handle_); });
  }

  // Saves the trie at the entry's current position (engine_close) and keeps the two lengths. 0 or
  // the jump code.
  int save(CatalogEntry* entry, double* item_length, double* total_length);

  // Empties, closes and frees the handle (nothing is saved). Safe to call twice.
  void release();

 private:
  EngineCalls calls_;
  tcb* handle_ = nullptr;
  bool owns_pool_ = false;
};

}  // namespace voq::summary

/*
 * Takes an engine handle from creation to release under error jumps; closing leaves the tcb
 * allocated, so its lengths and pointers are still read afterwards.
 */
#include "engine_handle.h"

#include "voqhost/memory.h"

namespace voq::summary {

int EngineHandle::create(int32_t key_length, int32_t value_count, int32_t memory_mb, int32_t buffer_kb,
                         NodePool* shared) {
  // No handle exists yet to carry the error jump, so a local buffer does.
  JumpBuffer local;
  tcb* made = nullptr;
  int rc = host_guarded(local,
                        [&] { made = calls_.create(key_length, value_count, memory_mb, buffer_kb, shared); });
  if (rc != 0) return rc;
  if (made == nullptr) return -1;
  handle_ = made;
  // A shared pool is not freed by release.
  owns_pool_ = shared == nullptr;
  return 0;
}

int EngineHandle::save(CatalogEntry* entry, double* item_length, double* total_length) {
  handle_->entry = entry;
  int rc = guarded([&](tcb* t) { calls_.close(t); });
  if (rc != 0) return rc;
  *item_length = static_cast<double>(handle_->item_stream_size);
  *total_length = static_cast<double>(handle_->stored_size);
  return 0;
}

void EngineHandle::release() {
  if (handle_ == nullptr) return;
  // An unsaved trie is dropped before the close, so that closing writes nothing.
  guarded([&](tcb* t) {
    if (t->index != nullptr && t->stored_start == 0) calls_.reset(t);
  });
  // A jump's code is dropped here, so the frees below still run; the tcb goes last because the
  // other pointers are read from it.
  guarded([&](tcb* t) { calls_.close(t); });
  ymfree(handle_->direct_nodes);
  if (owns_pool_) ymfree(handle_->pool);
  ymfree(handle_);
  handle_ = nullptr;
}

}  // namespace voq::summary

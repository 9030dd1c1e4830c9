/*
 * Builds the method vector in pool memory when a module is bound, and carries a class's
 * termination on into its parent. The two functions share no state.
 */
#include "frame.h"
#include "voqhost/memory.h"

int module_control_entry_for(const MethodRoutine* routines, int32_t count, std::uintptr_t value,
                             ModuleEntryReply* reply) {
  if (value == 0 || reply == nullptr) return 0;
  auto* storage = static_cast<MethodRoutine*>(ymalloc(kGeneralPool, sizeof(MethodRoutine) * count));
  int32_t status =
      storage == nullptr ? static_cast<int32_t>(kHostOutOfMemory) : vidnv2g(routines, storage, count);
  // Both reply fields are optional. The vector is written only on success, when it takes over
  // storage.
  if (reply->status) *reply->status = status;
  if (status != 0) {
    ymfree(storage);
    return 1;
  }
  if (reply->vector) *reply->vector = MethodVector{count, storage};
  return 0;
}

void term_pass_to_parent(CallContext* context, TaskAnchor* anchor, HostObject* object, uintptr_t p1,
                         uintptr_t p2) {
  CallRecord* call = anchor != nullptr ? anchor->current_call : nullptr;
  void* handler = call != nullptr ? call->handler : nullptr;
  // Keeps the call's bits within 0x85e, adds 0x401, and sets 2 for a handler: flags 0x58 with a
  // handler give 0x45b.
  uint32_t flags = ((call != nullptr ? call->flags : 0) & 0x85e) | 0x401 | (handler != nullptr ? 2 : 0);
  uintptr_t frame_value = (object->flags & kObjectNoFrameValue) ? 0 : object->frame->frame_value;
  host_method_pass_to_parent(object, 0, handler, 0, p1, p2, context, frame_value, flags);
}

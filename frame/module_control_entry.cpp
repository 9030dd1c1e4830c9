#include "frame.h"
#include "voqhost/memory.h"

int module_control_entry_for(const MethodRoutine* routines, int32_t count, std::uintptr_t value,
                             ModuleEntryReply* reply) {
  if (value == 0 || reply == nullptr) return 0;
  auto* storage = static_cast<MethodRoutine*>(ymalloc(kGeneralPool, sizeof(MethodRoutine) * count));
  int32_t status = storage == nullptr ? static_cast<int32_t>(kHostOutOfMemory) : vidnv2g(routines, storage, count);
  if (reply->status) *reply->status = status;
  if (status != 0) {
    ymfree(storage);
    return 1;
  }
  if (reply->vector) *reply->vector = MethodVector{count, storage};
  return 0;
}

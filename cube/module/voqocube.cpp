// The voqocube deliverable: its frame records and the bind routine that registers the ZELL Model
// class and hands the host its method vector.
#include "cube/method_table.h"
#include "frame.h"

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  using namespace voq::cube;
  MethodRoutine routines[kZellSlotCount];
  for (int32_t slot = 0; slot < kZellSlotCount; ++slot) routines[slot] = zell_method_routine(slot);
  if (value != 0 && reply != nullptr) host_class_register(zell_class_spec());
  return module_control_entry_for(routines, kZellSlotCount, value, reply);
}

VOQ_DEFINE_MODULE(VOQOCUBE, &module_control_entry, 0x04, 0x2419);

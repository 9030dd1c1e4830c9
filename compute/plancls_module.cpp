// The plancls deliverable: the control block of the compute class and its bind routine.
#include "compute_class.h"
#include "frame.h"

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  using namespace voq::compute;
  MethodRoutine routines[kComputeSlotCount] = {};
  HostClassSpec spec;
  spec.name = kComputeClassName;
  spec.module = "PLANCLS";
  for (const ComputeMethod& m : compute_class_methods()) {
    routines[m.slot] = m.routine;
    spec.methods.push_back({m.name, m.slot});
  }
  if (value != 0 && reply != nullptr) host_class_register(spec);
  return module_control_entry_for(routines, kComputeSlotCount, value, reply);
}

VOQ_DEFINE_MODULE(PLANCLS, &module_control_entry, 0x02, 0x2426);

// The plancls deliverable: the control block of the compute class and its bind routine.
#include "compute_class.h"
#include "frame.h"

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  return voq::bind_class(voq::compute::kComputeClass, voq::compute::compute_class_methods(), value, reply);
}

VOQ_DEFINE_MODULE(PLANCLS, &module_control_entry, 0x02, 0x2426);

// The voqoconm deliverable: registers the Consolidation Model class and hands the host its method
// vector, both built from the method table.
#include "frame.h"
#include "model_interface.h"
#include "model_methods.h"

namespace {

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  // The routines the compute class calls directly are reached through the dispatcher.
  if (value != 0 && reply != nullptr) voq::model::register_model_interface(&module_globals);
  return voq::bind_class(voq::model::model_class_identity(), voq::model::model_methods(), value, reply);
}

}  // namespace

VOQ_DEFINE_MODULE(VOQOCONM, &module_control_entry, 0x04, 0x2426);

// The voqoconm deliverable: registers the Consolidation Model class and hands the host its method
// vector, both built from the method table.
#include <array>

#include "frame.h"
#include "method_table.h"

namespace {

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  if (value == 0 || reply == nullptr) return 0;
  host_class_register(voq::model::model_class_spec());
  static std::array<MethodRoutine, voq::model::kModelSlotCount> routines = [] {
    std::array<MethodRoutine, voq::model::kModelSlotCount> r{};
    for (const voq::model::ModelMethod& m : voq::model::model_methods())
      r[static_cast<std::size_t>(m.slot)] = m.routine;
    return r;
  }();
  return module_control_entry_for(routines.data(), voq::model::kModelSlotCount, value, reply);
}

}  // namespace

VOQ_DEFINE_MODULE(VOQOCONM, &module_control_entry, 0x04, 0x2426);

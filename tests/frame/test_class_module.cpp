// A class module with three slots (slot 1 empty) for the loader tests.
#include "frame.h"

namespace {
int method_zero(CallContext*, HostObject*, std::uintptr_t, std::uintptr_t) {
  return 10;
}
int method_two(CallContext*, HostObject*, std::uintptr_t, std::uintptr_t) {
  return 12;
}
}  // namespace

int module_control_entry(std::uintptr_t value, ModuleEntryReply* reply) {
  static const MethodRoutine routines[] = {&method_zero, nullptr, &method_two};
  return module_control_entry_for(routines, 3, value, reply);
}

VOQ_DEFINE_MODULE(TESTCLS, &module_control_entry, 0x04, 0x2426);

// The module frame every deliverable links.
//
// Each deliverable defines its three frame records with VOQ_DEFINE_MODULE: its ModuleGlobals (filled
// by the host through visetupds when the image entry runs), its ModuleIdentificationBlock and the
// exported ModuleControlBlock MCB_<NAME> that names the routine the host calls to bind the module.
// Nothing else of a module runs at load or unload.
#pragma once

#include <cstdint>

#include "voqhost/dotted_names.h"
#include "voqhost/modules.h"
#include "voqhost/objects.h"

// The module's globals; each shared library linking the frame has its own (hidden) copy.
extern ModuleGlobals module_globals;

// The shared contract of every class module's module_control_entry: builds the method vector from
// the class's routines in slot order (null for empty slots). A null value or reply gives 0 and
// touches nothing; when the vector cannot be allocated from the general pool the status is
// 0x80000103 and the result 1; otherwise the status is what vidnv2g returns, and the reply's
// MethodVector is set when it is 0 (result 0, else 1).
int module_control_entry_for(const MethodRoutine* routines, int32_t count, std::uintptr_t value,
                             ModuleEntryReply* reply);

// The end of every class module's _TERM_ once its instance record is gone: hands the call to the
// parent class's _TERM_ with the handler and the flags of the task's current call (anchor may be null).
void term_pass_to_parent(CallContext* context, TaskAnchor* anchor, HostObject* object, uintptr_t p1,
                         uintptr_t p2);

// Resolves function `function_number` of interface `interface_id` through the host's dispatcher, as
// a function of type Fn. Null when the interface or function is not registered.
template <class Fn>
Fn* cross_module_function(uint32_t interface_id, int function_number) {
  if (module_globals.cross_module_dispatcher == nullptr) return nullptr;
  return reinterpret_cast<Fn*>(module_globals.cross_module_dispatcher(interface_id, function_number));
}

// The bytes at offset 24 of every control block; `variant` is 0x04 (0x02 for plancls).
#define VOQ_MCB_HOST_CONSTANTS(variant)                                                                   \
  {                                                                                                       \
    0x20, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x14, 0x00, \
        0x00, (variant), 0x00, 0x01, 0x00                                                                 \
  }

#define VOQ_MCB_NAME(s)                                                                                  \
  {                                                                                                      \
    (s)[0], sizeof(s) > 2 ? (s)[1] : '\0', sizeof(s) > 3 ? (s)[2] : '\0', sizeof(s) > 4 ? (s)[3] : '\0', \
        sizeof(s) > 5 ? (s)[4] : '\0', sizeof(s) > 6 ? (s)[5] : '\0', sizeof(s) > 7 ? (s)[6] : '\0',     \
        sizeof(s) > 8 ? (s)[7] : '\0'                                                                    \
  }

// Defines module_image_entry and the frame records of a deliverable. UPPER is the module's
// upper-case name (VOQTRIE), BIND its bind routine, VARIANT the host constant byte, WORD92 0x2426
// (voqocube 0x2419).
#define VOQ_DEFINE_MODULE(UPPER, BIND, VARIANT, WORD92)                                            \
  extern "C" __attribute__((visibility("default"))) const ModuleControlBlock MCB_##UPPER;          \
  int module_image_entry(void* module_handle, int reason, void*) {                                 \
    return visetupds(&module_globals, module_handle, reason, MCB_##UPPER.name);                    \
  }                                                                                                \
  extern const ModuleIdentificationBlock module_identification_block;                              \
  const ModuleIdentificationBlock module_identification_block = {                                  \
      .marker = {'P', 'I', 'D', 'B'},                                                              \
      .image_entry = &module_image_entry,                                                          \
      .release = {'V', 'O', 'Q', 'H', 'O', 'S', 'T', ' ', '1', '.', '0', ' ', ' ', ' ', ' ', ' '}, \
      .globals = &module_globals,                                                                  \
      .control_block = &MCB_##UPPER,                                                               \
  };                                                                                               \
  extern "C" const ModuleControlBlock MCB_##UPPER = {                                              \
      .marker = {'M', 'C', 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '},                      \
      .bind_routine = (BIND),                                                                      \
      .host_constants = VOQ_MCB_HOST_CONSTANTS(VARIANT),                                           \
      .word92_address = &MCB_##UPPER.word92,                                                       \
      .identification = &module_identification_block,                                              \
      .name = VOQ_MCB_NAME(#UPPER),                                                                \
      .word92 = (WORD92),                                                                          \
  }

int module_image_entry(void* module_handle, int reason, void* reserved);

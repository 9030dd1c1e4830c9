// The voqtrie deliverable: its frame records and the registration of the engine interface
// (engine_interface_vector, engine/src/engine_interface_vector.cpp).
#include "frame.h"
#include "voqtrie/engine_interface.h"

static const InterfaceDescriptor engine_interface_descriptor = {&module_globals, engine_interface_vector, 0};

int engine_register(std::uintptr_t, ModuleEntryReply*) {
  viexprt(ENGINE_INTERFACE_ID, &engine_interface_descriptor);
  return 0;
}

VOQ_DEFINE_MODULE(VOQTRIE, &engine_register, 0x04, 0x2426);

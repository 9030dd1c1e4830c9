// The voqtrie deliverable: its frame records and the registration of the engine interface
// (engine_interface_vector, engine/src/engine_interface_vector.cpp).
#include "engine/src/test_hooks.h"
#include "frame.h"
#include "voqtrie/engine_interface.h"

static const InterfaceDescriptor engine_interface_descriptor = {&module_globals, engine_interface_vector, 0};

int engine_register(std::uintptr_t, ModuleEntryReply*) {
  viexprt(ENGINE_INTERFACE_ID, &engine_interface_descriptor);
  return 0;
}

VOQ_DEFINE_MODULE(VOQTRIE, &engine_register, 0x04, 0x2426);

// For the tests of the modules that load this one: the stream limit of the consolidation's size
// check (engine_set_consolidation_stream_limit), which only a symbol of the module itself reaches.
extern "C" __attribute__((visibility("default"))) uint64_t voqtrie_set_consolidation_stream_limit(
    uint64_t bytes) {
  return voq::engine::engine_set_consolidation_stream_limit(bytes);
}

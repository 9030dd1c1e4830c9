// How class modules reach the engine: load it on demand, then call its functions through the
// host's dispatcher.
#pragma once

#include "voqtrie/engine_interface.h"

// Loads module name8 and checks that interface_id is registered. 0, or the host's code, which has
// then been logged once with yprlog.
long module_load(uint32_t interface_id, const char* name8);

// Loads voqtrie and binds its interface (harmless when already loaded). 0, or the host's code,
// which has then been logged once with yprlog; the caller's method fails with its own code.
long engine_load();

// The engine's functions as typed pointers, resolved through the dispatcher, one per function of
// VOQ_ENGINE_FUNCTIONS (unregister, insert_item, find_item, ...). Null until the engine is loaded.
struct EngineCalls {
#define VOQ_ENGINE_CALL_MEMBER(number, Name, member) decltype(&engine_##member) member = nullptr;
  VOQ_ENGINE_FUNCTIONS(VOQ_ENGINE_CALL_MEMBER)
#undef VOQ_ENGINE_CALL_MEMBER
};

// Resolves every function; call after engine_load succeeded.
EngineCalls engine_calls();

// Frees a trie record that engine_create made, with its node memory and a pool of its own that it
// shares with no other trie (after engine_close, or instead of it). Null does nothing.
void engine_release(tcb* t);

/*
 * Loads modules through the host and turns dispatcher numbers into typed engine pointers. The
 * pointers are a snapshot, so a set resolved before engine_load succeeded stays null even after a
 * later load.
 */
#include "engine_calls.h"

#include "frame.h"
#include "voqhost/memory.h"
#include "voqhost/messages.h"
#include "voqtrie/engine.h"

long module_load(uint32_t interface_id, const char* name8) {
  long code = viinstl(interface_id, name8, 2);
  // Memory that ran out is said by the job that needed the module, with what ran out.
  if (code != 0 && code != kHostOutOfMemory) yprlog(code);
  return code;
}

long engine_load() {
  return module_load(ENGINE_INTERFACE_ID, "VOQTRIE ");
}

EngineCalls engine_calls() {
  // Without a dispatcher each lookup gives 0, which the cast below turns into a null member.
  auto fn = [](int n) {
    return module_globals.cross_module_dispatcher
               ? module_globals.cross_module_dispatcher(ENGINE_INTERFACE_ID, n)
               : 0;
  };
  EngineCalls c;
#define VOQ_ENGINE_CALL_RESOLVE(number, Name, member) \
  c.member = reinterpret_cast<decltype(c.member)>(fn(kEngine##Name));
  VOQ_ENGINE_FUNCTIONS(VOQ_ENGINE_CALL_RESOLVE)
#undef VOQ_ENGINE_CALL_RESOLVE
  return c;
}

void engine_release(tcb* t) {
  if (t == nullptr) return;
  NodePool* own = t->pool;
  // When both fields name one pool, it must be freed only once, as own.
  if (t->shared_pool != nullptr && t->shared_pool != own) ymfree(t->shared_pool);
  ymfree(t->direct_nodes);
  ymfree(t->overflowed_key);
  ymfree(own);
  // Freed last, because the other pointers are read from it.
  ymfree(t);
}

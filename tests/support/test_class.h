// What the classes the tests register share: the _INIT_ and _TERM_ that hand the call on to the
// parent class.
#pragma once

#include <cstdint>

#include "voqhost/method_service.h"

inline int pass_to_parent(CallContext* c, HostObject* o, uintptr_t p1, uintptr_t p2) {
  return host_method_pass_to_parent(o, 0, nullptr, 0, p1, p2, c, 0, 0x401);
}

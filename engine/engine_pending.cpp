// Engine functions whose implementation has not been written yet. Each fails through the error
// jump, so a caller never mistakes the missing function for a result.
#include "voqhost/jump.h"
#include "voqhost/messages.h"
#include "voqtrie/engine_interface.h"

namespace {
[[noreturn]] void not_built(const char* name) {
  ypslog("%s is not available in this build of the engine.\n", name);
  vtlgjmp(nullptr, -1);
}
}  // namespace

void engine_copy_computed(tcb*, tcb*, void*) {
  not_built("engine_copy_computed");
}

// The engine interface vector: word 0 holds the count (19), word n the engine function n.
#include "voqhost/modules.h"
#include "voqtrie/engine_interface.h"

namespace {

template <class F>
std::uintptr_t word(F* f) {
  return reinterpret_cast<std::uintptr_t>(f);
}

}  // namespace

// Word 0 is the count; word n is function n (the list is in number order).
#define VOQ_ENGINE_VECTOR_WORD(number, Name, member) word(&engine_##member),
const std::uintptr_t engine_interface_vector[kEngineFunctionCount + 1] = {
    kEngineFunctionCount + 1, VOQ_ENGINE_FUNCTIONS(VOQ_ENGINE_VECTOR_WORD)};
#undef VOQ_ENGINE_VECTOR_WORD

#define VOQ_ENGINE_NUMBER(number, Name, member) number,
constexpr int kListedNumbers[] = {VOQ_ENGINE_FUNCTIONS(VOQ_ENGINE_NUMBER)};
#undef VOQ_ENGINE_NUMBER
static_assert(
    [] {
      for (int i = 0; i < kEngineFunctionCount; ++i)
        if (kListedNumbers[i] != i + 1) return false;
      return true;
    }(),
    "VOQ_ENGINE_FUNCTIONS lists the functions in number order");

int engine_unregister() {
  videprt(ENGINE_INTERFACE_ID);
  return 0;
}

// The engine interface vector: word 0 holds the count (17), word n the engine function n.
#include "voqhost/modules.h"
#include "voqtrie/engine_interface.h"

namespace {

template <class F>
std::uintptr_t word(F* f) {
  return reinterpret_cast<std::uintptr_t>(f);
}

}  // namespace

const std::uintptr_t engine_interface_vector[kEngineFunctionCount + 1] = {
    kEngineFunctionCount + 1,
    word(&engine_unregister),
    word(&engine_insert_item),
    word(&engine_find_item),
    word(&engine_consolidate),
    word(&engine_close),
    word(&engine_create),
    word(&engine_new_item),
    word(&engine_merge_into),
    word(&engine_open_stored),
    word(&engine_reset),
    word(&engine_convert_currency),
    word(&engine_remove_member),
    word(&engine_copy_computed),
    word(&engine_collect_combinations),
    word(&engine_write_dataset),
    word(&engine_write_dataset_ordered),
};

int engine_unregister() {
  videprt(ENGINE_INTERFACE_ID);
  return 0;
}

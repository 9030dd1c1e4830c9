// The engine interface vector: the count word and every function at its number, and the removal of
// the registration by function 1.
#include "voqtrie/engine_interface.h"

#include <gtest/gtest.h>

#include <string>

#include "voqhost/modules.h"

namespace {

// The engine functions differ in signature, so the template accepts each type and reduces it to a
// plain integer that can share one table.
template <class F>
std::uintptr_t word(F* f) {
  return reinterpret_cast<std::uintptr_t>(f);
}

TEST(EngineInterface, WordNHoldsFunctionN) {
  // The interface table, function by function.
  const std::pair<int, std::uintptr_t> table[] = {
      {1, word(&engine_unregister)},
      {2, word(&engine_insert_item)},
      {3, word(&engine_find_item)},
      {4, word(&engine_consolidate)},
      {5, word(&engine_close)},
      {6, word(&engine_create)},
      {7, word(&engine_new_item)},
      {8, word(&engine_merge_into)},
      {9, word(&engine_open_stored)},
      {10, word(&engine_reset)},
      {11, word(&engine_convert_currency)},
      {12, word(&engine_remove_member)},
      {13, word(&engine_copy_computed)},
      {14, word(&engine_collect_combinations)},
      {15, word(&engine_write_dataset)},
      {16, word(&engine_write_dataset_ordered)},
      {17, word(&engine_add_cells)},
      {18, word(&engine_find_items)},
  };
  // The count word includes itself: 18 functions plus word 0 make 19.
  EXPECT_EQ(engine_interface_vector[0], 19u);
  for (const auto& [n, function] : table) EXPECT_EQ(engine_interface_vector[n], function) << "function " << n;
}

TEST(EngineInterface, UnregisterRemovesTheRegistration) {
  ModuleGlobals globals{};
  // The descriptor and globals live on the stack, so the registration has to be gone before the
  // test returns.
  InterfaceDescriptor descriptor{&globals, engine_interface_vector, 0};
  ASSERT_EQ(viexprt(ENGINE_INTERFACE_ID, &descriptor), 0);
  // Checked with ASSERT because the word is called as a function next; a wrong or zero word must
  // stop the test first.
  ASSERT_EQ(host_dispatch(ENGINE_INTERFACE_ID, kEngineUnregister), word(&engine_unregister));
  using Unregister = int (*)();
  auto unregister = reinterpret_cast<Unregister>(host_dispatch(ENGINE_INTERFACE_ID, kEngineUnregister));
  EXPECT_EQ(unregister(), 0);
  // Numbers start at 1, since word 0 is the count and not a function.
  for (int n = 1; n <= kEngineFunctionCount; ++n)
    EXPECT_EQ(host_dispatch(ENGINE_INTERFACE_ID, n), 0u) << "function " << n;
  EXPECT_EQ(engine_unregister(), 0) << "removing it twice is harmless";
}

}  // namespace

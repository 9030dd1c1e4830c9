// The check every class module's test runs on its method table, through the host: the class as
// registered (names and aliases, each bound to one slot) and the vector its module handed back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/objects.h"

namespace voq_test {

// REQUIRES: the class is loaded (an object of it was made, or host_class_load ran).
// Expects `slot_count` slots, null routines exactly at `empty_slots`, and `names` (name or alias ->
// slot) as the whole name table, no name given twice (ignoring case).
inline void expect_method_table(std::string_view class_name, int32_t slot_count,
                                const std::vector<int32_t>& empty_slots,
                                const std::map<std::string, int32_t>& names) {
  HostClass* cls = host_class_find(class_name);
  ASSERT_NE(cls, nullptr) << class_name;
  ASSERT_NE(cls->vector, nullptr) << class_name;
  ASSERT_EQ(cls->vector->count, slot_count) << class_name;
  for (int32_t slot = 0; slot < slot_count; ++slot) {
    const bool empty = std::find(empty_slots.begin(), empty_slots.end(), slot) != empty_slots.end();
    EXPECT_EQ(cls->vector->routines[slot] == nullptr, empty) << class_name << " slot " << slot;
  }
  std::map<std::string, int32_t> registered;
  for (const HostMethodName& m : cls->spec.methods) {
    std::vector<std::string> all{m.name};
    all.insert(all.end(), m.aliases.begin(), m.aliases.end());
    for (std::string n : all) {
      for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_TRUE(registered.emplace(n, m.slot).second) << class_name << ": " << n << " given twice";
    }
  }
  EXPECT_EQ(registered, names) << class_name;
}

}  // namespace voq_test

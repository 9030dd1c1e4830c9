// The ZELL Model's one method table: {slot, name, routine} for each of its 162 slots, and the class
// as the host registers it. The registration (names to slots) and the MethodVector are built from
// the table by voq::bind_class (frame/method_table.h).
#pragma once

#include <cstdint>

#include "frame/method_table.h"
#include "voqhost/objects.h"

namespace voq::cube {

inline constexpr int32_t kZellSlotCount = 162;
inline constexpr const char* kZellClassName = "ZUZIDUD.QUP.ZELL_M";

extern const MethodEntry kZellMethods[kZellSlotCount];

// Name and module of the class; every object starts with the sublists GLOBAL_CLASS_ATTRIBUTES and
// TABLES.
extern const ClassIdentity kZellClass;

}  // namespace voq::cube

// The ZELL Model's one method table: {slot, name, routine} for each of its 162 slots. The class
// registration (names to slots) and the MethodVector are built from it.
#pragma once

#include <cstdint>

#include "voqhost/objects.h"

namespace voq::cube {

inline constexpr int32_t kZellSlotCount = 162;
inline constexpr const char* kZellClassName = "ZUZIDUD.QUP.ZELL_M";

struct ZellMethod {
  int32_t slot;
  const char* name;
  MethodRoutine routine;  // null: not built yet
};

extern const ZellMethod kZellMethods[kZellSlotCount];

// The routine of a slot: the built one, or the routine that answers "not available" (584/900).
MethodRoutine zell_method_routine(int32_t slot);

// The class as the host registers it: name, module, method names, the initial sublists
// GLOBAL_CLASS_ATTRIBUTES and TABLES.
HostClassSpec zell_class_spec();

}  // namespace voq::cube

// The Consolidation Model's method table: the only list of the class's 236 methods. Each entry is
// {slot, name, alias names, routine}; the class registration (names and aliases to slots) and the
// method vector handed to the host are both built from it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "voqhost/modules.h"
#include "voqhost/objects.h"

namespace voq::model {

inline constexpr int32_t kModelSlotCount = 236;
inline constexpr const char* kModelClassName = "VOQ.CLASS.CONSMODEL";
inline constexpr const char* kModelModuleName = "VOQOCONM";

struct ModelMethod {
  int32_t slot;
  const char* name;
  std::array<const char*, 2> aliases;  // null-terminated list of further names of the slot
  MethodRoutine routine;               // the method routine inside the method boundary
};

// The table, in slot order (entry i has slot i).
std::span<const ModelMethod> model_methods();

// Whether the method of that name (or alias) is built: false for a slot that still answers as
// _NOT_AVAILABLE_ does, and for a name the class does not have.
bool model_method_available(std::string_view name);

// The class definition the host registers: every name and alias bound to its slot.
HostClassSpec model_class_spec();

}  // namespace voq::model

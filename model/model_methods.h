// The Consolidation Model's method table (model/model_methods.cpp): the only list of the class's 236
// methods, {slot, name, routine, alias names}. The bind routine registers the class and hands back
// the method vector, both built from it (voq::bind_class).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "method_table.h"
#include "voqhost/modules.h"

namespace voq::model {

inline constexpr int32_t kModelSlotCount = 236;
inline constexpr const char* kModelClassName = "VOQ.CLASS.CONSMODEL";
inline constexpr const char* kModelModuleName = "VOQOCONM";

// The table, in slot order (entry i has slot i).
std::span<const voq::MethodEntry> model_methods();

// The class as the host knows it besides its methods: name, module, the sublists objects start with.
const voq::ClassIdentity& model_class_identity();

// Whether the method of that name (or alias) is built: false for a slot that still answers as
// _NOT_AVAILABLE_ does, and for a name the class does not have.
bool model_method_available(std::string_view name);

}  // namespace voq::model

// Small routines that the class placement methods (class_placement.cpp) and the class value
// methods (class_values.cpp) share: prerequisites, the unknown-class refusal, the explode argument
// and the value lists they fill.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cube/object/zell_method.h"
#include "cube/table/tables.h"
#include "voqhost/lists.h"
#include "voqhost/method_arguments.h"

namespace voq::cube {

// A current table, or 146/396 naming _MAKE_TABLE_ and `method`: 0 or -1.
int require_current_table(ZellModelRecord* model, const char* method);

// Logs 584/50 with the class name (trailing blanks dropped); -1.
int unknown_class(const char* name, int32_t length);
inline int unknown_class(std::string_view name) {
  return unknown_class(name.data(), static_cast<int32_t>(name.size()));
}

// The opening the methods on a class of the current table share: the ZellMethod opening that needs the
// current table (146/396 naming `method`), then the table's entry of the class named by argument 1
// (584/50). After a failed opening (its message logged) the method returns status().
struct TableClassMethod : ZellMethod {
  TableClassMethod(CallContext* context, HostObject* object, int minimum,
                   std::initializer_list<voq::Arg> types, const char* method);
  explicit operator bool() const { return entry != nullptr; }

  TableClassEntry* entry = nullptr;
};

// The text of a character field without its trailing blanks.
std::string trimmed(const char* text, int32_t length);
// The text of value `v` of a class without its trailing blanks.
std::string_view value_text(const ClassDescriptor* d, int32_t v);

// The model a method works on: the model itself, or the sub-model of the explode that a non-blank
// explode argument names (which needs a current table: 146/396 with `method`). 0, or -1 with
// *target unchanged.
int explode_target(ZellModelRecord* model, std::optional<std::string_view> explode, const char* method,
                   ZellModelRecord** target);

// Clears `list` when it holds items, then appends the texts of the given values (trailing blanks
// dropped), named "<prefix>1", "<prefix>2", ... or unnamed when prefix is null. The OR of the
// insertion statuses.
int fill_value_list(HostListRecord* list, const ClassDescriptor* d, const int32_t* values, int32_t count,
                    const char* prefix);
// The same for a list of texts.
int fill_text_list(HostListRecord* list, const std::string_view* texts, int32_t count, const char* prefix);

}  // namespace voq::cube

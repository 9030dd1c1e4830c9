// Host-internal: reading one argument of a method call from its descriptor, shared by
// host_method_get_argument_list (through argument requests) and voq::MethodArguments (directly).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dispatch.h"
#include "voqhost/lists.h"
#include "voqhost/message_ids.h"
#include "voqhost/messages.h"
#include "voqhost/objects.h"

namespace voq::host {

// The number of arguments the call gave, in *given. kHostArgumentCount (after its message) when it is
// not between minimum and maximum.
inline int count_arguments(const CallContext* context, int minimum, int maximum, int32_t* given) {
  const int n = context ? std::max(context->argument_count(), 0) : 0;
  *given = n;
  if (n >= minimum && n <= maximum && (n == 0 || context->descriptors != nullptr)) return 0;
  const std::string_view method = running_method_name(context);
  const auto arguments = [](int count) {
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
  };
  const std::string takes =
      minimum == maximum ? arguments(minimum) : std::to_string(minimum) + " to " + arguments(maximum);
  ypmlog(voq::msg158::kArgumentCount, n, minimum, maximum,
         method.empty() ? std::string("(unnamed)") : std::string(method), takes);
  return kHostArgumentCount;
}

// What an argument of type (kArg*) must be, in a user's words.
inline const char* argument_type_words(int type) {
  switch (type) {
    case kArgText:
    case kArgCharacter:
      return "a text ('...')";
    case kArgNumber:
      return "a number";
    case kArgInteger:
      return "a whole number";
    case kArgList:
      return "a list (@NAME)";
    case kArgObject:
      return "an object (@NAME)";
    default:
      return "of another type";
  }
}

// How the caller of a running host_call_method wrote the number at `value` (an "@NAME"), or null.
const std::string* written_argument(const void* value);

// The value a caller gave, as a message shows it: a text in quotes, a number as written.
inline std::string argument_value_words(const ArgumentDescriptor* d) {
  if (d == nullptr || d->value == nullptr) return "missing";
  if (d->kind == kDescriptorNumber) {
    if (const std::string* written = written_argument(d->value)) return *written;
    const double v = *static_cast<const double*>(d->value);
    if (host_is_special(v)) return "missing";
    char b[32];
    std::snprintf(b, sizeof b, "%.15g", v);
    return b;
  }
  auto* counted = static_cast<const unsigned char*>(d->value);
  return "'" + std::string(reinterpret_cast<const char*>(counted + 1), counted[0]) + "'";
}

// The message of argument n (from 1), given as *d, that does not have type (kArg*): what was given
// and what the argument takes.
inline void log_argument_type(int n, int type, const ArgumentDescriptor* d) {
  ypmlog(voq::msg583::kArgumentTakes, n, argument_value_words(d), argument_type_words(type));
}

// A text argument's characters (pointing into the call; null and 0 for an empty value).
// kHostArgumentType when the argument is a number.
inline int read_text_argument(const ArgumentDescriptor& d, const char** text, int32_t* length) {
  if (d.kind == kDescriptorNumber) return kHostArgumentType;
  if (d.value == nullptr) return 0;
  auto* counted = static_cast<const unsigned char*>(d.value);
  *text = reinterpret_cast<const char*>(counted + 1);
  *length = counted[0];
  return 0;
}

// The first character of a text argument into *field, which keeps its value when the text is empty.
inline int read_character_argument(const ArgumentDescriptor& d, char* field) {
  if (d.kind == kDescriptorNumber) return kHostArgumentType;
  auto* counted = static_cast<const unsigned char*>(d.value);
  if (counted != nullptr && counted[0] > 0) *field = static_cast<char>(counted[1]);
  return 0;
}

// A numeric argument's value. kHostArgumentType when the argument is a text.
inline int read_number_argument(const ArgumentDescriptor& d, double* value) {
  if (d.kind == kDescriptorText || d.value == nullptr) return kHostArgumentType;
  *value = *static_cast<const double*>(d.value);
  return 0;
}

// A number as int32 (0 when missing). kHostArgumentType when its magnitude is larger.
inline int integer_argument(double value, int32_t* integer) {
  const bool missing = host_is_special(value);
  if (!missing && std::fabs(value) > 2147483647.0) return kHostArgumentType;
  *integer = missing ? 0 : static_cast<int32_t>(value);
  return 0;
}

// The list a number names (null for missing or 0). kHostArgumentType when it names none.
inline int list_argument(double value, HostListRecord** list) {
  *list = nullptr;
  if (host_is_special(value) || value == 0) return 0;
  if (std::fabs(value) > 2147483647.0) return kHostArgumentType;
  *list = host_list_record(static_cast<int32_t>(value));
  return *list == nullptr ? kHostArgumentType : 0;
}

// The object a number names, or null.
inline HostObject* object_argument(double value) {
  return host_is_special(value) || std::fabs(value) > 2147483647.0
             ? nullptr
             : host_object_record(static_cast<int32_t>(value));
}

}  // namespace voq::host

// Host-internal: calling a method routine by name through an object's class chain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/objects.h"

namespace voq::host {

// The host's record of one running method; its address and a check word are the routine's two
// pass-through words.
struct HostCallFrame {
  HostClass* owner = nullptr;  // the class whose routine runs
  std::string method;          // the method name as sent (upper case)
  HostObject* object = nullptr;
  const CallContext* context = nullptr;  // the call the routine was given
};

// The running frame that the pass-through words name, or null.
HostCallFrame* frame_of(uintptr_t pass_through1, uintptr_t pass_through2);

// The name of the running method that was given `context` (the innermost running method when none
// was), or an empty view when no method runs.
std::string_view running_method_name(const CallContext* context);

// Runs method `name` of object, looking it up from class `start` up the parent chain, with the
// given context. Returns the method's result, or kHostMethodNotFound / kHostMethodBadObject after one
// message when log_missing is set.
int invoke_method(HostObject* object, HostClass* start, std::string_view name, CallContext* context,
                  bool log_missing);

// Sends name to object with a fresh context over descriptors (2 reserved + arguments) and an
// environment record for the given task; the result as invoke_method.
int send_with_descriptors(TaskAnchor* anchor, HostObject* object, HostClass* start, std::string_view name,
                          std::span<ArgumentDescriptor> descriptors, bool log_missing = true);

}  // namespace voq::host

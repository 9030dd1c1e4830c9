// The opening most ZELL Model methods share: the method call, the arguments read, the instance
// record and, when table_needed_by names the method, the current table (146/396). After a failed
// opening (its message logged) the method returns status().
#pragma once

#include <initializer_list>
#include <span>

#include "cube/object/zell_model.h"
#include "voqhost/method_arguments.h"

namespace voq::cube {

struct ZellMethod {
  ZellMethod(CallContext* context, HostObject* object, int minimum, std::span<const voq::Arg> types,
             const char* table_needed_by = nullptr);
  ZellMethod(CallContext* context, HostObject* object, int minimum, std::initializer_list<voq::Arg> types,
             const char* table_needed_by = nullptr)
      : ZellMethod(context, object, minimum, std::span<const voq::Arg>(types.begin(), types.size()),
                   table_needed_by) {}
  explicit operator bool() const { return model != nullptr; }
  int status() const { return args ? -1 : args.status(); }

  MethodCall call;
  voq::MethodArguments args;
  ZellModelRecord* model = nullptr;
};

}  // namespace voq::cube
